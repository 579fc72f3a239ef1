/*
 * Plans where the partitions of one disk go, working on records in memory. Each partition is held
 * twice, as a plain record in m_partList and as an adjust record with its cluster bounds in the
 * base class, and both are looked up by partition number. AddSourcePartition fills the two lists
 * and must run before AdjustPartition, which finds the room between the neighbours with GetRegion,
 * settles the primary and active flags, lets PlaceInRegion align and size the partition, and
 * writes the result back through StorePlacement. BuildLayoutList turns a list of partitions into
 * one that also shows the free space.
 */
#include "disk/PtAllocation.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "QMResult.h"
#include "disk/LayoutIntake.h"
#include "disk/LayoutUnit.h"
#include "disk/PartitionCorrector.h"
#include "disk/PartitionOrder.h"
#include "disk/PartitionSizeRules.h"
#include "disk/UnusedDriveLetters.h"
#include "frame/CodeLog.h"

namespace {

// A disk that is not GPT holds at most this many entries.
constexpr size_t kMbrMaxEntries = 32;
// The first usable sector of a GPT disk.
constexpr UINT64 kGptFirstUsable = 34;
// An MBR table holds four entries; the extended container takes one of them.
constexpr DWORD kMbrTableEntries = 4;
// The volume type a target that is not a dynamic volume gets.
constexpr DWORD kPlainVolumeType = 5;
// No partition is placed into more room than a FAT32 partition may have.
constexpr UINT64 kMaxPlacedSectors = FAT32_MAX_SECTORS;

bool IsPrimary(const _PT_INFO& pt) {
    return pt.cFlags & PT_FLAG_PRIMARY;
}
void SetPrimary(_PT_INFO& pt, bool bPrimary) {
    pt.cFlags =
        static_cast<BYTE>(bPrimary ? pt.cFlags | PT_FLAG_PRIMARY : pt.cFlags & ~PT_FLAG_PRIMARY);
}
bool IsGpt(const _PT_INFO& pt) {
    return pt.wFlags2 & PT_FLAG2_GPT;
}
bool IsDynamic(const _PT_INFO& pt) {
    return pt.wFlags2 & PT_FLAG2_DYNAMIC;
}
void SetFlag2(_PT_INFO& pt, WORD bit, bool bSet) {
    pt.wFlags2 = static_cast<WORD>(bSet ? pt.wFlags2 | bit : pt.wFlags2 & ~bit);
}
// The old type bits are cleared before the new ones go in, and the mask after the shift keeps an
// oversized type from spilling into other flags.
void SetVolumeType(_PT_INFO& pt, DWORD dwType) {
    pt.wFlags2 = static_cast<WORD>((pt.wFlags2 & ~PT_FLAG2_TYPE_MASK) |
                                   ((dwType << PT_FLAG2_TYPE_SHIFT) & PT_FLAG2_TYPE_MASK));
}

// The last sector of a partition (start + total + hidden - 1); false for an
// end that wraps or lies at sector 0.
bool LastSectorOf(const _PT_INFO& pt, UINT64* pLast) {
    UINT64 end;
    // An end of 0 is refused because subtracting 1 from it would wrap to the largest 64-bit
    // number.
    if (!PartitionEnd(pt, &end) || !end) return false;
    *pLast = end - 1;
    return true;
}

}  // namespace

CPtAllocation::CPtAllocation(const _DISK_INFO& disk)
    : CDiskLayout(disk, 0), m_checker(disk, GetRecordList()), m_diskInfo(disk) {
    // The cap changes m_diskInfo alone; the base class was given the disk as passed in.
    if (!(m_diskInfo.wFlags & DISK_FLAG_GPT)) CapMbrWorkingTotal(&m_diskInfo);
    ClearGptWhenNotInitialised(&m_diskInfo);
}

