// IUIVMDiskAdjust: the partition layout of each virtual disk of a conversion
// into a virtual machine or a restore into virtual-disk files. The GUI walks
// the layout of one virtual disk (the current disk, chosen by slot 3) and
// moves or resizes its partitions. A further interface of the clone and
// disk restore features, beside IUIVMConfig.
#pragma once

#include "QMTypes.h"

struct _UI_PARTITION_INFO;

class QM_API IUIVMDiskAdjust {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIVMDiskAdjust() {}

public:
    // slot 1: checks and corrects an edited partition of the virtual disk
    // the record's first byte names.
    virtual DWORD CheckVMPartitionPosition(_UI_PARTITION_INFO* pInfo) = 0;
    // slot 2: stores the edited partition in that disk's layout.
    virtual DWORD ModifyVMPartition(_UI_PARTITION_INFO* pInfo) = 0;
    // slot 3: the virtual disk of the index becomes the current disk; its
    // first partition.
    virtual DWORD GetFirstVMPartition(DWORD dwIndex, _UI_PARTITION_INFO* pOut) = 0;
    // slots 4 and 5: the next partition and the free region of the current disk.
    virtual DWORD GetNextVMPartition(_UI_PARTITION_INFO* pOut) = 0;
    virtual DWORD GetVMFreeRegion(_UI_PARTITION_INFO* pOut) = 0;
};
