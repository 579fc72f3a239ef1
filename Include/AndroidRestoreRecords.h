// Records of the phone restore: its request `_QM_ANDROID_RESTORE` (9,916
// bytes, followed by the selection blob when sent to command-pack slot 277)
// and the 800-byte summary the GUI reads. Plain data, shared by the
// library, the host and the back end; little-endian, texts UTF-16.
#pragma once

#include <cstddef>

#include "AndroidDeviceInfo.h"
#include "ImageRecords.h"
#include "QMTypes.h"
#include "UICommonRecords.h"

constexpr DWORD QM_ANDROID_RESTORE_SIZE = 9916;
constexpr DWORD QM_ANDROID_RESTORE_SUMMARY_SIZE = 800;
constexpr DWORD QM_OPTYPE_PHONE_RESTORE = 45;

// Bits of the flags word (offset 6884).
constexpr DWORD QM_PHONE_RESTORE_SENT = 0x2;     // set in every sent copy
constexpr DWORD QM_PHONE_RESTORE_FLAG = 0x4;     // SetRestoreFlag
constexpr DWORD QM_PHONE_RESTORE_REPLACE = 0x8;  // replace existing files (on from the start)

#pragma pack(push, 1)

// The phone restore's request: which version of which image, reached how,
// onto which phone, with what rule; the held record of the object and the
// head of the request of slot 277.
struct _QM_ANDROID_RESTORE {
    GUID imageGuid;                                  // 0
    WCHAR szImageName[80];                           // 16, no folder, no extension
    BYTE cReserved176[5544];                         // 176
    _UI_NET_PATH imageLocation;                      // 5720, path of at most 259 characters
    _QM_VERSION version;                             // 6848
    BYTE cKindCode;                                  // 6880, EncodeKindInHighNibble
    BYTE cReserved6881[3];                           // 6881
    DWORD dwFlags;                                   // 6884, QM_PHONE_RESTORE_*
    DWORD dwSelectType;                              // 6888
    ANDROID_DEVICE_INFO device;                      // 6892, the target phone
    WORD wContextValueA;                             // 8136, context byte 3548
    WORD wContextValueB;                             // 8138, context byte 3550
    WCHAR szImagePassword[QM_IMAGE_PASSWORD_CHARS];  // 8140
    WCHAR szContextText[MAX_PATH];                   // 8268, context byte 1392
    _UI_NET_PATH target;                             // 8788, the restore target and its account
};

// What the GUI shows of a phone restore (IUIAndroidRestore slot 29).
struct ANDROID_RESTORE_TASK_SUMMARY {
    WCHAR szImageFileName[80];  // 0, with its extension
    BYTE cVersionDate[8];       // 160, bytes 24-31 of the version
    WCHAR szDeviceName[QM_ANDROID_NAME_CHARS];  // 168
    DWORD dwSelectType;                         // 688
    DWORD dwReplaceExisting;                    // 692, 1 or 0
    BYTE cReserved696[104];                     // 696
};

#pragma pack(pop)

static_assert(sizeof(_QM_ANDROID_RESTORE) == QM_ANDROID_RESTORE_SIZE);
static_assert(offsetof(_QM_ANDROID_RESTORE, szImageName) == 16);
static_assert(offsetof(_QM_ANDROID_RESTORE, cReserved176) == 176);
static_assert(offsetof(_QM_ANDROID_RESTORE, imageLocation.szPath) == 5720);
static_assert(offsetof(_QM_ANDROID_RESTORE, imageLocation.szUserName) == 6264);
static_assert(offsetof(_QM_ANDROID_RESTORE, imageLocation.szPassword) == 6328);
static_assert(offsetof(_QM_ANDROID_RESTORE, version) == 6848);
static_assert(offsetof(_QM_ANDROID_RESTORE, cKindCode) == 6880);
static_assert(offsetof(_QM_ANDROID_RESTORE, dwFlags) == 6884);
static_assert(offsetof(_QM_ANDROID_RESTORE, dwSelectType) == 6888);
static_assert(offsetof(_QM_ANDROID_RESTORE, device) == 6892);
static_assert(offsetof(_QM_ANDROID_RESTORE, device.Name) == 6900);
static_assert(offsetof(_QM_ANDROID_RESTORE, device.IpAddr) == 7940);
static_assert(offsetof(_QM_ANDROID_RESTORE, wContextValueA) == 8136);
static_assert(offsetof(_QM_ANDROID_RESTORE, wContextValueB) == 8138);
static_assert(offsetof(_QM_ANDROID_RESTORE, szImagePassword) == 8140);
static_assert(offsetof(_QM_ANDROID_RESTORE, szContextText) == 8268);
static_assert(offsetof(_QM_ANDROID_RESTORE, target.szPath) == 8788);
static_assert(offsetof(_QM_ANDROID_RESTORE, target.szUserName) == 9332);
static_assert(offsetof(_QM_ANDROID_RESTORE, target.szPassword) == 9396);

static_assert(sizeof(ANDROID_RESTORE_TASK_SUMMARY) == QM_ANDROID_RESTORE_SUMMARY_SIZE);
static_assert(offsetof(ANDROID_RESTORE_TASK_SUMMARY, cVersionDate) == 160);
static_assert(offsetof(ANDROID_RESTORE_TASK_SUMMARY, szDeviceName) == 168);
static_assert(offsetof(ANDROID_RESTORE_TASK_SUMMARY, dwSelectType) == 688);
static_assert(offsetof(ANDROID_RESTORE_TASK_SUMMARY, dwReplaceExisting) == 692);
