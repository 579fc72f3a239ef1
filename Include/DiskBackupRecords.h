// Records of the disk, partition and system backup (object-type id 1): the
// request that starts a backup (command-pack slot 83), the run request of a
// stored task (slot 113), the name check (slot 101) and the task record the
// GUI reads back (IUIDiskBackup slot 29). Plain data, shared by the library,
// the host and the back end; little-endian.
#pragma once

#include "BackupRecords.h"
#include "DiskRecords.h"
#include "QMTypes.h"
#include "TaskRecords.h"
#include "UICommonRecords.h"

// Option word of the request (`DiskBackupRequest::dwOptionWord`).
constexpr DWORD DBR_WORD_IGNORE_BAD_DATA = 1u << 1;
constexpr DWORD DBR_WORD_OPTION_FLAG3 = 1u << 5;
constexpr DWORD DBR_WORD_ALWAYS = 1u << 6;
constexpr DWORD DBR_WORD_SECTOR_BY_SECTOR = 1u << 7;  // the selection mode
constexpr DWORD DBR_WORD_SYSTEM = 1u << 8;
constexpr DWORD DBR_WORD_EXCLUDE_LIST = 1u << 9;  // the exclusion list applies
constexpr DWORD DBR_WORD_KIND8 = 1u << 10;        // the location kind is 8
constexpr DWORD DBR_WORD_OPTION_BIT6 = 1u << 11;
constexpr DWORD DBR_WORD_OPTION_HIGH = 1u << 12;  // option byte 16 is 128 or more

// Task flags of the request (`dwTaskFlags`).
constexpr DWORD DBR_TASK_FLAG_SUMMARY0 = 1u << 0;  // read by the task summary
constexpr DWORD DBR_TASK_FLAG_COMMANDS = 1u << 2;  // bit 0 of the option record's u32 3360
constexpr DWORD DBR_TASK_FLAG_SUMMARY3 = 1u << 3;  // read by the task summary (as its bit 31)
constexpr DWORD DBR_TASK_FLAG_OPTION = 1u << 4;    // bit 2 of option byte 17
constexpr DWORD DBR_TASK_FLAG_ONE_CALL = 1u << 9;  // set by the one-call task setup

// The mark in a partition record's flags 2 that makes the back end copy the
// partition sector by sector (exFAT and ReFS partitions get it).
constexpr WORD DBR_PT_SECTOR_COPY = PT_FLAG2_STATE5;

// The template of the request's fixed part holds one spare partition record
// behind the fixed part: 12164 bytes in all.
constexpr DWORD DBR_FIXED_SIZE = 11836;
constexpr DWORD DBR_TEMPLATE_SIZE = DBR_FIXED_SIZE + sizeof(_PT_INFO);
constexpr DWORD DBR_SCHEDULE_KIND_DEFAULT = 8;
constexpr DWORD DBR_SCHEDULE_TYPE_DEFAULT = 4;
constexpr BYTE DBR_OPTION_VALUE_B = 3;  // written over the option record's byte 8 by Execute
constexpr DWORD DBR_UNSET_SCHEDULE_VALUE = 255;

#pragma pack(push, 1)

