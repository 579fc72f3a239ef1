// What the slots that start a backup task share (SlotsTasks.cpp): a task
// container becomes a stored task and starts a run of the task's operation
// type. Safe for concurrent use (the model's lock is taken inside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "CmdPack/SimMachine.h"
#include "QMTypes.h"
#include "TaskInfo.h"

namespace sim_tasks {

// Parses the container, stores its task (one of the same id is replaced)
// and starts a run as `dwOperationType`: 0, or 87 for a container whose
// index does not lie inside it or whose part 1 is shorter than
// `cbMinRequest`.
DWORD StoreTaskAndRun(const void* pContainer, DWORD cbContainer, size_t cbMinRequest,
                      DWORD dwOperationType);
// StoreTaskAndRun for an application backup's container, whose part 1 is
// a record of `cbRecord` bytes (the common block with `dwTailShift` bytes
// of its own inserted at 9120) and the item filter: the stored record
// carries the record size at 992 and the image password and comment from
// the moved tail.
DWORD StoreAppTaskAndRun(const void* pContainer, DWORD cbContainer, DWORD cbRecord,
                         DWORD dwTailShift, DWORD dwOperationType);
// Stores a task whose record is made (one of the same id is replaced) and
// starts a run as its operation type; answers 0.
DWORD StoreTaskRecordAndRun(SimStoredTask task);

// Stores a plain request (no container; kept as part 1) as the task under
// the id at its start and starts a run as `dwOperationType`: 0, or 87 for
// a request shorter than `cbMinRequest`.
DWORD StoreRequestAndRun(const void* pRequest, DWORD cbRequest, size_t cbMinRequest,
                         DWORD dwOperationType);

// Runs the stored task of the id as the manager's slots 113 and 114 do
// (described in SimMachine.h); 657 for an id not stored. Takes the model's
// lock.
DWORD RunStoredTask(const void* pTaskId);
// Ends the run of a stored task: its record takes the state and the result
// and an end event is kept; nothing for an id not stored or a task not
// running. The model's lock is held by the caller.
void EndStoredTaskRun(SimMachine& m, const std::vector<uint8_t>& taskId, DWORD dwState,
                      DWORD dwResult);
// The parts of a packed container by tag; false when its trailer or an
// entry of its index does not lie inside it.
bool ParseTaskContainer(const void* pContainer, size_t cbContainer,
                        std::map<DWORD, std::vector<uint8_t>>& parts);
// The stored record of a task made from its request (a block of the common
// task layout, at least 11,832 bytes) and the size it was sent with.
std::vector<uint8_t> TaskRecordOfRequest(const std::vector<uint8_t>& request, DWORD cbSent);

// Sets the category byte of the stored task whose id begins part 1 of the
// container; nothing for a task not stored. Takes the model's lock.
void SetStoredTaskCategory(const void* pContainer, DWORD cbContainer, BYTE cCategory);

// Ends a destination move whose query saw state 5 (the model's lock held):
// the task's record takes the new location; nothing for a task not stored.
void FinishDestinationMove(SimMachine& m, const SimOperation& op);

// The stand-in's packing of stored data (described in SimMachine.h), and
// its inverse: false for data not in that packing.
std::vector<uint8_t> PackStoredData(const std::vector<uint8_t>& data);
bool UnpackStoredData(const uint8_t* p, size_t cb, std::vector<uint8_t>& out);
// Part 1 of a fixture task of an Exchange backup type (10-13 databases,
// 14-17 mailboxes; empty for another): the record made from the task's
// (id, name, flags, schedule, image location, kind code, comment) and a
// filter blob naming the model's first database or mailbox.
std::vector<uint8_t> ExchangeTaskPart(const _QM_TASK_INFO_& q);
// Part 1 of a fixture task of an Outlook mail backup type (18-21 Outlook
// express, 22-25 Microsoft Outlook; empty for another): the 12,431-byte
// record made from the task's, its client code set, and a filter blob
// naming "Inbox".
std::vector<uint8_t> OutlookTaskPart(const _QM_TASK_INFO_& q);
// A counted filter blob naming one item.
std::vector<uint8_t> OneItemFilterBlob(const std::u16string& item);
// A tagged container of the parts, in tag order.
std::vector<uint8_t> PackTaskContainer(const std::map<DWORD, std::vector<uint8_t>>& parts);

}  // namespace sim_tasks
