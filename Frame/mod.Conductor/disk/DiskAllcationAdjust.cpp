// The adjustments of the whole-disk layout: fitting the source partitions
// onto a destination of another size, sector size or geometry (clone and
// restore), and packing the system partitions of a migration.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "Platform.h"
#include "QMResult.h"
#include "disk/DiskAllcation.h"
#include "disk/DiskHelpers.h"
#include "disk/LayoutUnit.h"
#include "disk/PartitionCorrector.h"
#include "disk/PartitionOrder.h"
#include "disk/PartitionSizeRules.h"
#include "frame/CodeLog.h"

namespace {

// Where the partitions are packed from when the sector size changes.
constexpr UINT64 kRepackStart = 2048;
// Where a GPT partition may start at the earliest: sector 63 rounded up to
// the track, or the first usable sector with the cylinder unit.
constexpr UINT64 kGptLowestStart = 63;
constexpr UINT64 kGptFirstUsable = 34;
// The largest NTFS, exFAT or ReFS partition the layouts grow to.
constexpr UINT64 kDataFsCeiling = 0x1FFFFFFFE;
// The row of the own bound block whose maximum caps a system FAT partition.
constexpr int kSystemFatCeilingRow = 6;
// The variable in which a system migration that does not fit leaves the
// destination size it needs, in bytes, for the GUI.
constexpr const WCHAR* kMinimumSizeVariable = u"MINIDESTDISKSIZE";
constexpr size_t kMinimumSizeChars = 128;

bool IsPrimary(const _PT_INFO& p) {
    return p.cFlags & PT_FLAG_PRIMARY;
}
bool IsSecBySec(const _PT_INFO& p) {
    return p.wFlags2 & PT_FLAG2_SEC_BY_SEC;
}
bool IsFat(const _PT_INFO& p) {
    return p.cFileSystem == FS_FAT16 || p.cFileSystem == FS_FAT32;
}

// The spare is signed: gaps and alignment may take more than there was, and
// that must show as a shortfall, never as a wrapped count.
void LowerSpare(INT64& spare, UINT64 n) {
    constexpr INT64 kMin = std::numeric_limits<INT64>::min();
    spare = n > UINT64(spare) - UINT64(kMin) ? kMin : INT64(UINT64(spare) - n);
}
void RaiseSpare(INT64& spare, UINT64 n) {
    constexpr INT64 kMax = std::numeric_limits<INT64>::max();
    spare = n > UINT64(kMax) - UINT64(spare) ? kMax : INT64(UINT64(spare) + n);
}

// What a partition takes of the destination at least: all of it when it is
// copied sector by sector, else what its data and file system need.
UINT64 ShareOf(const _PT_INFO& p, DWORD dwUnit) {
    if (IsSecBySec(p)) return p.u64TotalSectors;
    return std::max(GetMinimumSectors(p, dwUnit), GetNeededSectors(p));
}
UINT64 SumOfShares(const PartitionRecordList& list, DWORD dwUnit) {
    UINT64 sum = 0;
    for (const _PT_INFO& p : list) sum = SaturatingAdd(sum, ShareOf(p, dwUnit));
    return sum;
}

// The largest total of a FAT partition, or none (the largest count).
UINT64 FatLimit(const _PT_INFO& p) {
    if (p.cFileSystem == FS_FAT16) return GetFat16MaximumSectors(PartitionSectorSize(p));
    if (p.cFileSystem == FS_FAT32) return FAT32_MAX_SECTORS;
    return ~UINT64(0);
}

UINT64 EndOf(const _PT_INFO& p, bool* pOk) {
    UINT64 e = 0;
    *pOk = PartitionEnd(p, &e);
    return e;
}

// Leaves the destination size a system migration needs in the process
// environment, through the platform's one lock for every environment access.
void PublishMinimumSize(UINT64 u64Bytes) {
    WCHAR text[kMinimumSizeChars] = {};
    FormatWide(text, kMinimumSizeChars, u"%llu", static_cast<unsigned long long>(u64Bytes));
    SetEnvironmentVariableW(kMinimumSizeVariable, text);
}

// The destination's bytes per sector for a size in bytes; a record without
// one counts as 512, as the alignment unit does.
UINT64 BytesPerSector(const _DISK_INFO& disk) {
    return disk.dwBytesPerSector ? disk.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
}

// Places one partition of a compact packing at position q: its start on the
// unit, its hidden sectors, the destination's disk and offline mark, and
// (for a file system copied by its data) the total its data needs, ended on
// the unit. The stored record takes the new partition record as it stands.
DWORD PlaceAt(CDiskLayout& base, const _DISK_INFO& dest, BYTE cCylinder, DWORD dwUnit, _PT_INFO& p,
              UINT64 q, bool bSmall, INT64& spare) {
    UINT64 start = q;
    if (q >= dwUnit && q % dwUnit && !cCylinder) {
        start = RoundUpToUnit(q, dwUnit);
        LowerSpare(spare, start - q);
    }
    p.u64StartSector = start;
    p.u64HiddenSectors = IsPrimary(p) ? 0 : dest.wSectorsPerTrack;
    LowerSpare(spare, p.u64HiddenSectors);
    p.cDiskNo = static_cast<BYTE>(dest.dwDiskNo);
    p.wFlags2 = static_cast<WORD>(p.wFlags2 & ~PT_FLAG2_OFFLINE);
    if (dest.wFlags & DISK_FLAG_OFFLINE) p.wFlags2 |= PT_FLAG2_OFFLINE;

    if (IsDataCopyFileSystem(p.cFileSystem) && !IsSecBySec(p)) {
        UINT64 total = std::max(GetMinimumSectors(p, dwUnit), GetNeededSectors(p));
        p.u64TotalSectors = total;
        bool bOk;
        const UINT64 end = EndOf(p, &bOk);
        // A total that passes every sector count fits no disk.
        if (!bOk) return QM_ERROR(QMERR_LAYOUT_NO_SPARE);
        if (!cCylinder) {
            const UINT64 rem = end % dwUnit;
            if (bSmall) {
                const UINT64 cut = std::min(rem, total);
                total -= cut;
                RaiseSpare(spare, cut);
            } else {
                // An end already on the unit still grows by a whole unit.
                total += dwUnit - rem;
                LowerSpare(spare, dwUnit - rem);
            }
        }
        const UINT64 limit = FatLimit(p);
        if (total > limit) {
            RaiseSpare(spare, total - limit);
            total = limit;
        }
        p.u64TotalSectors = total;
        if (total < p.u64UsedSectors) return QM_ERROR(QMERR_LAYOUT_BELOW_DATA);
    }
    const _ADJUST_PT_INFO* stored = base.FindAdjustRecord(p.cPartNo, IsBootPartition(p));
    if (!stored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    _ADJUST_PT_INFO record = *stored;
    record.ptInfo = p;
    return base.ReplaceAdjustRecord(record);
}

// How much of a portion a partition of that total takes below its ceiling:
// the portion on the unit, or the room left on the unit (both whole with the
// cylinder unit, whose positions are not rounded).
UINT64 GrowthWithin(UINT64 u64Total, UINT64 u64Ceiling, UINT64 u64Portion, DWORD dwUnit,
                    BYTE cCylinder) {
    const UINT64 room = u64Ceiling - u64Total;
    const UINT64 r = cCylinder ? 0 : u64Portion % dwUnit;
    if (u64Portion - r >= room) return cCylinder ? room : room - room % dwUnit;
    return u64Portion - r;
}

}  // namespace

UINT64 CDiskAllcation::GetSpareSectors() const {
    return FloorSub(m_destDisk.u64TotalSectors, SumOfShares(m_sourceList, WalkUnit()));
}

DWORD CDiskAllcation::AdjustPartitions(DWORD dwSectorBySector, DWORD dwAlign4K, DWORD,
                                       BYTE cKeepPositions) {
    QM_LOG(3, "[Conductor] CDiskAllcation::AdjustPartitions entry, bSectorBySector=%d\n",
           int(dwSectorBySector));
    if (m_destDisk.dwBytesPerSector != m_sourceDisk.dwBytesPerSector) {
        const DWORD r = RelayoutForSectorSize();
        if (r) return r;
    }
    // Too small when the last partition ends (hidden sectors included) past
    // the destination: the same end the re-alignment's last fix tests, so
    // that no layout leaves that road with its last sector past the disk.
    bool bTooSmall = false;
    if (!m_sourceList.empty()) {
        bool bOk;
        const UINT64 end = EndOf(m_sourceList.back(), &bOk);
        bTooSmall = !bOk || m_destDisk.u64TotalSectors < end;
    }
    if (bTooSmall) {
        if (dwSectorBySector) return QM_ERROR(QMERR_LAYOUT_NO_SPARE);
        QM_LOG(3, "[Conductor] CDiskAllcation::AdjustPartitions AdjustPartitions2Small\n");
        return AdjustPartitions2Small(GetSpareSectors());
    }
    QM_LOG(3, "[Conductor] CDiskAllcation::AdjustPartitions AdjustFromSmallToBig\n");
    return AdjustFromSmallToBig(dwSectorBySector, dwAlign4K, cKeepPositions);
}

DWORD CDiskAllcation::AdjustPartitions2Small(UINT64 u64Spare) {
    // The proportions of the old totals, taken before anything moves; with
    // no sectors at all every proportion is 0.
    UINT64 sum = 0;
    for (const _PT_INFO& p : m_sourceList) sum = SaturatingAdd(sum, p.u64TotalSectors);
    std::vector<double> proportions;
    proportions.reserve(m_sourceList.size());
    for (const _PT_INFO& p : m_sourceList)
        proportions.push_back(sum ? double(p.u64TotalSectors) / double(sum) : 0.0);

    INT64 spare = u64Spare > UINT64(std::numeric_limits<INT64>::max())
                      ? std::numeric_limits<INT64>::max()
                      : INT64(u64Spare);
    DWORD r = PlaceCompact(&spare);
    if (r) return r;
    const DWORD unit = WalkUnit();
    if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);

