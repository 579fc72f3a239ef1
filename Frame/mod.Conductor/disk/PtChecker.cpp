/*
 * Judges whether a proposed partition fits its layout by position, by the room its data needs and
 * by its FAT cluster size. The position and cluster tests look up the adjust record with the
 * partition's number and boot flag and fail without one; the size tests work from the partition
 * alone. The list is read in place, so each call sees the layout's current records.
 */
#include "disk/PtChecker.h"

#include <algorithm>
#include <iterator>

#include "disk/LayoutUnit.h"
#include "disk/PartitionSizeRules.h"

namespace {

// The first usable sector of a GPT disk: after the protective MBR, the
// header and the 32 sectors of the partition table.
constexpr UINT64 kGptFirstUsable = 34;
// The least total of a 4096-byte-sector FAT partition of one-sector clusters
// that cluster re-selection lets below the table minimum.
constexpr UINT64 k4KnOneSectorMinimum = 65717;

const _CLUSTER_BOUND* FindOwnRow(const _ADJUST_PT_INFO& record, DWORD dwSectorsPerCluster) {
    // Empty rows carry cluster size 0, so a search for 0 would match one of them.
    if (!dwSectorsPerCluster) return nullptr;
    for (const _CLUSTER_BOUND& row : record.ownBound)
        if (row.dwSectorsPerCluster == dwSectorsPerCluster) return &row;
    return nullptr;
}

}  // namespace

CPtChecker::CPtChecker(const _DISK_INFO& disk, const AdjustRecordList* pList)
    : m_pList(pList), m_diskInfo(disk) {}

AdjustRecordList::const_iterator CPtChecker::FindRecord(DWORD dwPartNo, BOOL bIsBoot) const {
    return std::find_if(m_pList->begin(), m_pList->end(), [&](const _ADJUST_PT_INFO& r) {
        return r.ptInfo.cPartNo == dwPartNo && IsBootPartition(r.ptInfo) == (bIsBoot ? 1 : 0);
    });
}

bool CPtChecker::IsPositionValid(const _PT_INFO& pt) const {
    const auto it = FindRecord(pt.cPartNo, IsBootPartition(pt));
    if (it == m_pList->end()) return false;
    UINT64 end;
    // The end is exclusive: on a disk of 1000 sectors an end of 1000 passes and 1001 fails.
    if (!PartitionEnd(pt, &end) || end > m_diskInfo.u64TotalSectors) return false;
    const UINT64 first =
        (pt.wFlags2 & PT_FLAG2_GPT) ? kGptFirstUsable : m_diskInfo.wSectorsPerTrack;
    if (pt.u64StartSector < first) return false;
    // Neighbours are taken by list order, so the list must be sorted by start sector. The values
    // tested are those of pt, not of its stored record, which lets a moved copy be checked before
    // it is stored.
    if (it != m_pList->begin()) {
        UINT64 prevEnd;
        if (!PartitionEnd(std::prev(it)->ptInfo, &prevEnd) || prevEnd > pt.u64StartSector)
            return false;
    }
    const auto next = std::next(it);
    return next == m_pList->end() || end <= next->ptInfo.u64StartSector;
}

bool CPtChecker::IsSizeEnough(const _PT_INFO& pt) const {
    const DWORD b = PartitionSectorSize(pt);
    UINT64 needed = GetNeededSectors(pt);
    UINT64 minBytes = 0, maxBytes = 0;
    if (GetRefsMinimumBytes(pt, &minBytes)) {
        needed = std::max(needed, minBytes / b);
    } else if (GetExfatLimits(pt, &minBytes, &maxBytes, nullptr)) {
        // Byte limits become sectors of the partition's own size: 1 MiB is 256 sectors of 4096
        // bytes. The exFAT maximum is itself refused, unlike the minimum.
        needed = std::max(needed, minBytes / b);
        return needed <= pt.u64TotalSectors && pt.u64TotalSectors < maxBytes / b;
    }
    return pt.u64TotalSectors >= needed;
}

bool CPtChecker::IsFat16OverLimit(const _PT_INFO& pt) const {
    return pt.cFileSystem == FS_FAT16 &&
           pt.u64TotalSectors >= GetFat16MaximumSectors(PartitionSectorSize(pt));
}

bool CPtChecker::IsClusterSizeValid(const _PT_INFO& pt) const {
    if (pt.cFileSystem != FS_FAT16 && pt.cFileSystem != FS_FAT32) return true;
    const auto it = FindRecord(pt.cPartNo, IsBootPartition(pt));
    if (it == m_pList->end()) return false;
    const _CLUSTER_BOUND* own = FindOwnRow(*it, pt.dwClusterSize);
    const _PT_BOUND_ROW* table = FindFatBoundRow(pt.cFileSystem, pt.dwClusterSize);
    if (!own || !table) return false;
    const UINT64 total = pt.u64TotalSectors;
    const bool bInOwnRow = own->u64MinSectors <= total && total <= own->u64MaxSectors;
    if (bInOwnRow && table->dwMinSectors <= total && total <= table->dwMaxSectors) return true;
    // The exception waives only the table minimum; the partition's own row must still hold. A
    // total of 65717 can pass here, 65716 cannot, and the table maximum is exclusive in this
    // branch though inclusive above.
    return bInOwnRow && IsClusterReselect() && PartitionSectorSize(pt) == 4096 &&
           total >= k4KnOneSectorMinimum && pt.dwClusterSize == 1 && total < table->dwMaxSectors;
}
