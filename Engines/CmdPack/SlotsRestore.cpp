// The disk restore object's slots of the simulated command pack: the
// restore options switched on and off (160, 161), the target path (74), the
// disk, partition and system restore (85) and the restore into virtual-disk
// files (86), each journaled and kept in SimMachine::restore.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "DiskRestoreRecords.h"
#include "QueuedRequestHeader.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr size_t kTargetPathChars = 260;
constexpr DWORD kRestoreOperationType = 3;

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
    B().Machine().restore.targetPath.assign(static_cast<const WCHAR*>(path), pEnd);
    return 0;
}

DWORD CSimCommandPack::EnableRestoreOption(DWORD dwValue, DWORD dwZero, UINT64 u64Context) {
    return KeepSwitch(160, dwValue, dwZero, u64Context, true);
}

DWORD CSimCommandPack::DisableRestoreOption(DWORD dwValue, DWORD dwZero, UINT64 u64Context) {
    return KeepSwitch(161, dwValue, dwZero, u64Context, false);
}

// A bare request or a batch of packets, each body at least one request with
// room for the blocks it counts; anything else is refused (87) and nothing
// is kept. A taken restore runs as operation type 3 to its end.
DWORD CSimCommandPack::StartDiskRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                        DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(85, {dwVersion, cbRequest, dwZero}, {{pRequest, pRequest ? cbRequest : 0}},
                  nullptr, 0, code))
        return code;
    std::vector<QueuedRequestView> views;
    if (!ReadQueuedRequestBatch(pRequest, cbRequest, views)) return kBadParameter;
    for (const QueuedRequestView& v : views) {
        if (v.cbBody < sizeof(_QM_DISK_RESTORE)) return kBadParameter;
        DWORD dwBlocks = 0;
        std::memcpy(&dwBlocks, v.pBody + offsetof(_QM_DISK_RESTORE, dwBlockCount), sizeof dwBlocks);
        const UINT64 cbNeeded = offsetof(_QM_DISK_RESTORE, blocks) +
                                UINT64{dwBlocks} * sizeof(PartitionPairBlock);
        if (dwBlocks == 0 || cbNeeded > v.cbBody) return kBadParameter;
        if (v.dwCommand != 0 && v.dwCommand != QM_DISK_RESTORE_COMMAND) return kBadParameter;
    }
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimRestoreModel& r = B().Machine().restore;
    r.requests.clear();
    r.requestCommands.clear();
    for (const QueuedRequestView& v : views) {
        r.requests.emplace_back(v.pBody, v.pBody + v.cbBody);
        r.requestCommands.push_back(v.dwCommand);
    }
    ++r.dwRestoreCalls;
    B().Machine().operations[kRestoreOperationType] = SimOperation{};
    return 0;
}

// A request holding its configuration block, its count and room for every
// record it counts (and the zero one after them); anything else is refused
// (87) and nothing is kept. A taken restore runs as operation type 3.
DWORD CSimCommandPack::StartRestoreToVirtualDisk(DWORD dwVersion, const void* pRequest,
                                                 DWORD cbRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(86, {dwVersion, cbRequest, dwZero}, {{pRequest, pRequest ? cbRequest : 0}},
                  nullptr, 0, code))
        return code;
    if (!pRequest || cbRequest < sizeof(VirtualDiskRestoreRequest)) return kBadParameter;
    const BYTE* p = static_cast<const BYTE*>(pRequest);
    DWORD dwRecords = 0;
    std::memcpy(&dwRecords, p + offsetof(VirtualDiskRestoreRequest, dwRecordCount),
                sizeof dwRecords);
    if (dwRecords == 0 || VirtualDiskRestoreRequestSize(dwRecords) > cbRequest)
        return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimRestoreModel& r = B().Machine().restore;
    r.virtualDiskRequest.assign(p, p + cbRequest);
    ++r.dwVirtualDiskCalls;
    B().Machine().operations[kRestoreOperationType] = SimOperation{};
    return 0;
}
