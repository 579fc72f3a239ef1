// The disk restore object's setting slots of the simulated command pack: the
// restore options switched on and off (160, 161) and the target path (74),
// each journaled and kept in SimMachine::restore.
#include <algorithm>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr size_t kTargetPathChars = 260;

DWORD KeepSwitch(DWORD dwSlot, DWORD dwValue, DWORD dwZero, UINT64 u64Context, bool bOn) {
    DWORD code = 0;
    if (EnterCall(dwSlot, {dwValue, dwZero, u64Context}, {}, nullptr, 0, code)) return code;
    CSimBackend& b = CSimBackend::Get();
    std::lock_guard<std::mutex> g(b.ModelLock());
    SimRestoreModel& r = b.Machine().restore;
    r.switches[dwValue] = bOn;
    r.u64LastSwitchContext = u64Context;
    return 0;
}

}  // namespace

DWORD CSimCommandPack::SetRestoreTargetPath(DWORD dwVersion, const WCHAR* pPath, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(74, {dwVersion, dwZero}, {{pPath, kTargetPathChars * sizeof(WCHAR)}}, nullptr,
                  0, code))
        return code;
    if (!pPath) return kBadParameter;
    const WCHAR* pEnd = std::find(pPath, pPath + kTargetPathChars, u'\0');
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().restore.targetPath.assign(pPath, pEnd);
    return 0;
}

DWORD CSimCommandPack::EnableRestoreOption(DWORD dwValue, DWORD dwZero, UINT64 u64Context) {
    return KeepSwitch(160, dwValue, dwZero, u64Context, true);
}

DWORD CSimCommandPack::DisableRestoreOption(DWORD dwValue, DWORD dwZero, UINT64 u64Context) {
    return KeepSwitch(161, dwValue, dwZero, u64Context, false);
}
