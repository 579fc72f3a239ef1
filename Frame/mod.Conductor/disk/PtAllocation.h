// CPtAllocation: the single-partition placement of a partition-to-partition
// clone or restore. It holds the destination disk's partition list (the
// target entry carrying the source partition's data) beside its adjust
// records, finds the region the source may take (the target entry with the
// free space on both sides), places the partition there on the alignment
// unit, settles its primary and active flags under the MBR rules, gives it a
// drive letter and shows the destination as partitions and free regions.
//
// Its base is not keyed (entries are told apart by partition number alone)
// and is built on the destination record; the object works with a copy of
// that record, capped to 0xFFFFFFFF sectors on a basic MBR disk.
//
// Not thread-safe: a placement belongs to one feature object and its thread.
#pragma once

#include "disk/DiskLayout.h"
#include "disk/PtChecker.h"

class CPtAllocation : public CDiskLayout {
public:
    explicit CPtAllocation(const _DISK_INFO& disk);
    // A copy's checker is on its own list.
    CPtAllocation(const CPtAllocation& other);
    CPtAllocation& operator=(const CPtAllocation& other);
    ~CPtAllocation() = default;

    void CloneFrom(const CPtAllocation& other);
    // The flag of the object and of its base.
    void SetCylinderAlign(BYTE cCylinder);
    // Set to 1 by the disk-adjust level once it has added the source
    // partition: the region then decides whether the placement is unchanged.
    void SetAdjustFlag(DWORD dwFlag) { m_dwAdjustFlag = dwFlag; }
    DWORD GetAdjustFlag() const { return m_dwAdjustFlag; }

    // Takes a destination entry (in-out: its slot start, primary on a GPT
    // disk, its sector-by-sector decision; its own signature is kept, the
    // stored copies carry the disk's) with its own and other bound blocks.
    // 0x009 without a block, 0x245 for a null record, hidden sectors beyond
    // the start or an end that wraps, 0x31E for a number already held:
    // nothing is stored.
    DWORD AddSourcePartition(_PT_INFO* pPt, const _CLUSTER_BOUND* pOwn,
                             const _CLUSTER_BOUND* pOther);

    // Places P into the region of the entry numbered dwRegionNo; pRegion
    // receives the region's first and last sector {R[0], R[1]}. P is placed
    // on copies and committed (P, the list entry and the adjust record) only
    // on success: a failure leaves everything but pRegion as it was.
    // dwKeepSize keeps P's total (sector by sector), dwKeepActive lets an
    // active primary P stay active beside another active entry, dwForce
    // places P even when it would stay where it is, dwPrimaryChanged says
    // that the caller changed P's primary flag.
    DWORD AdjustPartition(_PT_INFO* pPt, DWORD dwRegionNo, UINT64* pRegion, DWORD dwKeepSize,
                          DWORD dwKeepActive, DWORD dwForce, DWORD dwPrimaryChanged);
    // The primary rule alone, for the multi-disk task queue: 0x31D without
    // an entry of P's number, else the rule's result (P's primary flag may
    // change).
    DWORD AdjustPartitionInTask(_PT_INFO* pPt);
    // Gives the adjust record of that number the first letter of the list
    // (the preferred letter, then those clear in the mask, from C when the
    // kind is below 6, else from A), or none when it takes no letter; the
    // letter given, 0 for none or without a record.
    BYTE GetAvailableDriveLetters(DWORD dwPartNo, BYTE cIsBoot, int32_t nUsedMask, BYTE cPreferred,
                                  DWORD dwKind);
    // The destination as the GUI shows it: the partitions given, unchanged,
    // with a free region before each gap of at least one unit and one after
    // the last partition up to the disk end (any size). A free region is a
    // cleared record with only its sector size, start and total. Result 0.
    DWORD BuildLayoutList(const PartitionRecordList& partitions, PartitionRecordList* pOut) const;
    // A copy of the partition list.
    void GetPartitionList(PartitionRecordList* pOut) const;

    // The region of target T: its first sector rs and last sector re, and
    // the bounds {R[0], R[1]} it was taken from. 0x31D without T, 0x314 for
    // a region that is empty, too small or that the entries around T make
    // wrap.
    DWORD GetRegion(DWORD dwUnit, const _PT_INFO* pTarget, UINT64* pRs, UINT64* pRe, UINT64* pR0,
                    UINT64* pR1) const;
    // The MBR limits: P becomes primary on a GPT disk, logical between
    // logical entries, primary beside a primary entry outside them; 0x331
    // for a fifth primary entry (the extended container counts as one).
    // Fewer than 3 entries: nothing changes.
    DWORD CheckPrimaryLimit(_PT_INFO* pPt) const;
    // Active on GPT; on MBR a logical P is never active, and an active
    // primary P stays so beside another active entry only with dwKeep.
    DWORD FixActiveFlag(_PT_INFO* pPt, DWORD dwKeep) const;
    // The list entry of P's number becomes P and its adjust record {P, its
    // own and other bound blocks}; 0x31D when either is missing.
    DWORD StorePlacement(const _PT_INFO& pt);

    const _DISK_INFO& GetDiskInfo() const { return m_diskInfo; }
    const PartitionRecordList& GetPartitions() const { return m_partList; }

private:
    // The alignment unit of the disk copy with the object's flag.
    DWORD Unit() const;
    // The list entry of that number, or null.
    _PT_INFO* FindEntry(DWORD dwPartNo);
    const _PT_INFO* FindEntry(DWORD dwPartNo) const;
    // Places the copies P and T in the region [rs, re]: the start, the room
    // the data needs, the aligned passes and the cut to the region's end.
    DWORD PlaceInRegion(_PT_INFO& P, _PT_INFO& T, UINT64 rs, UINT64 re, DWORD dwUnit,
                        DWORD dwKeepSize);

    CPtChecker m_checker;  // on the base's record and list
    _DISK_INFO m_diskInfo;
    PartitionRecordList m_partList;
    DWORD m_dwAdjustFlag = 0;
    BYTE m_cCylinder = 0;
};
