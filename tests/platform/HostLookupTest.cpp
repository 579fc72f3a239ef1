/*
 * Checks address parsing, host lookups and socket startup against a small host table instead of a
 * network. The fixture fills the table before each test, and the lookups then match names, aliases
 * and addresses against its rows. Results come back as HOSTENT records whose lists end in a null
 * pointer. Addresses are compared as bytes in network order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform.h"

namespace {

// Copies the value as it lies in memory, which is network order, so the comparison holds on a
// machine of either byte order.
std::array<BYTE, 4> Bytes(DWORD address) {
    std::array<BYTE, 4> b;
    std::memcpy(b.data(), &address, 4);
    return b;
}

// The table alone answers: the machine's own resolver is never asked.
class HostLookup : public ::testing::Test {
protected:
    // The rows cover a host with two aliases and two addresses, one whose address texts are mostly
    // malformed, and one with no address at all.
    HostLookup() {
        SetHostFacts({{"db.corp.example", {"db", "DATABASE"}, {"10.0.0.5", "10.0.0.6"}},
                      {"bad-addresses", {}, {"1.2.3", "300.1.1.1", "0x7f.0.0.1", "10.0.0.7"}},
                      {"empty.example", {}, {}}},
                     false);
    }
    // Members are built before the constructor's body runs, so this guard is in place before
    // SetHostFacts changes the table.
    ScopedMachineFacts saved_;
};

TEST_F(HostLookup, InetAddrTakesEveryPartFormAndNothingElse) {
    struct Case {
        const char* text;
        std::array<BYTE, 4> bytes;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"10.1.2.3", {10, 1, 2, 3}, true},
        {"1.2.3", {1, 2, 0, 3}, true},
        {"1.2.65535", {1, 2, 255, 255}, true},
        {"0x7f.1", {127, 0, 0, 1}, true},
        {"0X7F.0.0.01", {127, 0, 0, 1}, true},
        {"010.0.0.1", {8, 0, 0, 1}, true},  // octal
        {"3232235777", {192, 168, 1, 1}, true},
        {"0", {0, 0, 0, 0}, true},
        {"0.0.0.0", {0, 0, 0, 0}, true},
        {"256.1.2.3", {}, false},
        {"1.2.65536", {}, false},
        {"1.2.3.4.5", {}, false},
        {"1..2.3", {}, false},
        {"1.2.3.", {}, false},
        {"", {}, false},
        {"08.1.1.1", {}, false},
        {"0x", {}, false},
        {"4294967296", {}, false},
        {"1.2.3.4 trailing", {}, false},
        {" 1.2.3.4", {}, false},
        {"host", {}, false},
        {"255.255.255.255", {}, false},  // the failure value itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DWORD a = inet_addr(c.text);
        if (c.ok) {
            EXPECT_EQ(Bytes(a), c.bytes);
        } else {
            EXPECT_EQ(a, INADDR_NONE);
        }
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
    // A thousand digits must fail as too large and not wrap round to some address.
    EXPECT_EQ(inet_addr(std::string(1000, '1').c_str()), INADDR_NONE);
    IN_ADDR in{inet_addr("192.168.100.254")};
    EXPECT_STREQ(inet_ntoa(in), "192.168.100.254");
}

TEST_F(HostLookup, NamesAndAddressesAreAnsweredFromTheTable) {
    // Finds the row by an alias in different letter case; the answer still carries the row's main
    // name.
    HOSTENT* e = gethostbyname("Database");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->h_name, "db.corp.example");
    EXPECT_EQ(e->h_addrtype, AF_INET);
    ASSERT_EQ(e->h_length, 4);
    ASSERT_NE(e->h_addr_list[0], nullptr);
    ASSERT_NE(e->h_addr_list[1], nullptr);
    EXPECT_EQ(e->h_addr_list[2], nullptr);
    // The addresses contain zero bytes, so they are compared by length and not as strings.
    EXPECT_EQ(std::memcmp(e->h_addr_list[1], "\x0a\x00\x00\x06", 4), 0);
    EXPECT_STREQ(e->h_aliases[0], "db");
    EXPECT_EQ(e->h_aliases[2], nullptr);

    // Only four decimal parts count as an address of the table.
    e = gethostbyname("bad-addresses");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->h_addr_list[0], nullptr);
    EXPECT_EQ(std::memcmp(e->h_addr_list[0], "\x0a\x00\x00\x07", 4), 0);
    EXPECT_EQ(e->h_addr_list[1], nullptr);

    e = gethostbyname("empty.example");  // a host without an address
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->h_addr_list[0], nullptr);

    // This is the row's second address, so the reverse lookup has to search beyond the first one.
    const DWORD a = inet_addr("10.0.0.6");
    e = gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->h_name, "db.corp.example");
    // The same four bytes are refused when the length is not 4 or the family is not AF_INET.
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&a), 16, AF_INET), nullptr);
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&a), 4, 23), nullptr);
    EXPECT_EQ(gethostbyaddr(nullptr, 4, AF_INET), nullptr);
}

TEST_F(HostLookup, WithoutTheSystemResolverUnknownHostsAreNotFound) {
    EXPECT_EQ(gethostbyname("nowhere.invalid"), nullptr);
    EXPECT_EQ(gethostbyname(""), nullptr);
    EXPECT_EQ(gethostbyname(nullptr), nullptr);
    EXPECT_EQ(gethostbyname(std::string(256, 'a').c_str()), nullptr);
    // This address is well formed but stands in no row of the table.
    const DWORD a = inet_addr("10.9.8.7");
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET), nullptr);
    // Address text names itself without any resolver.
    HOSTENT* e = gethostbyname("0x7f.1");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->h_name, "0x7f.1");
    EXPECT_EQ(std::memcmp(e->h_addr_list[0], "\x7f\x00\x00\x01", 4), 0);
}

TEST_F(HostLookup, EntriesAreKeptPerThread) {
    HOSTENT* mine = gethostbyname("db");
    ASSERT_NE(mine, nullptr);
    // The other thread's lookup must not overwrite the entry held here; joining first makes sure
    // that it has happened before the check.
    std::thread([] { ASSERT_NE(gethostbyname("empty.example"), nullptr); }).join();
    EXPECT_STREQ(mine->h_name, "db.corp.example");
}

TEST_F(HostLookup, StartupSucceedsForAnyVersionFromOneOn) {
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    // MAKEWORD puts its first argument in the low byte, which is the major version, so this asks
    // for version 0.2.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 2), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
}

}  // namespace
