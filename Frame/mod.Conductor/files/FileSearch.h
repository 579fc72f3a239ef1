// CUIFileSearch: the feature object of object-type id 53, a thin client of
// command-pack slot 316 that searches backup images for files. The GUI's
// request goes to the back end whole (only its record size is read here);
// the results come in pages of up to 1000 records into one page buffer
// shared by every handle, and each handle's page is copied out and handed
// to the GUI one record at a time, a new page fetched only when it is used
// up.
//
// Thread promises: the own slots take no lock; one GUI thread calls them.
// The result map and the page buffer are touched only by them and by the
// destructor.
#pragma once

#include <map>
#include <memory>

#include "IUIFileSearch.h"
#include "base/CUICommonImpl.h"

class CUIFileSearch : public CUICommonImpl<IUIFileSearch> {
public:
    CUIFileSearch() = default;

    DWORD GetType() override { return IUIFileSearch::kTypeId; }  // slot 6

    DWORD PrepareFileSearch() override;                                     // slot 29
    DWORD FinishFileSearch() override;                                      // slot 30
    DWORD StartFileSearch(const void* pRequest, UINT64* pHandle) override;  // slot 31
    DWORD GetNextSearchResult(UINT64 u64Handle, void* pRecord,
                              DWORD dwRecordSize) override;  // slot 32
    DWORD CloseFileSearch(UINT64 u64Handle) override;        // slot 33

    // The page buffer's size (0 before the first fetch), for the tests.
    DWORD PageSize() const { return m_cbPage; }

    CUIFileSearch(const CUIFileSearch&) = delete;
    CUIFileSearch& operator=(const CUIFileSearch&) = delete;

protected:
    ~CUIFileSearch() override = default;

private:
    // One open handle: the records of its last page and where the GUI is.
    struct ResultEntry {
        std::unique_ptr<BYTE[]> pRecords;
        DWORD dwCount = 0;
        DWORD dwRecordSize = 0;
        DWORD dwNextIndex = 0;
        DWORD dwLastResult = 0;
    };

    // The next page of a handle whose records are used up.
    DWORD FetchPage(UINT64 u64Handle, ResultEntry& entry, void* pRecord);

    std::map<UINT64, ResultEntry> m_results;
    std::unique_ptr<BYTE[]> m_pPage;  // {u32 count, records}; grown, never shrunk
    DWORD m_cbPage = 0;
};
