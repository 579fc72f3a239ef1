// CDiskLayout: the base that the three layout classes of the adjustment
// share: the record of the disk the layout is built for, the adjust records
// (one per partition, kept in ascending partition number), a cursor over
// them, the cylinder flag (1: one-cylinder unit, positions left unrounded;
// 0: the 4 KiB unit, positions rounded to it) and the keyed flag (1: records
// are told apart by number and IsBoot, 0: by number alone).
//
// Not thread-safe: a layout belongs to one feature object and is used on its
// calling thread. No operation changes the list when it fails.
#pragma once

#include <list>

#include "LayoutRecords.h"
#include "QMResult.h"

using AdjustRecordList = std::list<_ADJUST_PT_INFO>;
// The partition records a layout keeps beside its adjust records.
using PartitionRecordList = std::list<_PT_INFO>;

class CDiskLayout {
public:
    CDiskLayout(const _DISK_INFO& disk, BYTE cKeyed);
    // A copy's cursor stands at the end of its own list.
    CDiskLayout(const CDiskLayout& other);
    CDiskLayout& operator=(const CDiskLayout& other);
    ~CDiskLayout() = default;

    // Copies record, list and both flags; the cursor goes to the end.
    void CloneFrom(const CDiskLayout& other);

    // The list, for a CPtChecker; it lives as long as the layout.
    const AdjustRecordList* GetRecordList() const { return &m_adjustList; }

    // Inserts a copy in partition-number order: 0x31E for an identity
    // already present, 0x008 when memory runs out.
    DWORD InsertAdjustRecord(const _ADJUST_PT_INFO& record);
    _ADJUST_PT_INFO* FindAdjustRecord(DWORD dwPartNo, BOOL bIsBoot);
    const _ADJUST_PT_INFO* FindAdjustRecord(DWORD dwPartNo, BOOL bIsBoot) const;
    // The place of the record of that identity in the list, or its end: for
    // reading the records before and after it.
    AdjustRecordList::const_iterator FindRecordPosition(DWORD dwPartNo, BOOL bIsBoot) const;
    _CLUSTER_BOUND* GetOwnBoundRows(DWORD dwPartNo, BOOL bIsBoot);
    _CLUSTER_BOUND* GetOtherBoundRows(DWORD dwPartNo, BOOL bIsBoot);
    // Overwrites the stored record of the given one's identity; 0x31D without.
    DWORD ReplaceAdjustRecord(const _ADJUST_PT_INFO& record);
    // Takes a new partition record into the stored one of its identity, with
    // the file-system total = total - hidden (0 below); 0x31D without.
    DWORD UpdateAdjustRecord(const _PT_INFO& pt);

    // The walk: the first record (cursor on it), then each next; null at the
    // end.
    _ADJUST_PT_INFO* GetFirstRecord();
    _ADJUST_PT_INFO* GetNextRecord();
    // Reverses the order; the cursor goes to the end.
    void ReverseRecords();

    void SetCylinderAlign(BYTE cCylinder) { m_cCylinder = cCylinder; }
    BYTE GetCylinderAlign() const { return m_cCylinder; }
    BYTE IsKeyed() const { return m_cKeyed; }
    void SetDiskRecord(const _DISK_INFO& disk) { m_diskInfo = disk; }
    const _DISK_INFO& GetDiskRecord() const { return m_diskInfo; }
    // The alignment unit of the disk record with the layout's cylinder flag.
    DWORD GetUnit() const;

    // Keeps a moved start on the unit: one moved toward the disk start is
    // rounded up, one moved toward the end rounded down (cylinder flag clear
    // only), so rounding never passes the old start; a primary partition
    // moved below one unit starts at the track size. 0x322 for unit 0.
    DWORD AlignMovedStart(BOOL bIsPrimary, UINT64 u64OldStart, UINT64* pNewStart,
                          DWORD dwUnit) const;
    // Keeps a moved last sector (inclusive) so that the sector after it lies
    // on the unit, rounding never past the old end (cylinder flag clear
    // only). 0x322 for unit 0.
    DWORD AlignMovedEnd(UINT64 u64OldLast, UINT64* pNewLast, DWORD dwUnit) const;
    // FAT16 and FAT32: a total at or below the table minimum of the cluster
    // size becomes minimum + 1, its end raised to the unit (cylinder flag
    // clear); NTFS: the total is capped at the NTFS maximum. 0x322 for a FAT
    // partition on unit 0.
    DWORD EnsureFatMinimumSize(_PT_INFO* pPt) const;

    // Clears the corrector's mark (PT_MARK) on the records that carry
    // PT_MARK_ELIGIBLE: all of them for a negative number, else the first
    // such record of that number only.
    void ResetPartitionMark(int32_t nPartNo);

private:
    _DISK_INFO m_diskInfo;
    AdjustRecordList m_adjustList;
    AdjustRecordList::iterator m_cursor;
    BYTE m_cCylinder = 0;
    BYTE m_cKeyed;
};