    // PlaceCompact leaves no shortfall: the spare is at least 0 here.
    const UINT64 shared = UINT64(spare);
    UINT64 left = shared;
    size_t k = 0;
    for (auto it = m_sourceList.begin(); it != m_sourceList.end(); ++it, ++k) {
        const DWORD dwPartNo = it->cPartNo;
        const BOOL bIsBoot = IsBootPartition(*it);
        UINT64 portion = UINT64(proportions[k] * double(shared));
        if (std::next(it) == m_sourceList.end()) {
            portion = left;
            if (m_cCylinder) {
                bool bOk;
                const UINT64 end = EndOf(*it, &bOk);
                portion = std::min(portion, FloorSub(m_destDisk.u64TotalSectors, end));
            }
        }
        const UINT64 offered = portion;
        r = GrowPartition(dwPartNo, bIsBoot, &portion, unit);
        if (r) return r;
        left = FloorSub(left, offered - portion);
    }
    return 0;
}

DWORD CDiskAllcation::PlaceCompact(INT64* pSpare) {
    if (!pSpare) return QM_ERROR(QMERR_INVALID);
    INT64& spare = *pSpare;
    if (m_sourceList.empty()) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    if (spare <= 0) return QM_ERROR(QMERR_LAYOUT_NO_SPARE);
    const DWORD unit = WalkUnit();
    if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);
    const UINT64 spt = m_destDisk.wSectorsPerTrack;

    UINT64 q = 0;
    for (auto it = m_sourceList.begin(); it != m_sourceList.end(); ++it) {
        _PT_INFO& p = *it;
        const bool bSmall = spare < INT64(unit);
        if (it == m_sourceList.begin()) {
            q = (IsPrimary(p) || m_cCylinder) ? spt : unit;
            if (spt && (m_destDisk.wFlags & DISK_FLAG_GPT) && q < kGptLowestStart)
                q = m_cCylinder ? kGptFirstUsable : RoundUpToUnit(kGptLowestStart, spt);
            LowerSpare(spare, q);
        }
        const DWORD r = PlaceAt(*this, m_destDisk, m_cCylinder, unit, p, q, bSmall, spare);
        if (r) return r;
        bool bOk;
        q = EndOf(p, &bOk);
        if (!bOk) return QM_ERROR(QMERR_LAYOUT_NO_SPARE);
    }
    // The gaps and the alignment took more than there was to spare.
    if (spare < 0) return QM_ERROR(QMERR_LAYOUT_NO_SPARE);
    return 0;
}

