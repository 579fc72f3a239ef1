/*
 * Lists a folder for the GUI by fetching it from the back end in batches and walking a cursor over
 * them. OpenFolder stores the path and flag that decide the route: a tape catalogue goes to a
 * FolderItemList, other paths to EnumFolderOpen, which fills the batch buffer. MoveNext steps
 * through that buffer and has EnumFolderNext refill it when it is used up. The entry getters read
 * the record under the cursor or ask the tape list. A refill overwrites the buffer, so an entry's
 * values must be read before moving on.
 */
#include "files/Win32FolderTree.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "Platform.h"
#include "ImageRecords.h"
#include "frame/PathUtil.h"

namespace {

// The codes the GUI is given whole.
constexpr DWORD kOpenNullPath = QMMakeResult(0x070, QMERR_NULL_PATH);                 // 0x07017306
// The same value as kOpenNullPath, so a caller cannot tell a null path from a library path without
// a drive.
constexpr DWORD kOpenNoLibraryDrive = QMMakeResult(0x070, QMERR_NULL_PATH);           // 0x07017306
constexpr DWORD kNoTapeList = QMMakeResult(0x096, QMERR_ALLOC);                       // 0x09617272
constexpr DWORD kFirstNullPath = QMMakeResult(0x0DD, QMERR_NULL_PATH);                // 0x0DD17306
constexpr DWORD kFirstPathTooLong = QMMakeResult(0x0E0, QMERR_FOLDER_PATH_TOO_LONG);  // 0x0E017075
constexpr DWORD kFirstNoBatch = QMMakeResult(0x0E8, QMERR_NO_MEMORY);                 // 0x0E817008
constexpr DWORD kFirstNoReply = QMMakeResult(0x100, QMERR_NO_MEMORY);                 // 0x10017008
constexpr DWORD kNextNullPath = QMMakeResult(0x125, QMERR_NULL_PATH);                 // 0x12517306
constexpr DWORD kNextNoBatch = QMMakeResult(0x12C, QMERR_NO_MEMORY);                  // 0x12C17008
constexpr DWORD kNextNoReply = QMMakeResult(0x13A, QMERR_NO_MEMORY);                  // 0x13A17008
constexpr DWORD kNextLastBatch = QMMakeResult(0x143, QMERR_LAST_BATCH);               // 0x14317265
constexpr DWORD kFirstNoPack = QMMakeResult(0x154, QMERR_NO_FOLDER_BATCH);            // 0x15417301
constexpr DWORD kFirstNoTapeList = QMMakeResult(0x15A, QMERR_NO_TAPE_LIST);           // 0x15A1700A
constexpr DWORD kFirstNoBuffer = QMMakeResult(0x160, QMERR_NO_FOLDER_BATCH);          // 0x16017301
constexpr DWORD kFirstEmpty = QMMakeResult(0x163, QMERR_FOLDER_END);                  // 0x16317302
constexpr DWORD kNextNoPack = QMMakeResult(0x16C, QMERR_NO_FOLDER_BATCH);             // 0x16C17301
constexpr DWORD kNextNoTapeList = QMMakeResult(0x172, QMERR_NO_TAPE_LIST);            // 0x1721700A
constexpr DWORD kNextNoBuffer = QMMakeResult(0x178, QMERR_NO_FOLDER_BATCH);           // 0x17817301
constexpr DWORD kFolderEnd = QMMakeResult(0x182, QMERR_FOLDER_END);                   // 0x18217302
constexpr DWORD kFlagNoPack = QMMakeResult(0x49D, QMERR_NO_COMMAND_PACK);             // 0x49D17305

// Matched with its case by IsTapeMode, unlike kLibraryPrefix, which StartsWithNoCase compares and
// which must therefore be written in lower case.
constexpr std::u16string_view kTapePrefix = u"\\\\.\\Tape";
constexpr std::u16string_view kLibraryPrefix = u"lib\\";
// Tries of the next batch when the first one is empty.
constexpr int kEmptyFirstBatchRetries = 100;

// Bits of dwFileAttributes, with the values of the Windows FILE_ATTRIBUTE constants.
constexpr DWORD kReadOnly = 0x1;
constexpr DWORD kHidden = 0x2;
constexpr DWORD kDirectory = 0x10;
constexpr DWORD kTemporary = 0x100;

// Folds only A to Z of the text, so "Lib\" and "LIB\" both match "lib\"; a capital in lowerPrefix
// would never match.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        const char16_t c = text[i] >= u'A' && text[i] <= u'Z' ? char16_t(text[i] + 0x20) : text[i];
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

// Exact, case-sensitive names. Their records carry full paths, which is why OpenFolder leaves the
// parent prefix empty for them.
bool IsSpecialFolderName(std::u16string_view path) {
    return path == u"My Document" || path == u"My Favorites" || path == u"My Desktop";
}

// The view points into the record and ends at MAX_PATH at the latest, so it is good only until the
// next batch overwrites the buffer.
std::u16string_view FileNameOf(const WIN32_FIND_DATAW& r) {
    return {r.cFileName, WideLengthBounded(r.cFileName, MAX_PATH)};
}

// A bounded copy into a request field of N characters (at most N - 1 kept).
template <size_t N>
void CopyField(WCHAR (&field)[N], std::u16string_view text) {
    const size_t n = std::min(text.size(), N - 1);
    // An empty view may have a null data pointer (TextOf of null gives one), which memcpy must not
    // be handed even for 0 bytes.
    if (n) std::memcpy(field, text.data(), n * sizeof(WCHAR));
    field[n] = 0;
}

std::u16string_view TextOf(const WCHAR* p) {
    return p ? std::u16string_view(p) : std::u16string_view();
}

}  // namespace

