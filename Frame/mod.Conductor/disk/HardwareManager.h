// CHardwareManager: the feature object of object-type id 14. It installs a
// device driver through the product's network-drive library and then rescans
// the live disk list, whose disks and partitions its IUIDiskInfo part reads.
//
// Thread promises: as every feature object (see CUICommonImpl). InstallDriver
// runs on the calling thread and blocks for the installation and the rescan,
// which holds the live list's lock for its 5-second wait.
#pragma once

#include "IUIHardwareManager.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIDiskInfoImpl.h"

// The network-drive library's export: a narrow, terminated path in; nonzero
// when the driver was installed.
typedef int (*PFN_InstallDriver)(const char* pszDriverPath);

class CHardwareManager : public CUIDiskInfoImpl<CUICommonImpl<IUIHardwareManager>> {
public:
    CHardwareManager() = default;

    DWORD GetType() override { return IUIHardwareManager::kTypeId; }  // slot 6
    // slot 16 stays the common level's: the hardware manager looks up no
    // drive letters.
    DWORD RefreshInfo(BYTE cDriveLetter, void* pPartitionOut) override {
        return CUICommonImpl<IUIHardwareManager>::RefreshInfo(cDriveLetter, pPartitionOut);
    }
    DWORD InstallDriver(const WCHAR* pszDriverPath) override;  // slot 29

protected:
    ~CHardwareManager() override = default;
};