// The checker is built from this object's own base data, not copied from the other object's
// checker.
CPtAllocation::CPtAllocation(const CPtAllocation& other)
    : CDiskLayout(other),
      m_checker(CDiskLayout::GetDiskRecord(), GetRecordList()),
      m_diskInfo(other.m_diskInfo),
      m_partList(other.m_partList),
      m_dwAdjustFlag(other.m_dwAdjustFlag),
      m_cCylinder(other.m_cCylinder) {}

CPtAllocation& CPtAllocation::operator=(const CPtAllocation& other) {
    CloneFrom(other);
    return *this;
}

void CPtAllocation::CloneFrom(const CPtAllocation& other) {
    CDiskLayout::CloneFrom(other);
    if (this != &other) {
        m_diskInfo = other.m_diskInfo;
        m_partList = other.m_partList;
        m_dwAdjustFlag = other.m_dwAdjustFlag;
        m_cCylinder = other.m_cCylinder;
    }
    // Rebuilt after the base has been cloned, since the checker is made from the base's disk
    // record and list; this also runs on self-assignment.
    m_checker = CPtChecker(CDiskLayout::GetDiskRecord(), GetRecordList());
}

void CPtAllocation::SetCylinderAlign(BYTE cCylinder) {
    // The flag is kept in both places: the region and placement code here reads m_cCylinder, while
    // the base class gets its own setting.
    m_cCylinder = cCylinder;
    CDiskLayout::SetCylinderAlign(cCylinder);
}

DWORD CPtAllocation::Unit() const {
    // Worked out anew on each call, so a changed alignment flag counts from the next call on.
    // AdjustPartition and GetRegion refuse a unit of 0; BuildLayoutList carries on with 1.
    return GetCylinderSize(m_diskInfo, m_cCylinder);
}

_PT_INFO* CPtAllocation::FindEntry(DWORD dwPartNo) {
    // Keyed is passed as 0, so the number alone decides and the IsBoot flag is ignored.
    auto it = FindInPartitionOrder(m_partList, dwPartNo, 0, 0);
    return it == m_partList.end() ? nullptr : &*it;
}

const _PT_INFO* CPtAllocation::FindEntry(DWORD dwPartNo) const {
    auto it = FindInPartitionOrder(m_partList, dwPartNo, 0, 0);
    return it == m_partList.end() ? nullptr : &*it;
}

// Both bound pointers must lead to full arrays of the size the adjust record holds, as they are
// copied whole. The caller's record changes only on success; it then comes back with the moved
// start and the new flags.
DWORD CPtAllocation::AddSourcePartition(_PT_INFO* pPt, const _CLUSTER_BOUND* pOwn,
                                        const _CLUSTER_BOUND* pOther) {
    if (!pOwn || !pOther) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO p = *pPt;
    UINT64 end;
    // The end is checked with the start as passed in. Moving the start back afterwards only lowers
    // the end, so it cannot wrap later.
    if (p.u64HiddenSectors > p.u64StartSector || !PartitionEnd(p, &end))
        return QM_ERROR(QMERR_INVALID);
    // The start moves from the first data sector to the first hidden one: start 2111 with 63
    // hidden sectors becomes 2048. From here on start + hidden is where the data begins, which
    // PlaceInRegion relies on.
    p.u64StartSector -= p.u64HiddenSectors;
    if (m_diskInfo.wFlags & DISK_FLAG_GPT) SetPrimary(p, true);
    if (NeedsSectorCopy(p)) p.wFlags2 |= PT_FLAG2_SEC_BY_SEC;

    // What is stored carries the disk's signature; the caller keeps its own.
    _PT_INFO stored = p;
    stored.dwDiskSignature = m_diskInfo.dwSignature;
    _ADJUST_PT_INFO record{};
    record.ptInfo = stored;
    std::memcpy(record.ownBound, pOwn, sizeof record.ownBound);
    std::memcpy(record.otherBound, pOther, sizeof record.otherBound);

    // An identity already in the list is refused here, before the adjust records are touched.
    DWORD r = InsertInPartitionOrder(m_partList, stored, IsKeyed());
    if (r) return r;
    r = InsertAdjustRecord(record);
    if (r) {
        m_partList.erase(FindInPartitionOrder(m_partList, p.cPartNo, 0, IsKeyed()));
        return r;
    }
    *pPt = p;
    return 0;
}

