/*
 * Lists the drives that can take a boot medium, writes a medium, or does both in that order. The
 * target record is filled and the caller's password wiped before the feature object is made, and
 * text that does not fit ends the run there. A failed listing stops the write, and Execute runs
 * only after SetBootType has succeeded.
 */
#include "EmergencyDiskRoad.h"

#include <cstring>
#include <vector>

#include "ConsoleRoad.h"
#include "HostJson.h"
#include "IUIEmergencyDisk.h"
#include "StepPrinter.h"

namespace {

// Slot 29 twice: the count, then the records; the drives' JSON into `json`.
DWORD ListDrives(IUIEmergencyDisk* pDisk, StepPrinter& out, std::string& json) {
    DWORD dwCount = 0;
    DWORD r = pDisk->GetBootDevices(nullptr, &dwCount);
    // The call without a buffer should answer "too small" and set the count. Any other code is
    // reported as the step's result, and no drives are read.
    if (QMErrorNumber(r) != QMERR_BUFFER_SMALL) return out.Step("GetBootDevices", r);
    // At least one record is allocated, since data() of an empty vector may be null and would look
    // like the count query again.
    std::vector<BootDeviceEntry> entries(dwCount ? dwCount : 1);
    r = out.Step("GetBootDevices", pDisk->GetBootDevices(entries.data(), &dwCount));
    if (r) return r;
    json = ",\"drives\":[";
    // The second call can change dwCount, so the loop is also held to the records allocated.
    for (DWORD i = 0; i < dwCount && i < entries.size(); ++i) {
        const BootDeviceEntry& e = entries[i];
        const std::string name = WideToUtf8(
            std::u16string(e.szName, WideLengthBounded(e.szName, QM_BOOT_DEVICE_NAME_CHARS)));
        const char* kind = e.dwMediaKind == QM_BOOT_MEDIA_USB ? "usb" : "cd";
        out.Info(FormatNarrowString("drive %u %s flags %u %s", e.dwDeviceNumber, kind,
                                    static_cast<DWORD>(e.wFlags & 1), name.c_str()));
        json += FormatNarrowString("%s{\"device\":%u,\"kind\":\"%s\",\"flags\":%u,\"name\":%s}",
                                   i ? "," : "", e.dwDeviceNumber, kind,
                                   static_cast<DWORD>(e.wFlags & 1), JsonString(name).c_str());
    }
    json += "]";
    return 0;
}

}  // namespace

DWORD RunEmergencyDiskRoad(CHostSession& session, HostEmergencyDiskOptions& o) {
    StepPrinter out(session, "emergency-disk", o.bJson);
    _UI_NET_PATH target{};
    // Declared after target, so its destructor runs while target still exists, on every return
    // path.
    ScopedWipe<_UI_NET_PATH> wipe(target);
    const bool bIso = !o.iso.empty();
    const std::string path =
        !bIso || o.iso.rfind("\\\\", 0) == 0 ? o.iso : LinuxToWindowsPath(o.iso);
    const bool bFits = PutText(target.szPath, path) && PutText(target.szUserName, o.shareUser) &&
                       PutText(target.szPassword, o.sharePassword);
    // Done before bFits is looked at, so the caller's copy is cleared on the too-long path as
    // well.
    WipeSecret(o.sharePassword);
    DWORD dwResult = 0;
    if (!bFits) {
        dwResult = QMMakeResult(0, QMERR_ACCOUNT_TOO_LONG);
        out.FinalResult(dwResult);
        return dwResult;
    }
    IUIEmergencyDisk* pDisk = MakeFeature<IUIEmergencyDisk>(session, out, dwResult);
    if (!pDisk) return dwResult;
    std::string json;
    const bool bWrite = bIso || o.bUsb || o.bCd;
    if (o.bList || !bWrite) dwResult = ListDrives(pDisk, out, json);
    if (dwResult == 0 && bWrite) {
        // When several media are set, the ISO wins over USB and USB over CD.
        const DWORD dwKind = bIso     ? QM_BOOT_MEDIA_ISO
                             : o.bUsb ? QM_BOOT_MEDIA_USB
                                      : QM_BOOT_MEDIA_OPTICAL;
        out.Info(bIso ? "iso " + path
                      : FormatNarrowString("%s drive %u", o.bUsb ? "usb" : "cd", o.dwDevice));
        dwResult = out.Step("SetBootType", pDisk->SetBootType(dwKind, o.dwDevice, &target));
        if (dwResult == 0) dwResult = out.Step("ExecuteBootDriver", pDisk->Execute(0, 0, nullptr));
    }
    pDisk->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}
