// The part of the host's `tasks edit` road that edits a stored Exchange
// database or mailbox backup task (backup types 10-13 and 14-17): the
// scheduled-task manager opens the task's editor (its slot 39 or 40), the
// name, comment, schedule and destination change, the size of the kept
// items may be computed, the task is saved and, with a new destination,
// moved there while its progress is shown. Used from the host's main thread.
#pragma once

#include "IScheduleManager.h"
#include "StepPrinter.h"
#include "TaskEditRoad.h"

// The opening slot of a stored task by the backup type the manager lists it
// with: 39 (10-13), 40 (14-17), 41 for an Outlook mail task (18-25, whose
// editor the generic edit road drives), or 0 for another task.
DWORD ExchangeEditorSlotOf(IScheduleManager* pManager, const GUID& id);

// 0, or the first failing step's code; with a destination the move's result.
DWORD RunExchangeTaskEdit(IScheduleManager* pManager, DWORD dwSlot, const GUID& id,
                          const HostTaskEditOptions& o, StepPrinter& out);