DWORD CDiskAllcation::GrowPartition(DWORD dwPartNo, BOOL bIsBoot, UINT64* pPortion, DWORD dwUnit) {
    if (!pPortion) return QM_ERROR(QMERR_INVALID);
    UINT64& portion = *pPortion;
    const auto target = FindInPartitionOrder(m_sourceList, dwPartNo, bIsBoot, IsKeyed());
    if (target == m_sourceList.end()) {
        portion = 0;
        return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    }
    _PT_INFO& p = *target;
    UINT64 grown = 0;
    if (!IsSecBySec(p)) {
        UINT64 ceiling;
        if (IsFat(p)) {
            const _CLUSTER_BOUND* own = GetOwnBoundRows(p.cPartNo, IsBootPartition(p));
            if (!own) {
                portion = 0;
                return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
            }
            ceiling = (p.cFlags & PT_FLAG_SYSTEM) ? UINT64(own[kSystemFatCeilingRow].u64MaxSectors)
                                                  : FatLimit(p);
        } else if (p.cFileSystem == FS_NTFS || p.cFileSystem == FS_EXFAT ||
                   p.cFileSystem == FS_REFS) {
            if (p.u64TotalSectors >= kDataFsCeiling) return QM_ERROR(QMERR_LAYOUT_AT_CEILING);
            ceiling = kDataFsCeiling;
        } else {
            return QM_ERROR(QMERR_LAYOUT_NO_SIZE_RULE);
        }
        if (p.u64TotalSectors < ceiling) {
            if (!dwUnit) return QM_ERROR(QMERR_GROW_ZERO_UNIT);
            grown = GrowthWithin(p.u64TotalSectors, ceiling, portion, dwUnit, m_cCylinder);
            p.u64TotalSectors += grown;
            portion -= grown;
            if (IsFat(p)) {
                const DWORD r = CPartitionCorrector::PtClusterSizeCorrect(*this, &p);
                if (r) return r;
            }
            const DWORD r = UpdateAdjustRecord(p);
            if (r) return r;
        }
    }
    // The later partitions move right. Their records are walked alongside
    // (both lists keep one order), so that a shrink of many partitions does
    // not search the records once for every move; a record out of step is
    // found by its identity.
    _ADJUST_PT_INFO* rec = GetFirstRecord();
    while (rec && !SamePartitionIdentity(rec->ptInfo, p.cPartNo, IsBootPartition(p), IsKeyed()))
        rec = GetNextRecord();
    for (auto it = std::next(target); it != m_sourceList.end(); ++it) {
        it->u64StartSector = SaturatingAdd(it->u64StartSector, grown);
        rec = rec ? GetNextRecord() : nullptr;
        if (rec &&
            SamePartitionIdentity(rec->ptInfo, it->cPartNo, IsBootPartition(*it), IsKeyed())) {
            // What UpdateAdjustRecord stores.
            rec->ptInfo = *it;
            rec->ptInfo.u64FsSectors = FloorSub(it->u64TotalSectors, it->u64HiddenSectors);
            continue;
        }
        const DWORD r = UpdateAdjustRecord(*it);
        if (r) return r;
    }
    return 0;
}

