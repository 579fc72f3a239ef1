// The records of a stored task's run history and image files: the back
// end's event log (command-pack slots 132, 133 and 134), the files of one
// image version (slot 81), the request about one version (slot 62), and the
// entries handed to the GUI. Plain data, shared by the library, the host and
// the back end; texts from the back end may arrive unterminated.
#pragma once

#include "ImageRecords.h"
#include "QMTypes.h"

constexpr DWORD QM_TASK_EVENT_SIZE = 2320;
constexpr DWORD QM_TASK_EVENT_PAGE = 100;   // events asked for per page
constexpr DWORD QM_TASK_EVENT_ROOM = 2324;  // room a page reply is given per event
// The most events a history reads (1000 full pages): a back end that
// answers full pages for ever ends there, as after a failed page.
constexpr size_t QM_MOST_TASK_EVENTS = 100000;
// Event phases and the event codes that belong to a run.
constexpr DWORD QM_TASK_EVENT_START = 0;
constexpr DWORD QM_TASK_EVENT_END = 1;
constexpr DWORD QM_TASK_RUN_EVENT_CODES[] = {0x40057, 0x40065, 0x40067, 0x40071,
                                             0x40073, 0x40080, 0x400A0};
// The first u32 of an event query.
constexpr DWORD QM_TASK_EVENT_QUERY_KIND = 1;

constexpr size_t QM_TASK_FILE_NAME_CHARS = 260;  // the GUI's file and folder fields
constexpr size_t QM_VERSION_FILE_NAME_CHARS = 260;
constexpr DWORD QM_VERSION_FILE_RECORD_SIZE = 588;
constexpr DWORD QM_VERSION_FILE_ROOM = 592;  // room a slot-81 reply is given per record
// Kinds of an image file as the GUI shows them.
constexpr DWORD QM_IMAGE_FILE_FLAG_BIT14 = 0x4000;
constexpr DWORD QM_IMAGE_FILE_FLAG_BIT15 = 0x8000;

#pragma pack(push, 1)

// One record of a task's event log; only these fields are read.
struct TASK_RUN_EVENT {
    DWORD dwReserved0;
    DWORD dwPhase;   // QM_TASK_EVENT_START, QM_TASK_EVENT_END, other values neither
    DWORD dwResult;  // the run's result code (an end event)
    DWORD dwEventCode;
    DWORD dwReserved16;
    UINT64 u64Time;
    BYTE cRest[QM_TASK_EVENT_SIZE - 28];
};

// Names the task whose events are read; ends the query (slot 134).
struct TASK_EVENT_QUERY {
    DWORD dwKind;  // QM_TASK_EVENT_QUERY_KIND
    GUID taskId;
    BYTE cZero[160];
};

// A page request of slots 132 and 133.
struct TASK_EVENT_PAGE_REQUEST {
    DWORD dwPageSize;  // QM_TASK_EVENT_PAGE
    TASK_EVENT_QUERY query;
};

// One image file, or one file of a version, as the GUI lists them. The
// conversion object's listing (IConvertFileToVirtualDiskFile) fills it with
// the file record as it comes: the whole path (cut to 259 characters), the
// record's flag word, its u64 at 32 and at 24.
struct TASK_IMAGE_FILE_ENTRY {
    WCHAR szFileName[QM_TASK_FILE_NAME_CHARS];
    DWORD dwKind;  // 0; 2 for flags 0x8000 alone; 1 for other flags with bit 14 or 15
    UINT64 u64Size;      // the file record's u64 at 32
    UINT64 u64Value532;  // the file record's u64 at 24
    DWORD dwVersionKey;
    WCHAR szFolder[QM_TASK_FILE_NAME_CHARS];  // the folder of the task's image
};

// The request about one image version of a task (slot 62).
struct TASK_IMAGE_REQUEST {
    GUID taskId;
    WCHAR szTaskName[80];
    WCHAR szImagePath[QM_IMAGE_PATH_FIELD_CHARS];
    _QM_VERSION version;
};

// One file of an image version as slot 81 answers them ({u32 n, records});
// only these fields are read.
struct TASK_VERSION_FILE_RECORD {
    BYTE cHead[24];
    UINT64 u64Value24;
    DWORD dwReserved32;
    WCHAR szFileName[QM_VERSION_FILE_NAME_CHARS];
    BYTE cGap[24];
    UINT64 u64Value580;
};

#pragma pack(pop)

static_assert(sizeof(TASK_RUN_EVENT) == QM_TASK_EVENT_SIZE);
static_assert(offsetof(TASK_RUN_EVENT, dwPhase) == 4);
static_assert(offsetof(TASK_RUN_EVENT, dwResult) == 8);
static_assert(offsetof(TASK_RUN_EVENT, dwEventCode) == 12);
static_assert(offsetof(TASK_RUN_EVENT, u64Time) == 20);
static_assert(sizeof(TASK_EVENT_QUERY) == 180);
static_assert(offsetof(TASK_EVENT_QUERY, taskId) == 4);
static_assert(sizeof(TASK_EVENT_PAGE_REQUEST) == 184);
static_assert(offsetof(TASK_EVENT_PAGE_REQUEST, query) == 4);
static_assert(sizeof(TASK_IMAGE_FILE_ENTRY) == 1064);
static_assert(offsetof(TASK_IMAGE_FILE_ENTRY, dwKind) == 520);
static_assert(offsetof(TASK_IMAGE_FILE_ENTRY, u64Size) == 524);
static_assert(offsetof(TASK_IMAGE_FILE_ENTRY, u64Value532) == 532);
static_assert(offsetof(TASK_IMAGE_FILE_ENTRY, dwVersionKey) == 540);
static_assert(offsetof(TASK_IMAGE_FILE_ENTRY, szFolder) == 544);
static_assert(sizeof(TASK_IMAGE_REQUEST) == 752);
static_assert(offsetof(TASK_IMAGE_REQUEST, szTaskName) == 16);
static_assert(offsetof(TASK_IMAGE_REQUEST, szImagePath) == 176);
static_assert(offsetof(TASK_IMAGE_REQUEST, version) == 720);
static_assert(sizeof(TASK_VERSION_FILE_RECORD) == QM_VERSION_FILE_RECORD_SIZE);
static_assert(offsetof(TASK_VERSION_FILE_RECORD, u64Value24) == 24);
static_assert(offsetof(TASK_VERSION_FILE_RECORD, szFileName) == 36);
static_assert(offsetof(TASK_VERSION_FILE_RECORD, u64Value580) == 580);
