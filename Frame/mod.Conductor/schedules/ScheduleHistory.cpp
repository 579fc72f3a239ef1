// The run history and the image files of a stored task (slots 34, 35, 48, 49
// and 62 of the scheduled-task manager). Counts from the back end become
// copy lengths only within the room asked for and the reply's bytes; the
// image password and the destination account go to the back end only.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "StringUtil.h"
#include "base/ImageVersions.h"
#include "frame/PathUtil.h"
#include "schedules/ScheduleManager.h"

namespace {

// Copied bytewise, so p needs no alignment, but it must have four readable bytes.
DWORD FirstU32(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The trailing parentheses zero the bytes, so a reply the back end never wrote reads as a count of
// 0. Returns null instead of throwing when memory runs out.
std::unique_ptr<BYTE[]> ZeroBuffer(size_t cb) {
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[cb]());
}

// The records of a reply {u32 n, records of cbEach} that the reply names,
// the count asked for and the reply's room all hold.
size_t HeldIn(const BYTE* pReply, size_t cbReply, size_t nAsked, size_t cbEach) {
    // Without this check the subtraction below would wrap for a reply shorter than its count.
    if (cbReply < sizeof(DWORD)) return 0;
    // The smallest of the three wins: a reply that names 500 records, when 200 were asked for and
    // 300 fit, yields 200. Loops bounded by this result stay inside both the reply and the
    // caller's array.
    return std::min<size_t>({FirstU32(pReply), nAsked, (cbReply - sizeof(DWORD)) / cbEach});
}

// The pages a history reads at most.
constexpr size_t kMostEventPages = QM_MOST_TASK_EVENTS / QM_TASK_EVENT_PAGE;
constexpr size_t kEventPageRoom = size_t{QM_TASK_EVENT_PAGE} * QM_TASK_EVENT_ROOM;

// The room of a list reply: at most the records an image can have, and never
// a reply past 32 bits.
DWORD BoundedRecords(DWORD dwAsked) {
    // Compared in 64 bits and then narrowed. The cap limits only what is requested; callers keep
    // the original room to judge whether the list was complete.
    return static_cast<DWORD>(std::min<UINT64>(dwAsked, QM_MAX_IMAGE_RECORDS));
}

// A text field of a cached record into a field of the same width, cut and
// terminated: copied as bytes first, since packed records of 4315 bytes lie
// at any address in the cache.
template <size_t N>
void CopyRecordText(WCHAR* pOut, const _QM_TASK_INFO_* pRecord, size_t at) {
    WCHAR szStored[N];
    std::memcpy(szStored, reinterpret_cast<const BYTE*>(pRecord) + at, sizeof szStored);
    WStrCopyField(pOut, N, szStored);
}

}  // namespace

// --- The run history.

