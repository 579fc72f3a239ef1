/*
 * Turns a disk's layout blob into per-partition FAT cluster bounds and answers queries from them.
 * A query looks for the disk's set first and asks the attached reader for a blob only when none is
 * cached, so SetReader has to come before either query. The blob is decoded into records of the
 * bounder's own at once, because the reader's next fetch replaces its buffer. Live and image
 * queries share the sets, which are keyed by disk number alone.
 */
#include "disk/PtBounder.h"

#include <cstring>
#include <new>

#include "QMResult.h"
#include "disk/PartitionSizeRules.h"
#include "frame/CodeLog.h"

namespace {

// The record of one blob entry. The two item arrays are parallel: a FAT32
// item of cluster size 0 leaves both rows empty; otherwise the rows take the
// items' cluster sizes and minimums, and the maxima of the tables' row for
// the FAT32 item's cluster size (none without such a row).
_PT_BOUND_INFO BuildBoundInfo(const _DISK_LAYOUT_ENTRY& entry, DWORD dwDiskNo) {
    // Starts zeroed, so a skipped slot or a cluster size without a table row reads as 0 rather
    // than as stale data.
    _PT_BOUND_INFO info{};
    info.dwPartNo = entry.dwPartNo;
    info.dwDiskNo = dwDiskNo;
    for (size_t k = 0; k < CLUSTER_BOUND_ROWS; ++k) {
        const DWORD spc32 = entry.fat32[k].wSectorsPerCluster;
        if (!spc32) continue;
        info.fat32[k].dwSectorsPerCluster = spc32;
        info.fat32[k].u64MinSectors = entry.fat32[k].u64Sectors;
        info.fat16[k].dwSectorsPerCluster = entry.fat16[k].wSectorsPerCluster;
        // A FAT16 item without a cluster size keeps a minimum of 0. Its maximum can still be
        // filled below, since that depends on the FAT32 size alone.
        if (entry.fat16[k].wSectorsPerCluster)
            info.fat16[k].u64MinSectors = entry.fat16[k].u64Sectors;
        // One index serves both tables, so their rows must stay in step: row n of the FAT16 table
        // has to belong to row n of the FAT32 table.
        const int row = FindBoundRowIndex(FAT32_BOUND_TABLE, spc32);
        if (row >= 0) {
            info.fat32[k].u64MaxSectors = FAT32_BOUND_TABLE[row].dwMaxSectors;
            info.fat16[k].u64MaxSectors = FAT16_BOUND_TABLE[row].dwMaxSectors;
        }
    }
    return info;
}

}  // namespace

CPtBounder::CPtBounder(DWORD dwMode) : m_dwMode(dwMode) {}

DWORD CPtBounder::SetReader(IBoundReader* pReader, const _DISK_LAYOUT* pBlob) {
    if (!pReader) return QM_ERROR(QMERR_INVALID);
    m_pReader = pReader;
    // Without a blob nothing is loaded yet; the first query for a disk fetches it.
    if (!pBlob) return 0;
    DWORD dwError = 0;
    // A blob for a disk that is already cached is accepted but ignored, as CacheSet returns the
    // existing set unchanged.
    if (!CacheSet(pBlob->dwDiskNo, pBlob, &dwError)) return QM_ERROR(QMERR_INVALID);
    return 0;
}

DWORD CPtBounder::GetPartitionBound(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwFileSystem,
                                    _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows) {
    if (!m_pReader) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pOwnRows || !pOtherRows) return QM_ERROR(QMERR_INVALID);
    DWORD dwError = 0;
    const DiskBoundSet* pSet = FindSet(dwDiskNo);
    // The fetched pointer goes straight into CacheSet, which copies it out before another fetch
    // can free the buffer. A null answer caches nothing, so the next query for this disk asks the
    // reader again.
    if (!pSet) pSet = CacheSet(dwDiskNo, m_pReader->GetLocalDiskAdjustSize(dwDiskNo), &dwError);
    if (!pSet) return dwError;
    return CopyRows(*pSet, dwPartNo, dwFileSystem, pOwnRows, pOtherRows);
}