INT64 FolderEntryTime(const FILETIME& ft) {
    FILETIME local{};
    SYSTEMTIME st{};
    // Covers only the two conversions; _mktime64 itself also gives -1 for a date before 1970, such
    // as the 1601 of a zero file time.
    if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) return -1;
    std::tm tm{};
    tm.tm_sec = st.wSecond;
    tm.tm_min = st.wMinute;
    tm.tm_hour = st.wHour;
    tm.tm_mday = st.wDay;
    // SYSTEMTIME counts months from 1 and years from 0, tm counts months from 0 and years from
    // 1900: March 2024 becomes 2 and 124.
    tm.tm_mon = st.wMonth - 1;
    tm.tm_year = st.wYear - 1900;
    // Lets the C runtime decide whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    return _mktime64(&tm);
}

CWin32FolderTree::~CWin32FolderTree() {
    m_pTapeList.reset();
    m_pFindBuf.reset();
    // The subclass part is already gone here, so this class's own close is named outright. It
    // needs only the open path, flag and mode, which still exist, and not the buffers released
    // above.
    CWin32FolderTree::CloseFolder();
}

DWORD CWin32FolderTree::SetMode(DWORD dwMode) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD dwCode = m_lpCommandPack->BrowseFolderNext(dwMode);
    // Kept only once the command pack has accepted it, so a refused mode leaves the previous one
    // in use for later requests.
    if (QMSucceeded(dwCode)) m_nBrowseMode = dwMode;
    return dwCode;
}

void CWin32FolderTree::SetSourceId(const GUID* pSourceId) {
    // A null id leaves the previous one, which goes into every later open and next request.
    if (pSourceId) std::memcpy(&m_guidSource, pSourceId, sizeof m_guidSource);
}

// --- Opening and listing.

DWORD CWin32FolderTree::OpenFolder(const WCHAR* pPath, const WCHAR* pText2, DWORD dwOpenFlag,
                                   DWORD dwVersion, const WCHAR* pText3) {
    if (!pPath) return kOpenNullPath;
    std::u16string path(pPath);
    // An empty path succeeds without touching any state: the folder opened before stays current.
    if (path.empty()) return 0;
    // A library path without a drive has no place to open.
    if (!ToRealPath(path)) return kOpenNoLibraryDrive;
    m_strOpenText.assign(TextOf(pText2));
    // The mode is sent again before each open, once SetMode has stored one; the answer does not
    // affect the open.
    if (m_nBrowseMode != QM_BROWSE_MODE_NONE && m_lpCommandPack)
        m_lpCommandPack->BrowseFolderNext(m_nBrowseMode);
    m_strOpenPath = path;
    m_strParentPrefix = IsSpecialFolderName(path) ? std::u16string() : GetParentFolder(path);
    // Path and flag must both be stored before the next test, because IsTapeMode reads them from
    // the members.
    m_nOpenFlag = dwOpenFlag;

    if (IsTapeMode()) {
        // The list is made once and refilled by later tape opens. If it cannot be made, the object
        // stays in tape mode without a list, which is the case the getters test for.
        if (!m_pTapeList) m_pTapeList.reset(new (std::nothrow) FolderItemList);
        if (!m_pTapeList) return kNoTapeList;
        return m_pTapeList->Fill(m_lpCommandPack, m_strOpenPath.c_str(), QM_TAPE_VERSION_STAMP);
    }
    return EnumFolderOpen(m_strOpenPath.c_str(), m_strOpenText.c_str(), dwOpenFlag, dwVersion,
                          pText3);
}

