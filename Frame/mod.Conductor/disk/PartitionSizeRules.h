// How small a partition may become, how large it may grow and which FAT
// cluster size it may keep: the rules every layout class of the adjustment
// shares, over the FAT bound tables of DiskRecords.h. Sizes are sectors of
// the partition's own sector size (0 counts as 512) unless bytes are named;
// cluster sizes are sectors per cluster.
//
// Pure functions, safe for concurrent use, except the cluster re-selection
// flag: one byte for the process, atomic, which the disk-adjust level sets
// just before it uses the layouts (one adjustment at a time).
#pragma once

#include "DiskRecords.h"

// What a partition needs at least for its data: min(used x 1.02, used + 40 MiB
// in sectors), the product truncated toward zero.
UINT64 GetNeededSectors(UINT64 u64UsedSectors, DWORD dwBytesPerSector);
inline UINT64 GetNeededSectors(const _PT_INFO& pt) {
    return GetNeededSectors(pt.u64UsedSectors, PartitionSectorSize(pt));
}

// ReFS: max(minimum data sectors, used) in bytes + 300 MiB; false for any
// other file system.
bool GetRefsMinimumBytes(const _PT_INFO& pt, UINT64* pBytes);
// exFAT: minimum bytes (used in bytes + 300 MiB), the cluster (its own, or
// 4 KiB in sectors when 0) and maximum bytes (0xFFFFFFF6 clusters); false for
// any other file system. Null outs are skipped.
bool GetExfatLimits(const _PT_INFO& pt, UINT64* pMinBytes, UINT64* pMaxBytes, DWORD* pCluster);
// NTFS: 2^32 - 64 clusters for a power-of-two cluster, in sectors when the
// sector size is given and in bytes when it is 0; 0 for a cluster that is not
// a multiple of 512 bytes or too large to count.
UINT64 GetNtfsMaximumSectors(UINT64 u64ClusterBytes, DWORD dwBytesPerSector);
// FAT16 and FAT32: the table minimum of the cluster size; ReFS: its minimum
// bytes in sectors; any other file system: the alignment unit.
UINT64 GetMinimumSectors(const _PT_INFO& pt, DWORD dwUnit);

// The bound-table row of a cluster size: index 0 to 7, or -1 without one.
int FindBoundRowIndex(const _PT_BOUND_ROW (&table)[8], DWORD dwSectorsPerCluster);
// The FAT16 table's row for code 2, the FAT32 table's for code 3; null for a
// cluster size without a row and for other file systems.
const _PT_BOUND_ROW* FindFatBoundRow(BYTE cFileSystem, DWORD dwSectorsPerCluster);

// The two bound tables of a cluster-bounds answer, from its first dwRows
// rows (at most 8; the rest are empty): FAT16 partitions get the FAT16 rows
// first and the FAT32 rows second, FAT32 partitions the FAT32 rows first and
// an empty second table; other file systems leave both tables as they are.
// A row's limit is the table's maximum for its cluster size: 0 when its
// value is 0 or the table has no row for that size.
void TakeClusterBoundRows(const _PT_CLUSTER_BOUNDS_REPLY& reply, DWORD dwRows,
                          _CLUSTER_BOUND* pFirst, _CLUSTER_BOUND* pSecond);

// sectors >= the table minimum (0 without a row or for other file systems).
bool IsAboveFatMinimum(BYTE cFileSystem, DWORD dwSectorsPerCluster, UINT64 u64Sectors);
// FAT16 and FAT32: the cluster size has a row and min <= total <= max; true
// for every other file system.
bool IsClusterSizeSuitForPartition(UINT64 u64TotalSectors, BYTE cFileSystem,
                                   DWORD dwSectorsPerCluster);

// The FAT size limits: FAT16 at most 0xFFF2E000 bytes, FAT32 at most
// 0xFFFFFF7F sectors.
constexpr DWORD FAT16_MAX_BYTES = 0xFFF2E000;
constexpr UINT64 FAT32_MAX_SECTORS = 0xFFFFFF7F;
inline UINT64 GetFat16MaximumSectors(DWORD dwBytesPerSector) {
    return FAT16_MAX_BYTES / (dwBytesPerSector ? dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE);
}

// The cluster re-selection flag: whether a FAT partition may change its
// cluster size when its size no longer suits it. 1 until first set, the value
// the disk-adjust level puts back after every placement.
void SetClusterReselect(BYTE cAllow);
BYTE IsClusterReselect();
// The disk-adjust level's name for the same setter.
inline void SetKeepSourceClusterSize(BYTE cAllow) {
    SetClusterReselect(cAllow);
}
