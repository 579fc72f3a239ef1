// The disk manager's slots of the simulated command pack: each request is
// journaled whole and runs as the operation of type 12, started anew. A
// deletion also turns the partitions it names into free space; the disk
// list shows it after the next rescan (slot 31), as the real back end's
// list changes only when it is read again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "DiskManagerRecords.h"
#include "IUIDiskManager.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kOperationType = IUIDiskManager::kTypeId;
// No deletion request comes near this; a larger size is not copied.
constexpr DWORD kLargestDeletion = 1u << 24;

CSimBackend& Backend() {
    return CSimBackend::Get();
}

void StartOperation() {
    Backend().Machine().operations[kOperationType] = SimOperation{};
}

// The entry becomes an unallocated region of the same place and number.
void MakeFree(SimPartition& part) {
    const _PT_INFO old = part.info;
    part = SimPartition{};
    _PT_INFO& pt = part.info;
    pt.cDiskNo = old.cDiskNo;
    pt.dwDiskSignature = old.dwDiskSignature;
    pt.cPartNo = old.cPartNo;
    pt.cFileSystem = FS_UNALLOCATED;
    // The hidden sectors in front of the entry are freed with it (read as
    // values: the record is packed).
    const UINT64 u64Start = old.u64StartSector;
    const UINT64 u64Hidden = old.u64HiddenSectors < u64Start ? old.u64HiddenSectors : u64Start;
    pt.u64StartSector = u64Start - u64Hidden;
    pt.u64TotalSectors = old.u64TotalSectors + u64Hidden;
}

// Neighbouring free regions become one; the entries are numbered by their
// place again, as the fixture numbers them.
void MergeFree(SimDisk& disk) {
    std::vector<SimPartition> merged;
    for (SimPartition& part : disk.partitions) {
        if (!merged.empty() && part.info.cFileSystem == FS_UNALLOCATED &&
            merged.back().info.cFileSystem == FS_UNALLOCATED) {
            _PT_INFO& prev = merged.back().info;
            prev.u64TotalSectors =
                part.info.u64StartSector + part.info.u64TotalSectors - prev.u64StartSector;
            continue;
        }
        merged.push_back(std::move(part));
    }
    for (size_t i = 0; i < merged.size(); ++i) merged[i].info.cPartNo = static_cast<BYTE>(i);
    disk.partitions = std::move(merged);
    disk.layoutBlob.reset();
}

// The disks as they will be after the rescan, with the request's
// partitions free; kBadParameter when one of them is not there (nothing
// changes then).
DWORD DeletePartitions(const BYTE* pRequest, DWORD dwCount) {
    SimMachine& m = Backend().Machine();
    std::vector<SimDisk> disks = m.disksAfterRescan ? *m.disksAfterRescan : m.disks;
    std::vector<SimDisk*> touched;
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt;
        std::memcpy(&pt, pRequest + QM_DM_DELETE_HEAD_SIZE + size_t{i} * sizeof pt, sizeof pt);
        auto disk = std::find_if(disks.begin(), disks.end(),
                                 [&](const SimDisk& d) { return d.info.dwDiskNo == pt.cDiskNo; });
        if (disk == disks.end()) return kBadParameter;
        auto part = std::find_if(
            disk->partitions.begin(), disk->partitions.end(), [&](const SimPartition& p) {
                return p.info.cPartNo == pt.cPartNo && p.info.cFileSystem != FS_UNALLOCATED;
            });
        if (part == disk->partitions.end()) return kBadParameter;
        MakeFree(*part);
        touched.push_back(&*disk);
    }
    for (SimDisk* disk : touched) MergeFree(*disk);
    m.disksAfterRescan = std::move(disks);
    return 0;
}

}  // namespace

DWORD CSimCommandPack::DiskManagerRun2(DWORD dwVersion, const void* pRequest, DWORD dwSize,
                                       DWORD dwZero) {
    DWORD code = 0;
    const DWORD cbCopy = dwSize <= kLargestDeletion ? dwSize : 0;
    if (EnterCall(48, {dwVersion, dwSize, dwZero}, {{pRequest, cbCopy}}, nullptr, 0, code))
        return code;
    if (!pRequest || dwSize < sizeof(DiskManagerDeleteRequest) || dwSize != cbCopy)
        return kBadParameter;
    const BYTE* p = static_cast<const BYTE*>(pRequest);
    DWORD dwCount = 0;
    std::memcpy(&dwCount, p + offsetof(DiskManagerDeleteRequest, dwCount), sizeof dwCount);
    if (dwCount == 0 || DiskManagerDeleteRequestSize(dwCount) != dwSize) return kBadParameter;
    std::lock_guard<std::mutex> g(Backend().ModelLock());
    if (DWORD dwCode = DeletePartitions(p, dwCount)) return dwCode;
    StartOperation();
    return 0;
}

DWORD CSimCommandPack::DiskManagerRun0(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(49, {dwVersion, dwZero}, {{pRequest, sizeof(DiskManagerPartitionRequest)}},
                  nullptr, 0, code))
        return code;
    if (!pRequest) return kBadParameter;
    std::lock_guard<std::mutex> g(Backend().ModelLock());
    StartOperation();
    return 0;
}

DWORD CSimCommandPack::DiskManagerRun1(DWORD dwVersion, const void* pRequest, DWORD dwSize,
                                       DWORD dwZero) {
    DWORD code = 0;
    const DWORD cbCopy = dwSize == QM_DM_DISK_REQUEST_SIZE ? dwSize : 0;
    if (EnterCall(50, {dwVersion, dwSize, dwZero}, {{pRequest, cbCopy}}, nullptr, 0, code))
        return code;
    if (!pRequest || dwSize != QM_DM_DISK_REQUEST_SIZE) return kBadParameter;
    std::lock_guard<std::mutex> g(Backend().ModelLock());
    StartOperation();
    return 0;
}