// The fixed part of a disk backup request. The whole request is this part,
// n partition records, one spare (zero) record and the exclusion list blob:
// 12164 + n x 328 + L bytes.
struct DiskBackupRequest {
    GUID taskId;  // new for every Execute
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    BYTE cReserved176[160];
    DWORD dwTaskFlags;   // DBR_TASK_FLAG_*
    BYTE cTimeStamp[8];  // local time: u16 year, then month, day, hour, minute,
                         // second and weekday (0 = Sunday) as bytes
    ScheduleBlock schedule;
    // The option record's texts 1800, 3364, 2320, 3884, 2840 and 4404 in
    // this order.
    WCHAR szOptionTexts[6][MAX_PATH];
    BACKUP_LOCATION_RECORD secondDestination;
    DWORD dwOptionValueA;        // option record offset 4
    _UI_NET_PATH imageLocation;  // folder\name.kri with the account of the folder
    BYTE cReserved6848[1128];
    _TASK_DESTINATION_GROUP defaultGroup;  // the group 672 to 1799 of the options
    BYTE cKindCode;                        // the location kind in the high nibble
    BYTE cScheduleClass;                   // 1 for schedule type 4 or 6, 2 for 9
    BYTE cOptionValueB;                    // DBR_OPTION_VALUE_B
    BYTE cOptionValueC;                    // option byte 12
    DWORD dwOptionWord;                    // DBR_WORD_*
    DWORD dwReserved9124;
    DWORD dwMaxImageFileSize;  // the split size, 0 without splitting
    DWORD dwOptionValueD;      // option record offset 7524
    WCHAR szImagePassword[64];
    WCHAR szComment[QM_COMMENT_CHARS];
    BYTE cReserved11312[520];
    DWORD dwPartitionCount;  // n
};

// The run request of a stored task (command-pack slot 113).
struct StoredTaskRunRequest {
    DWORD dwRunType;
    GUID taskId;
};

// The name a new task is to take (command-pack slot 101).
struct TaskNameCheckRequest {
    WCHAR szName[QM_TASK_NAME_CHARS];
};

// One selected partition in the task record of IUIDiskBackup slot 29.
struct DiskBackupTaskPartition {
    BYTE cHead[4];      // the partition record's first 4 bytes
    WORD wDriveLetter;  // its bytes 2 and 3
    WCHAR szLabel[PT_LABEL_CHARS];
    WCHAR szFileSystem[32];
    BYTE cReserved326[2];
    UINT64 u64TotalBytes;
};

// The task record of IUIDiskBackup slot 29: this head and n partitions
// (3172 + (n - 1) x 336 bytes; a stored task needs 3172).
struct DiskBackupTaskInfo {
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    WCHAR szComment[QM_COMMENT_CHARS];
    DWORD dwDestinationType;  // 2 kind 6, 3 kind 7, else 0 network, 1 local
    DWORD dwLocationKind;
    WCHAR szDestinationFolder[MAX_PATH];
    DWORD dwOptionFlag3;
    DWORD dwReserved2740;
    DWORD dwScheduleKind;
    DWORD dwOptionChanges[QM_CHANGE_RECORD_COUNT];
    DWORD dwSelectionMode;
    DWORD dwPartitionCount;
    DiskBackupTaskPartition partitions[1];
};

#pragma pack(pop)

