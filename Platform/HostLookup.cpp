/*
 * Answers host name and address queries in the form of the Winsock calls. A name is tried against
 * the host table of the machine facts, then read as address text, and goes to system_resolver only
 * if the facts allow it; an address is tried against the table and then the resolver. Results are
 * placed in one EntryStorage per thread, so a later successful lookup on that thread replaces the
 * earlier one. Callers' address text may use octal, hexadecimal and fewer than four parts, table
 * text may not.
 */
#include "HostLookup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "MachineFacts.h"
#include "SystemResolver.h"

namespace {

using system_resolver::Address;

constexpr size_t kMaxHostNameBytes = 255;

bool SameName(std::string_view a, std::string_view b) {
    // Folds ASCII letters only, independent of the locale.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

// One part of address text: decimal, octal after a leading 0, hexadecimal
// after 0x; false for an empty part, a stray character or a value that
// does not fit 32 bits.
bool ParsePart(std::string_view part, uint64_t& value) {
    // "0x1F" is 31 and "017" is 15, while a lone "0" is too short for either prefix and stays
    // decimal.
    unsigned base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    // Also catches a bare "0x", whose prefix has just been removed.
    if (part.empty()) return false;
    value = 0;
    for (char c : part) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        if (digit >= base) return false;
        value = value * base + digit;
        // Tested after each digit, so the 64-bit value cannot overflow however long the part is.
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

// Address text in the forms inet_addr takes, into its four bytes.
bool ParseAddressText(std::string_view text, Address& out) {
    uint64_t parts[4];
    size_t count = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The count is tested first, so that a fifth part is never written past the array.
        if (count == 4 || !ParsePart(part, parts[count])) return false;
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Every part but the last is one byte; the last fills the bytes left.
    for (size_t i = 0; i + 1 < count; ++i)
        if (parts[i] > 0xFF) return false;
    // "10.1.2" has three parts, so the last one fills two bytes and the result is 10.1.0.2. A
    // single part fills all four.
    const unsigned lastBytes = unsigned(4 - (count - 1));
    // A shift by 32 is not needed: ParsePart already limits a lone part to 32 bits.
    if (lastBytes < 4 && parts[count - 1] >> (8 * lastBytes)) return false;
    for (size_t i = 0; i + 1 < count; ++i) out[i] = uint8_t(parts[i]);
    // Written from the end backwards, lowest byte last in the address.
    for (unsigned i = 0; i < lastBytes; ++i) out[3 - i] = uint8_t(parts[count - 1] >> (8 * i));
    return true;
}

// The addresses of the table: four decimal parts of at most three digits.
bool ParseTableAddress(std::string_view text, Address& out) {
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The last part runs to the end of the text, so a fifth part fails on its dot or its
        // length. Leading zeros stay decimal here: "010" is 10, where ParseAddressText reads 8.
        size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string_view::npos || end == start || end - start > 3) return false;
        unsigned value = 0;
        for (size_t k = start; k < end; ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
            value = value * 10 + unsigned(text[k] - '0');
        }
        if (value > 255) return false;
        out[i] = uint8_t(value);
        start = end + 1;
    }
    return true;
}

std::vector<Address> TableAddresses(const HostFact& host) {
    std::vector<Address> out;
    for (const std::string& text : host.addresses) {
        Address a;
        // Table text that does not parse is left out, so a host may end up with an empty address
        // list.
        if (ParseTableAddress(text, a)) out.push_back(a);
    }
    return out;
}

// The entry handed out, one per thread, as the original system keeps it.
class EntryStorage {
public:
    HOSTENT* Fill(std::string name, std::vector<std::string> aliases,
                  std::vector<Address> addresses) {
        // The strings and addresses are stored before any pointer to them is taken, because the
        // entry must point into the members and not into the parameters. Both pointer lists end in
        // null.
        m_name = std::move(name);
        m_aliases = std::move(aliases);
        m_addresses = std::move(addresses);
        m_aliasPointers.clear();
        for (std::string& a : m_aliases) m_aliasPointers.push_back(a.data());
        m_aliasPointers.push_back(nullptr);
        m_addressPointers.clear();
        for (Address& a : m_addresses)
            m_addressPointers.push_back(reinterpret_cast<char*>(a.data()));
        m_addressPointers.push_back(nullptr);
        m_entry.h_name = m_name.data();
        m_entry.h_aliases = m_aliasPointers.data();
        m_entry.h_addrtype = AF_INET;
        m_entry.h_length = 4;
        m_entry.h_addr_list = m_addressPointers.data();
        return &m_entry;
    }
    HOSTENT* FillFromTable(const HostFact& host) {
        return Fill(host.name, host.aliases, TableAddresses(host));
    }

private:
    // These members own what m_entry points to, so changing one without running Fill again would
    // leave stale pointers. The caller frees nothing.
    std::string m_name;
    std::vector<std::string> m_aliases;
    std::vector<Address> m_addresses;
    std::vector<char*> m_aliasPointers;
    std::vector<char*> m_addressPointers;
    HOSTENT m_entry{};
};

EntryStorage& ThreadEntry() {
    thread_local EntryStorage storage;
    return storage;
}

}  // namespace

