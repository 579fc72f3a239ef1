// IUIBackupDiskOperation: the partitions the user has chosen as the source of
// a backup, clone, restore or disk-management operation, with the
// sector-by-sector flag that goes with the choice, and the one-call choice
// of the whole system. A further interface of the disk features, beside
// their IUICommon and IUIDiskInfo parts; the disk operation interface
// extends it and keeps slots 1 to 9.
#pragma once

#include <vector>

#include "DiskRecords.h"
#include "QMTypes.h"

class QM_API IUIBackupDiskOperation {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIBackupDiskOperation() {}

public:
    // slot 1: appends a copy of the record (the same partition may be chosen
    // twice). Error 581 for a null record.
    virtual DWORD SelectPartition(const _UI_PARTITION_INFO* pInfo) = 0;
    // slot 2: the number of records chosen (a count, not a result code).
    virtual DWORD GetSelectedCount() = 0;
    // slot 3: the record at a position (0 = first chosen); error 782 when
    // the index is not below the count, 581 for a null record; nothing
    // written then.
    virtual DWORD GetSelectedPartition(_UI_PARTITION_INFO* pOut, DWORD dwIndex) = 0;
    // slot 4: the caller's list becomes a copy of the whole selection.
    virtual DWORD GetSelectedList(std::vector<_UI_PARTITION_INFO>& list) = 0;
    // slot 5: with a null array, *pCount = the number chosen and error 8;
    // otherwise the first min(*pCount, number chosen) records, *pCount
    // unchanged. Error 581 for a null count.
    virtual DWORD GetSelectedPartitions(_UI_PARTITION_INFO* pInfos, DWORD* pCount) = 0;
    // slot 6: empties the selection; the flags and the mode stay.
    virtual DWORD ClearSelection() = 0;
    // slot 7: stores the sector-by-sector flag.
    virtual void SetSelectionMode(DWORD dwSectorBySector) = 0;
    // slot 8: the sector-by-sector flag.
    virtual DWORD GetSelectionMode() = 0;
    // slot 9: records the flag and replaces the selection by the boot and
    // system partitions of the live disk list; flag 0 only empties it.
    // Error 1020, with what was found kept, when the boot or the system
    // partition is missing.
    virtual DWORD SelectSystem(DWORD dwFlag) = 0;
};