DWORD CDiskAllcation::RelayoutForSectorSize() {
    const DWORD unit = WalkUnit();
    UINT64 next = kRepackStart;
    for (_PT_INFO& p : m_sourceList) {
        p.u64StartSector = next;
        bool bOk;
        const UINT64 end = EndOf(p, &bOk);
        if (!bOk) return QM_ERROR(QMERR_LAYOUT_LAST_NO_FIT);
        if (m_cCylinder) {
            next = end;
        } else {
            if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);
            next = RoundUpToUnit(end, unit);
        }
        const DWORD r = UpdateAdjustRecord(p);
        if (r) return r;
    }
    return 0;
}

DWORD CDiskAllcation::AdjustFromSmallToBig(DWORD dwSectorBySector, DWORD dwAlign4K,
                                           BYTE cKeepPositions) {
    QM_LOG(3, "[Conductor] CDiskAllcation::AdjustFromSmallToBig entry\n");
    if (dwSectorBySector) return 0;
    if (!dwAlign4K) {
        if (m_destDisk.dwSignature == m_sourceDisk.dwSignature) return 0;
        if (m_destDisk.dwBytesPerSector == m_sourceDisk.dwBytesPerSector &&
            m_destDisk.wSectorsPerTrack == m_sourceDisk.wSectorsPerTrack &&
            m_destDisk.wHeads == m_sourceDisk.wHeads)
            return 0;
    }
    if (m_sourceList.empty()) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    // The unit of the 4 KiB choice, whatever the cylinder flag says.
    const DWORD U = GetCylinderSize(m_destDisk, dwAlign4K ? 0 : 1);
    if (!U) return QM_ERROR(QMERR_ZERO_UNIT);
    const UINT64 spt = m_destDisk.wSectorsPerTrack;
    const UINT64 destTotal = m_destDisk.u64TotalSectors;
    const bool bCylinder = m_cCylinder;

    bool bShifted = false;
    UINT64 prevEnd = 0;
    for (auto it = m_sourceList.begin(); it != m_sourceList.end(); ++it) {
        _PT_INFO& p = *it;
        const bool bLast = std::next(it) == m_sourceList.end();
        bool bMoved = false;
        UINT64 s = p.u64StartSector;
        // Kept in place, a partition must still begin after the one before,
        // which its new hidden sectors or its rounded end may have grown.
        if (cKeepPositions && it != m_sourceList.begin() && s < prevEnd)
            return QM_ERROR(QMERR_CORRECT_NO_ROOM);
        if (!cKeepPositions) {
            if (it != m_sourceList.begin()) {
                s = prevEnd;
                QM_LOG(3, "[Conductor] AdjustFromSmallToBig  correct before nStartSector = %I64d\n",
                       s);
                if (s % U && !bCylinder) {
                    s = RoundUpToUnit(s, U);
                    bMoved = true;
                }
            } else {
                if (!IsPrimary(p)) {
                    QM_LOG(3,
                           "[Conductor] First logical partition nCylinderSize = %d , "
                           "it->u64StartSector = %I64d\n",
                           int(U), UINT64(p.u64StartSector));
                    if (p.u64StartSector < U) bShifted = true;
                    s = bCylinder ? spt : U;
                } else {
                    s = spt;
                }
                bMoved = true;
            }
        }
        QM_LOG(3, "[Conductor] AdjustFromSmallToBig  correct after nStartSector = %I64d\n", s);
        p.u64StartSector = s;
        p.u64HiddenSectors = IsPrimary(p) ? 0 : spt;
        bool bOk;
        UINT64 E = EndOf(p, &bOk);
        if (!bOk) return QM_ERROR(QMERR_LAYOUT_LAST_NO_FIT);

        const UINT64 total = p.u64TotalSectors;
        const bool bCopy =
            dwSectorBySector || IsSecBySec(p) || IsUsageAtLeast95Percent(total, p.u64UsedSectors);
        QM_LOG(3, "[Conductor] CDiskAllcation::AdjustFromSmallToBig bSectorbySector = %d\n",
               int(bCopy));
        if (E % U && !bCopy) {
            const UINT64 needed = GetNeededSectors(p);
            // Shrinking to the boundary before needs room for the data after
            // two units; the sums saturate, so no candidate size wraps.
            const bool bRoomToShrink =
                total > SaturatingAdd(needed, 2ull * U) &&
                IsAboveFatMinimum(p.cFileSystem, p.dwClusterSize, total - 2ull * U) &&
                3ull * U < total;
            if (bRoomToShrink) {
                if (!bCylinder) {
                    E = RoundDownToUnit(E, U);
                    if (bMoved) E -= U;
                }
            } else if (!bCylinder) {
                E = RoundUpToUnit(E, U);
            }
            if (bShifted) {
                QM_LOG(3,
                       "[Conductor] CDiskAllcation::AdjustFromSmallToBig nTotalSize = %I64d , "
                       "nRealDataSize = %I64d\n",
                       INT64(total) - 3 * INT64(U), needed);
                if (total >= SaturatingAdd(needed, 3ull * U) &&
                    IsAboveFatMinimum(p.cFileSystem, p.dwClusterSize, total - 3ull * U)) {
                    E -= U;
                    bShifted = false;
                }
            }
            if (bLast && E > destTotal) return QM_ERROR(QMERR_LAYOUT_LAST_NO_FIT);
            p.u64TotalSectors = std::min(FloorSub(E, s + p.u64HiddenSectors), FatLimit(p));
        }
        if (!bCopy && !m_checker.IsClusterSizeValid(p)) {
            const DWORD r = CPartitionCorrector::PtClusterSizeCorrect(*this, &p);
            if (r) return r;
        }
        const DWORD r = UpdateAdjustRecord(p);
        if (r) return r;
        prevEnd = EndOf(p, &bOk);
        if (!bOk) return QM_ERROR(QMERR_LAYOUT_LAST_NO_FIT);
    }

    // The last partition ends inside the destination, or is cut to its end.
    _PT_INFO& last = m_sourceList.back();
    bool bOk;
    const UINT64 end = EndOf(last, &bOk);
    if (bOk && end <= destTotal) return 0;
    const UINT64 head = SaturatingAdd(last.u64StartSector, last.u64HiddenSectors);
    if (IsSecBySec(last) || dwSectorBySector || last.u64StartSector >= destTotal ||
        head >= destTotal)
        return QM_ERROR(QMERR_LAYOUT_LAST_NO_FIT);
    last.u64TotalSectors = destTotal - head;
    if (last.u64TotalSectors < last.u64UsedSectors) return QM_ERROR(QMERR_LAYOUT_LAST_NO_FIT);
    DWORD r = UpdateAdjustRecord(last);
    if (r) return r;
    if (m_checker.IsClusterSizeValid(last)) return 0;
    r = CPartitionCorrector::PtClusterSizeCorrect(*this, &last);
    if (r) return r;
    // The corrected cluster size goes into the stored record too.
    return UpdateAdjustRecord(last);
}

