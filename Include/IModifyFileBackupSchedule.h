// IModifyFileBackupSchedule: the schedule editor of a stored file and
// folder backup task. The scheduled-task manager opens it (IScheduleManager
// slot 38) and has loaded the task into it; the GUI reads and changes the
// selection of files and file types, destination, options, comment, name
// and schedule through the same interfaces as the file backup object
// (IUIFileBackup), then renames (slot 30), moves the destination (slot 32,
// also IUICommon slot 7 Execute), saves (slot 31) and has the selection's
// size computed in the background (slot 35, GUI message 4672). IUICommon
// slot 6 answers 2, the file backup's id. The back end's work is followed
// as operation type 20 (slot 33, also IUICommon slot 15) and stopped
// (slot 34); IUICommon slot 9 is the common level's own cancel.
//
// Called from the GUI's thread, one call at a time; slot 33 with a message
// id runs on the shared pool, the size calculation on a thread of its own.
#pragma once

#include "IBuildNetwork.h"
#include "IScheduleEditor.h"
#include "IUIBackup.h"
#include "IUIFileOperation.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

class QM_API IModifyFileBackupSchedule : public IScheduleEditor,
                                         public IUIImageOperation,
                                         public IUIBackup,
                                         public IUIFileOperation,
                                         public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 2;  // the file backup's

    // slot 29 (IScheduleEditor::LoadTask): the 11,832-byte task block, then
    // the selection blob (its length at its byte 8), the filter blob (its
    // length at byte 20 of the selection blob) and the exclusion list, all
    // within cbData. Error 581 for null data or data under 11,856 bytes, 8
    // without memory; a blob that does not fit is not taken.

    // slot 30: renames the stored task at once (command-pack slot 101).
    // Error 9 for a null name or no command pack; 581 for a name the image
    // file cannot take (nothing sent). The back end's 642 counts as success
    // when the held name already is the new one, letter case aside.
    virtual DWORD SetTaskName(const WCHAR* pszName) = 0;
    // slot 31: rebuilds the task from the loaded block and the mixins and
    // stores it (command-pack slot 90), reads the stored record back (103)
    // and hands it to the manager. Flags bit 1: the destination is checked
    // first (IUIBackup slot 14). Error 678 without a selection, loaded task,
    // command pack or manager; 581 for a selection whose own length lies, a
    // name the image file cannot take or an image path over 259 characters;
    // nothing is sent on any of these.
    virtual DWORD SaveTask(DWORD dwFlags) = 0;
    // slot 32: moves the task's images to the held destination (command-pack
    // slot 69). Error 581 before LoadTask, without a command pack, or for a
    // name or path the image file cannot take.
    virtual DWORD UpdateDestination() = 0;
    // slot 33: the progress of the editor's work (operation type 20), at
    // once or, with a message id, queued.
    virtual DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                DWORD dwMsgId, void* lpContext) = 0;
    // slot 34: stops the editor's work (command-pack slot 97 with the value
    // and type 20). Error 581 without a command pack.
    virtual DWORD Cancel(DWORD dwValue, DWORD dwMsgId, void* lpContext) = 0;
    // slot 35: computes the selection's size in the background (command-pack
    // slot 106, progress and stop as operation type 19) and posts GUI message
    // 4672 {u64 size, u32 dwMsgValue} with the context when it ends; arming
    // again while one runs stops it and starts anew with the new values, and
    // only the last posts. Bit 0 of the flag goes with the request. 0.
    virtual DWORD ArmCalcSizeThread(void* lpContext, DWORD dwMsgValue, DWORD dwSizeFlag) = 0;
};
