// IUIOutlookMailBackup: the feature object of object-type id 36, the backup
// of a local mail client's folders into a backup image. The GUI opens a
// client and walks its folders (IBrowseMail), keeps the chosen ones in the
// item filter (IExchangeFilter), sets the name and mode, destination,
// options and schedule through IUIBackup and IUIImageOperation, may have
// the size computed (slots 30 to 32 and 35, operation type 38, GUI message
// 4672 {u64 size, u32 value}), reads the task information (slot 29) and
// starts the backup with Execute (IUICommon slot 7, command-pack slot 242),
// followed through slot 15 until its progress record's state is 5.
//
// Every slot runs at once on the caller's thread, except IUIBackup slot 9
// and slot 31 with a message id (on the shared pool, posting their result)
// and the calculation slot 35 arms (the object's size thread). One GUI
// thread drives an object at a time.
#pragma once

#include "EmailBackupRecords.h"
#include "ExchangeBackupRecords.h"
#include "IBrowseMail.h"
#include "IBuildNetwork.h"
#include "IExchangeFilter.h"
#include "IUIBackup.h"
#include "IUICommon.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

class QM_API IUIOutlookMailBackup : public IUICommon,
                                    public IUIImageOperation,
                                    public IUIBackup,
                                    public IBrowseMail,
                                    public IExchangeFilter,
                                    public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 36;
    // slot 29: the _UI_EXCHANGE_TASK_INFO of the task; 595 before a task mode, 588 with the
    // size needed in *pSize for a null or short buffer, 581 for a null size.
    virtual DWORD GetTaskInfo(void* pInfo, DWORD* pSize) = 0;
    // slot 30: starts the back end's size calculation of the folders (slot 243).
    virtual DWORD StartCalcBackupSize() = 0;
    // slot 31: the calculation's progress (operation type 38), at once or with a message id
    // on the shared pool.
    virtual DWORD QueryCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                        DWORD dwStamp, DWORD dwMsgId, void* lpContext) = 0;
    // slot 32: stops the calculation; with a message id it posts {u32 stop result, u32 0}
    // and answers the posting's result.
    virtual DWORD CancelMailSizeProgress(DWORD dwStamp, DWORD dwMsgId, void* lpContext) = 0;
    // slots 33 and 34: the Express option and the mail option, kept for the next start and
    // size calculation.
    virtual void SetExpressOption(DWORD dwValue) = 0;
    virtual void SetMailOption(DWORD dwValue) = 0;
    // slot 35: computes the size on the object's thread and posts 4672 with the context and
    // the value; arming it again while it runs restarts it with the new values. Answers 0.
    virtual DWORD ArmCalcSizeThread(void* lpContext, DWORD dwValue, DWORD dwSpare) = 0;

    IUIOutlookMailBackup() = default;
    ~IUIOutlookMailBackup() override = default;
};