DWORD CScheduleManager::LoadRunEvents(const GUID& taskId, std::vector<RunEvent>& events) {
    // Appends the kept events of one task, page by page. After the paging starts the result is 0
    // even if a page failed, so the events gathered so far are still used.
    if (!m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    auto pPage = ZeroBuffer(kEventPageRoom);
    if (!pPage) return QM_ERROR(QMERR_ALLOC);
    const CommandHeader header{QM_VERSION_STAMP, kEventPageRoom};
    TASK_EVENT_PAGE_REQUEST request{};
    request.dwPageSize = QM_TASK_EVENT_PAGE;
    request.query.dwKind = QM_TASK_EVENT_QUERY_KIND;
    request.query.taskId = taskId;
    for (size_t nPage = 0; nPage < kMostEventPages; ++nPage) {
        // A page that writes nothing must not show the one before it.
        std::memset(pPage.get(), 0, kEventPageRoom);
        // The request is the same for every page; only the slot called tells the first page from
        // the following ones.
        const DWORD dwCode =
            nPage == 0 ? m_lpCommandPack->ScheduleOp132(&header, &request, pPage.get(), 0)
                       : m_lpCommandPack->ScheduleOp133(&header, &request, pPage.get(), 0);
        // The last-page code arrives as an error number but is no failure: the events on that page
        // are still read before the loop ends.
        const bool bLastPage = QMErrorNumber(dwCode) == QMERR_LOG_LAST_PAGE;
        if (dwCode != 0 && !bLastPage) break;
        // A count above the page size counts as the page size.
        const size_t nEvents =
            HeldIn(pPage.get(), kEventPageRoom, QM_TASK_EVENT_PAGE, sizeof(TASK_RUN_EVENT));
        try {
            for (size_t i = 0; i < nEvents; ++i) {
                TASK_RUN_EVENT event;
                std::memcpy(&event, pPage.get() + sizeof(DWORD) + i * sizeof event, sizeof event);
                if (IsKeptRunEvent(event))
                    events.push_back(RunEvent{event.dwPhase, event.dwResult, event.u64Time});
            }
        } catch (const std::bad_alloc&) {
            // Leaves the loop instead of passing the exception on, so that the query is still
            // closed below and the events already stored are kept.
            break;
        }
        // A page that is not full is taken as the last one, which saves a further request.
        if (nEvents < QM_TASK_EVENT_PAGE || bLastPage) break;
    }
    // The query is closed whatever the pages answered; its answer changes nothing.
    m_lpCommandPack->LogQuery134(QM_VERSION_STAMP, &request.query, 0);
    return 0;
}

DWORD CScheduleManager::GetShceduleHistory(const GUID* pTaskId, TASK_HISTORY_ENTRY* pEntries,
                                           DWORD* pCount) {
    // On entry *pCount is the room in pEntries, counted in entries; on return it is the number of
    // runs.
    if (!pTaskId || !pEntries || !pCount || *pCount == 0) return QM_ERROR(QMERR_BAD_ARGUMENT);
    GUID taskId;
    std::memcpy(&taskId, pTaskId, sizeof taskId);
    std::vector<RunEvent> events;
    LoadRunEvents(taskId, events);  // a failure gives a shorter history
    std::vector<TASK_HISTORY_ENTRY> history;
    try {
        history = BuildRunHistory(events);
    } catch (const std::bad_alloc&) {
        history.clear();
    }
    // Taken only now, so the lock is not held during the back-end queries. It covers both the
    // replacement of m_History and the copy out of it, so another call cannot swap the list in
    // between.
    CAutoCriticalSection guard(m_historyLock);
    m_History = std::move(history);
    const size_t nEntries = m_History.size();
    // With 12 runs and room for 10, nothing is copied, *pCount becomes 12 and the caller can come
    // back with a larger array. That next call queries the log again, so the number may have
    // changed.
    if (nEntries > *pCount) {
        *pCount = static_cast<DWORD>(nEntries);
        return QM_ERROR(QMERR_ENTRY_LIST_ROOM);
    }
    if (nEntries) std::memcpy(pEntries, m_History.data(), nEntries * sizeof(TASK_HISTORY_ENTRY));
    *pCount = static_cast<DWORD>(nEntries);
    return 0;
}

// --- The task's image.

bool CScheduleManager::GetTaskImageLocation(const GUID& taskId, WCHAR (&szPath)[QM_TASK_PATH_CHARS],
                                            WCHAR (&szPassword)[QM_IMAGE_PASSWORD_CHARS]) {
    // The record found belongs to the shared task list, so the lock is held until both texts are
    // copied out; the pointer does not leave this function.
    CAutoCriticalSection guard(m_listLock);
    const _QM_TASK_INFO_* pRecord = FindTaskRecord(&taskId);
    if (!pRecord) return false;
    CopyRecordText<QM_TASK_PATH_CHARS>(szPath, pRecord,
                                       offsetof(_QM_TASK_INFO_, imageLocation.szPath));
    CopyRecordText<QM_IMAGE_PASSWORD_CHARS>(szPassword, pRecord,
                                            offsetof(_QM_TASK_INFO_, szImagePassword));
    return true;
}

// The caller supplies pReply already zeroed, because fields such as the file count may be read
// even when the answer is an error.
DWORD CScheduleManager::QueryImageInfo(const GUID& taskId, const WCHAR* pszPath,
                                       const WCHAR* pszPassword, _QM_IMAGE_INFO* pReply) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    const ImageIdentBlock block =
        MakeImageIdentBlock(WStringOrEmpty(pszPath), WStringOrEmpty(pszPassword), taskId);
    const _QM_REQ_HEADER header{QM_VERSION_STAMP, sizeof(_QM_IMAGE_INFO)};
    return m_lpCommandPack->GetImageInfo(&header, &block, pReply, 0);
}