bool CWin32FolderTree::ToRealPath(std::u16string& path) {
    if (!StartsWithNoCase(path, kLibraryPrefix)) return true;
    const size_t colon = path.rfind(u':');
    if (colon == std::u16string::npos || colon == 0) return false;
    // Keeps the one character before the last ':' and all after it: in "Lib\Set\D:\Data" the colon
    // is at 9, so 8 characters go and "D:\Data" remains.
    path.erase(0, colon - 1);
    return true;
}

void CWin32FolderTree::FillOpenRequest(FOLDER_OPEN_REQUEST& request, std::u16string_view path,
                                       const WCHAR* pText2, DWORD dwOpenFlag,
                                       const WCHAR* pText3) const {
    // CopyField writes only the text and its terminator, so this reset is what clears the rest of
    // each field.
    request = FOLDER_OPEN_REQUEST{};
    CopyField(request.szPath, path);
    CopyField(request.szText2, TextOf(pText2));
    request.dwBatchSize = QM_FOLDER_BATCH_ENTRIES;
    // Only bit 0 reaches the back end: flag 3 is sent as 1, flag 2 as 0. IsTapeMode tests the
    // whole flag.
    request.dwFlags = dwOpenFlag & 1;
    CopyField(request.szText3, TextOf(pText3));
    request.sourceId = m_guidSource;
}

void CWin32FolderTree::FillNextRequest(FOLDER_NEXT_REQUEST& request,
                                       std::u16string_view path) const {
    request = FOLDER_NEXT_REQUEST{};
    CopyField(request.szPath, path);
    request.dwBatchSize = QM_FOLDER_BATCH_ENTRIES;
    request.sourceId = m_guidSource;
}

// Emptying the batch before the fetch means that a later failure leaves no record under the
// cursor. The buffer's old contents stay, so m_nCount alone says what is valid.
bool CWin32FolderTree::PrepareBatch() {
    if (!m_pFindBuf)
        m_pFindBuf.reset(new (std::nothrow) WIN32_FIND_DATAW[QM_FOLDER_BATCH_ENTRIES]());
    m_nCursor = 0;
    m_nCount = 0;
    return m_pFindBuf != nullptr;
}

// The reply is a DWORD count followed directly by the records. PrepareBatch must have succeeded
// first, since the buffer is not tested here.
void CWin32FolderTree::TakeBatch(const BYTE* pReply) {
    DWORD dwCount = 0;
    std::memcpy(&dwCount, pReply, sizeof dwCount);
    // The reply has room for 1001 records; the batch buffer holds 1000.
    m_nCount = std::min(dwCount, QM_FOLDER_BATCH_ENTRIES);
    std::memcpy(m_pFindBuf.get(), pReply + sizeof(DWORD), m_nCount * sizeof(WIN32_FIND_DATAW));
}

