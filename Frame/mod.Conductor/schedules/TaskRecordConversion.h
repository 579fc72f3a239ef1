// The conversion of the back end's record of a stored task into the GUI's
// copy, as the scheduled-task manager hands it out. A plain function: safe
// for concurrent use on separate records.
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
