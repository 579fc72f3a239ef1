/*
 * Builds the destination layout from source partitions and walks it. AddSourcePartition converts a
 * record to the destination's terms and stores it twice, in m_sourceList and as an adjust record
 * of the base, so code that changes one has to bring the other along. GetFirstPartition,
 * GetNextPartition and GetFreeSpace share the cursor m_walk and the mark m_dwFreeReported: a walk
 * call that meets free space stops without moving on, GetFreeSpace describes the region and sets
 * the mark, and the repeated call then passes it.
 */
#include "disk/DiskAllcation.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "QMResult.h"
#include "disk/LayoutIntake.h"
#include "disk/LayoutUnit.h"
#include "disk/PartitionOrder.h"
#include "disk/UnusedDriveLetters.h"
#include "frame/CodeLog.h"

namespace {

// What a GPT side costs the destination: room for the backup table at the
// disk end.
constexpr UINT64 kGptReservedSectors = 1024;
// The kind bytes that mark a partition for a sector-by-sector copy: byte A
// of a GPT partition, byte B of an MBR one.
constexpr BYTE kGptWholeCopyKind = 6;
constexpr BYTE kMbrWholeCopyKind = 1;
// Letters in the adjust records: the partition has one, or none.
constexpr BYTE kLetterHeld = 255;
constexpr BYTE kLetterNone = 254;

UINT64 EndOf(const _PT_INFO& pt) {
    return SaturatingAdd(pt.u64StartSector, pt.u64TotalSectors);
}

// Bit 0 stands for A, so 'c' and 'C' both give 4. The argument must be a letter, since any other
// byte would shift by a meaningless count; held letters are therefore tested with IsDriveLetter
// first.
DWORD LetterBit(BYTE c) {
    if (c >= 'a' && c <= 'z') c = static_cast<BYTE>(c - 'a' + 'A');
    return 1u << (c - 'A');
}

}  // namespace

CDiskAllcation::CDiskAllcation(_DISK_INFO& dest, const _DISK_INFO& source)
    : CDiskLayout(dest, 1),
      m_checker(dest, GetRecordList()),
      m_destDisk(dest),
      m_sourceDisk(source),
      m_walk(m_sourceList.end()) {
    if (!((dest.wFlags | source.wFlags) & DISK_FLAG_GPT)) {
        // Only the working copy is capped; base and checker keep the disk.
        CapMbrWorkingTotal(&m_destDisk);
    } else {
        // The initialiser list copied the record before this cut, so the working copy, the base
        // and the checker are all given the lowered one: 1,000,000 sectors become 998,976
        // everywhere.
        dest.u64TotalSectors = FloorSub(dest.u64TotalSectors, kGptReservedSectors);
        m_destDisk = dest;
        SetDiskRecord(dest);
        m_checker.SetDiskRecord(dest);
        QM_LOG(1, "CDiskAllcation::CDiskAllcation s64PhysicalSecs-1024 \n");
    }
    // Follows the size cut, which goes by the flags as passed in: a destination that loses its GPT
    // flag here has still given up the reserved sectors.
    ClearGptWhenNotInitialised(&m_destDisk);
}

// Copying the other object's iterator or checker would tie this one to a list it doesn't own, so
// both are made anew and a walk in progress is not carried over.
CDiskAllcation::CDiskAllcation(const CDiskAllcation& other)
    : CDiskLayout(other),
      m_checker(CDiskLayout::GetDiskRecord(), GetRecordList()),
      m_destDisk(other.m_destDisk),
      m_sourceDisk(other.m_sourceDisk),
      m_sourceList(other.m_sourceList),
      m_walk(m_sourceList.end()),
      m_dwFreeReported(other.m_dwFreeReported),
      m_cCylinder(other.m_cCylinder) {}

CDiskAllcation& CDiskAllcation::operator=(const CDiskAllcation& other) {
    CloneFrom(other);
    return *this;
}

void CDiskAllcation::CloneFrom(const CDiskAllcation& other) {
    CDiskLayout::CloneFrom(other);
    if (this != &other) {
        m_destDisk = other.m_destDisk;
        m_sourceDisk = other.m_sourceDisk;
        m_sourceList = other.m_sourceList;
        m_dwFreeReported = other.m_dwFreeReported;
        m_cCylinder = other.m_cCylinder;
    }
    // The checker is built from the base's record and list, so the base has to be cloned first.
    // This and the cursor reset also run on self-assignment.
    m_checker = CPtChecker(CDiskLayout::GetDiskRecord(), GetRecordList());
    m_walk = m_sourceList.end();
}

void CDiskAllcation::SetCylinderAlign(BYTE cCylinder) {
    m_cCylinder = cCylinder;
    CDiskLayout::SetCylinderAlign(cCylinder);
}

DWORD CDiskAllcation::WalkUnit() const {
    return GetCylinderSize(m_destDisk, m_cCylinder);
}

