// The records of the folder listing the folder tree and the back end
// exchange: the find-data record of a folder entry, the batch requests and
// reply, and the tape catalogue's folder items. Little-endian, packed; texts
// are UTF-16 and zero-terminated within their fields. Plain data.
#pragma once

#include <cstddef>

#include "QMTypes.h"

// Entries one batch of a listing holds at most.
constexpr DWORD QM_FOLDER_BATCH_ENTRIES = 1000;
// Characters of a path in the batch requests (a path must be shorter).
constexpr size_t QM_FOLDER_PATH_CHARS = 272;
// The error number that comes with the last batch of a listing.
constexpr DWORD QM_FOLDER_LAST_BATCH = 0x265;

#pragma pack(push, 1)
// One folder entry as the back end lists it.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;        // 0: 0x1 read-only, 0x2 hidden, 0x10 directory, 0x100 temporary
    FILETIME ftCreationTime;       // 4
    FILETIME ftLastAccessTime;     // 12
    FILETIME ftLastWriteTime;      // 20
    DWORD nFileSizeHigh;           // 28
    DWORD nFileSizeLow;            // 32
    DWORD dwReserved0;             // 36
    DWORD dwReserved1;             // 40
    WCHAR cFileName[MAX_PATH];     // 44
    WCHAR cAlternateFileName[14];  // 564
};

// slot 308's request: the first batch of a path.
struct FOLDER_OPEN_REQUEST {
    WCHAR szPath[QM_FOLDER_PATH_CHARS];  // 0
    WCHAR szText2[MAX_PATH];             // 544: the second text of the open, zero when none
    DWORD dwBatchSize;                   // 1064: 1000
    DWORD dwFlags;                       // 1068: bit 0 = bit 0 of the open flag
    WCHAR szText3[64];                   // 1072: the third text, zero when none
    GUID sourceId;                       // 1200
};

// slot 309's request: the next batch of a path.
struct FOLDER_NEXT_REQUEST {
    WCHAR szPath[QM_FOLDER_PATH_CHARS];  // 0
    DWORD dwBatchSize;                   // 544: 1000
    GUID sourceId;                       // 548
    DWORD dwZero;                        // 564
};

// slot 310's request: the path whose listing ends.
struct FOLDER_CLOSE_REQUEST {
    WCHAR szPath[QM_FOLDER_PATH_CHARS];
};

// One entry of a tape catalogue folder.
struct _FOLDER_ITEM {
    WCHAR szName[MAX_PATH];  // 0
    BYTE cUnread[520];       // 520: the back end's, carried along
    BYTE itemId[16];         // 1040
    BYTE cUnread2[8];        // 1056
    UINT64 u64Size;          // 1064
    BYTE cUnread3[4];        // 1072
};

// slot 182's request: a folder of a tape catalogue.
struct _FOLDER_ITEM_REQUEST {
    WCHAR szPath[MAX_PATH];  // 0
    DWORD dwCapacity;        // 520: entries the reply can hold
    DWORD dwOne;             // 524: 1
};
#pragma pack(pop)

static_assert(sizeof(WIN32_FIND_DATAW) == 592);
static_assert(offsetof(WIN32_FIND_DATAW, ftCreationTime) == 4);
static_assert(offsetof(WIN32_FIND_DATAW, ftLastAccessTime) == 12);
static_assert(offsetof(WIN32_FIND_DATAW, ftLastWriteTime) == 20);
static_assert(offsetof(WIN32_FIND_DATAW, nFileSizeHigh) == 28);
static_assert(offsetof(WIN32_FIND_DATAW, nFileSizeLow) == 32);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44);
static_assert(sizeof(FOLDER_OPEN_REQUEST) == 1216);
static_assert(offsetof(FOLDER_OPEN_REQUEST, szText2) == 544);
static_assert(offsetof(FOLDER_OPEN_REQUEST, dwBatchSize) == 1064);
static_assert(offsetof(FOLDER_OPEN_REQUEST, dwFlags) == 1068);
static_assert(offsetof(FOLDER_OPEN_REQUEST, szText3) == 1072);
static_assert(offsetof(FOLDER_OPEN_REQUEST, sourceId) == 1200);
static_assert(sizeof(FOLDER_NEXT_REQUEST) == 568);
static_assert(offsetof(FOLDER_NEXT_REQUEST, dwBatchSize) == 544);
static_assert(offsetof(FOLDER_NEXT_REQUEST, sourceId) == 548);
static_assert(offsetof(FOLDER_NEXT_REQUEST, dwZero) == 564);
static_assert(sizeof(FOLDER_CLOSE_REQUEST) == 544);
static_assert(sizeof(_FOLDER_ITEM) == 1076);
static_assert(offsetof(_FOLDER_ITEM, itemId) == 1040);
static_assert(offsetof(_FOLDER_ITEM, u64Size) == 1064);
static_assert(sizeof(_FOLDER_ITEM_REQUEST) == 528);
static_assert(offsetof(_FOLDER_ITEM_REQUEST, dwCapacity) == 520);
static_assert(offsetof(_FOLDER_ITEM_REQUEST, dwOne) == 524);

// The batch reply: {u32 count, room for 1001 find-data records}.
constexpr size_t QM_FOLDER_BATCH_REPLY_SIZE =
    sizeof(DWORD) + (QM_FOLDER_BATCH_ENTRIES + 1) * sizeof(WIN32_FIND_DATAW);
static_assert(QM_FOLDER_BATCH_REPLY_SIZE == 592596);
// The object's batch buffer: 1000 records.
constexpr size_t QM_FOLDER_BATCH_BUFFER_SIZE = QM_FOLDER_BATCH_ENTRIES * sizeof(WIN32_FIND_DATAW);
static_assert(QM_FOLDER_BATCH_BUFFER_SIZE == 592000);
