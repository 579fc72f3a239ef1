// IUIDiskOperation: the choice of a source disk, a destination disk or a
// destination partition and of the system source, with the checks that
// decide whether a source and a destination go together. The disk-operation
// interface of the clone, disk-manager and disk-restore features; it extends
// IUIBackupDiskOperation, whose slots 1 to 9 keep their numbers here.
#pragma once

#include <vector>

#include "DiskRecords.h"
#include "IUIBackupDiskOperation.h"
#include "QMTypes.h"

class QM_API IUIDiskOperation : public IUIBackupDiskOperation {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    ~IUIDiskOperation() override {}

public:
    // slot 10: checks the disk as a source and makes it the source (whole-disk mode).
    virtual DWORD SaveSelectSourceDisk(DWORD dwDiskNo) = 0;
    // slot 11: the source disk; error 782 when none is chosen (nothing written).
    virtual DWORD GetSourceDisk(DWORD* pDiskNo) = 0;
    // slot 12: checks the disk as destination for the current source and makes
    // it the destination; the list names the source partitions to copy (empty:
    // all of them).
    virtual DWORD SaveSelectDestDisk(DWORD dwDiskNo, std::vector<DWORD> partNos) = 0;
    // slot 13: slot 12 with the partition numbers as an array.
    virtual DWORD SaveSelectDestDiskList(DWORD dwDiskNo, const DWORD* pPartNos, DWORD dwCount) = 0;
    // slot 14: the destination disk; error 782 when none is chosen.
    virtual DWORD GetDestDisk(DWORD* pDiskNo) = 0;
    // slot 15: checks the partition as destination for the first selected
    // source partition and makes it the destination (partition mode).
    virtual DWORD SaveSelectDestPartition(const _UI_PARTITION_INFO* pInfo) = 0;
    // slot 16: the destination partition record.
    virtual DWORD GetDestPartition(_UI_PARTITION_INFO* pOut) = 0;
    // slots 17, 18: the ignore-bad-data flag (the selection level's).
    virtual void SetBackupValue(DWORD dwIgnoreBadData) = 0;
    virtual DWORD GetBackupValue() = 0;
    // slot 19: 0 empties the selection (mode none); otherwise the selection
    // becomes the system source (system mode).
    virtual void SetSystemRecoveryFlag(DWORD dwFlag) = 0;
    // slot 20: the list becomes the system source.
    virtual void InitSystemSource(const std::vector<_UI_PARTITION_INFO>& list) = 0;
    // slot 21: finds the system source and takes it.
    virtual void InitSystemSourceEx(DWORD dwValue) = 0;
    // slot 22: the region option byte.
    virtual void SetSystemOption(BYTE cOption) = 0;
    // slot 23: 1 in system mode, else 0.
    virtual DWORD IsSystemMode() = 0;
    // slot 24: 1 when the system source can go to that disk where it lies now.
    virtual DWORD IsSuitForSystemRecovery(DWORD dwDestDiskNo) = 0;
    // slot 25: 1 when the system source lies on one disk (or the flag is 0).
    virtual DWORD SetSystemRecoveryFlagEx(DWORD dwFlag) = 0;
    // slot 26: 1 when a system source is found.
    virtual DWORD HasSystemSource() = 0;
    // slot 27: the destination geometry flag, applied to the destination disk.
    virtual void SetDestGeometryFlag(DWORD dwFlag) = 0;
    // slot 28
    virtual DWORD GetDestGeometryFlag() = 0;
    // slot 29: the destination disk, without any check.
    virtual void SetDestDisk(DWORD dwDiskNo) = 0;
    // slot 30: the selection level's option value.
    virtual void SetBackupOptionByte(BYTE cValue) = 0;
    // slots 31 to 34: option bytes 1 to 3.
    virtual void SetOptionByte1(BYTE cValue) = 0;
    virtual BYTE GetOptionByte1() = 0;
    virtual void SetOptionByte2(BYTE cValue) = 0;
    virtual void SetOptionByte3(BYTE cValue) = 0;
    // slot 35: every cached disk gets back the geometry first read.
    virtual void RestoreDiskGeometry() = 0;
};
