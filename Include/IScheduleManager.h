// IScheduleManager: the scheduled-task manager, object-type id 11, the
// library's view of the backup tasks the back end stores: their list, one
// task, the tasks of a category or a destination path, their runtime values;
// it runs, enables, deletes and cancels one, watches them for the GUI and
// passes path-item lists on, reads a task's run history and image files.
// Slots 30 to 64 that are not built yet hold their places and answer error
// 778.
//
// The slots run at once on the caller's thread (the asynchronous cancel of
// slot 9 on the shared executor) and may be called from several threads; the
// GUI may call back into the manager, or release it, from any message.
#pragma once

#include "IConvertFileToVirtualDiskFile.h"
#include "IScheduleEditor.h"
#include "IUICommon.h"
#include "TaskHistoryRecords.h"
#include "TaskInfo.h"

class QM_API IScheduleManager : public IUICommon {
public:
    static constexpr DWORD kTypeId = 11;

    // slot 29: the stored tasks, read anew from the back end (the continuous
    // file backup last). Without a buffer, or with fewer entries than tasks,
    // *pCount becomes their number and the answer is error 619 (whole code
    // 0x0551726B); with room every task is written and *pCount stays; with
    // none stored *pCount becomes 0 and the answer is 0. Error 9 without a
    // command pack, for a null count, or for a buffer with a count of 0.
    virtual DWORD GetTaskList(_UI_TASK_INFO* pTasks, DWORD* pCount, DWORD dwUnused) = 0;
    // slot 30: the engine's folder (command-pack slot 110) into room for 260
    // characters, cut and terminated there; the back end's result.
    virtual DWORD QueryEnginePath(WCHAR* pszPath) = 0;
    // slot 31: one listed task; error 657 when it is not listed. Either way
    // the task's runtime entry, when there is one, sets the backup type and
    // the schedule's first u32 of *pTask. Error 9 for a null pointer.
    virtual DWORD GetTask(const GUID* pTaskId, _UI_TASK_INFO* pTask) = 0;
    // slot 32: the "scheduletype" of the first "scheme" entry of the task's
    // stored schedule (its data fetched anew, unpacked when packed); 0 when
    // anything fails, which a caller cannot tell from a type 0.
    virtual DWORD GetTaskScheduleType(const GUID* pTaskId) = 0;
    // slot 33: slot 29.
    virtual DWORD GetTaskListAll(_UI_TASK_INFO* pTasks, DWORD* pCount) = 0;
    // slot 34: the task's run history read anew from the back end's event
    // log (start, end, success; the order of the runs). With room for every
    // entry they are copied and *pCount is their number; with less, *pCount
    // becomes their number and the answer is 619. Error 9 for a null id, a
    // null buffer (even to learn the count) or a count of 0. A back end that
    // fails gives a shorter history, never an error.
    virtual DWORD GetShceduleHistory(const GUID* pTaskId, TASK_HISTORY_ENTRY* pEntries,
                                     DWORD* pCount) = 0;
    // slot 35: the image files at the task's destination, one per version
    // (the destination is connected with the task's account first, its
    // failure not reported). Without a buffer *pCount becomes the number of
    // versions; with one, at most *pCount entries are written and *pCount
    // becomes the back end's number (619 when more are announced than the
    // room). 657 for a task not listed, 132 with count 0 for a task that
    // keeps no image files, 9 for a null id or a buffer with a count of 0.
    virtual DWORD GetTaskImageFiles(const GUID* pTaskId, TASK_IMAGE_FILE_ENTRY* pEntries,
                                    DWORD* pCount) = 0;
    // slot 36: enables (non-zero) or disables (0) a stored task's schedule;
    // on success the listed record shows it. The back end's result; error 9
    // for a null id or without a command pack.
    virtual DWORD EnableTask(const GUID* pTaskId, DWORD dwEnable) = 0;
    // Slots 37 to 44 open a listed task in the schedule editor of its kind
    // (disk, file, Exchange database, Exchange mailbox, Outlook mail, phone,
    // continuous file, SQL Server backup): the task's stored data is
    // fetched anew (command-pack slot 104), unpacked where the kind allows
    // and the record asks (203), its destination path taken from the listed
    // record, and loaded into a new editor, which gets the manager's command
    // pack and GUI callback and belongs to the caller once *ppEditor is set.
    // Error 9 for a null pointer or without a command pack, 778 for a kind
    // whose editor is not built (nothing sent), 657 for a task not listed,
    // 581 for stored data of a size out of bounds, 653 (slot 37) or 654
    // when the editor cannot be made; the back end's and the editor's
    // errors as they come. *ppEditor is null on every failure. A failure to
    // hand over the schedule JSON does not fail the opening.
    virtual DWORD OpenModifyDiskBackupSchedule(const GUID* pTaskId,
                                               IScheduleEditor** ppEditor) = 0;  // slot 37
    virtual DWORD OpenModifyFileBackupSchedule(const GUID* pTaskId,
                                               IScheduleEditor** ppEditor) = 0;  // slot 38
    virtual DWORD OpenModifyExchBackupSchedule(const GUID* pTaskId,
                                               IScheduleEditor** ppEditor) = 0;  // slot 39
    virtual DWORD OpenModifyExchMailBackupSchedule(const GUID* pTaskId,
                                                   IScheduleEditor** ppEditor) = 0;  // slot 40
    virtual DWORD OpenModifyOutlookMailBackupSchedule(const GUID* pTaskId,
                                                      IScheduleEditor** ppEditor) = 0;  // 41
    virtual DWORD OpenModifyAndroidBackupSchedule(const GUID* pTaskId,
                                                  IScheduleEditor** ppEditor) = 0;  // slot 42
    virtual DWORD OpenModifyFileNoStopBackupSchedule(const GUID* pTaskId,
                                                     IScheduleEditor** ppEditor) = 0;  // 43
    virtual DWORD OpenModifySQLExSchedule(const GUID* pTaskId,
                                          IScheduleEditor** ppEditor) = 0;  // slot 44
    // slot 45: a new object that turns the image at pszImagePath (at most
    // 271 characters; its password at most 63, null for none) into
    // virtual-disk files; it gets the manager's command pack and GUI
    // callback and belongs to the caller once *ppOut is set. Error 9 for a
    // null GUID, path or out pointer, no command pack or a longer path or
    // password; 625 when it cannot be made; else the object's own errors
    // (it is released). *ppOut is null on every failure.
    virtual DWORD CreateConvertToVirtualDisk(const GUID* pImageId, const WCHAR* pszImagePath,
                                             const WCHAR* pszPassword,
                                             IConvertFileToVirtualDiskFile** ppOut) = 0;
    // slot 46: as slot 45 for the backup of a listed task, from a copy of
    // its listed record: 9 for a null pointer or no command pack, 657 for a
    // task not listed, 854 for a backup type (record byte 356) other than
    // 4, 5, 6 or 9.
    virtual DWORD CreateConvertToVirtualDiskForTask(const GUID* pTaskId,
                                                    IConvertFileToVirtualDiskFile** ppOut) = 0;
    // slot 47: deletes a stored task the manager has listed (the first 16
    // bytes at pTaskId are its id): 0 without a request for a task it has
    // not listed; the back end's errors 18, 541 and 679 as they come; any
    // other answer forgets the task and its network data and gives 0. Error
    // 9 for a null id or without a command pack.
    virtual DWORD DeleteTask(const GUID* pTaskId, DWORD dwFlag) = 0;
    // slot 48: a request about the image version of an entry of slot 35 or
    // 49 (its version key) to the back end (command-pack slot 62); the
    // value must be non-zero. 657 for a task not listed, 658 for a key the
    // image does not list, 9 for a null pointer, a value of 0 or no command
    // pack; else the back end's result.
    virtual DWORD SendTaskImageRequest(const GUID* pTaskId, const TASK_IMAGE_FILE_ENTRY* pEntry,
                                       DWORD dwValue) = 0;
    // slot 49: the files of the version an entry names (its key): name, the
    // values at 524 and 532; under a "Cloud\" destination the text after a
    // name's last colon. Without a buffer one file is asked for. *pCount
    // becomes the back end's number; at most *pCount entries and the files
    // the reply holds are written (619 when more are announced). 657 for a
    // task not listed, 9 for a null id or entry, a buffer with a count of 0
    // or no command pack; else the back end's result.
    virtual DWORD GetTaskImageVersions(const GUID* pTaskId, const TASK_IMAGE_FILE_ENTRY* pEntry,
                                       TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount) = 0;
    // slot 50: runs a stored task now in a run mode (3 its own request; all
    // ones is none: error 581, nothing sent). A run accepted, or refused
    // with the back end's 638, is recorded (GUI states 1 and 2) and message
    // 4667 posted: the answer is the GUI's answer to it (0 without a
    // callback). Other back-end errors as they come; 9 for a null id.
    virtual DWORD RunTask(const GUID* pTaskId, DWORD dwRunMode) = 0;
    // slot 51: replaces the listed record of the task whose id is the first
    // 16 bytes at pTaskId; error 657 when it is not listed, 9 for a null
    // pointer.
    virtual DWORD SetTaskRecord(const void* pTaskId, const _QM_TASK_INFO_* pRecord) = 0;
    // slot 52: the stored tasks of one category (6: the continuous file
    // backup alone, error 627 without it). Without a buffer *pCount becomes
    // the back end's count; with one, the tasks of that category among at
    // most *pCount records, and *pCount their number. A non-zero option
    // leaves the filter's include bit clear; with option 0 the back end's
    // 627 becomes 684, 683 or 1035 for the categories 0, 1 and 2. Error 9
    // without a command pack, for a null count, a buffer with a count of 0
    // or a category the filter cannot carry (above 127).
    virtual DWORD GetTasksOfKind(_UI_TASK_INFO* pTasks, DWORD* pCount, DWORD dwCategory,
                                 DWORD dwOption) = 0;
    // slot 53: starts the three watcher loops, once per manager (a later
    // call only replaces the context), on threads of the manager's own; the
    // context goes with every message they post (4665, 4667, 4691). 0, or
    // error 8 when a loop cannot be started (those started run on).
    virtual DWORD StartMonitor(UINT64 u64Context) = 0;
    // slot 54: the continuous file backup's stored record, as the back end
    // answers it. Error 9 for a null record or without a command pack.
    virtual DWORD GetSpecialTask(_QM_TASK_INFO_* pRecord) = 0;
    // slot 55: 0 for a pointer, error 9 for null.
    virtual DWORD CheckPointerArgument(const void* p) = 0;
    // slot 56: command-pack slot 289 with the value in the stamp's place.
    virtual DWORD ForwardSlot289(void* pData, DWORD dwValue) = 0;
    // slot 57: ties n task ids to a path with an option (command-pack slot
    // 290). Error 5 without a command pack, 9 for null ids or path or an n
    // of 0, 581 for a path of 260 characters or more or an n whose list
    // would exceed 4 GiB, 8 when the list cannot be had.
    virtual DWORD SendPathItemList(const GUID* pTaskIds, DWORD dwCount, const WCHAR* pszPath,
                                   DWORD dwOption) = 0;
    // slot 58: the same without the option (command-pack slot 291); whatever
    // the answer, the runtime list is read anew at the next watcher pass.
    virtual DWORD UpdatePathItemList(const WCHAR* pszPath, const GUID* pTaskIds,
                                     DWORD dwCount) = 0;
    // slot 59: the stored tasks whose destination lies in the path (fewer
    // than 260 characters, else 581 and nothing sent). *pCount becomes the
    // back end's number; with a buffer at most *pCount tasks are written
    // and, when more are announced, the answer is 619. Error 5 without a
    // command pack, 9 for a null path or count or a buffer with a count of
    // 0, 8 when the reply cannot be had.
    virtual DWORD GetTasksByPath(const WCHAR* pszPath, _UI_TASK_INFO* pTasks, DWORD* pCount) = 0;
    // slot 60: two values of the task's runtime entry; error 1 without one,
    // 9 for a null pointer.
    virtual DWORD GetTaskRuntimeInfo(const GUID* pTaskId, DWORD* pFirst, UINT64* pSecond) = 0;
    // slot 61: the task's runtime entry read anew from the back end,
    // replacing the one held or added. Error 9 for a null id, 5 without a
    // command pack.
    virtual DWORD RefreshTaskRuntimeInfo(const GUID* pTaskId) = 0;
    // slot 62: connects the folder of a destination path (the path cut
    // before its last backslash) with an account (command-pack slot 26); on
    // failure once more with the account the back end keeps for the folder,
    // when it keeps another. 0 without a request for an empty user name,
    // 581 without a command pack or for a null account or path.
    virtual DWORD ConnectTaskDestination(const _UI_NET_ACCOUNT* pAccount, const WCHAR* pszPath) = 0;
    // slot 63: command-pack slot 315 with the two values; error 1 without a
    // command pack.
    virtual DWORD ForwardSlot315(void* pFirst, void* pSecond) = 0;
    // slot 64: cancels a stored task and waits: the listed record shows the
    // cancel at once (message 4667), the back end is told to stop it (slot
    // 97), then the record shows state 4 and error 26 (a second 4667); the
    // GUI's answer to the last message. An error answer to the first 4667
    // ends the cancel before the stop. 0 for a null id, 657 for a task not
    // listed.
    virtual DWORD CancelTask(const GUID* pTaskId) = 0;
    // slot 9 taken up again (the asynchronous cancel), hidden by slot 64's name.
    using IUICommon::CancelTask;
};
