// CModifyExchBackupSchedule: the schedule editor of a stored Exchange
// database backup task (IModifyExchBackupSchedule, type id 26). The
// scheduled-task manager makes it for one task (its opening slot 39); the
// body is CModifyExchScheduleImpl over the _QM_EXCHANGE_BACKUP: saved
// through command-pack slot 173, sized through slot 174, the stored filter
// kept with its items (SetFilter). Thread promises: those of
// CModifyExchScheduleImpl.
#pragma once

#include "apps/ModifyExchScheduleImpl.h"
#include "schedules/ScheduleEditorRows.h"

class CModifyExchBackupSchedule
    : public CModifyExchScheduleImpl<IModifyExchBackupSchedule, ExchangeDatabaseEditorKind> {
public:
    explicit CModifyExchBackupSchedule(std::shared_ptr<CScheduleManagerLink> link)
        : CModifyExchScheduleImpl(std::move(link)) {}

protected:
    ~CModifyExchBackupSchedule() override { StopSizeThread(); }
};

// The maker of the manager's opening row 39.
ScheduleEditorParts MakeExchScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
