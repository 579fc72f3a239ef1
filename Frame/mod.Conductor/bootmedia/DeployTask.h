// CDeployTask: the deployment client of a machine booted from the network,
// a plain member of the root object. This part of it fits a restored image
// to a larger destination disk: after the restore object has adjusted the
// image's layout to the destination, AutoFillDstDisk spreads the free space
// at the end over the partitions that can grow and moves the others towards
// the end, applying every change through the restore object's layout
// adjustment, and keeps the final layout.
//
// Thread promises: none of its own; called on one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "DiskRecords.h"
#include "QMTypes.h"

class IUIDiskRestore;

// The calls the fill makes on the disk restore object, so that they can be
// scripted. The slots named are those of the restore object's interfaces.
class IDeployRestoreTarget {
public:
    virtual ~IDeployRestoreTarget() = default;
    virtual DWORD CheckPartitionPosition(_UI_PARTITION_INFO* pInfo) = 0;       // IUIDiskAdjust 4
    virtual DWORD ModifyPartition(const _UI_PARTITION_INFO* pInfo) = 0;        // IUIDiskAdjust 5
    virtual DWORD GetFirstAdjustPartition(_UI_PARTITION_INFO* pOut) = 0;       // IUIDiskAdjust 6
    virtual DWORD GetNextAdjustPartition(_UI_PARTITION_INFO* pOut) = 0;        // IUIDiskAdjust 7
    virtual DWORD GetFreeSpaceInfo(_UI_PARTITION_INFO* pOut) = 0;              // IUIDiskAdjust 8
    virtual DWORD GetImageDiskInfo(DWORD dwDiskPos, _UI_DISK_INFO* pOut) = 0;  // IUIImageDiskInfo 3
    virtual DWORD GetDestDisk(DWORD* pDiskNo) = 0;                       // IUIDiskOperation 14
    virtual DWORD GetDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut) = 0;  // IUIDiskInfo 4
};

// The target over a disk restore object (borrowed: it must outlive the target).
std::unique_ptr<IDeployRestoreTarget> MakeDeployRestoreTarget(IUIDiskRestore* pRestore);

// A walk of the adjusted layout stops after this many entries.
constexpr size_t DEPLOY_MAX_LAYOUT_ENTRIES = 1024;
// A partition smaller than this does not grow.
constexpr UINT64 DEPLOY_MIN_EXPANDABLE_BYTES = 0x40000000ull;
// Neither disk GPT: the destination is used up to this many bytes.
constexpr UINT64 DEPLOY_MBR_LIMIT_BYTES = 0x20000000000ull;

class CDeployTask {
public:
    using Layout = std::vector<_UI_PARTITION_INFO>;

    CDeployTask() = default;
    CDeployTask(const CDeployTask&) = delete;
    CDeployTask& operator=(const CDeployTask&) = delete;

    // The restore object the fill works on (borrowed); null drops it.
    void SetRestoreObject(IUIDiskRestore* pRestore);
    // The same through a target of the caller's (tests script it).
    void SetRestoreTarget(std::unique_ptr<IDeployRestoreTarget> pTarget) {
        m_pTarget = std::move(pTarget);
    }
    // The layout AutoFillDstDisk left, as last collected.
    const Layout& FinalLayout() const { return m_finalLayout; }

    // Grows and places the adjusted layout on the destination; every failure
    // ends it (logged), what was applied before staying applied.
    void AutoFillDstDisk();
    // The restore object's adjusted layout, partitions and free regions in
    // disk order; empty without a restore object.
    void CollectAdjustLayout(Layout& out);
    // Checks, then applies one partition (IUIDiskAdjust slots 4 and 5); 9
    // without a restore object.
    DWORD AdjustPartition(_UI_PARTITION_INFO& rec);
    // The partitions packed from sector 2048 on, then the free region behind
    // them up to the destination size.
    DWORD PackPartitions(const Layout& in, Layout& out, UINT64 u64DestBytes);
    // The sizes of the partitions that can grow; the indexes of the free
    // regions, last first.
    static void SumExpandableSpace(UINT64& u64Total, std::vector<size_t>& freeIndexes,
                                   const Layout& layout);
    // Shares the trailing free region out, last partition first, and moves
    // the partitions that cannot grow up to the end; the trailing region is
    // taken off the layout.
    DWORD DistributeFreeSpace(const _UI_DISK_INFO& image, _UI_DISK_INFO& dest, Layout& layout,
                              UINT64 u64Total, UINT64 u64LimitBytes, bool& bChanged);
    // Packs the partitions from sector 1024 on and lets the last expandable
    // NTFS partition take the space at the end, the partitions behind it
    // moved there.
    DWORD FixupPlacement(const _UI_DISK_INFO& dest, Layout& layout, UINT64 u64LimitBytes);
    // Moves the partition so that it ends before the limit sector (0: none).
    static void ClampPartitionEnd(_UI_PARTITION_INFO& rec, UINT64 u64Limit);
    // The disk's cylinder size in sectors, at least 32.
    static UINT64 GetLayoutGap(const _UI_DISK_INFO& disk);
    static bool IsExpandablePartition(const _UI_PARTITION_INFO& rec);

private:
    // The steps after the layout was collected.
    void FillLayout(const Layout& current);

    std::unique_ptr<IDeployRestoreTarget> m_pTarget;
    Layout m_finalLayout;
};
