/*
 * Fetches stored tasks from the back end through the command pack, keeps them in a cache, and
 * converts them into the records the GUI shows. Replies arrive as byte buffers that open with a
 * count; helpers limit that count to what was asked for and what the buffer holds before a record
 * is copied out. A refresh builds its new list in local variables and takes the lock just to swap
 * it in, so a slow back end doesn't block readers. Cache lookups go through an index by task id
 * that is rebuilt on the next lookup after being marked stale. Runtime values live in a second
 * list under its own lock, and a task read merges them into its output.
 */
#include "schedules/ScheduleManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ProgressInfo.h"
#include "ScheduleRecords.h"
#include "StringUtil.h"
#include "base/CBuildNetworkImpl.h"
#include "base/ScopedObject.h"
#include "schedules/ConvertCreation.h"
#include "schedules/TaskRecordConversion.h"

namespace {

// Answers of a deletion that leave the task and its network data alone.
constexpr DWORD kDeleteKeepsTask[] = {18, 541, 679};
// The most stored tasks a list takes (a reply of some 43 MB); also the most
// runtime entries.
constexpr DWORD kMostStoredTasks = 10000;
// The whole code of a task list without room: the count is written back.
constexpr DWORD kTaskListCountOnly = QMMakeResult(0x055, QMERR_TASK_LIST_COUNT);
// The back end's answer of a runtime list without room.
constexpr DWORD kRuntimeListShort = 8;
// The categories the back end lists (6, the continuous file backup, comes
// apart).
constexpr BYTE kListedCategories[] = {0, 1, 2, 4, 5, 7};
constexpr DWORD kMostCategory = 0x7F;  // bits 1-7 of the filter byte

// The copy through memcpy makes the read valid at any byte offset, aligned or not.
DWORD ReadU32(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A reply buffer of cb zero bytes, or null when it cannot be had.
std::unique_ptr<BYTE[]> ReplyOf(size_t cb) {
    // The trailing parentheses zero the buffer, so a call that succeeds without writing anything
    // reads back as a count of 0. The nothrow form turns a failed allocation into null, which
    // callers answer with an error code instead of an exception.
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[cb]());
}

// The records of a reply {u32 n, n records} that both the count asked for
// and the reply's room hold.
size_t RecordsHeld(const BYTE* pReply, size_t cbReply, size_t nAsked) {
    // A reply too short for its own count holds nothing; without this test the subtraction below
    // would wrap to a huge size. Otherwise the smallest of three numbers wins: a reply announcing
    // 12 records when 10 were asked for yields 10, and one announcing 7 yields 7.
    if (cbReply < sizeof(DWORD)) return 0;
    return std::min<size_t>(
        {ReadU32(pReply), nAsked, (cbReply - sizeof(DWORD)) / QM_TASK_INFO_SIZE});
}

// Precondition: i is below what RecordsHeld returned for the same buffer, as nothing is checked
// here. Records start 4 bytes in, after the count, so they are copied out instead of being read in
// place through a cast pointer.
_QM_TASK_INFO_ RecordAt(const BYTE* pReply, size_t i) {
    _QM_TASK_INFO_ record;
    std::memcpy(&record, pReply + sizeof(DWORD) + i * QM_TASK_INFO_SIZE, sizeof record);
    return record;
}

}  // namespace

ScheduleSharedState& TheScheduleSharedState() {
    // The local static is built on the first call, and the language makes that safe when several
    // threads arrive at once.
    static ScheduleSharedState state;
    return state;
}

// The raw bytes of the id serve as a map key because a GUID has no ordering of its own. The
// resulting order means nothing beyond lookup.
CScheduleManager::GuidKey CScheduleManager::KeyOf(const GUID& id) {
    GuidKey key;
    std::memcpy(key.data(), &id, key.size());
    return key;
}

DWORD CScheduleManager::NotBuilt() {
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}

// --- The cache.