DWORD CScheduleManager::QueryImageVersionFiles(const GUID& taskId, const WCHAR* pszPath,
                                               const WCHAR* pszPassword, DWORD n,
                                               std::vector<BYTE>& reply) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    DWORD cbReply = 0;
    // Computes the size of a count followed by n records and refuses one that cannot be
    // represented, before any memory is taken.
    if (!ImageRecordsReplySize(n, sizeof(ImageVersionFile), sizeof(DWORD), &cbReply))
        return QM_ERROR(QMERR_ALLOC);
    try {
        // Zero-filled so that an unwritten reply counts no records. On the error returns above,
        // the caller's vector is left as it was.
        reply.assign(cbReply, 0);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
    const ImageListRequest request{
        MakeImageIdentBlock(WStringOrEmpty(pszPath), WStringOrEmpty(pszPassword), taskId), n};
    const _QM_REQ_HEADER header{QM_VERSION_STAMP, cbReply};
    return m_lpCommandPack->GetImageVersionFiles(&header, &request, reply.data(), 0);
}

DWORD CScheduleManager::FindImageVersion(const GUID& taskId, const WCHAR* pszPath,
                                         const WCHAR* pszPassword, DWORD dwKey, _QM_VERSION* pOut) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    _QM_IMAGE_INFO info{};
    // The first of two queries: the image information gives a bound for the list, and only then is
    // the list itself requested with that bound.
    if (DWORD dwCode = QueryImageInfo(taskId, pszPath, pszPassword, &info)) return dwCode;
    // The image-file count bounds the versions: one or more files each.
    const DWORD n = info.dwFileCount;
    // 36 bytes a version hold {u32 count, n records of 32}, sized in 64 bits.
    constexpr UINT64 kRoomPerVersion = sizeof(_QM_VERSION) + sizeof(DWORD);
    DWORD cbReply = 0;
    if (!ImageRecordsReplySize(n, kRoomPerVersion, 0, &cbReply)) return QM_ERROR(QMERR_ALLOC);
    // For 3 versions the room is 108 bytes, of which the count and records need 100. For 0
    // versions the size would be 0, so at least the four bytes of the count are allocated for
    // HeldIn to read.
    const size_t cbBuffer = std::max<size_t>(cbReply, sizeof(DWORD));
    auto pReply = ZeroBuffer(cbBuffer);
    if (!pReply) return QM_ERROR(QMERR_ALLOC);
    const ImageListRequest request{
        MakeImageIdentBlock(WStringOrEmpty(pszPath), WStringOrEmpty(pszPassword), taskId), n};
    const _QM_REQ_HEADER header{QM_VERSION_STAMP, cbReply};
    if (DWORD dwCode = m_lpCommandPack->GetImageVersionList(&header, &request, pReply.get(), 0))
        return dwCode;
    // The last of the key among the versions asked for and held.
    for (size_t i = HeldIn(pReply.get(), cbBuffer, n, sizeof(_QM_VERSION)); i-- > 0;) {
        _QM_VERSION version;
        std::memcpy(&version, pReply.get() + sizeof(DWORD) + i * sizeof version, sizeof version);
        if (version.dwKey != dwKey) continue;
        *pOut = version;
        return 0;
    }
    return QM_ERROR(QMERR_VERSION_NOT_LISTED);
}

