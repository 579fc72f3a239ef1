// What the whole-disk layout and the single-partition placement both do to
// the disk record they work on and to the partitions they take in: the MBR
// cap of the working copy, the GPT flag of a disk not yet initialised, the
// sector-by-sector decision by file system and flags, and which partitions
// take part in giving out drive letters. Pure functions.
#pragma once

#include <algorithm>
#include <iterator>

#include "LayoutRecords.h"

// An MBR partition table counts sectors in 32 bits: a basic disk laid out as
// MBR is worked with at most 0xFFFFFFFF sectors; a dynamic disk is not.
constexpr UINT64 MBR_MAX_SECTORS = 0xFFFFFFFF;
inline void CapMbrWorkingTotal(_DISK_INFO* pDisk) {
    if (!(pDisk->wFlags & DISK_FLAG_DYNAMIC))
        pDisk->u64TotalSectors = std::min(UINT64(pDisk->u64TotalSectors), MBR_MAX_SECTORS);
}

// A disk without a partition style yet is laid out without the GPT flag.
inline void ClearGptWhenNotInitialised(_DISK_INFO* pDisk) {
    if (pDisk->wFlags & DISK_FLAG_NOT_INITIALISED)
        pDisk->wFlags = static_cast<WORD>(pDisk->wFlags & ~DISK_FLAG_GPT);
}

// Below this many sectors a FAT16 partition is copied sector by sector.
constexpr UINT64 SMALL_FAT16_SECTORS = 40960;

// The reasons every layout has to copy a partition sector by sector: a file
// system the back end cannot copy by its data, a partition marked bad or
// hidden, or a small FAT16 one.
inline bool NeedsSectorCopy(const _PT_INFO& pt) {
    return !IsDataCopyFileSystem(pt.cFileSystem) ||
           (pt.wFlags2 & (PT_FLAG2_BAD | PT_FLAG2_HIDDEN)) ||
           (pt.cFileSystem == FS_FAT16 && pt.u64TotalSectors < SMALL_FAT16_SECTORS);
}

// MBR partition types of file systems that take drive letters.
constexpr BYTE LETTER_PARTITION_TYPES[] = {0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x0B, 0x0C, 0x0E};
// A GPT partition of this kind (in the type index) gets no drive letter.
constexpr DWORD GPT_NO_LETTER_KIND = 2;

inline bool IsLetterPartitionType(BYTE cType) {
    return std::find(std::begin(LETTER_PARTITION_TYPES), std::end(LETTER_PARTITION_TYPES), cType) !=
           std::end(LETTER_PARTITION_TYPES);
}

// Whether a partition is given a drive letter: not a hidden one, not a GPT
// one of the no-letter kind, and one without a letter only when its file
// system and partition type take letters.
inline bool TakesDriveLetter(const _PT_INFO& pt) {
    if (pt.wFlags2 & PT_FLAG2_HIDDEN) return false;
    if ((pt.wFlags2 & PT_FLAG2_GPT) && PartitionTypeIndex(pt) == GPT_NO_LETTER_KIND) return false;
    if (!IsDriveLetter(pt.cDriveLetter))
        return IsDataCopyFileSystem(pt.cFileSystem) && IsLetterPartitionType(pt.cAllocated);
    return true;
}
