// Records of a backup image as the back end lists and reads it: one version
// of an image, a partition of the disk layout stored in a version, and the
// requests that open an image and read its layout and cluster bounds. Plain
// data, shared by the library, the host and the back end; little-endian.
#pragma once

#include "DiskRecords.h"

// The header word of image requests on a tape device: the image path begins
// with this text (compared letter by letter, case kept).
constexpr DWORD QM_TAPE_VERSION_STAMP = 1800000;
inline constexpr WCHAR QM_TAPE_PATH_PREFIX[] = u"\\\\.\\Tape";

// Text fields of the image requests, in characters.
constexpr size_t QM_IMAGE_PATH_FIELD_CHARS = 272;
constexpr size_t QM_IMAGE_OPEN_PATH_CHARS = 260;
constexpr size_t QM_IMAGE_PASSWORD_CHARS = 64;

#pragma pack(push, 1)

// One version of an image, as the back end lists it.
struct _QM_VERSION {
    DWORD dwKey;  // matches the key of the version's file entry
    DWORD dwImgFileNo;
    WORD wImgFileNum;
    BYTE cCarried1[12];
    WORD wVolumeNum;
    WORD wYear;  // time stamp of the version
    BYTE cMonth;
    BYTE cDay;
    BYTE cHour;
    BYTE cMinute;
    BYTE cSecond;
    BYTE cCarried2;
};

// One partition of the disk layout stored in an image version.
struct _IMAGE_PT_INFO {
    BYTE cHead[12];
    _PT_INFO ptInfo;  // the partition as it was imaged
    BYTE cReserved1[24];
    WORD wDiskValue;  // handed out with the disk record; its meaning is the back end's
    WORD wReserved2;
    DWORD dwDiskField;           // the disk record's u32 at byte 12
    UINT64 u64DiskTotalSectors;  // of the partition's disk; 0: none given
};

// Body of the session requests that open and close an image (slots 219, 220).
struct _IMAGE_OPEN_REQUEST {
    BYTE cReserved[600];
    WCHAR szImagePath[QM_IMAGE_OPEN_PATH_CHARS];
};

// The stored partition table of a version (slot 59): room for dwCount records.
struct _IMAGE_PT_TABLE_REQUEST {
    DWORD dwCount;
    WCHAR szImagePath[QM_IMAGE_PATH_FIELD_CHARS];
    WCHAR szPassword[QM_IMAGE_PASSWORD_CHARS];
    BYTE cReserved[64];
    GUID imageGuid;
    _QM_VERSION version;
};

// The cluster bounds of a stored partition at a sector size (slot 82); the
// answer is a _PT_CLUSTER_BOUNDS_REPLY.
struct _IMAGE_PT_BOUNDS_REQUEST {
    DWORD dwDiskNo;
    DWORD dwPartNo;
    DWORD dwSectorSize;
    WCHAR szImagePath[QM_IMAGE_PATH_FIELD_CHARS];
    WCHAR szPassword[QM_IMAGE_PASSWORD_CHARS];
    BYTE cReserved[64];
    GUID imageGuid;
    _QM_VERSION version;
};

#pragma pack(pop)

static_assert(sizeof(_QM_VERSION) == 32);
static_assert(offsetof(_QM_VERSION, dwImgFileNo) == 4);
static_assert(offsetof(_QM_VERSION, wImgFileNum) == 8);
static_assert(offsetof(_QM_VERSION, cCarried1) == 10);
static_assert(offsetof(_QM_VERSION, wVolumeNum) == 22);
static_assert(offsetof(_QM_VERSION, wYear) == 24);
static_assert(offsetof(_QM_VERSION, cMonth) == 26);
static_assert(offsetof(_QM_VERSION, cDay) == 27);
static_assert(offsetof(_QM_VERSION, cHour) == 28);
static_assert(offsetof(_QM_VERSION, cMinute) == 29);
static_assert(offsetof(_QM_VERSION, cSecond) == 30);
static_assert(offsetof(_QM_VERSION, cCarried2) == 31);

static_assert(sizeof(_IMAGE_PT_INFO) == 380);
static_assert(offsetof(_IMAGE_PT_INFO, ptInfo) == 12);
static_assert(offsetof(_IMAGE_PT_INFO, cReserved1) == 340);
static_assert(offsetof(_IMAGE_PT_INFO, wDiskValue) == 364);
static_assert(offsetof(_IMAGE_PT_INFO, wReserved2) == 366);
static_assert(offsetof(_IMAGE_PT_INFO, dwDiskField) == 368);
static_assert(offsetof(_IMAGE_PT_INFO, u64DiskTotalSectors) == 372);

static_assert(sizeof(_IMAGE_OPEN_REQUEST) == 1120);
static_assert(offsetof(_IMAGE_OPEN_REQUEST, szImagePath) == 600);

static_assert(sizeof(_IMAGE_PT_TABLE_REQUEST) == 788);
static_assert(offsetof(_IMAGE_PT_TABLE_REQUEST, szImagePath) == 4);
static_assert(offsetof(_IMAGE_PT_TABLE_REQUEST, szPassword) == 548);
static_assert(offsetof(_IMAGE_PT_TABLE_REQUEST, cReserved) == 676);
static_assert(offsetof(_IMAGE_PT_TABLE_REQUEST, imageGuid) == 740);
static_assert(offsetof(_IMAGE_PT_TABLE_REQUEST, version) == 756);

static_assert(sizeof(_IMAGE_PT_BOUNDS_REQUEST) == 796);
static_assert(offsetof(_IMAGE_PT_BOUNDS_REQUEST, dwPartNo) == 4);
static_assert(offsetof(_IMAGE_PT_BOUNDS_REQUEST, dwSectorSize) == 8);
static_assert(offsetof(_IMAGE_PT_BOUNDS_REQUEST, szImagePath) == 12);
static_assert(offsetof(_IMAGE_PT_BOUNDS_REQUEST, szPassword) == 556);
static_assert(offsetof(_IMAGE_PT_BOUNDS_REQUEST, cReserved) == 684);
static_assert(offsetof(_IMAGE_PT_BOUNDS_REQUEST, imageGuid) == 748);
static_assert(offsetof(_IMAGE_PT_BOUNDS_REQUEST, version) == 764);

// The reply room of a partition-table request with room for n records: a
// count, n records, and room for one record more.
constexpr UINT64 ImagePtTableReplySize(UINT64 n) {
    return n * sizeof(_IMAGE_PT_INFO) + sizeof(_IMAGE_PT_INFO) + sizeof(DWORD);
}
static_assert(ImagePtTableReplySize(23) == 23 * 380 + 384);
