// CDiskAllcation: the whole-disk layout. It lays the partitions of a source
// disk out on a destination disk (clone, restore, system migration, a
// virtual-disk target): it takes the source partitions with their bound
// blocks, keeps them in partition-number order beside their adjust records,
// gives them drive letters and is walked partition by partition, free regions
// included, to show the result and to build the request.
//
// Its base is keyed (records told apart by number and IsBoot) and built on
// the destination record. Positions in the source list are slot starts (the
// partition's start less its hidden sectors); a partition ends at start +
// total.
//
// Not thread-safe: a layout belongs to one feature object and its thread.
#pragma once

#include <list>
#include <vector>

#include "disk/DiskLayout.h"
#include "disk/PtChecker.h"

using PartitionRecordList = std::list<_PT_INFO>;

class CDiskAllcation : public CDiskLayout {
public:
    // On a destination record (in-out) and a source record. An MBR layout
    // of a basic destination works with at most 0xFFFFFFFF sectors (on its
    // copy only); a GPT side costs the caller's destination record 1024
    // sectors, which every later user of it sees; a destination not yet
    // initialised is laid out without the GPT flag.
    CDiskAllcation(_DISK_INFO& dest, const _DISK_INFO& source);
    // A copy's cursor stands at its own list's end; its checker is on its
    // own list.
    CDiskAllcation(const CDiskAllcation& other);
    CDiskAllcation& operator=(const CDiskAllcation& other);
    ~CDiskAllcation() = default;

    void CloneFrom(const CDiskAllcation& other);
    // The flag of the object and of its base.
    void SetCylinderAlign(BYTE cCylinder);

    // Takes a source partition (in-out: its slot start, the destination's
    // signature and GPT and dynamic flags, its sector-by-sector decision)
    // with its own and other bound blocks. The adjust record keeps 255 for
    // a letter and 254 for none; the source list keeps the letter. 0x009
    // without a block, 0x245 for hidden sectors beyond the start or an end
    // that wraps, 0x31E for a partition already held: nothing is stored.
    DWORD AddSourcePartition(_PT_INFO* pPt, const _CLUSTER_BOUND* pOwn,
                             const _CLUSTER_BOUND* pOther);

    // The walk: partitions in order, with a free region of at least one unit
    // before a partition reported first (0x328 asks for GetFreeSpace, then
    // the same call again) and the trailing region after the last one
    // (allocated 0); 0x31D at the end. Free regions are written into a
    // cleared record. 0x009 without an out record, 0x322 for unit 0.
    DWORD GetFirstPartition(_PT_INFO* pOut);
    DWORD GetNextPartition(_PT_INFO* pOut);
    DWORD GetFreeSpace(_PT_INFO* pOut);

    // Gives each source partition that takes part a letter of the free-letter
    // list (preferred letters, then those clear in the mask), each letter
    // once and none that a partition keeps; 0 when the list runs out. The
    // adjust records follow.
    DWORD AssignDriveLetters(DWORD dwUsedMask, DWORD dwKind, const std::vector<BYTE>& preferred);

    // The source list becomes the partition records of another layout's
    // adjust records, in its order.
    void SetPartitionList(const CDiskLayout& layout);
    // The source partitions take the cluster size, hidden sectors, totals,
    // used sectors and start of the other layout's records, paired in order
    // as far as the shorter list reaches. 0x00A without a layout.
    DWORD LoadPartitionList(const CDiskLayout* pLayout);

    // --- The adjustments (DiskAllcationAdjust.cpp). Units, the cylinder
    // flag, the track size and the disk's size are those of the destination
    // copy; a partition ends at start + total + hidden. On failure the lists
    // keep what changed before the failing step: the caller drops the layout.

    // Clone and restore: re-packs from sector 2048 when the sector sizes
    // differ; a destination that ends before the last partition does is
    // shrunk onto (0x314 for a sector-by-sector copy), any other is
    // re-aligned. The third argument has no effect.
    DWORD AdjustPartitions(DWORD dwSectorBySector, DWORD dwAlign4K, DWORD dwUnused,
                           BYTE cKeepPositions);
    // System migration onto a destination of that many sectors: packs the
    // system partitions and shrinks them when they do not fit as they are.
    // When even their data does not fit (their totals, for a sector-by-sector
    // copy), the process environment's "MINIDESTDISKSIZE" receives the bytes
    // needed and the result is 0x975; the value stays for the GUI.
    DWORD AdjustSystem(DWORD dwSectorBySector, DWORD dwTwoDisks, UINT64 u64DestSectors,
                       BYTE cKeepPositions);

    // The destination sectors the partitions do not need (their totals for a
    // sector-by-sector partition), 0 when they need more.
    UINT64 GetSpareSectors() const;
    // Packs the partitions at what they need, then shares the spare out in
    // proportion to their old totals, the last taking what is left.
    DWORD AdjustPartitions2Small(UINT64 u64Spare);
    // Places each partition at the size it needs behind the one before,
    // lowering the spare by the gaps and alignment used (growing each by up to
    // a unit, or, with less than a unit spare, shrinking it to the boundary).
    // 0x314 for no spare, or when the gaps took more than there was.
    DWORD PlaceCompact(INT64* pSpare);
    // Grows a partition by up to the portion, within its file system's
    // ceiling and on the unit; later partitions move right by what it took
    // and the portion keeps the rest.
    DWORD GrowPartition(DWORD dwPartNo, BOOL bIsBoot, UINT64* pPortion, DWORD dwUnit);
    // Packs the partitions from sector 2048, sizes unchanged.
    DWORD RelayoutForSectorSize();
    // Moves the partitions to the track or unit they start on (unless the
    // positions are kept) and ends each on the unit of the 4 KiB choice, the
    // last one cut to the disk end when it passes it.
    DWORD AdjustFromSmallToBig(DWORD dwSectorBySector, DWORD dwAlign4K, BYTE cKeepPositions);
    // Puts the system partition first (two disks) and packs the partitions
    // from the track; the gap is what the packing leaves between them.
    DWORD PackSystemPartitions(DWORD dwTwoDisks, UINT64* pGap, BYTE cKeepPositions);

    const _DISK_INFO& GetDestDiskRecord() const { return m_destDisk; }
    const _DISK_INFO& GetSourceDiskRecord() const { return m_sourceDisk; }
    const PartitionRecordList& GetSourcePartitions() const { return m_sourceList; }

private:
    // The alignment unit of the destination copy with the object's flag.
    DWORD WalkUnit() const;

    CPtChecker m_checker;  // on the base's record and list
    _DISK_INFO m_destDisk;
    _DISK_INFO m_sourceDisk;
    PartitionRecordList m_sourceList;
    PartitionRecordList::iterator m_walk;
    DWORD m_dwFreeReported = 0;  // a free region has just been reported
    BYTE m_cCylinder = 0;
};
