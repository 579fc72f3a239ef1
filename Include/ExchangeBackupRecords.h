// Records of the Exchange database and mailbox backups: the request record
// that starts a backup and is kept as its stored task (followed in its
// container part by the item filter blob), the size request, the account
// check, the run and name-check records and the GUI's task information.
// Plain data, shared by the GUI, the library and the back end;
// little-endian.
//
// Bytes 0-9119 of a request have the layout of the common task block
// (_QM_FILE_BACKUP); 9120-9708 are the Exchange area; the common block's
// bytes from 9120 on follow 589 bytes further on.
#pragma once

#include <cstddef>

#include "BackupRecords.h"
#include "FileBackupRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"

constexpr DWORD QM_EXCHANGE_BACKUP_SIZE = 12421;
constexpr DWORD QM_EXCHANGE_BACKUP_EX_SIZE = 12949;
constexpr DWORD QM_EXCHANGE_AREA_SHIFT = 589;  // how far the common block's tail moves
constexpr DWORD QM_EXCHANGE_TYPE_DEFAULT = 10;
constexpr DWORD QM_EXCHANGE_EX_TYPE_DEFAULT = 14;
constexpr DWORD QM_EXCHANGE_FLAG_KIND8 = 1u << 0;  // the tail flag word: location kind 8

constexpr DWORD QM_EXCHANGE_SIZE_REQUEST_SIZE = 588;
constexpr DWORD QM_EXCHANGE_TASK_INFO_SIZE = 3352;        // with one item-name slot
constexpr DWORD QM_EXCHANGE_TASK_INFO_SLOT = 520;         // every further slot
constexpr size_t QM_EXCHANGE_ACCOUNT_PASSWORD_KEPT = 63;  // characters ever kept

#pragma pack(push, 1)

struct _QM_EXCHANGE_BACKUP {
    GUID taskId;
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    BYTE cReserved176[160];
    DWORD dwTaskFlags;  // bit 2 option 3360 bit 0, bit 4 option byte 17 bit 2
    BYTE cStartStamp[8];
    ScheduleBlock schedule;         // kind 8, backup type 10 or 14, five 255 at 944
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
    BYTE cReserved9122[2];
    _UI_NET_ACCOUNT exchangeAccount;
    BYTE cReserved9708;
    // The common block's bytes 9120-11831.
    DWORD dwExchangeFlags;  // QM_EXCHANGE_FLAG_*
    WORD wContext3548;
    WORD wContext3550;
    DWORD dwOptionValue148;
    DWORD dwOptionValueD;  // option 7524
    WCHAR szImagePassword[64];
    WCHAR szComment[QM_COMMENT_CHARS];
    WCHAR szContextText[MAX_PATH];  // the common context's text at 1392
};

struct _QM_EXCHANGE_BACKUP_EX {
    _QM_EXCHANGE_BACKUP record;
    BYTE cReserved12421[528];
};

// Command-pack slots 174 and 230: this head, then the filter blob when one
// is kept.
struct ExchangeSizeRequest {
    _UI_NET_ACCOUNT account;
    DWORD dwReserved;
};

// Command-pack slot 166.
struct ExchangeAccountCheck {
    WCHAR szUserName[QM_NET_USER_CHARS];
    WCHAR szPassword[64];
    DWORD dwFlag;  // the caller's one-byte flag
};

// Command-pack slot 113.
struct ExchangeRunTask {
    DWORD dwMode;  // 1 or 2
    GUID taskId;
};

// Command-pack slot 101.
struct ExchangeNameCheck {
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
};

// The GUI's task information with its first item-name slot; every further
// item adds one slot of QM_EXCHANGE_TASK_INFO_SLOT bytes.
struct _UI_EXCHANGE_TASK_INFO {
    WCHAR szTaskName[QM_TASK_NAME_CHARS];
    WCHAR szComment[QM_COMMENT_CHARS];
    DWORD dwDestinationType;  // 2 kind 6, 3 kind 7, 0 a folder beginning "\", else 1
    DWORD dwLocationKind;
    WCHAR szDestination[MAX_PATH];
    DWORD dwOptionFlag3;
    DWORD dwReserved;
    DWORD dwScheduleKind;
    DWORD dwOptionChanges[QM_CHANGE_RECORD_COUNT];
    DWORD dwItemCount;
    WCHAR szItemNames[1][MAX_PATH];
};

