// Records of the file, continuous and phone backups: the common backup task
// block `_QM_FILE_BACKUP` that a file backup object holds and sends, its
// request flags, the selection blob's fixed fields and the request that
// starts a size calculation of a selection. Plain data, shared by the
// library, the host and the back end; little-endian.
#pragma once

#include "BackupRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"
#include "TaskRecords.h"
#include "UICommonRecords.h"

// The fixed block of a file backup request, and the held area of the
// continuous backup (the block and 558 reserved bytes).
constexpr DWORD QM_FILE_BACKUP_SIZE = 11832;
constexpr DWORD QM_NS_BACKUP_AREA_SIZE = 12390;

// The second network location of a request (at 7976): the destination group
// of a task record, the same 1140 bytes.
using BACKUP_DESTINATION_RECORD = _TASK_DESTINATION_GROUP;

// Request flags (`_QM_FILE_BACKUP::dwRequestFlags`, at 9120).
constexpr DWORD QM_FB_FLAG_SCHEDULED = 1u << 0;      // a schedule other than kind 8 was set
constexpr DWORD QM_FB_FLAG_SENT_2 = 1u << 2;         // set in every sent request
constexpr DWORD QM_FB_FLAG_SENT_4 = 1u << 4;         // set in every sent request
constexpr DWORD QM_FB_FLAG_OPTION_FLAG3 = 1u << 5;   // bit 3 of option byte 16
constexpr DWORD QM_FB_FLAG_SELECT = 1u << 6;         // the select flag is 1
constexpr DWORD QM_FB_FLAG_FILE_OPTION_A = 1u << 7;  // bit 0 of file option A
constexpr DWORD QM_FB_FLAG_NO_FILE_OPTION_A = 1u << 8;
constexpr DWORD QM_FB_FLAG_FILE_OPTION_B = 1u << 9;  // bit 0 of file option B
constexpr DWORD QM_FB_FLAG_CONTINUOUS = 1u << 10;    // a continuous backup's request
constexpr DWORD QM_FB_FLAG_EXCLUDE_LIST = 1u << 12;  // an exclusion list goes with it
constexpr DWORD QM_FB_FLAG_KIND8 = 1u << 13;         // the location kind is 8
constexpr DWORD QM_FB_FLAG_OPTION_BIT5 = 1u << 14;   // bit 5 of option byte 16

// Defaults of a new file backup's held block.
constexpr DWORD QM_FB_SCHEDULE_KIND_DEFAULT = 8;  // also "no schedule" for the flag bit 0
constexpr DWORD QM_FB_BACKUP_KIND_DEFAULT = 1;
constexpr DWORD QM_FB_UNSET_SCHEDULE_VALUE = 255;  // the five u32 at 944-963
constexpr BYTE QM_FB_COMPRESSION_DEFAULT = 1;
constexpr DWORD QM_FB_LOCATION_VALUE_DEFAULT = 25;  // the location record's u32 (5128)

// Past its own length (UICommonRecords.h), a selection blob in a request
// carries the filter blob's length at byte 20.
constexpr size_t QM_SELECTION_FILTER_LENGTH_AT = 20;
constexpr DWORD QM_SELECTION_BLOB_MIN = 24;

#pragma pack(push, 1)

