// The scheduled-task manager's slots that act on one stored task: run it,
// enable or disable it, cancel it (at once or on the shared executor), and
// the small forwards: the engine folder, the path-item lists, slots 289 and
// 315.
#include <cstring>
#include <memory>
#include <new>

#include "DiskBackupRecords.h"
#include "ProgressInfo.h"
#include "ScheduleRecords.h"
#include "StringUtil.h"
#include "schedules/ScheduleManager.h"

namespace {

// The back end's answer of a run it refused; recorded, not an error.
constexpr DWORD kRunRefused = 638;

bool IsNullGuid(const GUID& id) {
    return id == GUID{};
}

bool IsContinuous(const GUID& id) {
    return id == QM_CONTINUOUS_BACKUP_TASK_ID;
}

void LogCancelBegin(const GUID& id) {
    QM_LOG(1, "[Conductor]CancelTask begin.(%x-%x-%x-%x%x%x%x%x%x%x%x)", id.Data1, id.Data2,
           id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
           id.Data4[6], id.Data4[7]);
}

}  // namespace

// The context is kept as an integer and read anew for each message. The callback's answer is
// returned, and RunSelected and CancelWorker pass it on as their own result.
DWORD CScheduleManager::Post(DWORD dwMsgId, const void* pData, DWORD cbData) {
    return NotifyCallback(reinterpret_cast<void*>(m_u64NotifyContext.load()), dwMsgId, pData,
                          cbData);
}

// A task without an entry counts as not cancelled, and the lookup adds none, since it uses find.
bool CScheduleManager::CancelFlagOf(const GUID& taskId) {
    CAutoCriticalSection guard(m_listLock);
    auto it = m_CancelFlags.find(KeyOf(taskId));
    return it != m_CancelFlags.end() && it->second;
}

// --- Running.

DWORD CScheduleManager::RunTask(const GUID* pTaskId, DWORD dwRunMode) {
    if (!pTaskId) return QM_ERROR(QMERR_BAD_ARGUMENT);
    GUID taskId;
    std::memcpy(&taskId, pTaskId, sizeof taskId);
    {
        // Selected and taken at once: a second caller cannot swap in its
        // task or mode before this one runs what it was given.
        CAutoCriticalSection guard(m_listLock);
        m_SelectedTask = GUID{};
        m_dwRunMode = QM_TASK_RUN_MODE_NONE;
    }
    return RunSelected(taskId, dwRunMode);
}

// Runs the selected task once: id and mode are read and reset under one lock hold, so they belong
// together and a second Execute finds nothing to run. The lock is released before RunSelected
// calls out.
DWORD CScheduleManager::Execute(DWORD, DWORD, void*) {
    GUID taskId;
    DWORD dwRunMode;
    {
        CAutoCriticalSection guard(m_listLock);
        taskId = m_SelectedTask;
        dwRunMode = m_dwRunMode;
        m_SelectedTask = GUID{};
        m_dwRunMode = QM_TASK_RUN_MODE_NONE;
    }
    return RunSelected(taskId, dwRunMode);
}

