// IModifyOutlookMailBackupSchedule: the schedule editor of a stored Outlook
// mail backup task. The scheduled-task manager opens it (IScheduleManager
// slot 41) and has loaded the task into it; the GUI changes name,
// destination, options, schedule and mail selection through the same
// interfaces as the Outlook mail backup object (IUIOutlookMailBackup),
// declares the task's mail client (slot 35) and saves (slot 31, command-pack
// slot 245). IUICommon slot 6 answers 36, the mail backup's id. The
// editor's work is followed and stopped as operation type 20; its size
// estimate runs on a thread of its own as operation type 38 and posts GUI
// message 4672 {u64 size, u32 value}.
//
// Called from the GUI's thread, one call at a time; the size estimate that
// slot 40 arms runs on the editor's own thread.
#pragma once

#include "IBrowseMail.h"
#include "IBuildNetwork.h"
#include "IExchangeFilter.h"
#include "IScheduleEditor.h"
#include "IUIBackup.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

class QM_API IModifyOutlookMailBackupSchedule : public IScheduleEditor,
                                                public IUIImageOperation,
                                                public IUIBackup,
                                                public IBrowseMail,
                                                public IExchangeFilter,
                                                public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 36;
    // slot 29 (IScheduleEditor::LoadTask): the container's part 1, the
    // 12,431-byte _QM_EMAIL_BACKUP with its filter blob behind.

    // slot 30: renames the stored task at once (command-pack slot 101).
    virtual DWORD SetTaskName(const WCHAR* pszName) = 0;
    // slot 31: rebuilds the task from the loaded record and the mixins,
    // stores it (command-pack slot 245), reads the stored record back and
    // hands it to the manager. Flags bit 1: the destination is checked first.
    virtual DWORD SaveTask(DWORD dwFlags) = 0;
    // slot 32: moves the task's images to the held destination (slot 69).
    virtual DWORD UpdateDestination() = 0;
    // slot 33: the progress of the editor's work (operation type 20).
    virtual DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                DWORD dwMsgId, void* lpContext) = 0;
    // slot 34: stops the editor's work (command-pack slot 97 with the value
    // and type 20), at once; 581 without a command pack.
    virtual DWORD Cancel(DWORD dwValue) = 0;
    // slot 35: the task's mail client as the GUI declares it: 0 "Outlook
    // express", 1 "Microsoft Outlook"; a null pointer leaves it. Until then
    // the editor holds 4, and a save keeps the client code as loaded.
    virtual void SetMailType(const DWORD* pdwMailType) = 0;
    // slot 36: the kind slot 35 declared, or 4.
    virtual DWORD GetMailType() = 0;
    // slot 37: 1 when the loaded task's Express option is set, else 0
    // (also before a load).
    virtual DWORD GetExpressOption() = 0;
    // slot 38: sets or clears the loaded task's Express option (1 for an
    // "Outlook express" task, 2 for another); nothing before a load.
    virtual void SetExpressOption(DWORD dwOn) = 0;
    // slot 39: sets (any value but 0) or clears the loaded task's mail
    // option; nothing before a load.
    virtual void SetMailOption(DWORD dwOn) = 0;
    // slot 40: estimates the size of the kept selection on the editor's
    // thread and posts 4672 with the context and the value; arming it again
    // while it runs stops the estimate and starts a new one. Answers 0.
    virtual DWORD ArmCalcSizeThread(void* lpContext, DWORD dwValue, DWORD dwSpare) = 0;
};
