/*
 * Keeps a disk's adjust records in a list and offers lookup, replacement, a cursor walk and size
 * or position corrections over them. Insertion and lookup go through the shared partition-order
 * helpers with the keyed flag, so both judge identity by the same setting. The alignment and size
 * functions change the caller's values and leave the list alone; a corrected partition record
 * enters it through UpdateAdjustRecord. Copying or reversing the list ends a walk in progress,
 * which must restart with GetFirstRecord.
 */
#include "disk/DiskLayout.h"

#include "QMResult.h"
#include "disk/LayoutUnit.h"
#include "disk/PartitionOrder.h"
#include "disk/PartitionSizeRules.h"

CDiskLayout::CDiskLayout(const _DISK_INFO& disk, BYTE cKeyed)
    : m_diskInfo(disk), m_cursor(m_adjustList.end()), m_cKeyed(cKeyed) {}

// The cursor is not copied, because an iterator of the other list would not belong to this one.
CDiskLayout::CDiskLayout(const CDiskLayout& other)
    : m_diskInfo(other.m_diskInfo),
      m_adjustList(other.m_adjustList),
      m_cursor(m_adjustList.end()),
      m_cCylinder(other.m_cCylinder),
      m_cKeyed(other.m_cKeyed) {}

CDiskLayout& CDiskLayout::operator=(const CDiskLayout& other) {
    CloneFrom(other);
    return *this;
}

void CDiskLayout::CloneFrom(const CDiskLayout& other) {
    if (this != &other) {
        m_diskInfo = other.m_diskInfo;
        m_adjustList = other.m_adjustList;
        m_cCylinder = other.m_cCylinder;
        m_cKeyed = other.m_cKeyed;
    }
    // Assigning the list can invalidate the old cursor, so it is reset; cloning from itself keeps
    // the records but still ends the walk.
    m_cursor = m_adjustList.end();
}

DWORD CDiskLayout::InsertAdjustRecord(const _ADJUST_PT_INFO& record) {
    return InsertInPartitionOrder(m_adjustList, record, m_cKeyed);
}

// The pointer leads into the list node itself, so changes through it alter the layout. Inserting
// or reversing leaves it valid; assigning another layout may not.
_ADJUST_PT_INFO* CDiskLayout::FindAdjustRecord(DWORD dwPartNo, BOOL bIsBoot) {
    auto it = FindInPartitionOrder(m_adjustList, dwPartNo, bIsBoot, m_cKeyed);
    return it == m_adjustList.end() ? nullptr : &*it;
}

const _ADJUST_PT_INFO* CDiskLayout::FindAdjustRecord(DWORD dwPartNo, BOOL bIsBoot) const {
    auto it = FindRecordPosition(dwPartNo, bIsBoot);
    return it == m_adjustList.end() ? nullptr : &*it;
}

AdjustRecordList::const_iterator CDiskLayout::FindRecordPosition(DWORD dwPartNo,
                                                                 BOOL bIsBoot) const {
    return FindInPartitionOrder(m_adjustList, dwPartNo, bIsBoot, m_cKeyed);
}

_CLUSTER_BOUND* CDiskLayout::GetOwnBoundRows(DWORD dwPartNo, BOOL bIsBoot) {
    _ADJUST_PT_INFO* p = FindAdjustRecord(dwPartNo, bIsBoot);
    return p ? p->ownBound : nullptr;
}

_CLUSTER_BOUND* CDiskLayout::GetOtherBoundRows(DWORD dwPartNo, BOOL bIsBoot) {
    _ADJUST_PT_INFO* p = FindAdjustRecord(dwPartNo, bIsBoot);
    return p ? p->otherBound : nullptr;
}

DWORD CDiskLayout::ReplaceAdjustRecord(const _ADJUST_PT_INFO& record) {
    _ADJUST_PT_INFO* p = FindAdjustRecord(record.ptInfo.cPartNo, IsBootPartition(record.ptInfo));
    if (!p) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    *p = record;
    return 0;
}

DWORD CDiskLayout::UpdateAdjustRecord(const _PT_INFO& pt) {
    const _ADJUST_PT_INFO* p = FindAdjustRecord(pt.cPartNo, IsBootPartition(pt));
    if (!p) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    // Working on a copy carries the bound rows and other adjust data over, so that just the
    // partition record changes.
    _ADJUST_PT_INFO copy = *p;
    copy.ptInfo = pt;
    copy.ptInfo.u64FsSectors = FloorSub(pt.u64TotalSectors, pt.u64HiddenSectors);
    return ReplaceAdjustRecord(copy);
}

_ADJUST_PT_INFO* CDiskLayout::GetFirstRecord() {
    if (m_adjustList.empty()) return nullptr;
    m_cursor = m_adjustList.begin();
    return &*m_cursor;
}

