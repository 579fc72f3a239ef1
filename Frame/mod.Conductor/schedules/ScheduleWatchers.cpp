// The scheduled-task manager's watcher loops: the task list, the continuous
// file backup and the change stamp, each on a thread of the manager's own
// from StartMonitor to the destructor, a pass every 2000 ms of the platform
// clock.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ProgressInfo.h"
#include "frame/TaskStamp.h"
#include "schedules/ScheduleManager.h"

namespace {

constexpr DWORD kPassMs = 2000;
constexpr DWORD kNoTasks = 627;  // the back end has no task of the kind
enum : int { kTaskListLoop, kContinuousLoop, kChangeStampLoop, kLoops };
constexpr DWORD kSourceTaskList = 0;
constexpr DWORD kSourceContinuous = 1;
constexpr DWORD kEmptyListSize = 24;  // 4691 of an error 627: source, count 0, zeros
// The ymd-hm part of a local-time stamp: u16 year, month, day, hour, minute.
constexpr size_t kStampCompared = 6;

// Set on a loop's thread when the manager was destroyed from inside one of
// that loop's messages: the loop then returns without touching it.
thread_local bool t_bManagerGone = false;

struct LoopStart {
    CScheduleManager* pManager;
    int nLoop;
};

}  // namespace

// --- Start and end.