DWORD CScheduleManager::ConnectTaskDestination(const _UI_NET_ACCOUNT* pAccount,
                                               const WCHAR* pszPath) {
    if (!m_lpCommandPack || !pAccount || !pszPath) return QM_ERROR(QMERR_INVALID);
    // Without a user name there is no account to connect with, and this counts as success.
    if (pAccount->szUserName[0] == 0) return 0;
    _UI_NET_CONNECT_REQUEST request{};
    // The connection is made to the folder that holds the image, not to the image file itself.
    const std::u16string folder = ImageFolderOf(MakeWString(pszPath, QM_NET_PATH_FIELD_CHARS));
    WStrCopyField(request.netPath.szPath, QM_NET_PATH_FIELD_CHARS, folder.c_str());
    WStrCopyField(request.netPath.szUserName, QM_NET_USER_CHARS, pAccount->szUserName);
    WStrCopyField(request.netPath.szPassword, QM_NET_PASSWORD_CHARS, pAccount->szPassword);
    const DWORD dwCode = m_lpCommandPack->ConnectNetworkPath(QM_VERSION_STAMP, &request, 0, 0);
    if (QMSucceeded(dwCode)) return 0;
    _UI_NET_ACCOUNT saved{};
    // The task's own account was refused, so the account saved for this path is looked up for a
    // second try. If there is none, the first answer is returned.
    if (!QMSucceeded(GetPathAccount(request.netPath.szPath, &saved))) return dwCode;
    // The account sent, as the saved one would read.
    _UI_NET_ACCOUNT sent{};
    std::memcpy(sent.szUserName, request.netPath.szUserName, sizeof sent.szUserName);
    std::memcpy(sent.szPassword, request.netPath.szPassword, sizeof sent.szPassword);
    // The whole structures are compared, which works because the account sent was built in zeroed
    // memory. An identical account would only repeat the refused attempt, so the first answer
    // stands.
    if (std::memcmp(&saved, &sent, sizeof saved) == 0) return dwCode;
    std::memcpy(request.netPath.szUserName, saved.szUserName, sizeof saved.szUserName);
    std::memcpy(request.netPath.szPassword, saved.szPassword, sizeof saved.szPassword);
    return m_lpCommandPack->ConnectNetworkPath(QM_VERSION_STAMP, &request, 0, 0);
}