// The common backup task block (11,832 bytes), followed in a request by the
// selection blob, the filter blob and (file backup only) the exclusion list.
// The phone and application requests share its fields up to 9117.
struct _QM_FILE_BACKUP {
    GUID taskId;  // new at every Execute (the continuous backup's fixed id)
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    BYTE cReserved176[160];
    DWORD dwTaskFlags;    // bit 2 option 3360 bit 0, bit 4 option byte 17 bit 2
    BYTE cStartStamp[8];  // the task creation stamp
    ScheduleBlock schedule;
    // The command texts of options 1800, 3364, 2320, 3884, 2840 and 4404:
    // text 1 of the first and the second group, then text 2, then text 3.
    WCHAR szCommands[6][MAX_PATH];
    BACKUP_LOCATION_RECORD location;
    DWORD dwOptionValueA;        // option 4
    _UI_NET_PATH imageLocation;  // the image file path and its account
    BYTE cReserved6848[1128];
    BACKUP_DESTINATION_RECORD destination;
    BYTE cLocationKindCode;  // EncodeKindInHighNibble of the location kind
    BYTE cBackupKindCode;    // 1 backup kind 1 or 3, 2 backup kind 8, else 0
    BYTE cCompression;       // the held level; the sent copy carries its code
    BYTE cOptionByte12;
    DWORD dwRequestFlags;  // QM_FB_FLAG_*
    BYTE cContext3548[4];  // two u16 of the common context
    DWORD dwSplitSize;     // option 148 when the image is split, else 0
    DWORD dwOptionValueD;  // option 7524
    WCHAR szImagePassword[64];
    WCHAR szComment[QM_COMMENT_CHARS];
    WCHAR szContextText[MAX_PATH];  // the common context's text at 1392
};

// The request that starts a size calculation of a selection (command-pack
// slot 106): this head, then the selection blob.
struct FILE_SIZE_REQUEST {
    BYTE cReserved[5720];
    DWORD dwFlags;  // bit 0: bit 0 of the calculation flag
    BYTE cContext3548[4];
    WCHAR szContextText[MAX_PATH];
};

#pragma pack(pop)

static_assert(sizeof(_QM_FILE_BACKUP) == QM_FILE_BACKUP_SIZE);
static_assert(offsetof(_QM_FILE_BACKUP, szTaskName) == 16);
static_assert(offsetof(_QM_FILE_BACKUP, cReserved176) == 176);
static_assert(offsetof(_QM_FILE_BACKUP, dwTaskFlags) == 336);
static_assert(offsetof(_QM_FILE_BACKUP, cStartStamp) == 340);
static_assert(offsetof(_QM_FILE_BACKUP, schedule) == 348);
static_assert(offsetof(_QM_FILE_BACKUP, schedule.dwFlags) == 352);
static_assert(offsetof(_QM_FILE_BACKUP, schedule.dwKind) == 356);
static_assert(offsetof(_QM_FILE_BACKUP, schedule.cReserved596) == 944);
static_assert(offsetof(_QM_FILE_BACKUP, szCommands) == 964);
static_assert(offsetof(_QM_FILE_BACKUP, szCommands[1]) == 1484);
static_assert(offsetof(_QM_FILE_BACKUP, szCommands[2]) == 2004);
static_assert(offsetof(_QM_FILE_BACKUP, szCommands[3]) == 2524);
static_assert(offsetof(_QM_FILE_BACKUP, szCommands[4]) == 3044);
static_assert(offsetof(_QM_FILE_BACKUP, szCommands[5]) == 3564);
static_assert(offsetof(_QM_FILE_BACKUP, location) == 4084);
static_assert(offsetof(_QM_FILE_BACKUP, location.dwValue) == 5128);
static_assert(offsetof(_QM_FILE_BACKUP, dwOptionValueA) == 5716);
static_assert(offsetof(_QM_FILE_BACKUP, imageLocation) == 5720);
static_assert(offsetof(_QM_FILE_BACKUP, imageLocation.szUserName) == 6264);
static_assert(offsetof(_QM_FILE_BACKUP, imageLocation.szPassword) == 6328);
static_assert(offsetof(_QM_FILE_BACKUP, cReserved6848) == 6848);
static_assert(offsetof(_QM_FILE_BACKUP, destination) == 7976);
static_assert(offsetof(_QM_FILE_BACKUP, destination.szUserName) == 8520);
static_assert(offsetof(_QM_FILE_BACKUP, destination.szPassword) == 8584);
static_assert(offsetof(_QM_FILE_BACKUP, destination.dwValue) == 9104);
static_assert(offsetof(_QM_FILE_BACKUP, destination.wValue1) == 9108);
static_assert(offsetof(_QM_FILE_BACKUP, destination.wValue2) == 9110);
static_assert(offsetof(_QM_FILE_BACKUP, destination.dwFlags) == 9112);
static_assert(offsetof(_QM_FILE_BACKUP, cLocationKindCode) == 9116);
static_assert(offsetof(_QM_FILE_BACKUP, cBackupKindCode) == 9117);
static_assert(offsetof(_QM_FILE_BACKUP, cCompression) == 9118);
static_assert(offsetof(_QM_FILE_BACKUP, cOptionByte12) == 9119);
static_assert(offsetof(_QM_FILE_BACKUP, dwRequestFlags) == 9120);
static_assert(offsetof(_QM_FILE_BACKUP, cContext3548) == 9124);
static_assert(offsetof(_QM_FILE_BACKUP, dwSplitSize) == 9128);
static_assert(offsetof(_QM_FILE_BACKUP, dwOptionValueD) == 9132);
static_assert(offsetof(_QM_FILE_BACKUP, szImagePassword) == 9136);
static_assert(offsetof(_QM_FILE_BACKUP, szComment) == 9264);
static_assert(offsetof(_QM_FILE_BACKUP, szContextText) == 11312);

