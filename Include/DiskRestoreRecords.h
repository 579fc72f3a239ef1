// Records of the disk restore object (IUIDiskRestore.h): the restore
// description the GUI's summary page reads, the common-context field the
// object reads, and the restore request of command-pack slot 85 with its
// partition blocks.
#pragma once

#include <cstddef>

#include "DiskRecords.h"
#include "ImageRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"
#include "VMRecords.h"

// Restore types: the operation mode of the disk operation level.
enum : DWORD {
    RESTORE_TYPE_DISK = 0,
    RESTORE_TYPE_PARTITION = 1,
    RESTORE_TYPE_SYSTEM = 2,
    RESTORE_TYPE_VIRTUAL_DISK = 3,
    RESTORE_TYPE_NONE = 4,
};

// Modes of the scripted restore (IUIDiskRestore slot 44).
enum : DWORD {
    SCRIPTED_RESTORE_DISK = 0,
    SCRIPTED_RESTORE_PARTITION = 1,
    SCRIPTED_RESTORE_SYSTEM = 2,
};

// The u32 of the 4716-byte common context that names the environment the
// back end runs in: 1 and 2 are the pre-boot environments, where the device
// state is not asked. The back end's offset; the simulated one keeps it 0.
constexpr size_t QM_CTX_OPERATING_MODE = 4708;

constexpr DWORD RESTORE_IMAGE_NAME_CHARS = 80;  // with the terminator
constexpr DWORD RESTORE_TARGET_PATH_CHARS = 260;

#pragma pack(push, 1)

// One entry of the description: the disk and the drive letter (ASCII) of a
// partition the restore writes; the rest of the entry is not written.
struct _RESTORE_DESCRIPTION_ENTRY {
    DWORD dwDiskNo;
    WORD wDriveLetter;
    BYTE cUnwritten[330];
};

// The restore description record, 1908 + (n - 1) x 336 bytes for n entries.
// Only the fields of the restore type are written; every other byte stays as
// the caller left it.
struct _RESTORE_DESCRIPTION {
    WCHAR szImageName[RESTORE_IMAGE_NAME_CHARS];  // after the path's last backslash
    BYTE cGap1[160 - RESTORE_IMAGE_NAME_CHARS * sizeof(WCHAR)];
    UINT64 u64VersionDate;  // the 8 bytes at 24 of the selected _QM_VERSION
    BYTE cGap2[688 - 168];
    DWORD dwRestoreType;
    union {
        struct {
            DWORD dwSourceDisk;
            DWORD dwDestDisk;
        } disks;                           // types 0 and 3
        _UI_PARTITION_INFO sourcePartition;  // type 1
    };
    _UI_PARTITION_INFO destPartition;  // type 1
    BYTE cGap3[1568 - 1128 - sizeof(_UI_PARTITION_INFO)];
    DWORD dwEntryCount;
    _RESTORE_DESCRIPTION_ENTRY entries[1];
};

#pragma pack(pop)

static_assert(sizeof(_RESTORE_DESCRIPTION_ENTRY) == 336);
static_assert(sizeof(_RESTORE_DESCRIPTION) == 1908);
static_assert(offsetof(_RESTORE_DESCRIPTION, u64VersionDate) == 160);
static_assert(offsetof(_RESTORE_DESCRIPTION, dwRestoreType) == 688);
static_assert(offsetof(_RESTORE_DESCRIPTION, disks) == 692);
static_assert(offsetof(_RESTORE_DESCRIPTION, sourcePartition) == 692);
static_assert(offsetof(_RESTORE_DESCRIPTION, destPartition) == 1128);
static_assert(offsetof(_RESTORE_DESCRIPTION, dwEntryCount) == 1568);
static_assert(offsetof(_RESTORE_DESCRIPTION, entries) == 1572);

constexpr DWORD RestoreDescriptionSize(DWORD dwEntries) {
    return static_cast<DWORD>(sizeof(_RESTORE_DESCRIPTION) +
                              (dwEntries ? dwEntries - 1 : 0) * sizeof(_RESTORE_DESCRIPTION_ENTRY));
}

// --- The restore request of command-pack slot 85 (_QM_DISK_RESTORE), sent
// alone or, queued, as the body of a "CMBK" packet (command 0x00040058).
// Little-endian; every byte not named is 0. The struct holds room for one
// partition block; a request with room for n blocks is 9685 + 985 x (n - 1)
// bytes and the blocks follow one another from 8700.

constexpr DWORD QM_DISK_RESTORE_COMMAND = 0x00040058;  // command of its queued packet
constexpr DWORD QM_DISK_RESTORE_STAMP = 8;             // the u32 at 348
constexpr size_t QM_DISK_RESTORE_NAME_CHARS = 80;