DWORD CScheduleManager::GetTaskImageFiles(const GUID* pTaskId, TASK_IMAGE_FILE_ENTRY* pEntries,
                                          DWORD* pCount) {
    // A null pEntries asks for the count alone, and *pCount is then only written. With an array
    // given, *pCount must hold its room and cannot be 0.
    if (!pTaskId || !pCount || (pEntries && *pCount == 0)) return QM_ERROR(QMERR_BAD_ARGUMENT);
    GUID taskId;
    std::memcpy(&taskId, pTaskId, sizeof taskId);
    WCHAR szPath[QM_TASK_PATH_CHARS];
    WCHAR szPassword[QM_IMAGE_PASSWORD_CHARS];
    _UI_NET_ACCOUNT account{};
    BYTE cKindCode = 0;
    {
        // The block ends the lock before the back end is contacted. Everything needed from the
        // record is copied out here, since pRecord must not be used afterwards.
        CAutoCriticalSection guard(m_listLock);
        const _QM_TASK_INFO_* pRecord = FindTaskRecord(&taskId);
        if (!pRecord) return QM_ERROR(QMERR_TASK_NOT_FOUND);
        cKindCode = pRecord->cKindCode;
        CopyRecordText<QM_NET_USER_CHARS>(account.szUserName, pRecord,
                                          offsetof(_QM_TASK_INFO_, imageLocation.szUserName));
        CopyRecordText<QM_NET_PASSWORD_CHARS>(account.szPassword, pRecord,
                                              offsetof(_QM_TASK_INFO_, imageLocation.szPassword));
    }
    // This takes the list lock again by itself, so the task may have been removed since the block
    // above; that is answered as not found too.
    if (!GetTaskImageLocation(taskId, szPath, szPassword)) return QM_ERROR(QMERR_TASK_NOT_FOUND);
    // Tasks of this kind list no image files, so the call ends before any connection or query is
    // made.
    if (cKindCode == QM_TASK_KIND_CODE_KEEP_FOLDER) {
        *pCount = 0;
        return QM_ERROR(QMERR_NO_IMAGE_FILES);
    }
    ConnectTaskDestination(&account, szPath);  // the image queries report what matters
    if (!pEntries) {
        _QM_IMAGE_INFO info{};
        const DWORD dwCode = QueryImageInfo(taskId, szPath, szPassword, &info);
        *pCount = info.dwFileCount;
        return dwCode;
    }
    // The room must be saved first, because *pCount is about to be overwritten with the count from
    // the reply.
    const DWORD dwRoom = *pCount;
    const DWORD dwAsked = BoundedRecords(dwRoom);
    std::vector<BYTE> reply;
    const DWORD dwCode = QueryImageVersionFiles(taskId, szPath, szPassword, dwAsked, reply);
    // Done before the answer is checked, so the count is passed on even with an error. If no reply
    // was allocated, *pCount keeps the caller's value.
    if (reply.size() >= sizeof(DWORD)) *pCount = FirstU32(reply.data());
    if (dwCode != 0) return dwCode;
    const DWORD dwAnnounced = *pCount;
    const std::u16string folder = ImageFolderOf(MakeWString(szPath, QM_TASK_PATH_CHARS));
    // With room for 50 and a reply naming 80, at most 50 entries are filled, *pCount is 80 and the
    // result is the list-room error. Unlike the run history, the entries that fit are still
    // delivered.
    const size_t nFiles = HeldIn(reply.data(), reply.size(), dwAsked, sizeof(ImageVersionFile));
    for (size_t i = 0; i < nFiles; ++i) {
        ImageVersionFile file;
        std::memcpy(&file, reply.data() + sizeof(DWORD) + i * sizeof file, sizeof file);
        // Built in a zeroed local and copied over whole, so nothing the caller had in the array
        // slot remains.
        TASK_IMAGE_FILE_ENTRY entry{};
        const std::u16string path = MakeWString(file.szFilePath, QM_IMAGE_PATH_FIELD_CHARS);
        WStrCopyField(entry.szFileName, QM_TASK_FILE_NAME_CHARS, GetFileNameFromPath(path).c_str());
        entry.dwKind = ImageFileKind(file.dwCarried0);
        entry.u64Size = file.u64Carried32;
        entry.u64Value532 = file.u64Carried24;
        entry.dwVersionKey = file.dwKey;
        WStrCopyField(entry.szFolder, QM_TASK_FILE_NAME_CHARS, folder.c_str());
        std::memcpy(&pEntries[i], &entry, sizeof entry);
    }
    // More files than the room: the caller asks again with the count.
    return dwAnnounced > dwRoom ? QM_ERROR(QMERR_ENTRY_LIST_ROOM) : 0;
}

DWORD CScheduleManager::SendTaskImageRequest(const GUID* pTaskId,
                                             const TASK_IMAGE_FILE_ENTRY* pEntry, DWORD dwValue) {
    if (!pTaskId || !pEntry || dwValue == 0 || !m_lpCommandPack)
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    TASK_IMAGE_REQUEST request{};
    std::memcpy(&request.taskId, pTaskId, sizeof request.taskId);
    {
        // Only the name is taken under this lock, straight into the request; the back-end queries
        // below run without it.
        CAutoCriticalSection guard(m_listLock);
        const _QM_TASK_INFO_* pRecord = FindTaskRecord(&request.taskId);
        if (!pRecord) return QM_ERROR(QMERR_TASK_NOT_FOUND);
        CopyRecordText<QM_TASK_NAME_CHARS>(request.szTaskName, pRecord,
                                           offsetof(_QM_TASK_INFO_, szTaskName));
    }
    WCHAR szPath[QM_TASK_PATH_CHARS];
    WCHAR szPassword[QM_IMAGE_PASSWORD_CHARS];
    if (!GetTaskImageLocation(request.taskId, szPath, szPassword))
        return QM_ERROR(QMERR_TASK_NOT_FOUND);
    const DWORD dwKey = pEntry->dwVersionKey;
    _QM_VERSION version{};
    // The caller's entry contributes just its key. The full version record is fetched anew from
    // the back end, so a key that is no longer listed ends the call before anything is sent.
    if (DWORD dwCode = FindImageVersion(request.taskId, szPath, szPassword, dwKey, &version))
        return dwCode;
    WStrCopyField(request.szImagePath, QM_IMAGE_PATH_FIELD_CHARS, szPath);
    request.version = version;
    return m_lpCommandPack->ScheduleOp62(QM_VERSION_STAMP, &request, 0);
}

