// CScheduleManager: the scheduled-task manager (object-type id 11). It keeps
// a cache of the back end's records of the stored tasks (command-pack slots
// 108, 109 and 284), hands them to the GUI as _UI_TASK_INFO records, lists
// the tasks of a category (108, 109, 284) or of a destination path (292),
// keeps the back end's runtime list (303, 304), runs (113, 114), enables
// (111), deletes (112, 192) and cancels (97) tasks, watches them for the GUI
// on three threads of its own once StartMonitor is called, and passes
// path-item lists on (290, 291), reads a task's run history (132-134) and
// image files (26, 57, 58, 61, 62, 81). The disk backup's one-call setup also makes
// one for a moment. It opens a stored task in its schedule editor
// (104, 203), reads its schedule type and makes the object that converts a
// task's backup, or an image, into virtual-disk files.
//
// Thread promises: the slots may be called from several threads, the GUI's
// and the watcher loops'. The list lock guards the task cache, its index,
// the cancel flags and the selected task; the runtime lock guards the
// runtime list; the monitor lock the loop threads. When two are held the
// list lock is taken first, never the other way; none is held while the
// back end is called (a reload is read first, then swapped in) or while a
// GUI message is sent, since the GUI calls back into the manager. The
// destructor joins the loop threads (a loop that releases the last
// reference from inside its own message is not joined: it ends as soon as
// the message returns, touching nothing of the manager).
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "IScheduleManager.h"
#include "Platform.h"
#include "ScheduleRecords.h"
#include "TaskInfo.h"
#include "base/CUICommonImpl.h"
#include "schedules/RunHistory.h"
#include "frame/Thread.h"
#include "schedules/ScheduleEditorRows.h"
#include "schedules/ScheduleManagerLink.h"

class CScheduleManager : public CUICommonImpl<IScheduleManager> {
public:
    CScheduleManager() = default;

    // --- IUICommon.
    DWORD GetType() override { return IScheduleManager::kTypeId; }  // slot 6
    // slot 7: runs the task RunTask selected (arguments unused): 581 without
    // a command pack, 9 with none selected.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 9: the cancel of slot 64, its stop queued on the shared executor;
    // answers the GUI's answer to the first 4667 (8 when the stop cannot be
    // queued).
    DWORD CancelTask(const GUID* pTaskId, DWORD dwVersion, DWORD dwMsgId,
                     void* lpContext) override;

