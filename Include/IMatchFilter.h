// IMatchFilter: the object of the file-match engine module "MatchStr"
// (object id 0x1C000), which lays out match filters and reads the items of
// a selection blob. Each object belongs to the one caller that made it, on
// one thread, and is given back through its slot 0.
#pragma once

#include "IQMCommon.h"

constexpr DWORD QM_MATCHSTR_OBJECT_ID = 0x1C000;
constexpr char QM_MATCHSTR_MODULE[] = "MatchStr";

class QM_API IMatchFilter : public IQMCommon {
public:
    // slot 4: with a null item, lays out an empty filter in the buffer of
    // cbBuffer bytes; with a 2988-byte _QM_FILTER_ITEM, adds it. The
    // filter's length is the u32 at its byte 8.
    virtual DWORD AddFilterItem(void* pBuffer, DWORD cbBuffer, const void* pItem) = 0;
    // slot 5: the 2988-byte record of item dwIndex of a selection blob.
    virtual DWORD GetSelectionItem(const void* pBlob, DWORD dwIndex, void* pItem) = 0;
};
