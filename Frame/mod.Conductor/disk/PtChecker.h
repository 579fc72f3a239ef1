// CPtChecker: tests a partition's position, size and cluster size against
// the adjust records of the layout that holds it and that layout's disk
// record. It borrows the layout's list, which must outlive it.
//
// Not thread-safe: used with its layout on one thread.
#pragma once

#include "disk/DiskLayout.h"

class CPtChecker {
public:
    CPtChecker(const _DISK_INFO& disk, const AdjustRecordList* pList);

    void SetDiskRecord(const _DISK_INFO& disk) { m_diskInfo = disk; }

    // The record of that number and IsBoot flag (both always compared), or
    // the end of the list.
    AdjustRecordList::const_iterator FindRecord(DWORD dwPartNo, BOOL bIsBoot) const;

    // The partition is in the list, ends inside the disk, starts at or after
    // the first usable sector (the track size for MBR, 34 for GPT), after the
    // end of the record before it and ends at or before the next one's start.
    bool IsPositionValid(const _PT_INFO& pt) const;
    // The total holds what the data needs (ReFS and exFAT: at least their
    // minimum; exFAT also below its maximum).
    bool IsSizeEnough(const _PT_INFO& pt) const;
    // A FAT16 partition at or above its byte limit.
    bool IsFat16OverLimit(const _PT_INFO& pt) const;
    // FAT16 and FAT32: the total lies inside the table row and the partition's
    // own bound row of its cluster size (with cluster re-selection, a 4096-byte
    // sector FAT partition of one-sector clusters may lie below the table
    // minimum). True for other file systems.
    bool IsClusterSizeValid(const _PT_INFO& pt) const;

private:
    const AdjustRecordList* m_pList;  // borrowed from the layout
    _DISK_INFO m_diskInfo;
};
