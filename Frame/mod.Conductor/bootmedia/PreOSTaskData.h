// The bytes of a task left for the pre-OS environment, as the root object
// reads them: a restore request alone or a batch of queued ones, the image
// fields of a restore request, and the search for the partition that now
// holds the image. Every read stays inside the bytes given; requests may lie
// at any alignment. Plain functions, no state, any thread.
#pragma once

#include <cstddef>
#include <functional>

#include "DiskRecords.h"
#include "DiskRestoreRecords.h"
#include "IUIDiskInfo.h"
#include "ImageRecords.h"
#include "QMTypes.h"

// The head of a restore request that the pre-OS task reads and copies.
constexpr DWORD PREOS_REQUEST_SIZE = sizeof(_QM_DISK_RESTORE);
static_assert(PREOS_REQUEST_SIZE == 9685);
constexpr size_t PREOS_IMAGE_PATH_AT = offsetof(_QM_DISK_RESTORE, szImagePath);  // 5720
constexpr size_t PREOS_IMAGE_PATH_CHARS = 272;  // up to the location id
constexpr size_t PREOS_LOCATION_ID_AT = offsetof(_QM_DISK_RESTORE, szUserName);      // 6264
constexpr size_t PREOS_LOCATION_SECTOR_AT = offsetof(_QM_DISK_RESTORE, szPassword);  // 6328
constexpr size_t PREOS_GPT_MARK1_AT = 6648;
constexpr size_t PREOS_GPT_MARK2_AT = 6650;
constexpr size_t PREOS_VERSION_AT = offsetof(_QM_DISK_RESTORE, version);                 // 6848
constexpr size_t PREOS_OPTIONS_AT = offsetof(_QM_DISK_RESTORE, dwOptions);               // 6884
constexpr size_t PREOS_IMAGE_PASSWORD_AT = offsetof(_QM_DISK_RESTORE, szImagePassword);  // 6896
constexpr size_t PREOS_IMAGE_PASSWORD_CHARS = QM_IMAGE_PASSWORD_CHARS;                   // 64
// The destination disk's signature, in the destination record of block 0.
constexpr size_t PREOS_DEST_SIGNATURE_AT = offsetof(_QM_DISK_RESTORE, blocks) +
                                           offsetof(PartitionPairBlock, destinationRecord) +
                                           offsetof(_PT_INFO, dwDiskSignature);
static_assert(PREOS_IMAGE_PATH_AT + PREOS_IMAGE_PATH_CHARS * 2 == PREOS_LOCATION_ID_AT);
static_assert(PREOS_DEST_SIGNATURE_AT == 9030);
// Option bit 8: correct the image path's drive letter before the restore.
constexpr DWORD PREOS_OPT_CORRECT_LETTER = 1u << 8;

// The image fields of a request, each terminated at the end of its field.
struct PreOSImageFields {
    WCHAR szPath[PREOS_IMAGE_PATH_CHARS + 1];
    WCHAR szPassword[PREOS_IMAGE_PASSWORD_CHARS + 1];
    _QM_VERSION version;
    GUID imageGuid;
};
// Reads them from a request of PREOS_REQUEST_SIZE bytes or more.
void ReadPreOSImageFields(const BYTE* pRequest, PreOSImageFields& out);

DWORD PreOSReadU32(const BYTE* pRequest, size_t at);
// The first character of the image path.
WCHAR PreOSImageLetter(const BYTE* pRequest);
bool IsPreOSLetter(WCHAR c);

// True when the data begins with the batch mark 0xFA0000FA.
bool IsPreOSBatch(const BYTE* pData, DWORD cbData);
// Walks a batch of cbData bytes: each packet must begin with "CMBK", carry
// a payload offset of at least 184 and a total of at least that offset plus
// a whole request, and lie within the data; visit(payload, index) is called
// in order, and a non-zero answer ends the walk with it. A packet that
// fails, or a count whose packets do not fit, ends it with error 581 (the
// packets before it visited). A count of 0 visits nothing and answers 0.
DWORD WalkPreOSBatch(BYTE* pData, DWORD cbData,
                     const std::function<DWORD(BYTE* pRequest, DWORD dwIndex)>& visit);

// The drive-letter search over the live disks: the partition that holds the
// image (by the disk signature, or in the GPT form by the disk GUID of the
// partition records, and by its first sector) gives its letter, when it has
// one, to the image path. True when a letter was written. The caller has
// checked the option bit and the drive; dwDisks is the live disk count.
bool CorrectPreOSImageLetter(BYTE* pRequest, IUIDiskInfo& disks, DWORD dwDisks);