DWORD CDiskAllcation::AdjustSystem(DWORD dwSectorBySector, DWORD dwTwoDisks, UINT64 u64DestSectors,
                                   BYTE cKeepPositions) {
    UINT64 gap = 0;
    DWORD r = PackSystemPartitions(dwTwoDisks, &gap, cKeepPositions);
    if (r) return r;
    UINT64 T = 0;
    for (const _PT_INFO& p : m_sourceList)
        T = SaturatingAdd(T, SaturatingAdd(p.u64TotalSectors, p.u64HiddenSectors));
    if (u64DestSectors >= SaturatingAdd(T, gap)) return 0;

    const UINT64 bps = BytesPerSector(m_destDisk);
    if (dwSectorBySector) {
        QM_LOG(1,
               "CDiskAllcation::AdjustSystem SectorBySector nDestSize=%lld, nTotal=%lld, "
               "nRestGap=%lld",
               INT64(u64DestSectors), INT64(T), INT64(gap));
        PublishMinimumSize(SaturatingMul(SaturatingAdd(T, gap), bps));
        return QM_ERROR(QMERR_SYSTEM_NO_FIT);
    }
    const UINT64 N = SumOfShares(m_sourceList, WalkUnit());
    if (u64DestSectors < SaturatingAdd(N, gap)) {
        QM_LOG(1, "CDiskAllcation::AdjustSystem nDestSize=%lld, nUsedSize=%lld, nRestGap=%lld",
               INT64(u64DestSectors), INT64(N), INT64(gap));
        PublishMinimumSize(SaturatingMul(SaturatingAdd(N, gap), bps));
        return QM_ERROR(QMERR_SYSTEM_NO_FIT);
    }
    return AdjustPartitions2Small(u64DestSectors - N);
}