_QM_TASK_INFO_* CScheduleManager::FindCachedRecord(const GuidKey& key) {
    // The rebuild happens here, on demand, so a run of changes costs one pass over the cache. Code
    // that adds, removes or reorders records, or changes an id, has to set the stale flag, or the
    // index would point at the wrong positions. With duplicate ids, emplace keeps the first
    // position and ignores later ones.
    if (m_bIndexStale) {
        m_CacheIndex.clear();
        for (size_t i = 0; i < m_TaskCache.size(); ++i)
            m_CacheIndex.emplace(KeyOf(m_TaskCache[i].taskId), i);
        m_bIndexStale = false;
    }
    auto it = m_CacheIndex.find(key);
    // The pointer leads into the vector: an append, an erase or a reload makes it invalid, so use
    // it before any of these and before the lock is released.
    return it == m_CacheIndex.end() ? nullptr : &m_TaskCache[it->second];
    }

const _QM_TASK_INFO_* CScheduleManager::FindTaskRecord(const GUID* pTaskId) {
    if (!pTaskId) return nullptr;
    GUID id;
    std::memcpy(&id, pTaskId, sizeof id);
    return FindCachedRecord(KeyOf(id));
}

void CScheduleManager::ConvertCached(const _QM_TASK_INFO_& record, _UI_TASK_INFO* pOut) {
    // A task without an entry in the flag map counts as having no cancel pending.
    auto flag = m_CancelFlags.find(KeyOf(record.taskId));
    ConvertTaskRecord(&record, pOut, flag != m_CancelFlags.end() && flag->second);
}

// For a record that is not in the cache and a caller that does not hold the list lock; the lock is
// needed for the cancel flags alone.
void CScheduleManager::ConvertWithFlags(const _QM_TASK_INFO_& record, _UI_TASK_INFO* pOut) {
    CAutoCriticalSection guard(m_listLock);
    ConvertCached(record, pOut);
}

DWORD CScheduleManager::RefreshTaskCache() {
    std::vector<_QM_TASK_INFO_> records;
    // The result is dropped on purpose of the contract: after a failure the list is simply empty
    // here, and the swap below then empties the cache of ordinary tasks. Both back-end calls are
    // finished before the lock is taken.
    LoadTaskRecords(records);
    auto pSpecial = std::make_unique<_QM_TASK_INFO_>();
    std::memset(pSpecial.get(), 0, sizeof *pSpecial);
    if (GetSpecialTask(pSpecial.get()) == 0) {
        try {
            records.push_back(*pSpecial);
        } catch (const std::bad_alloc&) {
        }
    }
    CAutoCriticalSection guard(m_listLock);
    m_TaskCache = std::move(records);
    // Positions from the old vector mean nothing in the new one.
    m_bIndexStale = true;
    return 0;
}

DWORD CScheduleManager::CountTasks(const TASK_LIST_FILTER& filter, DWORD& dwCount) {
    // The second header field tells the back end how many bytes the reply has room for: one u32
    // here, the whole record buffer in ReadTaskRecords.
    const CommandHeader header{QM_VERSION_STAMP, sizeof(DWORD)};
    DWORD dwReply = 0;
    const DWORD dwCode = m_lpCommandPack->GetTaskCount(&header, &filter, &dwReply, 0);
    if (dwCode == 0) dwCount = dwReply;
    return dwCode;
}

