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

namespace sim_tasks {

// Parses the container, stores its task (one of the same id is replaced)
// and starts a run as `dwOperationType`: 0, or 87 for a container whose
// index does not lie inside it or whose part 1 is shorter than
// `cbMinRequest`.
DWORD StoreTaskAndRun(const void* pContainer, DWORD cbContainer, size_t cbMinRequest,
                      DWORD dwOperationType);
// Stores a task whose record is made (one of the same id is replaced) and
// starts a run as its operation type; answers 0.
DWORD StoreTaskRecordAndRun(SimStoredTask task);

// Stores a plain request (no container; kept as part 1) as the task under
// the id at its start and starts a run as `dwOperationType`: 0, or 87 for
// a request shorter than `cbMinRequest`.
DWORD StoreRequestAndRun(const void* pRequest, DWORD cbRequest, size_t cbMinRequest,
                         DWORD dwOperationType);

// The parts of a packed container by tag; false when its trailer or an
// entry of its index does not lie inside it.
bool ParseTaskContainer(const void* pContainer, size_t cbContainer,
                        std::map<DWORD, std::vector<uint8_t>>& parts);
// The stored record of a task made from its request (a block of the common
// task layout, at least 11,832 bytes) and the size it was sent with.
std::vector<uint8_t> TaskRecordOfRequest(const std::vector<uint8_t>& request, DWORD cbSent);

}  // namespace sim_tasks
