// CUIDiskClone: the feature object of object-type id 5, the clone wizards.
// The GUI chooses a source disk or partition and a destination through the
// disk operation slots, lets the layout adjustment fit the source to the
// destination, sets the options and calls Execute. A disk clone (mode 0) or
// partition clone (mode 1) is built into a _QM_DISK_CLONE request, queued
// with the tasks pushed before it (IUIMultiDiskTask slot 3) and sent to
// command-pack slot 93; the live disk list is dropped afterwards so that the
// next query reloads it. The system clone (mode 2, SystemClone.cpp) builds
// its request from the selected system partitions and the fitted layout and
// sends it straight to slot 93, then reports its usage statistics
// (CloneStatistics.h); the live lists stay. The conversion into
// virtual-disk files (mode 3, VirtualDiskConversion.cpp) sends one request
// to command-pack slot 87. Mode 4 (nothing chosen) answers 853 unless
// IUICommon slot 23 was called.
//
// Chain (outermost first): CUIMultiDiskTask < CUIVMDiskOperationImpl <
// CUIDiskAdjust < CUIDiskOperationImpl < CUIBackupDiskOperationImpl <
// CUIDiskInfoImpl < CUICommonImpl < IUIClone, every flag 1.
//
// Thread promises: every slot runs on the caller's thread; one GUI thread
// drives the object at a time. The request body has no lock of its own.
#pragma once

#include <vector>

#include "DiskCloneRecords.h"
#include "IUIClone.h"
#include "base/CUICommonImpl.h"
#include "clone/CUIMultiDiskTask.h"
#include "clone/CUIVMDiskOperationImpl.h"
#include "disk/CUIBackupDiskOperationImpl.h"
#include "disk/CUIDiskAdjust.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/CUIDiskOperationImpl.h"

using CUIDiskCloneBase = CUIMultiDiskTask<
    CUIVMDiskOperationImpl<
        CUIDiskAdjust<CUIDiskOperationImpl<CUIBackupDiskOperationImpl<
                                               CUIDiskInfoImpl<CUICommonImpl<IUIClone>>, true>,
                                           CloneDiskOperationSwitches>,
                      1>,
        1>,
    _QM_DISK_CLONE, 1>;

// The whole codes of the object.
constexpr DWORD CLONEERR_EXECUTE_MODE =
    QMMakeResult(32, QMERR_CLONE_MODE_UNSUPPORTED);                                    // 0x02017355
constexpr DWORD CLONEERR_PUSH_MODE = QMMakeResult(918, QMERR_CLONE_MODE_UNSUPPORTED);  // 0x39617355
constexpr DWORD CLONEERR_NO_DEST_DISK = QMMakeResult(955, QMERR_FAILED);               // 0x3BB17001
constexpr DWORD CLONEERR_DISK_NO_AGENT = QMMakeResult(68, QMERR_FAILED);               // 0x04417001
constexpr DWORD CLONEERR_DISK_ALLOCATION = QMMakeResult(105, QMERR_NO_MEMORY);         // 0x06917008
constexpr DWORD CLONEERR_DISK_NO_LAYOUT =
    QMMakeResult(152, QMERR_EMPTY_ADJUSTED_LAYOUT);                                  // 0x0981731D
constexpr DWORD CLONEERR_PARTITION_ALLOCATION = QMMakeResult(309, QMERR_NO_MEMORY);  // 0x13517008
constexpr DWORD CLONEERR_PARTITION_NO_LAYOUT =
    QMMakeResult(322, QMERR_EMPTY_ADJUSTED_LAYOUT);  // 0x1421731D
constexpr DWORD CLONEERR_PARTITION_NO_AGENT =
    QMMakeResult(396, QMERR_CLONE_NO_AGENT);  // 0x18C1700C
static_assert(CLONEERR_EXECUTE_MODE == 0x02017355 && CLONEERR_PUSH_MODE == 0x39617355);
static_assert(CLONEERR_NO_DEST_DISK == 0x3BB17001 && CLONEERR_DISK_NO_LAYOUT == 0x0981731D);
static_assert(CLONEERR_PARTITION_NO_LAYOUT == 0x1421731D &&
              CLONEERR_PARTITION_NO_AGENT == 0x18C1700C);
constexpr DWORD CLONEERR_SYSTEM_INCOMPLETE =
    QMMakeResult(661, QMERR_SYSTEM_CLONE_INCOMPLETE);                                  // 0x29517009
constexpr DWORD CLONEERR_SYSTEM_ALLOCATION = QMMakeResult(672, QMERR_NO_MEMORY);       // 0x2A017008
constexpr DWORD CLONEERR_SYSTEM_NO_PLACE = QMMakeResult(719, QMERR_ADJUST_NOT_FOUND);  // 0x2CF1731D
static_assert(CLONEERR_SYSTEM_INCOMPLETE == 0x29517009 &&
              CLONEERR_SYSTEM_ALLOCATION == 0x2A017008 && CLONEERR_SYSTEM_NO_PLACE == 0x2CF1731D);

// The block flags with the system marks of a system clone's source
// partition: basic MBR with boot gets bits 2 and 3; GPT bit 2 for system and
// bit 3 for boot once either is set; a dynamic MBR partition none.
BYTE SystemBootMarks(BYTE cFlags, const _UI_PARTITION_INFO& entry);

