// Disk and partition records: the back end's disk and partition records
// (`_DISK_INFO`, `_PT_INFO`), the GUI's records built from them
// (`_UI_DISK_INFO`, `_UI_PARTITION_INFO`), their flag bits, the file-system
// and bus-type codes, the FAT cluster-size bound tables and the layout blob
// of a live disk. Plain data, shared by the library, the host and the back end.
#pragma once

#include "QMTypes.h"

// --- Disk flags (`_DISK_INFO::wFlags`).
constexpr WORD DISK_FLAG_BAD = 1u << 0;
constexpr WORD DISK_FLAG_DYNAMIC = 1u << 1;
constexpr WORD DISK_FLAG_GPT = 1u << 2;  // GPT partition style
constexpr WORD DISK_FLAG_OFFLINE = 1u << 3;
constexpr WORD DISK_FLAG_READ_ONLY = 1u << 4;
constexpr WORD DISK_FLAG_STATE5 = 1u << 5;  // the back end's; carried to the GUI record
constexpr WORD DISK_FLAG_PROTECTED = 1u << 6;
constexpr WORD DISK_FLAG_HAS_VHD = 1u << 7;          // holds a virtual-disk file
constexpr WORD DISK_FLAG_IMAGE_MOUNTED = 1u << 8;    // an image is mounted on the disk
constexpr WORD DISK_FLAG_NOT_INITIALISED = 1u << 9;  // raw disk, no partition style yet

// --- Partition flags (`_PT_INFO::cFlags`).
constexpr BYTE PT_FLAG_STATE0 = 1u << 0;  // the back end's; carried to the GUI record
constexpr BYTE PT_FLAG_BOOT = 1u << 1;
constexpr BYTE PT_FLAG_SYSTEM = 1u << 2;  // the back end's system mark; carried to the GUI record
constexpr BYTE PT_FLAG_PRIMARY = 1u << 3;
constexpr BYTE PT_FLAG_LOGICAL = 1u << 4;
constexpr BYTE PT_FLAG_READ_ONLY = 1u << 5;
constexpr BYTE PT_FLAG_STATE6 = 1u << 6;  // bits 6 and 7: one state value in the GUI record
constexpr BYTE PT_FLAG_STATE7 = 1u << 7;

// --- Partition flags 2 (`_PT_INFO::wFlags2`).
constexpr WORD PT_FLAG2_HIDDEN = 1u << 0;
constexpr WORD PT_FLAG2_SECTOR_BY_SECTOR = 1u << 1;  // copied whole: all of it counts as data
constexpr WORD PT_FLAG2_MBR_TYPE = 1u << 2;          // carries an MBR type index (1 to 5)
constexpr WORD PT_FLAG2_GPT = 1u << 3;               // GPT partition (type index up to 63)
constexpr WORD PT_FLAG2_OFFLINE = 1u << 4;           // on an offline disk
constexpr WORD PT_FLAG2_STATE5 = 1u << 5;            // the back end's; carried to the GUI record
constexpr WORD PT_FLAG2_HAS_VHD = 1u << 6;           // holds a virtual-disk file
constexpr WORD PT_FLAG2_DISK_MOUNTED = 1u << 7;      // on a disk an image is mounted on
constexpr WORD PT_FLAG2_ACTIVE = 1u << 8;            // the back end's boot mark
constexpr WORD PT_FLAG2_STATE9 = 1u << 9;            // the back end's; carried to the GUI record
constexpr unsigned PT_FLAG2_TYPE_SHIFT = 10;         // bits 10-15: the partition type index
constexpr WORD PT_FLAG2_TYPE_MASK = 0xFC00;

// --- Sector-size word (`_PT_INFO::dwSectorWord`).
constexpr DWORD PT_SECTOR_SIZE_MASK = 0xFFFF;  // bytes per sector; 0 is read as 512
constexpr DWORD PT_SECTOR_ENCRYPTED = 1u << 16;
constexpr DWORD PT_SECTOR_STATE17 = 1u << 17;  // the back end's; carried to the GUI record
constexpr DWORD PT_DEFAULT_SECTOR_SIZE = 512;

// --- File-system codes (`_PT_INFO::cFileSystem`); every other code is "Other".
constexpr BYTE FS_UNFORMATTED = 0;
constexpr BYTE FS_FAT12 = 1;
constexpr BYTE FS_FAT16 = 2;
constexpr BYTE FS_FAT32 = 3;
constexpr BYTE FS_NTFS = 4;
constexpr BYTE FS_EXT2 = 5;
constexpr BYTE FS_EXT3 = 6;
constexpr BYTE FS_EXFAT = 7;
constexpr BYTE FS_BITLOCKER = 8;
constexpr BYTE FS_UDF = 9;
constexpr BYTE FS_REFS = 13;
constexpr BYTE FS_UNALLOCATED = 254;

