// CUIDiskAdjust: the mixin level that turns the chosen source (a whole disk or
// one partition) and destination into an adjusted destination layout, lets
// the GUI walk and edit it partition by partition (IUIDiskAdjust) and keeps
// the edited result for the feature's request. It owns the three layout
// objects: the whole-disk layout, the single-partition placement and the
// corrector that holds the edited result.
//
// B is the disk operation level (CUIDiskOperationImpl) over a feature
// interface that derives from IUIDiskAdjust. flag is 1 in the clone object
// and 0 in the disk restore object.
//
// Thread promises: the GUI thread calls the slots one at a time. The slots
// that run the layout classes hold the process-wide layout lock
// (LayoutLock.h), since those classes read a process-wide switch that slot 9
// sets for its placement.
#pragma once

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "DiskRecords.h"
#include "IUIDiskAdjust.h"
#include "LayoutRecords.h"
#include "QMResult.h"
#include "base/CommonDrives.h"
#include "disk/CUIDiskOperationImpl.h"
#include "disk/CorrectorEdits.h"
#include "disk/DiskAllcation.h"
#include "disk/DiskConvert.h"
#include "disk/DiskUtil.h"
#include "disk/LayoutLock.h"
#include "disk/NeededSectors.h"
#include "disk/PartitionCorrector.h"
#include "disk/PtAllocation.h"
#include "disk/SystemMigration.h"
#include "disk/UnusedDriveLetters.h"
#include "frame/CodeLog.h"

// Partition kinds and active choices of the multi-disk task slots.
constexpr DWORD PT_KIND_LOGICAL = 2;
constexpr DWORD PT_KIND_PRIMARY = 4;
constexpr DWORD ACTIVE_CHOICE_NEVER = 1;
constexpr DWORD ACTIVE_CHOICE_ACTIVE = 2;
constexpr DWORD ACTIVE_CHOICE_NOT_ACTIVE = 4;
// A partition placed into a region is copied sector by sector below this size.
constexpr UINT64 SECTOR_COPY_BELOW_SECTORS = 40960;
// The u16 at 284 of a GPT destination record laid out as MBR.
constexpr WORD DISK_LAID_OUT_AS_MBR = 2;

// The major version of the back end's operating system (command-pack slot
// 186), kept for the process once known; 0 when it cannot be had.
inline DWORD GetOSMainVer(ICommandPack* pPack) {
    OSVERSIONINFOEXW version{};
    return QMSucceeded(QueryBackEndOSVersion(pPack, &version)) ? version.dwMajorVersion : 0;
}

// Sector counts of a record moved to another sector size, rounded up; the
// bound tables no longer apply and are cleared.
inline void RescaleToSectorSize(_PT_INFO& pt, DWORD dwDestBytesPerSector, _CLUSTER_BOUND* pOwn,
                                _CLUSTER_BOUND* pOther) {
    const DWORD own = PartitionSectorSize(pt);
    pt.u64UsedSectors = RescaleSectorsUp(pt.u64UsedSectors, own, dwDestBytesPerSector);
    pt.u64TotalSectors = RescaleSectorsUp(pt.u64TotalSectors, own, dwDestBytesPerSector);
    pt.dwSectorWord = (pt.dwSectorWord & ~PT_SECTOR_SIZE_MASK) | dwDestBytesPerSector;
    std::memset(pOwn, 0, CLUSTER_BOUND_BLOCK_BYTES);
    std::memset(pOther, 0, CLUSTER_BOUND_BLOCK_BYTES);
}

template <class B, int flag>
class CUIDiskAdjust : public B {
public:
    CUIDiskAdjust() = default;
    CUIDiskAdjust(const CUIDiskAdjust&) = delete;
    CUIDiskAdjust& operator=(const CUIDiskAdjust&) = delete;

    // --- IUIDiskAdjust

