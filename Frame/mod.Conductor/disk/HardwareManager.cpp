#include "disk/HardwareManager.h"

#include <new>
#include <string>

#include "Platform.h"
#include "disk/VirtualDisk.h"
#include "frame/EngineLoader.h"

namespace {
constexpr char kNetworkDriveLibrary[] = "DURuzAdovu.dll";
constexpr char kInstallDriverExport[] = "InstallDriver";
}  // namespace

DWORD CHardwareManager::InstallDriver(const WCHAR* pszDriverPath) {
    if (!pszDriverPath) return QM_ERROR(QMERR_INVALID);
    // The library takes a narrow path. One that the narrow form cannot hold
    // exactly would name another file once converted: it is refused.
    std::string path;
    try {
        if (!WideToUtf8Exact(WideView(pszDriverPath), path)) {
            QM_LOG(3, "[Conductor] InstallDriver: the driver path has no exact narrow form\n");
            return QM_ERROR(QMERR_INVALID);
        }
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }

    auto pfnInstall = reinterpret_cast<PFN_InstallDriver>(
        GetProcFromModule(kNetworkDriveLibrary, kInstallDriverExport));
    if (!pfnInstall) {
        QM_LOG(3, "[Conductor] InstallDriver: %S or its export %S is missing\n",
               kNetworkDriveLibrary, kInstallDriverExport);
        return QM_ERROR(QMERR_DRIVER_NOT_INSTALLED);
    }
    QM_LOG(1, "[Conductor] InstallDriver start\n");
    const int nResult = pfnInstall(path.c_str());
    QM_LOG(1, "[Conductor] InstallDriver nResult = %d\n", nResult);
    if (nResult == 0) return QM_ERROR(QMERR_DRIVER_NOT_INSTALLED);

    // The disks the driver makes visible join the list; the rescan's own
    // result does not change the installation's.
    if (CVirtualDisk* pList = CVirtualDisk::GetInstance(m_lpCommandPack)) pList->RefreshDisk(0);
    return 0;
}