// --- Bus types (`_DISK_INFO::dwBusType`); every other value is "Unknown".
constexpr DWORD BUS_SCSI = 1;
constexpr DWORD BUS_ATAPI = 2;
constexpr DWORD BUS_ATA = 3;
constexpr DWORD BUS_1394 = 4;
constexpr DWORD BUS_SSA = 5;
constexpr DWORD BUS_FIBER = 6;
constexpr DWORD BUS_USB = 7;
constexpr DWORD BUS_RAID = 8;
constexpr DWORD BUS_SATA = 11;
constexpr DWORD BUS_VIRTUAL = 15;

// Number of label characters that the three ids of a partition record leave
// free: longer labels do not occur.
constexpr size_t PT_LABEL_CHARS = 128;
constexpr size_t PT_LABEL_USABLE_CHARS = 104;

#pragma pack(push, 1)

// One disk as the back end reports it.
struct _DISK_INFO {
    DWORD dwDiskNo;  // the GUI record keeps only its low byte
    DWORD dwSignature;
    char szModel[256];  // 8-bit text, terminated
    UINT64 u64TotalSectors;
    BYTE cReserved1[8];
    WORD wHeads;  // tracks per cylinder
    WORD wSectorsPerTrack;
    WORD wReserved2;
    WORD wFlags;             // DISK_FLAG_*
    DWORD dwBytesPerSector;  // used as it comes, no default
    DWORD dwBusType;         // BUS_*
};

// One entry of a disk's partition list as the back end reports it; an
// unallocated region is an entry with cAllocated 0.
struct _PT_INFO {
    BYTE cDiskNo;
    BYTE cReserved1;
    DWORD dwDiskSignature;
    BYTE cPartNo;  // the key inside a disk
    BYTE cExtraA;  // carried to and from the GUI record
    BYTE cExtraB;
    BYTE cReserved2;
    // The back end overlays the last 48 bytes of the label with three ids.
    union {
        WCHAR szLabel[PT_LABEL_CHARS];
        struct {
            WCHAR szLabelHead[PT_LABEL_USABLE_CHARS];
            GUID bootId;  // meaningful only with PT_FLAG_BOOT
            GUID diskGuid;
            GUID partitionGuid;
        } id;
    };
    UINT64 u64HiddenSectors;
    UINT64 u64StartSector;
    UINT64 u64TotalSectors;
    UINT64 u64UsedSectors;
    UINT64 u64FsSectors;       // used plus free as the file system reports it
    UINT64 u64MinDataSectors;  // counted at least this much by the size needs
    BYTE cDriveLetter;         // ASCII capital, 0 for none
    BYTE cAllocated;           // 0: unallocated region
    BYTE cFlags;               // PT_FLAG_*
    BYTE cFileSystem;          // FS_*
    DWORD dwClusterSize;       // sectors per cluster (not bytes)
    WORD wFlags2;              // PT_FLAG2_* and the type index
    DWORD dwSectorWord;        // PT_SECTOR_*
};

// A disk as the GUI sees it.
struct _UI_DISK_INFO {
    BYTE cDiskNo;
    BYTE cReserved[3];
    UINT64 u64Size;  // bytes
    DWORD dwSectorsPerTrack;
    BYTE cBad;
    BYTE cDynamic;
    BYTE cGpt;
    BYTE cOffline;
    BYTE cReadOnly;
    BYTE cProtected;
    BYTE cState5;  // DISK_FLAG_STATE5
    BYTE cNotInitialised;
    WCHAR szModel[256];
    WCHAR szBusType[128];
    DWORD dwBytesPerSector;
    DWORD dwSectorsPerCylinder;
    DWORD dwSignature;
};