// Places the partition in pPt into the region of entry dwRegionNo. pRegion must have room for two
// values and receives the first and last sector of the unaligned region, even when a later step
// fails.
DWORD CPtAllocation::AdjustPartition(_PT_INFO* pPt, DWORD dwRegionNo, UINT64* pRegion,
                                     DWORD dwKeepSize, DWORD dwKeepActive, DWORD dwForce,
                                     DWORD dwPrimaryChanged) {
    if (!pPt || !pRegion) return QM_ERROR(QMERR_INVALID);
    const bool bDiskGpt = m_diskInfo.wFlags & DISK_FLAG_GPT;
    const bool bDiskDynamic = m_diskInfo.wFlags & DISK_FLAG_DYNAMIC;
    if (m_partList.size() > kMbrMaxEntries && !bDiskGpt) return QM_ERROR(QMERR_PARTITION_LIMIT);
    const DWORD unit = Unit();
    if (!unit) {
        QM_LOG(3, "[Conductor] CPtAllocation::AdjustPartition cylinder size is zero\n");
        return QM_ERROR(QMERR_ZERO_UNIT);
    }
    const _PT_INFO* pEntry = FindEntry(dwRegionNo);
    if (!pEntry) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);

    // The placement works on copies of P and the target; only a placement
    // that succeeds is committed, so a failed one leaves the next call the
    // same list. The one write to the layout before that (the FAT32 rows of
    // a file-system change) is put back by the guard.
    _PT_INFO P = *pPt;
    _PT_INFO T = *pEntry;
    OwnBoundRowsGuard guard(FindAdjustRecord(T.cPartNo, IsBootPartition(T)));
    auto commit = [&]() -> DWORD {
        // The lists are updated first. If that fails, the guard is not committed and the caller's
        // record stays as it was.
        const DWORD r = StorePlacement(P);
        if (r) return r;
        guard.Commit();
        *pPt = P;
        return 0;
    };

    const bool bTargetDynamic = IsDynamic(T);
    // This must read P's GPT flag before it is overwritten below: here it still describes the
    // partition as passed in, afterwards it describes the target disk.
    if (IsGpt(P) && bDiskDynamic && bTargetDynamic) SetVolumeType(P, PartitionTypeIndex(T));
    if (bDiskGpt) SetPrimary(P, true);
    SetFlag2(P, PT_FLAG2_GPT, bDiskGpt);

    UINT64 rs = 0, re = 0;
    // rs and re are the aligned range used for placing; pRegion gets the raw one.
    DWORD r = GetRegion(unit, &T, &rs, &re, &pRegion[0], &pRegion[1]);
    if (r) return r;

    bool bUnchanged =
        P.dwDiskSignature == T.dwDiskSignature && P.u64StartSector == T.u64StartSector &&
        P.u64TotalSectors == T.u64TotalSectors && P.u64HiddenSectors == T.u64HiddenSectors;
    // With the adjust flag set, the strict comparison is replaced: filling the raw region exactly
    // is enough whatever the signature, and lying inside it is enough with the same signature. For
    // region 2048 to 206847, a start of 2048 with 204800 sectors and none hidden ends at 206847
    // and is exact.
    if (m_dwAdjustFlag) {
        UINT64 last = 0;
        const bool bEnd = LastSectorOf(P, &last);
        const bool bExact = bEnd && pRegion[0] == P.u64StartSector && pRegion[1] == last;
        const bool bInside = bEnd && pRegion[0] <= P.u64StartSector && last <= pRegion[1];
        bUnchanged = bExact || (T.dwDiskSignature == P.dwDiskSignature && bInside);
    }
    if (dwPrimaryChanged) bUnchanged = false;

    // P takes over the target's identity only after the comparisons above, which need its own
    // signature. The checks below and StorePlacement find the entry by this number.
    P.dwDiskSignature = T.dwDiskSignature;
    P.cDiskNo = T.cDiskNo;
    P.cPartNo = T.cPartNo;
    r = CheckPrimaryLimit(&P);
    QM_LOG(1, "[Conductor] CPtAllocation::AdjustPartition nRslt = 0x%x , bIsPrimary = %d\n", r,
           int(IsPrimary(P)));
    if (r) return r;
    T.cAllocated = P.cAllocated;
    // Runs after CheckPrimaryLimit because the active flag is dropped from a logical partition, so
    // the primary flag has to be final.
    r = FixActiveFlag(&P, dwKeepActive);
    if (r) return r;
    // An unchanged partition keeps its start and size but is still stored, since its identity and
    // flags may have changed above.
    if (bUnchanged && !dwForce) return commit();

    T.cFlags = static_cast<BYTE>((T.cFlags & ~(PT_FLAG_ACTIVE | PT_FLAG_PRIMARY)) |
                                 (P.cFlags & (PT_FLAG_ACTIVE | PT_FLAG_PRIMARY)));
    // On an MBR disk a logical partition is preceded by one track of hidden sectors, which count
    // as part of its room. T gets the same value because PlaceInRegion subtracts T's hidden
    // sectors from the space available.
    const UINT64 hidden = IsPrimary(P) ? 0 : m_diskInfo.wSectorsPerTrack;
    P.u64HiddenSectors = T.u64HiddenSectors = hidden;
    SetFlag2(T, PT_FLAG2_HIDDEN, P.wFlags2 & PT_FLAG2_HIDDEN);

    if (bDiskDynamic && bTargetDynamic && !dwKeepSize) {
        // The region is the dynamic volume itself, which the partition fills.
        const UINT64 room = pRegion[1] - pRegion[0] + 1;
        // Without this test the subtraction below could wrap or leave a partition of 0 sectors.
        if (room <= hidden) return QM_ERROR(QMERR_REGION_TOO_SMALL);
        P.u64TotalSectors = room - hidden;
        // Filling the volume may have made a FAT16 partition larger than FAT16 can be.
        if (m_checker.IsFat16OverLimit(P)) {
            r = CPartitionCorrector::ChangeFileSystem(*this, &P);
            if (r) return r;
        }
    }

    SetFlag2(P, PT_FLAG2_DYNAMIC, bTargetDynamic && bDiskDynamic);
    QM_LOG(1,
           "[Conductor] CPtAllocation::AdjustPartition qmSourcePtInfo.bIsDynamic = %d, "
           "qmSourcePtInfo.bIsGPT = %d",
           int(IsDynamic(P)), int(IsGpt(P)));
    // IsGpt(P) now means the target disk is GPT. There P's type is kept and T follows it; on other
    // disks both get the plain type.
    if (!bTargetDynamic) {
        if (IsGpt(P)) {
            SetVolumeType(T, PartitionTypeIndex(P));
        } else {
            SetVolumeType(P, kPlainVolumeType);
            SetVolumeType(T, kPlainVolumeType);
        }
    }

    r = PlaceInRegion(P, T, rs, re, unit, dwKeepSize);
    if (r) return r;
    return commit();
}

