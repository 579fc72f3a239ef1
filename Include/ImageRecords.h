// Records of a backup image as the back end lists and reads it: one version
// of an image, a partition of the disk layout stored in a version, the
// requests that open an image and read its layout and cluster bounds, and
// those of its versions, version files, text, type, information and the OS
// version of a stored system. Plain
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
// The image text buffer of the GUI (with its terminator).
constexpr size_t QM_IMAGE_TEXT_CHARS = 1024;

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

// In the partition records stored in an image, flags-2 bit 2 marks a
// partition of a dynamic disk: the image layout's disk record is dynamic when
// its records carry it. The live list's records use the same bit as their MBR
// type mark (PT_FLAG2_MBR_TYPE) instead, and their disk record says dynamic.
constexpr WORD IMAGE_PT_FLAG2_DYNAMIC = 1u << 2;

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

// Names an image in the version and content requests (slots 56, 57, 58,
// 60, 61 and 80): its path and password, and the image GUID (or the filter
// of a version query).
struct ImageIdentBlock {
    WCHAR szImagePath[QM_IMAGE_PATH_FIELD_CHARS];
    WCHAR szPassword[QM_IMAGE_PASSWORD_CHARS];
    BYTE cReserved[64];
    GUID guid;
};

// The version list and version file requests (slots 57 and 61): the image
// and the number of records the reply has room for.
struct ImageListRequest {
    ImageIdentBlock ident;
    DWORD dwCount;
};

// One file entry of a version, as slot 61 lists them.
struct ImageVersionFile {
    DWORD dwCarried0;
    DWORD dwKey;     // the key of the version (_QM_VERSION::dwKey)
    GUID imageGuid;  // of the image the version belongs to
    UINT64 u64Carried24;
    UINT64 u64Carried32;
    WCHAR szFilePath[QM_IMAGE_PATH_FIELD_CHARS];
};

// The image information (slot 58): the image id, the flag word and the
// image's name (not terminated when it fills its field); the rest is the
// back end's.
constexpr DWORD QM_IMAGE_INFO_FLAG_100 = 0x100;
constexpr DWORD QM_IMAGE_INFO_FLAG_400 = 0x400;
constexpr size_t QM_IMAGE_INFO_NAME_CHARS = 80;
struct _QM_IMAGE_INFO {
    BYTE cHead[20];
    GUID imageId;
    BYTE cMiddle1[8];
    DWORD dwFlags;
    BYTE cMiddle2[28];
    DWORD dwFileCount;  // the number of image files of the backup (one or more per version)
    BYTE cMiddle3[20];
    WCHAR szName[QM_IMAGE_INFO_NAME_CHARS];
    BYTE cRest[4];
};

// The image type as the back end fills it (slot 80); its values are the
// back end's and pass to the GUI unchanged.
enum QM_IMAGE_TYPE : DWORD {};

// The OS version of the system in a partition stored in an image (slot 67).
// The image password lies at an odd offset: it and the partition record
// behind it are bytes, filled and read with memcpy.
struct _IMAGE_OS_VERSION_REQUEST {
    GUID imageGuid;
    BYTE cReserved1[5704];
    WCHAR szImagePath[QM_IMAGE_OPEN_PATH_CHARS];
    BYTE cReserved2[24];
    WCHAR szAccountUser[32];
    WCHAR szAccountPassword[260];
    _QM_VERSION version;
    BYTE cReserved3;
    BYTE cImagePassword[QM_IMAGE_PASSWORD_CHARS * sizeof(WCHAR)];
    BYTE cPartition[sizeof(_PT_INFO)];  // the stored partition record
};

// Its reply: three values are logged, the rest is the back end's.
struct _IMAGE_OS_VERSION_REPLY {
    DWORD dwHead;
    DWORD dwValue4;
    DWORD dwValue8;
    BYTE cMiddle[276];
    WORD wValue288;
    BYTE cTail[18];
};

// An image named with one 32-byte block behind it (slot 81 of a stored
// task's version): the version key as its first u32, the rest zero.
struct ImageVersionRequest {
    ImageIdentBlock ident;
    _QM_VERSION version;
};

#pragma pack(pop)

static_assert(sizeof(ImageVersionRequest) == 784);
static_assert(offsetof(ImageVersionRequest, version) == 752);
static_assert(sizeof(ImageIdentBlock) == 752);
static_assert(offsetof(ImageIdentBlock, szPassword) == 544);
static_assert(offsetof(ImageIdentBlock, cReserved) == 672);
static_assert(offsetof(ImageIdentBlock, guid) == 736);
static_assert(sizeof(ImageListRequest) == 756);
static_assert(offsetof(ImageListRequest, dwCount) == 752);
static_assert(sizeof(ImageVersionFile) == 584);
static_assert(offsetof(ImageVersionFile, dwKey) == 4);
static_assert(offsetof(ImageVersionFile, imageGuid) == 8);
static_assert(offsetof(ImageVersionFile, u64Carried24) == 24);
static_assert(offsetof(ImageVersionFile, u64Carried32) == 32);
static_assert(offsetof(ImageVersionFile, szFilePath) == 40);
static_assert(sizeof(_QM_IMAGE_INFO) == 264);
static_assert(offsetof(_QM_IMAGE_INFO, imageId) == 20);
static_assert(offsetof(_QM_IMAGE_INFO, dwFlags) == 44);
static_assert(offsetof(_QM_IMAGE_INFO, dwFileCount) == 76);
static_assert(offsetof(_QM_IMAGE_INFO, szName) == 100);
static_assert(sizeof(QM_IMAGE_TYPE) == 4);
static_assert(sizeof(_IMAGE_OS_VERSION_REQUEST) == 7337);
static_assert(offsetof(_IMAGE_OS_VERSION_REQUEST, szImagePath) == 5720);
static_assert(offsetof(_IMAGE_OS_VERSION_REQUEST, szAccountUser) == 6264);
static_assert(offsetof(_IMAGE_OS_VERSION_REQUEST, szAccountPassword) == 6328);
static_assert(offsetof(_IMAGE_OS_VERSION_REQUEST, version) == 6848);
static_assert(offsetof(_IMAGE_OS_VERSION_REQUEST, cImagePassword) == 6881);
static_assert(offsetof(_IMAGE_OS_VERSION_REQUEST, cPartition) == 7009);
static_assert(sizeof(_IMAGE_OS_VERSION_REPLY) == 308);
static_assert(offsetof(_IMAGE_OS_VERSION_REPLY, dwValue4) == 4);
static_assert(offsetof(_IMAGE_OS_VERSION_REPLY, dwValue8) == 8);
static_assert(offsetof(_IMAGE_OS_VERSION_REPLY, wValue288) == 288);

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
