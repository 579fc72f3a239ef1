// The system's own resolver, for HostLookup.cpp only: kept apart so that
// the system's socket headers, whose names the layer's own lookups share,
// are included in one source file. IPv4 only; safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace system_resolver {

using Address = std::array<uint8_t, 4>;  // network order

// The canonical name and the IPv4 addresses of a host name; false when the
// resolver knows none.
bool ResolveName(const std::string& name, std::string& canonical, std::vector<Address>& addresses);
// The name of an IPv4 address; false when the resolver knows none.
bool ResolveAddress(const Address& address, std::string& name);

}  // namespace system_resolver
