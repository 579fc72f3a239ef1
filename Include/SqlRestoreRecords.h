// Records of the SQL Server restore: the request of command-pack slot 301
// (`_QM_SQLEX_RESTORE`, the image-source block of a restore out of an image
// and the rest of its 8,668 bytes; the selection's JSON bytes follow it),
// the 696-byte task summary the object hands the GUI, the image
// identification of slot 302 and the flags word of the request. Plain data,
// shared by the library, the host and the back end; little-endian.
#pragma once

#include <cstddef>

#include "FileRestoreRecords.h"
#include "ImageRecords.h"
#include "QMTypes.h"

#pragma pack(push, 1)

// The fixed part of the request; every byte the source block does not name
// is zero.
struct _QM_SQLEX_RESTORE {
    _QM_IMAGE_SOURCE_BLOCK source;  // 0: GUID, task name, paths, version, flags at 6884
    BYTE cReserved[1128];           // 7540
};

// The task summary of IUISQLRestoreEx slot 29.
struct _UI_SQLEX_RESTORE_INFO {
    WCHAR szImageFileName[80];  // 0: the image path after its last backslash
    BYTE cVersionStamp[8];      // 160: bytes 24-31 of the selected version
    BYTE cReserved[524];        // 168
    DWORD dwRestoreMode;        // 692
};

// The image a restore reads, as slot 302 names it to the back end.
struct RestoreImageIdentBlock {
    GUID imageGuid;                                  // 0
    WCHAR szImagePath[QM_IMAGE_OPEN_PATH_CHARS];     // 16
    WCHAR szImagePassword[QM_IMAGE_PASSWORD_CHARS];  // 536
};

#pragma pack(pop)

constexpr DWORD QM_SQLEX_RESTORE_SIZE = 8668;
constexpr DWORD QM_SQLEX_RESTORE_INFO_SIZE = 696;
constexpr size_t QM_SQL_RESTORE_TARGET_CHARS = 260;  // the 520-byte record of slot 74

static_assert(sizeof(_QM_SQLEX_RESTORE) == QM_SQLEX_RESTORE_SIZE);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.imageGuid) == 0);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.szImageName) == 16);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.szImagePath) == 5720);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.szUserName) == 6264);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.szPassword) == 6328);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.version) == 6848);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.cKindCode) == 6880);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.dwOptions) == 6884);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.wContextValueA) == 6888);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.wContextValueB) == 6890);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.szImagePassword) == 6892);
static_assert(offsetof(_QM_SQLEX_RESTORE, source.szContextPath) == 7020);
static_assert(sizeof(_UI_SQLEX_RESTORE_INFO) == QM_SQLEX_RESTORE_INFO_SIZE);
static_assert(offsetof(_UI_SQLEX_RESTORE_INFO, cVersionStamp) == 160);
static_assert(offsetof(_UI_SQLEX_RESTORE_INFO, dwRestoreMode) == 692);
static_assert(sizeof(RestoreImageIdentBlock) == 664);
static_assert(offsetof(RestoreImageIdentBlock, szImagePath) == 16);
static_assert(offsetof(RestoreImageIdentBlock, szImagePassword) == 536);

// The flags word at 6884: bit 1 goes on after a database that failed;
// bits 3-31 carry the milliseconds of the object's life, cut to 29 bits.
constexpr DWORD QM_SQL_RESTORE_CONTINUE = 1u << 1;
constexpr DWORD QM_SQL_RESTORE_ELAPSED_SHIFT = 3;
constexpr DWORD QM_SQL_RESTORE_ELAPSED_MASK = (1u << 29) - 1;

// The operation type of a SQL Server restore (IUICommon slot 15).
constexpr DWORD QM_OPTYPE_SQL_RESTORE = 50;
