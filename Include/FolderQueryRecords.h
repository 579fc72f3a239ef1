// The records of the folder tree's single questions: the drive list, the
// collected items of a library or folder, and the event-manager size reply.
// Little-endian, packed; texts are UTF-16 and zero-terminated within their
// fields (the back end's may arrive unterminated). Plain data.
#pragma once

#include <cstddef>

#include "QMTypes.h"

// Items one page of the item collection holds at most.
constexpr DWORD QM_ITEM_PAGE_ENTRIES = 1000;

#pragma pack(push, 1)
// One drive as the back end lists it (slot 16: {u32 count, records}).
struct _DRIVE_ITEM {
    WCHAR szRoot[4];     // 0: e.g. "C:\"
    WCHAR szLabel[64];   // 8
    UINT64 u64Total;     // 136
    UINT64 u64Used;      // 144
    DWORD dwDriveKind;   // 152: the back end's
};

// One drive as the GUI is given it; only these fields are written.
struct _UI_DRIVE_ITEM {
    BYTE cLetter;          // 0
    BYTE cPad;             // 1
    WCHAR szLabel[129];    // 2: at most 63 characters kept
    UINT64 u64Total;       // 260
    UINT64 u64Free;        // 268
    BYTE cUnused[8];       // 276
    DWORD dwDriveKind;     // 284
};

// One item of a library or folder as the back end lists it (slots 305, 306).
struct _LIB_ITEM {
    BYTE cUnread[24];      // 0
    FILETIME ftTime;       // 24
    DWORD dwSizeLow;       // 32
    DWORD dwSizeHigh;      // 36
    BYTE cUnread2[8];      // 40
    WCHAR szName[274];     // 48
    WCHAR szLocation[518]; // 596
};

// One item as the GUI is given it.
struct _UI_LIB_ITEM {
    WCHAR szName[MAX_PATH];      // 0
    WCHAR szLocation[MAX_PATH];  // 520
    UINT64 u64Zero;              // 1040
    INT64 i64Time;               // 1048: seconds since 1970, as the folder tree shows times
    UINT64 u64Size;              // 1056
};

// The event manager's size reply (slot 294, first pass).
struct _EVENT_DATA_SIZE {
    int32_t nGrAvailable;  // 0: "EventMgrGrDataNumber"
    int32_t nPcAvailable;  // 4: "EventMgrPCDataNumber"
    DWORD dwDataSize;      // 8: bytes of the data
};
#pragma pack(pop)

static_assert(sizeof(_DRIVE_ITEM) == 156);
static_assert(offsetof(_DRIVE_ITEM, szLabel) == 8);
static_assert(offsetof(_DRIVE_ITEM, u64Total) == 136);
static_assert(offsetof(_DRIVE_ITEM, u64Used) == 144);
static_assert(offsetof(_DRIVE_ITEM, dwDriveKind) == 152);
static_assert(sizeof(_UI_DRIVE_ITEM) == 288);
static_assert(offsetof(_UI_DRIVE_ITEM, szLabel) == 2);
static_assert(offsetof(_UI_DRIVE_ITEM, u64Total) == 260);
static_assert(offsetof(_UI_DRIVE_ITEM, u64Free) == 268);
static_assert(offsetof(_UI_DRIVE_ITEM, dwDriveKind) == 284);
static_assert(sizeof(_LIB_ITEM) == 1632);
static_assert(offsetof(_LIB_ITEM, ftTime) == 24);
static_assert(offsetof(_LIB_ITEM, dwSizeLow) == 32);
static_assert(offsetof(_LIB_ITEM, dwSizeHigh) == 36);
static_assert(offsetof(_LIB_ITEM, szName) == 48);
static_assert(offsetof(_LIB_ITEM, szLocation) == 596);
static_assert(sizeof(_UI_LIB_ITEM) == 1064);
static_assert(offsetof(_UI_LIB_ITEM, szLocation) == 520);
static_assert(offsetof(_UI_LIB_ITEM, u64Zero) == 1040);
static_assert(offsetof(_UI_LIB_ITEM, i64Time) == 1048);
static_assert(offsetof(_UI_LIB_ITEM, u64Size) == 1056);
static_assert(sizeof(_EVENT_DATA_SIZE) == 12);

// The item reply: {u32 count, up to 1000 records}.
constexpr size_t QM_ITEM_REPLY_SIZE = sizeof(DWORD) + QM_ITEM_PAGE_ENTRIES * sizeof(_LIB_ITEM);
static_assert(QM_ITEM_REPLY_SIZE == 1632004);
// Characters of a path in the name-list request and entries of its reply.
constexpr size_t QM_NAME_LIST_ENTRY_CHARS = 64;