// A partition or unallocated region as the GUI sees it; also the element of
// the backup selection list and the head of the mounted-image record.
struct _UI_PARTITION_INFO {
    BYTE cDiskNo;
    BYTE cPartNo;
    BYTE cDriveLetter;  // ASCII capital, '*' for none
    BYTE cReserved1;
    union {
        WCHAR szLabel[PT_LABEL_CHARS];  // "*" for an unallocated region
        struct {
            WCHAR szLabelHead[PT_LABEL_USABLE_CHARS];
            GUID bootId;  // boot partitions: label cut to 103 characters
        } id;
    };
    WCHAR szFileSystem[32];
    UINT64 u64TotalBytes;
    UINT64 u64UsedBytes;
    UINT64 u64FreeBytes;
    UINT64 u64StartSector;
    DWORD dwClusterSize;     // sectors per cluster, as in `_PT_INFO`
    DWORD dwBytesPerSector;  // as the back end gave it: 0 stays 0
    UINT64 u64MinDataSectors;
    DWORD dwState9;         // PT_FLAG2_STATE9
    DWORD dwSectorState17;  // PT_SECTOR_STATE17
    DWORD dwState0;         // PT_FLAG_STATE0
    DWORD dwSystem;         // PT_FLAG_SYSTEM
    DWORD dwBoot;           // PT_FLAG_BOOT or PT_FLAG2_ACTIVE
    BYTE cActive;           // PT_FLAG2_ACTIVE, set only for a boot partition
    BYTE cReserved2[3];
    DWORD dwPrimary;
    DWORD dwEncrypted;  // PT_SECTOR_ENCRYPTED or FS_BITLOCKER
    DWORD dwSectorBySector;
    DWORD dwReadOnly;
    DWORD dwState67;  // PT_FLAG_STATE6 or PT_FLAG_STATE7
    DWORD dwHidden;
    DWORD dwState5;  // PT_FLAG2_STATE5
    BYTE cAllocated;
    BYTE cFileSystem;
    BYTE cMbrType;
    BYTE cGpt;
    BYTE cExtraA;
    BYTE cExtraB;
    BYTE cReserved3[2];
    DWORD dwTypeIndex;
};

// A row of the FAT cluster-size bound tables: sector counts, used as they
// stand for every sector size.
struct _PT_BOUND_ROW {
    DWORD dwSectorsPerCluster;
    DWORD dwMinSectors;
    DWORD dwMaxSectors;
};

// Sectors per cluster and a sector count: an item of a layout-blob entry and
// a row of the cluster-bounds answer of the back end.
struct _CLUSTER_SIZE_ITEM {
    WORD wSectorsPerCluster;
    UINT64 u64Sectors;
};

// The layout blob of a live disk: this head, then dwCount entries.
struct _DISK_LAYOUT {
    DWORD dwCount;
    DWORD dwDiskNo;
};
struct _DISK_LAYOUT_ENTRY {
    DWORD dwPartNo;
    _CLUSTER_SIZE_ITEM fat16[8];
    _CLUSTER_SIZE_ITEM fat32[8];
};

// A row of a partition's cluster bounds as the layout code reads them: the
// limit of the FAT bound table for the cluster size and the back end's value.
struct _CLUSTER_BOUND {
    DWORD dwSectorsPerCluster;  // 0: empty row
    DWORD dwZero;
    UINT64 u64MaxSectors;  // the table's maximum for the cluster size
    UINT64 u64MinSectors;  // the back end's value
};

// The back end's answer to a cluster-bounds query of one partition.
struct _PT_CLUSTER_BOUNDS_REPLY {
    _PT_INFO ptInfo;
    DWORD dwRows;  // rows answered per table
    _CLUSTER_SIZE_ITEM fat16[8];
    _CLUSTER_SIZE_ITEM fat32[8];
};

#pragma pack(pop)

static_assert(sizeof(_DISK_INFO) == 296);
static_assert(offsetof(_DISK_INFO, dwSignature) == 4);
static_assert(offsetof(_DISK_INFO, szModel) == 8);
static_assert(offsetof(_DISK_INFO, u64TotalSectors) == 264);
static_assert(offsetof(_DISK_INFO, cReserved1) == 272);
static_assert(offsetof(_DISK_INFO, wHeads) == 280);
static_assert(offsetof(_DISK_INFO, wSectorsPerTrack) == 282);
static_assert(offsetof(_DISK_INFO, wReserved2) == 284);
static_assert(offsetof(_DISK_INFO, wFlags) == 286);
static_assert(offsetof(_DISK_INFO, dwBytesPerSector) == 288);
static_assert(offsetof(_DISK_INFO, dwBusType) == 292);

