// The mount request of the image mount object (command-pack slot 94): a
// fixed head of 7544 bytes, one MountRequestEntry per partition to mount and
// one zero entry after them.
#pragma once

#include <cstddef>

#include "DiskRecords.h"
#include "ImageRecords.h"

#pragma pack(push, 1)

struct MountRequestEntry {
    _PT_INFO ptInfo;      // only the disk number and the partition number set
    int32_t nDriveNumber;  // A = 0
};

struct MountImageRequestHead {
    GUID imageGuid;
    BYTE cReserved1[332];
    DWORD dwScheduleKind;  // 8
    BYTE cSchedule[612];
    BYTE cReserved2[4756];
    WCHAR szImagePath[272];
    WCHAR szUserName[32];
    WCHAR szPassword[260];
    _QM_VERSION version;  // the first pending entry's
    BYTE cReserved3[12];
    WCHAR szImagePassword[324];
    DWORD dwCount;
};

#pragma pack(pop)

constexpr DWORD MOUNT_SCHEDULE_KIND = 8;

static_assert(sizeof(MountRequestEntry) == 332);
static_assert(offsetof(MountRequestEntry, nDriveNumber) == 328);
static_assert(sizeof(MountImageRequestHead) == 7544);
static_assert(offsetof(MountImageRequestHead, dwScheduleKind) == 348);
static_assert(offsetof(MountImageRequestHead, szImagePath) == 5720);
static_assert(offsetof(MountImageRequestHead, szUserName) == 6264);
static_assert(offsetof(MountImageRequestHead, szPassword) == 6328);
static_assert(offsetof(MountImageRequestHead, version) == 6848);
static_assert(offsetof(MountImageRequestHead, szImagePassword) == 6892);
static_assert(offsetof(MountImageRequestHead, dwCount) == 7540);

// 7876 + 332 x n bytes: the head, n entries and the zero entry.
constexpr size_t MountImageRequestSize(size_t n) {
    return sizeof(MountImageRequestHead) + (n + 1) * sizeof(MountRequestEntry);
}
static_assert(MountImageRequestSize(1) == 8208);
