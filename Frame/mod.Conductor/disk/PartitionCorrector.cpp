/*
 * Corrects an edited partition in a fixed sequence: position first, then the room between its
 * neighbours, the size, the file system and last the cluster size. Each step works in place on the
 * caller's record and compares it with the stored record of the same number and boot flag, which
 * still holds the values from before the edit. Later steps can enlarge the total again, so
 * CorrectPartition repeats the position check between them. The static steps take the unit, track
 * size and neighbours from the layout they are given, and the record list must be in disk order
 * for the neighbours to be right. The edit reaches the layout only when ModifyPartition is called
 * afterwards.
 */
#include "disk/PartitionCorrector.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "QMResult.h"
#include "disk/LayoutUnit.h"
#include "disk/PartitionSizeRules.h"
#include "frame/CodeLog.h"

namespace {

// Where a GPT partition may start at the earliest: sector 63 rounded up to
// the track, or the first usable sector of the disk with the cylinder unit.
constexpr UINT64 kGptLowestStart = 63;
// On a 512-byte disk the protective MBR, the GPT header and 32 sectors of partition entries fill
// sectors 0 to 33.
constexpr UINT64 kGptFirstUsable = 34;
// The largest cluster a boot or system FAT partition keeps.
constexpr DWORD kBootFatCluster = 64;
// The cluster size from which the boot and system cap applies; with 512-byte sectors this is 64
// KiB, and the 64 kept instead is 32 KiB.
constexpr DWORD kLargeFatCluster = 128;
// The order in which a partition that became FAT32 tries the rows for its
// cluster size.
constexpr int kFat32RowOrder[CLUSTER_BOUND_ROWS] = {4, 5, 6, 7, 0, 1, 2, 3};

bool IsFat(const _PT_INFO& pt) {
    return pt.cFileSystem == FS_FAT16 || pt.cFileSystem == FS_FAT32;
}

// The number alone does not identify a record; the boot flag is part of the key, so an edit that
// changed either one would no longer find its stored record.
const _ADJUST_PT_INFO* StoredRecord(const CDiskLayout& L, const _PT_INFO& pt) {
    return L.FindAdjustRecord(pt.cPartNo, IsBootPartition(pt));
}

}  // namespace

// The base is built first, so the checker gets this object's own list. The checker is also
// initialised before m_destDisk, following the member order, which is why it takes the parameter
// and not the member.
CPartitionCorrector::CPartitionCorrector(const _DISK_INFO& dest, const CDiskLayout& layout)
    : CDiskLayout(layout), m_checker(dest, GetRecordList()), m_destDisk(dest) {}

// The checker is built anew instead of copied, to tie it to this copy's list rather than to the
// other object's.
CPartitionCorrector::CPartitionCorrector(const CPartitionCorrector& other)
    : CDiskLayout(other),
      m_checker(other.m_destDisk, GetRecordList()),
      m_destDisk(other.m_destDisk) {}

CPartitionCorrector& CPartitionCorrector::operator=(const CPartitionCorrector& other) {
    CloneFrom(other);
    return *this;
}

// The order matters: the list and the disk record must be in place before the checker is rebuilt
// on them.
void CPartitionCorrector::CloneFrom(const CPartitionCorrector& other) {
    CDiskLayout::CloneFrom(other);
    m_destDisk = other.m_destDisk;
    m_checker = CPtChecker(m_destDisk, GetRecordList());
}

_PT_INFO* CPartitionCorrector::GetFirstPartition() {
    _ADJUST_PT_INFO* r = GetFirstRecord();
    return r ? &r->ptInfo : nullptr;
}

_PT_INFO* CPartitionCorrector::GetNextPartition() {
    _ADJUST_PT_INFO* r = GetNextRecord();
    return r ? &r->ptInfo : nullptr;
}

