// Records of the common feature slots that cross to the GUI or the back end:
// network accounts and paths, the connect request, the mounted-image records
// of the back end and of the GUI, and the system information record. Plain
// data, shared by the library, the host and the back end.
#pragma once

#include "DiskRecords.h"
#include "OSVersionInfo.h"
#include "QMTypes.h"

// Text limits, in characters without the terminator. Every field holds its
// text with a terminator; a longer text is refused, never cut.
constexpr size_t QM_MAX_PATH_CHARS = MAX_PATH - 1;  // paths the library takes
constexpr size_t QM_NET_PATH_FIELD_CHARS = 272;     // path field of the account records
constexpr size_t QM_NET_USER_CHARS = 32;            // user name field
constexpr size_t QM_NET_PASSWORD_CHARS = 260;       // password field
constexpr size_t QM_MOUNT_NAME_CHARS = 80;

// The GUI's selection blob of files and folders is opaque but for its own
// total length, the u32 at byte 8.
constexpr size_t QM_SELECTION_LENGTH_AT = 8;

#pragma pack(push, 1)

// What the GUI callback gets when a slot that runs on the caller's thread
// was given a message id: the back end's result, then 0.
struct _QM_CALL_RESULT {
    DWORD dwResult;
    DWORD dwZero;
};

// An account kept for a network path.
struct _UI_NET_ACCOUNT {
    WCHAR szUserName[QM_NET_USER_CHARS];
    WCHAR szPassword[QM_NET_PASSWORD_CHARS];
};

// A network path with its account (command-pack slot 102).
struct _UI_NET_PATH {
    WCHAR szPath[QM_NET_PATH_FIELD_CHARS];
    WCHAR szUserName[QM_NET_USER_CHARS];
    WCHAR szPassword[QM_NET_PASSWORD_CHARS];
};

// The request that connects a network folder (command-pack slot 26).
struct _UI_NET_CONNECT_REQUEST {
    DWORD dwReserved;  // 0
    _UI_NET_PATH netPath;
};

// One mounted image as the back end reports it (command-pack slot 55
// answers {u32 count, count records}). Its texts may arrive unterminated.
struct _MOUNTED_IMAGE_INFO {
    BYTE cIdent[32];        // identification of the mounted image, opaque
    DWORD dwLetterIndex;    // drive letter as an index, 0 = A
    BYTE cImagePtHead[12];  // head of the image partition record
    _PT_INFO ptInfo;
    BYTE cImagePtTail[40];
    WCHAR szName[QM_MOUNT_NAME_CHARS];
    WCHAR szImagePath[MAX_PATH];
};

// One mounted image as the GUI sees it.
struct _UI_MOUNT_INFO {
    _UI_PARTITION_INFO partInfo;  // its drive letter is the mounted image's
    WCHAR szImagePath[MAX_PATH];
    WCHAR szName[QM_MOUNT_NAME_CHARS];
    BYTE cIdent[32];
};

// The operating system and the usage of its drive (IUICommon slot 28).
struct _UI_SYSTEM_INFO {
    OSVERSIONINFOEXW osVersion;    // its size field 284
    WCHAR szSystemRoot[MAX_PATH];  // "C:\": the drive of the system folder
    UINT64 u64UsedBytes;           // used bytes of that drive
};

#pragma pack(pop)

static_assert(sizeof(_UI_NET_ACCOUNT) == 584);
static_assert(offsetof(_UI_NET_ACCOUNT, szPassword) == 64);

static_assert(sizeof(_UI_NET_PATH) == 1128);
static_assert(offsetof(_UI_NET_PATH, szUserName) == 544);
static_assert(offsetof(_UI_NET_PATH, szPassword) == 608);

static_assert(sizeof(_UI_NET_CONNECT_REQUEST) == 1132);
static_assert(offsetof(_UI_NET_CONNECT_REQUEST, netPath.szPath) == 4);
static_assert(offsetof(_UI_NET_CONNECT_REQUEST, netPath.szUserName) == 548);
static_assert(offsetof(_UI_NET_CONNECT_REQUEST, netPath.szPassword) == 612);

static_assert(sizeof(_MOUNTED_IMAGE_INFO) == 1096);
static_assert(offsetof(_MOUNTED_IMAGE_INFO, dwLetterIndex) == 32);
static_assert(offsetof(_MOUNTED_IMAGE_INFO, cImagePtHead) == 36);
static_assert(offsetof(_MOUNTED_IMAGE_INFO, ptInfo) == 48);
static_assert(offsetof(_MOUNTED_IMAGE_INFO, cImagePtTail) == 376);
static_assert(offsetof(_MOUNTED_IMAGE_INFO, szName) == 416);
static_assert(offsetof(_MOUNTED_IMAGE_INFO, szImagePath) == 576);

static_assert(sizeof(_UI_MOUNT_INFO) == 1148);
static_assert(offsetof(_UI_MOUNT_INFO, szImagePath) == 436);
static_assert(offsetof(_UI_MOUNT_INFO, szName) == 956);
static_assert(offsetof(_UI_MOUNT_INFO, cIdent) == 1116);

static_assert(sizeof(_UI_SYSTEM_INFO) == 812);
static_assert(offsetof(_UI_SYSTEM_INFO, szSystemRoot) == 284);
static_assert(offsetof(_UI_SYSTEM_INFO, u64UsedBytes) == 804);

// The mounted-image query (slot 55) offers room for `count` records in a
// buffer of count x 1096 + 1100 bytes. The library never offers room for
// more than this many records (an image takes a drive letter: there are 26).
constexpr DWORD QM_MOUNT_ROOM_LIMIT = 256;
constexpr DWORD QM_MOUNT_BUFFER_SLACK = 1100;

// Where a stored task record keeps its two network locations, each a path
// field of 272 characters followed elsewhere by its account.
constexpr size_t QM_TASK_IMAGE_PATH_OFFSET = 5720;
constexpr size_t QM_TASK_IMAGE_ACCOUNT_OFFSET = 6264;
constexpr size_t QM_TASK_SECOND_PATH_OFFSET = 6856;
constexpr size_t QM_TASK_SECOND_ACCOUNT_OFFSET = 7400;
constexpr size_t QM_TASK_NET_LOCATIONS_END =
    QM_TASK_SECOND_ACCOUNT_OFFSET + sizeof(_UI_NET_ACCOUNT);
