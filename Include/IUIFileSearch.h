// IUIFileSearch: the feature object of object-type id 53, the search for
// files in backup images. The GUI brackets its searches with slots 29 and
// 30, starts a search with its whole request (slot 31, a handle back),
// reads the results one record at a time (slot 32, until it answers a code
// other than 0) and closes the handle (slot 33). Several handles may be
// open at once. Every slot runs at once on the caller's thread; one GUI
// thread drives an object. Records and requests: FileSearchRecords.h.
#pragma once

#include "FileSearchRecords.h"
#include "IUICommon.h"

class QM_API IUIFileSearch : public IUICommon {
public:
    static constexpr DWORD kTypeId = 53;

    // slot 29: command 0xA80001; error 5 without a back end.
    virtual DWORD PrepareFileSearch() = 0;
    // slot 30: command 0xA80002; error 5 without a back end.
    virtual DWORD FinishFileSearch() = 0;
    // slot 31: starts a search with the GUI's 2,728-byte request (its u32
    // at 2720 the size of one record) and writes the handle. Error 5 without
    // a back end; 9 for a null handle pointer, a null request, or a record
    // size of 0 or one whose page does not fit 32 bits (nothing sent); the
    // back end's refusal as it came.
    virtual DWORD StartFileSearch(const void* pRequest, UINT64* pHandle) = 0;
    // slot 32: the next record of the search into the caller's buffer of the
    // search's record size. Error 9 for a null buffer or a size of 0, 1 for
    // an unknown handle or another size; the end of the results is error 770
    // (or the back end's own non-zero answer, on every later call).
    virtual DWORD GetNextSearchResult(UINT64 u64Handle, void* pRecord, DWORD dwRecordSize) = 0;
    // slot 33: forgets the handle's records and sends command 0xA80005 for
    // it in every case; error 5 without a back end.
    virtual DWORD CloseFileSearch(UINT64 u64Handle) = 0;
};
