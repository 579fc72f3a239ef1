// Records of the phone backup: its request `_QM_ANDROID_BACKUP`
// (its fields up to 9117 are those of the common backup task block) and its
// task summary. Plain data, shared by the library, the host and the back
// end; little-endian.
#pragma once

#include "AndroidDeviceInfo.h"
#include "BackupRecords.h"
#include "FileBackupRecords.h"
#include "QMTypes.h"
#include "TaskRecords.h"
#include "UICommonRecords.h"

constexpr DWORD QM_ANDROID_BACKUP_SIZE = 13088;
constexpr DWORD QM_ANDROID_SUMMARY_SIZE = 2936;
constexpr DWORD QM_OPTYPE_PHONE_BACKUP = 44;

#pragma pack(push, 1)

// The phone backup's request (command-pack slot 276), followed by the
// selection blob and the filter blob.
struct _QM_ANDROID_BACKUP {
    GUID taskId;  // new at every Execute
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    BYTE cReserved176[160];
    DWORD dwTaskFlags;  // bit 2: bit 0 of option 3360
    BYTE cStartStamp[8];
    ScheduleBlock schedule;
    WCHAR szCommands[6][MAX_PATH];  // options 1800, 3364, 2320, 3884, 2840, 4404
    BACKUP_LOCATION_RECORD location;
    DWORD dwOptionValueA;        // option 4
    _UI_NET_PATH imageLocation;  // the image file path and its account
    BYTE cReserved6848[1128];
    BACKUP_DESTINATION_RECORD destination;
    BYTE cLocationKindCode;  // EncodeKindInHighNibble of the location kind
    BYTE cBackupKindCode;    // 1 backup kind 33 or 35, 2 kind 36, else 0
    BYTE cLevel;             // option byte 8; the sent copy carries its code
    BYTE cOptionByte12;
    BYTE cScheduled;  // 1 once a schedule other than kind 8 was set
    BYTE cSentOne;    // 1 in every sent copy
    DWORD dwFlags;    // bit 0: the location kind is 8
    BYTE cReserved9126[6];
    DWORD dwContentTypeFlag;
    ANDROID_DEVICE_INFO device;  // the phone to back up
    WORD wContext3548;
    WORD wContext3550;
    DWORD dwSplitSize;     // option 148 when the image is split, else 0
    DWORD dwOptionValueD;  // option 7524
    WCHAR szImagePassword[64];
    WCHAR szComment[QM_COMMENT_CHARS];
    WCHAR szContextText[MAX_PATH];  // the common context's text at 1392
};

// The task summary of a phone backup (IUIAndroidBackup slot 29): 2,936
// bytes, and 104 more for each selected group beyond the first of a new
// task. Zero where a field is not filled.
struct ANDROID_BACKUP_TASK_SUMMARY {
    DWORD dwGroupCount;  // new task only
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    WCHAR szComment[QM_COMMENT_CHARS];
    DWORD dwDestinationClass;  // new task: 2 kind 6, 3 kind 7, else 0 "\..." and 1 others
    DWORD dwLocationKind;
    WCHAR szDestinationFolder[MAX_PATH];
    DWORD dwOptionFlag3;  // new task only
    DWORD dwReserved2744;
    DWORD dwScheduleKind;
    DWORD dwOptionChanges[QM_FB_CHANGE_COUNT];     // new task only
    WCHAR szGroups[1][QM_FB_SUMMARY_GROUP_CHARS];  // one slot a group, more behind it
};

#pragma pack(pop)