static_assert(sizeof(FILE_SIZE_REQUEST) == 6248);
static_assert(offsetof(FILE_SIZE_REQUEST, dwFlags) == 5720);
static_assert(offsetof(FILE_SIZE_REQUEST, cContext3548) == 5724);
static_assert(offsetof(FILE_SIZE_REQUEST, szContextText) == 5728);

// Sizes in 64 bits, so that no length wraps them: a request of a held area,
// a selection of n bytes, a filter of m and an exclusion list of e bytes,
// and the size a file backup records for it (without the filter).
constexpr UINT64 BackupRequestSize(UINT64 cbHeld, UINT64 n, UINT64 m, UINT64 e) {
    return cbHeld + n + m + e;
}
constexpr UINT64 FileSizeRequestSize(UINT64 n) {
    return sizeof(FILE_SIZE_REQUEST) + n;
}

// The task summary of a file backup (IUIFileBackup slot 29): 2,940 bytes,
// and 104 more for each selected file-type group beyond the first of a new
// task. Zero where a field is not filled.
constexpr DWORD QM_FB_SUMMARY_SIZE = 2940;
constexpr size_t QM_FB_SUMMARY_GROUP_CHARS = 52;
constexpr size_t QM_FB_CHANGE_COUNT = 20;  // the option change record, 80 bytes

#pragma pack(push, 1)
struct FILE_BACKUP_TASK_SUMMARY {
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    WCHAR szComment[QM_COMMENT_CHARS];
    DWORD dwDestinationClass;  // new task: 2 kind 6, 3 kind 7, else 0 "\..." and 1 others
    DWORD dwLocationKind;      // new task: the kind; stored: of the record's kind code
    WCHAR szDestinationFolder[MAX_PATH];
    DWORD dwOptionFlag3;  // new task only
    DWORD dwReserved2740;
    DWORD dwScheduleKind;
    DWORD dwOptionChanges[QM_FB_CHANGE_COUNT];     // new task only
    DWORD dwGroupCount;                            // new task only
    DWORD dwFileOptionA;                           // new task only
    WCHAR szGroups[1][QM_FB_SUMMARY_GROUP_CHARS];  // one slot a group, more behind it
};
#pragma pack(pop)

static_assert(sizeof(FILE_BACKUP_TASK_SUMMARY) == QM_FB_SUMMARY_SIZE);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, szComment) == 160);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, dwDestinationClass) == 2208);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, dwLocationKind) == 2212);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, szDestinationFolder) == 2216);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, dwOptionFlag3) == 2736);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, dwScheduleKind) == 2744);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, dwOptionChanges) == 2748);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, dwGroupCount) == 2828);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, dwFileOptionA) == 2832);
static_assert(offsetof(FILE_BACKUP_TASK_SUMMARY, szGroups) == 2836);

// The size a summary needs for a number of selected groups (new task).
constexpr UINT64 FileBackupSummarySize(UINT64 nGroups) {
    return QM_FB_SUMMARY_SIZE +
           (nGroups > 1 ? (nGroups - 1) * QM_FB_SUMMARY_GROUP_CHARS * sizeof(WCHAR) : 0);
}
