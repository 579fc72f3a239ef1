#include "files/FileSearch.h"

#include <cstring>
#include <new>

#include "QMResult.h"

namespace {

// The codes this object gives.
constexpr DWORD kPrepareNoPack = QMMakeResult(0x21, QMERR_NO_CMDPACK_MODULE);
constexpr DWORD kFinishNoPack = QMMakeResult(0x32, QMERR_NO_CMDPACK_MODULE);
constexpr DWORD kStartNoPack = QMMakeResult(0x43, QMERR_NO_CMDPACK_MODULE);
constexpr DWORD kStartNoHandle = QMMakeResult(0x48, QMERR_BAD_ARGUMENT);
constexpr DWORD kNextNoPack = QMMakeResult(0x61, QMERR_NO_CMDPACK_MODULE);
constexpr DWORD kNextBadRecord = QMMakeResult(0x66, QMERR_BAD_ARGUMENT);
constexpr DWORD kNextUnknown = QMMakeResult(0x6C, QMERR_FAILED);
constexpr DWORD kNextOtherSize = QMMakeResult(0x71, QMERR_FAILED);
constexpr DWORD kNextNoPage = QMMakeResult(0x8E, QMERR_ALLOC);
constexpr DWORD kNextNoRecords = QMMakeResult(0xA0, QMERR_ALLOC);
constexpr DWORD kCloseNoPack = QMMakeResult(0xB5, QMERR_NO_CMDPACK_MODULE);

static_assert(kPrepareNoPack == 0x02117005 && kFinishNoPack == 0x03217005 &&
              kStartNoPack == 0x04317005 && kStartNoHandle == 0x04817009 &&
              kNextNoPack == 0x06117005 && kNextBadRecord == 0x06617009 &&
              kNextUnknown == 0x06C17001 && kNextOtherSize == 0x07117001 &&
              kNextNoPage == 0x08E17272 && kNextNoRecords == 0x0A017272 &&
              kCloseNoPack == 0x0B517005);

constexpr size_t kCountSize = sizeof(DWORD);

// The page that holds a full fetch of records of this size.
UINT64 PageSizeFor(DWORD dwRecordSize) {
    return UINT64{dwRecordSize} * QM_FS_PAGE_RECORDS + kCountSize;
}

}  // namespace

DWORD CUIFileSearch::PrepareFileSearch() {
    if (!m_lpCommandPack) return kPrepareNoPack;
    return m_lpCommandPack->FileSearchOp316(QM_FS_CMD_PREPARE, nullptr, 0, nullptr, 0);
}

DWORD CUIFileSearch::FinishFileSearch() {
    if (!m_lpCommandPack) return kFinishNoPack;
    return m_lpCommandPack->FileSearchOp316(QM_FS_CMD_FINISH, nullptr, 0, nullptr, 0);
}

DWORD CUIFileSearch::StartFileSearch(const void* pRequest, UINT64* pHandle) {
    if (!m_lpCommandPack) return kStartNoPack;
    if (!pHandle) return kStartNoHandle;
    // Refused before anything is sent: no request, or a record size whose
    // page could not be made.
    if (!pRequest) return QM_ERROR(QMERR_BAD_ARGUMENT);
    DWORD dwRecordSize = 0;
    std::memcpy(&dwRecordSize, static_cast<const BYTE*>(pRequest) + QM_FS_RECORD_SIZE_AT,
                sizeof dwRecordSize);
    if (dwRecordSize == 0 || PageSizeFor(dwRecordSize) > 0xFFFFFFFFu)
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    UINT64 u64Handle = 0;
    const DWORD dwCode = m_lpCommandPack->FileSearchOp316(
        QM_FS_CMD_START, pRequest, QM_FS_REQUEST_SIZE, &u64Handle, sizeof u64Handle);
    *pHandle = u64Handle;
    if (dwCode != 0) return dwCode;
    // A handle given out again starts afresh; its earlier records go.
    ResultEntry& entry = m_results[u64Handle];
    entry = ResultEntry{};
    entry.dwRecordSize = dwRecordSize;
    return 0;
}

