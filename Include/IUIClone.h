// IUIClone: the feature object of object-type id 5, the clone wizards. The
// GUI chooses a source disk (or partition, or the system) and a destination
// through IUIDiskOperation, lets IUIDiskAdjust fit the layout, sets the
// options and calls Execute (IUICommon slot 7): a disk or partition clone is
// queued with the tasks pushed before it (IUIMultiDiskTask) and sent to the
// back end in one request.
//
// Seven tables, in this order: this one (IUICommon slots 0-28, then 29-31),
// IUIDiskOperation, IUIDiskInfo, IUIDiskAdjust, IUIVMConfig, IUIVMDiskAdjust
// and IUIMultiDiskTask. Behind slot 31 the object's table goes on with its
// levels' own operations, which the GUI does not call.
//
// Every slot runs on the caller's thread; one GUI thread drives an object at
// a time.
#pragma once

#include "IUICommon.h"
#include "IUIDiskAdjust.h"
#include "IUIDiskInfo.h"
#include "IUIDiskOperation.h"
#include "IUIMultiDiskTask.h"
#include "IUIVMConfig.h"
#include "IUIVMDiskAdjust.h"

class QM_API IUIClone : public IUICommon,
                        public IUIDiskOperation,
                        public IUIDiskInfo,
                        public IUIDiskAdjust,
                        public IUIVMConfig,
                        public IUIVMDiskAdjust,
                        public IUIMultiDiskTask {
public:
    static constexpr DWORD kTypeId = 5;

    // slot 29: 1 when the source holds a system (mode 2, or mode 0 with a
    // boot and a system partition in the destination layout) and the
    // destination disk is a USB disk without bit 5 of its flags; else 0.
    virtual DWORD IsOptionalCloneOptionAvailable() = 0;
    // slot 30: the clone option, flag bit 9 of every clone request.
    virtual void SetCloneOption(DWORD dwValue) = 0;
    virtual DWORD GetCloneOption() = 0;  // slot 31
};