    DWORD ApplyAdjust(std::vector<DWORD> partNos) override {  // slot 1
        CAutoCriticalSection hold(g_layoutClassesLock);
        FreeLayoutObjects();
        if (this->m_dwOperationMode == DISK_OP_MODE_SYSTEM && this->m_dwSystemSource[0])
            return AdjustSystem();
        if (this->m_dwOperationMode != DISK_OP_MODE_WHOLE_DISK) return PreparePartitionAdjust();
        return AdjustDisk(0, partNos, this->m_cOptionByte3);
    }
    DWORD ApplyAdjustForPartitions(const DWORD* pPartNos, DWORD dwCount) override {  // slot 3
        if (!pPartNos && dwCount) return QM_ERROR(QMERR_INVALID);
        std::vector<DWORD> partNos;
        if (DWORD code = AppendUIntList(pPartNos, dwCount, partNos)) return code;
        return ApplyAdjust(std::move(partNos));
    }
    DWORD CheckPartitionPosition(_UI_PARTITION_INFO* pInfo) override;   // slot 4
    DWORD ModifyPartition(const _UI_PARTITION_INFO* pInfo) override;    // slot 5
    DWORD GetFirstAdjustPartition(_UI_PARTITION_INFO* pOut) override {  // slot 6
        CAutoCriticalSection hold(g_layoutClassesLock);
        if (!m_pDiskLayout || !m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
        m_pDiskLayout->SetPartitionList(*m_pCorrector);
        return WalkStep(pOut, &CDiskAllcation::GetFirstPartition, false);
    }
    DWORD GetNextAdjustPartition(_UI_PARTITION_INFO* pOut) override {  // slot 7
        CAutoCriticalSection hold(g_layoutClassesLock);
        if (!m_pDiskLayout || !m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
        return WalkStep(pOut, &CDiskAllcation::GetNextPartition, false);
    }
    DWORD GetFreeSpaceInfo(_UI_PARTITION_INFO* pOut) override {  // slot 8
        CAutoCriticalSection hold(g_layoutClassesLock);
        if (!m_pDiskLayout || !m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
        return WalkStep(pOut, &CDiskAllcation::GetFreeSpace, true);
    }
    DWORD GetPartitionAdjustInfo(_UI_PARTITION_INFO* pInOut, UINT64* pMinStart,
                                 UINT64* pMaxStart) override;  // slot 9
    DWORD GetAdjustPartition(_UI_PARTITION_INFO* pOut, UINT64* pMinStart,
                             UINT64* pMaxStart) override {  // slot 10
        CAutoCriticalSection hold(g_layoutClassesLock);
        if (!m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
        if (!pOut || !pMinStart || !pMaxStart) return QM_ERROR(QMERR_INVALID);
        _ADJUST_PT_INFO* pStored = m_pCorrector->GetPartition(this->m_destPartition.cPartNo,
                                                              this->m_sourcePartition.dwBoot != 0);
        if (!pStored) return QM_ERROR(QMERR_ADJUST_PARTITION_MISSING);
        *pMinStart = m_u64PositionRange[0];
        *pMaxStart = m_u64PositionRange[1];
        return ConvertPtInfoToUI(&pStored->ptInfo, pOut);
    }
    DWORD SetPartitionActive(const _UI_PARTITION_INFO* pInfo, DWORD dwActive) override;  // slot 11
    DWORD SetAdjustMode(DWORD dwMode) override {                                         // slot 12
        m_dwAdjustMode = dwMode;
        return 0;
    }
    DWORD GetAdjustMode() override { return m_dwAdjustMode; }                        // slot 13
    DWORD GetAdjustPartitionList(_UI_PARTITION_INFO* pOut, DWORD* pCount) override;  // slot 14
    DWORD IsSuitForSystem(DWORD dwDestDiskNo) override;                              // slot 15
    UINT64 GetSourcePartitionCount() override { return m_sourcePartitions.size(); }  // slot 16
    DWORD GetSourcePartitionAt(_PT_INFO* pOut, DWORD dwIndex) override {             // slot 17
        if (dwIndex >= m_sourcePartitions.size()) return QM_ERROR(QMERR_INDEX_OUT_OF_RANGE);
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        *pOut = m_sourcePartitions[dwIndex];
        return 0;
    }
    DWORD GetSourcePartitionList(std::vector<_PT_INFO>& out) override {  // slot 18
        try {
            out = m_sourcePartitions;
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        return 0;
    }
    void CheckDestDiskInfo() override;                          // slot 19
    BYTE GetAdjustFlag() override { return m_cMbrConversion; }  // slot 20
    DWORD CheckDriveLetterInUse(WORD wLetter) override {        // slot 21
        for (const _PT_INFO& pt : m_sourcePartitions)
            if (pt.cDriveLetter == wLetter) return QM_ERROR(QMERR_LETTER_IN_USE);
        return 0;
    }
    DWORD GetEmptyDiskForSystemMigration(DWORD* pDiskNo, DWORD* pSSD,
                                         DWORD* pHasPartitions) override;  // slot 22
    DWORD ResetPartitionMark(int nPartNo) override {                       // slot 23
        CAutoCriticalSection hold(g_layoutClassesLock);
        if (!m_pCorrector) return QM_ERROR(QMERR_INVALID);
        m_pCorrector->ResetPartitionMark(nPartNo);
        return 0;
    }

    // --- Operations the clone and restore objects call.

    // The whole-disk layout of the source disk's partitions (all of them
    // when the list is empty) on the destination disk. With the system flag
    // (the restore object's system recovery) only the system's partitions
    // take part; with the MBR argument a GPT destination is laid out as MBR.
    DWORD AdjustDisk(DWORD dwSystem, const std::vector<DWORD>& partNos, BYTE cMbr);
    // Partition mode: the destination disk's entries in the placement, the
    // chosen one standing for the source partition.
    DWORD PreparePartitionAdjust();
    // The clone interface's slot 29: 1 when a system (or a whole disk with
    // its boot and system partitions) goes to a USB disk. In the clone chain
    // it overrides that slot without saying so.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
    DWORD IsOptionalCloneOptionAvailable();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    // Copies the record; a GPT partition gets the disk identifier of entry 0
    // of its disk. Always 0; nothing for a null input.
    DWORD FillDynamicDiskGuid(const _PT_INFO* pIn, _PT_INFO* pOut);
    // Drops the whole-disk layout and the placement (the corrector stays).
    void ReleaseLayouts() {
        CAutoCriticalSection hold(g_layoutClassesLock);
        FreeLayoutObjects();
    }
    // 1 when disk d may take a migrated system: no data partition, or none
    // with content; 0 otherwise. *pHasPartitions (may be null) tells whether
    // it holds partitions.
    DWORD IsDiskEmptyForMigration(DWORD dwDiskNo, DWORD* pHasPartitions);

    // --- The multi-disk task slots 6 to 8, 11 and 12.
    DWORD GetPartitionKindChoices(DWORD* pChoices);
    DWORD SetPartitionKind(DWORD dwKind) {
        m_dwPartitionKind = dwKind;
        return 0;
    }
    DWORD GetPartitionKind(DWORD* pKind) {
        if (!pKind) return QM_ERROR(QMERR_INVALID);
        *pKind = m_dwPartitionKind;
        return 0;
    }
    DWORD SetActiveChoice(DWORD dwChoice);
    DWORD GetActiveChoice(DWORD* pChoice);

protected:
    ~CUIDiskAdjust() override { FreeLayoutObjects(); }

    // The system adjustment of a system migration: the system partitions of
    // the disks of the selection laid out at the start of the destination.
    virtual DWORD AdjustSystem();
    // The fit of an explicit list of system partitions (the selection after
    // InitSystemSource; for a restore, partitions of an image disk), for
    // either template flag.
    DWORD AdjustSystemFromSelection();
    // The MBR slot rule: 817 when the destination has no primary slot left
    // for the system partitions (four slots, an extended partition taking one).
    DWORD CheckMbrSlotsForSystem(const std::vector<_PT_INFO>& system, CVirtualDiskAgent* pAgent,
                                 DWORD dwDiskNo);
    // A migration flagged as such takes the style of the system partition.
    void MatchDestStyleToSystemSource(_DISK_INFO& dest) const;
    // The sectors at the start of the destination the system may use.
    UINT64 GetSystemRegionEnd(const _DISK_INFO& dest, DWORD n, std::vector<BYTE>& letters);
    // Steps shared by both system adjustments: the fit within the region
    // (cKeep: the records keep their places), the letters, the corrector.
    DWORD FinishSystemLayout(const _DISK_INFO& dest, UINT64 u64Region, BYTE cKeep,
                             std::vector<BYTE> letters);
    // The letters of the destination's allocated entries (free ones skipped).
    DWORD CollectAllDestLetters(CVirtualDiskAgent* pAgent, std::vector<BYTE>& letters);

    // --- Steps of the restore form (flag 0), in CUIDiskAdjustRestore.inl.

    // With the fit-behind option and an adjust partition list: the sectors
    // up to the first destination partition behind the kept ones (true),
    // never below 0.
    bool FitBehindKeptPartitions(const _DISK_INFO& fresh, UINT64* pEnd);
    // The destination disk's record from the live list: 5 (restore) or 581
    // without an agent.
    DWORD ReadDestDiskInfo(_DISK_INFO* pOut);

    void FreeLayoutObjects() {
        m_pDiskLayout.reset();
        m_pPlacement.reset();
    }
    BYTE CylinderAlign() const { return this->m_dwDestGeometryFlag == 0 ? 1 : 0; }
    DWORD DestSectorSize(const _DISK_INFO& d) const {
        return d.dwBytesPerSector ? d.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    }
    // The stored corrector record that stands for a GUI record.
    _ADJUST_PT_INFO* FindCorrected(const _UI_PARTITION_INFO& ui) {
        return m_pCorrector ? m_pCorrector->GetPartition(ui.cPartNo, ui.dwBoot != 0) : nullptr;
    }
    DWORD WalkStep(_UI_PARTITION_INFO* pOut, DWORD (CDiskAllcation::*pfn)(_PT_INFO*),
                   bool bAlwaysZero) {
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        _PT_INFO pt{};
        if (DWORD code = ((*m_pDiskLayout).*pfn)(&pt); !QMSucceeded(code)) return code;
        const DWORD code = ConvertPtInfoToUI(&pt, pOut);
        return bAlwaysZero ? 0 : code;
    }
    // The bounds of a partition of another sector size at the destination's,
    // else its sizes rescaled; then the FAT minimum on a copy of the layout.
    // Without bRescale a record that cannot be had at that size fails.
    template <class Layout>
    DWORD FitToSectorSize(typename B::InnerDisk& inner, _PT_INFO& pt, DWORD dwDestBps,
                          _CLUSTER_BOUND* pOwn, _CLUSTER_BOUND* pOther, const Layout& layout,
                          bool bForceFat32, bool bRescale);
    // The FAT minimum size on a copy of the layout; forced, the record is
    // sized as FAT32 and, unless it is FAT32, marked sector by sector.
    template <class Layout>
    DWORD ApplyFatMinimum(_PT_INFO& pt, const Layout& layout, bool bForceFat32);
    // A restore's placed partition: a letter A to Z (599), made active
    // unless it is (985 when it cannot be).
    DWORD CheckDestDriveLetter(const _UI_PARTITION_INFO& rec);
    // The letters of the destination disk's entries as they are now.
    std::vector<BYTE> CollectDestLetters(DWORD dwDiskNo, bool bLog);

    UINT64 m_u64PositionRange[2] = {0, 0};
    std::unique_ptr<CDiskAllcation> m_pDiskLayout;
    std::unique_ptr<CPtAllocation> m_pPlacement;
    std::unique_ptr<CPartitionCorrector> m_pCorrector;
    DWORD m_dwAdjustMode = 0;
    DWORD m_dwPartitionKind = 0;
    DWORD m_dwActiveChoice = 0;
    BYTE m_cMbrConversion = 0;
    std::vector<_PT_INFO> m_sourcePartitions;  // no operation of the library adds to it
};

#include "disk/CUIDiskAdjust.inl"
#include "disk/CUIDiskAdjustRestore.inl"
#include "disk/SystemMigration.inl"
