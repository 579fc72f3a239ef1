// Records of the virtual-machine settings: the machine-wide configuration,
// the settings of one virtual disk, the description of the converted system,
// the records the back end lists (passed through unchanged) and the requests
// of command-pack slots 255 to 270. Plain data; no thread promises needed.
#pragma once

#include <cstddef>

#include "DiskRecords.h"
#include "OSVersionInfo.h"
#include "QMTypes.h"
#include "UICommonRecords.h"

constexpr size_t VM_TEXT_CHARS = 260;        // machine name, target folder, file name
constexpr size_t VM_ENTRY_NAME_CHARS = 100;  // the name of a VMEntryRecord
// The check request has room for this many virtual disks; slot 1 sets up no more.
constexpr size_t VM_MAX_DISKS = 64;
// The disk-type reply of slot 267 holds this many entries.
constexpr size_t VM_DISK_TYPE_ENTRIES = 5;
// Counts the back end gives for the entry, value and controller lists
// (slots 255, 259, 264) are believed up to this many records: they size the
// next request and its reply.
constexpr DWORD VM_BACKEND_LIST_LIMIT = 1024;
// The guest text of slot 261 is asked for in at most this many characters.
constexpr DWORD VM_GUEST_TEXT_LIMIT = 4096;

// VMConfigBlock defaults.
constexpr DWORD VM_DEFAULT_GUEST_SYSTEM = 28;
constexpr DWORD VM_DEFAULT_DISK_FORMAT = 2;
constexpr DWORD VM_DEFAULT_MACHINE_KIND = 13;

// VMDiskSetting flags.
constexpr DWORD VM_DISK_SPLIT = 1u << 0;         // bSplit: several files
constexpr DWORD VM_DISK_ALLOCATE_ALL = 1u << 1;  // bAllocateAll: the whole size at once
constexpr DWORD VM_DISK_BOOT = 1u << 2;          // bBootDisk
constexpr DWORD VM_DISK_GPT = 1u << 3;           // taken from the source disk
constexpr DWORD VM_DISK_SWITCH4 = 1u << 4;       // the GUI's, read only with the boot bit
// The controller type slot 1 chooses: the request builder decides.
constexpr DWORD VM_CONTROLLER_UNDECIDED = 4;
// The disk type slot 267 answers for the preferred kind of disk.
constexpr DWORD VM_DISK_TYPE_PREFERRED = 0;

// The running system's processor architecture in VMSourceOSInfo.
constexpr WORD VM_ARCH_X86 = 0;
constexpr WORD VM_ARCH_X64 = 9;

#pragma pack(push, 1)

// The configuration of the whole machine; zeroed with three defaults when
// the object is made, copied whole into the conversion requests.
struct VMConfigBlock {
    DWORD dwGuestSystemId;  // from the back end (slot 258)
    DWORD dwDiskFormat;     // 0: ".vmdk" files, other: ".vhd" files
    DWORD dwMachineKind;
    WCHAR szMachineName[VM_TEXT_CHARS];
    DWORD dwHardware1;
    DWORD dwHardware3;
    DWORD dwHardware2;
    WCHAR szTargetFolder[VM_TEXT_CHARS];
    _UI_NET_ACCOUNT account;  // of the target folder
};

// The settings of one virtual disk.
struct VMDiskSetting {
    WCHAR szFileName[VM_TEXT_CHARS];  // filled when a conversion request is built
    DWORD nControllerType;
    UINT64 nDiskSize;  // 512-byte sectors
    DWORD dwBytesPerSector;
    DWORD dwHeads;
    DWORD dwSectorsPerTrack;
    DWORD dwFlags;  // VM_DISK_*
};

// The system that is converted: the version record and its architecture.
struct VMSourceOSInfo {
    OSVERSIONINFOEXW version;
    BYTE cReserved1[4];
    WORD wProcessorArchitecture;  // VM_ARCH_*
    BYTE cReserved2[18];
};

// Records of the back end, passed through.
struct VMEntryRecord {
    DWORD dwId;
    WCHAR szName[VM_ENTRY_NAME_CHARS];
    DWORD dwValue204;
    DWORD dwValue208;
};
struct VMValueListRecord {
    BYTE cData[208];
};
struct VMControllerRecord {
    DWORD dwValue0;  // 0 for a record that takes a controller place
    BYTE cData1[100];
    DWORD dwValue104;  // not 0 for a record that takes a controller place
    BYTE cData2[4];
};

// An element of the disk array of slot 1: a source disk and the partitions
// of it that go onto one virtual disk.
struct VMDiskArrayElement {
    _UI_DISK_INFO diskInfo;
    const _UI_PARTITION_INFO* pPartitions;
    DWORD dwPartitionCount;
};

// Slot 262: the configuration with the virtual disks' sizes and styles.
struct VMCheckConfigRequest {
    VMConfigBlock config;
    DWORD dwDiskCount;
    UINT64 u64DiskSectors[VM_MAX_DISKS];
    BYTE cGpt[VM_MAX_DISKS];
    BYTE cBootSwitch;  // 1: one disk has VM_DISK_SWITCH4 and one VM_DISK_BOOT
};

// Slots 264 and 265.
struct VMControllerRequest {
    DWORD dwB;
    DWORD dwA;
    DWORD dwUsedPlaces;
    UINT64 u64DiskSectors;
    DWORD dwReserved;
    DWORD dwRecordCount;  // 0 in slot 264
    BYTE cGpt;
    BYTE cBootSwitch;
    BYTE cReserved[2];
};

