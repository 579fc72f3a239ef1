// Basic types shared by the library, its host and the engine modules.
// Text is UTF-16 (char16_t); records are little-endian and packed.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef char16_t WCHAR;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* FARPROC;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

#pragma pack(push, 1)
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
#pragma pack(pop)
static_assert(sizeof(GUID) == 16);

#pragma pack(push, 1)
// A time as 100-nanosecond intervals since 1601-01-01 (UTC unless said).
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
#pragma pack(pop)
static_assert(sizeof(FILETIME) == 8);

inline bool operator==(const GUID& a, const GUID& b) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
    for (int i = 0; i < 16; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// Marks a class or function as part of the binary interface between the
// library, the host and the engine modules (visible across shared objects).
#define QM_API __attribute__((visibility("default")))
