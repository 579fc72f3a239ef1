// The progress record a feature object exchanges with the back end
// (command-pack slot 96) and hands to the GUI unchanged, the packet an
// asynchronous call posts to the GUI when it ends, and the record that asks
// the back end to stop a task (command-pack slot 97).
#pragma once

#include "QMTypes.h"

constexpr DWORD QM_PROGRESS_INFO_SIZE = 600;
constexpr char QM_PROGRESS_MAGIC[4] = {'B', 'S', 'B', 'F'};

// The operation's state (field dwState).
enum : DWORD {
    QM_PROGRESS_ABANDONED = 2,    // a size calculation also ends so, without a result
    QM_PROGRESS_NOT_STARTED = 3,  // also the value a feature object's cache starts with
    QM_PROGRESS_RUNNING = 4,
    QM_PROGRESS_FINISHED = 5,  // with success or failure: dwResult tells which
};

// Operation type of the continuous file backup, which a cancel of its fixed
// task id goes to whatever the object's own type.
constexpr DWORD QM_OPTYPE_CONTINUOUS_BACKUP = 46;
// Operation type of a backup-size calculation (started by command-pack slot
// 106), and the GUI message that tells its result: {u64 size, u32 tag}.
constexpr DWORD QM_OPTYPE_CALC_SIZE = 19;
constexpr DWORD QM_MSG_BACKUP_SIZE = 4672;
// GUI messages of the scheduled-task manager: a progress record with the
// task id at its offset 64; a task's state changed (the 16-byte task id);
// the task list {u32 source, u32 count, count task ids}.
constexpr DWORD QM_MSG_PROGRESS = 4665;
constexpr DWORD QM_MSG_TASK_STATE = 4667;
constexpr DWORD QM_MSG_TASK_LIST = 4691;
// Operation type of a stored task's run as the manager's watcher asks it.
constexpr DWORD QM_OPTYPE_STORED_TASK = 2;
// Operation type of an Exchange backup-size calculation (command-pack
// slots 174 and 230), polled and stopped in place of the object's type.
constexpr DWORD QM_OPTYPE_EXCHANGE_CALC_SIZE = 29;
// The size calculation of the Outlook mail backup (its progress and stop).
constexpr DWORD QM_OPTYPE_MAIL_CALC_SIZE = 38;

// The fixed task id of the continuous file backup:
// {324207F3-87D6-420C-BCEF-4456CF8E8BEC}.
constexpr GUID QM_CONTINUOUS_BACKUP_TASK_ID = {
    0x324207F3, 0x87D6, 0x420C, {0xBC, 0xEF, 0x44, 0x56, 0xCF, 0x8E, 0x8B, 0xEC}};

#pragma pack(push, 1)
struct _QM_PROGRESS_INFO {
    char szMagic[4];  // "BSBF"
    BYTE reserved4[12];
    DWORD dwElapsedMs;      // elapsed time of the operation
    DWORD dwPercent;        // 0 to 100
    DWORD dwSecondPercent;  // 100 in the final records the schedule manager makes up
    UINT64 u64Size;         // the computed size, when the operation is a size calculation
    BYTE reserved36[12];
    DWORD dwResult;  // result code of the operation
    DWORD dwState;   // QM_PROGRESS_*
    BYTE reserved56[8];
    GUID taskId;  // written by the schedule manager into the records it posts
    BYTE reserved80[520];
};

// What an asynchronous call hands the GUI callback when it ends: the result
// code, the payload's size and the payload; the callback's size argument is
// the payload size + 8.
struct _QM_NOTIFY_HEADER {
    DWORD dwResult;
    DWORD dwPayloadSize;
};
// The notification of an asynchronous progress query (608 bytes).
struct _QM_PROGRESS_PACKET {
    _QM_NOTIFY_HEADER header;
    _QM_PROGRESS_INFO info;
};

// The payload of GUI message 4672.
struct _QM_BACKUP_SIZE_MSG {
    UINT64 u64Size;  // from the final progress record's offset 28
    DWORD dwTag;     // the GUI's tag of the calculation
};

// Request of command-pack slot 97: which task to stop (all zero: none named).
struct _QM_CANCEL_REQUEST {
    DWORD dwReserved;  // 0
    GUID taskId;
};
#pragma pack(pop)

static_assert(sizeof(_QM_PROGRESS_INFO) == QM_PROGRESS_INFO_SIZE);
static_assert(offsetof(_QM_PROGRESS_INFO, dwElapsedMs) == 16);
static_assert(offsetof(_QM_PROGRESS_INFO, dwPercent) == 20);
static_assert(offsetof(_QM_PROGRESS_INFO, dwSecondPercent) == 24);
static_assert(offsetof(_QM_PROGRESS_INFO, u64Size) == 28);
static_assert(offsetof(_QM_PROGRESS_INFO, dwResult) == 48);
static_assert(offsetof(_QM_PROGRESS_INFO, dwState) == 52);
static_assert(offsetof(_QM_PROGRESS_INFO, taskId) == 64);
static_assert(sizeof(_QM_NOTIFY_HEADER) == 8);
static_assert(sizeof(_QM_PROGRESS_PACKET) == 608);
static_assert(sizeof(_QM_BACKUP_SIZE_MSG) == 12);
static_assert(offsetof(_QM_BACKUP_SIZE_MSG, dwTag) == 8);
static_assert(sizeof(_QM_CANCEL_REQUEST) == 20);
static_assert(offsetof(_QM_CANCEL_REQUEST, taskId) == 4);
