/*
 * Fills a GUID with random bytes and marks it as version 4.
 */
#include "Guid.h"

#include <sys/random.h>

#include <cstring>

DWORD CoCreateGuid(GUID* pGuid) {
    if (!pGuid) return 0x80070057u;  // E_INVALIDARG
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0) return 0x80004005u;  // E_FAIL
        got += static_cast<size_t>(n);
    }
    // The third field is stored low byte first, so its version digit sits in byte 7.
    b[7] = static_cast<unsigned char>((b[7] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
    std::memcpy(pGuid, b, sizeof b);
    return 0;
}

DWORD CoInitialize(void*) {
    return 0;
}

void CoUninitialize() {}