DWORD CScheduleManager::StartMonitor(UINT64 u64Context) {
    m_u64NotifyContext.store(u64Context);
    CAutoCriticalSection guard(m_monitorLock);
    // Asked from a loop's message while the manager is being destroyed: no
    // thread may start that the destructor has no handle of.
    if (m_bStop.load()) return 0;
    for (int i = 0; i < kLoops; ++i) {
        if (m_hLoops[i]) continue;  // started by an earlier call
        auto* pStart = new (std::nothrow) LoopStart{this, i};
        if (!pStart) return QM_ERROR(QMERR_NO_MEMORY);
        // Not ended from here on: the destructor waits for the thread.
        m_bLoopEnded[i].store(0);
        unsigned uThreadId = 0;
        const uintptr_t h = _beginthreadex(nullptr, 0, &CScheduleManager::LoopEntry, pStart, 0,
                                           &uThreadId);
        if (h == 0) {
            delete pStart;
            m_bLoopEnded[i].store(1);
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        m_hLoops[i] = reinterpret_cast<HANDLE>(h);
        m_dwLoopThreadIds[i] = uThreadId;
    }
    return 0;
}

unsigned CScheduleManager::LoopEntry(void* pArg) {
    std::unique_ptr<LoopStart> pStart(static_cast<LoopStart*>(pArg));
    CScheduleManager* pManager = pStart->pManager;
    switch (pStart->nLoop) {
        case kTaskListLoop:
            pManager->TaskListWatcher();
            break;
        case kContinuousLoop:
            pManager->OperationWatcher();
            break;
        default:
            pManager->ScheduleChangeWatcher();
            break;
    }
    return 0;
}

CScheduleManager::~CScheduleManager() {
    // Editors still open find no manager from now on (a save under way ends first).
    std::shared_ptr<CScheduleManagerLink> link;
    {
        CAutoCriticalSection guard(m_listLock);
        link = std::move(m_pEditorLink);
    }
    if (link) link->Clear();
    m_bStop.store(1);
    HANDLE hLoops[kLoops];
    DWORD dwThreadIds[kLoops];
    {
        // Copied out: a loop's message may call StartMonitor meanwhile.
        CAutoCriticalSection guard(m_monitorLock);
        for (int i = 0; i < kLoops; ++i) {
            hLoops[i] = m_hLoops[i];
            dwThreadIds[i] = m_dwLoopThreadIds[i];
            m_hLoops[i] = nullptr;
        }
    }
    for (int i = 0; i < kLoops; ++i) {
        if (!hLoops[i]) continue;
        if (dwThreadIds[i] == GetCurrentThreadId()) {
            // Released from inside this loop's message: the loop cannot be
            // waited for here; it returns as soon as the message does.
            t_bManagerGone = true;
        } else {
            WaitForSingleObject(hLoops[i], INFINITE);
        }
        CloseHandle(hLoops[i]);
    }
}

bool CScheduleManager::LoopPost(DWORD dwMsgId, const void* pData, DWORD cbData) {
    Post(dwMsgId, pData, cbData);
    return !t_bManagerGone;
}

DWORD CScheduleManager::AskTaskProgress(DWORD dwOperationType, _QM_PROGRESS_INFO* pRecord) {
    std::memset(pRecord, 0, sizeof *pRecord);
    const CommandHeader header{QM_VERSION_STAMP, QM_PROGRESS_INFO_SIZE};
    return m_lpCommandPack->GetProgressInfo(&header, dwOperationType, pRecord, 0);
}

// --- The task-list loop.

bool CScheduleManager::WatchTask(const _QM_TASK_INFO_& record) {
    const GUID taskId = record.taskId;
    if (!CancelFlagOf(taskId)) {
        UpdateTaskRecord(record);
        if (!LoopPost(QM_MSG_TASK_STATE, &taskId, sizeof taskId)) return false;
    }
    switch (record.dwState) {
        case QM_TASK_RUNNING: {
            _QM_PROGRESS_INFO progress;
            if (AskTaskProgress(QM_OPTYPE_STORED_TASK, &progress) != 0) break;
            if (progress.dwState == QM_PROGRESS_ABANDONED) SetCancelPending(taskId, true);
            if (CancelFlagOf(taskId)) break;
            progress.taskId = taskId;
            if (!LoopPost(QM_MSG_PROGRESS, &progress, sizeof progress)) return false;
            break;
        }
        case QM_TASK_IDLE:
        case QM_TASK_FINISHED:
        case QM_TASK_ERROR_FINISHED:
            SetCancelPending(taskId, false);
            break;
        default:
            break;
    }
    return true;
}

void CScheduleManager::TaskListWatcher() {
    m_bLoopEnded[kTaskListLoop].store(0);
    while (!m_bStop.load()) {
        std::vector<_QM_TASK_INFO_> fresh;
        const DWORD dwCode = LoadTaskRecords(fresh);
        MergeTaskRecords(fresh);
        if (dwCode != 0) {
            if (QMErrorNumber(dwCode) == kNoTasks) {
                BYTE empty[kEmptyListSize] = {};
                if (!LoopPost(QM_MSG_TASK_LIST, empty, sizeof empty)) return;
            }
        } else if (!fresh.empty()) {
            // {u32 source, u32 count, the ids}; the count is at most the
            // list's bound, so the size fits a u32.
            std::vector<BYTE> list;
            try {
                list.resize(2 * sizeof(DWORD) + fresh.size() * sizeof(GUID));
            } catch (const std::bad_alloc&) {
                list.clear();
            }
            if (!list.empty()) {
                const DWORD head[2] = {kSourceTaskList, static_cast<DWORD>(fresh.size())};
                std::memcpy(list.data(), head, sizeof head);
                for (size_t i = 0; i < fresh.size(); ++i)
                    std::memcpy(list.data() + sizeof head + i * sizeof(GUID), &fresh[i].taskId,
                                sizeof(GUID));
                if (!LoopPost(QM_MSG_TASK_LIST, list.data(), static_cast<DWORD>(list.size())))
                    return;
            }
            for (const _QM_TASK_INFO_& record : fresh)
                if (!WatchTask(record)) return;
        }
        Sleep(kPassMs);
    }
    m_bLoopEnded[kTaskListLoop].store(1);
}

// --- The continuous-backup loop.

bool CScheduleManager::RefetchContinuous(_QM_TASK_INFO_& record) {
    auto pAgain = std::make_unique<_QM_TASK_INFO_>();
    std::memset(pAgain.get(), 0, sizeof *pAgain);
    // A failed fetch keeps the record of this pass.
    if (GetSpecialTask(pAgain.get()) == 0) record = *pAgain;
    UpdateTaskRecord(record);
    return LoopPost(QM_MSG_TASK_STATE, &QM_CONTINUOUS_BACKUP_TASK_ID, sizeof(GUID));
}

void CScheduleManager::OperationWatcher() {
    m_bLoopEnded[kContinuousLoop].store(0);
    bool bWasRunning = false;
    auto pTask = std::make_unique<_QM_TASK_INFO_>();
    auto pCached = std::make_unique<_QM_TASK_INFO_>();
    while (!m_bStop.load()) {
        _QM_TASK_INFO_& task = *pTask;
        std::memset(&task, 0, sizeof task);
        const DWORD dwCode = GetSpecialTask(&task);
        if (dwCode != 0) {
            if (QMErrorNumber(dwCode) == kNoTasks) {
                BYTE empty[kEmptyListSize] = {};
                const DWORD dwSource = kSourceContinuous;
                std::memcpy(empty, &dwSource, sizeof dwSource);
                if (!LoopPost(QM_MSG_TASK_LIST, empty, sizeof empty)) return;
            }
        } else {
            const GUID taskId = task.taskId;
            // A cancel under way is not overwritten by the back end's record.
            const bool bCancelling = CopyTaskRecord(&taskId, pCached.get()) == 0 &&
                                     pCached->dwState == QM_TASK_PENDING_CANCEL &&
                                     task.dwState == QM_TASK_RUNNING;
            if (!bCancelling) {
                UpdateTaskRecord(task);
                if (!LoopPost(QM_MSG_TASK_STATE, &QM_CONTINUOUS_BACKUP_TASK_ID, sizeof(GUID)))
                    return;
                if (task.dwState == QM_TASK_RUNNING) {
                    _QM_PROGRESS_INFO progress;
                    if (AskTaskProgress(QM_OPTYPE_CONTINUOUS_BACKUP, &progress) == 0) {
                        progress.taskId = QM_CONTINUOUS_BACKUP_TASK_ID;
                        if (!LoopPost(QM_MSG_PROGRESS, &progress, sizeof progress)) return;
                        if (progress.dwState == QM_PROGRESS_FINISHED) {
                            bWasRunning = false;
                            if (!RefetchContinuous(task)) return;
                        } else {
                            bWasRunning = true;
                        }
                    }
                } else if (bWasRunning && (task.dwState == QM_TASK_FINISHED ||
                                           task.dwState == QM_TASK_ERROR_FINISHED ||
                                           task.dwState == QM_TASK_PENDING_CANCEL)) {
                    // Its end was not seen in a progress record: one is made.
                    _QM_PROGRESS_INFO last{};
                    std::memcpy(last.szMagic, QM_PROGRESS_MAGIC, sizeof last.szMagic);
                    last.dwSecondPercent = 100;
                    last.dwResult = task.dwLastResult;
                    last.dwState = QM_PROGRESS_FINISHED;
                    last.taskId = QM_CONTINUOUS_BACKUP_TASK_ID;
                    bWasRunning = false;
                    if (!LoopPost(QM_MSG_PROGRESS, &last, sizeof last)) return;
                    if (!RefetchContinuous(task)) return;
                }
            }
        }
        Sleep(kPassMs);
    }
    m_bLoopEnded[kContinuousLoop].store(1);
}

// --- The change-stamp loop.

void CScheduleManager::ScheduleChangeWatcher() {
    m_bLoopEnded[kChangeStampLoop].store(0);
    do {
        BYTE now[QM_TASK_STAMP_SIZE] = {};
        GetLocalTimeStamp(now);
        bool bRefresh = false;
        {
            // The first manager to look takes a new minute or a changed
            // path list; the others wait for the next change.
            ScheduleSharedState& shared = TheScheduleSharedState();
            CAutoCriticalSection guard(shared.lock);
            if (std::memcmp(shared.cStamp, now, kStampCompared) != 0 || shared.bPathListChanged) {
                std::memcpy(shared.cStamp, now, sizeof now);
                shared.bPathListChanged = 0;
                bRefresh = true;
            }
        }
        if (bRefresh) RefreshRuntimeList();
        Sleep(kPassMs);
    } while (!m_bStop.load());
    m_bLoopEnded[kChangeStampLoop].store(1);
}
