// CModifyExchMailBackupSchedule: the schedule editor of a stored Exchange
// mailbox backup task (IModifyExchMailBackupSchedule, type id 34), made by
// the manager's opening slot 40: CModifyExchScheduleImpl over the
// 12,949-byte _QM_EXCHANGE_BACKUP_EX, saved through command-pack slot 229,
// sized through slot 230, the stored filter kept with its count and no
// items (SetFilterCounted). Thread promises: those of
// CModifyExchScheduleImpl.
#pragma once

#include "apps/ModifyExchScheduleImpl.h"
#include "schedules/ScheduleEditorRows.h"

class CModifyExchMailBackupSchedule
    : public CModifyExchScheduleImpl<IModifyExchMailBackupSchedule, ExchangeMailboxEditorKind> {
public:
    explicit CModifyExchMailBackupSchedule(std::shared_ptr<CScheduleManagerLink> link)
        : CModifyExchScheduleImpl(std::move(link)) {}

protected:
    ~CModifyExchMailBackupSchedule() override { StopSizeThread(); }
};

// The maker of the manager's opening row 40.
ScheduleEditorParts MakeExchMailScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
