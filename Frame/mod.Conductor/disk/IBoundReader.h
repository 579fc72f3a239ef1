// IBoundReader: where a partition bounder gets the layout blob of a disk, a
// live one or one stored in an image. The blob stays the reader's (valid
// until its next call or its destruction) and holds no more entries than the
// reader vouches for; the bounder copies what it needs at once.
#pragma once

#include <string>

#include "DiskRecords.h"

class IBoundReader {
public:
    virtual ~IBoundReader() = default;  // slot 0
    // The blob of disk `dwDiskNo` of an image, or null.
    virtual const _DISK_LAYOUT* GetDiskAdjustSize(DWORD dwDiskNo, std::u16string strImagePath,
                                                  std::u16string strPassword,
                                                  const void* pVersion) = 0;  // slot 1
    // The blob of a live disk, or null.
    virtual const _DISK_LAYOUT* GetLocalDiskAdjustSize(DWORD dwDiskNo) = 0;  // slot 2
    // Deletes the reader.
    virtual void Release() = 0;  // slot 3
};
