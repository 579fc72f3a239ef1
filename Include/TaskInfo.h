// The back end's record of a stored backup task (command-pack slot 103 and
// the task lists), which the backup objects also fill as their task
// summary. Plain data, shared by the library, the host and the back end;
// its texts may arrive unterminated and are read within their fields.
#pragma once

#include "BackupRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"

constexpr DWORD QM_TASK_INFO_SIZE = 4315;
constexpr DWORD QM_UI_TASK_INFO_SIZE = 4004;
constexpr size_t QM_TASK_PATH_CHARS = 272;     // the back end's destination path field
constexpr size_t QM_UI_TASK_PATH_CHARS = 260;  // the GUI's copy of it

// Bits of the task flag word (`_QM_TASK_INFO_::dwFlags`).
constexpr DWORD QM_TASK_FLAG_PACKED = 1u << 0;       // the stored container is packed
constexpr DWORD QM_TASK_FLAG_SHOWN_184 = 1u << 1;    // shown at _UI_TASK_INFO 184
constexpr DWORD QM_TASK_FLAG_SCHEDULE_19 = 1u << 2;  // shown as bit 19 of the schedule copy
constexpr DWORD QM_TASK_FLAG_BIT31 = 1u << 31;       // shown as bit 1 of _UI_TASK_INFO 180
constexpr DWORD QM_SCHEDULE_DISABLED = 1u << 3;      // schedule flag word: the task is disabled
constexpr DWORD QM_SCHEDULE_TASK_BIT19 = 1u << 19;   // schedule flag word of the GUI's copy
// GUI task states (`_UI_TASK_INFO::dwState`).
enum : DWORD {
    QM_UI_TASK_IDLE = 0,
    QM_UI_TASK_RUNNING = 1,
    QM_UI_TASK_REFUSED = 2,
    QM_UI_TASK_CANCELLING = 3,
};
// The task category of the continuous file backup, which the back end
// lists apart (command-pack slot 284).
constexpr BYTE QM_TASK_CATEGORY_CONTINUOUS = 6;
// The task category of a file backup task, whose editor is opened through
// the manager's slot 38.
constexpr BYTE QM_TASK_CATEGORY_FILE = 1;
constexpr BYTE QM_TASK_KIND_CODE_KEEP_FOLDER = 0x40;  // its image path names the folder itself

// Task states (`dwState`).
enum : DWORD {
    QM_TASK_IDLE = 0,
    QM_TASK_RUN_REFUSED = 1,
    QM_TASK_RUNNING = 2,
    QM_TASK_FINISHED = 3,
    QM_TASK_ERROR_FINISHED = 4,
    QM_TASK_PENDING_CANCEL = 6,
};

#pragma pack(push, 1)
struct _QM_TASK_INFO_ {
    GUID taskId;
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    BYTE cReserved176[160];
    DWORD dwFlags;       // bit 0 packed container, bit 31, bits 1 and 2 shown to the GUI
    BYTE cTimeStamp[8];  // creation stamp: u16 year, then month, day, hour, minute,
                         // second and weekday (0 = Sunday) as bytes
    ScheduleBlock schedule;
    DWORD dwLastResult;  // result code of the last run
    DWORD dwState;       // QM_TASK_*
    UINT64 u64Value972;
    UINT64 u64Value980;
    DWORD dwReserved988;
    DWORD dwContainerSize;  // the stored container as a command packet (header included)
    BYTE cReserved996[8];
    _UI_NET_PATH imageLocation;  // the image file path with its account
    BYTE cKindCode;              // destination kind in the high nibble
    BYTE cScheduleClass;
    BYTE cCategory;
    WCHAR szImagePassword[64];
    WCHAR szComment[QM_COMMENT_CHARS];
    DWORD dwReserved4311;
};

// The GUI's copy of a stored task, made from a _QM_TASK_INFO_ by the
// scheduled-task manager. It carries the destination account as the GUI
// keeps it; nothing prints or logs it.
struct _UI_TASK_INFO {
    GUID taskId;
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    DWORD dwDisabled;     // 1: bit 3 of the schedule flag word
    DWORD dwFlags;        // bit 0 task flag bit 0, bit 1 task flag bit 31
    DWORD dwFlag184;      // task flag bit 1 as 0 or 1
    BYTE cTimeStamp[8];   // the creation stamp
    UINT64 u64Value196;   // _QM_TASK_INFO_ 980
    DWORD dwLastResult;   // result code of the last run
    DWORD dwState;        // QM_UI_TASK_*
    DWORD dwBackupType;   // the schedule's type word
    UINT64 u64ImageSize;  // 0: no caller asks for image sizes
    WCHAR szDestination[QM_UI_TASK_PATH_CHARS];
    BYTE cKindCode;  // the task type byte
    BYTE cReserved745;
    WCHAR szComment[QM_COMMENT_CHARS];
    _UI_NET_ACCOUNT account;  // the destination account
    BYTE cReserved3378[2];
    DWORD dwCount;           // bits 4-13 of the schedule flag word
    DWORD dwMode;            // 0-5 from bits 15-17 (6 and 7 give 0)
    ScheduleBlock schedule;  // bit 19 of its flag word from task flag bit 2
};

