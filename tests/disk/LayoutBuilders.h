// Builders of the records the layout classes work on: a disk record, a
// partition record and adjust records whose own bound rows are the FAT table
// rows (or rows given by the test). Values a test does not name are those of
// a plain MBR disk of 512-byte sectors with 255 heads and 63-sector tracks.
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

// An adjust record of a partition: the own rows are those of its FAT type's
// table (FAT32 for any other file system), the other rows those of the other.
inline _ADJUST_PT_INFO Adjust(const _PT_INFO& p) {
    _ADJUST_PT_INFO a{};
    a.ptInfo = p;
    const bool bFat16 = p.cFileSystem == FS_FAT16;
    TableRows(bFat16 ? FAT16_BOUND_TABLE : FAT32_BOUND_TABLE, a.ownBound);
    TableRows(bFat16 ? FAT32_BOUND_TABLE : FAT16_BOUND_TABLE, a.otherBound);
    return a;
}

}  // namespace layout_test