// Arguments are checked before anything changes, but the caller's record is converted in place
// before the inserts, so it stays converted even when an insert fails.
DWORD CDiskAllcation::AddSourcePartition(_PT_INFO* pPt, const _CLUSTER_BOUND* pOwn,
                                         const _CLUSTER_BOUND* pOther) {
    if (!pOwn || !pOther) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& p = *pPt;
    UINT64 end;
    // Hidden sectors beyond the start would make the subtraction below wrap. With start 2111 and
    // 63 hidden sectors the slot start becomes 2048.
    if (p.u64HiddenSectors > p.u64StartSector || !PartitionEnd(p, &end))
        return QM_ERROR(QMERR_INVALID);

    const bool bDestGpt = m_destDisk.wFlags & DISK_FLAG_GPT;
    const bool bSourceGpt = m_sourceDisk.wFlags & DISK_FLAG_GPT;
    // Three outcomes: a GPT source always ends up primary, an MBR source going to a GPT
    // destination loses the flag, and MBR to MBR keeps what it had.
    if (bDestGpt || bSourceGpt) p.cFlags = static_cast<BYTE>(p.cFlags & ~PT_FLAG_PRIMARY);
    p.u64StartSector -= p.u64HiddenSectors;
    if (bSourceGpt) p.cFlags |= PT_FLAG_PRIMARY;
    p.dwDiskSignature = m_destDisk.dwSignature;

    // The flags are read before the destination's GPT bit replaces the partition's own, because
    // that own bit decides which kind byte is tested.
    const WORD f2 = p.wFlags2;
    const bool bOwnGpt = f2 & PT_FLAG2_GPT;
    if (NeedsSectorCopy(p) || !(f2 & PT_FLAG2_STATE9) ||
        (bOwnGpt && p.cExtraA == kGptWholeCopyKind) || (!bOwnGpt && p.cExtraB == kMbrWholeCopyKind))
        p.wFlags2 |= PT_FLAG2_SEC_BY_SEC;
    p.wFlags2 = static_cast<WORD>(p.wFlags2 & ~(PT_FLAG2_DYNAMIC | PT_FLAG2_GPT));
    if (m_destDisk.wFlags & DISK_FLAG_DYNAMIC) p.wFlags2 |= PT_FLAG2_DYNAMIC;
    if (bDestGpt) p.wFlags2 |= PT_FLAG2_GPT;

    _ADJUST_PT_INFO record{};
    record.ptInfo = p;
    record.ptInfo.cDriveLetter = IsDriveLetter(p.cDriveLetter) ? kLetterHeld : kLetterNone;
    // Both copies read a whole array, so each pointer must lead to a full block of rows.
    std::memcpy(record.ownBound, pOwn, sizeof record.ownBound);
    std::memcpy(record.otherBound, pOther, sizeof record.otherBound);

    DWORD r = InsertInPartitionOrder(m_sourceList, p, IsKeyed());
    if (r) return r;
    r = InsertAdjustRecord(record);
    // Takes the partition out again so that both lists keep holding the same partitions.
    if (r)
        m_sourceList.erase(
            FindInPartitionOrder(m_sourceList, p.cPartNo, IsBootPartition(p), IsKeyed()));
    return r;
}

DWORD CDiskAllcation::GetFirstPartition(_PT_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (m_sourceList.empty()) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    const DWORD unit = WalkUnit();
    if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);
    // With a unit of 2048, a first partition at 2048 is returned at once, while one at 4096 makes
    // the caller fetch the free region first.
    if (m_sourceList.front().u64StartSector > unit && !m_dwFreeReported) {
        // The walk starts again: the free region asked for is the one before
        // the first partition, wherever an earlier walk stopped.
        m_walk = m_sourceList.end();
        return QM_ERROR(QMERR_LAYOUT_FREE_FIRST);
    }
    m_dwFreeReported = 0;
    m_walk = m_sourceList.begin();
    *pOut = *m_walk;
    return 0;
}

DWORD CDiskAllcation::GetNextPartition(_PT_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (m_walk == m_sourceList.end()) {
        // The trailing region leaves the mark set. Clearing it here lets the next walk ask for the
        // region before the first partition again.
        m_dwFreeReported = 0;
        return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    }
    const DWORD unit = WalkUnit();
    if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);
    const auto next = std::next(m_walk);
    const UINT64 currentEnd = EndOf(*m_walk);
    // A partition at 2048 with 4096 sectors ends at 6144; if the next starts at 10240, the gap of
    // 4096 is reported. The cursor stays put, so GetFreeSpace measures the same gap.
    if (next != m_sourceList.end() && FloorSub(next->u64StartSector, currentEnd) >= unit &&
        !m_dwFreeReported)
        return QM_ERROR(QMERR_LAYOUT_FREE_FIRST);
    const _PT_INFO last = *m_walk;
    m_walk = next;
    m_dwFreeReported = 0;
    if (m_walk != m_sourceList.end()) {
        *pOut = *m_walk;
        return 0;
    }
    // The trailing region, in a record of its own: nothing of the caller's
    // record may make it look like a partition.
    _PT_INFO trailing{};
    trailing.u64StartSector = currentEnd;
    // A last partition that reaches the disk end gives a region of 0 sectors, which is still
    // returned.
    trailing.u64TotalSectors = FloorSub(m_destDisk.u64TotalSectors, currentEnd);
    trailing.cPartNo = static_cast<BYTE>(last.cPartNo + 1);
    trailing.dwSectorWord = last.dwSectorWord & PT_SECTOR_SIZE_MASK;
    *pOut = trailing;
    m_dwFreeReported = 1;
    return 0;
}

