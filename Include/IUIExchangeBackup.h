// IUIExchangeBackup: the feature object of object-type id 26, the backup of
// Exchange databases. The GUI sets the Exchange account (slot 29), browses
// the live server through IBrowseExchangeBR and keeps the chosen items in
// the item filter (IExchangeFilter), sets the name and mode, destination,
// options and schedule through IUIBackup and IUIImageOperation, may have the
// size computed (slots 31 to 34, operation type 29, GUI message 4672
// {u64 size, u32 value}), reads the task information (slot 30) and starts
// the backup with Execute (IUICommon slot 7), followed through slot 15 until
// its progress record's state is 5.
//
// Every slot runs at once on the caller's thread, except IUIBackup slot 9
// and slot 33 with a message id (on the shared pool, posting their result)
// and the calculation slot 32 arms (the object's size thread). One GUI
// thread drives an object at a time.
#pragma once

#include "ExchangeBackupRecords.h"
#include "IBrowseExchangeBR.h"
#include "IBuildNetwork.h"
#include "IExchangeFilter.h"
#include "IUIBackup.h"
#include "IUICommon.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

// The own slots of both Exchange backup objects, in their order.
#define QM_EXCHANGE_BACKUP_SLOTS                                                                   \
    /* slot 29: checks the account with the back end (slot 166) and keeps it when both */          \
    /* texts were given and the check passed. A user name of 32 characters or more, or a */       \
    /* password of 64 or more, is refused (581) before anything is sent. */                       \
    virtual DWORD SetExchangeAccount(const WCHAR* pszUser, const WCHAR* pszPassword, BYTE cFlag,   \
                                     DWORD dwStamp) = 0;                                           \
    /* slot 30: the _UI_EXCHANGE_TASK_INFO of the task; 595 before a task mode, 588 with the */    \
    /* size needed in *pSize for a null or short buffer, 581 for a null size. */                   \
    virtual DWORD GetTaskInfo(void* pInfo, DWORD* pSize) = 0;                                      \
    /* slot 31: starts the back end's size calculation of the items. */                            \
    virtual DWORD StartCalcBackupSize() = 0;                                                       \
    /* slot 32: computes the size on the object's thread and posts 4672 with the context and */    \
    /* the value; arming it again while it runs restarts it with the new values. Answers 0. */     \
    virtual DWORD ArmCalcSizeThread(void* lpContext, DWORD dwValue, DWORD dwSpare) = 0;            \
    /* slot 33: the calculation's progress (operation type 29), at once or with a message id */    \
    /* on the shared pool. */                                                                      \
    virtual DWORD QueryCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,               \
                                        DWORD dwStamp, DWORD dwMsgId, void* lpContext) = 0;        \
    /* slot 34: stops the calculation; with a message id it posts {u32 stop result, u32 0} */      \
    /* and answers the posting's result. */                                                        \
    virtual DWORD CancelExchSizeProgress(DWORD dwStamp, DWORD dwMsgId, void* lpContext) = 0;

class QM_API IUIExchangeBackup : public IUICommon,
                                 public IUIImageOperation,
                                 public IUIBackup,
                                 public IBrowseExchangeBR,
                                 public IExchangeFilter,
                                 public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 26;
    QM_EXCHANGE_BACKUP_SLOTS

    IUIExchangeBackup() = default;
    ~IUIExchangeBackup() override = default;
};
