// IModifyAndroidBackupSchedule: the schedule editor of a stored phone backup
// task. The scheduled-task manager opens it (IScheduleManager slot 42) and
// has loaded the task into it; the GUI changes the task through the same
// interfaces as the phone backup object (IUIAndroidBackup): the selection
// and filter blobs, name, options, comment, schedule block and destination.
// Its own slots hand out the loaded record, set the content types and the
// phone, rename, move the destination (also IUICommon slot 7 Execute) and
// save. IUICommon slot 6 answers 44, the phone backup's id. The back end's
// work is followed and stopped as operation type 20 (slots 34 and 35).
//
// A save stores the plain record (command-pack slot 280): no schedule JSON
// and no device trigger go with it, so a schedule set only through
// IUIBackup slot 20 is not saved.
//
// Called from the GUI's thread, one call at a time; only slot 34 with a
// message id runs on the shared pool.
#pragma once

#include "AndroidDeviceInfo.h"
#include "IBuildNetwork.h"
#include "IScheduleEditor.h"
#include "IUIBackup.h"
#include "IUIFileOperation.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

class QM_API IModifyAndroidBackupSchedule : public IScheduleEditor,
                                            public IUIImageOperation,
                                            public IUIBackup,
                                            public IUIFileOperation,
                                            public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 44;  // the phone backup's

    // slot 29 (IScheduleEditor::LoadTask): the 13,088-byte _QM_ANDROID_BACKUP
    // with its selection blob and filter blob behind, cbData bytes in all.
    // Error 581 for null data or data shorter than the record and a
    // selection blob's head (nothing changed then), 8 without memory. A blob
    // that does not fit within cbData is not taken.

    // slot 30: the record as loaded (13,088 bytes, without the blobs; it
    // holds the account passwords). Error 581 for a null buffer, 5 before
    // LoadTask.
    virtual DWORD GetTaskRecord(void* pRecord) = 0;
    // slot 31: renames the stored task at once (command-pack slot 101).
    // Error 9 for a null name or no command pack; 581 for a name that
    // cannot name an image file (nothing sent). The held name changes only
    // when the whole result is 0.
    virtual DWORD SetTaskName(const WCHAR* pszName) = 0;
    // slot 32: rebuilds the record from the loaded one and the mixins and
    // stores it (command-pack slot 280), reads the stored record back (103)
    // and hands it to the manager. Flags bit 1: the destination is checked
    // first (IUIBackup slot 14). Error 678 without a command pack, selection
    // blob, loaded record or manager; 581 for a selection blob whose own
    // length lies, or a name or image path the record cannot hold; nothing
    // is sent on any of these.
    virtual DWORD SaveTask(DWORD dwFlags) = 0;
    // slot 33: moves the task's images to the held destination (command-pack
    // slot 69). Error 581 before LoadTask or without a command pack.
    virtual DWORD UpdateDestination() = 0;
    // slot 34: the progress of the editor's work (operation type 20), at
    // once or, with a message id, queued.
    virtual DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                DWORD dwMsgId, void* lpContext) = 0;
    // slot 35: stops the editor's work (command-pack slot 97 with the value
    // and type 20). Error 581 without a command pack.
    virtual DWORD Cancel(DWORD dwValue, DWORD dwMsgId, void* lpContext) = 0;
    // slot 36: the content-type flags a save stores; 0 keeps the stored ones.
    virtual DWORD SetContentTypeFlag(DWORD dwFlags) = 0;
    // slot 37: the phone a save stores, copied (a null record is ignored).
    virtual void SetPhoneDevice(const ANDROID_DEVICE_INFO* pDevice) = 0;
};
