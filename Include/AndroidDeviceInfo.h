// The phone record the back end fills (`ANDROID_DEVICE_INFO`), which the
// phone device manager hands out and the phone objects take. Plain data;
// little-endian.
#pragma once

#include "QMTypes.h"

constexpr DWORD QM_ANDROID_DEVICE_INFO_SIZE = 1244;
constexpr size_t QM_ANDROID_NAME_CHARS = 260;
constexpr size_t QM_ANDROID_IP_CHARS = 64;
constexpr DWORD QM_PHONE_REFRESH_STAMP = 6000060;  // the refresh call's header version

#pragma pack(push, 1)
// One phone as the back end sees it. The texts need not be terminated
// within their fields; readers stop at the field's end.
struct ANDROID_DEVICE_INFO {
    BYTE cBackEnd0[8];                    // the back end's, carried unchanged
    WCHAR Name[QM_ANDROID_NAME_CHARS];    // device name
    WCHAR Serial[QM_ANDROID_NAME_CHARS];  // serial number
    char IpAddr[QM_ANDROID_IP_CHARS];     // narrow (ANSI) text
    DWORD Port;
    BYTE cBackEnd1116[128];  // the back end's, carried unchanged
};

#pragma pack(pop)

static_assert(sizeof(ANDROID_DEVICE_INFO) == QM_ANDROID_DEVICE_INFO_SIZE);
static_assert(offsetof(ANDROID_DEVICE_INFO, Name) == 8);
static_assert(offsetof(ANDROID_DEVICE_INFO, Serial) == 528);
static_assert(offsetof(ANDROID_DEVICE_INFO, IpAddr) == 1048);
static_assert(offsetof(ANDROID_DEVICE_INFO, Port) == 1112);
static_assert(offsetof(ANDROID_DEVICE_INFO, cBackEnd1116) == 1116);

// The block of command-pack slot 273 for a capacity of n records.
constexpr UINT64 PhoneListBlockSize(UINT64 n) {
    return n * QM_ANDROID_DEVICE_INFO_SIZE + sizeof(DWORD);
}
static_assert(PhoneListBlockSize(3) == 3736);
