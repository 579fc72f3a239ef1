// The conversions between the back end's record of a stored task and the
// GUI's copy: into the GUI's, as the scheduled-task manager hands it out,
// and back, as the conversion object sends it to be stored as a scheduled
// task. Plain functions: safe for concurrent use on separate records.
#pragma once

#include "TaskInfo.h"

// The GUI state of a task state (QM_TASK_* to QM_UI_TASK_*); a pending cancel
// shows as QM_UI_TASK_CANCELLING whatever the state.
DWORD GuiTaskState(DWORD dwTaskState, bool bCancelPending);

// Fills the fields of *pOut that the GUI's record takes from *pRecord (bits
// 2 to 31 at offset 180 and the reserved bytes stay as they were); texts are
// read within their fields and cut to the GUI's, always terminated. Nothing
// happens when either pointer is null.
void ConvertTaskRecord(const _QM_TASK_INFO_* pRecord, _UI_TASK_INFO* pOut, bool bCancelPending);

// Fills *pRecord, zeroed first, from the GUI's record: the id, the name,
// the task flags (bit 0 from bit 0 at 180, bit 1 from bit 0 at 184, bit 31
// from bit 1 at 180), the creation stamp, the schedule block whole, the
// last result, the value at 196 (to 972), the destination path and
// account, the task type byte and the comment. Texts are read within the
// GUI's fields and cut to at most 259 characters of path, always
// terminated; the state and the container size stay 0.
void BuildScheduleTaskRecord(const _UI_TASK_INFO& task, _QM_TASK_INFO_* pRecord);
