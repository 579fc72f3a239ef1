// The clone object's slots of the simulated command pack: the conversion
// into virtual-disk files (87) and a disk or partition clone (93),
// journaled, kept in SimMachine::clone and run as operation type 5; a
// clone's end writes the copied partitions onto the destination disk
// (SimCloneModel.h).
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "DiskCloneRecords.h"
#include "QueuedRequestHeader.h"
#include "VirtualDiskConversionRecords.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kCloneOperationType = 5;
constexpr UINT64 kGptTail = 33;       // the backup table at the end of a GPT disk
constexpr UINT64 kFirstStart = 2048;  // where the first entry of a disk starts
constexpr UINT64 kMinFreeGap = 2048;  // a smaller gap is alignment, not a free entry

DWORD U32At(const uint8_t* p, size_t at) {
    DWORD v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// The blocks a body counts, 0 when it does not hold them.
DWORD BlocksOf(const uint8_t* p, size_t cb) {
    if (cb < sizeof(_QM_DISK_CLONE)) return 0;
    const DWORD n = U32At(p, offsetof(_QM_DISK_CLONE, dwBlockCount));
    const UINT64 cbNeeded =
        offsetof(_QM_DISK_CLONE, blocks) + UINT64{n} * sizeof(PartitionPairBlock);
    return cbNeeded <= cb ? n : 0;
}

_PT_INFO FreeEntry(const SimDisk& d, UINT64 start, UINT64 total) {
    _PT_INFO pt{};
    pt.cDiskNo = static_cast<BYTE>(d.info.dwDiskNo);
    pt.dwDiskSignature = d.info.dwSignature;
    pt.cFileSystem = FS_UNALLOCATED;
    pt.u64StartSector = start;
    pt.u64TotalSectors = total;
    pt.dwSectorWord = d.info.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
    return pt;
}

// The allocated entries in order of their start, with the free gaps between
// them and up to the end, numbered in order.
void Renumber(SimDisk& d, std::vector<_PT_INFO> allocated) {
    std::sort(allocated.begin(), allocated.end(), [](const _PT_INFO& a, const _PT_INFO& b) {
        return a.u64StartSector < b.u64StartSector;
    });
    const UINT64 end = d.info.u64TotalSectors - ((d.info.wFlags & DISK_FLAG_GPT) ? kGptTail : 0);
    std::vector<SimPartition> out;
    UINT64 at = kFirstStart;
    auto gap = [&](UINT64 upTo) {
        if (upTo > at && upTo - at >= kMinFreeGap) out.push_back({FreeEntry(d, at, upTo - at), {}});
    };
    for (const _PT_INFO& pt : allocated) {
        gap(pt.u64StartSector);
        out.push_back({pt, {}});
        at = std::max(at, pt.u64StartSector + pt.u64TotalSectors);
    }
    gap(end);
    for (size_t i = 0; i < out.size(); ++i) out[i].info.cPartNo = static_cast<BYTE>(i);
    d.partitions = std::move(out);
    d.layoutBlob.reset();
}

// A destination record as the destination disk lists it.
_PT_INFO AsLiveRecord(const SimDisk& d, const _PT_INFO& dest) {
    _PT_INFO pt = dest;
    pt.cDiskNo = static_cast<BYTE>(d.info.dwDiskNo);
    pt.dwDiskSignature = d.info.dwSignature;
    pt.cDriveLetter = dest.cDriveLetter <= 25 ? static_cast<BYTE>('A' + dest.cDriveLetter) : 0;
    pt.u64StartSector = dest.u64StartSector >= dest.u64HiddenSectors
                            ? dest.u64StartSector - dest.u64HiddenSectors
                            : dest.u64StartSector;
    pt.cAllocated = pt.cAllocated ? pt.cAllocated : 1;
    pt.wFlags2 &= static_cast<WORD>(~(PT_FLAG2_GPT | PT_FLAG2_MBR_TYPE | PT_FLAG2_OFFLINE));
    pt.wFlags2 |= (d.info.wFlags & DISK_FLAG_GPT) ? PT_FLAG2_GPT : PT_FLAG2_MBR_TYPE;
    return pt;
}

bool Overlaps(const _PT_INFO& a, const _PT_INFO& b) {
    return a.u64StartSector < b.u64StartSector + b.u64TotalSectors &&
           b.u64StartSector < a.u64StartSector + a.u64TotalSectors;
}

}  // namespace

