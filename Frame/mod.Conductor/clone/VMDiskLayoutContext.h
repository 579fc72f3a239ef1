// VMDiskLayoutContext: the partition layout of one virtual disk, owned by the
// virtual-machine settings level (one per virtual disk). It owns its layout
// objects; a context whose build failed (or was not run) holds none. Belongs
// to one feature object and its thread.
#pragma once

#include <memory>

#include "disk/DiskAllcation.h"
#include "disk/PartitionCorrector.h"
#include "disk/PtAllocation.h"

struct VMDiskLayoutContext {
    std::unique_ptr<CDiskAllcation> pAllocation;      // the source partitions on the virtual disk
    std::unique_ptr<CPtAllocation> pSecond;           // always empty in this use
    std::unique_ptr<CPartitionCorrector> pCorrector;  // the layout as the GUI edits it

    bool HasLayout() const { return pAllocation && pCorrector; }
    // The allocation follows the partitions as the GUI edited them.
    DWORD UpdateAllocation() {
        if (!pAllocation) return 0;
        return pAllocation->LoadPartitionList(pCorrector.get());
    }
    void Release() {
        pAllocation.reset();
        pSecond.reset();
        pCorrector.reset();
    }
};
