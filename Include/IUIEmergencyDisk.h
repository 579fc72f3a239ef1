// IUIEmergencyDisk: the feature object of object-type id 21, with which the
// GUI writes an emergency boot medium (an optical disc, a USB drive or an
// ISO file) through the back end: the drives that can take one (slot 29),
// the choice of medium (slot 30) and the write (IUICommon slot 7). Every slot
// runs synchronously on the caller's thread. Slots 31-35 are the common
// mixin's own virtuals.
#pragma once

#include "BootMediaRecords.h"
#include "IUICommon.h"

class QM_API IUIEmergencyDisk : public IUICommon {
public:
    static constexpr DWORD kTypeId = QM_EMERGENCY_DISK_TYPE_ID;

    // slot 29: with no buffer, or fewer records than drives, 0x24C and the
    // number of drives (at most 26) in *pCount; else one record per USB or
    // optical drive and their number in *pCount. Records past those filled
    // keep what the caller had there.
    virtual DWORD GetBootDevices(BootDeviceEntry* pEntries, DWORD* pCount) = 0;
    // slot 30: media kind 0 optical disc, 1 USB drive (the destination
    // ignored and cleared), 2 ISO file (the destination needed); another
    // kind is stored as given for the back end, the destination kept.
    virtual DWORD SetBootType(DWORD dwMediaKind, DWORD dwDeviceNumber,
                              const _UI_NET_PATH* pDestination) = 0;
};
