// IUIFindOperator: searching the selected version of a backup image for
// files by name, a further interface of the restore objects. The search
// runs in the back end as operation type 18: the GUI sends a pattern, polls
// the progress, reads the result pages and may stop it.
//
// The interface has no destructor slot: an object is destroyed through its
// Release, never through this interface.
#pragma once

#include "ProgressInfo.h"
#include "QMTypes.h"

// The back end's operation type of an image search.
constexpr DWORD QM_OPTYPE_IMAGE_SEARCH = 18;

class QM_API IUIFindOperator {
public:
    // slot 0: searches for "*" + pattern + "*". 581 for a null or empty
    // pattern or one the pattern field cannot hold with its stars and
    // terminator (over 1021 characters), 773 without a command pack; else
    // the filter's or the back end's answer.
    virtual DWORD SetSearchWildcard(const WCHAR* pszPattern) = 0;
    // slot 1: the search text into *pSize characters; without room for it
    // and its terminator, its length + 1 in *pSize and 588.
    virtual DWORD GetSearchPath(WCHAR* pOut, DWORD* pSize) = 0;
    // slot 2: the present page of results into the buffer, whose first u32
    // holds its size in bytes; the page's layout is the back end's.
    virtual DWORD GetSearchResults(DWORD* pBuffer, DWORD dwWord) = 0;
    // slot 3: the progress record of the search (at once, or posted with the
    // message id as the common progress slot posts it).
    virtual DWORD GetSearchProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwWord,
                                    DWORD dwMsgId, void* lpContext) = 0;
    // slot 4: stops the search.
    virtual DWORD StopSearch(DWORD dwWord) = 0;
    // slot 5: a match filter of a search list ({u32 count, count
    // _QM_SEARCH_ITEM}); on success the caller owns *ppFilter, of *pSize
    // bytes, and gives it back through slot 6; after a failure it is null.
    virtual DWORD GenerateFilter(const void* pList, BYTE** ppFilter, DWORD* pSize) = 0;
    // slot 6: frees a filter of slot 5 (null does nothing); 0.
    virtual DWORD FreeFilter(BYTE* pFilter) = 0;

protected:
    ~IUIFindOperator() = default;
};
