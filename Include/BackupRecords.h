// Records of the backup option mixin that cross to the GUI or the back end:
// the backup option record, the schedule section of a task record and its
// extra block, the device-trigger record, the location record of the common
// context and the destination check request. Plain data, shared by the
// library, the host and the back end.
#pragma once

#include "QMResult.h"
#include "QMTypes.h"

// Text fields, in characters with the terminator.
constexpr size_t QM_OPTION_USER_CHARS = 32;
constexpr size_t QM_OPTION_PASSWORD_CHARS = 260;
constexpr size_t QM_TASK_NAME_CHARS = 80;        // every task record carries this many
constexpr size_t QM_COMMENT_CHARS = 1024;        // a comment holds fewer characters
constexpr size_t QM_CHECK_TASK_NAME_CHARS = 84;  // the task name of the check request
constexpr size_t QM_DEVICE_NAME_CHARS = 40;      // vendor and product of a trigger device

// Bits of the option record's flag byte (`cFlags`, byte 16).
constexpr BYTE QM_OPTION_VALUE_B_PRESENT = 1u << 0;
constexpr BYTE QM_OPTION_VALUE_C_PRESENT = 1u << 1;
constexpr BYTE QM_OPTION_SPLIT_IMAGE = 1u << 2;  // the maximum file size applies
constexpr BYTE QM_OPTION_FLAG3 = 1u << 3;
constexpr BYTE QM_OPTION_EXCLUDE_LIST = 1u << 4;  // the exclusion list at 7528 applies
constexpr BYTE QM_OPTION_SECTOR_BY_SECTOR = 1u << 5;
constexpr BYTE QM_OPTION_DEFAULTS_READ = 1u << 6;  // set by the default query
constexpr BYTE QM_OPTION_FLAG7 = 1u << 7;

// Bits of the schedule flag word (`ScheduleBlock::dwFlags`).
constexpr DWORD QM_SCHEDULE_RUN_MISSED = 1u << 0;
constexpr DWORD QM_SCHEDULE_EXTRA_COUNT_SHIFT = 4;  // bits 4 to 13
constexpr DWORD QM_SCHEDULE_EXTRA_COUNT_MASK = 0x3FFu << QM_SCHEDULE_EXTRA_COUNT_SHIFT;
constexpr DWORD QM_SCHEDULE_EXTRA_MODE_SHIFT = 15;  // bits 15 to 17
constexpr DWORD QM_SCHEDULE_EXTRA_MODE_MASK = 7u << QM_SCHEDULE_EXTRA_MODE_SHIFT;
constexpr DWORD QM_SCHEDULE_EXTRA_FLAG_A = 1u << 18;
constexpr DWORD QM_SCHEDULE_EXTRA_FLAG_B = 1u << 20;
constexpr DWORD QM_SCHEDULE_NO_WAKE = 1u << 21;        // do not wake the computer
constexpr DWORD QM_SCHEDULE_NO_KEEP_AWAKE = 1u << 22;  // do not keep it from sleep

// Where a task record holds what its submission reads and writes: the
// schedule section and the image path, whose first character names the
// destination drive.
constexpr size_t QM_TASK_SCHEDULE_AT = 348;
constexpr size_t QM_TASK_IMAGE_PATH_AT = 5720;
constexpr size_t QM_TASK_RECORD_MIN_BYTES = QM_TASK_IMAGE_PATH_AT + sizeof(WCHAR);

// The value a device-trigger builder writes into the schedule section's
// first u32 when the trigger's drive cannot be named.
constexpr DWORD QM_SCHEDULE_TRIGGER_UNNAMED = 8;

constexpr DWORD QM_DEVICE_TRIGGER_MAGIC = 0xF0000001u;
constexpr DWORD QM_DEVICE_TRIGGER_EVENT = 1u << 0;  // an event trigger of type 32
constexpr DWORD QM_SCHEDULE_KIND_EVENT = 5;
constexpr DWORD QM_SCHEDULE_KIND_DEFAULT = 6;
constexpr DWORD QM_SCHEDULE_EVENT_DEVICE = 32;

// Entries of the option change record (`GetOptionChanges`), 20 u32 values.
enum : size_t {
    QM_CHANGE_VALUE_B = 0,  // changed, current, default
    QM_CHANGE_VALUE_C = 3,
    QM_CHANGE_MAX_FILE_SIZE = 6,
    QM_CHANGE_VALUE_A = 9,
    QM_CHANGE_LOCATION = 12,      // changed
    QM_CHANGE_LOCATION_SET = 13,  // the current flags select a location
    QM_CHANGE_COMMANDS = 16,
    QM_CHANGE_VALUE_D = 17,
    QM_CHANGE_RECORD_COUNT = 20,
};

#pragma pack(push, 1)

