// Host-name resolution as the library calls it: the sockets start-up, names
// to IPv4 addresses and back, and dotted address text. The table of hosts in
// the store of machine facts (MachineFacts.h) answers first; a name or
// address it does not hold goes to getaddrinfo / getnameinfo only while the
// store lets the system's resolver be asked (tests turn it off).
// Safe for concurrent use. As on the original system, an entry or a text
// handed out lives in storage of the calling thread until that thread's next
// lookup of the same kind.
#pragma once

#include "QMTypes.h"

constexpr int AF_INET = 2;
constexpr DWORD INADDR_NONE = 0xFFFFFFFFu;

constexpr int WSAEFAULT = 10014;
constexpr int WSAVERNOTSUPPORTED = 10092;

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
    return static_cast<WORD>(low | (high << 8));
}

// What the start-up reports.
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};

// A host entry: the official name (UTF-8), the other names, and the
// addresses, each h_length (4) bytes in network order; both lists end with
// a null pointer.
struct HOSTENT {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

// An IPv4 address, its bytes in network order as they stand in memory.
struct IN_ADDR {
    DWORD s_addr;
};

// Always succeeds for a version of 1.0 or above (2.2 reported); there is
// nothing to start here and nothing to shut down. WSAEFAULT for a null
// record, WSAVERNOTSUPPORTED for a major version of 0.
QM_API int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);

// The entry of a host name (the table, then a name that is address text,
// then the system's resolver); null when none is known. Names longer than
// 255 bytes and the empty name find nothing.
QM_API HOSTENT* gethostbyname(const char* name);
// The entry of a 4-byte IPv4 address of family AF_INET (the table, then the
// system's resolver, which must know a name for it); null otherwise.
QM_API HOSTENT* gethostbyaddr(const char* addr, int len, int type);

// Address text in any of the forms "a.b.c.d", "a.b.c", "a.b" and "a", each
// part decimal, octal (leading 0) or hexadecimal (leading 0x), the last part
// filling the bytes left; nothing may follow. INADDR_NONE when it does not
// parse, which is also the value of "255.255.255.255".
QM_API DWORD inet_addr(const char* cp);
// "a.b.c.d" of an address.
QM_API char* inet_ntoa(IN_ADDR in);
