// IUIDiskInfo: the disks and partitions of this machine as the GUI sees them,
// read from the process-wide live disk list. A second interface of the disk
// features, beside their IUICommon part.
//
// Every query with a message id follows the asynchronous convention: id 0
// answers at once; any other id queues the query and returns 0 (error 8 when
// it cannot be queued), and the answer {u32 result code, u32 n, n bytes of
// data} reaches the GUI callback as callback(context, message id, answer,
// 8 + n). A queued query never writes the caller's variables or buffers: its
// answer travels in the posted data only.
#pragma once

#include "QMTypes.h"

struct _UI_DISK_INFO;
struct _UI_PARTITION_INFO;
struct _PT_INFO;

class QM_API IUIDiskInfo {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIDiskInfo() {}

public:
    // slot 1: one record per disk of the live list, in its order; the count
    // must be the list's (error 581 otherwise, nothing written), a null array
    // or a count of 0 gives error 9. The list is not loaded here.
    virtual DWORD GetAllDiskInfos(_UI_DISK_INFO* pInfos, DWORD dwCount) = 0;
    // slot 2: the number of disks; an empty list is loaded first. Data
    // posted: u32 count.
    virtual DWORD GetDiskNum(DWORD* pCount, DWORD dwVersion, DWORD dwMsgId, void* lpContext) = 0;
    // slot 3: the number of entries of a disk, unallocated regions included.
    // Data posted: u32 disk number, u32 count.
    virtual DWORD GetPartitionNum(DWORD* pCount, DWORD dwDiskNo, DWORD dwVersion, DWORD dwMsgId,
                                  void* lpContext) = 0;
    // slot 4: the disk's GUI record. Data posted: the 804-byte record.
    virtual DWORD GetDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion, DWORD dwMsgId,
                              void* lpContext) = 0;
    // slot 5: the back end's record of one entry, always at once; an
    // unallocated region is copied out with error 781.
    virtual DWORD GetPtInfo(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut) = 0;
    // slot 6: the GUI record of one entry; an unallocated region gives error
    // 781 with the record filled as free space. Data posted: the 436-byte
    // record.
    virtual DWORD GetPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut,
                                   DWORD dwVersion, DWORD dwMsgId, void* lpContext) = 0;
    // slot 7: queues a rescan of the live list on the list's own worker and
    // returns at once; no GUI message follows it.
    virtual DWORD RefreshDiskAsync() = 0;
    // slot 8: makes the object's disk agent when it has none; error 8 when
    // it cannot be allocated.
    virtual DWORD CreateDiskAgent() = 0;
};
