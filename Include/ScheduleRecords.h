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
constexpr DWORD QM_TASK_DELETE_MARK = 1;  // the first u32 of a deletion
constexpr BYTE QM_TASK_FILTER_INCLUDE = 1;  // bit 0 of the filter's category byte
// The stamp the continuous file backup's record is asked with (slot 284).
constexpr DWORD QM_CONTINUOUS_TASK_STAMP = 30000;
constexpr size_t QM_TASK_PATH_REQUEST_CHARS = 260;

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