// One task's values in the back end's runtime list (command-pack slots 303
// and 304).
struct TASK_RUNTIME_ENTRY {
    GUID taskId;
    DWORD dwValue16;     // handed out by GetTaskRuntimeInfo
    UINT64 u64Value20;   // handed out by GetTaskRuntimeInfo
    DWORD dwBackupType;  // replaces the backup type in GetTask
    DWORD dwValue0;      // replaces the schedule's first u32 in GetTask
};

// One run of a task as the GUI's history shows it.
struct TASK_HISTORY_ENTRY {
    UINT64 u64Start;
    UINT64 u64End;    // 0 when the run has no end event
    DWORD dwSuccess;  // 1 when the run ended with error number 0
};
#pragma pack(pop)

static_assert(sizeof(_UI_TASK_INFO) == QM_UI_TASK_INFO_SIZE);
static_assert(offsetof(_UI_TASK_INFO, szTaskName) == 16);
static_assert(offsetof(_UI_TASK_INFO, dwDisabled) == 176);
static_assert(offsetof(_UI_TASK_INFO, dwFlags) == 180);
static_assert(offsetof(_UI_TASK_INFO, dwFlag184) == 184);
static_assert(offsetof(_UI_TASK_INFO, cTimeStamp) == 188);
static_assert(offsetof(_UI_TASK_INFO, u64Value196) == 196);
static_assert(offsetof(_UI_TASK_INFO, dwLastResult) == 204);
static_assert(offsetof(_UI_TASK_INFO, dwState) == 208);
static_assert(offsetof(_UI_TASK_INFO, dwBackupType) == 212);
static_assert(offsetof(_UI_TASK_INFO, u64ImageSize) == 216);
static_assert(offsetof(_UI_TASK_INFO, szDestination) == 224);
static_assert(offsetof(_UI_TASK_INFO, cKindCode) == 744);
static_assert(offsetof(_UI_TASK_INFO, cReserved745) == 745);
static_assert(offsetof(_UI_TASK_INFO, szComment) == 746);
static_assert(offsetof(_UI_TASK_INFO, account) == 2794);
static_assert(offsetof(_UI_TASK_INFO, cReserved3378) == 3378);
static_assert(offsetof(_UI_TASK_INFO, dwCount) == 3380);
static_assert(offsetof(_UI_TASK_INFO, dwMode) == 3384);
static_assert(offsetof(_UI_TASK_INFO, schedule) == 3388);
static_assert(offsetof(_UI_TASK_INFO, schedule.dwFlags) == 3392);
static_assert(offsetof(_UI_TASK_INFO, schedule.dwKind) == 3396);
static_assert(sizeof(TASK_RUNTIME_ENTRY) == 36);
static_assert(offsetof(TASK_RUNTIME_ENTRY, dwValue16) == 16);
static_assert(offsetof(TASK_RUNTIME_ENTRY, u64Value20) == 20);
static_assert(offsetof(TASK_RUNTIME_ENTRY, dwBackupType) == 28);
static_assert(offsetof(TASK_RUNTIME_ENTRY, dwValue0) == 32);
static_assert(sizeof(TASK_HISTORY_ENTRY) == 20);
static_assert(offsetof(TASK_HISTORY_ENTRY, u64End) == 8);
static_assert(offsetof(TASK_HISTORY_ENTRY, dwSuccess) == 16);

static_assert(sizeof(_QM_TASK_INFO_) == QM_TASK_INFO_SIZE);
static_assert(offsetof(_QM_TASK_INFO_, szTaskName) == 16);
static_assert(offsetof(_QM_TASK_INFO_, cReserved176) == 176);
static_assert(offsetof(_QM_TASK_INFO_, dwFlags) == 336);
static_assert(offsetof(_QM_TASK_INFO_, cTimeStamp) == 340);
static_assert(offsetof(_QM_TASK_INFO_, schedule) == 348);
static_assert(offsetof(_QM_TASK_INFO_, schedule.dwFlags) == 352);
static_assert(offsetof(_QM_TASK_INFO_, schedule.dwKind) == 356);
static_assert(offsetof(_QM_TASK_INFO_, dwLastResult) == 964);
static_assert(offsetof(_QM_TASK_INFO_, dwState) == 968);
static_assert(offsetof(_QM_TASK_INFO_, u64Value972) == 972);
static_assert(offsetof(_QM_TASK_INFO_, u64Value980) == 980);
static_assert(offsetof(_QM_TASK_INFO_, dwReserved988) == 988);
static_assert(offsetof(_QM_TASK_INFO_, dwContainerSize) == 992);
static_assert(offsetof(_QM_TASK_INFO_, cReserved996) == 996);
static_assert(offsetof(_QM_TASK_INFO_, imageLocation) == 1004);
static_assert(offsetof(_QM_TASK_INFO_, imageLocation.szUserName) == 1548);
static_assert(offsetof(_QM_TASK_INFO_, cKindCode) == 2132);
static_assert(offsetof(_QM_TASK_INFO_, cScheduleClass) == 2133);
static_assert(offsetof(_QM_TASK_INFO_, cCategory) == 2134);
static_assert(offsetof(_QM_TASK_INFO_, szImagePassword) == 2135);
static_assert(offsetof(_QM_TASK_INFO_, szComment) == 2263);
static_assert(offsetof(_QM_TASK_INFO_, dwReserved4311) == 4311);