static_assert(sizeof(_PT_INFO) == 328);
static_assert(offsetof(_PT_INFO, cReserved1) == 1);
static_assert(offsetof(_PT_INFO, dwDiskSignature) == 2);
static_assert(offsetof(_PT_INFO, cPartNo) == 6);
static_assert(offsetof(_PT_INFO, cExtraA) == 7);
static_assert(offsetof(_PT_INFO, cExtraB) == 8);
static_assert(offsetof(_PT_INFO, cReserved2) == 9);
static_assert(offsetof(_PT_INFO, szLabel) == 10);
static_assert(offsetof(_PT_INFO, id.bootId) == 218);
static_assert(offsetof(_PT_INFO, id.diskGuid) == 234);
static_assert(offsetof(_PT_INFO, id.partitionGuid) == 250);
static_assert(offsetof(_PT_INFO, u64HiddenSectors) == 266);
static_assert(offsetof(_PT_INFO, u64StartSector) == 274);
static_assert(offsetof(_PT_INFO, u64TotalSectors) == 282);
static_assert(offsetof(_PT_INFO, u64UsedSectors) == 290);
static_assert(offsetof(_PT_INFO, u64FsSectors) == 298);
static_assert(offsetof(_PT_INFO, u64MinDataSectors) == 306);
static_assert(offsetof(_PT_INFO, cDriveLetter) == 314);
static_assert(offsetof(_PT_INFO, cAllocated) == 315);
static_assert(offsetof(_PT_INFO, cFlags) == 316);
static_assert(offsetof(_PT_INFO, cFileSystem) == 317);
static_assert(offsetof(_PT_INFO, dwClusterSize) == 318);
static_assert(offsetof(_PT_INFO, wFlags2) == 322);
static_assert(offsetof(_PT_INFO, dwSectorWord) == 324);

static_assert(sizeof(_UI_DISK_INFO) == 804);
static_assert(offsetof(_UI_DISK_INFO, cReserved) == 1);
static_assert(offsetof(_UI_DISK_INFO, u64Size) == 4);
static_assert(offsetof(_UI_DISK_INFO, dwSectorsPerTrack) == 12);
static_assert(offsetof(_UI_DISK_INFO, cBad) == 16);
static_assert(offsetof(_UI_DISK_INFO, cDynamic) == 17);
static_assert(offsetof(_UI_DISK_INFO, cGpt) == 18);
static_assert(offsetof(_UI_DISK_INFO, cOffline) == 19);
static_assert(offsetof(_UI_DISK_INFO, cReadOnly) == 20);
static_assert(offsetof(_UI_DISK_INFO, cProtected) == 21);
static_assert(offsetof(_UI_DISK_INFO, cState5) == 22);
static_assert(offsetof(_UI_DISK_INFO, cNotInitialised) == 23);
static_assert(offsetof(_UI_DISK_INFO, szModel) == 24);
static_assert(offsetof(_UI_DISK_INFO, szBusType) == 536);
static_assert(offsetof(_UI_DISK_INFO, dwBytesPerSector) == 792);
static_assert(offsetof(_UI_DISK_INFO, dwSectorsPerCylinder) == 796);
static_assert(offsetof(_UI_DISK_INFO, dwSignature) == 800);

static_assert(sizeof(_UI_PARTITION_INFO) == 436);
static_assert(offsetof(_UI_PARTITION_INFO, cPartNo) == 1);
static_assert(offsetof(_UI_PARTITION_INFO, cDriveLetter) == 2);
static_assert(offsetof(_UI_PARTITION_INFO, cReserved1) == 3);
static_assert(offsetof(_UI_PARTITION_INFO, szLabel) == 4);
static_assert(offsetof(_UI_PARTITION_INFO, id.bootId) == 212);
static_assert(offsetof(_UI_PARTITION_INFO, szFileSystem) == 260);
static_assert(offsetof(_UI_PARTITION_INFO, u64TotalBytes) == 324);
static_assert(offsetof(_UI_PARTITION_INFO, u64UsedBytes) == 332);
static_assert(offsetof(_UI_PARTITION_INFO, u64FreeBytes) == 340);
static_assert(offsetof(_UI_PARTITION_INFO, u64StartSector) == 348);
static_assert(offsetof(_UI_PARTITION_INFO, dwClusterSize) == 356);
static_assert(offsetof(_UI_PARTITION_INFO, dwBytesPerSector) == 360);
static_assert(offsetof(_UI_PARTITION_INFO, u64MinDataSectors) == 364);
static_assert(offsetof(_UI_PARTITION_INFO, dwState9) == 372);
static_assert(offsetof(_UI_PARTITION_INFO, dwSectorState17) == 376);
static_assert(offsetof(_UI_PARTITION_INFO, dwState0) == 380);
static_assert(offsetof(_UI_PARTITION_INFO, dwSystem) == 384);
static_assert(offsetof(_UI_PARTITION_INFO, dwBoot) == 388);
static_assert(offsetof(_UI_PARTITION_INFO, cActive) == 392);
static_assert(offsetof(_UI_PARTITION_INFO, cReserved2) == 393);
static_assert(offsetof(_UI_PARTITION_INFO, dwPrimary) == 396);
static_assert(offsetof(_UI_PARTITION_INFO, dwEncrypted) == 400);
static_assert(offsetof(_UI_PARTITION_INFO, dwSectorBySector) == 404);
static_assert(offsetof(_UI_PARTITION_INFO, dwReadOnly) == 408);
static_assert(offsetof(_UI_PARTITION_INFO, dwState67) == 412);
static_assert(offsetof(_UI_PARTITION_INFO, dwHidden) == 416);
static_assert(offsetof(_UI_PARTITION_INFO, dwState5) == 420);
static_assert(offsetof(_UI_PARTITION_INFO, cAllocated) == 424);
static_assert(offsetof(_UI_PARTITION_INFO, cFileSystem) == 425);
static_assert(offsetof(_UI_PARTITION_INFO, cMbrType) == 426);
static_assert(offsetof(_UI_PARTITION_INFO, cGpt) == 427);
static_assert(offsetof(_UI_PARTITION_INFO, cExtraA) == 428);
static_assert(offsetof(_UI_PARTITION_INFO, cExtraB) == 429);
static_assert(offsetof(_UI_PARTITION_INFO, cReserved3) == 430);
static_assert(offsetof(_UI_PARTITION_INFO, dwTypeIndex) == 432);