// The backup options of a task (IUIBackup slots 1 to 3). The bytes named
// reserved belong to the GUI and the feature objects; the mixin copies them
// as they are.
struct _UI_BACKUP_OPTION {
    DWORD dwReserved0;
    DWORD dwValueA;
    DWORD dwValueB;  // present when bit 0 of cFlags is set
    DWORD dwValueC;  // present when bit 1 of cFlags is set
    BYTE cFlags;     // QM_OPTION_*
    BYTE cReserved17[131];
    DWORD dwMaxFileSize;
    WCHAR szTaskText[MAX_PATH];  // carried into the task record
    // The group 676 to 1799: the task's own when non-zero, else the disk
    // backup takes it from the defaults.
    DWORD dwGroupOwn;
    WCHAR szGroupPath[MAX_PATH];
    WCHAR szGroupUser[QM_OPTION_USER_CHARS];
    WCHAR szGroupPassword[QM_OPTION_PASSWORD_CHARS];
    DWORD dwGroupFlag;
    DWORD dwGroupValue;
    DWORD dwGroupValue16A;  // 16-bit values
    DWORD dwGroupValue16B;
    DWORD dwGroupMode;
    WCHAR szCommandsFirst[3][MAX_PATH];
    DWORD dwCommandFlags;
    WCHAR szCommandsLast[3][MAX_PATH];
    // The location (from the common context's default location record).
    WCHAR szLocationPath[MAX_PATH];
    WCHAR szLocationUser[QM_OPTION_USER_CHARS];
    WCHAR szLocationPassword[QM_OPTION_PASSWORD_CHARS];
    WCHAR szLocationPath2[MAX_PATH];
    DWORD dwLocationValue;
    DWORD dwLocationFlags;  // bits 0 to 2 from the location record
    BYTE cReserved6556[520];
    // Texts moved to and from the task extra-info file.
    WCHAR szExtraText1[64];
    WCHAR szExtraText2[80];
    WCHAR szExtraText3[80];
    DWORD dwValueD;
    void* pExcludeList;  // the exclusion list blob of the file and disk backups
};

// The schedule section of a task record (at its byte 348).
struct ScheduleBlock {
    DWORD dwValue0;  // 8 when a device trigger's drive cannot be named
    DWORD dwFlags;   // QM_SCHEDULE_*
    DWORD dwKind;
    WCHAR szRunAsUser[QM_OPTION_USER_CHARS];
    WCHAR szRunAsPassword[QM_OPTION_PASSWORD_CHARS];
    BYTE cReserved596[20];
};

// The extra schedule values, mirrored by bits of the schedule flag word.
struct ScheduleExtra {
    DWORD dwMode;   // 0 to 5: bits 15 to 17
    DWORD dwCount;  // 0 to 1023: bits 4 to 13
    DWORD dwReserved;
    DWORD dwFlagA;  // bit 18
    DWORD dwFlagB;  // bit 20
};

// Part 2 of a task's container: the device that triggers the task.
struct DeviceTriggerRecord {
    DWORD dwMagic;                             // QM_DEVICE_TRIGGER_MAGIC
    DWORD dwFlags;                             // QM_DEVICE_TRIGGER_EVENT
    WCHAR szDeviceName[QM_DEVICE_NAME_CHARS];  // vendor and product of the drive
};

// A location as the common context keeps its default one (at 1912).
struct BACKUP_LOCATION_RECORD {
    WCHAR szPath[MAX_PATH];
    DWORD dwFlags;  // bits 0 to 2
    WCHAR szPath2[MAX_PATH];
    DWORD dwValue;
    WCHAR szUserName[QM_OPTION_USER_CHARS];
    WCHAR szPassword[QM_OPTION_PASSWORD_CHARS];
};

// The destination check of IUIBackup slot 14 (command-pack slot 76).
struct _QM_DESTINATION_CHECK {
    WCHAR szDestination[MAX_PATH];
    WCHAR szTaskName[QM_CHECK_TASK_NAME_CHARS];
};

#pragma pack(pop)

