// The predicted layout of a queued disk or partition task: the destination
// disk's cache entry as it will stand once the task has run, computed from
// the entry saved before it and the task's request body, and the log lines
// of a partition list. Plain functions, safe for concurrent use on separate
// entries.
#pragma once

#include <cstddef>
#include <vector>

#include "DiskRecords.h"
#include "disk/VirtualDisk.h"

// Where a request type keeps what the queue reads of it: the destination
// record of block 0, the live record of block 0, the block count and the
// size of a block (the blocks follow one another).
struct QueuedRequestLayout {
    size_t firstDestRecord;
    size_t firstLiveRecord;
    size_t blockCount;
    size_t blockBytes;
    size_t optionWord;  // 0: the request has no option word the queue reads
};

// Operation modes of a task (the disk operation level's).
constexpr DWORD QUEUED_TASK_DISK = 0;
constexpr DWORD QUEUED_TASK_PARTITION = 1;

// The entry after the task: a disk task (mode 0) lists the body's
// destination records; a partition task (mode 1) puts its destination
// record into the slot it restores, with free space around it, renumbers
// the list and rebuilds the layout blob; other modes change nothing
// (out stays as it is, result 0). A null body, or one too short for the
// blocks it counts: 0x32D17001 for a disk task, 0x35517001 for a partition
// task. cbBody is the body's length.
DWORD ApplyQueuedLayout(const BYTE* pBody, size_t cbBody, const QueuedRequestLayout& layout,
                        DWORD dwMode, const VirtualDiskEntry& saved, VirtualDiskEntry& out);

// Writes a partition list to the log (level 1), with a level-3 warning for
// a partition that does not start on a 4 KiB boundary.
void PrintVdisk(const std::vector<_PT_INFO>& list);
