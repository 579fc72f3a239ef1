// IUIHardwareManager: the feature object of object-type id 14. It installs a
// device driver and then makes the live disk list rescan, so that the disks
// the driver makes visible appear in it; its IUIDiskInfo part reads them.
#pragma once

#include "IUICommon.h"
#include "IUIDiskInfo.h"

class QM_API IUIHardwareManager : public IUICommon, public IUIDiskInfo {
public:
    static constexpr DWORD kTypeId = 14;

    // slot 29: installs the driver at the path (UTF-16, terminated) and, when
    // that succeeds, rescans the live disk list before it returns (about 5
    // seconds). 0 when the driver was installed; error 581 for a null path or
    // one the narrow form cannot hold exactly, error 112 when the driver was
    // not installed.
    virtual DWORD InstallDriver(const WCHAR* pszDriverPath) = 0;
};