// Tries aligned positions on a copy of P and takes the first one that fits. If none does, P is put
// at its last start unaligned and, unless its size is to be kept, cut at the region's end.
DWORD CPtAllocation::PlaceInRegion(_PT_INFO& P, _PT_INFO& T, UINT64 rs, UINT64 re, DWORD dwUnit,
                                   DWORD dwKeepSize) {
    const UINT64 spt = m_diskInfo.wSectorsPerTrack;
    P.u64StartSector = T.u64StartSector;
    // A target start outside the range falls back to rs. T moves along with P because the
    // available room is measured from T's start.
    if (!(rs < P.u64StartSector && P.u64StartSector < re)) P.u64StartSector = T.u64StartSector = rs;
    // GetRegion answers rs < re only.
    const UINT64 size = re - rs + 1;
    // With the size kept, the whole partition must fit; otherwise room for its data with the
    // growth margin is enough.
    const UINT64 needed = dwKeepSize ? UINT64(P.u64TotalSectors) : GetNeededSectors(P);
    if (size < needed) return QM_ERROR(QMERR_REGION_TOO_SMALL_FOR_DATA);

    // At most two passes: from where the target starts, then from rs.
    for (int pass = 0; pass < 2; ++pass) {
        const bool bAtStart = P.u64StartSector == rs;
        const UINT64 available = std::min(
            FloorSub(FloorSub(re + 1, T.u64StartSector), T.u64HiddenSectors), kMaxPlacedSectors);
        if (available < P.u64TotalSectors) {
            // Too large to align here: from rs, cut to the region below.
            const UINT64 lowest = IsGpt(P) && m_cCylinder ? kGptFirstUsable : spt;
            // The break skips aligning altogether, and the code after the loop cuts the partition
            // to the region.
            P.u64StartSector = std::max(rs, lowest);
            break;
        }
        UINT64 s = P.u64StartSector;
        UINT64 end;  // exclusive: the sector after the partition
        if (!PartitionEnd(P, &end)) return QM_ERROR(QMERR_PLACEMENT_DOES_NOT_FIT);
        if (!m_cCylinder) {
            // Start and end move up by the same distance, so the size is kept until the end is
            // rounded down. With unit 2048, start 2100, 10000 sectors and none hidden, the start
            // becomes 4096 and the end goes from 12100 to 14096, then down to 12288, leaving 8192
            // sectors. A start within the first track is not moved.
            if (s % dwUnit && s > spt) {
                const UINT64 up = RoundUpToUnit(s, dwUnit);
                end = SaturatingAdd(end, up - s);
                s = up;
            }
            if (!dwKeepSize) end = RoundDownToUnit(end, dwUnit);
        }
        if (end <= re + 1) {
            // Trying on a copy leaves P's size and cluster untouched for the second pass when this
            // position is rejected.
            _PT_INFO C = P;
            C.u64StartSector = s;
            const UINT64 t = FloorSub(end, SaturatingAdd(s, C.u64HiddenSectors));
            bool bFits = true;
            if (t > C.u64UsedSectors) {
                C.u64TotalSectors = t;
            } else {
                // Aligning would cut into the data: C keeps its total, when
                // that still ends inside the region.
                UINT64 last = 0;
                bFits = LastSectorOf(C, &last) && last <= re;
            }
            // A kept size skips the cluster correction; otherwise a nonzero result from it rejects
            // this position.
            if (bFits && (dwKeepSize || !CPartitionCorrector::PtClusterSizeCorrect(*this, &C))) {
                P = C;
                return 0;
            }
        }
        // A pass that began at rs has no other start left to try.
        if (bAtStart) break;
        P.u64StartSector = T.u64StartSector = rs;
    }

    UINT64 last = 0;
    if (!LastSectorOf(P, &last)) return QM_ERROR(QMERR_PLACEMENT_DOES_NOT_FIT);
    // With start 2048, 63 hidden sectors and re = 10239, the data begins at 2111 and the total is
    // cut to 10240 - 2111 = 8129.
    if (!dwKeepSize && last > re) {
        const UINT64 head = P.u64StartSector + P.u64HiddenSectors;  // cannot wrap: the end did not
        if (head > re) return QM_ERROR(QMERR_PLACEMENT_DOES_NOT_FIT);
        P.u64TotalSectors = re + 1 - head;
        last = re;
    }
    // A kept size was not cut above, so it fails here when it runs past the region; a cut one
    // fails when its data no longer fits.
    if (P.u64UsedSectors > P.u64TotalSectors || last > re)
        return QM_ERROR(QMERR_PLACEMENT_DOES_NOT_FIT);
    // The cut may have made the size unsuitable for the cluster size, so the correction comes
    // last.
    if (!dwKeepSize) return CPartitionCorrector::PtClusterSizeCorrect(*this, &P);
    return 0;
}

