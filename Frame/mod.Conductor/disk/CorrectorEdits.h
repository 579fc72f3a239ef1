// The GUI's edits of one partition in a corrector's layout: the position
// check (moved or resized, corrected in place) and the store of an edited
// partition. Shared by the layout adjustment level (the destination disk)
// and the virtual-machine layout (each virtual disk), which differ only in
// the codes they answer and the sector size a size in bytes is divided by.
// The caller holds g_layoutClassesLock.
#pragma once

#include "DiskRecords.h"
#include "LayoutRecords.h"
#include "QMResult.h"
#include "disk/DiskConvert.h"
#include "disk/DiskUtil.h"
#include "disk/PartitionCorrector.h"
#include "frame/CodeLog.h"

// What an edit answers when it cannot be made.
struct CorrectorEditCodes {
    DWORD dwNoCorrector;  // no layout to edit
    DWORD dwBadRange;     // a size below 1 or a negative start (check only)
    DWORD dwNotFound;     // the partition is not in the layout
    DWORD dwDynamic;      // a partition of a dynamic disk would move or change size
    DWORD dwFixedSize;    // the size may not change
};

// Which sector size turns the record's size in bytes into sectors.
enum class EditSectorSize { kRecord, kStored };

inline DWORD EditBytesPerSector(const _UI_PARTITION_INFO& rec, const _PT_INFO& stored,
                                EditSectorSize from) {
    const DWORD bps =
        from == EditSectorSize::kRecord ? rec.dwBytesPerSector : PartitionSectorSize(stored);
    return bps ? bps : PT_DEFAULT_SECTOR_SIZE;
}

// Corrects the record's start and size against the layout; on success the
// corrected bounds go back into the record. A size kept fixed (the same
// total, a sector-by-sector or dynamic partition, the raw-copy flag, a file
// system copied sector by sector) may not change; a dynamic-disk partition
// may not move either.
inline DWORD CheckCorrectorPosition(CPartitionCorrector* pCorrector, _UI_PARTITION_INFO& rec,
                                    bool bRawCopy, EditSectorSize from,
                                    const CorrectorEditCodes& codes) {
    QM_LOG(3,
           "[Conductor] Check pt position , start = %I64d , total size = %I64d , fs = %d , cluster "
           "= %d\n",
           rec.u64StartSector, rec.u64TotalBytes, rec.cFileSystem, rec.dwClusterSize);
    if (!pCorrector) return codes.dwNoCorrector;
    if (static_cast<INT64>(rec.u64TotalBytes) < 1 || static_cast<INT64>(rec.u64StartSector) < 0)
        return codes.dwBadRange;
    const _ADJUST_PT_INFO* pStored = pCorrector->GetPartition(rec.cPartNo, rec.dwBoot != 0);
    if (!pStored) return codes.dwNotFound;
    const _PT_INFO stored = pStored->ptInfo;
    _PT_INFO copy = stored;
    copy.u64TotalSectors = rec.u64TotalBytes / EditBytesPerSector(rec, stored, from);
    copy.u64StartSector = rec.u64StartSector;
    const bool bDynamic = (copy.wFlags2 & PT_FLAG2_DYNAMIC) != 0;
    const bool bFixed = copy.u64TotalSectors == stored.u64TotalSectors ||
                        (copy.wFlags2 & PT_FLAG2_SEC_BY_SEC) || bDynamic;
    const bool bKeepSize = bFixed || bRawCopy || NeedSectorBySector(copy.cFileSystem);
    const DWORD r = pCorrector->CorrectPartition(&copy, bKeepSize ? 1 : 0);
    if (!QMSucceeded(r)) return r;
    const bool bResized = copy.u64TotalSectors != stored.u64TotalSectors;
    if (bDynamic && (bResized || copy.u64StartSector != stored.u64StartSector))
        return codes.dwDynamic;
    if (bResized && bKeepSize) return codes.dwFixedSize;
    ConvertPtInfoToUI(&copy, &rec);
    QM_LOG(3,
           "[Conductor] Check pt final position , start = %I64d , total size = %I64d , fs = %d , "
           "cluster = %d\n",
           rec.u64StartSector, rec.u64TotalBytes, rec.cFileSystem, rec.dwClusterSize);
    return r;
}

// Stores the record's size, start, file system, partition type and cluster
// size in its stored partition.
inline DWORD ModifyCorrectorPartition(CPartitionCorrector* pCorrector,
                                      const _UI_PARTITION_INFO& rec, EditSectorSize from,
                                      const CorrectorEditCodes& codes) {
    if (!pCorrector) return codes.dwNoCorrector;
    const _ADJUST_PT_INFO* pStored = pCorrector->GetPartition(rec.cPartNo, rec.dwBoot != 0);
    if (!pStored) return codes.dwNotFound;
    _PT_INFO copy = pStored->ptInfo;
    copy.u64TotalSectors = rec.u64TotalBytes / EditBytesPerSector(rec, copy, from);
    copy.u64StartSector = rec.u64StartSector;
    copy.cFileSystem = rec.cFileSystem;
    copy.cAllocated = rec.cAllocated;
    copy.dwClusterSize = rec.dwClusterSize;
    QM_LOG(3,
           "[Conductor] ModifyPartition total = %I64d , start = %I64d , type = %d , cluster = %d\n",
           copy.u64TotalSectors, copy.u64StartSector, copy.cFileSystem, copy.dwClusterSize);
    return pCorrector->ModifyPartition(copy);
}
