// The back end's record of a stored backup task (command-pack slot 103 and
// the task lists), which the backup objects also fill as their task
// summary. Plain data, shared by the library, the host and the back end;
// its texts may arrive unterminated and are read within their fields.
#pragma once

#include "BackupRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"

constexpr DWORD QM_TASK_INFO_SIZE = 4315;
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
#pragma pack(pop)

static_assert(sizeof(_QM_TASK_INFO_) == QM_TASK_INFO_SIZE);
static_assert(offsetof(_QM_TASK_INFO_, szTaskName) == 16);
static_assert(offsetof(_QM_TASK_INFO_, cReserved176) == 176);
static_assert(offsetof(_QM_TASK_INFO_, dwFlags) == 336);
static_assert(offsetof(_QM_TASK_INFO_, cTimeStamp) == 340);
static_assert(offsetof(_QM_TASK_INFO_, schedule) == 348);
static_assert(offsetof(_QM_TASK_INFO_, schedule.dwKind) == 356);
static_assert(offsetof(_QM_TASK_INFO_, dwLastResult) == 964);
static_assert(offsetof(_QM_TASK_INFO_, dwState) == 968);
static_assert(offsetof(_QM_TASK_INFO_, u64Value972) == 972);
static_assert(offsetof(_QM_TASK_INFO_, u64Value980) == 980);
static_assert(offsetof(_QM_TASK_INFO_, dwContainerSize) == 992);
static_assert(offsetof(_QM_TASK_INFO_, imageLocation) == 1004);
static_assert(offsetof(_QM_TASK_INFO_, imageLocation.szUserName) == 1548);
static_assert(offsetof(_QM_TASK_INFO_, cKindCode) == 2132);
static_assert(offsetof(_QM_TASK_INFO_, cScheduleClass) == 2133);
static_assert(offsetof(_QM_TASK_INFO_, cCategory) == 2134);
static_assert(offsetof(_QM_TASK_INFO_, szImagePassword) == 2135);
static_assert(offsetof(_QM_TASK_INFO_, szComment) == 2263);
static_assert(offsetof(_QM_TASK_INFO_, dwReserved4311) == 4311);