DWORD CUIFileSearch::GetNextSearchResult(UINT64 u64Handle, void* pRecord, DWORD dwRecordSize) {
    if (!m_lpCommandPack) return kNextNoPack;
    if (!pRecord || dwRecordSize == 0) return kNextBadRecord;
    auto it = m_results.find(u64Handle);
    if (it == m_results.end()) return kNextUnknown;
    ResultEntry& entry = it->second;
    if (dwRecordSize != entry.dwRecordSize) return kNextOtherSize;
    if (entry.dwNextIndex < entry.dwCount) {
        std::memcpy(pRecord, entry.pRecords.get() + size_t{entry.dwNextIndex} * dwRecordSize,
                    dwRecordSize);
        ++entry.dwNextIndex;
        return 0;
    }
    // A search the back end ended keeps answering its end.
    if (entry.dwLastResult != 0 && QMErrorNumber(entry.dwLastResult) != QM_FS_MORE_PAGES)
        return entry.dwLastResult;
    return FetchPage(u64Handle, entry, pRecord);
}

DWORD CUIFileSearch::FetchPage(UINT64 u64Handle, ResultEntry& entry, void* pRecord) {
    entry.pRecords.reset();
    entry.dwCount = 0;
    entry.dwNextIndex = 0;
    entry.dwLastResult = 0;
    // Room for a full fetch of this search's records: a later search with
    // larger records than the first grows the page.
    const UINT64 u64Needed = PageSizeFor(entry.dwRecordSize);
    if (!m_pPage || m_cbPage < u64Needed) {
        m_pPage.reset();
        m_cbPage = 0;
        m_pPage.reset(new (std::nothrow) BYTE[static_cast<size_t>(u64Needed)]());
        if (!m_pPage) return kNextNoPage;
        m_cbPage = static_cast<DWORD>(u64Needed);
    }
    // A back end that writes nothing must not hand out the last page again.
    std::memset(m_pPage.get(), 0, kCountSize);
    const FILE_SEARCH_FETCH fetch{u64Handle, entry.dwRecordSize, QM_FS_PAGE_RECORDS};
    const DWORD dwCode = m_lpCommandPack->FileSearchOp316(QM_FS_CMD_FETCH, &fetch, sizeof fetch,
                                                          m_pPage.get(), m_cbPage);
    entry.dwLastResult = dwCode;

    // Never more records than the page holds, whatever the count says.
    DWORD n = 0;
    std::memcpy(&n, m_pPage.get(), sizeof n);
    const DWORD dwFit = (m_cbPage - static_cast<DWORD>(kCountSize)) / entry.dwRecordSize;
    if (n > dwFit) n = dwFit;
    if (n == 0) {
        // No records with a plain success: the end, or the GUI's loop
        // "until not 0" would never end.
        if (dwCode == 0) entry.dwLastResult = QM_ERROR(QMERR_FOLDER_END);
        return entry.dwLastResult;
    }
    const size_t cbRecords = size_t{n} * entry.dwRecordSize;
    entry.pRecords.reset(new (std::nothrow) BYTE[cbRecords]);
    if (!entry.pRecords) return kNextNoRecords;
    std::memcpy(entry.pRecords.get(), m_pPage.get() + kCountSize, cbRecords);
    entry.dwCount = n;
    std::memcpy(pRecord, entry.pRecords.get(), entry.dwRecordSize);
    entry.dwNextIndex = 1;
    return 0;
}

DWORD CUIFileSearch::CloseFileSearch(UINT64 u64Handle) {
    if (!m_lpCommandPack) return kCloseNoPack;
    m_results.erase(u64Handle);
    return m_lpCommandPack->FileSearchOp316(QM_FS_CMD_CLOSE, &u64Handle, sizeof u64Handle, nullptr,
                                            0);
}
