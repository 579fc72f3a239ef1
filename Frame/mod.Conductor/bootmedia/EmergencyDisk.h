// CUIEmergencyDisk: the emergency boot disk (object-type id 21). It lists
// the drives that can take a boot medium (command-pack slot 52), keeps the
// user's choice in one boot-media request and sends it (slot 51), reporting
// the outcome as a usage event. All slots run on the caller's thread and take
// no lock of their own; the request lives as long as the object.
#pragma once

#include "BootMediaRecords.h"
#include "IUIEmergencyDisk.h"
#include "base/CUICommonImpl.h"

class CUIEmergencyDisk : public CUICommonImpl<IUIEmergencyDisk> {
public:
    CUIEmergencyDisk() = default;

    DWORD GetType() override { return IUIEmergencyDisk::kTypeId; }  // slot 6
    // slot 7 (ExecuteBootDriver): the request sent as it stands, with the
    // context's two u16 at 5728 and 5730, bit 1 set and bit 2 cleared.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    DWORD GetBootDevices(BootDeviceEntry* pEntries, DWORD* pCount) override;  // slot 29
    DWORD SetBootType(DWORD dwMediaKind, DWORD dwDeviceNumber,
                      const _UI_NET_PATH* pDestination) override;  // slot 30

    DWORD ExecuteBootDriver();
    const BootMediaRequest& Request() const { return m_Request; }

protected:
    ~CUIEmergencyDisk() override;

private:
    BootMediaRequest m_Request{};
};