DWORD CPartitionCorrector::ModifyPartition(const _PT_INFO& pt) {
    const _ADJUST_PT_INFO* stored = StoredRecord(*this, pt);
    if (!stored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    // Starting from the whole stored record keeps its bound rows and other fields; only the
    // partition record is exchanged.
    _ADJUST_PT_INFO copy = *stored;
    copy.ptInfo = pt;
    // A total of 2048 stores 2047, and a total of 0 stays 0 instead of wrapping.
    copy.ptInfo.u64FsSectors = FloorSub(pt.u64TotalSectors, 1);
    return ReplaceAdjustRecord(copy);
}

// When a step fails, the caller's record keeps the corrections made up to then; only the stored
// bound rows are put back. A caller that needs the old values must keep its own copy.
DWORD CPartitionCorrector::CorrectPartition(_PT_INFO* pPt, DWORD dwKeepSize) {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    // A reference to the caller's record, so each check below sees what the step before it
    // changed.
    const _PT_INFO& pt = *pPt;
    DWORD r = CheckPosition(*this, pPt, dwKeepSize);
    if (r) return r;
    if (!dwKeepSize) {
        r = EnsureFatMinimumSize(pPt);
        if (r) return r;
    }
    DWORD fit = 0;
    if (!m_checker.IsPositionValid(pt)) fit = FitBetweenNeighbours(*this, pPt, dwKeepSize);
    // With the size kept the work ends here even on success, because the steps below may change
    // the total, the file system or the cluster size.
    if (dwKeepSize || fit) return fit;
    if (!m_checker.IsSizeEnough(pt)) {
        r = PtSizeCorrect(*this, pPt);
        if (r) return r;
    }
    // The size step may have enlarged the total without looking at the disk end or the next
    // partition.
    if (!m_checker.IsPositionValid(pt)) return QM_ERROR(QMERR_CORRECT_NO_ROOM);
    // The file-system change writes the FAT32 rows into the stored record;
    // every failure from here on puts them back.
    OwnBoundRowsGuard guard(FindAdjustRecord(pt.cPartNo, IsBootPartition(pt)));
    if (m_checker.IsFat16OverLimit(pt)) {
        r = ChangeFileSystem(*this, pPt);
        if (r) return r;
    }
    // Becoming FAT32 can raise the total to a row's maximum, so the room is checked again.
    if (!m_checker.IsPositionValid(pt)) return QM_ERROR(QMERR_CORRECT_NO_ROOM);
    r = PtClusterSizeCorrect(*this, pPt);
    if (r) return r;
    // Choosing a cluster size can also cut the total of a boot or system partition, so the final
    // record is checked once more.
    if (!m_checker.IsPositionValid(pt)) return QM_ERROR(QMERR_CORRECT_NO_ROOM);
    // From here the FAT32 rows stay in the stored record, matching the file system now in the
    // caller's record.
    guard.Commit();
    return 0;
}

void CPartitionCorrector::DumpAdjustVolumes() const {
    for (const _ADJUST_PT_INFO& r : *GetRecordList()) {
        const _PT_INFO& p = r.ptInfo;
        QM_LOG(1,
               "[Conductor] Disk adjust volume[%d] info : cluster = %d ,start = %I64d , total = "
               "%I64d , used = %I64d\n",
               int(p.cPartNo), int(p.dwClusterSize), UINT64(p.u64StartSector),
               UINT64(p.u64TotalSectors), UINT64(p.u64UsedSectors));
    }
}

DWORD CPartitionCorrector::CheckPosition(const CDiskLayout& L, _PT_INFO* pPt, DWORD dwKeepSize) {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& pt = *pPt;
    const DWORD unit = L.GetUnit();
    if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);
    const _ADJUST_PT_INFO* stored = StoredRecord(L, pt);
    if (!stored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    const BYTE cCylinder = L.GetCylinderAlign();
    const DWORD spt = L.GetDiskRecord().wSectorsPerTrack;

    // With a unit of 8, a numbered partition starting at sector 0 is moved to 8.
    if (pt.cPartNo != 0 && pt.u64StartSector < unit && !cCylinder) pt.u64StartSector = unit;
    const UINT64 storedStart = stored->ptInfo.u64StartSector;
    // Only a start that differs from the stored one is aligned, so an untouched partition off the
    // unit stays where it is; a start within the first track is not aligned here either.
    if (pt.u64StartSector != storedStart && pt.u64StartSector > spt) {
        UINT64 start = pt.u64StartSector;
        const DWORD r = L.AlignMovedStart(pt.cFlags & PT_FLAG_PRIMARY, storedStart, &start, unit);
        if (r) return r;
        pt.u64StartSector = start;
    }
    // Without the cylinder flag, 63 sectors per track give 63, 32 give 64, and a track size of 0
    // gives plain 63.
    if ((pt.wFlags2 & PT_FLAG2_GPT) && pt.u64StartSector < kGptLowestStart)
        pt.u64StartSector = cCylinder
                                ? kGptFirstUsable
                                : (spt ? RoundUpToUnit(kGptLowestStart, spt) : kGptLowestStart);
    // The end is not aligned when the size is kept, since that would alter the total.
    if (dwKeepSize) return 0;

    UINT64 oldEnd, newEnd;
    if (!PartitionEnd(stored->ptInfo, &oldEnd) || !PartitionEnd(pt, &newEnd))
        return QM_ERROR(QMERR_CORRECT_NO_ROOM);
    // A new end of 0 is left out so that taking the last sector cannot wrap; the zero total is
    // then refused below.
    if (oldEnd != newEnd && newEnd) {
        // The alignment works on the last sector, inclusive, while PartitionEnd is exclusive;
        // hence the 1 taken off here and added back below.
        UINT64 last = newEnd - 1;
        const DWORD r = L.AlignMovedEnd(oldEnd - 1, &last, unit);
        if (r) return r;
        // The head cannot wrap: the end above did not.
        const UINT64 head = pt.u64StartSector + pt.u64HiddenSectors;
        // A last sector of 206847 with a head of 2048 gives a total of 204800. An end aligned to
        // before the head gives 0, which the next check refuses.
        pt.u64TotalSectors = FloorSub(last + 1, head);
    }
    if (!pt.u64TotalSectors) return QM_ERROR(QMERR_CORRECT_ZERO_TOTAL);
    return 0;
}

DWORD CPartitionCorrector::FitBetweenNeighbours(const CDiskLayout& L, _PT_INFO* pPt,
                                                DWORD dwKeepSize) {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& pt = *pPt;
    const DWORD unit = L.GetUnit();
    if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);
    const AdjustRecordList& list = *L.GetRecordList();
    const auto pos = L.FindRecordPosition(pt.cPartNo, IsBootPartition(pt));
    if (pos == list.end()) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    const BYTE cCylinder = L.GetCylinderAlign();
    const UINT64 spt = L.GetDiskRecord().wSectorsPerTrack;

    // Stays 0 for the first record, which endAt also reads as having no record before.
    UINT64 prevEnd = 0;
    if (pos != list.begin()) {
        if (!PartitionEnd(std::prev(pos)->ptInfo, &prevEnd)) return QM_ERROR(QMERR_CORRECT_NO_ROOM);
        // The start only ever moves forward here; a gap after the previous partition is kept.
        pt.u64StartSector = std::max(UINT64(pt.u64StartSector), prevEnd);
    } else if (pt.u64StartSector < spt) {
        if (!(pt.cFlags & PT_FLAG_PRIMARY)) {
            pt.u64StartSector = cCylinder ? spt : unit;
            pt.u64HiddenSectors = spt;
        } else {
            pt.u64StartSector = (cCylinder && (pt.wFlags2 & PT_FLAG2_GPT)) ? kGptFirstUsable : spt;
            pt.u64HiddenSectors = 0;
        }
    }
    // Holds whichever branch ran: with 63 sectors per track no start leaves here below 63.
    pt.u64StartSector = std::max(UINT64(pt.u64StartSector), spt);

    // Ends the partition at `limit`: with the size kept and a record before,
    // by moving it there when it stays behind that record, else by cutting
    // its total. Reached only when start + hidden lies before the limit.
    auto endAt = [&](UINT64 limit) {
        // Cannot wrap, because PartitionEnd has accepted the larger sum with the start before
        // endAt is called.
        const UINT64 length = pt.u64TotalSectors + pt.u64HiddenSectors;
        if (dwKeepSize && prevEnd && length <= limit) {
            // With a limit of 10000, a length of 4000 and a unit of 8 the start becomes 6000,
            // provided the previous partition ends before that.
            UINT64 s = limit - length;
            if (!cCylinder) s = RoundDownToUnit(s, unit);
            if (s > prevEnd) {
                pt.u64StartSector = s;
                return;
            }
        }
        // The start stays and the end is cut: a limit of 10000 with a start of 7000 and nothing
        // hidden leaves 3000.
        pt.u64TotalSectors = limit - pt.u64StartSector - pt.u64HiddenSectors;
    };

    UINT64 end;
    if (!PartitionEnd(pt, &end)) return QM_ERROR(QMERR_CORRECT_NO_ROOM);
    const UINT64 diskTotal = L.GetDiskRecord().u64TotalSectors;
    if (end > diskTotal) {
        if (diskTotal < pt.u64StartSector + pt.u64HiddenSectors)
            return QM_ERROR(QMERR_CORRECT_NO_ROOM);
        endAt(diskTotal);
        // endAt may have moved or cut the partition, and the comparison with the next record needs
        // the new end.
        PartitionEnd(pt, &end);
    }
    const auto next = std::next(pos);
    if (next != list.end() && end > next->ptInfo.u64StartSector) {
        const UINT64 nextStart = next->ptInfo.u64StartSector;
        // At least one unit must remain between the head and the next partition: with a unit of 8,
        // a start of 2041 before a next start of 2048 is refused.
        if (nextStart < SaturatingAdd(pt.u64StartSector + pt.u64HiddenSectors, unit))
            return QM_ERROR(QMERR_CORRECT_NO_ROOM);
        endAt(nextStart);
    }
    if (!pt.u64TotalSectors) return QM_ERROR(QMERR_CORRECT_ZERO_TOTAL);
    // The start and end set above need not lie on the unit, so the position rules run again and
    // their code is the result.
    return CheckPosition(L, pPt, dwKeepSize);
}