DWORD CWin32FolderTree::EnumFolderOpen(const WCHAR* pPath, const WCHAR* pText2, DWORD dwOpenFlag,
                                       DWORD dwVersion, const WCHAR* pText3) {
    if (!pPath) return kFirstNullPath;
    const size_t cchPath = WideLengthBounded(pPath, QM_FOLDER_PATH_CHARS);
    if (cchPath >= QM_FOLDER_PATH_CHARS) return kFirstPathTooLong;
    if (!PrepareBatch()) return kFirstNoBatch;
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NULL_PATH);

    const CommandHeader header{dwVersion, QM_FOLDER_BATCH_REPLY_SIZE};
    FOLDER_OPEN_REQUEST request;
    FillOpenRequest(request, {pPath, cchPath}, pText2, dwOpenFlag, pText3);
    // Zeroed, so a back end that succeeds without writing anything reads as an empty batch and not
    // as a random count.
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[QM_FOLDER_BATCH_REPLY_SIZE]());
    if (!pReply) return kFirstNoReply;

    DWORD dwCode =
        m_lpCommandPack->FolderTreeOp308(m_nBrowseMode, &header, &request, pReply.get(), 0);
    // The last-batch code is no failure: its records are taken like any others, and the code
    // becomes 0 for the caller.
    if (dwCode != 0 && QMErrorNumber(dwCode) != QM_FOLDER_LAST_BATCH) {
        m_nCount = 0;
        return dwCode;
    }
    dwCode = 0;
    TakeBatch(pReply.get());
    // Freed before the retries, as each EnumFolderNext allocates a reply of the same size.
    pReply.reset();
    // A back end that has nothing yet is asked again, a bounded number of times.
    for (int i = 0; i < kEmptyFirstBatchRetries && m_nCount == 0; ++i) {
        // A virtual call. With this class's own version, browse mode 0 gets one retry at most,
        // since an empty batch is short and returns kNextLastBatch, which ends the loop.
        dwCode = EnumFolderNext(pPath, pText2, dwVersion);
        if (dwCode != 0) break;
    }
    return dwCode;
}

// Fetches the following batch over the current one. The code may be nonzero although records
// arrived (the last batch), so m_nCount tells whether there is anything to read. The unnamed text
// is not sent.
DWORD CWin32FolderTree::EnumFolderNext(const WCHAR* pPath, const WCHAR*, DWORD dwVersion) {
    if (!pPath) return kNextNullPath;
    if (!PrepareBatch()) return kNextNoBatch;
    // A path the request cannot hold whole would name another folder.
    const size_t cchPath = WideLengthBounded(pPath, QM_FOLDER_PATH_CHARS);
    // The batch is already empty at this point, so MoveNext reports the end of the folder.
    if (cchPath >= QM_FOLDER_PATH_CHARS) return QM_ERROR(QMERR_FOLDER_PATH_TOO_LONG);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NULL_PATH);

    const CommandHeader header{dwVersion, QM_FOLDER_BATCH_REPLY_SIZE};
    FOLDER_NEXT_REQUEST request;
    FillNextRequest(request, {pPath, cchPath});
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[QM_FOLDER_BATCH_REPLY_SIZE]());
    if (!pReply) return kNextNoReply;

    DWORD dwCode =
        m_lpCommandPack->FolderTreeOp309(m_nBrowseMode, &header, &request, pReply.get(), 0);
    if (dwCode != 0 && QMErrorNumber(dwCode) != QM_FOLDER_LAST_BATCH) {
        m_nCount = 0;
        return dwCode;
    }
    TakeBatch(pReply.get());
    // In browse mode 0 a short batch is the last one, whatever the back end said.
    if (m_nCount < QM_FOLDER_BATCH_ENTRIES && m_nBrowseMode == 0) dwCode = kNextLastBatch;
    return dwCode;
}

// --- The cursor.

bool CWin32FolderTree::IsTapeMode() const {
    // A path shorter than the prefix simply compares unequal, so an object that has opened nothing
    // is not in tape mode.
    return m_nOpenFlag == 0 && m_strOpenPath.compare(0, kTapePrefix.size(), kTapePrefix) == 0;
}

// Goes back to the start of the batch in the buffer and fetches nothing: once MoveNext has loaded
// a second batch, this is that batch's first record, not the folder's.
DWORD CWin32FolderTree::MoveFirst(DWORD) {
    if (!m_lpCommandPack) return kFirstNoPack;
    if (IsTapeMode()) return m_pTapeList ? m_pTapeList->MoveFirst() : kFirstNoTapeList;
    if (!m_pFindBuf) return kFirstNoBuffer;
    if (m_nCount == 0) return kFirstEmpty;
    m_nCursor = 0;
    return 0;
}

