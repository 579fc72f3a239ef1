// IUIMultiDiskTask: lets the GUI of a clone or disk restore set up one disk
// or partition task, queue it, set up the next and take queued tasks back,
// and finally send all of them in one request. Slots 6 to 8, 11 and 12 are
// the choices of a partition task's destination (the kinds 2 logical, 4
// primary, 6 both, and the active choice); the layout adjustment level
// answers them. A further interface of the clone and disk restore features.
#pragma once

#include "QMTypes.h"

struct _UI_PARTITION_INFO;

class QM_API IUIMultiDiskTask {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIMultiDiskTask() {}

public:
    // slot 1: resets the whole task being set up, then does what slot 2 does.
    virtual DWORD InitSingleTask() = 0;
    // slot 2: resets the destination side of the task being set up.
    virtual DWORD InitSingleTaskDest() = 0;
    // slot 3: builds the request of the task being set up and queues it.
    virtual DWORD Push() = 0;
    // slot 4: takes the last queued task back.
    virtual DWORD Pop() = 0;
    // slot 5: takes every queued task back.
    virtual DWORD Clear() = 0;
    // slot 6: which kinds the destination of a partition task may take.
    virtual DWORD DetectDestStyleOptions(DWORD* pOptions) = 0;
    // slots 7 and 8: those options as stored.
    virtual DWORD SetDestStyleOptions(DWORD dwOptions) = 0;
    virtual DWORD GetDestStyleOptions(DWORD* pOptions) = 0;
    // slot 9: the destination partitions of the queued tasks; *pCount is the
    // room in and the number of queued tasks out.
    virtual DWORD GetQueuedPartitions(_UI_PARTITION_INFO* pOut, DWORD* pCount) = 0;
    // slot 10: 1 when a task writes over a system or boot partition.
    virtual DWORD CheckSystemPartitionInvolved(DWORD* pOut) = 0;
    // slots 11 and 12: the choice applied to the destination partition.
    virtual DWORD SetDestStyle(DWORD dwStyle) = 0;
    virtual DWORD GetDestStyle(DWORD* pStyle) = 0;
    // slot 13: the destination geometry state of the task being set up.
    virtual DWORD GetDestGeometryState(DWORD* pOut) = 0;
    // slots 14 and 15: save and restore the destination layout state.
    virtual DWORD BackupDiskAjustEnv() = 0;
    virtual DWORD RestoreDiskAjustEnv() = 0;
};