DWORD CPartitionCorrector::PtSizeCorrect(const CDiskLayout& L, _PT_INFO* pPt) {
    // Runs first because it may change the cluster size and total read below; it also refuses a
    // null record before the reference is bound.
    DWORD r = CapBootFatCluster(L, pPt);
    if (r) return r;
    _PT_INFO& pt = *pPt;
    const DWORD b = PartitionSectorSize(pt);
    UINT64 total = GetNeededSectors(pt);
    UINT64 minBytes = 0, maxBytes = 0;
    if (GetRefsMinimumBytes(pt, &minBytes)) {
        // The minimum comes in bytes: 1 MiB is 2048 sectors of 512 bytes. Including the present
        // total keeps the partition from shrinking.
        total = std::max({total, minBytes / b, UINT64(pt.u64TotalSectors)});
    } else if (GetExfatLimits(pt, &minBytes, &maxBytes, nullptr)) {
        total = std::max({total, minBytes / b, UINT64(pt.u64TotalSectors)});
        // Applied last, so the maximum wins even over a larger present total.
        total = std::min(total, maxBytes / b);
    }
    pt.u64TotalSectors = total;
    QM_LOG(3, "[Conductor] CPartitionCorrector::PtSizeCorrect nUsed = %I64d , totalSize = %I64d\n",
           UINT64(pt.u64UsedSectors), total);
    return 0;
}

