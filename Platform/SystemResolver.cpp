/*
 * Turns host names into IPv4 addresses and back through getaddrinfo and getnameinfo, copying every
 * result into the caller's own strings and arrays before the system's list is released.
 */
#include "SystemResolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace system_resolver {

bool ResolveName(const std::string& name, std::string& canonical, std::vector<Address>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    // Only the first entry of the list carries the canonical name.
    canonical = list->ai_canonname ? list->ai_canonname : name;
    addresses.clear();
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in in;
        std::memcpy(&in, ai->ai_addr, sizeof in);
        Address a;
        // The field is already in network order, so its bytes are copied unswapped.
        std::memcpy(a.data(), &in.sin_addr.s_addr, a.size());
        if (std::find(addresses.begin(), addresses.end(), a) == addresses.end())
            addresses.push_back(a);
    }
    freeaddrinfo(list);
    return true;
}

bool ResolveAddress(const Address& address, std::string& name) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr.s_addr, address.data(), address.size());
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail instead of returning its digits.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, host, sizeof host, nullptr,
                    0, NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

}  // namespace system_resolver
