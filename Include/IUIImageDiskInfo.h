// IUIImageDiskInfo: the disks and partitions stored in the selected version
// of an image, by position. A further interface of the features that show a
// stored layout (the image mount object). Without a selected layout every
// slot answers error 776.
#pragma once

#include "QMTypes.h"

struct _UI_DISK_INFO;
struct _UI_PARTITION_INFO;

class QM_API IUIImageDiskInfo {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIImageDiskInfo() {}

public:
    // slot 1: the number of stored disks; builds the list the other slots
    // read, so it is asked first.
    virtual DWORD GetImageDiskCount(DWORD* pCount) = 0;
    virtual DWORD GetImagePartitionCount(DWORD* pCount, DWORD dwDiskPos) = 0;  // slot 2
    virtual DWORD GetImageDiskInfo(DWORD dwDiskPos, _UI_DISK_INFO* pOut) = 0;  // slot 3
    virtual DWORD GetImagePartitionInfo(DWORD dwDiskPos, DWORD dwPartPos,
                                        _UI_PARTITION_INFO* pOut) = 0;  // slot 4
};
