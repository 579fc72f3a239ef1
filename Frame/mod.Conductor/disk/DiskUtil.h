// Small operations the disk features, the layouts and the task-creating
// features share: the multi-task batch header, the 95 % usage test, the
// hidden-sector shift, the sector-by-sector file-system test, the FAT size
// limit, appending to a number list and the local time stamp of new tasks.
// Pure functions (the stamp reads the platform clock): safe for concurrent use.
#pragma once

#include <new>
#include <vector>

#include "DiskRecords.h"
#include "Platform.h"
#include "QMResult.h"
#include "disk/LayoutUnit.h"
#include "disk/PartitionSizeRules.h"
#include "frame/TaskStamp.h"

constexpr DWORD MULTI_TASK_MAGIC = 0xFA0000FA;

#pragma pack(push, 1)
// The start of the batch the multi-disk task sends.
struct MultiTaskHeader {
    DWORD dwMagic;
    DWORD dwCount;
};
// The creation stamp of a new task, in local time.
struct TaskTimeStamp {
    WORD wYear;
    BYTE cMonth;  // 1 to 12
    BYTE cDay;
    BYTE cHour;
    BYTE cMinute;
    BYTE cSecond;
    BYTE cWeekday;  // 0 Sunday
};
#pragma pack(pop)
static_assert(sizeof(MultiTaskHeader) == 8);
static_assert(sizeof(TaskTimeStamp) == 8);
static_assert(offsetof(TaskTimeStamp, cMonth) == 2);
static_assert(offsetof(TaskTimeStamp, cWeekday) == 7);

// Writes {magic, 0}; the pointer comes back (null stays null).
inline MultiTaskHeader* InitMultiTaskHeader(MultiTaskHeader* pHeader) {
    if (pHeader) *pHeader = MultiTaskHeader{MULTI_TASK_MAGIC, 0};
    return pHeader;
}

// 1 when used / total, in double precision, is at least 0.95; 0 for a total of 0.
inline DWORD IsUsageAtLeast95Percent(UINT64 u64Total, UINT64 u64Used) {
    if (!u64Total) return 0;
    return static_cast<double>(u64Used) / static_cast<double>(u64Total) >= 0.95 ? 1 : 0;
}

// Moves the start past the hidden sectors (held at the largest value rather
// than wrapped).
inline void AddHiddenSectorsToStart(_PT_INFO& pt) {
    pt.u64StartSector = SaturatingAdd(pt.u64StartSector, pt.u64HiddenSectors);
}

// 0 for the file systems the back end copies by their used data (FAT16,
// FAT32, NTFS, exFAT, ReFS); 1 for every other code.
inline DWORD NeedSectorBySector(BYTE cFileSystem) {
    switch (cFileSystem) {
        case FS_FAT16:
        case FS_FAT32:
        case FS_NTFS:
        case FS_EXFAT:
        case FS_REFS:
            return 0;
        default:
            return 1;
    }
}

// Sets *pOver to 1 when a FAT16 or FAT32 partition is larger than its file
// system allows; leaves it alone otherwise and for null pointers.
inline void CheckFatSizeLimit(const _PT_INFO* pInfo, DWORD* pOver) {
    if (!pInfo || !pOver) return;
    const UINT64 total = pInfo->u64TotalSectors;
    if (pInfo->cFileSystem == FS_FAT16 &&
        total > GetFat16MaximumSectors(PartitionSectorSize(*pInfo)))
        *pOver = 1;
    else if (pInfo->cFileSystem == FS_FAT32 && total > FAT32_MAX_SECTORS)
        *pOver = 1;
}

// A partition not marked bad yet is marked when it is larger than its FAT
// file system allows.
inline void MarkFatSizeLimit(_PT_INFO& pt) {
    if (pt.wFlags2 & PT_FLAG2_SECTOR_BY_SECTOR) return;
    DWORD dwOver = 0;
    CheckFatSizeLimit(&pt, &dwOver);
    if (dwOver) pt.wFlags2 |= PT_FLAG2_SECTOR_BY_SECTOR;
}

// Appends count values in order; nothing for a null pointer. Error 8, with
// the values appended so far kept, when memory runs out.
inline DWORD AppendUIntList(const DWORD* pValues, DWORD dwCount, std::vector<DWORD>& list) {
    if (!pValues) return 0;
    try {
        for (DWORD i = 0; i < dwCount; ++i) list.push_back(pValues[i]);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

