// The records of searching a backup image for files and restoring files out
// of it: the image-source block that both requests begin with, the search
// list and the item records of a match filter, the file-restore record of
// the disk restore object and the summary it hands the GUI. Packed,
// little-endian, texts UTF-16.
#pragma once

#include <cstddef>

#include "ImageRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"
#include "UICommonRecords.h"

// Characters of the fixed text fields, with the terminator.
constexpr size_t QM_SEARCH_NAME_CHARS = 260;
constexpr size_t QM_SEARCH_PATTERN_CHARS = 1024;
constexpr size_t QM_CONTEXT_PATH_CHARS = 260;
constexpr size_t QM_RESTORE_GROUP_NAME_CHARS = 52;
// The flag of a filter item whose search-list item was flagged.
constexpr WORD QM_FILTER_ITEM_FLAGGED = 0x4;
// Where the values the requests copy lie in the 4716-byte common context.
constexpr size_t QM_CONTEXT_PATH_AT = 1392;
constexpr size_t QM_CONTEXT_VALUE_A_AT = 3548;
constexpr size_t QM_CONTEXT_VALUE_B_AT = 3550;
constexpr size_t QM_CONTEXT_SEARCH_FLAGS_AT = 4704;

#pragma pack(push, 1)

// Which image version a search or a file restore reads, and how it is
// reached. The first 7540 bytes of both requests.
struct _QM_IMAGE_SOURCE_BLOCK {
    GUID imageGuid;                                  // 0
    WCHAR szImageName[80];                           // 16, the file restore only
    BYTE cReserved1[5544];                           // 176
    WCHAR szImagePath[QM_IMAGE_PATH_FIELD_CHARS];    // 5720, at most 260 written
    WCHAR szUserName[QM_NET_USER_CHARS];             // 6264
    WCHAR szPassword[QM_NET_PASSWORD_CHARS];         // 6328
    _QM_VERSION version;                             // 6848
    BYTE cKindCode;                                  // 6880, EncodeKindInHighNibble
    BYTE cReserved2[3];                              // 6881
    DWORD dwOptions;                                 // 6884
    WORD wContextValueA;                             // 6888, context byte 3548
    WORD wContextValueB;                             // 6890, context byte 3550
    WCHAR szImagePassword[QM_IMAGE_PASSWORD_CHARS];  // 6892
    WCHAR szContextPath[QM_CONTEXT_PATH_CHARS];      // 7020, context byte 1392
};

// One item of the search list that GenerateFilter reads: a u32 count, then
// that many items.
struct _QM_SEARCH_ITEM {
    DWORD dwFlag;                              // 0
    WCHAR szName[QM_SEARCH_NAME_CHARS];        // 4
    WCHAR szPattern[QM_SEARCH_PATTERN_CHARS];  // 524
};

// One item as the match engine takes it.
struct _QM_FILTER_ITEM {
    WORD wReserved;                            // 0
    WORD wFlags;                               // 2, QM_FILTER_ITEM_FLAGGED
    WCHAR szName[QM_SEARCH_NAME_CHARS];        // 4
    BYTE cReserved[416];                       // 524
    WCHAR szPattern[QM_SEARCH_PATTERN_CHARS];  // 940
};

// The file-restore record of the disk restore object; the request to the
// back end is a filled copy followed by the selection blob.
struct _QM_DISK_FILE_RESTORE {
    _QM_IMAGE_SOURCE_BLOCK source;  // 0
    _UI_NET_PATH destination;       // 7540
    BYTE cReserved[54];             // 8668
};

// The file restore object's request record (its held record and the head
// of the request of slot 92, which the selection blob follows).
struct _QM_FILE_RESTORE {
    _QM_IMAGE_SOURCE_BLOCK source;  // 0
    _UI_NET_PATH target;            // 7540, the restore target folder
};

// The head of the restore summary; one group name entry per chosen group
// follows (one zero entry when none is chosen).
struct _UI_DISK_FILE_RESTORE_INFO {
    WCHAR szImageFileName[80];                           // 0
    BYTE cVersionDate[8];                                // 160, bytes 24-31 of the version
    WCHAR szDestination[QM_IMAGE_OPEN_PATH_CHARS];       // 168
    DWORD dwOptionBit4;                                  // 688
    DWORD dwGroupCount;                                  // 692
    WCHAR szGroupNames[1][QM_RESTORE_GROUP_NAME_CHARS];  // 696
};

#pragma pack(pop)

// Bits of the option word (offset 6884) of the file restore.
constexpr DWORD QM_FILE_RESTORE_BIT2 = 0x4;  // also: no destination in the summary
constexpr DWORD QM_FILE_RESTORE_BIT3 = 0x8;  // always set in the request
constexpr DWORD QM_FILE_RESTORE_BIT4 = 0x10;
constexpr DWORD QM_FILE_RESTORE_BIT5 = 0x20;
constexpr DWORD QM_FILE_RESTORE_SELECTED = 0x40;    // the select flag is not 0
constexpr DWORD QM_FILE_RESTORE_CONTINUOUS = 0x80;  // the image is the continuous backup's
// Bits 9-31 of the file restore object's request: the low 23 bits of the
// milliseconds since the object was made.
constexpr DWORD QM_FILE_RESTORE_ELAPSED_SHIFT = 9;