DWORD CWin32FolderTree::MoveNext(DWORD dwVersion) {
    if (!m_lpCommandPack) return kNextNoPack;
    if (IsTapeMode()) return m_pTapeList ? m_pTapeList->MoveNext() : kNextNoTapeList;
    if (!m_pFindBuf) return kNextNoBuffer;
    // Adding 1 to the cursor keeps an empty batch right, where m_nCount - 1 would wrap around.
    // With 1000 records, cursor 998 moves to 999, and from 999 the next batch is fetched.
    if (m_nCursor + 1 < m_nCount) {
        ++m_nCursor;
        return 0;
    }
    // A fetch that leaves no record ends the folder, whatever the back end
    // answered: a walk waiting for the end would otherwise never end.
    EnumFolderNext(m_strOpenPath.c_str(), m_strOpenText.c_str(), dwVersion);
    if (m_nCount == 0) return kFolderEnd;
    // EnumFolderNext can be replaced by a subclass, so the cursor is set here without relying on
    // the replacement to do it.
    m_nCursor = 0;
    return 0;
}

// --- The entry under the cursor.

const WIN32_FIND_DATAW* CWin32FolderTree::CurrentRecord() const {
    // The null answer in tape mode makes the attribute and time getters return 0 for tape entries,
    // even if an earlier folder's batch is still in the buffer.
    if (IsTapeMode() || !m_pFindBuf || m_nCount > QM_FOLDER_BATCH_ENTRIES || m_nCursor >= m_nCount)
        return nullptr;
    return &m_pFindBuf[m_nCursor];
}

// Returns the attribute bit itself, here 0x10, so callers must test for nonzero and not for 1. The
// temporary, hidden and read-only getters work the same way.
DWORD CWin32FolderTree::IsDirectory() {
    const WIN32_FIND_DATAW* r = CurrentRecord();
    return r ? r->dwFileAttributes & kDirectory : 0;
}

DWORD CWin32FolderTree::IsDotEntry() {
    const WIN32_FIND_DATAW* r = CurrentRecord();
    if (!r || !(r->dwFileAttributes & kDirectory)) return 0;
    std::u16string name(FileNameOf(*r));
    // With flag 0 only the last part of the record's name is compared; with other flags the name
    // must be exactly "." or "..".
    if (m_nOpenFlag == 0) name = GetFileNameFromPath(name);
    return name == u"." || name == u".." ? 1 : 0;
}

DWORD CWin32FolderTree::IsTemporary() {
    const WIN32_FIND_DATAW* r = CurrentRecord();
    return r ? r->dwFileAttributes & kTemporary : 0;
}

DWORD CWin32FolderTree::IsHidden() {
    const WIN32_FIND_DATAW* r = CurrentRecord();
    return r ? r->dwFileAttributes & kHidden : 0;
}

DWORD CWin32FolderTree::IsReadOnly() {
    const WIN32_FIND_DATAW* r = CurrentRecord();
    return r ? r->dwFileAttributes & kReadOnly : 0;
}

DWORD CWin32FolderTree::IsTemporaryItem() {
    return IsTemporary();
}

UINT64 CWin32FolderTree::GetSize() {
    if (IsTapeMode()) return m_pTapeList ? m_pTapeList->GetSize() : 0;
    const WIN32_FIND_DATAW* r = CurrentRecord();
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296.
    return r ? (UINT64{r->nFileSizeHigh} << 32) | r->nFileSizeLow : 0;
}

const WCHAR* CWin32FolderTree::GetName() {
    if (IsTapeMode()) return m_pTapeList ? m_pTapeList->GetName() : m_strName.c_str();
    const WIN32_FIND_DATAW* r = CurrentRecord();
    if (!r) return nullptr;
    // The record's name can be a whole path, so its last part is copied into a member, which keeps
    // the returned pointer valid after the call.
    m_strName = GetFileNameFromPath(FileNameOf(*r));
    return m_strName.c_str();
}

const WCHAR* CWin32FolderTree::GetFullPath() {
    if (IsTapeMode()) return m_pTapeList ? m_pTapeList->GetFullPath() : nullptr;
    const WIN32_FIND_DATAW* r = CurrentRecord();
    if (!r) return nullptr;
    // No prefix means a listing whose records already carry full paths, so the name is returned as
    // it is.
    if (m_strParentPrefix.empty()) {
        m_strFullPath.assign(FileNameOf(*r));
        return m_strFullPath.c_str();
    }
    // The prefix keeps its backslash and one more is put before the name;
    // the GUI knows entries by that form. A path that would not fit the
    // 260-character buffer is not handed out cut, which would name another
    // file.
    std::u16string full = m_strParentPrefix;
    full.push_back(u'\\');
    full.append(GetFileNameFromPath(FileNameOf(*r)));
    // 259 characters is the longest path handed out, leaving room for the terminator. With the
    // prefix "D:\Data\" and the name "a.txt" the path is "D:\Data\\a.txt", 14 characters.
    if (full.size() >= MAX_PATH) return nullptr;
    m_strFullPath = std::move(full);
    return m_strFullPath.c_str();
}