int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData) {
    if (!lpWSAData) return WSAEFAULT;
    // The low byte is the major version. Any major version but 0 is accepted and answered with
    // 2.2.
    if ((wVersionRequested & 0xFF) == 0) return WSAVERNOTSUPPORTED;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = MAKEWORD(2, 2);
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(lpWSAData->szDescription, "Sockets over the system's resolver");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    return 0;
}

HOSTENT* gethostbyname(const char* name) {
    if (!name) return nullptr;
    // Looks at one byte more than the limit, enough to tell a name that is too long without
    // reading on.
    const std::string_view text(name, strnlen(name, kMaxHostNameBytes + 1));
    if (text.empty() || text.size() > kMaxHostNameBytes) return nullptr;
    const MachineFacts facts = GetMachineFacts();
    for (const HostFact& host : facts.hosts) {
        bool found = SameName(host.name, text);
        // The table comes before address text, so an entry named like an address wins over the
        // address itself.
        for (const std::string& alias : host.aliases) found = found || SameName(alias, text);
        if (found) return ThreadEntry().FillFromTable(host);
    }
    // Address text names itself, without a resolver.
    Address a;
    // The text is copied before Fill replaces the entry, so name may point into this thread's
    // previous result.
    if (ParseAddressText(text, a)) return ThreadEntry().Fill(std::string(text), {}, {a});
    if (!facts.bSystemResolver) return nullptr;
    std::string canonical;
    std::vector<Address> addresses;
    if (!system_resolver::ResolveName(std::string(text), canonical, addresses)) return nullptr;
    return ThreadEntry().Fill(std::move(canonical), {}, std::move(addresses));
}

HOSTENT* gethostbyaddr(const char* addr, int len, int type) {
    if (!addr || len != 4 || type != AF_INET) return nullptr;
    Address wanted;
    // The four bytes are copied in network order, since addr need not be aligned.
    std::memcpy(wanted.data(), addr, wanted.size());
    const MachineFacts facts = GetMachineFacts();
    for (const HostFact& host : facts.hosts) {
        const std::vector<Address> addresses = TableAddresses(host);
        if (std::find(addresses.begin(), addresses.end(), wanted) != addresses.end())
            return ThreadEntry().FillFromTable(host);
    }
    if (!facts.bSystemResolver) return nullptr;
    std::string name;
    if (!system_resolver::ResolveAddress(wanted, name)) return nullptr;
    return ThreadEntry().Fill(std::move(name), {}, {wanted});
}

DWORD inet_addr(const char* cp) {
    if (!cp) return INADDR_NONE;
    Address a;
    // An address text is short; a longer one cannot parse.
    const std::string_view text(cp, strnlen(cp, 64));
    // A length of 64 means that no terminator was found in that span.
    if (text.size() == 64 || !ParseAddressText(text, a)) return INADDR_NONE;
    DWORD value;
    std::memcpy(&value, a.data(), sizeof value);
    return value;
}

char* inet_ntoa(IN_ADDR in) {
    thread_local char text[16];
    uint8_t b[4];
    std::memcpy(b, &in.s_addr, sizeof b);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}
