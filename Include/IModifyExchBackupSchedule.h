// IModifyExchBackupSchedule and IModifyExchMailBackupSchedule: the schedule
// editors of a stored Exchange database backup task and of a stored
// Exchange mailbox backup task. The scheduled-task manager opens them
// (IScheduleManager slots 39 and 40) and has loaded the task into them; the
// GUI changes name, destination, options, schedule and items through the
// same interfaces as the backup objects (IUIExchangeBackup,
// IUIExchangeMailBackup), then renames (slot 30), moves the destination
// (slot 32, also IUICommon slot 7) and saves (slot 31). IUICommon slot 6
// answers 26 or 34, the backup object's id. The back end's work is followed
// and stopped as operation type 20 (slots 33 and 34, slot 33 also as
// IUICommon slot 15); the size of the items is computed on the editor's own
// thread (slot 35, operation type 29, GUI message 4672 {u64 size, u32
// value}).
//
// Called from the GUI's thread, one call at a time; slot 33 with a message
// id runs on the shared pool, the size calculation on the editor's thread.
#pragma once

#include "IBrowseExchangeBR.h"
#include "IBuildNetwork.h"
#include "IExchangeFilter.h"
#include "IScheduleEditor.h"
#include "IUIBackup.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

// The own slots of both Exchange editors, in their order (29 is
// IScheduleEditor::LoadTask: the record, then its filter blob; 581 for null
// data or data shorter than the record, 8 without memory).
#define QM_EXCHANGE_EDITOR_SLOTS                                                                 \
    /* slot 30: renames the stored task at once (command-pack slot 101). 9 for a null name or */ \
    /* no command pack; the back end's 642 is success when the held name already is the new */   \
    /* one, letter case aside. */                                                                \
    virtual DWORD SetTaskName(const WCHAR* pszName) = 0;                                         \
    /* slot 31: rebuilds the task from the loaded record, the mixins and the kept filter and */  \
    /* stores it (command-pack slot 173 or 229), reads the stored record back (103) and hands */ \
    /* it to the manager. Flags bit 1: the destination is checked first (IUIBackup slot 14). */  \
    /* 678 without a loaded task, filter, command pack or manager; 581 for a name or image */    \
    /* path that would move the image; nothing is sent on any of these. */                       \
    virtual DWORD SaveTask(DWORD dwFlags) = 0;                                                   \
    /* slot 32: moves the task's images to the held destination (command-pack slot 69); 581 */   \
    /* before LoadTask, without a command pack or for a path that would move the image. */       \
    virtual DWORD UpdateDestination() = 0;                                                       \
    /* slot 33: the progress of the editor's work (operation type 20), at once or queued. */     \
    virtual DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,    \
                                DWORD dwMsgId, void* lpContext) = 0;                             \
    /* slot 34: stops the editor's work (command-pack slot 97 with the value and type 20), at */ \
    /* once; 581 without a command pack. */                                                      \
    virtual DWORD Cancel(DWORD dwValue) = 0;                                                     \
    /* slot 35: computes the size of the kept items on the editor's thread and posts 4672 */     \
    /* with the context and the value; arming it again while it runs restarts it with the */     \
    /* new values. Answers 0. */                                                                 \
    virtual DWORD ArmCalcSizeThread(void* lpContext, DWORD dwValue, DWORD dwSpare) = 0;

class QM_API IModifyExchBackupSchedule : public IScheduleEditor,
                                         public IUIImageOperation,
                                         public IUIBackup,
                                         public IBrowseExchangeBR,
                                         public IExchangeFilter,
                                         public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 26;
    QM_EXCHANGE_EDITOR_SLOTS
};

class QM_API IModifyExchMailBackupSchedule : public IScheduleEditor,
                                             public IUIImageOperation,
                                             public IUIBackup,
                                             public IBrowseExchangeBR,
                                             public IExchangeFilter,
                                             public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 34;
    QM_EXCHANGE_EDITOR_SLOTS
};