void ApplySimCloneBody(std::vector<SimDisk>& disks, const std::vector<uint8_t>& body) {
    const DWORD n = BlocksOf(body.data(), body.size());
    if (n == 0) return;
    const auto* blocks =
        reinterpret_cast<const PartitionPairBlock*>(body.data() + offsetof(_QM_DISK_CLONE, blocks));
    const DWORD dwKind =
        (U32At(body.data(), offsetof(_QM_DISK_CLONE, dwFlags)) & QM_CLONE_KIND_MASK) >>
        QM_CLONE_KIND_SHIFT;
    const DWORD dwDisk = blocks[0].destinationRecord.cDiskNo;
    auto it = std::find_if(disks.begin(), disks.end(),
                           [&](const SimDisk& d) { return d.info.dwDiskNo == dwDisk; });
    if (it == disks.end()) return;
    SimDisk& d = *it;
    bool bAnyExtent = false;
    for (DWORD i = 0; i < n; ++i)
        bAnyExtent = bAnyExtent || blocks[i].destinationRecord.u64TotalSectors;
    if (!bAnyExtent) return;
    std::vector<_PT_INFO> allocated;
    if (dwKind != QM_CLONE_KIND_DISK)
        for (const SimPartition& p : d.partitions)
            if (p.info.cFileSystem != FS_UNALLOCATED) allocated.push_back(p.info);
    for (DWORD i = 0; i < n; ++i) {
        // A dynamic source's block carries no extent: nothing to list.
        if (blocks[i].destinationRecord.u64TotalSectors == 0) continue;
        const _PT_INFO pt = AsLiveRecord(d, blocks[i].destinationRecord);
        allocated.erase(std::remove_if(allocated.begin(), allocated.end(),
                                       [&](const _PT_INFO& o) { return Overlaps(o, pt); }),
                        allocated.end());
        allocated.push_back(pt);
    }
    Renumber(d, std::move(allocated));
}

// A conversion request that holds the blocks it counts, at least one;
// anything else is refused (87) and nothing is kept.
DWORD CSimCommandPack::StartP2VConversion(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                          DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(87, {dwVersion, cbRequest, dwZero}, {{pRequest, pRequest ? cbRequest : 0}},
                  nullptr, 0, code))
        return code;
    if (!pRequest || cbRequest < sizeof(VirtualDiskConversionRequest)) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRequest);
    const DWORD n = U32At(p, offsetof(VirtualDiskConversionRequest, dwBlockCount));
    if (n == 0 || VirtualDiskConversionRequestSize(n) > cbRequest) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimCloneModel& c = B().Machine().clone;
    c.conversionRequest.assign(p, p + cbRequest);
    ++c.dwConversionCalls;
    B().Machine().operations[kCloneOperationType] = SimOperation{};
    return 0;
}

// A bare request or a batch of packets, each body a clone request holding
// the blocks it counts; anything else is refused (87) and nothing is kept.
DWORD CSimCommandPack::StartDiskClone(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                      DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(93, {dwVersion, cbRequest, dwZero}, {{pRequest, pRequest ? cbRequest : 0}},
                  nullptr, 0, code))
        return code;
    std::vector<QueuedRequestView> views;
    if (!ReadQueuedRequestBatch(pRequest, cbRequest, views)) return kBadParameter;
    for (const QueuedRequestView& v : views) {
        if (BlocksOf(v.pBody, v.cbBody) == 0) return kBadParameter;
        if (v.dwCommand != 0 && v.dwCommand != QM_DISK_CLONE_COMMAND) return kBadParameter;
    }
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimCloneModel& c = B().Machine().clone;
    SimOperation op;
    c.requests.clear();
    c.requestCommands.clear();
    for (const QueuedRequestView& v : views) {
        c.requests.emplace_back(v.pBody, v.pBody + v.cbBody);
        c.requestCommands.push_back(v.dwCommand);
    }
    op.cloneBodies = c.requests;
    ++c.dwCloneCalls;
    B().Machine().operations[kCloneOperationType] = std::move(op);
    return 0;
}