#pragma pack(pop)

static_assert(sizeof(_QM_EXCHANGE_BACKUP) == QM_EXCHANGE_BACKUP_SIZE);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szTaskName) == 16);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cReserved176) == 176);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, dwTaskFlags) == 336);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cStartStamp) == 340);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, schedule) == 348);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, schedule.dwFlags) == 352);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, schedule.dwKind) == 356);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, schedule.szRunAsUser) == 360);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, schedule.szRunAsPassword) == 424);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, schedule.cReserved596) == 944);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szCommands) == 964);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szCommands[1]) == 1484);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szCommands[2]) == 2004);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szCommands[3]) == 2524);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szCommands[4]) == 3044);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szCommands[5]) == 3564);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, location) == 4084);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, location.dwValue) == 5128);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, dwOptionValueA) == 5716);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, imageLocation) == 5720);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, imageLocation.szUserName) == 6264);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, imageLocation.szPassword) == 6328);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cReserved6848) == 6848);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, destination) == 7976);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, destination.szUserName) == 8520);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, destination.szPassword) == 8584);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, destination.dwValue) == 9104);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, destination.wValue1) == 9108);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, destination.wValue2) == 9110);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, destination.dwFlags) == 9112);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cLocationKindCode) == 9116);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cTypeClass) == 9117);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cOptionLevel) == 9118);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cOptionByte12) == 9119);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cReserved9120) == 9120);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cOptionFlag3) == 9121);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, exchangeAccount) == 9124);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, exchangeAccount.szPassword) == 9188);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, cReserved9708) == 9708);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, dwExchangeFlags) == 9709);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, wContext3548) == 9713);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, wContext3550) == 9715);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, dwOptionValue148) == 9717);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, dwOptionValueD) == 9721);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szImagePassword) == 9725);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szComment) == 9853);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szContextText) == 11901);
// The tail is the common block's, moved by the Exchange area.
static_assert(offsetof(_QM_EXCHANGE_BACKUP, dwExchangeFlags) ==
              offsetof(_QM_FILE_BACKUP, dwRequestFlags) + QM_EXCHANGE_AREA_SHIFT);
static_assert(offsetof(_QM_EXCHANGE_BACKUP, szContextText) ==
              offsetof(_QM_FILE_BACKUP, szContextText) + QM_EXCHANGE_AREA_SHIFT);
static_assert(sizeof(_QM_EXCHANGE_BACKUP) == QM_FILE_BACKUP_SIZE + QM_EXCHANGE_AREA_SHIFT);
static_assert(sizeof(_QM_EXCHANGE_BACKUP_EX) == QM_EXCHANGE_BACKUP_EX_SIZE);
static_assert(offsetof(_QM_EXCHANGE_BACKUP_EX, cReserved12421) == 12421);

static_assert(sizeof(ExchangeSizeRequest) == QM_EXCHANGE_SIZE_REQUEST_SIZE);
static_assert(offsetof(ExchangeSizeRequest, account.szPassword) == 64);
static_assert(offsetof(ExchangeSizeRequest, dwReserved) == 584);
static_assert(sizeof(ExchangeAccountCheck) == 196);
static_assert(offsetof(ExchangeAccountCheck, szPassword) == 64);
static_assert(offsetof(ExchangeAccountCheck, dwFlag) == 192);
static_assert(sizeof(ExchangeRunTask) == 20);
static_assert(offsetof(ExchangeRunTask, taskId) == 4);
static_assert(sizeof(ExchangeNameCheck) == 160);

static_assert(sizeof(_UI_EXCHANGE_TASK_INFO) == QM_EXCHANGE_TASK_INFO_SIZE);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, szComment) == 160);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, dwDestinationType) == 2208);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, dwLocationKind) == 2212);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, szDestination) == 2216);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, dwOptionFlag3) == 2736);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, dwScheduleKind) == 2744);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, dwOptionChanges) == 2748);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, dwItemCount) == 2828);
static_assert(offsetof(_UI_EXCHANGE_TASK_INFO, szItemNames) == 2832);
static_assert(QM_EXCHANGE_TASK_INFO_SLOT == sizeof(WCHAR) * MAX_PATH);