// Sends the run, then records and posts the new state. When the back end accepts, or refuses with
// 638, the caller gets the callback's answer, so a zero result does not prove that the task
// started.
DWORD CScheduleManager::RunSelected(const GUID& taskId, DWORD dwRunMode) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    if (IsNullGuid(taskId)) return QM_ERROR(QMERR_BAD_ARGUMENT);
    auto pCopy = std::unique_ptr<_QM_TASK_INFO_>(new (std::nothrow) _QM_TASK_INFO_);
    if (!pCopy) return QM_ERROR(QMERR_NO_MEMORY);
    // A task missing from the cache is still run; a false bCached skips the record update, and the
    // state message goes out all the same.
    const bool bCached = CopyTaskRecord(&taskId, pCopy.get()) == 0;
    // About to run: a cancel asked before no longer stands, also for a run
    // that has no mode and sends nothing.
    SetCancelPending(taskId, false);
    if (dwRunMode == QM_TASK_RUN_MODE_NONE) return QM_ERROR(QMERR_INVALID);
    DWORD dwCode;
    if (dwRunMode == QM_TASK_RUN_MODE_DIRECT) {
        dwCode = m_lpCommandPack->ScheduleOp114(QM_VERSION_STAMP, &taskId, 0);
    } else {
        const StoredTaskRunRequest request{dwRunMode, taskId};
        dwCode = m_lpCommandPack->RunTask(QM_VERSION_STAMP, &request, 0);
    }
    // Code 0 gives RUNNING and error number 638 gives RUN_REFUSED; another error returns at once,
    // leaving the record's state as it was and posting nothing.
    DWORD dwState;
    if (dwCode == 0)
        dwState = QM_TASK_RUNNING;
    else if (QMErrorNumber(dwCode) == kRunRefused)
        dwState = QM_TASK_RUN_REFUSED;
    else
        return dwCode;
    if (bCached) {
        pCopy->dwState = dwState;
        UpdateTaskRecord(*pCopy);
    }
    return Post(QM_MSG_TASK_STATE, &taskId, sizeof taskId);
}

// --- Enabling.

