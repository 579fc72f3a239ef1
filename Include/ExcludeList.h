// The exclusion list blob that travels to the back end with a backup: the
// files and folders a backup skips. A header, n items and one more zero
// item: n x 2586 + 2594 bytes. Plain data.
#pragma once

#include "QMTypes.h"

constexpr DWORD EXCLUDE_LIST_MAGIC = 0xEA01EB02;
constexpr size_t EXCLUDE_NAME_CHARS = 1024;
constexpr size_t EXCLUDE_PATH_CHARS = 261;

#pragma pack(push, 1)
// One item: a name filter (a file or folder name or a wildcard pattern such
// as "*.tmp") or a path filter (a full folder path); the other stays empty.
struct _EXCLUDE_ITEM {
    WCHAR szName[EXCLUDE_NAME_CHARS];
    WCHAR szPath[EXCLUDE_PATH_CHARS];
    BYTE cReserved[16];
};

struct _EXCLUDE_LIST {
    DWORD dwMagic;  // EXCLUDE_LIST_MAGIC
    DWORD dwCount;
    _EXCLUDE_ITEM items[1];  // dwCount items, then one all-zero item
};
#pragma pack(pop)

static_assert(sizeof(_EXCLUDE_ITEM) == 2586);
static_assert(offsetof(_EXCLUDE_ITEM, szPath) == 2048);
static_assert(offsetof(_EXCLUDE_ITEM, cReserved) == 2570);
static_assert(offsetof(_EXCLUDE_LIST, items) == 8);
static_assert(sizeof(_EXCLUDE_LIST) == 2594);

// The size of a list of n items, in 64 bits: n x 2586 + 2594.
constexpr UINT64 ExcludeListSize(UINT64 n) {
    return n * sizeof(_EXCLUDE_ITEM) + sizeof(_EXCLUDE_LIST);
}
