#include "schedules/ScheduleManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ScheduleRecords.h"
#include "base/CBuildNetworkImpl.h"
#include "base/ScopedObject.h"

namespace {

// Answers of a deletion that leave the task and its network data alone.
constexpr DWORD kDeleteKeepsTask[] = {18, 541, 679};
// The most stored tasks a list takes (a reply of some 43 MB).
constexpr DWORD kMostStoredTasks = 10000;
// The whole code of a task list without room: the count is written back.
constexpr DWORD kTaskListCountOnly = QMMakeResult(0x055, QMERR_TASK_LIST_COUNT);

bool SameTask(const _QM_TASK_INFO_& record, const GUID& taskId) {
    return std::memcmp(&record.taskId, &taskId, sizeof taskId) == 0;
}

}  // namespace

DWORD CScheduleManager::NotBuilt() {
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}

DWORD CScheduleManager::GetTaskList(void* pTasks, DWORD* pCount, DWORD) {
    if (!m_lpCommandPack || !pCount) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (pTasks && *pCount == 0) return QM_ERROR(QMERR_BAD_ARGUMENT);
    RefreshTaskCache();
    size_t nCached = 0;
    {
        CAutoCriticalSection guard(m_listLock);
        nCached = m_TaskCache.size();
    }
    if (nCached == 0) return 0;
    if (!pTasks || *pCount < nCached) {
        *pCount = static_cast<DWORD>(nCached);
        return kTaskListCountOnly;
    }
    // The GUI's records come with the rest of the manager.
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}

DWORD CScheduleManager::RefreshTaskCache() {
    std::vector<_QM_TASK_INFO_> records;
    LoadTaskRecords(records);
    CAutoCriticalSection guard(m_listLock);
    m_TaskCache = std::move(records);
    return 0;
}

DWORD CScheduleManager::LoadTaskRecords(std::vector<_QM_TASK_INFO_>& records) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const TASK_LIST_FILTER filter{};
    const CommandHeader countHeader{QM_VERSION_STAMP, sizeof(DWORD)};
    DWORD dwCount = 0;
    DWORD dwCode = m_lpCommandPack->GetTaskCount(&countHeader, &filter, &dwCount, 0);
    if (dwCode != 0 || dwCount == 0) return dwCode;
    // More tasks than any back end keeps is a reply that cannot be had.
    if (dwCount > kMostStoredTasks) return QM_ERROR(QMERR_ALLOC);
    const UINT64 u64Room = UINT64{dwCount} * QM_TASK_LIST_ROOM_PER_TASK;
    const auto cbRoom = static_cast<size_t>(u64Room);
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[cbRoom]());
    if (!pReply) return QM_ERROR(QMERR_ALLOC);
    const CommandHeader header{QM_VERSION_STAMP, u64Room};
    const TASK_LIST_REQUEST request{dwCount, 0, filter};
    dwCode = m_lpCommandPack->GetTaskRecords(&header, &request, pReply.get(), 0);
    if (dwCode != 0) return dwCode;
    DWORD dwListed = 0;
    std::memcpy(&dwListed, pReply.get(), sizeof dwListed);
    const size_t nRecords =
        std::min<size_t>({dwListed, dwCount, (cbRoom - sizeof(DWORD)) / QM_TASK_INFO_SIZE});
    try {
        records.reserve(records.size() + nRecords);
        for (size_t i = 0; i < nRecords; ++i) {
            _QM_TASK_INFO_ record;
            std::memcpy(&record, pReply.get() + sizeof(DWORD) + i * QM_TASK_INFO_SIZE,
                        sizeof record);
            records.push_back(record);
        }
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
    return 0;
}

bool CScheduleManager::IsCached(const GUID& taskId) {
    CAutoCriticalSection guard(m_listLock);
    return std::any_of(m_TaskCache.begin(), m_TaskCache.end(),
                       [&](const _QM_TASK_INFO_& r) { return SameTask(r, taskId); });
}

DWORD CScheduleManager::DeleteTask(const GUID* pTaskId, DWORD dwFlag) {
    if (!pTaskId || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    GUID taskId;
    std::memcpy(&taskId, pTaskId, sizeof taskId);
    if (!IsCached(taskId)) return 0;
    const TASK_DELETE_REQUEST request{QM_TASK_DELETE_MARK, taskId, dwFlag & 1};
    const DWORD dwCode = m_lpCommandPack->DeleteTask(QM_VERSION_STAMP, &request, 0);
    for (DWORD dwKeep : kDeleteKeepsTask)
        if (QMErrorNumber(dwCode) == dwKeep) return dwCode;
    {
        // The task's network data goes with it; the answer does not matter.
        CScopedObject<CBuildNetworkImpl<CScheduleManager>> network;
        if (QMSucceeded(network.Init(m_lpCommandPack, m_CommonContext)))
            network.BuildNetworkSlot4(&taskId);
    }
    CAutoCriticalSection guard(m_listLock);
    m_TaskCache.erase(std::remove_if(m_TaskCache.begin(), m_TaskCache.end(),
                                     [&](const _QM_TASK_INFO_& r) { return SameTask(r, taskId); }),
                      m_TaskCache.end());
    return 0;
}
