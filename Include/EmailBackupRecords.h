// Records of the Outlook mail backup: the request record that starts a
// backup and is kept as its stored task (followed in its container part by
// the item filter blob), and the head of the size request. Plain data,
// shared by the GUI, the library and the back end; little-endian.
//
// Bytes 0-9119 of a request have the layout of the common task block
// (_QM_FILE_BACKUP); 9120-9718 are the mail area; the common block's bytes
// from 9120 on follow 599 bytes further on, the flag word (9719) with bits
// of its own.
#pragma once

#include <cstddef>

#include "BackupRecords.h"
#include "FileBackupRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"

constexpr DWORD QM_EMAIL_BACKUP_SIZE = 12431;
constexpr DWORD QM_EMAIL_AREA_SHIFT = 599;  // how far the common block's tail moves
constexpr DWORD QM_EMAIL_TYPE_DEFAULT = 18;
constexpr DWORD QM_EMAIL_TYPE_OUTLOOK = 22;  // the first Microsoft Outlook type
constexpr DWORD QM_EMAIL_SIZE_REQUEST_HEAD = 9;

// The flag word at 9719.
constexpr DWORD QM_EMAIL_FLAG_KIND8 = 1u << 0;      // the location kind is 8
constexpr DWORD QM_EMAIL_FLAG_OPTION_B6 = 1u << 1;  // bit 6 of option byte 16
constexpr DWORD QM_EMAIL_FLAG_OPTION_B7 = 1u << 2;  // bit 7 of option byte 16
constexpr DWORD QM_EMAIL_FLAG_OPTION_B5 = 1u << 3;  // bit 5 of option byte 16

// The mail client code at 9707 and in the size request.
constexpr DWORD QM_EMAIL_CLIENT_CODE_NONE = 0;
constexpr DWORD QM_EMAIL_CLIENT_CODE_EXPRESS = 1;
constexpr DWORD QM_EMAIL_CLIENT_CODE_OUTLOOK = 2;

#pragma pack(push, 1)

struct _QM_EMAIL_BACKUP {
    GUID taskId;
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    BYTE cReserved176[160];
    DWORD dwTaskFlags;  // bit 2 option 3360 bit 0, bit 4 option byte 17 bit 2
    BYTE cStartStamp[8];
    ScheduleBlock schedule;         // kind 8, backup type 18 to 25, five 255 at 944
    WCHAR szCommands[6][MAX_PATH];  // options 1800, 3364, 2320, 3884, 2840, 4404
    BACKUP_LOCATION_RECORD location;
    DWORD dwOptionValueA;        // option 4
    _UI_NET_PATH imageLocation;  // folder\name.kri and its account
    BYTE cReserved6848[1128];
    BACKUP_DESTINATION_RECORD destination;  // the second location
    BYTE cLocationKindCode;                 // EncodeKindInHighNibble of the location kind
    BYTE cTypeClass;                        // of the backup type at 356
    BYTE cOptionLevel;                      // low byte of option 8; 3, 6, 8 or 0 when sent
    BYTE cOptionByte12;                     // low byte of option 12
    BYTE cReserved9120;
    BYTE cOptionFlag3;  // IUIBackup slot 5
    BYTE cReserved9122[584];
    BYTE cMailOption;       // 1 when the mail option is set
    DWORD dwMailClient;     // QM_EMAIL_CLIENT_CODE_*
    DWORD dwExpressOption;  // 0 when off
    DWORD dwReserved9715;
    // The common block's bytes 9120-11831.
    DWORD dwMailFlags;  // QM_EMAIL_FLAG_*
    WORD wContext3548;
    WORD wContext3550;
    DWORD dwOptionValue148;
    DWORD dwOptionValueD;  // option 7524
    WCHAR szImagePassword[64];
    WCHAR szComment[QM_COMMENT_CHARS];
    WCHAR szContextText[MAX_PATH];  // the common context's text at 1392
};

// Command-pack slot 243: this head, then the filter blob when one is kept.
struct MailSizeRequest {
    BYTE cMailOption;       // 1 when the mail option is set
    DWORD dwMailClient;     // QM_EMAIL_CLIENT_CODE_*
    DWORD dwExpressOption;  // for an Express client, 1 when set
};

#pragma pack(pop)