static_assert(sizeof(_PT_BOUND_ROW) == 12);
static_assert(sizeof(_CLUSTER_SIZE_ITEM) == 10);
static_assert(offsetof(_CLUSTER_SIZE_ITEM, u64Sectors) == 2);
static_assert(sizeof(_DISK_LAYOUT) == 8);
static_assert(sizeof(_DISK_LAYOUT_ENTRY) == 164);
static_assert(offsetof(_DISK_LAYOUT_ENTRY, fat16) == 4);
static_assert(offsetof(_DISK_LAYOUT_ENTRY, fat32) == 84);
static_assert(sizeof(_CLUSTER_BOUND) == 24);
static_assert(offsetof(_CLUSTER_BOUND, u64MaxSectors) == 8);
static_assert(offsetof(_CLUSTER_BOUND, u64MinSectors) == 16);
static_assert(sizeof(_PT_CLUSTER_BOUNDS_REPLY) == 492);
static_assert(offsetof(_PT_CLUSTER_BOUNDS_REPLY, dwRows) == 328);
static_assert(offsetof(_PT_CLUSTER_BOUNDS_REPLY, fat16) == 332);
static_assert(offsetof(_PT_CLUSTER_BOUNDS_REPLY, fat32) == 412);

// Bytes per sector of a partition record: the low 16 bits of its sector
// word, 512 when they are 0.
inline DWORD PartitionSectorSize(const _PT_INFO& pt) {
    DWORD s = pt.dwSectorWord & PT_SECTOR_SIZE_MASK;
    return s ? s : PT_DEFAULT_SECTOR_SIZE;
}

// The largest layout blob the first request offers room for (11 entries);
// a larger one is fetched again with the size the back end names.
constexpr DWORD DISK_LAYOUT_FIRST_OFFER = 1812;
static_assert(DISK_LAYOUT_FIRST_OFFER == sizeof(_DISK_LAYOUT) + 11 * sizeof(_DISK_LAYOUT_ENTRY));
// The largest layout blob a disk can have: one entry per partition number.
constexpr DWORD DISK_LAYOUT_MAX_ENTRIES = 256;
constexpr DWORD DISK_LAYOUT_MAX_BYTES =
    sizeof(_DISK_LAYOUT) + DISK_LAYOUT_MAX_ENTRIES * sizeof(_DISK_LAYOUT_ENTRY);

// The FAT cluster-size bound tables, ordered by cluster size.
inline constexpr _PT_BOUND_ROW FAT16_BOUND_TABLE[8] = {
    {1, 0x81F0, 0x1042E},    {2, 0x81F0, 0x2041D},     {4, 0x81F0, 0x403FB},
    {8, 0x83E7, 0x803B7},    {16, 0x1038F, 0x10032F},  {32, 0x202DF, 0x20021F},
    {64, 0x4017F, 0x3FFFFF}, {128, 0x7FEBF, 0x7FF970},
};
inline constexpr _PT_BOUND_ROW FAT32_BOUND_TABLE[8] = {
    {1, 0x10BC0, 0x4100041},    {2, 0x2041F, 0x8100041},     {4, 0x403FF, 0x10100041},
    {8, 0x82000, 0x803FFFBF},   {16, 0x10033F, 0xFFFFFF7F},  {32, 0x20023F, 0xFFFFFF7F},
    {64, 0x40003F, 0xFFFFFF7F}, {128, 0x7FFC3F, 0xFFFFFF7F},
};