DWORD CScheduleManager::GetTaskImageVersions(const GUID* pTaskId,
                                             const TASK_IMAGE_FILE_ENTRY* pEntry,
                                             TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount) {
    if (!pTaskId || !pEntry || !pCount || (pEntries && *pCount == 0) || !m_lpCommandPack)
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    GUID taskId;
    std::memcpy(&taskId, pTaskId, sizeof taskId);
    WCHAR szPath[QM_TASK_PATH_CHARS];
    WCHAR szPassword[QM_IMAGE_PASSWORD_CHARS];
    if (!GetTaskImageLocation(taskId, szPath, szPassword)) return QM_ERROR(QMERR_TASK_NOT_FOUND);
    // For a count-only call one record is requested, so that the reply has a buffer whose first
    // four bytes can carry the count.
    const DWORD dwRoom = pEntries ? *pCount : 1;
    const DWORD dwAsked = BoundedRecords(dwRoom);
    const size_t cbReply = size_t{dwAsked} * QM_VERSION_FILE_ROOM;
    auto pReply = ZeroBuffer(cbReply);
    if (!pReply) return QM_ERROR(QMERR_ALLOC);
    // The reply buffer goes in with the asked count in its first four bytes, where the back end's
    // count is read after the call.
    std::memcpy(pReply.get(), &dwAsked, sizeof dwAsked);
    ImageVersionRequest request{};
    request.ident =
        MakeImageIdentBlock(MakeWString(szPath, QM_TASK_PATH_CHARS), szPassword, taskId);
    request.version.dwKey = pEntry->dwVersionKey;
    const CommandHeader header{QM_VERSION_STAMP, cbReply};
    const DWORD dwCode = m_lpCommandPack->ScheduleOp81(&header, &request, pReply.get(), 0);
    // Read and handed to the caller before the answer is checked, so *pCount changes on a failed
    // query as well.
    const DWORD dwAnnounced = FirstU32(pReply.get());
    *pCount = dwAnnounced;
    if (dwCode != 0 || !pEntries) return dwCode;
    const bool bCloud = IsCloudPath(szPath);
    const size_t nFiles = HeldIn(pReply.get(), cbReply, dwAsked, sizeof(TASK_VERSION_FILE_RECORD));
    for (size_t i = 0; i < nFiles; ++i) {
        TASK_VERSION_FILE_RECORD file;
        std::memcpy(&file, pReply.get() + sizeof(DWORD) + i * sizeof file, sizeof file);
        // Written in place: size, second value and file name are replaced, while kind, version key
        // and folder stay as the caller passed them.
        TASK_IMAGE_FILE_ENTRY& entry = pEntries[i];
        entry.u64Size = file.u64Value24;
        entry.u64Value532 = file.u64Value580;
        const std::u16string name =
            VersionFileName(MakeWString(file.szFileName, QM_VERSION_FILE_NAME_CHARS), bCloud);
        WStrCopyField(entry.szFileName, QM_TASK_FILE_NAME_CHARS, name.c_str());
    }
    return dwAnnounced > dwRoom ? QM_ERROR(QMERR_ENTRY_LIST_ROOM) : 0;
}