DWORD CDiskAllcation::GetFreeSpace(_PT_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const DWORD unit = WalkUnit();
    if (!m_sourceList.empty() && !unit) return QM_ERROR(QMERR_ZERO_UNIT);
    // Set even when no region is found, so the repeated walk call moves on instead of asking
    // again.
    m_dwFreeReported = 1;
    _PT_INFO region{};
    region.dwSectorWord = m_destDisk.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
    DWORD r = 0;
    if (m_sourceList.empty()) {
        region.u64TotalSectors = m_destDisk.u64TotalSectors;
    } else if (m_walk == m_sourceList.end()) {
        const UINT64 firstStart = m_sourceList.front().u64StartSector;
        if (firstStart >= unit)
            region.u64TotalSectors = firstStart;
        else
            r = QM_ERROR(QMERR_LAYOUT_NO_FREE_SPACE);
    } else {
        const auto next = std::next(m_walk);
        const UINT64 currentEnd = EndOf(*m_walk);
        // Behind the last partition no gap is reported here; GetNextPartition delivers that region
        // itself.
        const UINT64 gap =
            next == m_sourceList.end() ? 0 : FloorSub(next->u64StartSector, currentEnd);
        if (gap >= unit) {
            region.u64StartSector = currentEnd;
            region.u64TotalSectors = gap;
        } else {
            r = QM_ERROR(QMERR_LAYOUT_NO_FREE_SPACE);
        }
    }
    *pOut = region;
    return r;
}

DWORD CDiskAllcation::AssignDriveLetters(DWORD dwUsedMask, DWORD dwKind,
                                         const std::vector<BYTE>& preferred) {
    std::vector<BYTE> letters;
    GetUnusedDriveLetters(dwUsedMask, preferred, dwKind, &letters);
    // Letters already held: those that partitions outside the assignment
    // keep, then each one handed out, so that no two partitions share one.
    DWORD dwHeld = 0;
    for (const _PT_INFO& p : m_sourceList)
        if (!TakesDriveLetter(p) && IsDriveLetter(p.cDriveLetter))
            dwHeld |= LetterBit(p.cDriveLetter);
    // The position carries on across partitions, so a letter passed over is not tried again. With
    // D, E, F on offer and D held, three partitions get E, F and 0.
    size_t next = 0;
    for (_PT_INFO& p : m_sourceList) {
        if (!TakesDriveLetter(p)) continue;
        BYTE letter = 0;
        while (next < letters.size() && !letter) {
            const BYTE c = letters[next++];
            if (dwHeld & LetterBit(c)) continue;
            dwHeld |= LetterBit(c);
            letter = c;
        }
        p.cDriveLetter = letter;
        const DWORD r = UpdateAdjustRecord(p);
        if (r) return r;
    }
    return 0;
}

// Builds the list aside before swapping, which also works when the layout is this object. The old
// nodes die with the local list, so the cursor must be reset. This object's adjust records stay as
// they were.
void CDiskAllcation::SetPartitionList(const CDiskLayout& layout) {
    PartitionRecordList list;
    for (const _ADJUST_PT_INFO& r : *layout.GetRecordList()) list.push_back(r.ptInfo);
    m_sourceList.swap(list);
    m_walk = m_sourceList.end();
}

// Pairs purely by position without comparing partition numbers, so both lists must be in the same
// order. Letters, flags and this object's adjust records are left alone, and an empty record list
// counts as success.
DWORD CDiskAllcation::LoadPartitionList(const CDiskLayout* pLayout) {
    if (!pLayout) return QM_ERROR(QMERR_LAYOUT_NO_LAYOUT);
    const AdjustRecordList& records = *pLayout->GetRecordList();
    if (records.empty()) return 0;
    auto r = records.begin();
    for (auto s = m_sourceList.begin(); s != m_sourceList.end() && r != records.end(); ++s, ++r) {
        const _PT_INFO& from = r->ptInfo;
        s->dwClusterSize = from.dwClusterSize;
        s->u64HiddenSectors = from.u64HiddenSectors;
        s->u64TotalSectors = from.u64TotalSectors;
        s->u64UsedSectors = from.u64UsedSectors;
        s->u64FsSectors = from.u64FsSectors;
        s->u64StartSector = from.u64StartSector;
    }
    m_dwFreeReported = 0;
    return 0;
}
