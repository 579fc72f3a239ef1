// The requests of the stored-task lists, of a task's deletion and of the
// runtime entries (command-pack slots 108, 109, 112, 292 and 303), shared by
// the scheduled-task manager and the back end. Plain data.
#pragma once

#include "QMTypes.h"

constexpr DWORD QM_TASK_LIST_ALL = 0;       // filter mode: every stored task
constexpr DWORD QM_TASK_LIST_CATEGORY = 6;  // filter mode: the tasks of one category
// Room a task list asks for per task: the record and, for the first, the
// reply's u32 count (count x 4319 bytes hold {u32 n, n records}).
constexpr DWORD QM_TASK_LIST_ROOM_PER_TASK = 4319;
// A stored task's data as the manager fetches it for editing (command-pack
// slot 104): the record's stored size (u32 at 992) counts a 184-byte packet
// header the data does not carry; sizes above 64 MiB are refused.
constexpr DWORD QM_STORED_TASK_HEADER_SIZE = 184;
constexpr DWORD QM_MOST_STORED_TASK_SIZE = 64u << 20;
// The work buffer of an unpacking (slot 203) and the most it can hand back
// behind its u32 length.
constexpr DWORD QM_TASK_UNPACK_WORK_SIZE = 2096968;
constexpr DWORD QM_TASK_MOST_UNPACKED = QM_TASK_UNPACK_WORK_SIZE - 4;
// Where the destination path is written into the data (272 characters), and
// the least data that holds it; the continuous file backup's request is
// longer.
constexpr DWORD QM_TASK_DATA_PATH_OFFSET = 5720;
constexpr DWORD QM_TASK_DATA_PATH_CHARS = 272;
constexpr DWORD QM_TASK_DATA_LEAST = QM_TASK_DATA_PATH_OFFSET + QM_TASK_DATA_PATH_CHARS * 2;
constexpr DWORD QM_TASK_DATA_LEAST_CONTINUOUS = 12390;
// The u32 of the unpacked data whose bit 0 the manager sets.
constexpr DWORD QM_TASK_DATA_FLAGS_OFFSET = 336;
constexpr DWORD QM_TASK_DELETE_MARK = 1;  // the first u32 of a deletion
constexpr BYTE QM_TASK_FILTER_INCLUDE = 1;  // bit 0 of the filter's category byte
// The stamp the continuous file backup's record is asked with (slot 284).
constexpr DWORD QM_CONTINUOUS_TASK_STAMP = 30000;
constexpr size_t QM_TASK_PATH_REQUEST_CHARS = 260;
// Run modes of a stored task: 3 goes to its own slot (114); all ones is none.
constexpr DWORD QM_TASK_RUN_MODE_DIRECT = 3;
constexpr DWORD QM_TASK_RUN_MODE_NONE = 0xFFFFFFFF;
// The stamp a stored task's cancel sends to the stop slot (97) in the place
// of the version stamp.
constexpr DWORD QM_TASK_CANCEL_STAMP = 12000000;
// The engine folder's reply (slot 110), in characters.
constexpr size_t QM_ENGINE_PATH_CHARS = 260;
// Heads of the path-item lists: slot 290's {path, option, n, ids}, slot
// 291's {path, n, ids}; 16 bytes per task id follow.
constexpr UINT64 QM_PATH_ITEM_LIST_HEAD = 528;
constexpr UINT64 QM_PATH_ITEM_UPDATE_HEAD = 524;

#pragma pack(push, 1)
// Which stored tasks a list names; all zero: every task.
struct TASK_LIST_FILTER {
    DWORD dwMode;    // QM_TASK_LIST_*
    BYTE cCategory;  // bit 0: include; bits 1-7: the category
    BYTE cReserved5[15];
};
// The request of slot 109: room for dwCount records.
struct TASK_LIST_REQUEST {
    DWORD dwCount;
    DWORD dwZero;
    TASK_LIST_FILTER filter;
};
// The request of slot 112.
struct TASK_DELETE_REQUEST {
    DWORD dwMark;  // QM_TASK_DELETE_MARK
    GUID taskId;
    DWORD dwFlag;  // bit 0 the caller's flag, the other bits 0
};
// The request of slot 292: the tasks whose destination lies in a path.
struct TASK_PATH_REQUEST {
    WCHAR szPath[QM_TASK_PATH_REQUEST_CHARS];
    DWORD dwCount;  // the room of the caller's buffer, 0 without one
    BYTE cReserved524[16];
};
// The request of slot 303: one task's runtime entry.
struct TASK_RUNTIME_REQUEST {
    GUID taskId;
    DWORD dwZero;
};
// Request of slot 111.
struct TASK_ENABLE_REQUEST {
    GUID taskId;
    DWORD dwDisable;  // 1 to disable, 0 to enable
};
// The fixed part of slot 290's list; the task ids follow at 528.
struct PATH_ITEM_LIST {
    WCHAR szPath[QM_TASK_PATH_REQUEST_CHARS];
    DWORD dwOption;
    DWORD dwCount;
};
// The fixed part of slot 291's list; the task ids follow at 524.
struct PATH_ITEM_UPDATE {
    WCHAR szPath[QM_TASK_PATH_REQUEST_CHARS];
    DWORD dwCount;
};
#pragma pack(pop)

static_assert(sizeof(TASK_LIST_FILTER) == 20);
static_assert(offsetof(TASK_LIST_FILTER, cCategory) == 4);
static_assert(sizeof(TASK_LIST_REQUEST) == 28);
static_assert(offsetof(TASK_LIST_REQUEST, filter) == 8);
static_assert(sizeof(TASK_DELETE_REQUEST) == 24);
static_assert(offsetof(TASK_DELETE_REQUEST, taskId) == 4);
static_assert(offsetof(TASK_DELETE_REQUEST, dwFlag) == 20);
static_assert(sizeof(TASK_PATH_REQUEST) == 540);
static_assert(offsetof(TASK_PATH_REQUEST, dwCount) == 520);
static_assert(sizeof(TASK_RUNTIME_REQUEST) == 20);
static_assert(sizeof(TASK_ENABLE_REQUEST) == 20);
static_assert(offsetof(TASK_ENABLE_REQUEST, dwDisable) == 16);
static_assert(sizeof(PATH_ITEM_LIST) == QM_PATH_ITEM_LIST_HEAD);
static_assert(offsetof(PATH_ITEM_LIST, dwOption) == 520);
static_assert(offsetof(PATH_ITEM_LIST, dwCount) == 524);
static_assert(sizeof(PATH_ITEM_UPDATE) == QM_PATH_ITEM_UPDATE_HEAD);
static_assert(offsetof(PATH_ITEM_UPDATE, dwCount) == 520);
