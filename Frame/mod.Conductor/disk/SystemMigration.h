// The machine probes of the system migration's choice of a destination disk:
// whether a partition holds anything (a listing of its root) and whether a
// disk is a solid-state disk (the ATA identify data of its physical drive).
// Both run on the calling thread and block on the device; safe for
// concurrent use.
#pragma once

#include "DiskRecords.h"

// 1 when the partition holds a name other than ".", "..", "System Volume
// Information" and "$RECYCLE.BIN" (without letter case), or when its kind
// cannot be judged by a listing (a partition type other than 6, 7 and 11, a
// file system other than NTFS, FAT32 and FAT16); 0 for free space, the GPT
// kinds 2 and 4, only those names, or a root that cannot be listed. The root
// is "X:" for a partition with a letter, else the GLOBALROOT form of its disk
// and partition number + 1.
DWORD PartitionHasContent(const _PT_INFO& pt);

// 1 when "\\.\PhysicalDrive<d>" answers the IDENTIFY DEVICE command with all
// 560 bytes and a rotation rate of 1 (a non-rotating medium); 0 when the
// drive does not open, the call fails or the answer is short.
DWORD IsDiskSSD(DWORD dwDiskNo);