_ADJUST_PT_INFO* CDiskLayout::GetNextRecord() {
    // The end must not be incremented, so further calls after the walk is over keep returning
    // null.
    if (m_cursor == m_adjustList.end()) return nullptr;
    ++m_cursor;
    return m_cursor == m_adjustList.end() ? nullptr : &*m_cursor;
}

void CDiskLayout::ReverseRecords() {
    m_adjustList.reverse();
    m_cursor = m_adjustList.end();
}

// Computed anew on each call, so a changed disk record or cylinder flag takes effect at once.
DWORD CDiskLayout::GetUnit() const {
    return GetCylinderSize(m_diskInfo, m_cCylinder);
}

DWORD CDiskLayout::AlignMovedStart(BOOL bIsPrimary, UINT64 u64OldStart, UINT64* pNewStart,
                                   DWORD dwUnit) const {
    if (!dwUnit) return QM_ERROR(QMERR_ZERO_UNIT);
    if (!pNewStart) return QM_ERROR(QMERR_INVALID);
    UINT64& start = *pNewStart;
    // Tested before the unchanged and cylinder cases, so it applies to them too: a primary start
    // of 100 on unit 2048 becomes the track size.
    if (start < dwUnit && bIsPrimary) {
        start = m_diskInfo.wSectorsPerTrack;
        return 0;
    }
    if (start == u64OldStart || m_cCylinder) return 0;
    // With unit 2048 and an old start of 10240, a new start of 5000 becomes 6144 and one of 13000
    // becomes 12288, both rounded back toward the old place.
    start = start < u64OldStart ? RoundUpToUnit(start, dwUnit) : RoundDownToUnit(start, dwUnit);
    return 0;
}

DWORD CDiskLayout::AlignMovedEnd(UINT64 u64OldLast, UINT64* pNewLast, DWORD dwUnit) const {
    if (!dwUnit) return QM_ERROR(QMERR_ZERO_UNIT);
    if (!pNewLast) return QM_ERROR(QMERR_INVALID);
    UINT64& last = *pNewLast;
    if (last == u64OldLast || m_cCylinder) return 0;
    // last + 1 wraps only for the largest value, whose remainder 0 keeps it.
    const UINT64 r = (last + 1) % dwUnit;
    // With unit 2048 and an old last sector of 10239, 13000 leaves remainder 713 and becomes
    // 12287, while 5000 leaves 905 and is raised by 1143 to 6143. A raise that would overflow
    // leaves the value unrounded.
    if (last > u64OldLast) {
        last -= r;
    } else if (r) {
        UINT64 raised;
        if (!__builtin_add_overflow(last, UINT64(dwUnit) - r, &raised)) last = raised;
    }
    return 0;
}

DWORD CDiskLayout::EnsureFatMinimumSize(_PT_INFO* pPt) const {
    if (!pPt) return QM_ERROR(QMERR_INVALID);
    _PT_INFO& pt = *pPt;
    if (pt.cFileSystem == FS_FAT16 || pt.cFileSystem == FS_FAT32) {
        const DWORD unit = GetUnit();
        if (!unit) return QM_ERROR(QMERR_ZERO_UNIT);
        const _PT_BOUND_ROW* row = FindFatBoundRow(pt.cFileSystem, pt.dwClusterSize);
        if (!row || pt.u64TotalSectors > row->dwMinSectors) return 0;
        pt.u64TotalSectors = UINT64(row->dwMinSectors) + 1;
        UINT64 end;
        // A wrapping end is left for the position check to refuse.
        if (m_cCylinder || !PartitionEnd(pt, &end)) return 0;
        // For start 2048, no hidden sectors, a new total of 1001 and unit 8, the end 3049 rises to
        // 3056 and the total becomes 1008.
        const UINT64 up = RoundUpToUnit(end, unit);
        if (up > end) pt.u64TotalSectors = up - pt.u64StartSector - pt.u64HiddenSectors;
        return 0;
    }
    if (pt.cFileSystem == FS_NTFS) {
        const DWORD bps = PartitionSectorSize(pt);
        const UINT64 max = GetNtfsMaximumSectors(UINT64(pt.dwClusterSize) * bps, bps);
        if (max && pt.u64TotalSectors > max) pt.u64TotalSectors = max;
    }
    return 0;
}

void CDiskLayout::ResetPartitionMark(int32_t nPartNo) {
    for (_ADJUST_PT_INFO& r : m_adjustList) {
        WORD& flags = r.ptInfo.wFlags2;
        if (!(flags & PT_MARK_ELIGIBLE)) continue;
        // A record with the right number but without the eligible bit was already skipped, so the
        // search goes on to a later one sharing that number.
        if (nPartNo >= 0 && r.ptInfo.cPartNo != static_cast<DWORD>(nPartNo)) continue;
        flags &= static_cast<WORD>(~PT_MARK);
        if (nPartNo >= 0) return;
    }
}