static_assert(sizeof(_UI_BACKUP_OPTION) == 7536);
static_assert(offsetof(_UI_BACKUP_OPTION, dwValueA) == 4);
static_assert(offsetof(_UI_BACKUP_OPTION, dwValueB) == 8);
static_assert(offsetof(_UI_BACKUP_OPTION, dwValueC) == 12);
static_assert(offsetof(_UI_BACKUP_OPTION, cFlags) == 16);
static_assert(offsetof(_UI_BACKUP_OPTION, dwMaxFileSize) == 148);
static_assert(offsetof(_UI_BACKUP_OPTION, szTaskText) == 152);
static_assert(offsetof(_UI_BACKUP_OPTION, dwGroupOwn) == 672);
static_assert(offsetof(_UI_BACKUP_OPTION, szGroupPath) == 676);
static_assert(offsetof(_UI_BACKUP_OPTION, szGroupUser) == 1196);
static_assert(offsetof(_UI_BACKUP_OPTION, szGroupPassword) == 1260);
static_assert(offsetof(_UI_BACKUP_OPTION, dwGroupFlag) == 1780);
static_assert(offsetof(_UI_BACKUP_OPTION, dwGroupValue) == 1784);
static_assert(offsetof(_UI_BACKUP_OPTION, dwGroupValue16A) == 1788);
static_assert(offsetof(_UI_BACKUP_OPTION, dwGroupValue16B) == 1792);
static_assert(offsetof(_UI_BACKUP_OPTION, dwGroupMode) == 1796);
static_assert(offsetof(_UI_BACKUP_OPTION, szCommandsFirst) == 1800);
static_assert(offsetof(_UI_BACKUP_OPTION, szCommandsFirst[1]) == 2320);
static_assert(offsetof(_UI_BACKUP_OPTION, szCommandsFirst[2]) == 2840);
static_assert(offsetof(_UI_BACKUP_OPTION, dwCommandFlags) == 3360);
static_assert(offsetof(_UI_BACKUP_OPTION, szCommandsLast) == 3364);
static_assert(offsetof(_UI_BACKUP_OPTION, szCommandsLast[1]) == 3884);
static_assert(offsetof(_UI_BACKUP_OPTION, szCommandsLast[2]) == 4404);
static_assert(offsetof(_UI_BACKUP_OPTION, szLocationPath) == 4924);
static_assert(offsetof(_UI_BACKUP_OPTION, szLocationUser) == 5444);
static_assert(offsetof(_UI_BACKUP_OPTION, szLocationPassword) == 5508);
static_assert(offsetof(_UI_BACKUP_OPTION, szLocationPath2) == 6028);
static_assert(offsetof(_UI_BACKUP_OPTION, dwLocationValue) == 6548);
static_assert(offsetof(_UI_BACKUP_OPTION, dwLocationFlags) == 6552);
static_assert(offsetof(_UI_BACKUP_OPTION, szExtraText1) == 7076);
static_assert(offsetof(_UI_BACKUP_OPTION, szExtraText2) == 7204);
static_assert(offsetof(_UI_BACKUP_OPTION, szExtraText3) == 7364);
static_assert(offsetof(_UI_BACKUP_OPTION, dwValueD) == 7524);
static_assert(offsetof(_UI_BACKUP_OPTION, pExcludeList) == 7528);

static_assert(sizeof(ScheduleBlock) == 616);
static_assert(offsetof(ScheduleBlock, dwFlags) == 4);
static_assert(offsetof(ScheduleBlock, dwKind) == 8);
static_assert(offsetof(ScheduleBlock, szRunAsUser) == 12);
static_assert(offsetof(ScheduleBlock, szRunAsPassword) == 76);
static_assert(offsetof(ScheduleBlock, cReserved596) == 596);

static_assert(sizeof(ScheduleExtra) == 20);
static_assert(offsetof(ScheduleExtra, dwFlagA) == 12);

static_assert(sizeof(DeviceTriggerRecord) == 88);
static_assert(offsetof(DeviceTriggerRecord, szDeviceName) == 8);

static_assert(sizeof(BACKUP_LOCATION_RECORD) == 1632);
static_assert(offsetof(BACKUP_LOCATION_RECORD, dwFlags) == 520);
static_assert(offsetof(BACKUP_LOCATION_RECORD, szPath2) == 524);
static_assert(offsetof(BACKUP_LOCATION_RECORD, dwValue) == 1044);
static_assert(offsetof(BACKUP_LOCATION_RECORD, szUserName) == 1048);
static_assert(offsetof(BACKUP_LOCATION_RECORD, szPassword) == 1112);

static_assert(sizeof(_QM_DESTINATION_CHECK) == 688);
static_assert(offsetof(_QM_DESTINATION_CHECK, szTaskName) == 520);

// Fields of the 4716-byte common context that the backup defaults come from
// (byte offsets).
enum : size_t {
    QM_CTX_TASK_TEXT = 1392,         // 260 characters
    QM_CTX_DEFAULT_LOCATION = 1912,  // BACKUP_LOCATION_RECORD
    QM_CTX_VALUE_A = 3544,
    QM_CTX_VALUE_B = 3552,         // u8
    QM_CTX_GROUP_PATH = 3556,      // 260 characters
    QM_CTX_GROUP_USER = 4100,      // 32 characters
    QM_CTX_GROUP_PASSWORD = 4164,  // 260 characters
    QM_CTX_GROUP_VALUE = 4684,
    QM_CTX_GROUP_VALUE16A = 4688,  // u16
    QM_CTX_GROUP_VALUE16B = 4690,  // u16
    QM_CTX_GROUP_FLAGS = 4692,     // bit 0 the group flag, bit 1 group mode 0
    QM_CTX_MAX_FILE_SIZE = 4696,
    QM_CTX_VALUE_D = 4700,
    QM_CTX_OPTION_FLAGS = 4704,  // bit 5: option flag 3
};
static_assert(QM_CTX_DEFAULT_LOCATION + sizeof(BACKUP_LOCATION_RECORD) <= QM_CTX_VALUE_A);
