// What every new task gets when a backup or restore object submits it: a new
// task id and the creation stamp of local time. Plain functions, safe for
// concurrent use.
#pragma once

#include "QMTypes.h"

constexpr size_t QM_TASK_STAMP_SIZE = 8;

// A new GUID into the 16-byte buffer. The buffer is zeroed first, so it
// holds zeros should the system have no random bytes to give.
void CreateTaskGuid(GUID* pTaskId);

// The local time as a task creation stamp: u16 year, then month (1-12),
// day, hour, minute, second and weekday (0 = Sunday) as one byte each, into
// an 8-byte buffer. Always 1; a null buffer is left alone.
DWORD GetLocalTimeStamp(void* pStamp);
