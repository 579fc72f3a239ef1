// IExchangeFilter: the item filter of an application backup or restore
// object: the filter blob (FilterBlob.h) the GUI picked, kept as a private
// copy, and a list of item names. A further interface of those objects;
// called from the GUI thread that owns the object, one call at a time.
#pragma once

#include "QMTypes.h"

class QM_API IExchangeFilter {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IExchangeFilter() {}

public:
    // slot 1: keeps a copy of the blob of `dwSize` bytes, its items counted
    // from its offsets; the count and the magic are written into the
    // caller's header. A size below the header or below the blob's end
    // offset is refused (581) and changes nothing.
    virtual DWORD SetFilter(BYTE* pBlob, DWORD dwSize) = 0;
    // slot 2: the kept copy into `pOut` when *pdwSize is room enough (0),
    // else its size in *pdwSize and 588; 822 without a copy.
    virtual DWORD GetFilter(BYTE* pOut, DWORD* pdwSize) = 0;
    // slot 3: as slot 1, keeping the count the caller's header names.
    virtual DWORD SetFilterCounted(BYTE* pBlob, DWORD dwSize) = 0;
    // slot 4: slot 2.
    virtual DWORD GetFilterAlias(BYTE* pOut, DWORD* pdwSize) = 0;
    // slot 5: appends the name of one 1,572-byte filter item.
    virtual DWORD AddFilterString(const BYTE* pItem) = 0;
    // slot 6: empties the name list.
    virtual DWORD ClearFilterStrings() = 0;
};