class CUIDiskClone : public CUIDiskCloneBase {
public:
    CUIDiskClone();
    CUIDiskClone(const CUIDiskClone&) = delete;
    CUIDiskClone& operator=(const CUIDiskClone&) = delete;

    // --- IUICommon.
    DWORD GetType() override { return IUIClone::kTypeId; }                    // slot 6
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;  // slot 7

    // --- IUIClone slots 29 to 31 are the layout adjustment's and the disk
    // operation level's (IsOptionalCloneOptionAvailable, Set/GetCloneOption).

    // --- IUIMultiDiskTask slot 3: builds the request of the current
    // selection and queues it. 0x3BB17001 without a destination disk; the
    // builder's or the queue's failure otherwise, with the queue as it was.
    DWORD Push() override;

    // --- IUIVMDiskAdjust is the virtual-machine level's.

    // Modes 0 and 1 (Execute): push, send the queue, drop the live list.
    DWORD ExecuteQueuedClone();
    // Mode 2: one block per selected system partition, placed by the
    // fitted layout, sent to slot 93 (not queued), then the statistics
    // report; the slot's result, or 0x29517009 (no selection, agent or
    // layout), 0x2A017008, 0x2CF1731D (a partition the layout does not
    // place) or a read's failure, with nothing sent or reported.
    DWORD ExecuteSystemClone();
    // The system marks of block i from its source partition
    // (SystemBootMarks), only after InitSystemSource.
    void MarkSystemBootBlock(DWORD i, const _UI_PARTITION_INFO& entry);
    // Mode 3: a request for every partition of the virtual disks the
    // virtual-machine level set up, sent to slot 87; Execute drops the live
    // lists afterwards as after modes 0 and 1. 1 without a disk agent,
    // 0x245 for a machine name or path that would not stay in its folder or
    // field, 0x31D for a layout without partitions or one whose count differs
    // from its chosen partitions; nothing is sent then.
    DWORD ExecuteVirtualDiskConversion();
    // The request of the current selection by mode, wrapped as the pending
    // packet: mode 0 the disk clone, mode 1 the partition clone; another
    // mode builds nothing and answers 0 once IUICommon slot 23 was called,
    // else 0x39617355.
    DWORD BuildCloneRequest();
    // Mode 0: a block per partition of the destination layout (one for a
    // dynamic source), with room for the larger of the source's partition
    // count + 1 and the layout's count. A source without partitions builds
    // nothing and answers 0.
    DWORD BuildDiskCloneRequest();
    // Mode 1: one block, the first selected partition onto the destination
    // partition of the layout, with its live record. 797 without a selected
    // source partition, before anything is read.
    DWORD BuildPartitionCloneRequest();
    // The block's volume state bit from a partition record (clears it first).
    void ApplyVolumeStateFlag(PartitionPairBlock& block, const _PT_INFO& record) const;

    // The last request built (empty before the first build and after a
    // failed one).
    const std::vector<BYTE>& LastCloneRequest() const { return m_request; }
    // The last conversion body built (VirtualDiskConversion.cpp); wiped
    // and emptied at the next conversion and by the destructor.
    const std::vector<BYTE>& LastConversionRequest() const { return m_conversion; }

protected:
    ~CUIDiskClone() override;

private:
    // A fresh zeroed request with room for n blocks, the option nibble, the
    // stamp and the kind set; 0 or the allocation code given.
    DWORD AllocateRequest(DWORD dwBlocks, DWORD dwKind, DWORD dwNoMemory);
    _QM_DISK_CLONE& Request() { return *reinterpret_cast<_QM_DISK_CLONE*>(m_request.data()); }
    PartitionPairBlock& BlockAt(DWORD i);
    void DropRequest() { m_request.clear(); }
    // Flag bits 1, 7, 9 and 26-31, which both builders set alike.
    DWORD CommonFlagBits() const;
    // The basic source's blocks (step 5 of the disk clone).
    DWORD FillBasicBlocks(CVirtualDiskAgent& agent, const std::vector<_PT_INFO>& layout);
    // The dynamic source's one block.
    void FillDynamicBlock(CVirtualDiskAgent& agent, const _DISK_INFO& source);
    // Step 7 of the clone builds: bit 21 and each block's copy marks when
    // sector by sector, else bit 5 from the raw-copy flag.
    void ApplyCopyModeFlags();
    // Every block's destination offline bit from the destination disk.
    void MarkDestinationOffline(const _DISK_INFO& dest);
    // The system clone's body, under the layout lock; 0 or the failure.
    DWORD BuildSystemCloneRequest();
    // The system clone's blocks, one per selected partition.
    DWORD FillSystemBlocks(CVirtualDiskAgent& agent, const _DISK_INFO& dest);
    // The system partition record and bits 24-25 (system-source flag set).
    void FillSystemRecord();
    // Block 0's third record on a GPT destination: partition 0 of the
    // destination when its kind is 2 or 4; zero otherwise.
    void FillGptThirdRecord(CVirtualDiskAgent& agent);
    // The destination layout's partitions, in order.
    DWORD CopyLayoutPartitions(std::vector<_PT_INFO>& out);

    std::vector<BYTE> m_request;  // the last clone request built
    // The conversion into virtual-disk files (VirtualDiskConversion.cpp).
    void DropConversion();
    std::vector<BYTE> m_conversion;  // the last conversion body
};
