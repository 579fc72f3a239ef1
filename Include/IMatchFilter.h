// IMatchFilter: the object of the file-match engine module "MatchStr"
// (object id 0x1C000), which lays out match filters and reads the items of
// a selection blob. Each object belongs to the one caller that made it, on
// one thread, and is given back through its slot 0.
#pragma once

#include "IQMCommon.h"

constexpr DWORD QM_MATCHSTR_OBJECT_ID = 0x1C000;
constexpr char QM_MATCHSTR_MODULE[] = "MatchStr";

// The fields of a selection item (slot 5) that the library reads; the rest
// of its 2988 bytes belong to the engine. A path item carries its path, a
// file-type item its group name and extension.
constexpr size_t QM_SELECTION_ITEM_SIZE = 2988;
constexpr size_t QM_SELECTION_ITEM_FLAGS_AT = 2;  // u16
constexpr WORD QM_SELECTION_ITEM_PATH = 1u << 6;  // the item is a path
constexpr size_t QM_SELECTION_ITEM_GROUP_AT = 780;
constexpr size_t QM_SELECTION_ITEM_GROUP_CHARS = 80;
constexpr size_t QM_SELECTION_ITEM_PATH_AT = 940;
constexpr size_t QM_SELECTION_ITEM_EXTENSION_AT = 944;
// The item count of a selection blob: the u32 at its byte 12.
constexpr size_t QM_SELECTION_ITEM_COUNT_AT = 12;

class QM_API IMatchFilter : public IQMCommon {
public:
    // slot 4: with a null item, lays out an empty filter in the buffer of
    // cbBuffer bytes; with a 2988-byte _QM_FILTER_ITEM, adds it. The
    // filter's length is the u32 at its byte 8.
    virtual DWORD AddFilterItem(void* pBuffer, DWORD cbBuffer, const void* pItem) = 0;
    // slot 5: the 2988-byte record of item dwIndex of a selection blob (or
    // of a filter of the engine's own).
    virtual DWORD GetSelectionItem(const void* pBlob, DWORD dwIndex, void* pItem) = 0;
};