DWORD CScheduleManager::ReadTaskRecords(const TASK_LIST_FILTER& filter, DWORD dwAsked,
                                        std::vector<_QM_TASK_INFO_>& records) {
    // More tasks than any back end keeps is a reply that cannot be had.
    if (dwAsked > kMostStoredTasks) return QM_ERROR(QMERR_ALLOC);
    // The product is formed in 64 bits, and the limit above keeps it small enough to allocate as
    // one block.
    const UINT64 u64Room = UINT64{dwAsked} * QM_TASK_LIST_ROOM_PER_TASK;
    const auto cbRoom = static_cast<size_t>(u64Room);
    auto pReply = ReplyOf(cbRoom);
    if (!pReply) return QM_ERROR(QMERR_ALLOC);
    const CommandHeader header{QM_VERSION_STAMP, u64Room};
    const TASK_LIST_REQUEST request{dwAsked, 0, filter};
    const DWORD dwCode = m_lpCommandPack->GetTaskRecords(&header, &request, pReply.get(), 0);
    if (dwCode != 0) return dwCode;
    const size_t nRecords = RecordsHeld(pReply.get(), cbRoom, dwAsked);
    try {
        // Reserving first makes the append all or nothing: if memory runs out, it does so before
        // the first record is added, and the caller's vector is unchanged.
        records.reserve(records.size() + nRecords);
        for (size_t i = 0; i < nRecords; ++i) records.push_back(RecordAt(pReply.get(), i));
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
    return 0;
}

DWORD CScheduleManager::LoadTaskRecords(std::vector<_QM_TASK_INFO_>& records) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const TASK_LIST_FILTER filter{};
    DWORD dwCount = 0;
    const DWORD dwCode = CountTasks(filter, dwCount);
    // With no tasks the second call is skipped. Count and records come from two separate calls, so
    // a task created in between can be left out until the next load, and one deleted in between
    // just makes the list shorter.
    if (dwCode != 0 || dwCount == 0) return dwCode;
    return ReadTaskRecords(filter, dwCount, records);
}

