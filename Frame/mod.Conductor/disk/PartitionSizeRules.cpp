/*
 * Computes partition size limits and FAT cluster-size checks as plain arithmetic over a partition
 * record and the two FAT bound tables. FindFatBoundRow picks the table by file system and the row
 * by cluster size, and the FAT checks build on its answer. Byte limits for ReFS and exFAT go
 * through the saturating helpers, so that a huge count does not wrap round to a small limit. The
 * only state is the re-selection flag at the end, which none of the calculations here reads.
 */
#include "disk/PartitionSizeRules.h"

#include <algorithm>
#include <atomic>

#include "disk/LayoutUnit.h"
#include "frame/CodeLog.h"

namespace {

constexpr UINT64 k40MiB = 41943040;
constexpr UINT64 k300MiB = 314572800;
constexpr UINT64 kExfatMaxClusters = 0xFFFFFFF6;

std::atomic<BYTE> g_cClusterReselect{1};

DWORD OrDefault(DWORD dwBytesPerSector) {
    return dwBytesPerSector ? dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
}

}  // namespace

UINT64 GetNeededSectors(UINT64 u64UsedSectors, DWORD dwBytesPerSector) {
    // The two bounds cross at 2000 MiB of used data, where 2% equals 40 MiB. With 512-byte
    // sectors, 1,000,000 used gives 1,020,000, while 10,000,000 gives 10,081,920 because the cap
    // is below 10,200,000.
    const UINT64 capped = SaturatingAdd(u64UsedSectors, k40MiB / OrDefault(dwBytesPerSector));
    const double grown = static_cast<double>(u64UsedSectors) * 1.02;
    // 2^64: a product at or above it has no 64-bit count; the cap is smaller.
    if (grown >= 18446744073709551616.0) return capped;
    return std::min(static_cast<UINT64>(grown), capped);
}

bool GetRefsMinimumBytes(const _PT_INFO& pt, UINT64* pBytes) {
    if (pt.cFileSystem != FS_REFS) return false;
    const UINT64 minData = pt.u64MinDataSectors, used = pt.u64UsedSectors;  // packed: by value
    const UINT64 data = std::max(minData, used);
    if (pBytes) *pBytes = SaturatingAdd(SaturatingMul(data, PartitionSectorSize(pt)), k300MiB);
    return true;
}

bool GetExfatLimits(const _PT_INFO& pt, UINT64* pMinBytes, UINT64* pMaxBytes, DWORD* pCluster) {
    if (pt.cFileSystem != FS_EXFAT) return false;
    const DWORD b = PartitionSectorSize(pt);
    // A record without a cluster size gets 4096 / 512 = 8 sectors with 512-byte sectors and 1 with
    // 4096-byte ones.
    const DWORD cluster = pt.dwClusterSize ? pt.dwClusterSize : 4096 / b;
    if (pMinBytes) *pMinBytes = SaturatingAdd(SaturatingMul(pt.u64UsedSectors, b), k300MiB);
    if (pMaxBytes) *pMaxBytes = SaturatingMul(SaturatingMul(kExfatMaxClusters, cluster), b);
    if (pCluster) *pCluster = cluster;
    return true;
}

UINT64 GetNtfsMaximumSectors(UINT64 u64ClusterBytes, DWORD dwBytesPerSector) {
    // Refusing clusters below 512 bytes also keeps 0 away from __builtin_clzll, whose result for 0
    // is undefined.
    if (u64ClusterBytes < 512 || u64ClusterBytes % 512) return 0;
    // k is the base-2 logarithm of the cluster in 512-byte units, so 2^32 clusters are 2^(k+41)
    // bytes. For 4096 bytes k is 3 and the limit is 2^44 - 262144 bytes, or 34359737856 sectors of
    // 512.
    const int k = 63 - __builtin_clzll(u64ClusterBytes / 512);
    // 2^(k+41) has no 64-bit value from k = 23 on (clusters of 4 GiB).
    if (k + 41 >= 64) return 0;
    const UINT64 bytes = (UINT64(1) << (k + 41)) - 64 * u64ClusterBytes;
    return dwBytesPerSector ? bytes / dwBytesPerSector : bytes;
}