DWORD CScheduleManager::EnableTask(const GUID* pTaskId, DWORD dwEnable) {
    if (!pTaskId || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    TASK_ENABLE_REQUEST request{};
    std::memcpy(&request.taskId, pTaskId, sizeof request.taskId);
    // The request carries the opposite sense: dwEnable 0 sends 1, while 1 or 5 sends 0.
    request.dwDisable = dwEnable ? 0 : 1;
    const DWORD dwCode = m_lpCommandPack->ScheduleOp111(QM_VERSION_STAMP, &request, 0);
    if (dwCode != 0) return dwCode;
    // Reached after the back end accepted the change, so a failed call leaves the cached flag
    // alone. The lock must cover both lookup and write, because pCached points at the shared
    // record; an uncached task still returns 0.
    CAutoCriticalSection guard(m_listLock);
    if (_QM_TASK_INFO_* pCached = FindCachedRecord(KeyOf(request.taskId))) {
        DWORD dwFlags = pCached->schedule.dwFlags;
        dwFlags = dwEnable ? dwFlags & ~QM_SCHEDULE_DISABLED : dwFlags | QM_SCHEDULE_DISABLED;
        pCached->schedule.dwFlags = dwFlags;
    }
    return 0;
}

// --- Cancelling.

DWORD CScheduleManager::PrepareCancel(const GUID& taskId, _QM_TASK_INFO_* pCopy) {
    LogCancelBegin(taskId);
    const DWORD dwCode = CopyTaskRecord(&taskId, pCopy);
    if (dwCode != 0) return dwCode;
    // The continuous backup gets no pending flag. For other tasks RunSelected lowers it again at
    // the next run.
    if (!IsContinuous(taskId)) SetCancelPending(taskId, true);
    // Interim state until CancelWorker writes ERROR_FINISHED: RUNNING becomes PENDING_CANCEL,
    // RUN_REFUSED becomes FINISHED with a cancelled result, and other states are written back
    // unchanged.
    if (pCopy->dwState == QM_TASK_RUNNING) {
        QM_LOG(1, "[Conductor]CancelTask state=QM_TASK_PENDING_CANCEL");
        pCopy->dwState = QM_TASK_PENDING_CANCEL;
    } else if (pCopy->dwState == QM_TASK_RUN_REFUSED) {
        pCopy->dwState = QM_TASK_FINISHED;
        pCopy->dwLastResult = QM_ERROR(QMERR_CANCELLED);
    }
    UpdateTaskRecord(*pCopy);
    return 0;
}

// Cancels on the calling thread: PrepareCancel, a state message, the stop itself, then a wait. A
// null id counts as nothing to cancel and returns 0.
DWORD CScheduleManager::CancelTask(const GUID* pTaskId) {
    if (!pTaskId) return 0;
    GUID taskId;
    std::memcpy(&taskId, pTaskId, sizeof taskId);
    auto pCopy = std::unique_ptr<_QM_TASK_INFO_>(new (std::nothrow) _QM_TASK_INFO_);
    if (!pCopy) return QM_ERROR(QMERR_NO_MEMORY);
    if (DWORD dwCode = PrepareCancel(taskId, pCopy.get())) return dwCode;
    const DWORD dwAnswer = Post(QM_MSG_TASK_STATE, &taskId, sizeof taskId);
    // A failing answer from the callback ends the cancel before the stop is sent; PrepareCancel
    // has already stored its flag and interim state by then. The queued overload does not make
    // this test.
    if (!QMSucceeded(dwAnswer)) return dwAnswer;
    const DWORD dwResult = CancelWorker(pCopy.get(), QM_TASK_CANCEL_STAMP);
    WaitForAllThreadExit();
    return dwResult;
}

// Takes the same steps, but hands the stop to QueueTrackedCall whatever the callback answered. A
// queueing error outranks that answer in the return value.
DWORD CScheduleManager::CancelTask(const GUID* pTaskId, DWORD, DWORD dwMsgId, void* lpContext) {
    if (!pTaskId) return 0;
    GUID taskId;
    std::memcpy(&taskId, pTaskId, sizeof taskId);
    auto pCopy = std::unique_ptr<_QM_TASK_INFO_>(new (std::nothrow) _QM_TASK_INFO_);
    if (!pCopy) return QM_ERROR(QMERR_NO_MEMORY);
    if (DWORD dwCode = PrepareCancel(taskId, pCopy.get())) return dwCode;
    const DWORD dwAnswer = Post(QM_MSG_TASK_STATE, &taskId, sizeof taskId);
    const DWORD dwQueued = QueueTrackedCall(&CScheduleManager::CancelWorkerInThread, *pCopy,
                                            QM_TASK_CANCEL_STAMP, dwMsgId, lpContext);
    return dwQueued != 0 ? dwQueued : dwAnswer;
}

DWORD CScheduleManager::CancelWorkerInThread(_QM_TASK_INFO_ copy, DWORD dwStamp, DWORD, void*,
                                             HANDLE) {
    return CancelWorker(&copy, dwStamp);
}

// Second half of both cancels. A failed stop is logged, not returned: the record still becomes
// ERROR_FINISHED and the caller gets the callback's answer. A running task thus goes from
// PENDING_CANCEL to ERROR_FINISHED.
DWORD CScheduleManager::CancelWorker(_QM_TASK_INFO_* pCopy, DWORD dwStamp) {
    if (!pCopy) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const GUID taskId = pCopy->taskId;
    // The common level's own cancel: its progress cache, then the stop of
    // type 11 (46 for the continuous backup).
    const DWORD dwStop = CUICommonImpl::CancelTask(&taskId, dwStamp, 0, nullptr);
    if (dwStop != 0) QM_LOG(1, "[Conductor]CancelTask result=%d.", dwStop);
    pCopy->dwState = QM_TASK_ERROR_FINISHED;
    pCopy->dwLastResult = QM_ERROR(QMERR_CANCELLED);
    UpdateTaskRecord(*pCopy);
    QM_LOG(1, "[Conductor]CancelTask state=QM_TASK_ERROR_FINISHED.");
    return Post(QM_MSG_TASK_STATE, &taskId, sizeof taskId);
}

// --- Forwards and path-item lists.

DWORD CScheduleManager::QueryEnginePath(WCHAR* pszPath) {
    if (!m_lpCommandPack || !pszPath) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The reply goes to a local buffer, so pszPath is untouched when the call fails. The caller's
    // buffer must have room for QM_ENGINE_PATH_CHARS characters.
    WCHAR reply[QM_ENGINE_PATH_CHARS] = {};
    const DWORD dwCode = m_lpCommandPack->ScheduleOp110(QM_VERSION_STAMP, reply, 0);
    if (dwCode == 0) {
        // A reply without a terminator is cut within its field.
        reply[QM_ENGINE_PATH_CHARS - 1] = 0;
        WStrCopyN(pszPath, QM_ENGINE_PATH_CHARS, reply);
    }
    return dwCode;
}

DWORD CScheduleManager::CheckPointerArgument(const void* p) {
    return p ? 0 : QM_ERROR(QMERR_BAD_ARGUMENT);
}

DWORD CScheduleManager::ForwardSlot289(void* pData, DWORD dwValue) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_SCHEDULE_NO_PACK);
    return m_lpCommandPack->ScheduleOp289(dwValue, pData, 0);
}

