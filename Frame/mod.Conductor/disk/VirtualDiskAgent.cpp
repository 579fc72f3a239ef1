/*
 * Answers disk and partition queries for one feature object from the process-wide list, going to
 * the back end through that list when the cached answer is missing. Each query with a queued form
 * runs the same Query body either on the caller's thread or, given a message id, inside a Post
 * body on a pool worker, which hands the result to the owner's callback. The list pointer is
 * fetched lazily under the agent's lock and kept. Some members deliberately work only with a list
 * this agent has already fetched, so they fail or do nothing before its first fetching call.
 */
#include "disk/VirtualDiskAgent.h"

#include <cstring>
#include <new>
#include <vector>

#include "disk/DiskConvert.h"
#include "frame/Executor.h"
#include "frame/Functor.h"

namespace {
// Applies only when this agent is the one that starts the shared pool; a pool already running
// keeps the worker count it has.
constexpr unsigned kSharedPoolWorkers = 5;
}  // namespace

// Both pointers are borrowed and no reference is taken. The command pack must stay valid while a
// query may still fetch the list, and the owner for as long as queued answers may be posted
// through it.
CVirtualDiskAgent::CVirtualDiskAgent(ICommandPack* pCommandPack, IDiskAgentOwner* pOwner)
    : m_lpCommandPack(pCommandPack), m_pOwner(pOwner) {
    CExecutorPool::GetShared().StartIfNotStarted(kSharedPoolWorkers);
}

CVirtualDiskAgent::~CVirtualDiskAgent() {
    // Calls queued by an owner are the owner's to take out.
    if (!m_pOwner) CExecutorPool::GetShared().WaitForOwner(this, true, nullptr);
    // Taken only after the wait above: a running queued query needs this lock in FetchList, so
    // waiting for it with the lock held would never end.
    CAutoCriticalSection guard(m_lock);
    m_pVirtualDisk = nullptr;
}

// A failed fetch leaves the pointer null, so the next call tries again. The lock is released on
// return; the pointer stays usable because the list outlives the agent.
CVirtualDisk* CVirtualDiskAgent::FetchList() {
    CAutoCriticalSection guard(m_lock);
    if (!m_pVirtualDisk) m_pVirtualDisk = CVirtualDisk::GetInstance(m_lpCommandPack);
    return m_pVirtualDisk;
}

// Tells whether this agent has fetched the list, not whether one exists: a list made through
// another agent still gives null here.
CVirtualDisk* CVirtualDiskAgent::FetchedList() {
    CAutoCriticalSection guard(m_lock);
    return m_pVirtualDisk;
}

// --- Queries with a queued form.

DWORD CVirtualDiskAgent::GetDiskNum(DWORD* pCount, DWORD dwVersion, DWORD dwMsgId,
                                    void* lpContext) {
    if (dwMsgId) {
        // The value is copied now because the caller's variable may be gone when the worker runs.
        // A null pointer is accepted in the queued form and starts the count at 0.
        const DWORD dwCopy = pCount ? *pCount : 0;
        return Queue(NewFunctor(this, &CVirtualDiskAgent::PostDiskNum, dwCopy, dwVersion, dwMsgId,
                                lpContext));
    }
    // Only the immediate form writes through the pointer, so only here is null an error.
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    return QueryDiskNum(pCount, dwVersion);
}

DWORD CVirtualDiskAgent::GetPartitionNum(DWORD* pCount, DWORD dwDiskNo, DWORD dwVersion,
                                         DWORD dwMsgId, void* lpContext) {
    if (dwMsgId) {
        const DWORD dwCopy = pCount ? *pCount : 0;
        // The copied count is more than a placeholder: PostPartitionNum posts it back unchanged
        // when the query fails.
        return Queue(NewFunctor(this, &CVirtualDiskAgent::PostPartitionNum, dwCopy, dwDiskNo,
                                dwVersion, dwMsgId, lpContext));
    }
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    return QueryPartitionNum(pCount, dwDiskNo, dwVersion);
}

DWORD CVirtualDiskAgent::GetUIDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion,
                                       DWORD dwMsgId, void* lpContext) {
    // The caller's pointer itself travels with the call, and the worker writes through it later.
    // Null is allowed here, and the record then arrives in the posted data alone.
    if (dwMsgId)
        return Queue(NewFunctor(this, &CVirtualDiskAgent::PostUIDiskInfo, dwDiskNo, pOut,
                                dwVersion, dwMsgId, lpContext));
    return QueryUIDiskInfo(dwDiskNo, pOut, dwVersion);
}