static_assert(sizeof(_QM_ANDROID_BACKUP) == QM_ANDROID_BACKUP_SIZE);
static_assert(offsetof(_QM_ANDROID_BACKUP, szTaskName) == 16);
static_assert(offsetof(_QM_ANDROID_BACKUP, dwTaskFlags) == 336);
static_assert(offsetof(_QM_ANDROID_BACKUP, cStartStamp) == 340);
static_assert(offsetof(_QM_ANDROID_BACKUP, schedule) == 348);
static_assert(offsetof(_QM_ANDROID_BACKUP, schedule.dwFlags) == 352);
static_assert(offsetof(_QM_ANDROID_BACKUP, schedule.dwKind) == 356);
static_assert(offsetof(_QM_ANDROID_BACKUP, schedule.cReserved596) == 944);
static_assert(offsetof(_QM_ANDROID_BACKUP, szCommands) == 964);
static_assert(offsetof(_QM_ANDROID_BACKUP, szCommands[5]) == 3564);
static_assert(offsetof(_QM_ANDROID_BACKUP, location) == 4084);
static_assert(offsetof(_QM_ANDROID_BACKUP, dwOptionValueA) == 5716);
static_assert(offsetof(_QM_ANDROID_BACKUP, imageLocation) == 5720);
static_assert(offsetof(_QM_ANDROID_BACKUP, imageLocation.szUserName) == 6264);
static_assert(offsetof(_QM_ANDROID_BACKUP, imageLocation.szPassword) == 6328);
static_assert(offsetof(_QM_ANDROID_BACKUP, cReserved6848) == 6848);
static_assert(offsetof(_QM_ANDROID_BACKUP, destination) == 7976);
static_assert(offsetof(_QM_ANDROID_BACKUP, destination.szUserName) == 8520);
static_assert(offsetof(_QM_ANDROID_BACKUP, destination.szPassword) == 8584);
static_assert(offsetof(_QM_ANDROID_BACKUP, destination.dwValue) == 9104);
static_assert(offsetof(_QM_ANDROID_BACKUP, destination.dwFlags) == 9112);
static_assert(offsetof(_QM_ANDROID_BACKUP, cLocationKindCode) == 9116);
static_assert(offsetof(_QM_ANDROID_BACKUP, cBackupKindCode) == 9117);
static_assert(offsetof(_QM_ANDROID_BACKUP, cLevel) == 9118);
static_assert(offsetof(_QM_ANDROID_BACKUP, cOptionByte12) == 9119);
static_assert(offsetof(_QM_ANDROID_BACKUP, cScheduled) == 9120);
static_assert(offsetof(_QM_ANDROID_BACKUP, cSentOne) == 9121);
static_assert(offsetof(_QM_ANDROID_BACKUP, dwFlags) == 9122);
static_assert(offsetof(_QM_ANDROID_BACKUP, cReserved9126) == 9126);
static_assert(offsetof(_QM_ANDROID_BACKUP, dwContentTypeFlag) == 9132);
static_assert(offsetof(_QM_ANDROID_BACKUP, device) == 9136);
static_assert(offsetof(_QM_ANDROID_BACKUP, device.Name) == 9144);
static_assert(offsetof(_QM_ANDROID_BACKUP, device.IpAddr) == 10184);
static_assert(offsetof(_QM_ANDROID_BACKUP, wContext3548) == 10380);
static_assert(offsetof(_QM_ANDROID_BACKUP, wContext3550) == 10382);
static_assert(offsetof(_QM_ANDROID_BACKUP, dwSplitSize) == 10384);
static_assert(offsetof(_QM_ANDROID_BACKUP, dwOptionValueD) == 10388);
static_assert(offsetof(_QM_ANDROID_BACKUP, szImagePassword) == 10392);
static_assert(offsetof(_QM_ANDROID_BACKUP, szComment) == 10520);
static_assert(offsetof(_QM_ANDROID_BACKUP, szContextText) == 12568);
// The shared head has the common block's offsets.
static_assert(offsetof(_QM_ANDROID_BACKUP, cBackupKindCode) ==
              offsetof(_QM_FILE_BACKUP, cBackupKindCode));

static_assert(sizeof(ANDROID_BACKUP_TASK_SUMMARY) == QM_ANDROID_SUMMARY_SIZE);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, szTaskName) == 4);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, szComment) == 164);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, dwDestinationClass) == 2212);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, dwLocationKind) == 2216);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, szDestinationFolder) == 2220);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, dwOptionFlag3) == 2740);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, dwScheduleKind) == 2748);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, dwOptionChanges) == 2752);
static_assert(offsetof(ANDROID_BACKUP_TASK_SUMMARY, szGroups) == 2832);

// The size a phone summary needs for a number of selected groups (new task).
constexpr UINT64 AndroidBackupSummarySize(UINT64 nGroups) {
    return QM_ANDROID_SUMMARY_SIZE +
           (nGroups > 1 ? (nGroups - 1) * QM_FB_SUMMARY_GROUP_CHARS * sizeof(WCHAR) : 0);
}
static_assert(AndroidBackupSummarySize(3) == 3144);