const WCHAR* CWin32FolderTree::GetParentPath() {
    if (IsTapeMode()) return m_pTapeList ? m_pTapeList->GetFolderPath() : m_strOpenPath.c_str();
    // For an ordinary folder the entries' parent is the opened path itself, not the prefix.
    if (!m_strParentPrefix.empty()) return m_strOpenPath.c_str();
    // A special folder lists full paths: the parent is that of the batch's
    // first record.
    if (!m_pFindBuf || m_nCount == 0 || m_nCount > QM_FOLDER_BATCH_ENTRIES) return nullptr;
    m_strParentPath = GetParentFolder(FileNameOf(m_pFindBuf[0]));
    return m_strParentPath.c_str();
}

const WCHAR* CWin32FolderTree::GetOpenFolderDisplayPath() {
    if (IsTapeMode()) return m_pTapeList ? nullptr : m_strParentPrefix.c_str();
    return m_strParentPrefix.c_str();
}

// 0 means there is no record, while -1 from FolderEntryTime means the record's time could not be
// converted. The other two time getters do the same.
INT64 CWin32FolderTree::GetCreationTime() {
    const WIN32_FIND_DATAW* r = CurrentRecord();
    return r ? FolderEntryTime(r->ftCreationTime) : 0;
}

INT64 CWin32FolderTree::GetLastWriteTime() {
    const WIN32_FIND_DATAW* r = CurrentRecord();
    return r ? FolderEntryTime(r->ftLastWriteTime) : 0;
}

INT64 CWin32FolderTree::GetLastAccessTime() {
    const WIN32_FIND_DATAW* r = CurrentRecord();
    return r ? FolderEntryTime(r->ftLastAccessTime) : 0;
}

// --- The rest.

void CWin32FolderTree::CloseFolder() {
    // Tape paths are listed by FolderItemList and not through slot 308, so there is nothing to
    // close for them here.
    if (!m_lpCommandPack || IsTapeMode()) return;
    // A path the record cannot hold whole is not closed in another's name.
    if (m_strOpenPath.size() >= QM_FOLDER_PATH_CHARS) return;
    FOLDER_CLOSE_REQUEST request{};
    CopyField(request.szPath, m_strOpenPath);
    // The slot has no version parameter, so the fixed stamp is sent. Batch, cursor and open path
    // stay as they are.
    m_lpCommandPack->FolderTreeOp310(m_nBrowseMode, QM_VERSION_STAMP, &request, 0);
}

void CWin32FolderTree::StopAll() {
    if (m_lpCommandPack) m_lpCommandPack->StopAll();
}

DWORD CWin32FolderTree::GetItemId(BYTE* pOut) {
    if (!pOut) return QM_ERROR(QMERR_NULL_PATH);
    if (IsTapeMode() && m_pTapeList) {
        m_pTapeList->GetItemId(pOut);
        return 0;
    }
    // Entries outside tape mode have no id and get 16 zero bytes, so pOut must have room for a
    // GUID.
    std::memset(pOut, 0, sizeof(GUID));
    return 0;
}

// Returns 1 when the command answers 0 and also without a command pack; any other answer gives 0.
DWORD CWin32FolderTree::IsEngineBusy() {
    if (!m_lpCommandPack) return 1;
    return m_lpCommandPack->BackupCommand105(QM_VERSION_STAMP, nullptr, nullptr) == 0 ? 1 : 0;
}

DWORD CWin32FolderTree::QueryEngineFlag() {
    // This error code is nonzero too, so a caller must compare the result with 1 and not just test
    // it.
    if (!m_lpCommandPack) return kFlagNoPack;
    return QMSucceeded(m_lpCommandPack->FolderTreeOp231(QM_VERSION_STAMP, 0)) ? 1 : 0;
}