    // --- IScheduleManager.
    DWORD GetTaskList(_UI_TASK_INFO* pTasks, DWORD* pCount, DWORD dwUnused) override;  // 29
    DWORD QueryEnginePath(WCHAR* pszPath) override;  // slot 30
    DWORD GetTask(const GUID* pTaskId, _UI_TASK_INFO* pTask) override;  // slot 31
    DWORD GetTaskScheduleType(const GUID* pTaskId) override;  // slot 32
    DWORD GetTaskListAll(_UI_TASK_INFO* pTasks, DWORD* pCount) override;  // slot 33
    DWORD GetShceduleHistory(const GUID* pTaskId, TASK_HISTORY_ENTRY* pEntries,
                             DWORD* pCount) override;  // slot 34
    DWORD GetTaskImageFiles(const GUID* pTaskId, TASK_IMAGE_FILE_ENTRY* pEntries,
                            DWORD* pCount) override;  // slot 35
    DWORD EnableTask(const GUID* pTaskId, DWORD dwEnable) override;  // slot 36
    // Slots 37-44: ScheduleTaskEdit.cpp.
    DWORD OpenModifyDiskBackupSchedule(const GUID* pTaskId, IScheduleEditor** ppEditor) override;
    DWORD OpenModifyFileBackupSchedule(const GUID* pTaskId, IScheduleEditor** ppEditor) override;
    DWORD OpenModifyExchBackupSchedule(const GUID* pTaskId, IScheduleEditor** ppEditor) override;
    DWORD OpenModifyExchMailBackupSchedule(const GUID* pTaskId,
                                           IScheduleEditor** ppEditor) override;
    DWORD OpenModifyOutlookMailBackupSchedule(const GUID* pTaskId,
                                              IScheduleEditor** ppEditor) override;
    DWORD OpenModifyAndroidBackupSchedule(const GUID* pTaskId,
                                          IScheduleEditor** ppEditor) override;
    DWORD OpenModifyFileNoStopBackupSchedule(const GUID* pTaskId,
                                             IScheduleEditor** ppEditor) override;
    DWORD OpenModifySQLExSchedule(const GUID* pTaskId, IScheduleEditor** ppEditor) override;
    DWORD CreateConvertToVirtualDisk(const GUID* pImageId, const WCHAR* pszImagePath,
                                     const WCHAR* pszPassword,
                                     IConvertFileToVirtualDiskFile** ppOut) override;  // 45
    DWORD CreateConvertToVirtualDiskForTask(const GUID* pTaskId,
                                            IConvertFileToVirtualDiskFile** ppOut) override;  // 46
    DWORD DeleteTask(const GUID* pTaskId, DWORD dwFlag) override;  // slot 47
    DWORD SendTaskImageRequest(const GUID* pTaskId, const TASK_IMAGE_FILE_ENTRY* pEntry,
                               DWORD dwValue) override;  // slot 48
    DWORD GetTaskImageVersions(const GUID* pTaskId, const TASK_IMAGE_FILE_ENTRY* pEntry,
                               TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount) override;  // 49
    DWORD RunTask(const GUID* pTaskId, DWORD dwRunMode) override;  // slot 50
    DWORD SetTaskRecord(const void* pTaskId, const _QM_TASK_INFO_* pRecord) override;  // 51
    DWORD GetTasksOfKind(_UI_TASK_INFO* pTasks, DWORD* pCount, DWORD dwCategory,
                         DWORD dwOption) override;  // slot 52
    DWORD StartMonitor(UINT64 u64Context) override;  // slot 53
    DWORD GetSpecialTask(_QM_TASK_INFO_* pRecord) override;  // slot 54
    DWORD CheckPointerArgument(const void* p) override;                           // slot 55
    DWORD ForwardSlot289(void* pData, DWORD dwValue) override;                     // slot 56
    DWORD SendPathItemList(const GUID* pTaskIds, DWORD dwCount, const WCHAR* pszPath,
                           DWORD dwOption) override;  // slot 57
    DWORD UpdatePathItemList(const WCHAR* pszPath, const GUID* pTaskIds,
                             DWORD dwCount) override;  // slot 58
    DWORD GetTasksByPath(const WCHAR* pszPath, _UI_TASK_INFO* pTasks,
                         DWORD* pCount) override;  // slot 59
    DWORD GetTaskRuntimeInfo(const GUID* pTaskId, DWORD* pFirst,
                             UINT64* pSecond) override;          // slot 60
    DWORD RefreshTaskRuntimeInfo(const GUID* pTaskId) override;  // slot 61
    DWORD ConnectTaskDestination(const _UI_NET_ACCOUNT* pAccount,
                                 const WCHAR* pszPath) override;  // slot 62
    DWORD ForwardSlot315(void* pFirst, void* pSecond) override;  // slot 63
    DWORD CancelTask(const GUID* pTaskId) override;               // slot 64

    // --- Operations of the manager (not slots).

    // Appends every stored task's record, in the back end's order: slot 108
    // with an all-zero filter for the count, then slot 109 with room for
    // that many. The back end's result (0 with nothing appended for no
    // task); error 626 when the reply cannot be had (a count above 10000
    // included). Never more records than the count asked for and the
    // reply's room, whatever count comes back.
    DWORD LoadTaskRecords(std::vector<_QM_TASK_INFO_>& records);
    // The cache reloaded whole from the back end, the continuous file
    // backup's record last; always 0 (a failed query leaves its records out).
    DWORD RefreshTaskCache();
    // A copy of the cached record of the task: 9 for a null pointer, 657
    // when it is not cached.
    DWORD CopyTaskRecord(const GUID* pTaskId, _QM_TASK_INFO_* pOut);
    // Replaces the cached record of the record's task, or appends it.
    void UpdateTaskRecord(const _QM_TASK_INFO_& record);
    // Merges a fresh list into the cache: a cached task's record is replaced
    // only when its task type byte is 16; tasks not cached are appended in
    // the order met; cached tasks missing from the list stay.
    void MergeTaskRecords(const std::vector<_QM_TASK_INFO_>& fresh);
    // The runtime list read anew from the back end (slot 304, asked again
    // with the needed capacity when it answers 8). 5 without a command pack,
    // 8 when a buffer cannot be had, else the back end's result.
    DWORD RefreshRuntimeList();
    // Sets or clears the pending-cancel flag of a task, which its GUI state
    // shows as 3.
    void SetCancelPending(const GUID& taskId, bool bPending);
    // The number of records cached.
    size_t CachedCount();

    // Opening a stored task for editing (ScheduleTaskEdit.cpp).

