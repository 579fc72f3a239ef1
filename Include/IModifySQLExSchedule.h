// IModifySQLExSchedule: the schedule editor of a stored SQL Server backup
// task. The scheduled-task manager opens it (IScheduleManager slot 44) and
// has loaded the task into it; the GUI reads and changes name, destination,
// options, comment, schedule and the database selection through the same
// interfaces as the SQL Server backup object (IUISQLBackupEx), then renames
// (slot 30), saves (slot 31) and moves the destination (slot 32, also
// IUICommon slot 7 Execute). IUICommon slot 6 answers 49, the SQL Server
// backup's id. The back end's work is followed and stopped as operation
// type 20 (slots 33 and 34; IUICommon slot 15 runs slot 33).
//
// Called from the GUI's thread, one call at a time; only slot 33 with a
// message id runs on the shared pool.
#pragma once

#include "IBrowseSQLNodeEx.h"
#include "ISQLFilterEx.h"
#include "IScheduleEditor.h"
#include "IUIBackup.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

class QM_API IModifySQLExSchedule : public IScheduleEditor,
                                    public IUIImageOperation,
                                    public IUIBackup,
                                    public IBrowseSQLNodeEx,
                                    public ISQLFilterEx {
public:
    // slot 29 (IScheduleEditor::LoadTask): the stored data, whose first
    // 11,832 bytes are the task's _QM_SQLEX_BACKUP. When the data is the
    // task's container, the selection is what its part 1 holds behind the
    // record; else every byte behind the record. Error 581 for null data or
    // fewer than 11,832 bytes, 8 without memory.

    // slot 30: renames the stored task at once (command-pack slot 101).
    // Error 9 for a null name or no command pack; 581 for a name of 80
    // characters or more or one holding '\', '/' or ':' (nothing sent).
    // The back end's 642 counts as success when the held name already is
    // the new one, letter case aside; the new spelling is taken.
    virtual DWORD SetTaskName(const WCHAR* pszName) = 0;
    // slot 31: rebuilds the task from the loaded record, the mixins and the
    // selection and stores it (command-pack slot 300), reads the stored
    // record back (103) and hands it to the manager. Flags bit 1: the
    // destination is checked first (IUIBackup slot 14). Error 678 without a
    // loaded task, selection, command pack or manager; 581 for a name or
    // image path the record cannot hold; nothing is sent on any of these.
    // A failure of 103 or of the manager after 300 stored the task is
    // answered as it came.
    virtual DWORD SaveTask(DWORD dwFlags) = 0;
    // slot 32: moves the task's image to the held destination (command-pack
    // slot 69, the 7,984-byte DestinationUpdateRequest). Error 581 before
    // LoadTask, without a command pack, or for a name or path that does not
    // fit (nothing sent).
    virtual DWORD UpdateDestination() = 0;
    // slot 33: the progress of the editor's work (operation type 20), at
    // once or, with a message id, queued.
    virtual DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                DWORD dwMsgId, void* lpContext) = 0;
    // slot 34: stops the editor's work (command-pack slot 97 with the value
    // and type 20), at once. Error 581 without a command pack.
    virtual DWORD Cancel(DWORD dwValue) = 0;
};
