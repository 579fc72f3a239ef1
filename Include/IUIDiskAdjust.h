// IUIDiskAdjust: the adjusted destination layout of a clone or restore. The
// GUI has the layout built for the chosen source and destination, walks it
// partition by partition and edits it; the feature keeps the edited result
// for its request. A second interface of the clone and disk-restore features.
#pragma once

#include <vector>

#include "DiskRecords.h"
#include "QMTypes.h"

class QM_API IUIDiskAdjust {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIDiskAdjust() {}

public:
    // slot 1: builds the adjusted layout for the operation mode; the numbers
    // name the source partitions of a whole-disk layout (empty: all).
    virtual DWORD ApplyAdjust(std::vector<DWORD> partNos) = 0;
    // slot 2: answers 0.
    virtual DWORD AdjustReserved2(void*, DWORD) { return 0; }
    // slot 3: slot 1 with the numbers as an array.
    virtual DWORD ApplyAdjustForPartitions(const DWORD* pPartNos, DWORD dwCount) = 0;
    // slot 4: checks and corrects one edited partition; the corrected values
    // are written back. The layout is not changed.
    virtual DWORD CheckPartitionPosition(_UI_PARTITION_INFO* pInfo) = 0;
    // slot 5: stores the edited size, start, file system, type and cluster size.
    virtual DWORD ModifyPartition(const _UI_PARTITION_INFO* pInfo) = 0;
    // slots 6, 7: the first and next partition of the whole-disk layout
    // (781 for a free region).
    virtual DWORD GetFirstAdjustPartition(_UI_PARTITION_INFO* pOut) = 0;
    virtual DWORD GetNextAdjustPartition(_UI_PARTITION_INFO* pOut) = 0;
    // slot 8: the free region after the walk's cursor.
    virtual DWORD GetFreeSpaceInfo(_UI_PARTITION_INFO* pOut) = 0;
    // slot 9: places the partition-mode source in the chosen destination
    // region and reports its allowed start range.
    virtual DWORD GetPartitionAdjustInfo(_UI_PARTITION_INFO* pInOut, UINT64* pMinStart,
                                         UINT64* pMaxStart) = 0;
    // slot 10: the placed partition with the last start range.
    virtual DWORD GetAdjustPartition(_UI_PARTITION_INFO* pOut, UINT64* pMinStart,
                                     UINT64* pMaxStart) = 0;
    // slot 11: sets (1) or clears (0) the active bit of one partition.
    virtual DWORD SetPartitionActive(const _UI_PARTITION_INFO* pInfo, DWORD dwActive) = 0;
    // slots 12, 13: the adjust mode, read by the feature.
    virtual DWORD SetAdjustMode(DWORD dwMode) = 0;
    virtual DWORD GetAdjustMode() = 0;
    // slot 14: the partition-mode destination as partitions and free
    // regions; *pCount is the capacity in and the length out.
    virtual DWORD GetAdjustPartitionList(_UI_PARTITION_INFO* pOut, DWORD* pCount) = 0;
    // slot 15: whether the system fits on that disk (a trial fit).
    virtual DWORD IsSuitForSystem(DWORD dwDestDiskNo) = 0;
    // slots 16 to 18: the source partition list.
    virtual UINT64 GetSourcePartitionCount() = 0;
    virtual DWORD GetSourcePartitionAt(_PT_INFO* pOut, DWORD dwIndex) = 0;
    virtual DWORD GetSourcePartitionList(std::vector<_PT_INFO>& out) = 0;
    // slot 19: decides whether a GPT destination is laid out as MBR.
    virtual void CheckDestDiskInfo() = 0;
    // slot 20: that decision.
    virtual BYTE GetAdjustFlag() = 0;
    // slot 21: 819 when a source partition carries the letter.
    virtual DWORD CheckDriveLetterInUse(WORD wLetter) = 0;
    // slot 22: a destination disk for a system migration; 1 when found.
    virtual DWORD GetEmptyDiskForSystemMigration(DWORD* pDiskNo, DWORD* pSSD,
                                                 DWORD* pHasPartitions) = 0;
    // slot 23: clears a partition's mark (negative: every partition's).
    virtual DWORD ResetPartitionMark(int nPartNo) = 0;
};
