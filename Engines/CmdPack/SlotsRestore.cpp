// The disk restore object's setting slots of the simulated command pack: the
// restore options switched on and off (160, 161) and the target path (74),
// each journaled and kept in SimMachine::restore.
#include <algorithm>
#include <cstring>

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

// Both restore objects send the path as a record of 260 wide characters.
DWORD CSimCommandPack::SetRestoreTargetPath(DWORD dwVersion, const void* pRecord, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(74, {dwVersion, dwZero}, {{pRecord, pRecord ? kTargetPathChars * sizeof(WCHAR) : 0}},
                  nullptr, 0, code))
        return code;
    if (!pRecord) return kBadParameter;
    WCHAR path[kTargetPathChars];
    std::memcpy(path, pRecord, sizeof path);
    const WCHAR* pEnd = std::find(path, path + kTargetPathChars, u'\0');
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().restore.targetPath.assign(path, static_cast<size_t>(pEnd - path));
    return 0;
}

DWORD CSimCommandPack::EnableRestoreOption(DWORD dwValue, DWORD dwZero, UINT64 u64Context) {
    return KeepSwitch(160, dwValue, dwZero, u64Context, true);
}

DWORD CSimCommandPack::DisableRestoreOption(DWORD dwValue, DWORD dwZero, UINT64 u64Context) {
    return KeepSwitch(161, dwValue, dwZero, u64Context, false);
}