DWORD CScheduleManager::ForwardSlot315(void* pFirst, void* pSecond) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_FAILED);
    return m_lpCommandPack->ScheduleOp315(pFirst, pSecond);
}

// Builds one block, a fixed head followed by the task ids, and sends it. Slot 290 uses the
// PATH_ITEM_LIST head; another value uses PATH_ITEM_UPDATE, which is sent without dwOption.
DWORD CScheduleManager::SendPathList(DWORD dwSlot, const GUID* pTaskIds, DWORD dwCount,
                                     const WCHAR* pszPath, DWORD dwOption) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_SCHEDULE_NO_PACK);
    if (!pTaskIds || dwCount == 0 || !pszPath) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // A longer path would be cut into another one.
    if (!WStrFits(pszPath, QM_TASK_PATH_REQUEST_CHARS)) return QM_ERROR(QMERR_INVALID);
    const UINT64 cbHead = dwSlot == 290 ? QM_PATH_ITEM_LIST_HEAD : QM_PATH_ITEM_UPDATE_HEAD;
    // Computed in 64 bits so that the check below sees the true size: 0x10000000 ids of 16 bytes
    // make 0x100000000, which would wrap to 0 in 32 bits and leave room for the head alone.
    const UINT64 cbList = cbHead + UINT64{dwCount} * sizeof(GUID);
    // The size travels as a u32.
    if (cbList > 0xFFFFFFFFull) return QM_ERROR(QMERR_INVALID);
    // Zero-filled, so head bytes that are not written below go out as zeros.
    std::unique_ptr<BYTE[]> pList(new (std::nothrow) BYTE[static_cast<size_t>(cbList)]());
    if (!pList) return QM_ERROR(QMERR_NO_MEMORY);
    WStrCopyN(reinterpret_cast<WCHAR*>(pList.get()), QM_TASK_PATH_REQUEST_CHARS, pszPath);
    if (dwSlot == 290) {
        std::memcpy(pList.get() + offsetof(PATH_ITEM_LIST, dwOption), &dwOption, sizeof dwOption);
        std::memcpy(pList.get() + offsetof(PATH_ITEM_LIST, dwCount), &dwCount, sizeof dwCount);
    } else {
        std::memcpy(pList.get() + offsetof(PATH_ITEM_UPDATE, dwCount), &dwCount, sizeof dwCount);
    }
    std::memcpy(pList.get() + cbHead, pTaskIds, size_t{dwCount} * sizeof(GUID));
    const auto cbSent = static_cast<DWORD>(cbList);
    if (dwSlot == 290) return m_lpCommandPack->ScheduleOp290(QM_VERSION_STAMP, pList.get(), cbSent, 0);
    const DWORD dwCode = m_lpCommandPack->ScheduleOp291(QM_VERSION_STAMP, pList.get(), cbSent, 0);
    // Whatever the answer, the next change-stamp pass reads the runtime list anew.
    ScheduleSharedState& shared = TheScheduleSharedState();
    // Taken after the back end has answered, so the shared lock is not held across that call. Slot
    // 290 has returned earlier and leaves the mark alone.
    CAutoCriticalSection guard(shared.lock);
    shared.bPathListChanged = 1;
    return dwCode;
}

DWORD CScheduleManager::SendPathItemList(const GUID* pTaskIds, DWORD dwCount, const WCHAR* pszPath,
                                         DWORD dwOption) {
    return SendPathList(290, pTaskIds, dwCount, pszPath, dwOption);
}

// The 0 fills SendPathList's dwOption, which is not sent for slot 291.
DWORD CScheduleManager::UpdatePathItemList(const WCHAR* pszPath, const GUID* pTaskIds,
                                           DWORD dwCount) {
    return SendPathList(291, pTaskIds, dwCount, pszPath, 0);
}