// Slots 257 and 267.
struct VMDiskQueryRequest {
    DWORD dwValue1;
    DWORD dwValue2;
    DWORD dwOption;
    BYTE cGpt;
};

struct VMDiskTypeEntry {
    DWORD dwType;
    UINT64 u64MaxSectors;
};
// The reply of slot 267: the count, then at most five entries.
struct VMDiskTypeReply {
    DWORD dwCount;
    VMDiskTypeEntry entries[VM_DISK_TYPE_ENTRIES];
};

// Slot 260.
struct VMValueListRequest {
    DWORD dwCapacity;
    DWORD dwValue;
    VMSourceOSInfo os;
};

// Slots 263 and 269.
struct VMHardwareRequest {
    DWORD dwGuestId;
    DWORD dwMachineKind;
};
struct VMValuePairRequest {
    DWORD dwA;
    DWORD dwB;
};

// Slot 270.
struct VMDiskBytesRequest {
    DWORD dwValue;
    UINT64 u64Sectors;
    DWORD dwValue2;
    BYTE cFlag;
};

#pragma pack(pop)

constexpr size_t VM_GUEST_REPLY_BYTES = 404;    // slot 258
constexpr size_t VM_CHECK_REPLY_BYTES = 12;     // slot 262
constexpr size_t VM_HARDWARE_REPLY_BYTES = 36;  // slot 263
constexpr size_t VM_SMALL_REPLY_BYTES = 4;      // slots 269, 270

static_assert(sizeof(VMConfigBlock) == 1648);
static_assert(offsetof(VMConfigBlock, dwDiskFormat) == 4);
static_assert(offsetof(VMConfigBlock, dwMachineKind) == 8);
static_assert(offsetof(VMConfigBlock, szMachineName) == 12);
static_assert(offsetof(VMConfigBlock, dwHardware1) == 532);
static_assert(offsetof(VMConfigBlock, dwHardware3) == 536);
static_assert(offsetof(VMConfigBlock, dwHardware2) == 540);
static_assert(offsetof(VMConfigBlock, szTargetFolder) == 544);
static_assert(offsetof(VMConfigBlock, account) == 1064);
static_assert(sizeof(VMDiskSetting) == 548);
static_assert(offsetof(VMDiskSetting, nControllerType) == 520);
static_assert(offsetof(VMDiskSetting, nDiskSize) == 524);
static_assert(offsetof(VMDiskSetting, dwBytesPerSector) == 532);
static_assert(offsetof(VMDiskSetting, dwHeads) == 536);
static_assert(offsetof(VMDiskSetting, dwSectorsPerTrack) == 540);
static_assert(offsetof(VMDiskSetting, dwFlags) == 544);
static_assert(sizeof(VMSourceOSInfo) == 308);
static_assert(offsetof(VMSourceOSInfo, wProcessorArchitecture) == 288);
static_assert(sizeof(VMEntryRecord) == 212);
static_assert(offsetof(VMEntryRecord, szName) == 4);
static_assert(offsetof(VMEntryRecord, dwValue204) == 204);
static_assert(offsetof(VMEntryRecord, dwValue208) == 208);
static_assert(sizeof(VMValueListRecord) == 208);
static_assert(sizeof(VMControllerRecord) == 112);
static_assert(offsetof(VMControllerRecord, dwValue104) == 104);
static_assert(sizeof(VMDiskArrayElement) == 816);
static_assert(offsetof(VMDiskArrayElement, pPartitions) == 804);
static_assert(offsetof(VMDiskArrayElement, dwPartitionCount) == 812);
static_assert(sizeof(VMCheckConfigRequest) == 2229);
static_assert(offsetof(VMCheckConfigRequest, dwDiskCount) == 1648);
static_assert(offsetof(VMCheckConfigRequest, u64DiskSectors) == 1652);
static_assert(offsetof(VMCheckConfigRequest, cGpt) == 2164);
static_assert(offsetof(VMCheckConfigRequest, cBootSwitch) == 2228);
static_assert(sizeof(VMControllerRequest) == 32);
static_assert(offsetof(VMControllerRequest, dwA) == 4);
static_assert(offsetof(VMControllerRequest, dwUsedPlaces) == 8);
static_assert(offsetof(VMControllerRequest, u64DiskSectors) == 12);
static_assert(offsetof(VMControllerRequest, dwRecordCount) == 24);
static_assert(offsetof(VMControllerRequest, cGpt) == 28);
static_assert(offsetof(VMControllerRequest, cBootSwitch) == 29);
static_assert(sizeof(VMDiskQueryRequest) == 13);
static_assert(sizeof(VMDiskTypeReply) == 64);
static_assert(sizeof(VMValueListRequest) == 316);
static_assert(offsetof(VMValueListRequest, os) == 8);
static_assert(sizeof(VMHardwareRequest) == 8);
static_assert(sizeof(VMValuePairRequest) == 8);
static_assert(sizeof(VMDiskBytesRequest) == 17);
static_assert(offsetof(VMDiskBytesRequest, u64Sectors) == 4);
static_assert(offsetof(VMDiskBytesRequest, dwValue2) == 12);
static_assert(offsetof(VMDiskBytesRequest, cFlag) == 16);