UINT64 GetMinimumSectors(const _PT_INFO& pt, DWORD dwUnit) {
    switch (pt.cFileSystem) {
        case FS_FAT16:
        case FS_FAT32: {
            const _PT_BOUND_ROW* row = FindFatBoundRow(pt.cFileSystem, pt.dwClusterSize);
            // A FAT cluster size without a row yields 0, which puts no lower limit on the size.
            return row ? row->dwMinSectors : 0;
        }
        case FS_REFS: {
            UINT64 bytes = 0;
            GetRefsMinimumBytes(pt, &bytes);
            return bytes / PartitionSectorSize(pt);
        }
        default:
            return dwUnit;
    }
}

int FindBoundRowIndex(const _PT_BOUND_ROW (&table)[8], DWORD dwSectorsPerCluster) {
    for (int i = 0; i < 8; ++i)
        if (table[i].dwSectorsPerCluster == dwSectorsPerCluster) return i;
    return -1;
}

const _PT_BOUND_ROW* FindFatBoundRow(BYTE cFileSystem, DWORD dwSectorsPerCluster) {
    const _PT_BOUND_ROW(*table)[8] = cFileSystem == FS_FAT16   ? &FAT16_BOUND_TABLE
                                     : cFileSystem == FS_FAT32 ? &FAT32_BOUND_TABLE
                                                               : nullptr;
    if (!table) return nullptr;
    const int i = FindBoundRowIndex(*table, dwSectorsPerCluster);
    return i < 0 ? nullptr : &(*table)[i];
}

namespace {

void TakeRows(const _CLUSTER_SIZE_ITEM (&rows)[8], DWORD dwRows, const _PT_BOUND_ROW (&table)[8],
              _CLUSTER_BOUND* pOut) {
    for (DWORD i = 0; i < 8; ++i) {
        // Each output slot is reset first, so rows past dwRows come out empty instead of keeping
        // earlier values.
        pOut[i] = _CLUSTER_BOUND{};
        if (i >= dwRows) continue;
        pOut[i].dwSectorsPerCluster = rows[i].wSectorsPerCluster;
        pOut[i].u64MinSectors = rows[i].u64Sectors;
        const int row = FindBoundRowIndex(table, rows[i].wSectorsPerCluster);
        if (rows[i].u64Sectors && row >= 0) pOut[i].u64MaxSectors = table[row].dwMaxSectors;
    }
}

}  // namespace

void TakeClusterBoundRows(const _PT_CLUSTER_BOUNDS_REPLY& reply, DWORD dwRows,
                          _CLUSTER_BOUND* pFirst, _CLUSTER_BOUND* pSecond) {
    dwRows = std::min<DWORD>(dwRows, 8);
    if (reply.ptInfo.cFileSystem == FS_FAT16) {
        TakeRows(reply.fat16, dwRows, FAT16_BOUND_TABLE, pFirst);
        TakeRows(reply.fat32, dwRows, FAT32_BOUND_TABLE, pSecond);
    } else if (reply.ptInfo.cFileSystem == FS_FAT32) {
        TakeRows(reply.fat32, dwRows, FAT32_BOUND_TABLE, pFirst);
        // A count of 0 copies no rows and just clears the second table.
        TakeRows(reply.fat16, 0, FAT16_BOUND_TABLE, pSecond);
    }
}

bool IsAboveFatMinimum(BYTE cFileSystem, DWORD dwSectorsPerCluster, UINT64 u64Sectors) {
    const _PT_BOUND_ROW* row = FindFatBoundRow(cFileSystem, dwSectorsPerCluster);
    // A cluster size without a row passes here with a minimum of 0, whereas
    // IsClusterSizeSuitForPartition refuses it.
    return u64Sectors >= (row ? row->dwMinSectors : 0);
}

bool IsClusterSizeSuitForPartition(UINT64 u64TotalSectors, BYTE cFileSystem,
                                   DWORD dwSectorsPerCluster) {
    if (cFileSystem != FS_FAT16 && cFileSystem != FS_FAT32) return true;
    const _PT_BOUND_ROW* row = FindFatBoundRow(cFileSystem, dwSectorsPerCluster);
    if (!row) return false;
    if (cFileSystem == FS_FAT32)
        QM_LOG(1, "[Conductor] IsClusterSizeSuitForPartition nMaxPtSize = 0x%x , nMinPtSize = %x\n",
               row->dwMaxSectors, row->dwMinSectors);
    return row->dwMinSectors <= u64TotalSectors && u64TotalSectors <= row->dwMaxSectors;
}

void SetClusterReselect(BYTE cAllow) {
    g_cClusterReselect.store(cAllow);
}

BYTE IsClusterReselect() {
    return g_cClusterReselect.load();
}