// Option word (u32 at 6884).
constexpr unsigned QM_RESTORE_KIND_SHIFT = 3;  // bits 3-4: the restore kind
constexpr DWORD QM_RESTORE_KIND_MASK = 3u << QM_RESTORE_KIND_SHIFT;
constexpr DWORD QM_RESTORE_KIND_DISK = 1;
constexpr DWORD QM_RESTORE_KIND_PARTITION = 2;
constexpr DWORD QM_RESTORE_KIND_PARTITION_ADJUST = 3;
constexpr DWORD QM_RESTORE_OPT_SECTOR_BY_SECTOR = 1u << 5;
constexpr DWORD QM_RESTORE_OPT_RESTORE_OPTION = 1u << 7;  // also: sent after the others
constexpr DWORD QM_RESTORE_OPT_ALIGNMENT = 1u << 9;
constexpr DWORD QM_RESTORE_OPT_SYSTEM_RUN = 1u << 10;
constexpr DWORD QM_RESTORE_OPT_RESTORE_FLAG = 1u << 11;
constexpr DWORD QM_RESTORE_OPT_DEST_NOT_INITIALISED = 1u << 12;
constexpr DWORD QM_RESTORE_OPT_RESTORE_OPTION2 = 1u << 22;
constexpr unsigned QM_RESTORE_TICKS_SHIFT = 24;  // bits 24-31: low byte of the elapsed ms

// The GPT marks of the location id (u16 at 6648 and 6650).
constexpr WORD QM_RESTORE_LOCATION_GPT_MARK1 = 0x5A;
constexpr WORD QM_RESTORE_LOCATION_GPT_MARK2 = 0xA5;
constexpr BYTE QM_RESTORE_NO_DRIVE_INDEX = 255;  // a destination record without a letter

// The drive byte of a destination record sent to the back end (restore and
// clone): "A"-"Z" and "a"-"z" give 0-25, every other byte 255 (no letter).
constexpr BYTE DestinationDriveIndex(BYTE cLetter) {
    if (cLetter >= 'A' && cLetter <= 'Z') return static_cast<BYTE>(cLetter - 'A');
    if (cLetter >= 'a' && cLetter <= 'z') return static_cast<BYTE>(cLetter - 'a');
    return QM_RESTORE_NO_DRIVE_INDEX;
}
static_assert(DestinationDriveIndex('D') == 3 && DestinationDriveIndex('z') == 25);
static_assert(DestinationDriveIndex(0) == 255 && DestinationDriveIndex('[') == 255);

#pragma pack(push, 1)

// One restored partition: where it comes from in the image, what it will
// be on the destination, and what stands there now.
struct PartitionPairBlock {
    _PT_INFO sourceRecord;       // 0: the image's record; byte 0 disk, byte 6 partition
    _PT_INFO destinationRecord;  // 328: as laid out, start with hidden sectors, drive index
    _PT_INFO liveRecord;         // 656: the live record (partition restore)
    BYTE cBlockFlags;            // 984: 0 in a restore; the clone's block flags
};

struct _QM_DISK_RESTORE {
    GUID imageGuid;                                   // 0
    WCHAR szImageName[QM_DISK_RESTORE_NAME_CHARS];    // 16
    WCHAR szTaskText[QM_DISK_RESTORE_NAME_CHARS];     // 176, empty here
    BYTE cReserved1[12];                              // 336
    DWORD dwStamp;                                    // 348: 8
    BYTE cReserved2[5720 - 352];                      // 352
    WCHAR szImagePath[QM_NET_PASSWORD_CHARS];         // 5720, 260 characters
    BYTE cReserved3[6264 - 6240];                     // 6240
    WCHAR szUserName[QM_NET_USER_CHARS];              // 6264, or the location id
    WCHAR szPassword[QM_NET_PASSWORD_CHARS];          // 6328, or the location start sector
    _QM_VERSION version;                              // 6848
    BYTE cKindCode;                                   // 6880, EncodeKindInHighNibble
    BYTE cReserved4[3];                               // 6881
    DWORD dwOptions;                                  // 6884
    BYTE cReserved5[8];                               // 6888
    WCHAR szImagePassword[QM_IMAGE_PASSWORD_CHARS];   // 6896
    BYTE cReserved6[7568 - 7024];                     // 7024
    _UI_NET_PATH netPath;                             // 7568, all zero
    DWORD dwBlockCount;                               // 8696
    PartitionPairBlock blocks[1];                     // 8700
};

#pragma pack(pop)

