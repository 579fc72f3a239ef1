// IUIImageMount: the feature object of object-type id 8, which shows
// partitions stored in a backup image as drive letters of this computer and
// takes such letters away again. The GUI names the image and selects a
// version (IUIImage), reads its partitions (IUIImageDiskInfo), adds one
// pending mount per partition (slot 30) and calls Execute (IUICommon slot
// 7), which sends the whole pending list as one request. Mounted images are
// listed by IUICommon slots 13 and 14.
//
// Slots 29 and 30 and Execute run on the caller's thread and share the
// pending list without a lock: one GUI thread at a time. Slot 31 with a
// message id runs the dismount on the shared pool and posts the 8-byte
// {u32 result code, u32 0} through the GUI callback; WaitForAllThreadExit
// does not wait for that answer.
#pragma once

#include "IUICommon.h"
#include "IUIImage.h"
#include "IUIImageDiskInfo.h"
#include "ImageMountRecords.h"

class QM_API IUIImageMount : public IUICommon, public IUIImageDiskInfo, public IUIImage {
public:
    static constexpr DWORD kTypeId = 8;

    virtual DWORD ClearPendingMounts() = 0;  // slot 29
    // slot 30: appends a mount of the partition, stored in the version, as
    // the letter (either case). Error 989 for a file system other than FAT12,
    // FAT16, FAT32, NTFS and ReFS, 581 for a null record or a letter outside
    // A-Z; the list is then unchanged.
    virtual DWORD AddMount(const _QM_VERSION* pVersion, const _UI_PARTITION_INFO* pPartition,
                           char cLetter) = 0;
    // slot 31: dismounts the letter (either case; 581 outside A-Z, 773
    // without a command pack). dwValue reaches the back end unchanged. With
    // message id 0 the back end's result; else 0 at once and the result in
    // the callback's payload.
    virtual DWORD Unmount(char cLetter, DWORD dwValue, DWORD dwMsgId, void* lpContext) = 0;
};