DWORD CVirtualDiskAgent::GetUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo,
                                            _UI_PARTITION_INFO* pOut, DWORD dwVersion,
                                            DWORD dwMsgId, void* lpContext) {
    if (dwMsgId)
        return Queue(NewFunctor(this, &CVirtualDiskAgent::PostUIPartitionInfo, dwDiskNo, dwPartNo,
                                pOut, dwVersion, dwMsgId, lpContext));
    return QueryUIPartitionInfo(dwDiskNo, dwPartNo, pOut, dwVersion);
}

DWORD CVirtualDiskAgent::QueryDiskNum(DWORD* pCount, DWORD dwVersion) {
    // Held for the whole query, so one agent loads the list once.
    CAutoCriticalSection guard(m_lock);
    // FetchList takes the same lock again, which works because the lock is re-entrant.
    CVirtualDisk* pList = FetchList();
    if (!pList) return QM_ERROR(QMERR_NO_MEMORY);
    DWORD dwCount = 0;
    DWORD code = pList->GetDiskCount(&dwCount);
    // Any failure of the cached count leads to a load, not just one particular error. The count is
    // then stored whatever the result, so a failed load can still change the caller's variable.
    if (!QMSucceeded(code)) code = pList->LoadDiskCountLocked(&dwCount, dwVersion);
    *pCount = dwCount;
    return code;
}

// The agent's lock is not held across the two steps, so two threads may both miss the cache and
// both call the load; the list's own lock puts those calls in order. The caller's count changes
// only on success.
DWORD CVirtualDiskAgent::QueryPartitionNum(DWORD* pCount, DWORD dwDiskNo, DWORD dwVersion) {
    CVirtualDisk* pList = FetchList();
    if (!pList) return QM_ERROR(QMERR_NO_MEMORY);
    DWORD dwCount = 0;
    DWORD code = pList->GetPartitionCount(dwDiskNo, &dwCount);
    if (!QMSucceeded(code)) code = pList->LoadPartitionCount(dwDiskNo, &dwCount, dwVersion);
    if (QMSucceeded(code)) *pCount = dwCount;
    return code;
}

DWORD CVirtualDiskAgent::QueryUIDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion) {
    CVirtualDisk* pList = FetchList();
    if (!pList) return QM_ERROR(QMERR_NO_MEMORY);
    DWORD code = pList->GetUIDiskInfo(dwDiskNo, pOut, false);
    // Compares the error number alone, since the full code carries more than that number. Other
    // failures are returned as they are, without a request to the back end.
    if (QMErrorNumber(code) == QMERR_DISK_NOT_CACHED)
        code = pList->LoadDiskRecord(dwDiskNo, pOut, dwVersion);
    return code;
}

DWORD CVirtualDiskAgent::QueryUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo,
                                              _UI_PARTITION_INFO* pOut, DWORD dwVersion) {
    CVirtualDisk* pList = FetchList();
    if (!pList) return QM_ERROR(QMERR_NO_MEMORY);
    // Only a partition that is not cached is asked of the back end; every
    // other answer, an unallocated region's included, stands.
    DWORD code = pList->GetUIPartitionInfo(dwDiskNo, dwPartNo, pOut);
    if (QMErrorNumber(code) == QMERR_DISK_NOT_CACHED)
        code = pList->LoadPartitionRecord(dwDiskNo, dwPartNo, pOut, dwVersion);
    return code;
}

// --- Queued bodies.

DWORD CVirtualDiskAgent::PostDiskNum(DWORD dwCount, DWORD dwVersion, DWORD dwMsgId,
                                     void* lpContext) {
    // The parameter doubles as the result variable. The query overwrites the caller's starting
    // value even when the load fails; that value survives only if no list could be had.
    DWORD code = QueryDiskNum(&dwCount, dwVersion);
    Post(lpContext, dwMsgId, code, &dwCount, sizeof dwCount);
    return code;
}

DWORD CVirtualDiskAgent::PostPartitionNum(DWORD dwCount, DWORD dwDiskNo, DWORD dwVersion,
                                          DWORD dwMsgId, void* lpContext) {
    DWORD code = QueryPartitionNum(&dwCount, dwDiskNo, dwVersion);
    // After a failure the second element is still the caller's starting count: with 7 passed in
    // for disk 1, the data is {1, 7} beside a failing result code, so a receiver must check the
    // code first.
    const DWORD data[2] = {dwDiskNo, dwCount};
    Post(lpContext, dwMsgId, code, data, sizeof data);
    return code;
}

DWORD CVirtualDiskAgent::PostUIDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion,
                                        DWORD dwMsgId, void* lpContext) {
    _UI_DISK_INFO info{};
    DWORD code = QueryUIDiskInfo(dwDiskNo, &info, dwVersion);
    // Copied whatever the code, and before the post, so that the caller's record is already filled
    // when the callback announces it. A failed query can therefore overwrite that record with
    // zeros.
    if (pOut) *pOut = info;
    Post(lpContext, dwMsgId, code, &info, sizeof info);
    return code;
}

