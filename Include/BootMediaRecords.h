// The records that write a boot medium: the 7,992-byte request that the
// rescue-media builder hands the BootDriver engine inside a "CMBK" command
// packet and that the emergency-disk object sends to the back end (command-
// pack slot 51), and the drive list of slot 52 with the record the GUI gets
// per drive. Little-endian wire format; bytes not named are 0.
#pragma once

#include <cstddef>

#include "QMTypes.h"
#include "QueuedRequestHeader.h"
#include "UICommonRecords.h"

constexpr DWORD QM_EMERGENCY_DISK_TYPE_ID = 21;

// Media kinds of the request.
constexpr DWORD QM_BOOT_MEDIA_OPTICAL = 0;
constexpr DWORD QM_BOOT_MEDIA_USB = 1;
constexpr DWORD QM_BOOT_MEDIA_ISO = 2;
// Option bits at 5720.
constexpr DWORD QM_BOOT_OPTION_BIT1 = 1u << 1;
constexpr DWORD QM_BOOT_OPTION_BIT2 = 1u << 2;

// Media types of a drive in the list of slot 52.
constexpr BYTE QM_BOOT_DRIVE_USB = 0x10;
constexpr BYTE QM_BOOT_DRIVE_OPTICAL = 0x20;

constexpr size_t QM_BOOT_MEDIA_REQUEST_SIZE = 7992;
constexpr DWORD QM_BOOT_MEDIA_COMMAND = 0xB0091;
constexpr DWORD QM_BOOT_MEDIA_PACKET_SIZE = CMBK_HEADER_SIZE + QM_BOOT_MEDIA_REQUEST_SIZE;
constexpr DWORD QM_BOOT_DEVICE_MAX = 26;
constexpr size_t QM_BOOT_DEVICE_NAME_CHARS = 256;

#pragma pack(push, 1)
struct BootMediaRequest {
    BYTE reserved0[5720];
    DWORD dwOptions;       // 5720
    DWORD dwMediaKind;     // 5724: QM_BOOT_MEDIA_*
    WORD wContext3548;     // 5728: the common context's u16 at 3548
    WORD wContext3550;     // 5730: and at 3550
    DWORD dwDeviceNumber;  // 5732
    _UI_NET_PATH source;   // 5736: the image written, account empty
    _UI_NET_PATH target;   // 6864: an ISO file's path and its account
};

// One drive as the back end lists it; its name may arrive unterminated.
struct BootDeviceReplyEntry {
    DWORD dwDeviceNumber;  // 0
    BYTE cMediaType;       // 4: QM_BOOT_DRIVE_*
    BYTE cReserved5;
    WORD wFlags;                              // 6: bit 0 passed on
    WCHAR szName[QM_BOOT_DEVICE_NAME_CHARS];  // 8
    BYTE reserved[520 - 8 - 2 * QM_BOOT_DEVICE_NAME_CHARS];
};

struct BootDeviceReply {
    DWORD dwCount;  // at most 26 are read
    BootDeviceReplyEntry entries[QM_BOOT_DEVICE_MAX];
};

// One drive as the GUI gets it (IUIEmergencyDisk slot 29).
struct BootDeviceEntry {
    DWORD dwDeviceNumber;                     // 0
    DWORD dwMediaKind;                        // 4: 1 USB drive, 0 optical drive
    WORD wReserved8;                          // 8: not written
    WORD wFlags;                              // 10: bit 0 from the drive
    WCHAR szName[QM_BOOT_DEVICE_NAME_CHARS];  // 12: terminated
};
#pragma pack(pop)

static_assert(sizeof(BootMediaRequest) == QM_BOOT_MEDIA_REQUEST_SIZE);
static_assert(offsetof(BootMediaRequest, dwOptions) == 5720);
static_assert(offsetof(BootMediaRequest, dwMediaKind) == 5724);
static_assert(offsetof(BootMediaRequest, wContext3548) == 5728);
static_assert(offsetof(BootMediaRequest, wContext3550) == 5730);
static_assert(offsetof(BootMediaRequest, dwDeviceNumber) == 5732);
static_assert(offsetof(BootMediaRequest, source) == 5736);
static_assert(offsetof(BootMediaRequest, target) == 6864);
static_assert(offsetof(BootMediaRequest, target.szUserName) == 6864 + 544);
static_assert(QM_BOOT_MEDIA_PACKET_SIZE == 8176);

static_assert(sizeof(BootDeviceReplyEntry) == 520);
static_assert(offsetof(BootDeviceReplyEntry, cMediaType) == 4);
static_assert(offsetof(BootDeviceReplyEntry, wFlags) == 6);
static_assert(offsetof(BootDeviceReplyEntry, szName) == 8);
static_assert(sizeof(BootDeviceReply) == 13524);

static_assert(sizeof(BootDeviceEntry) == 524);
static_assert(offsetof(BootDeviceEntry, dwMediaKind) == 4);
static_assert(offsetof(BootDeviceEntry, wFlags) == 10);
static_assert(offsetof(BootDeviceEntry, szName) == 12);