// Only checks that the number is known and settles the primary flag in the caller's record;
// nothing is placed or stored.
DWORD CPtAllocation::AdjustPartitionInTask(_PT_INFO* pPt) {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    if (!FindEntry(pPt->cPartNo)) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    return CheckPrimaryLimit(pPt);
}

// Answers two inclusive ranges: pR0 to pR1 is the raw room between the neighbours, pRs to pRe the
// part left after aligning. The raw range is written before the last checks, so it may be set even
// when an error is returned.
DWORD CPtAllocation::GetRegion(DWORD dwUnit, const _PT_INFO* pTarget, UINT64* pRs, UINT64* pRe,
                               UINT64* pR0, UINT64* pR1) const {
    if (!pTarget) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    if (!pRs || !pRe || !pR0 || !pR1) return QM_ERROR(QMERR_INVALID);
    const _PT_INFO& T = *pTarget;
    const auto pos = FindInPartitionOrder(m_partList, T.cPartNo, 0, 0);
    if (pos == m_partList.end()) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    if (!dwUnit) return QM_ERROR(QMERR_ZERO_UNIT);
    const bool bDynamicDisk = m_diskInfo.wFlags & DISK_FLAG_DYNAMIC;
    const UINT64 spt = m_diskInfo.wSectorsPerTrack;

    UINT64 diskTotal = m_diskInfo.u64TotalSectors;
    if (bDynamicDisk)
        for (const _PT_INFO& e : m_partList) {
            UINT64 last;
            if (LastSectorOf(e, &last)) diskTotal = std::max(diskTotal, last);
        }

    UINT64 rs, re;
    // A dynamic volume on a dynamic disk stays within its own extent, and its neighbours play no
    // part.
    if (bDynamicDisk && IsDynamic(T)) {
        if (!LastSectorOf(T, &re) || re < T.u64StartSector) return QM_ERROR(QMERR_REGION_TOO_SMALL);
        rs = T.u64StartSector;
        *pR0 = rs;
        *pR1 = re;
        if (!m_cCylinder && re - rs > dwUnit) re -= dwUnit;
        *pRs = rs;
        *pRe = re;
        return 0;
    }

    // r0 is the first sector after the previous entry, or 0 when the target is the first one.
    UINT64 r0 = 0;
    if (pos != m_partList.begin() && !PartitionEnd(*std::prev(pos), &r0))
        return QM_ERROR(QMERR_REGION_TOO_SMALL);
    const auto next = std::next(pos);
    const UINT64 limit = next == m_partList.end() ? diskTotal : UINT64(next->u64StartSector);
    // An entry after the target that starts at 0 or before it: no region.
    if (!limit || (next != m_partList.end() && limit < T.u64StartSector))
        return QM_ERROR(QMERR_REGION_TOO_SMALL);
    *pR0 = r0;
    *pR1 = re = limit - 1;
    // With unit 2048, a previous end of 100000 and a next start of 300000, the raw region is
    // 100000 to 299999; rs is rounded up to 100352 and re drops to 299007, so that re + 1 is a
    // multiple of the unit. With cylinder alignment both ends stay as they are.
    rs = m_cCylinder ? r0 : RoundUpToUnit(r0, dwUnit);

    // This also keeps the subtraction below from wrapping, as the remainder is always smaller than
    // the unit.
    if (re <= dwUnit) return QM_ERROR(QMERR_REGION_TOO_SMALL);
    if (!m_cCylinder) re -= (re + 1) % dwUnit;
    // Only a region that begins at sector 0 needs this: the start of the disk holds the partition
    // table and must stay free.
    if (!rs) {
        if (IsPrimary(T))
            rs = IsGpt(T) && m_cCylinder ? kGptFirstUsable : spt;
        else
            rs = m_cCylinder ? spt : dwUnit;
    }
    if (IsGpt(T)) rs = std::max(rs, kGptFirstUsable);
    if (rs >= re) return QM_ERROR(QMERR_REGION_TOO_SMALL);
    *pRs = rs;
    *pRe = re;
    return 0;
}

