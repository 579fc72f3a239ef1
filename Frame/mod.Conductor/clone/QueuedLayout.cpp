// The predicted layout of a queued task (QueuedLayout.h).
#include "clone/QueuedLayout.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QMResult.h"
#include "frame/CodeLog.h"

namespace {

constexpr DWORD kDiskLayoutFailed = QMMakeResult(813, QMERR_FAILED);       // 0x32D17001
constexpr DWORD kPartitionLayoutFailed = QMMakeResult(853, QMERR_FAILED);  // 0x35517001
constexpr BYTE kNoLetter = 255;
constexpr BYTE kFreeSlotNumber = 255;
constexpr UINT64 kFirstUsableSector = 63;

// Copies the bytes out because the offset into a raw body or blob need not be aligned for a DWORD.
DWORD U32At(const BYTE* p, size_t at) {
    DWORD v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// The block count, when the body holds that many blocks.
bool CountedBlocks(const BYTE* pBody, size_t cbBody, const QueuedRequestLayout& layout,
                   DWORD* pCount) {
    if (!pBody || cbBody < layout.blockCount + sizeof(DWORD)) return false;
    const DWORD n = U32At(pBody, layout.blockCount);
    if (cbBody < layout.firstDestRecord) return false;
    // The last block only has to reach the end of its destination record, not its full size. With
    // a first record at 100, 50-byte records, 200-byte blocks and a 350-byte body, room is (350 -
    // 100 - 50) / 200 + 1 = 2, as record 1 ends exactly at 350.
    const size_t room = (cbBody - layout.firstDestRecord) >= sizeof(_PT_INFO)
                            ? (cbBody - layout.firstDestRecord - sizeof(_PT_INFO)) /
                                      layout.blockBytes +
                                  1
                            : 0;
    // On failure *pCount stays unwritten, so the caller keeps its own 0.
    if (n > room) return false;
    *pCount = n;
    return true;
}

// Destination record i with its drive index turned back into a letter.
_PT_INFO DestRecord(const BYTE* pBody, const QueuedRequestLayout& layout, DWORD i) {
    _PT_INFO pt;
    std::memcpy(&pt, pBody + layout.firstDestRecord + size_t{i} * layout.blockBytes, sizeof pt);
    // The body holds an index, so 2 becomes 'C'; 255 means no letter and must stay as it is.
    if (pt.cDriveLetter != kNoLetter) pt.cDriveLetter = static_cast<BYTE>('A' + pt.cDriveLetter);
    return pt;
}

// Exclusive end: start 63 with 100 sectors gives 163, the first sector behind the partition.
UINT64 EndOf(const _PT_INFO& pt) { return pt.u64StartSector + pt.u64TotalSectors; }

void SetBounds(_PT_INFO& pt, UINT64 u64Start, UINT64 u64End) {
    pt.u64StartSector = u64Start;
    pt.u64TotalSectors = u64End > u64Start ? u64End - u64Start : 0;  // never wraps
}

// The free-space record of the disk over [start, end).
_PT_INFO FreeSpace(const _DISK_INFO& disk, UINT64 u64Start, UINT64 u64End) {
    _PT_INFO s{};
    s.cDiskNo = static_cast<BYTE>(disk.dwDiskNo);
    s.dwDiskSignature = disk.dwSignature;
    s.cPartNo = kFreeSlotNumber;
    s.u64HiddenSectors = kFirstUsableSector;
    s.cFileSystem = FS_UNALLOCATED;
    s.dwSectorWord = disk.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
    if (disk.wFlags & DISK_FLAG_GPT) s.wFlags2 |= PT_FLAG2_GPT;
    if (disk.wFlags & DISK_FLAG_DYNAMIC) s.wFlags2 |= PT_FLAG2_MBR_TYPE;
    SetBounds(s, u64Start, u64End);
    return s;
}

// The saved entry's layout entries, no further than its blob holds.
std::vector<_DISK_LAYOUT_ENTRY> SavedLayoutEntries(const VirtualDiskEntry& saved) {
    std::vector<_DISK_LAYOUT_ENTRY> entries;
    if (saved.layoutBlob.size() < sizeof(_DISK_LAYOUT)) return entries;
    // The stored count is capped by what the blob can hold, so a count that is too large cannot
    // make the copy read past its end. The spare entry room at the blob's tail is not counted as
    // an entry, because the smaller number wins.
    const size_t held = (saved.layoutBlob.size() - sizeof(_DISK_LAYOUT)) / sizeof(_DISK_LAYOUT_ENTRY);
    const size_t n = std::min<size_t>(U32At(saved.layoutBlob.data(), 0), held);
    entries.resize(n);
    if (n)
        std::memcpy(entries.data(), saved.layoutBlob.data() + sizeof(_DISK_LAYOUT),
                    n * sizeof(_DISK_LAYOUT_ENTRY));
    return entries;
}

// Works in three steps: list A widens the slot of P over free neighbours, list B puts P into that
// slot with the remaining space as free records, then the result is renumbered and the layout
// entries follow. Neighbours are recognised by number (P - 1 and P + 1), so the saved list must be
// in ascending number order.
DWORD ApplyPartitionTask(const _PT_INFO& p, const VirtualDiskEntry& saved, VirtualDiskEntry& out) {
    const _DISK_INFO& disk = saved.diskInfo;
    if (disk.wFlags & DISK_FLAG_DYNAMIC) {
        VirtualDiskEntry copy = saved;
        // On a dynamic disk the record is replaced in place; neighbours, numbering and layout blob
        // stay as saved.
        for (_PT_INFO& q : copy.partitions)
            if (q.cPartNo == p.cPartNo) q = p;
        out = std::move(copy);
        return 0;
    }

    // List A: the saved partitions with a free slot R standing for P's.
    const int nP = p.cPartNo;
    std::vector<_PT_INFO> a;
    // Holds when no partition precedes P: for P = 0 the number sought is -1, which no record has.
    UINT64 u64GapStart = kFirstUsableSector;
    UINT64 u64End = disk.u64TotalSectors;
    _PT_INFO r{};
    bool bHaveSlot = false, bSlotPlaced = false;
    for (const _PT_INFO& q : saved.partitions) {
        const int nQ = q.cPartNo;
        if (nQ == nP - 1) {
            if (q.cFileSystem == FS_UNALLOCATED) {
                // A free neighbour before P is left out of list A and its space joins the slot.
                u64GapStart = q.u64StartSector;
            } else {
                u64GapStart = EndOf(q);
                a.push_back(q);
            }
        } else if (nQ == nP) {
            r = q;
            r.cFileSystem = FS_UNALLOCATED;
            r.szLabel[0] = 0;
            r.cDriveLetter = 0;
            bHaveSlot = true;
        } else if (nQ == nP + 1) {
            // A free neighbour behind P is absorbed as well, a used one limits the slot. With
            // partition 1 ending at 2000, P at 2000 to 3000 and free space at 3000 to 5000, the
            // slot becomes 2000 to 5000.
            u64End = q.cFileSystem == FS_UNALLOCATED ? EndOf(q) : q.u64StartSector;
            if (bHaveSlot) {
                SetBounds(r, u64GapStart, u64End);
                a.push_back(r);
                bSlotPlaced = true;
            }
            if (q.cFileSystem != FS_UNALLOCATED) a.push_back(q);
        } else {
            a.push_back(q);
        }
    }
    // P was the last partition, so no follower closed the slot; it then runs to the end of the
    // disk.
    if (bHaveSlot && !bSlotPlaced && !saved.partitions.empty() &&
        r.cPartNo == saved.partitions.back().cPartNo) {
        SetBounds(r, u64GapStart, u64End);
        a.push_back(r);
    }

    // List B: the free slot becomes P with the free space left around it.
    const UINT64 u64Cylinder = UINT64{disk.wHeads} * disk.wSectorsPerTrack;
    std::vector<_PT_INFO> b;
    for (const _PT_INFO& x : a) {
        if (x.cPartNo != p.cPartNo) {
            b.push_back(x);
            continue;
        }
        // A gap smaller than one cylinder gets no record. With 255 heads and 63 sectors the limit
        // is 16065 sectors, so a gap from 63 to 2048 is not listed. The first comparison keeps the
        // unsigned subtraction from wrapping.
        if (p.u64StartSector > x.u64StartSector &&
            p.u64StartSector - x.u64StartSector >= u64Cylinder)
            b.push_back(FreeSpace(disk, x.u64StartSector, p.u64StartSector));
        b.push_back(p);
        // Behind P the same limit applies, except that a remainder reaching the end of the disk is
        // listed whatever its size.
        if (EndOf(x) > EndOf(p) &&
            (EndOf(x) - EndOf(p) >= u64Cylinder || EndOf(x) == disk.u64TotalSectors))
            b.push_back(FreeSpace(disk, EndOf(p), EndOf(x)));
    }

    // Renumber by position and carry the layout entries along.
    const std::vector<_DISK_LAYOUT_ENTRY> old = SavedLayoutEntries(saved);
    std::vector<_DISK_LAYOUT_ENTRY> entries;
    for (size_t i = 0; i < b.size(); ++i) {
        _PT_INFO& x = b[i];
        const _DISK_LAYOUT_ENTRY* pFound = nullptr;
        // Matches on the old number, so this must run before cPartNo is overwritten below. If free
        // space lands on both sides of P = 1, old partition 2 moves to position 4 and its entry is
        // rewritten to 4.
        for (const _DISK_LAYOUT_ENTRY& e : old)
            if (e.dwPartNo == x.cPartNo) {
                pFound = &e;
                break;
            }
        if (pFound) {
            entries.push_back(*pFound);
            entries.back().dwPartNo = static_cast<DWORD>(i);
        } else if (x.cAllocated != 0) {
            // An allocated partition without a saved entry gets a zeroed one; free records have
            // cAllocated 0 and get none.
            _DISK_LAYOUT_ENTRY e{};
            e.dwPartNo = static_cast<DWORD>(i);
            entries.push_back(e);
        }
        x.cPartNo = static_cast<BYTE>(i);
    }

    QM_LOG(1, "[Conductor] ptOldList:\n");
    PrintVdisk(saved.partitions);
    QM_LOG(1, "[Conductor] ptNewList:\n");
    PrintVdisk(a);
    QM_LOG(1, "[Conductor] ptList:\n");
    PrintVdisk(b);
    QM_LOG(1, "[Conductor] ptSize:%d\n", static_cast<int>(b.size()));

    VirtualDiskEntry next;
    next.diskInfo = disk;
    next.nPartitionCount = static_cast<int32_t>(b.size());
    next.partitions = std::move(b);
    if (!entries.empty()) {
        // Room for one entry more, as every blob of the cache has.
        next.layoutBlob.assign(entries.size() * sizeof(_DISK_LAYOUT_ENTRY) +
                                   sizeof(_DISK_LAYOUT) + sizeof(_DISK_LAYOUT_ENTRY),
                               0);
        // The count excludes the spare room and sits first, where SavedLayoutEntries reads it
        // back.
        const _DISK_LAYOUT head{static_cast<DWORD>(entries.size()), disk.dwDiskNo};
        std::memcpy(next.layoutBlob.data(), &head, sizeof head);
        std::memcpy(next.layoutBlob.data() + sizeof head, entries.data(),
                    entries.size() * sizeof(_DISK_LAYOUT_ENTRY));
        for (const _DISK_LAYOUT_ENTRY& e : entries)
            QM_LOG(1, "[Conductor] nPtNo=%d\n", static_cast<int>(e.dwPartNo));
    }
    // Assigned only after the last read of saved, so a failed allocation on the way leaves out
    // unchanged.
    out = std::move(next);
    return 0;
}

}  // namespace

DWORD ApplyQueuedLayout(const BYTE* pBody, size_t cbBody, const QueuedRequestLayout& layout,
                        DWORD dwMode, const VirtualDiskEntry& saved, VirtualDiskEntry& out) {
    if (dwMode != QUEUED_TASK_DISK && dwMode != QUEUED_TASK_PARTITION) return 0;
    DWORD n = 0;
    const bool bBody = CountedBlocks(pBody, cbBody, layout, &n);
    try {
        if (dwMode == QUEUED_TASK_DISK) {
            if (!bBody) return kDiskLayoutFailed;
            // Starts from the saved entry, so disk record and layout blob carry over and only the
            // partitions are replaced. A count of 0 is accepted here and gives an empty list,
            // whereas a partition task needs block 0.
            VirtualDiskEntry next = saved;
            next.partitions.clear();
            for (DWORD i = 0; i < n; ++i) next.partitions.push_back(DestRecord(pBody, layout, i));
            next.nPartitionCount = static_cast<int32_t>(n);
            PrintVdisk(next.partitions);
            out = std::move(next);
            return 0;
        }
        if (!bBody || n == 0) return kPartitionLayoutFailed;
        return ApplyPartitionTask(DestRecord(pBody, layout, 0), saved, out);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
}

void PrintVdisk(const std::vector<_PT_INFO>& list) {
    QM_LOG(1, "[Conductor] ///////////////###################################################\n");
    for (const _PT_INFO& pt : list) {
        QM_LOG(1, "[Conductor] u32PartitionNo=%d\n", static_cast<int>(pt.cPartNo));
        QM_LOG(1, "[Conductor] uHiddenSectors=%I64d\n", pt.u64HiddenSectors);
        QM_LOG(1, "[Conductor] u64StartSector=%I64d\n", pt.u64StartSector);
        QM_LOG(1, "[Conductor] s64TotalSecs=%I64d\n", pt.u64TotalSectors);
        QM_LOG(1, "[Conductor] u8VolumeType=%d\n", static_cast<int>(pt.cFileSystem));
        const UINT64 bps = pt.dwSectorWord & PT_SECTOR_SIZE_MASK;
        // A sector size of 0 falls back to the default. At 512 bytes, start sector 63 is byte
        // 32256, which leaves 3584 and warns; sector 2048 is byte 1048576 and passes.
        if ((pt.u64StartSector * (bps ? bps : PT_DEFAULT_SECTOR_SIZE)) % 4096 != 0)
            QM_LOG(3, "[Conductor] CUIMultiDiskTask::PrintVdisk partition %d is not 4K aligned\n",
                   static_cast<int>(pt.cPartNo));
    }
    QM_LOG(1, "[Conductor] ###################################################///////////////\n");
}