DWORD CScheduleManager::CopyTaskRecord(const GUID* pTaskId, _QM_TASK_INFO_* pOut) {
    if (!pTaskId || !pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    CAutoCriticalSection guard(m_listLock);
    const _QM_TASK_INFO_* pRecord = FindTaskRecord(pTaskId);
    if (!pRecord) return QM_ERROR(QMERR_TASK_NOT_FOUND);
    std::memcpy(pOut, pRecord, sizeof *pOut);
    return 0;
}

void CScheduleManager::UpdateTaskRecord(const _QM_TASK_INFO_& record) {
    CAutoCriticalSection guard(m_listLock);
    // Overwriting in place keeps the position and the id, so the index stays valid; only the
    // append below makes it stale.
    if (_QM_TASK_INFO_* pCached = FindCachedRecord(KeyOf(record.taskId))) {
        *pCached = record;
        return;
    }
    m_TaskCache.push_back(record);
    m_bIndexStale = true;
}

void CScheduleManager::MergeTaskRecords(const std::vector<_QM_TASK_INFO_>& fresh) {
    // Only a task whose records the library patches as it goes (type byte
    // 16) takes the back end's newer record.
    constexpr BYTE kReplacedKind = 16;
    CAutoCriticalSection guard(m_listLock);
    // New records are collected as pointers into the fresh list and appended after the loop.
    // Appending inside the loop would mark the index stale and force a rebuild for each following
    // lookup. As a result, an uncached id that occurs twice in the fresh list is appended twice,
    // and lookups find the first.
    std::vector<const _QM_TASK_INFO_*> added;
    for (const _QM_TASK_INFO_& record : fresh) {
        _QM_TASK_INFO_* pCached = FindCachedRecord(KeyOf(record.taskId));
        if (!pCached)
            added.push_back(&record);
        else if (pCached->cKindCode == kReplacedKind)
            *pCached = record;
    }
    if (added.empty()) return;
    m_TaskCache.reserve(m_TaskCache.size() + added.size());
    for (const _QM_TASK_INFO_* pRecord : added) m_TaskCache.push_back(*pRecord);
    m_bIndexStale = true;
}

void CScheduleManager::SetCancelPending(const GUID& taskId, bool bPending) {
    // Flags are keyed by task id and not by cache position, so they survive a reload. Clearing
    // erases the entry, which keeps the map down to the cancels still pending.
    CAutoCriticalSection guard(m_listLock);
    if (bPending)
        m_CancelFlags[KeyOf(taskId)] = 1;
    else
        m_CancelFlags.erase(KeyOf(taskId));
}

size_t CScheduleManager::CachedCount() {
    CAutoCriticalSection guard(m_listLock);
    return m_TaskCache.size();
}

// --- The list slots.

DWORD CScheduleManager::GetTaskList(_UI_TASK_INFO* pTasks, DWORD* pCount, DWORD) {
    // Two-step protocol: a call with a null buffer returns the count-only code and the number of
    // tasks, and a second call with that much room gets the entries. A buffer with a count of 0 is
    // refused as a contradiction.
    if (!m_lpCommandPack || !pCount) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (pTasks && *pCount == 0) return QM_ERROR(QMERR_BAD_ARGUMENT);
    RefreshRuntimeList();  // the runtime values may be missing; the list is not
    RefreshTaskCache();
    CAutoCriticalSection guard(m_listLock);
    const size_t nCached = m_TaskCache.size();
    if (nCached == 0) {
        // A caller with a buffer must not read entries nobody wrote.
        *pCount = 0;
        return 0;
    }
    // Nothing is converted when the room is too small: with 5 tasks cached and room for 3, the
    // count becomes 5, the buffer stays untouched and the caller has to ask again. Each such call
    // reloads the cache, so the number can differ the next time.
    if (!pTasks || *pCount < nCached) {
        *pCount = static_cast<DWORD>(nCached);
        return kTaskListCountOnly;
    }
    for (size_t i = 0; i < nCached; ++i) ConvertCached(m_TaskCache[i], &pTasks[i]);
    // The list may have shrunk since the caller's count: it reads no further
    // than what was written.
    *pCount = static_cast<DWORD>(nCached);
    return 0;
}

DWORD CScheduleManager::GetTaskListAll(_UI_TASK_INFO* pTasks, DWORD* pCount) {
    return GetTaskList(pTasks, pCount, 0);
}

DWORD CScheduleManager::GetTask(const GUID* pTaskId, _UI_TASK_INFO* pTask) {
    if (!pTaskId || !pTask) return QM_ERROR(QMERR_BAD_ARGUMENT);
    GUID id;
    std::memcpy(&id, pTaskId, sizeof id);
    DWORD dwResult = 0;
    {
    CAutoCriticalSection guard(m_listLock);
        const _QM_TASK_INFO_* pRecord = FindTaskRecord(&id);
        if (pRecord)
            ConvertCached(*pRecord, pTask);
        else
            dwResult = QM_ERROR(QMERR_TASK_NOT_FOUND);
    }
    // The list lock is already released here, so the two locks are not nested. This step also runs
    // for a task that is not cached: if the runtime list knows it, three fields of the output are
    // written even though the result is an error.
    ApplyRuntimeEntry(id, pTask);
    return dwResult;
}

void CScheduleManager::ApplyRuntimeEntry(const GUID& taskId, _UI_TASK_INFO* pTask) {
    CAutoCriticalSection guard(m_runtimeLock);
    for (const TASK_RUNTIME_ENTRY& e : m_RuntimeList) {
        // Ids are compared byte by byte and the first match ends the search. Without a match the
        // values from the stored record stand.
        if (std::memcmp(&e.taskId, &taskId, sizeof taskId) != 0) continue;
        pTask->dwBackupType = e.dwBackupType;
        pTask->schedule.dwKind = e.dwBackupType;
        pTask->schedule.dwValue0 = e.dwValue0;
        return;
    }
}

DWORD CScheduleManager::SetTaskRecord(const void* pTaskId, const _QM_TASK_INFO_* pRecord) {
    if (!pTaskId || !pRecord) return QM_ERROR(QMERR_BAD_ARGUMENT);
    GUID id;
    std::memcpy(&id, pTaskId, sizeof id);
    CAutoCriticalSection guard(m_listLock);
    _QM_TASK_INFO_* pCached = FindCachedRecord(KeyOf(id));
    if (!pCached) return QM_ERROR(QMERR_TASK_NOT_FOUND);
    // memmove, unlike memcpy, permits the source to overlap the cached record. Only the cache
    // changes; the back end is not told.
    std::memmove(pCached, pRecord, sizeof *pCached);
    // The record may carry another id.
    m_bIndexStale = true;
    return 0;
}

DWORD CScheduleManager::GetSpecialTask(_QM_TASK_INFO_* pRecord) {
    if (!pRecord || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    return m_lpCommandPack->FileNoStopOp284(QM_CONTINUOUS_TASK_STAMP, pRecord, 0);
}

DWORD CScheduleManager::GetTasksOfKind(_UI_TASK_INFO* pTasks, DWORD* pCount, DWORD dwCategory,
                                       DWORD dwOption) {
    if (!pCount || (pTasks && *pCount == 0) || !m_lpCommandPack)
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    // This category has a single task and its own query, so it bypasses the filter and ignores
    // dwOption. Whatever the query's failure was, the caller sees one error for it, and a null
    // buffer still gets the count of 1.
    if (dwCategory == QM_TASK_CATEGORY_CONTINUOUS) {
        auto pRecord = std::make_unique<_QM_TASK_INFO_>();
        std::memset(pRecord.get(), 0, sizeof *pRecord);
        if (GetSpecialTask(pRecord.get()) != 0) return QM_ERROR(QMERR_NO_SPECIAL_TASK);
        *pCount = 1;
        if (pTasks) ConvertWithFlags(*pRecord, pTasks);
        return 0;
    }
    // A category the filter's seven bits cannot carry would name another.
    if (dwCategory > kMostCategory) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const auto cCategory = static_cast<BYTE>(dwCategory);
    // The category moves up one bit to leave bit 0 free: category 5 with a non-zero option gives
    // 10. The highest one allowed, 127, gives 254 and still fits; 128 would give 256, be cut to 0
    // and select category 0.
    const auto cFilter =
        static_cast<BYTE>(cCategory << 1 | (dwOption ? 0 : QM_TASK_FILTER_INCLUDE));
    const DWORD dwResult = ListTasksOfKind(pTasks, pCount, cCategory, cFilter);
    // Only the plain form, with option 0, turns the general "no task" answer into one specific to
    // categories 0 to 2. The comparison uses the error number alone, not the whole code.
    if (dwOption != 0 || QMErrorNumber(dwResult) != QMERR_NO_SPECIAL_TASK) return dwResult;
    switch (dwCategory) {
        case 0:
            return QM_ERROR(QMERR_NO_TASKS_CATEGORY0);
        case 1:
            return QM_ERROR(QMERR_NO_TASKS_CATEGORY1);
        case 2:
            return QM_ERROR(QMERR_NO_TASKS_CATEGORY2);
        default:
            return dwResult;
    }
}

DWORD CScheduleManager::ListTasksOfKind(_UI_TASK_INFO* pTasks, DWORD* pCount, BYTE cCategory,
                                        BYTE cFilter) {
    TASK_LIST_FILTER filter{};
    filter.dwMode = QM_TASK_LIST_CATEGORY;
    filter.cCategory = cFilter;
    // A count query trusts the back end's number as it is. The listing below may return fewer,
    // since it drops records of another category.
    if (!pTasks) return CountTasks(filter, *pCount);
    const DWORD dwAsked = *pCount;
    std::vector<_QM_TASK_INFO_> records;
    // On failure the caller's count keeps its old value, because it is reset only after the read
    // succeeded.
    const DWORD dwCode = ReadTaskRecords(filter, dwAsked, records);
    if (dwCode != 0) return dwCode;
    *pCount = 0;
    const bool bListed = std::find(std::begin(kListedCategories), std::end(kListedCategories),
                                   cCategory) != std::end(kListedCategories);
    // An unlisted category is detected after the back end was asked, so a back-end error takes
    // precedence; otherwise the answer is success with a count of 0.
    if (!bListed) return 0;
    CAutoCriticalSection guard(m_listLock);
    DWORD dwListed = 0;
    for (const _QM_TASK_INFO_& record : records) {
        // The category is checked again on each record, and the output index advances only for a
        // match, so entries are packed without gaps. It cannot pass the buffer's end, as
        // ReadTaskRecords returns at most dwAsked records.
        if (record.cCategory != cCategory) continue;
        ConvertCached(record, &pTasks[dwListed++]);
    }
    *pCount = dwListed;
    return 0;
}

DWORD CScheduleManager::GetTasksByPath(const WCHAR* pszPath, _UI_TASK_INFO* pTasks, DWORD* pCount) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_SCHEDULE_NO_PACK);
    if (!pszPath || !pCount || (pTasks && *pCount == 0)) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // A longer path would be cut into another one.
    if (!WStrFits(pszPath, QM_TASK_PATH_REQUEST_CHARS)) return QM_ERROR(QMERR_INVALID);
    const DWORD dwRoom = pTasks ? *pCount : 0;
    if (dwRoom > kMostStoredTasks) return QM_ERROR(QMERR_NO_MEMORY);
    TASK_PATH_REQUEST request{};
    WStrCopyN(request.szPath, QM_TASK_PATH_REQUEST_CHARS, pszPath);
    request.dwCount = dwRoom;
    // Room for one task is the minimum, so a count query and a request for 1 use the same size,
    // and a request for 3 adds two more records. The test for 0 keeps the subtraction from
    // wrapping.
    const size_t cbReply =
        QM_TASK_LIST_ROOM_PER_TASK + size_t{dwRoom ? dwRoom - 1 : 0} * QM_TASK_INFO_SIZE;
    auto pReply = ReplyOf(cbReply);
    if (!pReply) return QM_ERROR(QMERR_NO_MEMORY);
    const DWORD dwCode = m_lpCommandPack->ScheduleOp292(
        &request, pReply.get(), static_cast<DWORD>(cbReply), QM_VERSION_STAMP, 0);
    if (dwCode != 0) return dwCode;
    // The announced number is kept apart from the number held: the first goes back to the caller,
    // the second limits what is converted.
    const DWORD dwAnnounced = ReadU32(pReply.get());
    if (pTasks) {
        const size_t nHeld = RecordsHeld(pReply.get(), cbReply, dwRoom);
        CAutoCriticalSection guard(m_listLock);
        for (size_t i = 0; i < nHeld; ++i) ConvertCached(RecordAt(pReply.get(), i), &pTasks[i]);
    }
    *pCount = dwAnnounced;
    // More tasks than the buffer holds: the caller asks again with room.
    if (pTasks && dwAnnounced > dwRoom) return QM_ERROR(QMERR_TASK_LIST_COUNT);
    return 0;
}

