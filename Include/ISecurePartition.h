// ISecurePartition: the feature object of object-type id 54, the pages of
// the secure backup partition, a protected partition in which the back end
// keeps backup images. Slots 29-31 and 33-35 hand the GUI's record to the
// back end unchanged; slot 32 lists the images kept there, their paths
// shown under "QMSecure\". Every slot runs at once on the caller's thread;
// without a command pack each answers error 10 and sends nothing.
#pragma once

#include <cstddef>

#include "IUICommon.h"

constexpr size_t QM_SECURE_PATH_CHARS = 260;

#pragma pack(push, 1)
// One image in the secure partition, as the back end describes it.
struct _SECURE_IMAGE_RECORD {
    BYTE cDescription[600];                   // 0: the back end's, passed on unread
    WCHAR szImagePath[QM_SECURE_PATH_CHARS];  // 600
};
#pragma pack(pop)
static_assert(sizeof(_SECURE_IMAGE_RECORD) == 1120);
static_assert(offsetof(_SECURE_IMAGE_RECORD, szImagePath) == 600);

class QM_API ISecurePartition : public IUICommon {
public:
    static constexpr DWORD kTypeId = 54;

    virtual DWORD SecurePartitionOp29(void* pRecord) = 0;  // slot 29: back-end slot 214
    virtual DWORD SecurePartitionOp30(void* pRecord) = 0;  // slot 30: 215
    virtual DWORD SecurePartitionOp31(void* pRecord) = 0;  // slot 31: 216
    // slot 32: with no array, the number of images into *pCount; with an
    // array of *pCount records, the records (their paths shown under
    // "QMSecure\") and their number in *pCount. Error 581 for a null count
    // or a room whose reply would pass 4 GB, 626 when the reply buffer
    // cannot be had, 588 with the back end's number in *pCount and nothing
    // copied when it names more records than the room; a failure of the
    // back end is returned as it came, the array and count untouched.
    virtual DWORD GetSecureImageList(_SECURE_IMAGE_RECORD* pRecords, DWORD* pCount) = 0;
    virtual DWORD SecurePartitionOp33(void* pRecord) = 0;  // slot 33: 219
    virtual DWORD SecurePartitionOp34(void* pRecord) = 0;  // slot 34: 220
    virtual DWORD SecurePartitionOp35(void* pRecord) = 0;  // slot 35: 221
};