static_assert(sizeof(PartitionPairBlock) == 985);
static_assert(offsetof(PartitionPairBlock, destinationRecord) == 328);
static_assert(offsetof(PartitionPairBlock, liveRecord) == 656);
static_assert(sizeof(_QM_DISK_RESTORE) == 9685);
static_assert(offsetof(_QM_DISK_RESTORE, szImageName) == 16);
static_assert(offsetof(_QM_DISK_RESTORE, szTaskText) == 176);
static_assert(offsetof(_QM_DISK_RESTORE, dwStamp) == 348);
static_assert(offsetof(_QM_DISK_RESTORE, szImagePath) == 5720);
static_assert(offsetof(_QM_DISK_RESTORE, szUserName) == 6264);
static_assert(offsetof(_QM_DISK_RESTORE, szPassword) == 6328);
static_assert(offsetof(_QM_DISK_RESTORE, version) == 6848);
static_assert(offsetof(_QM_DISK_RESTORE, cKindCode) == 6880);
static_assert(offsetof(_QM_DISK_RESTORE, dwOptions) == 6884);
static_assert(offsetof(_QM_DISK_RESTORE, szImagePassword) == 6896);
static_assert(offsetof(_QM_DISK_RESTORE, netPath) == 7568);
static_assert(offsetof(_QM_DISK_RESTORE, dwBlockCount) == 8696);
static_assert(offsetof(_QM_DISK_RESTORE, blocks) == 8700);
static_assert(sizeof(_UI_NET_PATH) == 1128);

// Bytes of a request with room for n partition blocks (at least one).
constexpr DWORD DiskRestoreRequestSize(DWORD dwBlocks) {
    return static_cast<DWORD>(sizeof(_QM_DISK_RESTORE) +
                              (dwBlocks ? dwBlocks - 1 : 0) * sizeof(PartitionPairBlock));
}

// --- The system request: a _QM_DISK_RESTORE whose blocks are followed by
// the extra _PT_INFO records of the adjust partition list; option bits
// 13-20 count them.
constexpr unsigned QM_RESTORE_EXTRA_SHIFT = 13;
constexpr DWORD QM_RESTORE_EXTRA_MASK = 0xFFu << QM_RESTORE_EXTRA_SHIFT;
constexpr DWORD QM_RESTORE_EXTRA_MAX = 255;  // what bits 13-20 carry
constexpr DWORD QM_RESTORE_KIND_SYSTEM = 1;          // with the restore option
constexpr DWORD QM_RESTORE_KIND_SYSTEM_IN_PLACE = 3;  // without it; also onto matching partitions

// Bytes of a system request with n blocks and m extra records.
constexpr UINT64 SystemRestoreRequestSize(DWORD dwBlocks, DWORD dwExtra) {
    return UINT64{DiskRestoreRequestSize(dwBlocks)} + UINT64{dwExtra} * sizeof(_PT_INFO);
}

// --- The restore into virtual-disk files (command-pack slot 86): the head
// of _QM_DISK_RESTORE up to 8696, the machine's configuration block, the
// record count and one record per partition of the converted disks, with
// room for one zero record after the last.

#pragma pack(push, 1)

struct VirtualDiskPartitionRecord {
    _PT_INFO sourceRecord;       // 0: the image's record; byte 6 the partition number
    _PT_INFO destinationRecord;  // 328: of the disk's layout, start with hidden sectors
    _PT_INFO zeroRecord;         // 656
    VMDiskSetting setting;       // 984: the disk's setting, file name and size filled
};

// The head is that of _QM_DISK_RESTORE, byte for byte: image GUID, name,
// the u32 8 at 348, path, account, version, kind, options at 6884, image
// password, the zero network path block.
constexpr size_t QM_DISK_RESTORE_HEAD_BYTES = offsetof(_QM_DISK_RESTORE, dwBlockCount);

struct VirtualDiskRestoreRequest {
    BYTE head[QM_DISK_RESTORE_HEAD_BYTES];           // 0
    VMConfigBlock vmConfig;                          // 8696
    DWORD dwRecordCount;                             // 10344
    VirtualDiskPartitionRecord records[1];           // 10348
};

#pragma pack(pop)

static_assert(sizeof(VirtualDiskPartitionRecord) == 1532);
static_assert(offsetof(VirtualDiskPartitionRecord, setting) == 984);
static_assert(sizeof(VMDiskSetting) == 548);
static_assert(sizeof(VMConfigBlock) == 1648);
static_assert(offsetof(VirtualDiskRestoreRequest, vmConfig) == 8696);
static_assert(offsetof(VirtualDiskRestoreRequest, dwRecordCount) == 10344);
static_assert(offsetof(VirtualDiskRestoreRequest, records) == 10348);
static_assert(sizeof(VirtualDiskRestoreRequest) == 11880);

// Option bits of the virtual-disk request: kind 1 in bits 3-4.
constexpr DWORD QM_RESTORE_KIND_VIRTUAL_DISK = 1;

// Bytes of a virtual-disk request with n records (and the zero one).
constexpr UINT64 VirtualDiskRestoreRequestSize(DWORD dwRecords) {
    return sizeof(VirtualDiskRestoreRequest) + UINT64{dwRecords} * sizeof(VirtualDiskPartitionRecord);
}
