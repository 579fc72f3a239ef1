// The item filter blob ("FLTR"): the list of items (mailboxes, mail folders,
// databases) that the GUI picks for an application backup or restore, handed
// to a feature object as one block and passed on to the back end unchanged.
// Plain data, shared by the GUI, the library and the back end; little-endian.
#pragma once

#include <cstddef>

#include "QMTypes.h"

constexpr DWORD QM_FILTER_MAGIC = 0x52544C46;  // the bytes "FLTR"
constexpr DWORD QM_FILTER_HEADER_SIZE = 56;    // also the start offset of the first item
constexpr DWORD QM_FILTER_ITEM_SIZE = 1572;
// The item's name, a wide text from byte 4 to the item's end at most.
constexpr size_t QM_FILTER_ITEM_NAME_AT = 4;
constexpr size_t QM_FILTER_ITEM_NAME_CHARS = (QM_FILTER_ITEM_SIZE - QM_FILTER_ITEM_NAME_AT) / 2;

#pragma pack(push, 1)
struct FilterBlob {
    DWORD dwMagic;
    DWORD dwStart;  // offset of the first item
    DWORD dwEnd;    // offset past the last item: the blob's length as every writer copies it
    DWORD dwCount;
    BYTE cReserved[40];  // kept and passed on unchanged
};
#pragma pack(pop)
static_assert(sizeof(FilterBlob) == QM_FILTER_HEADER_SIZE);
static_assert(offsetof(FilterBlob, dwStart) == 4);
static_assert(offsetof(FilterBlob, dwEnd) == 8);
static_assert(offsetof(FilterBlob, dwCount) == 12);
static_assert(QM_FILTER_ITEM_NAME_CHARS == 784);