// Decides whether P has to be primary or logical from the numbers of the other entries, and fails
// when the table would need more than four slots. P's flag may change even when the limit is then
// reported.
DWORD CPtAllocation::CheckPrimaryLimit(_PT_INFO* pPt) const {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& P = *pPt;
    if (m_diskInfo.wFlags & DISK_FLAG_GPT) {
        SetPrimary(P, true);
        return 0;
    }
    // With so few entries the four slots cannot run out, so P's flag stays as it is.
    if (m_partList.size() < 3) return 0;

    // The other entries that are partitions: the primary ones' numbers, and
    // the first and last number of the logical ones.
    std::vector<DWORD> primaries;
    DWORD first = 0, last = 0;
    bool bLogical = false;
    for (const _PT_INFO& e : m_partList) {
        // P's own entry is left out because its kind is what is being decided.
        if (e.cPartNo == P.cPartNo || !e.cAllocated) continue;
        if (IsPrimary(e)) {
            primaries.push_back(e.cPartNo);
        } else {
            // The list ascends by number, so the first logical entry met has the lowest number and
            // the last one the highest.
            if (!bLogical) first = e.cPartNo;
            last = e.cPartNo;
            bLogical = true;
        }
    }
    const DWORD p = static_cast<DWORD>(primaries.size());
    if (!bLogical) return p >= kMbrTableEntries ? QM_ERROR(QMERR_PARTITION_LIMIT) : 0;
    const DWORD n = P.cPartNo;
    // The extended container is one unbroken stretch, so an entry between two logical ones must be
    // logical too.
    if (first < n && n < last) {
        SetPrimary(P, false);
        return 0;
    }
    // A primary entry between P and the logical ones keeps P outside the
    // extended container.
    const bool bPrimary = std::any_of(primaries.begin(), primaries.end(), [&](DWORD q) {
        // With logical entries 5 to 7 and a primary 3, a P numbered 2 must be primary, since 3
        // separates it from the container.
        return (n < q && q < first) || (last < q && q < n);
    });
    if (bPrimary)
        SetPrimary(P, true);
    else if (p + 1 == kMbrTableEntries)
        SetPrimary(P, false);
    // Counts the other primaries, one slot for the container and one for P if primary. Three
    // primaries beside logical entries turn a free P logical, 3 + 1 + 0 = 4, which fits; a P
    // forced to be primary gives 5 and fails.
    if (p + 1 + (IsPrimary(P) ? 1 : 0) > kMbrTableEntries) return QM_ERROR(QMERR_PARTITION_LIMIT);
    return 0;
}

