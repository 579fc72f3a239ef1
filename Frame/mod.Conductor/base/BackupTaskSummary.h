// The summary of a backup task that the backup objects hand the GUI through
// IUICommon slot 8: the fields of a task record (_QM_TASK_INFO_) taken from
// the request that their last Execute built. The record carries the image
// location with its network password, as the task record does: it is for
// the GUI only and is never logged. Plain function.
#pragma once

#include "QMTypes.h"

// Writes only the summary's bytes of the caller's record (id, name, flag
// bits 0 and 31, stamp, schedule section, the size argument at 992, image
// location, kind code, schedule class and a zero category); every other
// byte stays as the caller gave it. The request is read within its first
// 9118 bytes, the record written within its first 2135.
void FillBackupTaskSummary(const void* pRequest, void* pRecord, DWORD dwSize);
