// IModifyDiskBackupSchedule: the schedule editor of a stored disk,
// partition or system backup task. The scheduled-task manager opens it
// (IScheduleManager slot 37) and has loaded the task into it; the GUI reads
// and changes sources, destination, options, comment, name and schedule
// through the same interfaces as the disk backup object (IUIDiskBackup),
// then renames (slot 30), moves the destination (slot 32, also IUICommon
// slot 7 Execute) and saves (slot 31). IUICommon slot 6 answers 1, the disk
// backup's id. The back end's work is followed and stopped as operation
// type 20 (slots 33 and 34, also IUICommon slots 15 and 9).
//
// Called from the GUI's thread, one call at a time; only slot 33 with a
// message id runs on the shared pool.
#pragma once

#include "IScheduleEditor.h"
#include "IUIBackup.h"
#include "IUIBackupDiskOperation.h"
#include "IUIDiskInfo.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

class QM_API IModifyDiskBackupSchedule : public IScheduleEditor,
                                         public IUIBackupDiskOperation,
                                         public IUIImageOperation,
                                         public IUIDiskInfo,
                                         public IUIBackup {
public:
    // slot 29 (IScheduleEditor::LoadTask): the task record that begins the
    // data, 12164 + 328 x n bytes with its exclusion list behind. Error 581
    // for null data or a record longer than cbData, 8 without memory.

    // slot 30: renames the stored task at once (command-pack slot 101).
    // Error 9 for a null name or no command pack; 581 for a name of 80
    // characters or more or one holding '\', '/' or ':' (nothing sent).
    // The back end's 642 counts as success when the held name already is
    // the new one, letter case aside.
    virtual DWORD SetTaskName(const WCHAR* pszName) = 0;
    // slot 31: rebuilds the task from the loaded record and the mixins and
    // stores it (command-pack slot 84), reads the stored record back (103)
    // and hands it to the manager. Flags bit 1: the destination is checked
    // first (IUIBackup slot 14). Error 678 without a selected partition,
    // loaded task, command pack or manager; 581 for a name or image path
    // the record cannot hold; nothing is sent on any of these.
    virtual DWORD SaveTask(DWORD dwFlags) = 0;
    // slot 32: moves the task's images to the held destination (command-pack
    // slot 69). Error 9 before LoadTask or without a command pack.
    virtual DWORD UpdateDestination() = 0;
    // slot 33: the progress of the editor's work (operation type 20), at
    // once or, with a message id, queued.
    virtual DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                DWORD dwMsgId, void* lpContext) = 0;
    // slot 34: stops the editor's work (command-pack slot 97 with the value
    // and type 20), always at once; the cached progress stays. Error 773
    // without a command pack.
    virtual DWORD Cancel(DWORD dwValue, DWORD dwMsgId, void* lpContext) = 0;
};
