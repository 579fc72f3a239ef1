// IUIAndroidBackup: the phone backup object of object-type id 44. The GUI
// sets the phone and the content types through slots 33 and 34, the
// selection blob (and a filter blob and groups) through IUIFileOperation,
// the name, options, comment and schedule through IUIBackup, then the
// destination through IUIImageOperation, calls Execute (IUICommon slot 7)
// and follows the backup with slot 15 (operation type 44) until state 5.
//
// Every slot runs at once on the caller's thread, except IUIBackup slot 9
// with a message id (the name check runs on the shared pool and posts
// {u32 result, u32 0}). One GUI thread drives an object at a time.
#pragma once

#include "AndroidRecords.h"
#include "IBuildNetwork.h"
#include "IUIBackup.h"
#include "IUICommon.h"
#include "IUIFileOperation.h"
#include "IUIImageOperation.h"

class QM_API IUIAndroidBackup : public IUICommon,
                                public IUIImageOperation,
                                public IUIBackup,
                                public IUIFileOperation,
                                public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 44;

    // slot 29: the ANDROID_BACKUP_TASK_SUMMARY of the task,
    // AndroidBackupSummarySize(groups) bytes for a new task, 2,936 for a
    // stored one (read from the back end, slot 103). Error 595 before a task
    // mode is chosen, 588 with the size needed for a null or short buffer.
    virtual DWORD GetTaskInfo(void* pSummary, DWORD* pSize) = 0;
    virtual DWORD Reserved30() = 0;  // slot 30: error 6
    virtual DWORD Reserved31() = 0;  // slot 31: error 6
    virtual DWORD Reserved32() = 0;  // slot 32: error 6
    // slot 33: the content-type flags of the next request.
    virtual DWORD SetSelectType(DWORD dwFlags) = 0;
    // slot 34: the phone to back up, copied; a null record is error 9.
    virtual DWORD SetSelectAndroidDevice(const ANDROID_DEVICE_INFO* pDevice) = 0;
};
