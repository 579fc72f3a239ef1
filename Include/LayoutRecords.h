// Records of the partition-layout adjustment: the bound rows of one partition
// as the partition bounder keeps them, and the adjust record that the layouts
// keep per partition and hand whole to the disk-adjust level. Plain data.
#pragma once

#include "DiskRecords.h"

// Flag bits that the layouts read in `_PT_INFO::wFlags2` under their own names.
// The corrector's mark: cleared by ResetPartitionMark on the records that
// carry PT_MARK_ELIGIBLE.
constexpr WORD PT_MARK = 1u << 1;
constexpr WORD PT_MARK_ELIGIBLE = 1u << 0;

// The layouts' names for bits of `_PT_INFO::wFlags2`. A partition the back
// end marks to be copied whole is what the layouts call bad (IsBad); a volume
// of a dynamic disk carries its volume type (1 to 5) in the type index; the
// layouts' own sector-by-sector decision (IsSecBySec) is bit 5, which the GUI
// record carries as dwState5.
constexpr WORD PT_FLAG2_BAD = PT_FLAG2_SECTOR_BY_SECTOR;  // bit 1
constexpr WORD PT_FLAG2_DYNAMIC = PT_FLAG2_MBR_TYPE;      // bit 2
constexpr WORD PT_FLAG2_SEC_BY_SEC = PT_FLAG2_STATE5;     // bit 5
// A partition of an offline disk (IsOffline), bit 4.
constexpr WORD PT_FLAG2_OFFLINE = 1u << 4;

// The per-disk sets, the stored records and the blob entries hold 8 rows each.
constexpr size_t CLUSTER_BOUND_ROWS = 8;

#pragma pack(push, 1)

// The bound rows of one partition: the FAT32 block, then the FAT16 block.
struct _PT_BOUND_INFO {
    DWORD dwPartNo;
    DWORD dwDiskNo;
    _CLUSTER_BOUND fat32[CLUSTER_BOUND_ROWS];
    _CLUSTER_BOUND fat16[CLUSTER_BOUND_ROWS];
};

// One partition of a layout being adjusted: the record as it will be
// written, the bound block of its own FAT type and that of the other.
struct _ADJUST_PT_INFO {
    _PT_INFO ptInfo;
    _CLUSTER_BOUND ownBound[CLUSTER_BOUND_ROWS];
    _CLUSTER_BOUND otherBound[CLUSTER_BOUND_ROWS];
    BYTE cReserved[16];  // zero
};

#pragma pack(pop)

static_assert(sizeof(_PT_BOUND_INFO) == 392);
static_assert(offsetof(_PT_BOUND_INFO, dwDiskNo) == 4);
static_assert(offsetof(_PT_BOUND_INFO, fat32) == 8);
static_assert(offsetof(_PT_BOUND_INFO, fat16) == 200);

static_assert(sizeof(_ADJUST_PT_INFO) == 728);
static_assert(offsetof(_ADJUST_PT_INFO, ownBound) == 328);
static_assert(offsetof(_ADJUST_PT_INFO, otherBound) == 520);
static_assert(offsetof(_ADJUST_PT_INFO, cReserved) == 712);

// The IsBoot flag that, with the partition number, tells records apart.
inline BOOL IsBootPartition(const _PT_INFO& pt) {
    return (pt.cFlags & PT_FLAG_BOOT) ? 1 : 0;
}

// The type index of the flag word: a dynamic volume's type, or a GPT
// partition's kind.
inline DWORD PartitionTypeIndex(const _PT_INFO& pt) {
    return (pt.wFlags2 & PT_FLAG2_TYPE_MASK) >> PT_FLAG2_TYPE_SHIFT;
}

// A drive letter byte names a letter: A to Z or a to z.
inline bool IsDriveLetter(BYTE c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The file systems the back end copies by their data (FAT16, FAT32, NTFS,
// exFAT and ReFS); every other one is copied sector by sector.
inline bool IsDataCopyFileSystem(BYTE cFileSystem) {
    return cFileSystem == FS_FAT16 || cFileSystem == FS_FAT32 || cFileSystem == FS_NTFS ||
           cFileSystem == FS_EXFAT || cFileSystem == FS_REFS;
}

// A bound block: 8 rows, 192 bytes.
constexpr size_t CLUSTER_BOUND_BLOCK_BYTES = CLUSTER_BOUND_ROWS * sizeof(_CLUSTER_BOUND);
static_assert(CLUSTER_BOUND_BLOCK_BYTES == 192);
