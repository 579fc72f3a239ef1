// IModifyFileNoStopBackupSchedule: the schedule editor of the stored
// continuous file backup task, the one task under the continuous backup's
// fixed id. The scheduled-task manager opens it (IScheduleManager slot 43)
// and has loaded the task into it; the GUI changes what the continuous file
// backup object (IUINSBackup) lets it change, then saves (slot 31: the plain
// record to command-pack slot 287, the stored record read back through
// 284). IUICommon slot 6 answers 46, the continuous backup's id. There is no
// size estimate and no schedule JSON is saved. The editor's work is followed
// and stopped as operation type 20.
//
// Called from the GUI's thread, one call at a time.
#pragma once

#include "IBuildNetwork.h"
#include "IScheduleEditor.h"
#include "IUIBackup.h"
#include "IUIFileOperation.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

class QM_API IModifyFileNoStopBackupSchedule : public IScheduleEditor,
                                               public IUIImageOperation,
                                               public IUIBackup,
                                               public IUIFileOperation,
                                               public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 46;
    // slot 29 (IScheduleEditor::LoadTask): the 12,390-byte block with the
    // selection and filter blobs behind it.

    // slot 30: renames the stored task at once (command-pack slot 101).
    virtual DWORD SetTaskName(const WCHAR* pszName) = 0;
    // slot 31: rebuilds the record from the loaded block and the mixins and
    // stores it (command-pack slot 287), reads the record back (284) and
    // hands it to the manager. Flags bit 1: the destination is checked first.
    virtual DWORD SaveTask(DWORD dwFlags) = 0;
    // slot 32: moves the task's images to the held destination (slot 69).
    virtual DWORD UpdateDestination() = 0;
    // slot 33: the progress of the editor's work (operation type 20).
    virtual DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                DWORD dwMsgId, void* lpContext) = 0;
    // slot 34: stops the editor's work (command-pack slot 97, type 20).
    virtual DWORD Cancel(DWORD dwValue, DWORD dwMsgId, void* lpContext) = 0;
};