static_assert(sizeof(DiskBackupRequest) == DBR_FIXED_SIZE);
static_assert(offsetof(DiskBackupRequest, szTaskName) == 16);
static_assert(offsetof(DiskBackupRequest, dwTaskFlags) == 336);
static_assert(offsetof(DiskBackupRequest, cTimeStamp) == 340);
static_assert(offsetof(DiskBackupRequest, schedule) == 348);
static_assert(offsetof(DiskBackupRequest, schedule.dwFlags) == 352);
static_assert(offsetof(DiskBackupRequest, schedule.dwKind) == 356);
static_assert(offsetof(DiskBackupRequest, schedule.cReserved596) == 944);
static_assert(offsetof(DiskBackupRequest, szOptionTexts) == 964);
static_assert(offsetof(DiskBackupRequest, szOptionTexts[1]) == 1484);
static_assert(offsetof(DiskBackupRequest, szOptionTexts[2]) == 2004);
static_assert(offsetof(DiskBackupRequest, szOptionTexts[3]) == 2524);
static_assert(offsetof(DiskBackupRequest, szOptionTexts[4]) == 3044);
static_assert(offsetof(DiskBackupRequest, szOptionTexts[5]) == 3564);
static_assert(offsetof(DiskBackupRequest, secondDestination) == 4084);
static_assert(offsetof(DiskBackupRequest, dwOptionValueA) == 5716);
static_assert(offsetof(DiskBackupRequest, imageLocation) == QM_TASK_IMAGE_PATH_OFFSET);
static_assert(offsetof(DiskBackupRequest, imageLocation.szUserName) == 6264);
static_assert(offsetof(DiskBackupRequest, imageLocation.szPassword) == 6328);
static_assert(offsetof(DiskBackupRequest, defaultGroup) == 7976);
static_assert(offsetof(DiskBackupRequest, defaultGroup.szUserName) == 8520);
static_assert(offsetof(DiskBackupRequest, defaultGroup.szPassword) == 8584);
static_assert(offsetof(DiskBackupRequest, defaultGroup.dwValue) == 9104);
static_assert(offsetof(DiskBackupRequest, defaultGroup.wValue1) == 9108);
static_assert(offsetof(DiskBackupRequest, defaultGroup.wValue2) == 9110);
static_assert(offsetof(DiskBackupRequest, defaultGroup.dwFlags) == 9112);
static_assert(offsetof(DiskBackupRequest, cKindCode) == task_offsets::kLocationKind);
static_assert(offsetof(DiskBackupRequest, cScheduleClass) == 9117);
static_assert(offsetof(DiskBackupRequest, cOptionValueB) == 9118);
static_assert(offsetof(DiskBackupRequest, cOptionValueC) == 9119);
static_assert(offsetof(DiskBackupRequest, dwOptionWord) == 9120);
static_assert(offsetof(DiskBackupRequest, dwMaxImageFileSize) == 9128);
static_assert(offsetof(DiskBackupRequest, dwOptionValueD) == 9132);
static_assert(offsetof(DiskBackupRequest, szImagePassword) == 9136);
static_assert(offsetof(DiskBackupRequest, szComment) == 9264);
static_assert(offsetof(DiskBackupRequest, dwPartitionCount) == 11832);

static_assert(sizeof(StoredTaskRunRequest) == 20);
static_assert(offsetof(StoredTaskRunRequest, taskId) == 4);
static_assert(sizeof(TaskNameCheckRequest) == 160);

static_assert(sizeof(DiskBackupTaskPartition) == 336);
static_assert(offsetof(DiskBackupTaskPartition, wDriveLetter) == 4);
static_assert(offsetof(DiskBackupTaskPartition, szLabel) == 6);
static_assert(offsetof(DiskBackupTaskPartition, szFileSystem) == 262);
static_assert(offsetof(DiskBackupTaskPartition, u64TotalBytes) == 328);
static_assert(sizeof(DiskBackupTaskInfo) == 3172);
static_assert(offsetof(DiskBackupTaskInfo, szComment) == 160);
static_assert(offsetof(DiskBackupTaskInfo, dwDestinationType) == 2208);
static_assert(offsetof(DiskBackupTaskInfo, dwLocationKind) == 2212);
static_assert(offsetof(DiskBackupTaskInfo, szDestinationFolder) == 2216);
static_assert(offsetof(DiskBackupTaskInfo, dwOptionFlag3) == 2736);
static_assert(offsetof(DiskBackupTaskInfo, dwScheduleKind) == 2744);
static_assert(offsetof(DiskBackupTaskInfo, dwOptionChanges) == 2748);
static_assert(offsetof(DiskBackupTaskInfo, dwSelectionMode) == 2828);
static_assert(offsetof(DiskBackupTaskInfo, dwPartitionCount) == 2832);
static_assert(offsetof(DiskBackupTaskInfo, partitions) == 2836);

// Sizes in 64 bits, so that no count wraps them.
constexpr UINT64 DiskBackupRequestSize(UINT64 nPartitions, UINT64 cbExcludeList) {
    return DBR_TEMPLATE_SIZE + nPartitions * sizeof(_PT_INFO) + cbExcludeList;
}
constexpr UINT64 DiskBackupTaskInfoSize(UINT64 nPartitions) {
    return sizeof(DiskBackupTaskInfo) +
           (nPartitions ? nPartitions - 1 : 0) * sizeof(DiskBackupTaskPartition);
}