    // Replaces the maker of an opening slot's editor (null: not built);
    // tests open their own editor this way.
    void SetEditorMaker(DWORD dwSlot, ScheduleEditorMaker pfnMake);
    // The stored data of a task, fetched anew (command-pack slot 104) into
    // a buffer of the record's stored size (u32 at 992) and unpacked when
    // `bUnpack` and the record's flags ask (bit 0 set, bit 31 clear); *pcb
    // its length (the stored size - 184, or the unpacked length). Error 581
    // for a stored size below 184 or above QM_MOST_STORED_TASK_SIZE, 626
    // when a buffer cannot be had, else the back end's error.
    DWORD FetchTaskData(const _QM_TASK_INFO_& record, bool bUnpack, std::unique_ptr<BYTE[]>& pData,
                        DWORD* pcb);
    // Unpacks stored data (command-pack slot 203 into a work buffer of
    // QM_TASK_UNPACK_WORK_SIZE bytes): a buffer of the unpacked length L,
    // with bit 0 of its u32 at 336 set for the listed categories. Error 581
    // for an L the work buffer cannot hold, 626 when a buffer cannot be had,
    // else the back end's error.
    DWORD UnpackTaskContainer(const BYTE* pData, DWORD cbData, const _QM_TASK_INFO_& record,
                              std::unique_ptr<BYTE[]>& pOut, DWORD* pcbOut);

    // The run history and image files (ScheduleHistory.cpp).

    // Appends the task's kept events (run codes, phases 0 and 1) in the
    // back end's order: pages of 100 (slot 132, then 133) until a page holds
    // fewer, answers 264 or fails, or QM_MOST_TASK_EVENTS were read; slot
    // 134 closes the query once a page buffer existed. 581 without a
    // command pack, 626 when the page buffer cannot be had, else 0 (a
    // failed page keeps the events before it).
    DWORD LoadRunEvents(const GUID& taskId, std::vector<RunEvent>& events);
    // The cached task's destination path and image password, each cut and
    // terminated within its field; false for a task not cached.
    bool GetTaskImageLocation(const GUID& taskId, WCHAR (&szPath)[QM_TASK_PATH_CHARS],
                              WCHAR (&szPassword)[QM_IMAGE_PASSWORD_CHARS]);
    // Slot 58 on the task's image; 581 without a command pack.
    DWORD QueryImageInfo(const GUID& taskId, const WCHAR* pszPath, const WCHAR* pszPassword,
                         _QM_IMAGE_INFO* pReply);
    // Slot 61 with room for n records into `reply` ({u32 count, records});
    // 581 without a command pack, 626 when the reply cannot be had.
    DWORD QueryImageVersionFiles(const GUID& taskId, const WCHAR* pszPath,
                                 const WCHAR* pszPassword, DWORD n, std::vector<BYTE>& reply);
    // The version of the key among those slot 57 lists (the last of that
    // key): 658 when none has it, 626 when the list cannot be had, 581
    // without a command pack, else the back end's error.
    DWORD FindImageVersion(const GUID& taskId, const WCHAR* pszPath, const WCHAR* pszPassword,
                           DWORD dwKey, _QM_VERSION* pOut);

    // The watcher loops (StartMonitor): each returns once the stop flag is
    // set (the change-stamp loop after at least one pass).
    void TaskListWatcher();
    void OperationWatcher();
    void ScheduleChangeWatcher();

    CScheduleManager(const CScheduleManager&) = delete;
    CScheduleManager& operator=(const CScheduleManager&) = delete;

protected:
    // Sets the stop flag and joins the loop threads, in the order task list,
    // continuous backup, change stamp; at once when none was started.
    ~CScheduleManager() override;

    // What running, watching and the run history use.
    CCritSec m_historyLock;  // a leaf lock
    std::vector<TASK_HISTORY_ENTRY> m_History QM_GUARDED_BY(m_historyLock);  // the last built
    std::atomic<UINT64> m_u64NotifyContext{0};   // passed with every GUI message
    std::atomic<BYTE> m_bStop{0};                // ends the watcher loops
    std::atomic<BYTE> m_bLoopEnded[3] = {1, 1, 1};  // task list, continuous, change stamp

private:
    using GuidKey = std::array<BYTE, sizeof(GUID)>;
    static GuidKey KeyOf(const GUID& id);
    static DWORD NotBuilt();

    // The cached record of the task, or null; valid while the lock is held.
    const _QM_TASK_INFO_* FindTaskRecord(const GUID* pTaskId) QM_REQUIRES(m_listLock);
    _QM_TASK_INFO_* FindCachedRecord(const GuidKey& key) QM_REQUIRES(m_listLock);
    // The GUI's copy of a cached record, with its pending cancel.
    void ConvertCached(const _QM_TASK_INFO_& record, _UI_TASK_INFO* pOut) QM_REQUIRES(m_listLock);
    void ConvertWithFlags(const _QM_TASK_INFO_& record, _UI_TASK_INFO* pOut)
        QM_EXCLUDES(m_listLock);
    // The runtime entry's backup type and first schedule u32 put into *pTask.
    void ApplyRuntimeEntry(const GUID& taskId, _UI_TASK_INFO* pTask) QM_EXCLUDES(m_runtimeLock);
    // The count a filter selects (slot 108), written only on success.
    DWORD CountTasks(const TASK_LIST_FILTER& filter, DWORD& dwCount);
    // Appends the records a filter selects (slot 109), no more than asked
    // for and held by the reply; 626 when the reply cannot be had.
    DWORD ReadTaskRecords(const TASK_LIST_FILTER& filter, DWORD dwAsked,
                          std::vector<_QM_TASK_INFO_>& records);
    DWORD ListTasksOfKind(_UI_TASK_INFO* pTasks, DWORD* pCount, BYTE cCategory, BYTE cFilter);