DWORD CDiskAllcation::PackSystemPartitions(DWORD dwTwoDisks, UINT64* pGap, BYTE cKeepPositions) {
    if (!pGap) return QM_ERROR(QMERR_INVALID);
    UINT64& gap = *pGap;
    // From two disks the system partition goes first.
    if (m_sourceList.size() == 2 && dwTwoDisks && !(m_sourceList.front().cFlags & PT_FLAG_SYSTEM)) {
        m_sourceList.reverse();
        m_walk = m_sourceList.end();
        ReverseRecords();
    }
    gap = 0;
    _ADJUST_PT_INFO* rec = GetFirstRecord();
    if (!rec) return QM_ERROR(QMERR_LAYOUT_NO_SYSTEM_PARTITION);

    if (cKeepPositions && !dwTwoDisks) {
        // Nothing moves; what lies before and between the two counts as gap
        // (a second partition reaching back over the first adds nothing).
        const _PT_INFO& first = rec->ptInfo;
        gap = first.u64StartSector;
        if (const _ADJUST_PT_INFO* second = GetNextRecord()) {
            const _PT_INFO& s = second->ptInfo;
            gap = SaturatingAdd(
                gap, FloorSub(FloorSub(s.u64StartSector, s.u64HiddenSectors),
                              SaturatingAdd(first.u64StartSector, first.u64TotalSectors)));
        }
        return 0;
    }

    const UINT64 spt = m_destDisk.wSectorsPerTrack;
    const DWORD unit = WalkUnit();
    // Every new start goes into the stored record and the source partition.
    auto placeAt = [this](_ADJUST_PT_INFO* record, UINT64 start) {
        record->ptInfo.u64StartSector = start;
        const _PT_INFO& p = record->ptInfo;
        auto source = FindInPartitionOrder(m_sourceList, p.cPartNo, IsBootPartition(p), IsKeyed());
        if (source != m_sourceList.end()) source->u64StartSector = start;
    };
    UINT64 start = spt;
    if ((rec->ptInfo.wFlags2 & PT_FLAG2_GPT) && spt < kGptLowestStart)
        start = m_cCylinder ? kGptFirstUsable
                            : (spt ? RoundUpToUnit(kGptLowestStart, spt) : kGptLowestStart);
    placeAt(rec, start);
    gap = start;
    // A slot ends after its hidden sectors and its data.
    auto slotEnd = [](const _PT_INFO& p) {
        return SaturatingAdd(SaturatingAdd(p.u64StartSector, p.u64HiddenSectors),
                             p.u64TotalSectors);
    };
    UINT64 e = slotEnd(rec->ptInfo);
    while ((rec = GetNextRecord()) != nullptr) {
        const UINT64 hidden = rec->ptInfo.u64HiddenSectors;
        start = SaturatingAdd(e, hidden);
        if (!m_cCylinder) {
            if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);
            start = RoundUpToUnit(start, unit);
        }
        placeAt(rec, start);
        gap = SaturatingAdd(gap, FloorSub(FloorSub(start, hidden), e));
        e = slotEnd(rec->ptInfo);
    }
    return 0;
}
