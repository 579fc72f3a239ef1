// Records of the disk restore object (IUIDiskRestore.h): the restore
// description the GUI's summary page reads, and the common-context field the
// object reads.
#pragma once

#include <cstddef>

#include "DiskRecords.h"
#include "QMTypes.h"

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