DWORD CPtBounder::GetImagePartitionBound(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwFileSystem,
                                         const std::u16string& strImagePath,
                                         const std::u16string& strPassword, const void* pVersion,
                                         _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows) {
    if (!m_pReader) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pOwnRows || !pOtherRows) return QM_ERROR(QMERR_INVALID);
    DWORD dwError = 0;
    const DiskBoundSet* pSet = FindSet(dwDiskNo);
    // Path, password and version count only for this first load; once the number is cached, its
    // set answers without looking at them.
    if (!pSet)
        pSet = CacheSet(dwDiskNo,
                        m_pReader->GetDiskAdjustSize(dwDiskNo, strImagePath, strPassword, pVersion),
                        &dwError);
    if (!pSet) return dwError;
    return CopyRows(*pSet, dwPartNo, dwFileSystem, pOwnRows, pOtherRows);
}

void CPtBounder::LogBoundInfo(const _PT_BOUND_INFO& info) const {
    for (size_t k = 0; k < CLUSTER_BOUND_ROWS; ++k) {
        QM_LOG(2,
               "[Conductor] Get PT Bounder disk[%d]:volume[%d] FAT32, cluster = %d , "
               "nLowerBounder = %d\n",
               info.dwDiskNo, info.dwPartNo, info.fat32[k].dwSectorsPerCluster,
               static_cast<DWORD>(info.fat32[k].u64MinSectors));
        QM_LOG(2,
               "[Conductor] Get PT Bounder disk[%d]:volume[%d] FAT16, cluster = %d , "
               "nLowerBounder = %d\n",
               info.dwDiskNo, info.dwPartNo, info.fat16[k].dwSectorsPerCluster,
               static_cast<DWORD>(info.fat16[k].u64MinSectors));
    }
}

const CPtBounder::DiskBoundSet* CPtBounder::FindSet(DWORD dwDiskNo) const {
    for (const DiskBoundSet& s : m_sets)
        if (s.dwDiskNo == dwDiskNo) return &s;
    return nullptr;
}

const CPtBounder::DiskBoundSet* CPtBounder::CacheSet(DWORD dwDiskNo, const _DISK_LAYOUT* pBlob,
                                                     DWORD* pdwError) {
    if (const DiskBoundSet* pSet = FindSet(dwDiskNo)) return pSet;
    if (!pBlob) {
        *pdwError = QM_ERROR(QMERR_NO_BOUND_BLOB);
        return nullptr;
    }
    // The set is built aside and appended last, so running out of memory halfway leaves the cache
    // as it was.
    try {
        DiskBoundSet set;
        set.dwDiskNo = dwDiskNo;
        set.partitions.reserve(pBlob->dwCount);
        // The entries follow the head; the reader vouches for their count.
        const BYTE* p = reinterpret_cast<const BYTE*>(pBlob) + sizeof(_DISK_LAYOUT);
        for (DWORD i = 0; i < pBlob->dwCount; ++i) {
            _DISK_LAYOUT_ENTRY entry;
            // Copied out bytewise, so the blob's entries need no particular alignment. Entry i
            // lies i entry sizes after the head.
            std::memcpy(&entry, p + size_t(i) * sizeof entry, sizeof entry);
            set.partitions.push_back(BuildBoundInfo(entry, dwDiskNo));
        }
        m_sets.push_back(std::move(set));
    } catch (const std::bad_alloc&) {
        *pdwError = QM_ERROR(QMERR_NO_MEMORY);
        return nullptr;
    }
    // Adding to a std::list does not move its elements, so set pointers handed out earlier stay
    // valid as more disks are cached.
    return &m_sets.back();
}

DWORD CPtBounder::CopyRows(const DiskBoundSet& set, DWORD dwPartNo, DWORD dwFileSystem,
                           _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows) {
    // A partition listed twice: the first entry holds.
    for (const _PT_BOUND_INFO& info : set.partitions) {
        if (info.dwPartNo != dwPartNo) continue;
        const bool bFat16 = dwFileSystem == FS_FAT16;
        std::memcpy(pOwnRows, bFat16 ? info.fat16 : info.fat32, CLUSTER_BOUND_BLOCK_BYTES);
        std::memcpy(pOtherRows, bFat16 ? info.fat32 : info.fat16, CLUSTER_BOUND_BLOCK_BYTES);
        return 0;
    }
    // An unknown partition is no error: the caller gets zeroed blocks, and a bound of cluster size
    // 0 stands for an empty row.
    std::memset(pOwnRows, 0, CLUSTER_BOUND_BLOCK_BYTES);
    std::memset(pOtherRows, 0, CLUSTER_BOUND_BLOCK_BYTES);
    return 0;
}
