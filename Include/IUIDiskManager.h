// IUIDiskManager: the feature object of object-type id 12, the GUI's disk
// management actions. The GUI lists disks and partitions through the disk
// interfaces, selects partitions or a disk, chooses the action with slot 29
// and runs it with Execute (IUICommon slot 7): an operation on one
// partition, on a disk, the deletion of the selected partitions (checked
// beforehand by slot 32), or the system's iSCSI panel.
//
// Three tables: this one (IUICommon slots 0-28, then 29-34), IUIDiskInfo and
// IUIDiskOperation. Slots 29-34 check nothing.
#pragma once

#include "IUICommon.h"
#include "IUIDiskInfo.h"
#include "IUIDiskOperation.h"

// The actions of slot 29; any other value makes Execute log it and do nothing.
enum : DWORD {
    DISK_MANAGER_PARTITION = 0,  // one selected partition, command-pack slot 49
    DISK_MANAGER_DISK = 1,       // the selected source disk, slot 50
    DISK_MANAGER_DELETE = 2,     // the request slot 32 built and checked, slot 48
    DISK_MANAGER_ISCSI = 3,      // the iSCSI panel; nothing goes to the back end
    DISK_MANAGER_NONE = 0xFFFFFFFF,
};

class QM_API IUIDiskManager : public IUICommon, public IUIDiskInfo, public IUIDiskOperation {
public:
    static constexpr DWORD kTypeId = 12;

    // slot 29: the action Execute runs; 0.
    virtual DWORD SetManagerType(DWORD dwType) = 0;
    // slot 30: the value the deletion request carries at 5728 when sent.
    virtual void SetRequestValue(DWORD dwValue) = 0;
    // slot 31: that value.
    virtual DWORD GetRequestValue() = 0;
    // slot 32: builds the deletion request from the selected partitions, in
    // selection order, and checks each partition's attributes (boot or
    // system, protected, read-only, virtual-disk file, mounted, offline or
    // bad are refused). The first refusal is the result and discards the
    // request.
    virtual DWORD CheckPartitionAttributeDeletion() = 0;
    // slot 33: bit 0 becomes bit 3 of the partition request's flag word (1
    // after construction).
    virtual void SetRequestFlag(DWORD dwFlag) = 0;
    // slot 34: that flag.
    virtual DWORD GetRequestFlag() = 0;
};