// --- The runtime list.

DWORD CScheduleManager::GetTaskRuntimeInfo(const GUID* pTaskId, DWORD* pFirst, UINT64* pSecond) {
    // Answers from the list held in memory without asking the back end, so the values are as old
    // as the last refresh. Both outputs stay untouched when the task has no entry.
    if (!pTaskId || !pFirst || !pSecond) return QM_ERROR(QMERR_BAD_ARGUMENT);
    CAutoCriticalSection guard(m_runtimeLock);
    for (const TASK_RUNTIME_ENTRY& e : m_RuntimeList) {
        if (std::memcmp(&e.taskId, pTaskId, sizeof(GUID)) != 0) continue;
        *pFirst = e.dwValue16;
        *pSecond = e.u64Value20;
        return 0;
    }
    return QM_ERROR(QMERR_RUNTIME_MISSING);
}

DWORD CScheduleManager::RefreshTaskRuntimeInfo(const GUID* pTaskId) {
    if (!pTaskId) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_SCHEDULE_NO_PACK);
    TASK_RUNTIME_REQUEST request{};
    std::memcpy(&request.taskId, pTaskId, sizeof request.taskId);
    TASK_RUNTIME_ENTRY reply{};
    // The call is made without the runtime lock; the reply is then merged under it, replacing the
    // matching entry or adding a new one.
    const DWORD dwCode = m_lpCommandPack->ScheduleOp303(&request, &reply, QM_VERSION_STAMP, 0);
    if (dwCode != 0) return dwCode;
    CAutoCriticalSection guard(m_runtimeLock);
    for (TASK_RUNTIME_ENTRY& e : m_RuntimeList) {
        // The id in the reply decides which entry is replaced, not the id that was asked for.
        if (std::memcmp(&e.taskId, &reply.taskId, sizeof(GUID)) != 0) continue;
        e = reply;
        return 0;
    }
    try {
        m_RuntimeList.push_back(reply);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

DWORD CScheduleManager::RefreshRuntimeList() {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_SCHEDULE_NO_PACK);
    DWORD dwCapacity = 1;
    // Room for the count, one 32-byte entry and one more u32, enough for a list of at most one
    // task without a second call.
    size_t cbBuffer = sizeof(DWORD) + sizeof(TASK_RUNTIME_ENTRY) + sizeof(DWORD);  // 40 bytes
    auto pBuffer = ReplyOf(cbBuffer);
    if (!pBuffer) return QM_ERROR(QMERR_NO_MEMORY);
    const DWORD dwFirst = 1;
    std::memcpy(pBuffer.get(), &dwFirst, sizeof dwFirst);
    DWORD dwCode = m_lpCommandPack->ScheduleOp304(&dwCapacity, pBuffer.get(), QM_VERSION_STAMP, 0);
    // The first answer then carries the number of entries needed. If that is 12, the second buffer
    // has 4 + 12 * 32 = 388 bytes. There is one retry only: if the list outgrows that too, the
    // error is returned and the old list stays.
    if (QMErrorNumber(dwCode) == kRuntimeListShort) {
        const DWORD dwNeeded = ReadU32(pBuffer.get());
        // A short answer that names no size gives nothing to retry with.
        if (dwNeeded == 0) return dwCode;
        if (dwNeeded > kMostStoredTasks) return QM_ERROR(QMERR_NO_MEMORY);
        cbBuffer = sizeof(DWORD) + size_t{dwNeeded} * sizeof(TASK_RUNTIME_ENTRY);
        pBuffer = ReplyOf(cbBuffer);
        if (!pBuffer) return QM_ERROR(QMERR_NO_MEMORY);
        dwCapacity = dwNeeded;
        const DWORD dwOffered = dwNeeded;
        dwCode = m_lpCommandPack->ScheduleOp304(&dwCapacity, pBuffer.get(), QM_VERSION_STAMP, 0);
        dwCapacity = dwOffered;  // the room is what was offered, whatever came back
    }
    if (dwCode != 0) return dwCode;
    // The entries the buffer's count names, never more than its room.
    const size_t nEntries =
        std::min<size_t>({ReadU32(pBuffer.get()), dwCapacity,
                          (cbBuffer - sizeof(DWORD)) / sizeof(TASK_RUNTIME_ENTRY)});
    // The new list is completed before the lock is taken, so readers see the old list or the new
    // one, never a mixture, and a failed allocation leaves the old one in place.
    std::vector<TASK_RUNTIME_ENTRY> entries;
    try {
        entries.resize(nEntries);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (nEntries)
        std::memcpy(entries.data(), pBuffer.get() + sizeof(DWORD),
                    nEntries * sizeof(TASK_RUNTIME_ENTRY));
    CAutoCriticalSection guard(m_runtimeLock);
    m_RuntimeList = std::move(entries);
    return 0;
}

// --- Deletion.

DWORD CScheduleManager::DeleteTask(const GUID* pTaskId, DWORD dwFlag) {
    if (!pTaskId || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    GUID taskId;
    std::memcpy(&taskId, pTaskId, sizeof taskId);
    {
        CAutoCriticalSection guard(m_listLock);
        // A task that is not cached counts as already deleted: the answer is success and the back
        // end is not asked. The lock ends with this block because the deletion itself is a
        // back-end call.
        if (!FindCachedRecord(KeyOf(taskId))) return 0;
    }
    // Only bit 0 of the flag is passed on: 3 becomes 1, and 2 becomes 0.
    const TASK_DELETE_REQUEST request{QM_TASK_DELETE_MARK, taskId, dwFlag & 1};
    const DWORD dwCode = m_lpCommandPack->DeleteTask(QM_VERSION_STAMP, &request, 0);
    // These three error numbers end the deletion with the cache unchanged and the code passed to
    // the caller. After any other answer the record is dropped and the result is 0.
    for (DWORD dwKeep : kDeleteKeepsTask)
        if (QMErrorNumber(dwCode) == dwKeep) return dwCode;
    {
        // The task's network data goes with it; the answer does not matter.
        CScopedObject<CBuildNetworkImpl<CScheduleManager>> network;
        // If the helper object cannot be initialised, this step is skipped and the deletion
        // carries on.
        if (QMSucceeded(network.Init(m_lpCommandPack, m_CommonContext)))
            network.BuildNetworkSlot4(&taskId);
    }
    CAutoCriticalSection guard(m_listLock);
    // Searches the whole vector instead of using the index, so duplicates of the id go too; the
    // index knows only the first. The earlier lookup can't be reused, since the lock was released
    // in between and positions may have moved.
    m_TaskCache.erase(std::remove_if(m_TaskCache.begin(), m_TaskCache.end(),
                                     [&](const _QM_TASK_INFO_& r) {
                                         return std::memcmp(&r.taskId, &taskId, sizeof taskId) == 0;
                                     }),
                      m_TaskCache.end());
    m_bIndexStale = true;
    return 0;
}

// --- The conversion object (schedules/ConvertCreation.cpp makes it).

DWORD CScheduleManager::CreateConvertToVirtualDisk(const GUID* pImageId,
                                                   const WCHAR* pszImagePath,
                                                   const WCHAR* pszPassword,
                                                   IConvertFileToVirtualDiskFile** ppOut) {
    // The leading :: picks the free function; without it the name would resolve to this method.
    return ::CreateConvertToVirtualDisk(m_lpCommandPack,
                                        m_pfnCallback.load(std::memory_order_acquire), pImageId,
                                        pszImagePath, pszPassword, ppOut);
}

DWORD CScheduleManager::CreateConvertToVirtualDiskForTask(const GUID* pTaskId,
                                                          IConvertFileToVirtualDiskFile** ppOut) {
    PFN_UI_CALLBACK pfnCallback = m_pfnCallback.load(std::memory_order_acquire);
    // With an argument or the command pack missing, the free function is called without a record,
    // so the choice of error stays in one place and the cache is not searched.
    if (!pTaskId || !ppOut || !m_lpCommandPack)
        return ::CreateConvertToVirtualDiskForTask(m_lpCommandPack, pfnCallback, pTaskId, nullptr,
                                                   ppOut);
    // A copy made under the list lock: the cache may be reloaded meanwhile.
    auto pRecord = std::make_unique<_QM_TASK_INFO_>();
    // An uncached task is not an error here: the free function receives a null record and decides
    // what to answer.
    const bool bListed = CopyTaskRecord(pTaskId, pRecord.get()) == 0;
    const DWORD dwCode = ::CreateConvertToVirtualDiskForTask(
        m_lpCommandPack, pfnCallback, pTaskId, bListed ? pRecord.get() : nullptr, ppOut);
    // The record holds the image password.
    std::memset(pRecord.get(), 0, sizeof *pRecord);
    return dwCode;
}