DWORD CPartitionCorrector::PtClusterSizeCorrect(const CDiskLayout& L, _PT_INFO* pPt) {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& pt = *pPt;
    if (!IsFat(pt)) return 0;
    const _ADJUST_PT_INFO* stored = StoredRecord(L, pt);
    if (!stored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    const UINT64 total = pt.u64TotalSectors;
    // An unchanged total counts as grown, so larger clusters are tried first.
    const bool bGrown = stored->ptInfo.u64TotalSectors <= total;
    QM_LOG(3,
           "[Conductor] Partition PtClusterSizeCorrect pAdjust->ptInfo.s64TotalSecs = %I64d , "
           "qmPtInfo.s64TotalSecs = %I64d\n",
           UINT64(stored->ptInfo.u64TotalSectors), total);
    if (CPtChecker(L.GetDiskRecord(), L.GetRecordList()).IsClusterSizeValid(pt)) return 0;
    if (!IsClusterReselect()) return QM_ERROR(QMERR_CORRECT_NO_CLUSTER);

    const _CLUSTER_BOUND* rows = stored->ownBound;
    // Stays 0 when no row has the present cluster size; the search then begins at the first row.
    int first = 0;
    for (int k = 0; k < int(CLUSTER_BOUND_ROWS); ++k)
        if (rows[k].dwSectorsPerCluster == pt.dwClusterSize) {
            first = k;
            break;
        }
    // Both passes begin at the present row: from row 3 a grown partition tries 3, 4, 5 and upward,
    // then 3, 2, 1, 0.
    for (bool bUp : {bGrown, !bGrown}) {
        QM_LOG(3, "[Conductor] Partition PtClusterSizeCorrect bIsPtSizeExtended = %d\n", int(bUp));
        const int step = bUp ? 1 : -1;
        for (int i = first; i >= 0 && i < int(CLUSTER_BOUND_ROWS); i += step) {
            const _CLUSTER_BOUND& row = rows[i];
            QM_LOG(3,
                   "[Conductor] Partition PtClusterSizeCorrect i = %d ,bIsPtSizeExtended = %d, "
                   "total = %I64d , nMin = %I64d , nMax = %I64d\n",
                   i, int(bUp), total, UINT64(row.u64MinSectors), UINT64(row.u64MaxSectors));
            if (row.u64MinSectors <= total && total <= row.u64MaxSectors &&
                IsClusterSizeSuitForPartition(total, pt.cFileSystem, row.dwSectorsPerCluster)) {
                pt.dwClusterSize = row.dwSectorsPerCluster;
                // A boot or system partition that lands on 128 or more is brought back to 64,
                // which may also cut its total.
                return pt.dwClusterSize >= kLargeFatCluster ? CapBootFatCluster(L, pPt) : 0;
            }
        }
    }
    return QM_ERROR(QMERR_CORRECT_NO_CLUSTER);
}

DWORD CPartitionCorrector::ChangeFileSystem(CDiskLayout& L, _PT_INFO* pPt) {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& pt = *pPt;
    QM_LOG(1, "[Conductor] Change file system , disk index = %d , pt = %d \n", int(pt.cDiskNo),
           int(pt.cPartNo));
    if (pt.cFileSystem != FS_FAT16 ||
        pt.u64TotalSectors <= GetFat16MaximumSectors(PartitionSectorSize(pt)))
        return 0;
    _ADJUST_PT_INFO* stored = L.FindAdjustRecord(pt.cPartNo, IsBootPartition(pt));
    if (!stored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    pt.cFileSystem = FS_FAT32;
    // PtClusterSizeCorrect reads the own rows, so after this it judges the partition by the FAT32
    // limits.
    std::memcpy(stored->ownBound, stored->otherBound, sizeof stored->ownBound);
    const _CLUSTER_BOUND* rows = stored->ownBound;
    const UINT64 total = pt.u64TotalSectors;
    for (int i : kFat32RowOrder) {
        // Both limits are exclusive: a total exactly on a row's minimum or maximum does not match
        // that row here.
        if (rows[i].u64MinSectors < total && total < rows[i].u64MaxSectors) {
            pt.dwClusterSize = rows[i].dwSectorsPerCluster;
            QM_LOG(1, "[Conductor] Change file system , find satuation cluster = %d\n",
                   int(pt.dwClusterSize));
            return 0;
        }
    }
    // No row brackets the total: take the first row that ends above it while
    // the next one starts above it too, at that row's maximum and with that
    // row's cluster size, the one that can hold it.
    const DWORD unit = L.GetUnit();
    // Without a unit there is nothing to round to, so the partition stays FAT32 with its total and
    // cluster size unchanged.
    if (!unit) return 0;
    for (int i = 0; i + 1 < int(CLUSTER_BOUND_ROWS); ++i) {
        if (rows[i].u64MaxSectors > total && total < rows[i + 1].u64MinSectors) {
            UINT64 size = rows[i].u64MaxSectors;
            // Rounding down keeps the size within the row: a maximum of 1003 with a unit of 8
            // becomes 1000.
            if (!L.GetCylinderAlign()) size = RoundDownToUnit(size, unit);
            pt.u64TotalSectors = size;
            pt.dwClusterSize = rows[i].dwSectorsPerCluster;
            QM_LOG(1, "[Conductor] Change file system , change pt size =%d, cluster = %d\n",
                   int(pt.u64TotalSectors), int(pt.dwClusterSize));
            break;
        }
    }
    return 0;
}

// Other partitions, other file systems and clusters below 128 sectors pass through unchanged with
// 0.
DWORD CPartitionCorrector::CapBootFatCluster(const CDiskLayout& L, _PT_INFO* pPt) {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& pt = *pPt;
    if (!(pt.cFlags & (PT_FLAG_BOOT | PT_FLAG_SYSTEM)) || !IsFat(pt) ||
        pt.dwClusterSize < kLargeFatCluster)
        return 0;
    const _ADJUST_PT_INFO* stored = StoredRecord(L, pt);
    if (!stored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    pt.dwClusterSize = kBootFatCluster;
    for (const _CLUSTER_BOUND& row : stored->ownBound) {
        // The first row for 64 sectors decides; if there is none, the cluster size still changes
        // but the total stays.
        if (row.dwSectorsPerCluster != kBootFatCluster) continue;
        // A row without a table maximum (0) sets no limit.
        if (row.u64MaxSectors && pt.u64TotalSectors > row.u64MaxSectors)
            pt.u64TotalSectors = row.u64MaxSectors;
        break;
    }
    return 0;
}