// A match filter blob: a 56-byte head, one item record per item; its
// length is the u32 at byte 8.
constexpr size_t QM_FILTER_HEAD_SIZE = 56;
constexpr size_t QM_FILTER_LENGTH_AT = 8;
// The least a selection blob holds: its own length (UICommonRecords.h).
constexpr size_t QM_SELECTION_BLOB_MIN_SIZE = 12;

static_assert(sizeof(_QM_IMAGE_SOURCE_BLOCK) == 7540);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, szImageName) == 16);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, szImagePath) == 5720);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, szUserName) == 6264);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, szPassword) == 6328);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, version) == 6848);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, cKindCode) == 6880);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, dwOptions) == 6884);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, wContextValueA) == 6888);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, wContextValueB) == 6890);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, szImagePassword) == 6892);
static_assert(offsetof(_QM_IMAGE_SOURCE_BLOCK, szContextPath) == 7020);
static_assert(sizeof(_QM_SEARCH_ITEM) == 2572);
static_assert(offsetof(_QM_SEARCH_ITEM, szPattern) == 524);
static_assert(sizeof(_QM_FILTER_ITEM) == 2988);
static_assert(offsetof(_QM_FILTER_ITEM, wFlags) == 2);
static_assert(offsetof(_QM_FILTER_ITEM, szName) == 4);
static_assert(offsetof(_QM_FILTER_ITEM, szPattern) == 940);
static_assert(sizeof(_QM_DISK_FILE_RESTORE) == 8722);
static_assert(offsetof(_QM_DISK_FILE_RESTORE, destination) == 7540);
static_assert(offsetof(_QM_DISK_FILE_RESTORE, destination.szUserName) == 8084);
static_assert(offsetof(_QM_DISK_FILE_RESTORE, destination.szPassword) == 8148);
static_assert(offsetof(_QM_DISK_FILE_RESTORE, cReserved) == 8668);
static_assert(sizeof(_QM_FILE_RESTORE) == 8668);
static_assert(offsetof(_QM_FILE_RESTORE, source.szImageName) == 16);
static_assert(offsetof(_QM_FILE_RESTORE, source.szImagePath) == 5720);
static_assert(offsetof(_QM_FILE_RESTORE, source.szUserName) == 6264);
static_assert(offsetof(_QM_FILE_RESTORE, source.szPassword) == 6328);
static_assert(offsetof(_QM_FILE_RESTORE, source.version) == 6848);
static_assert(offsetof(_QM_FILE_RESTORE, source.cKindCode) == 6880);
static_assert(offsetof(_QM_FILE_RESTORE, source.dwOptions) == 6884);
static_assert(offsetof(_QM_FILE_RESTORE, source.wContextValueA) == 6888);
static_assert(offsetof(_QM_FILE_RESTORE, source.wContextValueB) == 6890);
static_assert(offsetof(_QM_FILE_RESTORE, source.szImagePassword) == 6892);
static_assert(offsetof(_QM_FILE_RESTORE, source.szContextPath) == 7020);
static_assert(offsetof(_QM_FILE_RESTORE, target.szPath) == 7540);
static_assert(offsetof(_QM_FILE_RESTORE, target.szUserName) == 8084);
static_assert(offsetof(_QM_FILE_RESTORE, target.szPassword) == 8148);
static_assert(offsetof(_UI_DISK_FILE_RESTORE_INFO, cVersionDate) == 160);
static_assert(offsetof(_UI_DISK_FILE_RESTORE_INFO, szDestination) == 168);
static_assert(offsetof(_UI_DISK_FILE_RESTORE_INFO, dwOptionBit4) == 688);
static_assert(offsetof(_UI_DISK_FILE_RESTORE_INFO, dwGroupCount) == 692);
static_assert(offsetof(_UI_DISK_FILE_RESTORE_INFO, szGroupNames) == 696);
static_assert(sizeof(_UI_DISK_FILE_RESTORE_INFO) == 800);

// The summary's size for n chosen groups: 800 for none, else 696 + 104 x n.
constexpr UINT64 DiskFileRestoreInfoSize(UINT64 n) {
    return n == 0 ? sizeof(_UI_DISK_FILE_RESTORE_INFO)
                  : offsetof(_UI_DISK_FILE_RESTORE_INFO, szGroupNames) +
                        n * QM_RESTORE_GROUP_NAME_CHARS * sizeof(WCHAR);
}
static_assert(DiskFileRestoreInfoSize(3) == 1008);
// A match filter's room for n items: 56 + 2988 x n.
constexpr UINT64 MatchFilterSize(UINT64 n) {
    return QM_FILTER_HEAD_SIZE + n * sizeof(_QM_FILTER_ITEM);
}