    // The opening slots' one body (ScheduleTaskEdit.cpp).
    DWORD OpenEditor(DWORD dwSlot, const GUID* pTaskId, IScheduleEditor** ppEditor);
    // The link the opened editors share; null when it cannot be made.
    std::shared_ptr<CScheduleManagerLink> EditorLink() QM_EXCLUDES(m_listLock);

    // Running and cancelling (ScheduleTaskRun.cpp).
    DWORD RunSelected(const GUID& taskId, DWORD dwRunMode);
    // Steps 1-5 of a cancel: the copy of the cached record, its cancel flag
    // set and its state moved on; 657 when the task is not cached.
    DWORD PrepareCancel(const GUID& taskId, _QM_TASK_INFO_* pCopy);
    // The stop of a cancelled task and its record in state 4 with error 26;
    // the GUI's answer to the 4667 that tells it.
    DWORD CancelWorker(_QM_TASK_INFO_* pCopy, DWORD dwStamp);
    DWORD CancelWorkerInThread(_QM_TASK_INFO_ copy, DWORD dwStamp, DWORD dwMsgId, void* lpContext,
                               HANDLE hEvent);
    bool CancelFlagOf(const GUID& taskId) QM_EXCLUDES(m_listLock);
    // Message to the GUI with the notification context.
    DWORD Post(DWORD dwMsgId, const void* pData, DWORD cbData);
    // A path-item list to slot 290 or 291.
    DWORD SendPathList(DWORD dwSlot, const GUID* pTaskIds, DWORD dwCount, const WCHAR* pszPath,
                       DWORD dwOption);

    // The watchers (ScheduleWatchers.cpp).
    static unsigned LoopEntry(void* pStart);
    // Posts from a loop: false once the manager was destroyed inside the
    // message (the loop then returns at once).
    bool LoopPost(DWORD dwMsgId, const void* pData, DWORD cbData);
    DWORD AskTaskProgress(DWORD dwOperationType, _QM_PROGRESS_INFO* pRecord);
    // One pass of the task-list loop's step 5 for one fresh record; false
    // once the manager is gone.
    bool WatchTask(const _QM_TASK_INFO_& record);
    // The continuous backup fetched again, stored and told (4667).
    bool RefetchContinuous(_QM_TASK_INFO_& record);

    CCritSec m_listLock;
    std::vector<_QM_TASK_INFO_> m_TaskCache QM_GUARDED_BY(m_listLock);
    // Cache position of the first record of each task; rebuilt when stale.
    std::map<GuidKey, size_t> m_CacheIndex QM_GUARDED_BY(m_listLock);
    bool m_bIndexStale QM_GUARDED_BY(m_listLock) = true;
    std::map<GuidKey, BYTE> m_CancelFlags QM_GUARDED_BY(m_listLock);
    GUID m_SelectedTask QM_GUARDED_BY(m_listLock){};  // the task slot 7 runs; zero: none
    DWORD m_dwRunMode QM_GUARDED_BY(m_listLock) = 0xFFFFFFFF;  // its run mode; all ones: none
    // The link of the opened editors, cleared as the destruction begins.
    std::shared_ptr<CScheduleManagerLink> m_pEditorLink QM_GUARDED_BY(m_listLock);
    std::array<ScheduleEditorMaker, kEditorRows> m_EditorMakers QM_GUARDED_BY(m_listLock) =
        DefaultEditorMakers();
    CCritSec m_monitorLock;
    HANDLE m_hLoops[3] QM_GUARDED_BY(m_monitorLock) = {};  // the loop threads, null: not started
    DWORD m_dwLoopThreadIds[3] QM_GUARDED_BY(m_monitorLock) = {};
    CCritSec m_runtimeLock;
    std::vector<TASK_RUNTIME_ENTRY> m_RuntimeList QM_GUARDED_BY(m_runtimeLock);
};

// State shared by every manager of the process: the local-time stamp of the
// last change seen and the path-list-changed flag, both guarded by its lock.
struct ScheduleSharedState {
    CCritSec lock;
    BYTE cStamp[8] QM_GUARDED_BY(lock) = {};
    BYTE bPathListChanged QM_GUARDED_BY(lock) = 0;
};
ScheduleSharedState& TheScheduleSharedState();