DWORD CVirtualDiskAgent::PostUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo,
                                             _UI_PARTITION_INFO* pOut, DWORD dwVersion,
                                             DWORD dwMsgId, void* lpContext) {
    _UI_PARTITION_INFO info{};
    DWORD code = QueryUIPartitionInfo(dwDiskNo, dwPartNo, &info, dwVersion);
    // Not tied to success, because an unallocated region answers with an error code and a filled
    // record; testing the code here would lose that record.
    if (pOut) *pOut = info;
    Post(lpContext, dwMsgId, code, &info, sizeof info);
    return code;
}

// Runs on the worker thread that made the query. The data must fit the payload's buffer, which is
// sized for the disk record. The posted size includes the 8-byte head: a disk count gives 4 + 8 =
// 12, a partition count 8 + 8 = 16.
void CVirtualDiskAgent::Post(void* lpContext, DWORD dwMsgId, DWORD dwResult, const void* pData,
                             DWORD dwSize) {
    PFN_UI_CALLBACK pfnCallback = m_pOwner ? m_pOwner->GetAgentCallback() : nullptr;
    if (!pfnCallback) return;
    AgentResultPayload payload{};
    payload.dwResult = dwResult;
    payload.dwSize = dwSize;
    std::memcpy(payload.data, pData, dwSize);
    // The payload is a local variable, so a callback that needs the data after it returns has to
    // copy it.
    pfnCallback(lpContext, dwMsgId, &payload, AGENT_RESULT_HEAD_SIZE + dwSize);
}

// Takes over the call in every outcome, so callers must not touch it afterwards. A null call means
// the binding failed and is reported as out of memory.
DWORD CVirtualDiskAgent::Queue(FunctorExecutor<unsigned int>* pCall) {
    if (!pCall) return QM_ERROR(QMERR_NO_MEMORY);
    // The owner takes the call even when it answers false, so deleting it on this path would free
    // it twice.
    if (m_pOwner) return m_pOwner->QueueAgentCall(pCall) ? 0 : QM_ERROR(QMERR_NO_MEMORY);
    try {
        // Tagged with this agent, which is the key the destructor waits on when there is no owner.
        CExecutorPool::GetShared().QueueCall(pCall, this);
    } catch (const std::bad_alloc&) {
        // The pool did not take the call when it threw, so it is still ours to free.
        delete pCall;
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

// --- Synchronous forwards.

DWORD CVirtualDiskAgent::GetDiskInfo(DWORD dwDiskNo, _DISK_INFO* pOut) {
    CVirtualDisk* pList = FetchList();
    return pList ? pList->GetDiskRecord(dwDiskNo, pOut) : QM_ERROR(QMERR_NO_MEMORY);
}

DWORD CVirtualDiskAgent::GetPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut) {
    CVirtualDisk* pList = FetchList();
    return pList ? pList->GetPartitionRecord(dwDiskNo, dwPartNo, pOut) : QM_ERROR(QMERR_NO_MEMORY);
}

// The list is checked before the arguments, so without a list even a null buffer is reported as
// out of memory.
DWORD CVirtualDiskAgent::GetAllDiskInfos(_UI_DISK_INFO* pInfos, DWORD dwCount) {
    CVirtualDisk* pList = FetchList();
    if (!pList) return QM_ERROR(QMERR_NO_MEMORY);
    if (!pInfos || dwCount == 0) return QM_ERROR(QMERR_BAD_ARGUMENT);
    return pList->GetAllDiskInfos(pInfos, dwCount);
}

DWORD CVirtualDiskAgent::GetUIDiskInfoByIndex(DWORD dwIndex, _UI_DISK_INFO* pOut) {
    CVirtualDisk* pList = FetchList();
    if (!pList) return QM_ERROR(QMERR_NO_MEMORY);
    DWORD code = pList->GetUIDiskInfo(dwIndex, pOut, true);
    // The same number changes meaning here, from a position to a disk number. With disks 0 and 2
    // cached, index 1 gives disk 2 from the cache, while index 2 has no position and asks the back
    // end for disk number 2.
    if (!QMSucceeded(code)) code = pList->LoadDiskRecord(dwIndex, pOut, QM_VERSION_STAMP);
    return code;
}

DWORD CVirtualDiskAgent::GetUIPartitionInfoByLetter(BYTE cLetter, _UI_PARTITION_INFO* pOut) {
    CVirtualDisk* pList = FetchedList();
    return pList ? pList->GetUIPartitionInfoByLetter(cLetter, pOut)
                 : QM_ERROR(QMERR_NO_MATCHING_PARTITION);
}

DWORD CVirtualDiskAgent::GetUIPartitionInfoBySignature(DWORD dwSignature, UINT64 u64StartSector,
                                                       _UI_PARTITION_INFO* pOut) {
    CVirtualDisk* pList = FetchList();
    return pList ? pList->GetUIPartitionInfoBySignature(dwSignature, u64StartSector, pOut)
                 : QM_ERROR(QMERR_NO_MEMORY);
}

DWORD CVirtualDiskAgent::GetUIPartitionInfoByGuid(const GUID& partitionGuid,
                                                  _UI_PARTITION_INFO* pOut) {
    CVirtualDisk* pList = FetchList();
    return pList ? pList->GetUIPartitionInfoByGuid(partitionGuid, pOut) : QM_ERROR(QMERR_NO_MEMORY);
}

DWORD CVirtualDiskAgent::GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo,
                                                   DWORD dwBytesPerSector, _PT_INFO* pOut,
                                                   _CLUSTER_BOUND* pFirst,
                                                   _CLUSTER_BOUND* pSecond) {
    CVirtualDisk* pList = FetchList();
    return pList ? pList->GetPartitionClusterBounds(dwDiskNo, dwPartNo, dwBytesPerSector, pOut,
                                                    pFirst, pSecond)
                 : QM_ERROR(QMERR_NO_MEMORY);
}

