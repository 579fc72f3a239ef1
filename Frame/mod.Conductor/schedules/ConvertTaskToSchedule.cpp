/*
 * Refuses a null task or a missing command pack, then builds the back end's record on the stack
 * and returns the answer of the one back-end call unchanged.
 */
#include "schedules/ConvertTaskToSchedule.h"

#include "Platform.h"
#include "schedules/TaskRecordConversion.h"

DWORD CConvertTaskToSchedule::ConvertTaskToSchedule(const _UI_TASK_INFO* pTask) {
    if (!pTask) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    _QM_TASK_INFO_ record;
    // The record carries the destination password only for the call.
    ScopedWipe<_QM_TASK_INFO_> wipe(record);
    BuildScheduleTaskRecord(*pTask, &record);
    const CommandHeader header{QM_SCHEDULE_CONVERT_STAMP, 0};
    return m_lpCommandPack->ConvertTaskOp208(&header, &record, 0);
}
