// Builders of the records the layout classes work on: a disk record, a
// partition record with every field the layouts read (`Part`, or `PartRecord`
// for chained settings), bound blocks (`Rows`: a FAT table's rows or rows the
// test gives) and adjust records. Values a test does not name are those of a
// plain MBR disk of 512-byte sectors with 255 heads and 63-sector tracks and
// of a primary NTFS partition with 4 KiB clusters and nothing used.
#pragma once

#include <cstring>
#include <vector>

#include "LayoutRecords.h"

namespace layout_test {

inline _DISK_INFO Disk(UINT64 total, DWORD bps = 512, WORD spt = 63, WORD heads = 255,
                       WORD flags = 0) {
    _DISK_INFO d{};
    d.u64TotalSectors = total;
    d.dwBytesPerSector = bps;
    d.wSectorsPerTrack = spt;
    d.wHeads = heads;
    d.wFlags = flags;
    return d;
}

inline _PT_INFO Part(BYTE no, UINT64 start, UINT64 total, BYTE fs = FS_NTFS, DWORD cluster = 8,
                     DWORD bps = 512) {
    _PT_INFO p{};
    p.cPartNo = no;
    p.cAllocated = 1;
    p.cFlags = PT_FLAG_PRIMARY;
    p.cFileSystem = fs;
    p.dwClusterSize = cluster;
    p.dwSectorWord = bps;
    p.u64StartSector = start;
    p.u64TotalSectors = total;
    p.u64FsSectors = total;
    return p;
}

// The bound rows of a FAT table, as the bounder builds them from a blob
// whose minimums are the table's.
inline void TableRows(const _PT_BOUND_ROW (&table)[8], _CLUSTER_BOUND* rows) {
    for (int k = 0; k < 8; ++k) {
        rows[k] = _CLUSTER_BOUND{};
        rows[k].dwSectorsPerCluster = table[k].dwSectorsPerCluster;
        rows[k].u64MinSectors = table[k].dwMinSectors;
        rows[k].u64MaxSectors = table[k].dwMaxSectors;
    }
}

// A partition record set through chained calls, for example
//   PartRecord(5, 2111, 40000).Fs(FS_FAT16, 4).Logical().Hidden(63).Letter('E')
struct PartRecord {
    PartRecord(BYTE no, UINT64 start, UINT64 total, BYTE fs = FS_NTFS, DWORD cluster = 8,
               DWORD bps = 512)
        : pt(Part(no, start, total, fs, cluster, bps)) {}
    PartRecord& Fs(BYTE fs, DWORD cluster) {
        pt.cFileSystem = fs;
        pt.dwClusterSize = cluster;
        return *this;
    }
    PartRecord& Hidden(UINT64 n) {
        pt.u64HiddenSectors = n;
        return *this;
    }
    PartRecord& Used(UINT64 n) {
        pt.u64UsedSectors = n;
        pt.u64MinDataSectors = n;
        return *this;
    }
    PartRecord& FsTotal(UINT64 n) {
        pt.u64FsSectors = n;
        return *this;
    }
    PartRecord& Letter(BYTE c) {
        pt.cDriveLetter = c;
        return *this;
    }
    // The partition type byte (0 for an unallocated region).
    PartRecord& Type(BYTE t) {
        pt.cAllocated = t;
        return *this;
    }
    PartRecord& Disk(BYTE no, DWORD signature = 0) {
        pt.cDiskNo = no;
        pt.dwDiskSignature = signature;
        return *this;
    }
    PartRecord& Boot() {
        pt.cFlags |= PT_FLAG_BOOT;
        return *this;
    }
    PartRecord& System() {
        pt.cFlags |= PT_FLAG_SYSTEM;
        return *this;
    }
    PartRecord& Logical() {
        pt.cFlags = static_cast<BYTE>((pt.cFlags & ~PT_FLAG_PRIMARY) | PT_FLAG_LOGICAL);
        return *this;
    }
    PartRecord& Flags2(WORD bits) {
        pt.wFlags2 |= bits;
        return *this;
    }
    // A GPT partition of a kind (the type index).
    PartRecord& Gpt(DWORD kind = 1) {
        pt.wFlags2 = static_cast<WORD>((pt.wFlags2 & ~PT_FLAG2_TYPE_MASK) | PT_FLAG2_GPT |
                                       (kind << PT_FLAG2_TYPE_SHIFT));
        return *this;
    }
    PartRecord& Kinds(BYTE a, BYTE b) {
        pt.cExtraA = a;
        pt.cExtraB = b;
        return *this;
    }
    operator _PT_INFO() const { return pt; }

    _PT_INFO pt;
};

// A bound block of 8 rows: a FAT table's rows, or empty rows the test fills.
struct Rows {
    static Rows Table(BYTE fs) {
        Rows r;
        TableRows(fs == FS_FAT16 ? FAT16_BOUND_TABLE : FAT32_BOUND_TABLE, r.rows);
        return r;
    }
    // Row k becomes {cluster, min, max}.
    Rows& Set(int k, DWORD cluster, UINT64 min, UINT64 max) {
        rows[k] = _CLUSTER_BOUND{};
        rows[k].dwSectorsPerCluster = cluster;
        rows[k].u64MinSectors = min;
        rows[k].u64MaxSectors = max;
        return *this;
    }
    // The row of a cluster size gets another minimum or maximum.
    Rows& Min(DWORD cluster, UINT64 min) {
        for (_CLUSTER_BOUND& r : rows)
            if (r.dwSectorsPerCluster == cluster) r.u64MinSectors = min;
        return *this;
    }
    Rows& Max(DWORD cluster, UINT64 max) {
        for (_CLUSTER_BOUND& r : rows)
            if (r.dwSectorsPerCluster == cluster) r.u64MaxSectors = max;
        return *this;
    }
    operator const _CLUSTER_BOUND*() const { return rows; }

    _CLUSTER_BOUND rows[8]{};
};

// An adjust record with the bound blocks given.
inline _ADJUST_PT_INFO Adjust(const _PT_INFO& p, const Rows& own, const Rows& other) {
    _ADJUST_PT_INFO a{};
    a.ptInfo = p;
    std::memcpy(a.ownBound, own.rows, sizeof a.ownBound);
    std::memcpy(a.otherBound, other.rows, sizeof a.otherBound);
    return a;
}

// An adjust record of a partition: the own rows are those of its FAT type's
// table (FAT32 for any other file system), the other rows those of the other.
inline _ADJUST_PT_INFO Adjust(const _PT_INFO& p) {
    const bool bFat16 = p.cFileSystem == FS_FAT16;
    return Adjust(p, Rows::Table(bFat16 ? FS_FAT16 : FS_FAT32),
                  Rows::Table(bFat16 ? FS_FAT32 : FS_FAT16));
}

}  // namespace layout_test