static_assert(sizeof(_QM_EMAIL_BACKUP) == QM_EMAIL_BACKUP_SIZE);
static_assert(offsetof(_QM_EMAIL_BACKUP, szTaskName) == 16);
static_assert(offsetof(_QM_EMAIL_BACKUP, dwTaskFlags) == 336);
static_assert(offsetof(_QM_EMAIL_BACKUP, cStartStamp) == 340);
static_assert(offsetof(_QM_EMAIL_BACKUP, schedule) == 348);
static_assert(offsetof(_QM_EMAIL_BACKUP, schedule.dwFlags) == 352);
static_assert(offsetof(_QM_EMAIL_BACKUP, schedule.dwKind) == 356);
static_assert(offsetof(_QM_EMAIL_BACKUP, schedule.cReserved596) == 944);
static_assert(offsetof(_QM_EMAIL_BACKUP, szCommands) == 964);
static_assert(offsetof(_QM_EMAIL_BACKUP, szCommands[1]) == 1484);
static_assert(offsetof(_QM_EMAIL_BACKUP, szCommands[2]) == 2004);
static_assert(offsetof(_QM_EMAIL_BACKUP, szCommands[3]) == 2524);
static_assert(offsetof(_QM_EMAIL_BACKUP, szCommands[4]) == 3044);
static_assert(offsetof(_QM_EMAIL_BACKUP, szCommands[5]) == 3564);
static_assert(offsetof(_QM_EMAIL_BACKUP, location) == 4084);
static_assert(offsetof(_QM_EMAIL_BACKUP, location.dwValue) == 5128);
static_assert(offsetof(_QM_EMAIL_BACKUP, dwOptionValueA) == 5716);
static_assert(offsetof(_QM_EMAIL_BACKUP, imageLocation) == 5720);
static_assert(offsetof(_QM_EMAIL_BACKUP, imageLocation.szUserName) == 6264);
static_assert(offsetof(_QM_EMAIL_BACKUP, imageLocation.szPassword) == 6328);
static_assert(offsetof(_QM_EMAIL_BACKUP, destination) == 7976);
static_assert(offsetof(_QM_EMAIL_BACKUP, destination.dwValue) == 9104);
static_assert(offsetof(_QM_EMAIL_BACKUP, destination.wValue1) == 9108);
static_assert(offsetof(_QM_EMAIL_BACKUP, destination.wValue2) == 9110);
static_assert(offsetof(_QM_EMAIL_BACKUP, destination.dwFlags) == 9112);
static_assert(offsetof(_QM_EMAIL_BACKUP, cLocationKindCode) == 9116);
static_assert(offsetof(_QM_EMAIL_BACKUP, cTypeClass) == 9117);
static_assert(offsetof(_QM_EMAIL_BACKUP, cOptionLevel) == 9118);
static_assert(offsetof(_QM_EMAIL_BACKUP, cOptionByte12) == 9119);
static_assert(offsetof(_QM_EMAIL_BACKUP, cReserved9120) == 9120);
static_assert(offsetof(_QM_EMAIL_BACKUP, cOptionFlag3) == 9121);
static_assert(offsetof(_QM_EMAIL_BACKUP, cReserved9122) == 9122);
static_assert(offsetof(_QM_EMAIL_BACKUP, cMailOption) == 9706);
static_assert(offsetof(_QM_EMAIL_BACKUP, dwMailClient) == 9707);
static_assert(offsetof(_QM_EMAIL_BACKUP, dwExpressOption) == 9711);
static_assert(offsetof(_QM_EMAIL_BACKUP, dwReserved9715) == 9715);
static_assert(offsetof(_QM_EMAIL_BACKUP, dwMailFlags) == 9719);
static_assert(offsetof(_QM_EMAIL_BACKUP, wContext3548) == 9723);
static_assert(offsetof(_QM_EMAIL_BACKUP, wContext3550) == 9725);
static_assert(offsetof(_QM_EMAIL_BACKUP, dwOptionValue148) == 9727);
static_assert(offsetof(_QM_EMAIL_BACKUP, dwOptionValueD) == 9731);
static_assert(offsetof(_QM_EMAIL_BACKUP, szImagePassword) == 9735);
static_assert(offsetof(_QM_EMAIL_BACKUP, szComment) == 9863);
static_assert(offsetof(_QM_EMAIL_BACKUP, szContextText) == 11911);
// The tail is the common block's, moved by the mail area.
static_assert(offsetof(_QM_EMAIL_BACKUP, dwMailFlags) ==
              offsetof(_QM_FILE_BACKUP, dwRequestFlags) + QM_EMAIL_AREA_SHIFT);
static_assert(offsetof(_QM_EMAIL_BACKUP, szContextText) ==
              offsetof(_QM_FILE_BACKUP, szContextText) + QM_EMAIL_AREA_SHIFT);
static_assert(sizeof(_QM_EMAIL_BACKUP) == QM_FILE_BACKUP_SIZE + QM_EMAIL_AREA_SHIFT);

static_assert(sizeof(MailSizeRequest) == QM_EMAIL_SIZE_REQUEST_HEAD);
static_assert(offsetof(MailSizeRequest, dwMailClient) == 1);
static_assert(offsetof(MailSizeRequest, dwExpressOption) == 5);
