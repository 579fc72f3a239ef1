// The sectors that chosen source partitions need on a destination disk, as
// the size checks of the disk features and the system fitting count them.
// Reads through the caller's inner disk on the caller's thread.
#pragma once

#include <algorithm>
#include <vector>

#include "DiskRecords.h"
#include "LayoutRecords.h"
#include "QMResult.h"
#include "disk/LayoutUnit.h"

// ceil(v x from / to), at most the largest u64 (to not 0).
inline UINT64 RescaleSectorsUp(UINT64 v, DWORD from, DWORD to) {
    const unsigned __int128 r = (static_cast<unsigned __int128>(v) * from + to - 1) / to;
    return r > ~UINT64(0) ? ~UINT64(0) : static_cast<UINT64>(r);
}

// The sum over the entries of source disk dwDiskNo (read from the inner
// disk's current disk) of what each needs, counted in sectors of
// dwDestBytesPerSector (0 read as 512): its total when it must be copied
// whole or has no used sectors, else its used sectors, and at least its
// minimum data sectors. An entry at another sector size is counted at the
// destination's: from the live list's cluster-bounds answer, else rescaled
// (rounded up, the minimum with the sizes). Entries that cannot be read are
// passed over, in system mode those neither system nor boot, and with
// partition numbers given those not among them. 0 without an inner disk or
// when the count cannot be read; the sum saturates. InnerDisk is CInnerVDisk
// or a feature's own inner disk with the same queries.
template <class InnerDisk>
UINT64 SumNeededSectors(DWORD dwDiskNo, DWORD dwDestBytesPerSector, InnerDisk* pInnerDisk,
                        const std::vector<DWORD>& partNos, bool bSystemMode) {
    if (!pInnerDisk) return 0;
    DWORD dwCount = 0;
    if (!QMSucceeded(pInnerDisk->GetPartitionNum(dwDiskNo, &dwCount))) return 0;
    const DWORD dest = dwDestBytesPerSector ? dwDestBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    UINT64 sum = 0;
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        if (!QMSucceeded(pInnerDisk->GetCurrentPartitionInfo(i, &pt))) continue;
        if (bSystemMode && !(pt.cFlags & (PT_FLAG_SYSTEM | PT_FLAG_BOOT))) continue;
        if (!partNos.empty() &&
            std::find(partNos.begin(), partNos.end(), DWORD{pt.cPartNo}) == partNos.end())
            continue;
        const DWORD own = PartitionSectorSize(pt);
        if (own != dest) {
            _CLUSTER_BOUND first[CLUSTER_BOUND_ROWS] = {}, second[CLUSTER_BOUND_ROWS] = {};
            _PT_INFO scaled = pt;
            if (QMSucceeded(pInnerDisk->GetPartitionClusterBounds(
                    pInnerDisk->GetCurrentDisk(), pt.cPartNo, dest, &scaled, first, second))) {
                pt = scaled;
            } else {
                pt.u64UsedSectors = RescaleSectorsUp(pt.u64UsedSectors, own, dest);
                pt.u64TotalSectors = RescaleSectorsUp(pt.u64TotalSectors, own, dest);
                pt.u64MinDataSectors = RescaleSectorsUp(pt.u64MinDataSectors, own, dest);
            }
        }
        UINT64 need = ((pt.wFlags2 & PT_FLAG2_SECTOR_BY_SECTOR) || !pt.u64UsedSectors)
                          ? pt.u64TotalSectors
                          : pt.u64UsedSectors;
        const UINT64 minSectors = pt.u64MinDataSectors;  // by value: a packed field
        need = std::max(need, minSectors);
        sum = SaturatingAdd(sum, need);
    }
    return sum;
}