DWORD CPtAllocation::FixActiveFlag(_PT_INFO* pPt, DWORD dwKeep) const {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& P = *pPt;
    if (m_diskInfo.wFlags & DISK_FLAG_GPT) {
        P.cFlags |= PT_FLAG_ACTIVE;
        return 0;
    }
    if (!(P.cFlags & PT_FLAG_ACTIVE)) return 0;
    // A logical partition loses the flag whatever dwKeep says. A primary one loses it only when
    // dwKeep is 0 and another entry is already active.
    bool bClear = !IsPrimary(P);
    if (!bClear && !dwKeep)
        bClear = std::any_of(m_partList.begin(), m_partList.end(), [&](const _PT_INFO& e) {
            return e.cPartNo != P.cPartNo && (e.cFlags & PT_FLAG_ACTIVE);
        });
    if (bClear) P.cFlags = static_cast<BYTE>(P.cFlags & ~PT_FLAG_ACTIVE);
    return 0;
}

// Both records are found before either is written. The cluster bounds are carried over from the
// stored adjust record, and the list entry is written only once the replacement has succeeded.
DWORD CPtAllocation::StorePlacement(const _PT_INFO& pt) {
    _PT_INFO* pEntry = FindEntry(pt.cPartNo);
    const _ADJUST_PT_INFO* pStored = FindAdjustRecord(pt.cPartNo, IsBootPartition(pt));
    if (!pEntry || !pStored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    _ADJUST_PT_INFO record{};
    record.ptInfo = pt;
    std::memcpy(record.ownBound, pStored->ownBound, sizeof record.ownBound);
    std::memcpy(record.otherBound, pStored->otherBound, sizeof record.otherBound);
    const DWORD r = ReplaceAdjustRecord(record);
    if (r) return r;
    *pEntry = pt;
    return 0;
}

// The chosen letter goes into the adjust record, not into m_partList. A result of 0 means either
// that no letter was given or that a step failed.
BYTE CPtAllocation::GetAvailableDriveLetters(DWORD dwPartNo, BYTE cIsBoot, int32_t nUsedMask,
                                             BYTE cPreferred, DWORD dwKind) {
    std::vector<BYTE> letters;
    try {
        GetUnusedDriveLetters(static_cast<DWORD>(nUsedMask), {cPreferred}, dwKind, &letters);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const _ADJUST_PT_INFO* pStored = FindAdjustRecord(dwPartNo, cIsBoot);
    if (!pStored) return 0;
    _ADJUST_PT_INFO record = *pStored;
    _PT_INFO& p = record.ptInfo;
    // A partition that takes no letter, or finds none free, has any earlier letter cleared.
    p.cDriveLetter = TakesDriveLetter(p) && !letters.empty() ? letters.front() : 0;
    if (ReplaceAdjustRecord(record)) return 0;
    return p.cDriveLetter;
}

// Works on the list passed in, not on m_partList. pOut must be a different list, because it is
// emptied before the partitions are read.
DWORD CPtAllocation::BuildLayoutList(const PartitionRecordList& partitions,
                                     PartitionRecordList* pOut) const {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    pOut->clear();
    const UINT64 diskTotal = m_diskInfo.u64TotalSectors;
    auto freeRegion = [&](UINT64 start, UINT64 total) {
        _PT_INFO region{};
        region.dwSectorWord = m_diskInfo.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
        region.u64StartSector = start;
        region.u64TotalSectors = total;
        pOut->push_back(region);
    };
    try {
        if (partitions.empty()) {
            freeRegion(0, diskTotal);
            return 0;
        }
        // A gap shorter than one unit is no region; a unit of 0 still needs
        // a sector.
        const UINT64 minGap = std::max<UINT64>(Unit(), 1);
        UINT64 e = 0;
        for (const _PT_INFO& p : partitions) {
            const UINT64 gap = FloorSub(p.u64StartSector, e);
            // On a disk of 1,000,000 sectors with unit 2048, one partition at 2048 with 500,000
            // sectors gives a free region of 2048 sectors at 0, the partition, and a free region
            // of 497,952 sectors at 502,048.
            if (gap >= minGap) freeRegion(e, gap);
            pOut->push_back(p);
            // Entries that overlap never move the end back over a partition.
            e = std::max(e, SaturatingAdd(p.u64StartSector, p.u64TotalSectors));
        }
        // The space after the last partition is listed however small it is; the minimum applies
        // only to gaps before a partition.
        if (const UINT64 tail = FloorSub(diskTotal, e)) freeRegion(e, tail);
    } catch (const std::bad_alloc&) {
        // A half-built list is dropped, so the caller gets either a complete one or an empty one.
        pOut->clear();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

void CPtAllocation::GetPartitionList(PartitionRecordList* pOut) const {
    if (pOut) *pOut = m_partList;
}