// Without a list nothing is changed and the caller is not told.
void CVirtualDiskAgent::SetDiskGeometryOverride(DWORD dwDiskNo, DWORD dwFlag) {
    if (CVirtualDisk* pList = FetchList()) pList->SetDiskGeometryOverride(dwDiskNo, dwFlag);
}

void CVirtualDiskAgent::RestoreDiskGeometry() {
    if (CVirtualDisk* pList = FetchList()) pList->RestoreAllGeometry();
}

DWORD CVirtualDiskAgent::SetRawDiskStyle(DWORD dwDiskNo, DWORD dwGpt) {
    CVirtualDisk* pList = FetchList();
    return pList ? pList->SetRawDiskStyle(dwDiskNo, dwGpt) : QM_ERROR(QMERR_NO_MEMORY);
}

// False also covers a list that could not be had, so it does not prove that the signature is free.
bool CVirtualDiskAgent::HasDiskSignature(DWORD dwSignature) {
    CVirtualDisk* pList = FetchList();
    return pList && pList->HasDiskSignature(dwSignature);
}

void CVirtualDiskAgent::InvalidateDiskList() {
    if (CVirtualDisk* pList = FetchedList()) pList->InvalidateDiskList();
}

DWORD CVirtualDiskAgent::SaveDiskEntry(DWORD dwDiskNo, VirtualDiskEntry& out) {
    CVirtualDisk* pList = FetchedList();
    return pList ? pList->SaveDiskEntry(dwDiskNo, out) : QM_ERROR(QMERR_DISK_NOT_IN_LIST);
}

DWORD CVirtualDiskAgent::RestoreDiskEntry(const VirtualDiskEntry& entry) {
    CVirtualDisk* pList = FetchedList();
    return pList ? pList->RestoreDiskEntry(entry) : QM_ERROR(QMERR_DISK_NOT_IN_LIST);
}

DWORD CVirtualDiskAgent::PreloadDisks() {
    DWORD dwCount = 0;
    DWORD code = QueryDiskNum(&dwCount, QM_VERSION_STAMP);
    // An empty machine ends here with the success code; going on would turn it into an error,
    // since GetAllDiskInfos rejects a count of 0.
    if (!QMSucceeded(code) || dwCount == 0) return code;
    std::vector<_UI_DISK_INFO> disks;
    try {
        disks.resize(dwCount);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
    // The list's lock is not held since the count was read. If a rescan changes the number of
    // disks in between, the counts no longer match and the preload fails.
    code = GetAllDiskInfos(disks.data(), dwCount);
    if (!QMSucceeded(code)) return code;
    for (const _UI_DISK_INFO& d : disks) {
        DWORD dwParts = 0;
        // Uses the disk number from the record, not the loop position, because numbers can have
        // gaps. The count itself is discarded; the query is made so that a partition list not yet
        // cached gets loaded.
        code = QueryPartitionNum(&dwParts, d.cDiskNo, QM_VERSION_STAMP);
        if (!QMSucceeded(code)) return code;
    }
    return code;
}

bool CVirtualDiskAgent::IsDiskEmpty(DWORD dwDiskNo) {
    CVirtualDisk* pList = FetchedList();
    return pList && pList->IsDiskEmpty(dwDiskNo);
}
