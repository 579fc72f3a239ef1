// Records of the SQL Server backup: the task block in its SQL Server form
// (`_QM_SQLEX_BACKUP`, the common 11,832-byte block of FileBackupRecords.h
// read with the SQL Server meaning of its fields), the flags it carries at
// 9120 and the 2,828-byte task view the object hands the GUI. A new task's
// request is the block followed by the selection's JSON bytes. Plain data,
// shared by the library, the host and the back end; little-endian.
#pragma once

#include "FileBackupRecords.h"
#include "QMTypes.h"

using _QM_SQLEX_BACKUP = _QM_FILE_BACKUP;
constexpr DWORD QM_SQLEX_BACKUP_SIZE = QM_FILE_BACKUP_SIZE;

// Defaults of a new SQL Server backup's block.
constexpr DWORD QM_SQL_SCHEDULE_VALUE_DEFAULT = 8;  // the schedule's first u32 (348)
constexpr DWORD QM_SQL_BACKUP_TYPE_DEFAULT = 29;    // the schedule type (356)

// The request flags at 9120 of a SQL Server request.
constexpr DWORD QM_SQL_FLAG_OPTION_FLAG3 = 1u << 1;  // IUIBackup slot 5 at start
constexpr DWORD QM_SQL_FLAG_OPTION17_0 = 1u << 2;    // bit 0 of option byte 17
constexpr DWORD QM_SQL_FLAG_OPTION17_1 = 1u << 3;    // bit 1 of option byte 17
constexpr DWORD QM_SQL_FLAG_KIND8 = 1u << 4;         // the location kind is 8

// The type class of byte 9117: 1 for the schedule types 29 and 31, 2 for 32,
// else 0.
constexpr BYTE SqlBackupTypeClass(DWORD dwType) {
    if (dwType == 29 || dwType == 31) return 1;
    return dwType == 32 ? 2 : 0;
}

// The operation type of a running SQL Server backup (IUICommon slot 15).
constexpr DWORD QM_OPTYPE_SQL_BACKUP = 49;

// Offsets the SQL Server backup sets, as the back end reads them.
static_assert(offsetof(_QM_SQLEX_BACKUP, szTaskName) == 16);
static_assert(offsetof(_QM_SQLEX_BACKUP, dwTaskFlags) == 336);
static_assert(offsetof(_QM_SQLEX_BACKUP, cStartStamp) == 340);
static_assert(offsetof(_QM_SQLEX_BACKUP, schedule) == 348);
static_assert(offsetof(_QM_SQLEX_BACKUP, schedule.dwKind) == 356);
static_assert(offsetof(_QM_SQLEX_BACKUP, schedule.cReserved596) == 944);
static_assert(offsetof(_QM_SQLEX_BACKUP, szCommands) == 964);
static_assert(offsetof(_QM_SQLEX_BACKUP, szCommands[5]) == 3564);
static_assert(offsetof(_QM_SQLEX_BACKUP, location) == 4084);
static_assert(offsetof(_QM_SQLEX_BACKUP, location.dwValue) == 5128);
static_assert(offsetof(_QM_SQLEX_BACKUP, dwOptionValueA) == 5716);
static_assert(offsetof(_QM_SQLEX_BACKUP, imageLocation) == 5720);
static_assert(offsetof(_QM_SQLEX_BACKUP, imageLocation.szUserName) == 6264);
static_assert(offsetof(_QM_SQLEX_BACKUP, imageLocation.szPassword) == 6328);
static_assert(offsetof(_QM_SQLEX_BACKUP, destination) == 7976);
static_assert(offsetof(_QM_SQLEX_BACKUP, destination.dwValue) == 9104);
static_assert(offsetof(_QM_SQLEX_BACKUP, destination.dwFlags) == 9112);
static_assert(offsetof(_QM_SQLEX_BACKUP, cLocationKindCode) == 9116);
static_assert(offsetof(_QM_SQLEX_BACKUP, cBackupKindCode) == 9117);
static_assert(offsetof(_QM_SQLEX_BACKUP, cCompression) == 9118);
static_assert(offsetof(_QM_SQLEX_BACKUP, cOptionByte12) == 9119);
static_assert(offsetof(_QM_SQLEX_BACKUP, dwRequestFlags) == 9120);
static_assert(offsetof(_QM_SQLEX_BACKUP, cContext3548) == 9124);
static_assert(offsetof(_QM_SQLEX_BACKUP, dwSplitSize) == 9128);
static_assert(offsetof(_QM_SQLEX_BACKUP, dwOptionValueD) == 9132);
static_assert(offsetof(_QM_SQLEX_BACKUP, szImagePassword) == 9136);
static_assert(offsetof(_QM_SQLEX_BACKUP, szComment) == 9264);
static_assert(offsetof(_QM_SQLEX_BACKUP, szContextText) == 11312);
static_assert(sizeof(_QM_SQLEX_BACKUP) == 11832);

// The task view of IUISQLBackupEx slot 29: 2,828 bytes, zero where a field
// is not filled (a stored task fills name, comment, kind, folder and the
// schedule's first u32 only).
constexpr DWORD QM_SQL_TASK_VIEW_SIZE = 2828;

#pragma pack(push, 1)
struct SQL_BACKUP_TASK_VIEW {
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    WCHAR szComment[QM_COMMENT_CHARS];
    DWORD dwDestinationClass;  // new task: 2 kind 6, 3 kind 7, else 0 "\..." and 1 others
    DWORD dwLocationKind;      // new task: the kind; stored: of the record's kind code
    WCHAR szDestinationFolder[MAX_PATH];
    DWORD dwOptionFlag3;  // new task only
    DWORD dwReserved2740;
    DWORD dwScheduleKind;                       // the schedule's first u32
    DWORD dwOptionChanges[QM_FB_CHANGE_COUNT];  // new task only
};
#pragma pack(pop)

static_assert(sizeof(SQL_BACKUP_TASK_VIEW) == QM_SQL_TASK_VIEW_SIZE);
static_assert(offsetof(SQL_BACKUP_TASK_VIEW, szComment) == 160);
static_assert(offsetof(SQL_BACKUP_TASK_VIEW, dwDestinationClass) == 2208);
static_assert(offsetof(SQL_BACKUP_TASK_VIEW, dwLocationKind) == 2212);
static_assert(offsetof(SQL_BACKUP_TASK_VIEW, szDestinationFolder) == 2216);
static_assert(offsetof(SQL_BACKUP_TASK_VIEW, dwOptionFlag3) == 2736);
static_assert(offsetof(SQL_BACKUP_TASK_VIEW, dwScheduleKind) == 2744);
static_assert(offsetof(SQL_BACKUP_TASK_VIEW, dwOptionChanges) == 2748);
