/*
 * Turns a stored backup image into virtual-disk files by way of the command pack. A copied task
 * record supplies the image's path, account, password and GUID, and storing it or a new location
 * connects the image's folders first. GetEntries asks the back end how many files the image holds,
 * then lists them and keeps the list as a cache. The conversion depends on that order: Execute
 * needs a cached listing and a selected key, finds the key's version record, then sends one
 * request with the target, option and ids. Buffers that carried passwords are overwritten before
 * they are released.
 */
#include "clone/ConvertFileToVirtualDiskFile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "StringUtil.h"
#include "base/CommonNet.h"
#include "files/ImageSourceBlock.h"

namespace {

// A task record's image path field holds 272 characters: at most 271 and
// the terminator are used.
constexpr size_t kImagePathChars = QM_NET_PATH_FIELD_CHARS;
constexpr size_t kImagePasswordChars = QM_IMAGE_PASSWORD_CHARS;
// A password check compares the first 63 characters of its text.
constexpr size_t kPasswordCompareChars = kImagePasswordChars - 1;
// A listing offers room for at most this many entries; a larger count is a
// buffer that cannot be had.
constexpr DWORD kMaxListing = 65536;

// Refusals that share an error number still differ in their first argument: 0x028 and 0x041 both
// carry QMERR_BAD_ARGUMENT, so the result tells a null location from a bad entry count.
constexpr DWORD kSetNetPathNull = QMMakeResult(0x028, QMERR_BAD_ARGUMENT);
constexpr DWORD kEntriesBadCount = QMMakeResult(0x041, QMERR_BAD_ARGUMENT);
constexpr DWORD kEntriesSmall = QMMakeResult(0x04A, QMERR_ARRAY_SMALL);
constexpr DWORD kEntriesNoBuffer = QMMakeResult(0x070, QMERR_ALLOC);
constexpr DWORD kSelectedNull = QMMakeResult(0x097, QMERR_BAD_ARGUMENT);
constexpr DWORD kSelectedNone = QMMakeResult(0x0A4, QMERR_NO_SELECTED_ENTRY);
constexpr DWORD kTargetPathNull = QMMakeResult(0x0B1, QMERR_BAD_ARGUMENT);
constexpr DWORD kTargetRefused = QMMakeResult(0x0BE, QMERR_BAD_ARGUMENT);
constexpr DWORD kExecuteNoPack = QMMakeResult(0x0F7, QMERR_NO_COMMAND_PACK);
constexpr DWORD kCancelNoPack = QMMakeResult(0x120, QMERR_NO_COMMAND_PACK);
constexpr DWORD kLookupNothing = QMMakeResult(0x12B, QMERR_BAD_ARGUMENT);
constexpr DWORD kLookupNoBuffer = QMMakeResult(0x133, QMERR_ALLOC);
constexpr DWORD kLookupNotListed = QMMakeResult(0x142, QMERR_VERSION_NOT_LISTED);
constexpr DWORD kListingNoPack = QMMakeResult(0x156, QMERR_INVALID);
constexpr DWORD kCountNoPack = QMMakeResult(0x16A, QMERR_INVALID);
constexpr DWORD kConnectNoPack = QMMakeResult(0x17D, QMERR_INVALID);

// A wide text of a packed record, read within its field (the record's
// fields may lie at odd offsets).
std::u16string FieldText(const void* pField, size_t cchField) {
    // The characters are copied out bytewise because a direct WCHAR read at an odd address is not
    // allowed on every platform. Reading stops at the first null or after cchField characters, so
    // a field without a terminator is still read within its bounds.
    std::u16string text;
    const auto* p = static_cast<const BYTE*>(pField);
    for (size_t i = 0; i < cchField; ++i) {
        WCHAR c;
        std::memcpy(&c, p + i * sizeof c, sizeof c);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

// The image password of a task record lies at an odd offset: it is read
// as bytes.
const BYTE* ImagePasswordOf(const _QM_TASK_INFO_& record) {
    return reinterpret_cast<const BYTE*>(&record) + offsetof(_QM_TASK_INFO_, szImagePassword);
}
constexpr size_t kImagePasswordBytes = kImagePasswordChars * sizeof(WCHAR);

// Overwrites the characters in place and keeps the length. Callers use it before a text is
// replaced or destroyed, as freeing or reassigning a string does not clear its old characters.
void Wipe(std::u16string& text) {
    std::fill(text.begin(), text.end(), u'\0');
}

}  // namespace

// The object keeps passwords in two places, the target's text and the task record with its image
// and account passwords, so both are cleared here.
CConvertFileToVirtualDiskFile::~CConvertFileToVirtualDiskFile() {
    Wipe(m_strTargetPassword);
    std::memset(&m_TaskRecord, 0, sizeof m_TaskRecord);
}

std::u16string CConvertFileToVirtualDiskFile::ImagePath() const {
    return FieldText(m_TaskRecord.imageLocation.szPath, kImagePathChars);
}

// Cuts the path at its last backslash: "D:\backup\a.img" gives "D:\backup". A path without a
// backslash gives an empty text rather than the file name.
std::u16string CConvertFileToVirtualDiskFile::ImageFolder() const {
    std::u16string path = ImagePath();
    const size_t slash = path.rfind(u'\\');
    path.resize(slash == std::u16string::npos ? 0 : slash);
    return path;
}

// Clears the whole block first, as callers pass it uninitialised, so bytes that no field below
// sets go out as zero. The password is copied as raw bytes, and the assertion stops the build if
// the two field sizes ever differ.
void CConvertFileToVirtualDiskFile::FillIdentBlock(ImageIdentBlock& block) const {
    std::memset(&block, 0, sizeof block);
    std::memcpy(block.szImagePath, m_TaskRecord.imageLocation.szPath, sizeof block.szImagePath);
    static_assert(sizeof block.szPassword == kImagePasswordBytes);
    std::memcpy(block.szPassword, ImagePasswordOf(m_TaskRecord), kImagePasswordBytes);
    block.guid = m_TaskRecord.taskId;
}

// The pointer must lead to a full task record, since its whole size is copied. The record is
// stored before the folders are connected, so it stays in place even when the answer is a
// connection failure.
DWORD CConvertFileToVirtualDiskFile::SetConvertRequest(const void* pTaskRecord) {
    if (!pTaskRecord) return QM_ERROR(QMERR_BAD_ARGUMENT);
    std::memcpy(&m_TaskRecord, pTaskRecord, sizeof m_TaskRecord);
    // The terminator is forced because the folder walk takes the path as a null-terminated text.
    m_TaskRecord.imageLocation.szPath[kImagePathChars - 1] = 0;
    return ConnectImageFolders();
}

// Replaces just the image's location and account; the task GUID, kind code and image password of
// the earlier record stay. As in SetConvertRequest, the new location is kept even if connecting to
// it fails.
DWORD CConvertFileToVirtualDiskFile::SetNetPath(const _UI_NET_PATH* pLocation) {
    if (!pLocation) return kSetNetPathNull;
    std::memcpy(&m_TaskRecord.imageLocation, pLocation, sizeof m_TaskRecord.imageLocation);
    m_TaskRecord.imageLocation.szPath[kImagePathChars - 1] = 0;
    return ConnectImageFolders();
}

DWORD CConvertFileToVirtualDiskFile::ConnectImageFolders() {
    if (!m_lpCommandPack) return kConnectNoPack;
    const _UI_NET_PATH& location = m_TaskRecord.imageLocation;
    // Without a user name there is no account to connect with, so the image is taken as reachable
    // and nothing is sent.
    if (!location.szUserName[0]) return 0;
    WCHAR szFolder[kImagePathChars];
    std::memcpy(szFolder, location.szPath, sizeof szFolder);
    // The folder that holds the image first, then each one above it, as
    // long as a backslash is left to cut at (so the server, a lone
    // backslash and the empty text come last); the first that connects
    // ends the walk.
    DWORD dwCode = 0;
    // For "\\srv\share\a.img" the walk tries "\\srv\share" and then "\\srv". Returning true ends
    // it, and each failed attempt replaces dwCode, so when none connects the caller gets the code
    // of the last attempt.
    ForEachBackslashCut(szFolder, [&](const WCHAR* pszFolder) {
        // A fresh request per folder keeps characters of a longer earlier path out of a shorter
        // one.
        _UI_NET_CONNECT_REQUEST request{};
        PutTextField(request.netPath.szPath, std::u16string_view(pszFolder));
        std::memcpy(request.netPath.szUserName, location.szUserName,
                    sizeof request.netPath.szUserName);
        std::memcpy(request.netPath.szPassword, location.szPassword,
                    sizeof request.netPath.szPassword);
        dwCode = m_lpCommandPack->ConnectFolder(QM_VERSION_STAMP, &request, 0);
        std::memset(&request, 0, sizeof request);
        return QMSucceeded(dwCode);
    });
    std::memset(szFolder, 0, sizeof szFolder);
    return dwCode;
}

// Works as a two-step query: a null buffer asks for the count, then a call with room fetches the
// entries. *pCount is the room on entry. A non-null buffer with room for 0 entries is refused, so
// ListEntries starts with at least one.
DWORD CConvertFileToVirtualDiskFile::GetEntries(TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount) {
    if (!pCount || (pEntries && *pCount == 0)) return kEntriesBadCount;
    // Once a listing is cached the back end is not asked again. A null or too small buffer then
    // gets the needed count together with kEntriesSmall: with 5 entries cached, room for 3 sets
    // *pCount to 5 and copies nothing.
    if (!m_vecEntries.empty()) {
        if (!pEntries || *pCount < m_vecEntries.size()) {
            *pCount = static_cast<DWORD>(m_vecEntries.size());
            return kEntriesSmall;
        }
        std::memcpy(pEntries, m_vecEntries.data(), m_vecEntries.size() * sizeof *pEntries);
        return 0;
    }
    return pEntries ? ListEntries(pEntries, pCount) : QueryEntryCount(pCount);
}

DWORD CConvertFileToVirtualDiskFile::QueryEntryCount(DWORD* pCount) {
    if (!m_lpCommandPack) return kCountNoPack;
    ImageIdentBlock block;
    FillIdentBlock(block);
    const CommandHeader header{QM_VERSION_STAMP, sizeof(_QM_IMAGE_INFO)};
    // Zeroed so that the count handed to the caller is 0 if the call fails without filling the
    // record. The caller's count is written on failure too.
    _QM_IMAGE_INFO info{};
    const DWORD dwCode = m_lpCommandPack->GetImageInfo(&header, &block, &info, 0);
    std::memset(&block, 0, sizeof block);
    *pCount = info.dwFileCount;
    return dwCode;
}

DWORD CConvertFileToVirtualDiskFile::ListEntries(TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount) {
    if (!m_lpCommandPack) return kListingNoPack;
    const DWORD k = *pCount;
    if (k > kMaxListing) return kEntriesNoBuffer;
    // Room for the count and k records, as the back end is told.
    const size_t cbBuffer = size_t{k} * (sizeof(ImageVersionFile) + sizeof(DWORD));
    // The buffer is zeroed, so a back end that writes nothing leaves a count of 0. It is slightly
    // larger than the size announced in the header: for k = 10 it has 40 bytes beside the records,
    // of which the header counts 4.
    std::unique_ptr<BYTE[]> pBuffer(new (std::nothrow) BYTE[cbBuffer]());
    if (!pBuffer) return kEntriesNoBuffer;
    ImageListRequest request;
    FillIdentBlock(request.ident);
    request.dwCount = k;
    const CommandHeader header{QM_VERSION_STAMP,
                                UINT64{k} * sizeof(ImageVersionFile) + sizeof(DWORD)};
    const DWORD dwCode = m_lpCommandPack->GetImageVersionFiles(&header, &request, pBuffer.get(), 0);
    std::memset(&request, 0, sizeof request);
    // The count is read before the result is checked because a failed call still passes it on,
    // which lets the caller learn the size it should offer.
    DWORD m = 0;
    std::memcpy(&m, pBuffer.get(), sizeof m);
    if (!QMSucceeded(dwCode)) {
        *pCount = m;
        return dwCode;
    }
    // The back end's count is believed only within the room it was given.
    const DWORD n = std::min(m, k);
    const std::u16string folder = ImageFolder();
    // Reserving before the loop means push_back cannot run out of memory halfway, which would
    // leave a partial cache that later calls take for the full listing. With m = 12 and k = 10,
    // ten entries are reserved and copied.
    try {
        m_vecEntries.reserve(n);
    } catch (const std::bad_alloc&) {
        return kEntriesNoBuffer;
    }
    for (DWORD i = 0; i < n; ++i) {
        ImageVersionFile file;
        // Records follow the 4-byte count without padding, so record i starts at 4 + i * sizeof
        // file. They are copied out because that address may not suit the type's alignment.
        std::memcpy(&file, pBuffer.get() + sizeof(DWORD) + size_t{i} * sizeof file, sizeof file);
        TASK_IMAGE_FILE_ENTRY entry{};
        PutTextField(entry.szFileName, FieldView(file.szFilePath));
        entry.dwKind = file.dwCarried0;
        entry.u64Size = file.u64Carried32;
        entry.u64Value532 = file.u64Carried24;
        entry.dwVersionKey = file.dwKey;
        PutTextField(entry.szFolder, folder);
        // The caller's array and the cache get the same entry, so a later call served from the
        // cache gives the same data. With n = 0 the cache stays empty and the next call asks the
        // back end again.
        std::memcpy(pEntries + i, &entry, sizeof entry);
        m_vecEntries.push_back(entry);
    }
    *pCount = n;
    return 0;
}

// Searches the cached listing for the selected key and copies the first match. Before a listing,
// or with a key that is not in it, the answer is kSelectedNone and the output is left alone.
DWORD CConvertFileToVirtualDiskFile::GetSelectedEntry(TASK_IMAGE_FILE_ENTRY* pOut) {
    if (!pOut) return kSelectedNull;
    for (const TASK_IMAGE_FILE_ENTRY& entry : m_vecEntries) {
        if (entry.dwVersionKey != m_dwSelectedKey) continue;
        std::memcpy(pOut, &entry, sizeof entry);
        return 0;
    }
    return kSelectedNone;
}

// Stores the key without checking it against the listing; an unknown key shows up later, in
// GetSelectedEntry or when Execute looks up the version.
DWORD CConvertFileToVirtualDiskFile::SelectEntry(DWORD dwVersionKey) {
    m_dwSelectedKey = dwVersionKey;
    return 0;
}

// No size is passed, so the caller's buffer must hold the path and its terminator. SetTarget
// limits the stored path to a field of QM_NET_PATH_FIELD_CHARS characters, and a buffer of that
// size is enough. Before a target is set the result is an empty text.
DWORD CConvertFileToVirtualDiskFile::GetTargetPath(WCHAR* pOut) {
    if (!pOut) return kTargetPathNull;
    std::memcpy(pOut, m_strTargetPath.c_str(), (m_strTargetPath.size() + 1) * sizeof(WCHAR));
    return 0;
}

DWORD CConvertFileToVirtualDiskFile::SetTarget(const WCHAR* pszPath, const WCHAR* pszUser,
                                               const WCHAR* pszPassword) {
    // Each text must keep its terminator in its field of the request.
    if (!WStrFits(pszPath, QM_NET_PATH_FIELD_CHARS) || !WStrFits(pszUser, QM_NET_USER_CHARS) ||
        !WStrFits(pszPassword, QM_NET_PASSWORD_CHARS))
        return kTargetRefused;
    try {
        if (pszUser) m_strTargetUser = pszUser;
        if (pszPassword) {
            // The old password is overwritten first because the assignment may move to a new
            // buffer or write a shorter text, leaving old characters behind.
            Wipe(m_strTargetPassword);
            m_strTargetPassword = pszPassword;
        }
        if (!pszPath) return kTargetRefused;
        m_strTargetPath = pszPath;
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

DWORD CConvertFileToVirtualDiskFile::SetOption(DWORD dwOption) {
    m_dwOption = dwOption;
    return 0;
}

DWORD CConvertFileToVirtualDiskFile::GetOption(DWORD* pOut) {
    if (!pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    *pOut = m_dwOption;
    return 0;
}

DWORD CConvertFileToVirtualDiskFile::HasPassword() {
    WCHAR c = 0;
    std::memcpy(&c, ImagePasswordOf(m_TaskRecord), sizeof c);
    return c ? 1 : 0;
}

DWORD CConvertFileToVirtualDiskFile::CheckPassword(const WCHAR* pszPassword) {
    if (!pszPassword) return 0;
    WCHAR szGiven[kImagePasswordChars] = {};
    // The given text is cut to the compared length, so its characters after the 63rd have no
    // influence. Both copies are cleared before the answer is returned.
    WStrCopyN(szGiven, kPasswordCompareChars + 1, pszPassword);
    std::u16string stored = FieldText(ImagePasswordOf(m_TaskRecord), kImagePasswordChars);
    const bool bSame = WStrICmp(szGiven, stored.c_str()) == 0;
    std::memset(szGiven, 0, sizeof szGiven);
    Wipe(stored);
    return bSame ? 1 : 0;
}

// Replaces the earlier ids; a null pointer clears them whatever the count says.
void CConvertFileToVirtualDiskFile::SetSelectedIds(const DWORD* pIds, DWORD dwCount) {
    try {
        if (pIds)
            m_vecSelectedIds.assign(pIds, pIds + dwCount);
        else
            m_vecSelectedIds.clear();
    } catch (const std::bad_alloc&) {
        // The ids keep what they were; the slot answers nothing.
    }
}

// Asks the back end for the image's versions and copies out the one whose key was selected. It
// needs the cached listing because the number of entries there decides how many versions are
// requested and how large the buffer is. *pOut is written only on a match.
DWORD CConvertFileToVirtualDiskFile::FindSelectedVersion(_QM_VERSION* pOut) {
    if (m_vecEntries.empty() || m_dwSelectedKey == 0xFFFFFFFF || !m_lpCommandPack)
        return kLookupNothing;
    const size_t n = m_vecEntries.size();
    const size_t cbBuffer = n * QM_CONVERT_VERSION_ROOM;
    std::unique_ptr<BYTE[]> pBuffer(new (std::nothrow) BYTE[cbBuffer]());
    if (!pBuffer) return kLookupNoBuffer;
    ImageListRequest request;
    FillIdentBlock(request.ident);
    request.dwCount = static_cast<DWORD>(n);
    const CommandHeader header{QM_VERSION_STAMP, cbBuffer};
    const DWORD dwCode = m_lpCommandPack->GetImageVersionList(&header, &request, pBuffer.get(), 0);
    std::memset(&request, 0, sizeof request);
    if (!QMSucceeded(dwCode)) return dwCode;
    DWORD dwListed = 0;
    std::memcpy(&dwListed, pBuffer.get(), sizeof dwListed);
    // At most n records, all within the buffer (n x 36 holds the count and n).
    const size_t nScan = std::min<size_t>(dwListed, n);
    for (size_t i = 0; i < nScan; ++i) {
        _QM_VERSION version;
        std::memcpy(&version, pBuffer.get() + sizeof(DWORD) + i * sizeof version, sizeof version);
        if (version.dwKey != m_dwSelectedKey) continue;
        *pOut = version;
        return 0;
    }
    return kLookupNotListed;
}

DWORD CConvertFileToVirtualDiskFile::Execute(DWORD, DWORD, void*) {
    // Checked ahead of the lookup, which would otherwise report a missing command pack as
    // kLookupNothing.
    if (!m_lpCommandPack) return kExecuteNoPack;
    _QM_VERSION version{};
    if (DWORD dwCode = FindSelectedVersion(&version)) return dwCode;
    auto request = std::make_unique<ConvertToVirtualDiskRequest>();
    // Cleared as raw memory so that padding between the fields also goes out as zero.
    std::memset(request.get(), 0, sizeof *request);
    request->taskGuid = m_TaskRecord.taskId;
    request->dwFlags =
        m_dwOption == 0 ? QM_CONVERT_FLAG_OPTION_ZERO : QM_CONVERT_FLAG_OPTION_SET;
    request->version = version;
    request->cKind = m_TaskRecord.cKindCode;
    std::memcpy(&request->imageLocation, &m_TaskRecord.imageLocation,
                sizeof request->imageLocation);
    std::memcpy(request->szImagePassword, ImagePasswordOf(m_TaskRecord), kImagePasswordBytes);
    PutTextField(request->target.szPath, m_strTargetPath);
    PutTextField(request->target.szUserName, m_strTargetUser);
    PutTextField(request->target.szPassword, m_strTargetPassword);
    // Filling with 0xFF bytes makes each DWORD equal QM_CONVERT_NO_ID, which the assertion
    // confirms. With two ids selected, the first two slots hold them and the rest stay marked as
    // unused.
    std::memset(request->dwIds, 0xFF, sizeof request->dwIds);
    static_assert(QM_CONVERT_NO_ID == 0xFFFFFFFF);
    // Ids beyond the request's fixed array are not sent; the minimum keeps the copy inside it.
    const size_t nIds = std::min(m_vecSelectedIds.size(), QM_CONVERT_ID_COUNT);
    if (nIds) std::memcpy(request->dwIds, m_vecSelectedIds.data(), nIds * sizeof(DWORD));
    const DWORD dwCode = m_lpCommandPack->ConvertImageToVirtualDisk(QM_VERSION_STAMP,
                                                                    request.get(), 0);
    // The request holds the image, account and target passwords, so it is cleared before the heap
    // gets it back.
    std::memset(request.get(), 0, sizeof *request);
    return dwCode;
}

// Needs neither a listing nor a selected key, and the object's own state does not change; the
// caller gets Stop's answer.
DWORD CConvertFileToVirtualDiskFile::CancelConvert(DWORD dwValue) {
    if (!m_lpCommandPack) return kCancelNoPack;
    return m_lpCommandPack->Stop(dwValue, IConvertFileToVirtualDiskFile::kTypeId, nullptr, 0);
}
