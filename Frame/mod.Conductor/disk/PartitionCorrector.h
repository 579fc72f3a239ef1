// CPartitionCorrector: the destination layout as the user edits it, one
// partition at a time. It holds a copy of an adjusted layout's base and
// checks and corrects each edited partition (position inside the disk and
// between its neighbours, alignment, the size its data and file system need,
// FAT16 to FAT32 past the FAT16 limit, a cluster size that suits the size);
// it stores an edit only through ModifyPartition.
//
// The corrections are static and act on any layout base, so the whole-disk
// layout and the single-partition placement call the same ones on
// themselves. They change the caller's partition record in place; only
// ChangeFileSystem writes to the layout (the FAT32 rows become the stored
// record's own rows), and CorrectPartition puts them back when it fails.
//
// Not thread-safe: a corrector belongs to one feature object and its thread.
#pragma once

#include <cstring>

#include "disk/DiskLayout.h"
#include "disk/PtChecker.h"

// Puts a stored record's own bound rows back unless the work that may have
// changed them (ChangeFileSystem) is committed, so that a failed correction
// or placement leaves the layout as it was.
class OwnBoundRowsGuard {
public:
    explicit OwnBoundRowsGuard(_ADJUST_PT_INFO* pStored) : m_pStored(pStored) {
        if (m_pStored) std::memcpy(m_saved, m_pStored->ownBound, sizeof m_saved);
    }
    ~OwnBoundRowsGuard() {
        if (m_pStored) std::memcpy(m_pStored->ownBound, m_saved, sizeof m_saved);
    }
    OwnBoundRowsGuard(const OwnBoundRowsGuard&) = delete;
    OwnBoundRowsGuard& operator=(const OwnBoundRowsGuard&) = delete;
    void Commit() { m_pStored = nullptr; }

private:
    _ADJUST_PT_INFO* m_pStored;
    _CLUSTER_BOUND m_saved[CLUSTER_BOUND_ROWS];
};

class CPartitionCorrector : public CDiskLayout {
public:
    // A copy of the layout's base; the checker and the record copy are on
    // the destination record.
    CPartitionCorrector(const _DISK_INFO& dest, const CDiskLayout& layout);
    CPartitionCorrector(const CPartitionCorrector& other);
    CPartitionCorrector& operator=(const CPartitionCorrector& other);
    ~CPartitionCorrector() = default;

    // A copy of base, checker and record; the checker on the copy's own list.
    void CloneFrom(const CPartitionCorrector& other);

    // The partition record of the first or next stored record, or null.
    _PT_INFO* GetFirstPartition();
    _PT_INFO* GetNextPartition();
    // The stored record of that identity, or null.
    _ADJUST_PT_INFO* GetPartition(DWORD dwPartNo, BOOL bIsBoot) {
        return FindAdjustRecord(dwPartNo, bIsBoot);
    }
    // The destination record copy.
    const _DISK_INFO& GetDiskRecord() const { return m_destDisk; }

    // Stores an edited partition record in its stored record, with the
    // file-system total = total - 1 (0 below). 0x31D without one.
    DWORD ModifyPartition(const _PT_INFO& pt);
    // Checks and corrects an edited partition in place: position, FAT
    // minimum, room between its neighbours and, unless the size is kept (a
    // move, a sector-by-sector or dynamic partition), the size its data needs,
    // the file system past the FAT16 limit and the cluster size.
    DWORD CorrectPartition(_PT_INFO* pPt, DWORD dwKeepSize);
    // Logs every stored record's number, cluster size, start, total and used.
    void DumpAdjustVolumes() const;

    // --- Corrections on a layout base L: unit, cylinder flag, track size and
    // stored record are L's. Null records give 0x245.

    // Start at least one unit in (numbered partitions, 4 KiB unit), a moved
    // start and end kept on the unit, a GPT partition at the first usable
    // sector; 0x322 for unit 0, 0x31D without a stored record, 0x001 for a
    // total of 0.
    static DWORD CheckPosition(const CDiskLayout& L, _PT_INFO* pPt, DWORD dwKeepSize);
    // Moves the start behind the record before and cuts the total (or, with
    // the size kept, moves the partition) so that it ends inside the disk and
    // before the record after; 0x323 when it cannot.
    static DWORD FitBetweenNeighbours(const CDiskLayout& L, _PT_INFO* pPt, DWORD dwKeepSize);
    // The total becomes what the data needs (ReFS and exFAT: their minimum,
    // never less than before; exFAT at most its maximum).
    static DWORD PtSizeCorrect(const CDiskLayout& L, _PT_INFO* pPt);
    // FAT16 and FAT32: when the cluster size no longer suits the total, the
    // first own row that does, walking toward larger clusters for a grown
    // partition and smaller ones for a shrunk one, then the other way. 0x320
    // without one or when cluster re-selection is not allowed.
    static DWORD PtClusterSizeCorrect(const CDiskLayout& L, _PT_INFO* pPt);
    // A FAT16 partition past the FAT16 limit becomes FAT32 with the stored
    // record's FAT32 rows as its own rows and the cluster size of the first
    // row that brackets the total.
    static DWORD ChangeFileSystem(CDiskLayout& L, _PT_INFO* pPt);
    // A boot or system FAT partition keeps clusters of at most 64 sectors,
    // and a total within that own row's maximum.
    static DWORD CapBootFatCluster(const CDiskLayout& L, _PT_INFO* pPt);

private:
    CPtChecker m_checker;  // on m_destDisk and this layout's own list
    _DISK_INFO m_destDisk;
};
