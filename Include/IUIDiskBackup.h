// IUIDiskBackup: the feature object of object-type id 1, disk, partition and
// system backup. The GUI lists the disks through its IUIDiskInfo part,
// chooses the partitions through IUIBackupDiskOperation (or the whole system
// through its slot 9), the destination through IUIImageOperation and the
// name, options, comment and schedule through IUIBackup, then calls Execute
// (IUICommon slot 7) and follows the backup with slot 15 until its progress
// record's state is 5. Slot 8 (FillTaskInfo) summarises the task built by
// the last Execute into a _QM_TASK_INFO_ (TaskInfo.h).
//
// Every slot runs at once on the caller's thread, except slot 9 of
// IUIBackup given a message id (see there). One GUI thread drives an object
// at a time.
#pragma once

#include <vector>

#include "DiskBackupRecords.h"
#include "IUIBackup.h"
#include "IUIBackupDiskOperation.h"
#include "IUICommon.h"
#include "IUIDiskInfo.h"
#include "IUIImageOperation.h"

class QM_API IUIDiskBackup : public IUICommon,
                             public IUIBackupDiskOperation,
                             public IUIImageOperation,
                             public IUIDiskInfo,
                             public IUIBackup {
public:
    static constexpr DWORD kTypeId = 1;

    // slot 29: the task as the GUI's summary page shows it, a
    // DiskBackupTaskInfo of 3172 + (n - 1) x 336 bytes for n selected
    // partitions (3172 for a stored task). Error 595 before a task mode is
    // chosen (IUIBackup slot 9), 782 for a new task without a partition,
    // 588 with the needed size in *pSize when *pSize is smaller, 581 for a
    // null pointer. A stored task is read from the back end (slot 103).
    virtual DWORD GetTaskInfo(void* pRecord, DWORD* pSize) = 0;
    // slot 30: the used bytes of the system's boot and system partitions;
    // *pBytes is 0 first. Error 581 for null.
    virtual DWORD GetSystemBackupSize(UINT64* pBytes) = 0;
    // slot 31: the one-call task setup from a target file path, its location
    // kind, the selection mode, the system flag and a partition list. Not
    // built: error 778.
    virtual DWORD CreateDiskBackupObject(const _UI_NET_PATH* pTarget, const DWORD* pLocationKind,
                                         BYTE cSelectionMode, BYTE cSystemBackup,
                                         const std::vector<_UI_PARTITION_INFO>& partitions) = 0;
};
