// CExcludeFilter: the exclusion lists of a backup feature: the current list,
// which the user may replace and which goes to the back end, and the default
// list, built from fixed patterns and from folders of this machine (the
// user's temporary folder, the internet cache, a leftover older Windows
// folder). Lists are handed out as pointers the filter keeps owning. One
// owner; not for concurrent use.
#pragma once

#include <memory>

#include "ExcludeList.h"
#include "QMResult.h"
#include "QMTypes.h"

class CExcludeFilter {
public:
    // Builds the default list, which also becomes the current list.
    CExcludeFilter();
    ~CExcludeFilter();
    CExcludeFilter(const CExcludeFilter&) = delete;
    CExcludeFilter& operator=(const CExcludeFilter&) = delete;

    // Items in this order: "$Recycle.Bin", "*.kri", "*.tmp", then the
    // temporary, internet-cache and older Windows folders that are known.
    // 0, or error 8 (and no default list) when it cannot be allocated.
    DWORD BuildDefaultList();
    // Replaces the current list by a copy of the blob (its count decides how
    // many bytes are read). Error 9 for null, a wrong magic or a count whose
    // size does not fit 32 bits; the current list's own pointer changes
    // nothing; error 8 when the copy cannot be allocated. A refused blob
    // leaves the current list as it was.
    DWORD SetList(const _EXCLUDE_LIST* pList);
    // The same for a caller that knows how many bytes it holds (a stored
    // task read back from the back end): a blob that claims more items than
    // those bytes hold is refused with error 9.
    DWORD SetList(const _EXCLUDE_LIST* pList, DWORD dwSize);
    // *ppList = the current (default) list when there is one with the magic,
    // otherwise left alone; 0. Error 9 for a null out pointer.
    DWORD GetList(_EXCLUDE_LIST** ppList);
    DWORD GetDefaultList(_EXCLUDE_LIST** ppList);
    // *pdwSize = 0 first; then, with a current list, *ppList = it and
    // *pdwSize = its size. Error 9 for a null out pointer.
    DWORD GetListAndSize(_EXCLUDE_LIST** ppList, DWORD* pdwSize);

protected:
    // Starts with neither list, as a filter is when its default list could
    // not be allocated.
    struct NoListsTag {};
    explicit CExcludeFilter(NoListsTag) {}

private:
    struct Blob {
        std::unique_ptr<BYTE[]> pData;
        DWORD dwSize = 0;
        _EXCLUDE_LIST* List() const { return reinterpret_cast<_EXCLUDE_LIST*>(pData.get()); }
    };
    DWORD CopyToCurrent(const _EXCLUDE_LIST* pList, UINT64 u64Size);
    static DWORD HandOut(const Blob& blob, _EXCLUDE_LIST** ppList);

    Blob m_current;
    Blob m_default;
};

// True when the item occurs byte for byte among the list's items; false for
// a null item or list, or a list without the magic. The list's count is
// believed: the list is one the caller holds whole.
bool IsExcludeItemInList(const _EXCLUDE_ITEM* pItem, const _EXCLUDE_LIST* pList);

// The path of a shell special folder (CSIDL) in pszOut (MAX_PATH
// characters), with the suffix appended when one is given. Left unchanged
// when the shell does not know the folder; empty when it has no path, when
// the path with its suffix does not fit, or when bMustExist is set and a
// suffixed path is not an existing folder.
void GetSpecialFolderPath(int nFolder, WCHAR* pszOut, const WCHAR* pszSuffix, BYTE bMustExist);

// The user's temporary folder, without a trailing backslash: the user's
// "Environment" value "TEMP" with its variables expanded, else the system's
// temporary path, in its long form. 0; error 1 when no folder is found or
// it does not fit the capacity with its terminator (nothing written then);
// error 581 for a null buffer.
DWORD GetUserTempFolder(WCHAR* pszOut, DWORD dwCapacity);
