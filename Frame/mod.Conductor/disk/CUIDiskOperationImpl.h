// CUIDiskOperationImpl: the mixin level that gives a feature IUIDiskOperation,
// the choice of a source disk, a destination disk or a destination partition
// and of the system source, and the checks that decide whether a source and a
// destination go together. The clone object, the disk manager and the disk
// restore object stand on it; the layout adjustment above reads its fields.
//
// Base is the source selection level (CUIBackupDiskOperationImpl over the
// disk-list mixin) over a feature interface that derives from
// IUIDiskOperation. Switches names what differs per feature (see
// CloneDiskOperationSwitches): whether the source disk is refused as the
// destination, the destination letter check, how the system source reads a
// disk's entries, and the inner disk type that reads the source side.
//
// Thread promises: none of its own. The GUI thread that drives the object
// calls these slots one at a time; every disk query runs at once on that
// thread, and the agent and the live list lock themselves.
#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "DiskRecords.h"
#include "IUIDiskOperation.h"
#include "QMResult.h"
#include "disk/CUIBackupDiskOperationImpl.h"
#include "disk/DiskConvert.h"
#include "disk/DiskUtil.h"
#include "disk/InnerVDisk.h"
#include "disk/LayoutUnit.h"
#include "disk/NeededSectors.h"
#include "disk/PartitionSizeRules.h"
#include "frame/CodeLog.h"

constexpr DWORD DISK_NONE = 0xFFFFFFFF;  // no disk chosen
constexpr BYTE DISK_NO_NONE_BYTE = 0xFF;
// The disk a geometry override names when the mode has no destination disk.
constexpr DWORD GEOMETRY_NO_DISK = 255;

// The destination letter check of a feature whose destination cannot clash
// with its source's letters: nothing to refuse.
struct CNoDestLetterCheck {
    template <class Owner>
    CNoDestLetterCheck(BYTE, Owner&) {}
    DWORD Check() const { return 0; }
};

// The switches of the clone object and the disk manager. The disk restore
// object has its own: the source disk may be the destination, its letter
// check compares with the path of the image being restored, its system
// source reads a disk's entries through their GUI records, and its inner
// disk reads the restored layout.
struct CloneDiskOperationSwitches {
    static constexpr bool kRefuseSourceAsDestination = true;
    using DestLetterCheck = CNoDestLetterCheck;
    static constexpr bool kSystemSourceThroughUIRecords = false;
    using InnerDisk = CInnerVDisk;
};

// The EFI system partition a system migration creates: FAT32, type 0x0B,
// label "EFI", 300 MiB from sector 64, bytes per sector 512 when 0; other
// fields keep their values.
void InitEfiPartitionRecord(_PT_INFO& pt);

// Whether two extents [start, start + total + hidden - 1] share a sector; an
// empty extent shares none, and an end past the last sector stops there.
bool PartitionExtentsOverlap(const _PT_INFO& a, const _PT_INFO& b);

template <class Base, class Switches>
class CUIDiskOperationImpl : public Base {
public:
    using InnerDisk = typename Switches::InnerDisk;

    CUIDiskOperationImpl() {
        m_destPartition.cDiskNo = DISK_NO_NONE_BYTE;
        m_sourcePartition.cDiskNo = DISK_NO_NONE_BYTE;
    }

    // --- IUIDiskOperation slots 10 to 35 (17, 18 and 30 are the level below's).

    DWORD SaveSelectSourceDisk(DWORD dwDiskNo) override {  // slot 10
        InnerDisk inner = MakeInnerDisk();
        if (DWORD code = IsDiskSupport(&inner, dwDiskNo, 0); !QMSucceeded(code)) return code;
        _DISK_INFO disk{};
        if (!QMSucceeded(inner.GetDiskInfo(dwDiskNo, &disk))) disk = _DISK_INFO{};
        if (disk.wFlags & DISK_FLAG_DYNAMIC) {
            if (DWORD code = CheckOneSectorSize(inner, dwDiskNo); !QMSucceeded(code)) return code;
        }
        this->m_dwOperationMode = DISK_OP_MODE_WHOLE_DISK;
        m_dwSourceDisk = dwDiskNo;
        QM_LOG(3, "[Conductor] User select source disk = %d\n", dwDiskNo);
        return 0;
    }
    DWORD GetSourceDisk(DWORD* pDiskNo) override {  // slot 11
        if (!pDiskNo) return QM_ERROR(QMERR_INVALID);
        if (m_dwSourceDisk == DISK_NONE) return QM_ERROR(QMERR_INDEX_OUT_OF_RANGE);
        *pDiskNo = m_dwSourceDisk;
        return 0;
    }
    DWORD SaveSelectDestDisk(DWORD dwDiskNo, std::vector<DWORD> partNos) override {  // slot 12
        return SelectDestDisk(dwDiskNo, partNos);
    }
    DWORD SaveSelectDestDiskList(DWORD dwDiskNo, const DWORD* pPartNos,
                                 DWORD dwCount) override {  // slot 13
        if (!pPartNos && dwCount) return QM_ERROR(QMERR_INVALID);
        std::vector<DWORD> partNos;
        if (DWORD code = AppendUIntList(pPartNos, dwCount, partNos)) return code;
        return SelectDestDisk(dwDiskNo, partNos);
    }
    DWORD GetDestDisk(DWORD* pDiskNo) override {  // slot 14
        if (!pDiskNo) return QM_ERROR(QMERR_INVALID);
        if (m_dwDestDisk == DISK_NONE) return QM_ERROR(QMERR_INDEX_OUT_OF_RANGE);
        *pDiskNo = m_dwDestDisk;
        return 0;
    }
    DWORD SaveSelectDestPartition(const _UI_PARTITION_INFO* pInfo) override;  // slot 15
    DWORD GetDestPartition(_UI_PARTITION_INFO* pOut) override {               // slot 16
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        *pOut = m_destPartition;
        return 0;
    }
    void SetSystemRecoveryFlag(DWORD dwFlag) override {  // slot 19
        this->m_selectedList.clear();
        if (!dwFlag) {
            this->m_dwOperationMode = DISK_OP_MODE_NONE;
            return;
        }
        std::vector<_PT_INFO> list;
        const DWORD code = GetSystemSourceList(list);
        if (QMSucceeded(code) && !list.empty() && SelectRecords(list)) {
            this->m_dwOperationMode = DISK_OP_MODE_SYSTEM;
            return;
        }
        QM_LOG(3, "[Conductor] SetSystemRecoveryFlag line : %d\n", __LINE__);
    }
    void InitSystemSource(const std::vector<_UI_PARTITION_INFO>& list) override {  // slot 20
        if (list.empty()) {
            QM_LOG(3, "[Conductor] InitSystemSource line : %d\n", __LINE__);
            return;
        }
        try {
            this->m_selectedList = list;
        } catch (const std::bad_alloc&) {
            QM_LOG(3, "[Conductor] InitSystemSource line : %d\n", __LINE__);
            return;
        }
        this->m_dwOperationMode = DISK_OP_MODE_SYSTEM;
        this->m_dwSystemSource[0] = 1;
        this->m_dwSystemSource[1] = 1;
        m_dwSourceDisk = list.front().cDiskNo;
    }
    void InitSystemSourceEx(DWORD dwValue) override {  // slot 21
        std::vector<_PT_INFO> list;
        if (!QMSucceeded(GetSystemSource(list)) || !SelectRecords(list)) {
            QM_LOG(3, "[Conductor] InitSystemSource line : %d\n", __LINE__);
            return;
        }
        this->m_dwOperationMode = DISK_OP_MODE_SYSTEM;
        this->m_dwSystemSource[0] = dwValue;
        this->m_dwSystemSource[1] = 0;
        m_dwSourceDisk = list.front().cDiskNo;
    }
    void SetSystemOption(BYTE cOption) override { m_cRegionOption = cOption; }  // slot 22
    DWORD IsSystemMode() override {                                             // slot 23
        return this->m_dwOperationMode == DISK_OP_MODE_SYSTEM ? 1 : 0;
    }
    DWORD IsSuitForSystemRecovery(DWORD dwDestDiskNo) override;  // slot 24
    DWORD SetSystemRecoveryFlagEx(DWORD dwFlag) override {       // slot 25
        std::vector<_PT_INFO> list;
        const DWORD code = GetSystemSourceList(list);
        if (QMSucceeded(code) && !list.empty() &&
            (!dwFlag || list.size() != 2 || list.front().cDiskNo == list.back().cDiskNo))
            return 1;
        QM_LOG(3, "[Conductor] SetSystemRecoveryFlag line : %d\n", __LINE__);
        return 0;
    }
    DWORD HasSystemSource() override {  // slot 26
        std::vector<_PT_INFO> list;
        return QMSucceeded(GetSystemSource(list)) ? 1 : 0;
    }
    void SetDestGeometryFlag(DWORD dwFlag) override {  // slot 27
        m_dwDestGeometryFlag = dwFlag;
        DWORD dwDisk = GEOMETRY_NO_DISK;
        if (this->m_dwOperationMode == DISK_OP_MODE_WHOLE_DISK ||
            this->m_dwOperationMode == DISK_OP_MODE_SYSTEM)
            dwDisk = m_dwDestDisk;
        else if (this->m_dwOperationMode == DISK_OP_MODE_PARTITION)
            dwDisk = m_destPartition.cDiskNo;
        if (CVirtualDiskAgent* pAgent = this->GetDiskAgent())
            pAgent->SetDiskGeometryOverride(dwDisk, dwFlag);
    }
    DWORD GetDestGeometryFlag() override { return m_dwDestGeometryFlag; }   // slot 28
    void SetDestDisk(DWORD dwDiskNo) override { m_dwDestDisk = dwDiskNo; }  // slot 29
    void SetOptionByte1(BYTE cValue) override { m_cOptionByte1 = cValue; }  // slot 31
    BYTE GetOptionByte1() override { return m_cOptionByte1; }               // slot 32
    void SetOptionByte2(BYTE cValue) override { m_cOptionByte2 = cValue; }  // slot 33
    void SetOptionByte3(BYTE cValue) override { m_cOptionByte3 = cValue; }  // slot 34
    void RestoreDiskGeometry() override {                                   // slot 35
        if (this->CreateDiskAgent()) return;
        if (CVirtualDiskAgent* pAgent = this->GetDiskAgent()) pAgent->RestoreDiskGeometry();
    }

    // --- Own virtual operations, behind those of the level below. The
    // clone interface declares the first two as its slots 30 and 31, the
    // disk restore interface the next two as its slots 34 and 43, so in
    // those chains they override without saying so; other chains have
    // nothing to override.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
    virtual void SetCloneOption(DWORD dwOption) { m_dwCloneOption = dwOption; }
    virtual DWORD GetCloneOption() { return m_dwCloneOption; }
    // The disk restore object answers its restore option.
    virtual DWORD GetRestoreOption() { return 0; }

    // A partition that may not become the destination (null: none). Nothing
    // is stored when the record cannot be allocated.
    void SetExcludedPartition(const _PT_INFO* pInfo) {
        if (!pInfo) {
            delete m_pExcludedPartition;
            m_pExcludedPartition = nullptr;
            return;
        }
        if (!m_pExcludedPartition) m_pExcludedPartition = new (std::nothrow) _PT_INFO{};
        if (m_pExcludedPartition) *m_pExcludedPartition = *pInfo;
    }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

    // --- Workers of the checks, for this level and the layout adjustment.

    // Bytes a destination partition offers: its own and those of the free
    // entries beside it. 0 without an agent.
    UINT64 GetPtCanUseSize(DWORD dwDiskNo, DWORD dwPartNo);
    // Whether the destination leaves at least one alignment unit for every
    // small source partition once the larger ones have their used sectors.
    bool IsAllPartitionSizeValid(DWORD dwSourceDisk, DWORD dwDestDisk);
    // Whether the destination holds at least as many bytes as the source.
    bool IsDestDiskNotSmaller(DWORD dwSourceDisk, DWORD dwDestDisk);
    // Whether the destination holds what the chosen source partitions need.
    bool IsDestDiskLargeEnough(DWORD dwSourceDisk, DWORD dwDestDisk,
                               const std::vector<DWORD>& partNos);
    // The system partition and the boot volume of the disks the inner disk
    // reads (with the boot disk's companions), the system partition first.
    // Error 6 and an empty list unless there is exactly one of each.
    DWORD GetSystemSource(std::vector<_PT_INFO>& out);
    // The selection as engine records, or the system source when it is empty.
    DWORD GetSystemSourceList(std::vector<_PT_INFO>& out);
    // The destination partition at the source's position and size; the out
    // record is zeroed with the destination disk number first.
    bool FindMatchingDestPartition(const _PT_INFO& source, DWORD dwDestDisk, _PT_INFO* pOut);

    CUIDiskOperationImpl(const CUIDiskOperationImpl&) = delete;
    CUIDiskOperationImpl& operator=(const CUIDiskOperationImpl&) = delete;

protected:
    ~CUIDiskOperationImpl() override {
        delete m_pExcludedPartition;
        m_pExcludedPartition = nullptr;
    }

    // An inner disk for one call: the object's agent, its source and
    // destination disk numbers and command pack.
    InnerDisk MakeInnerDisk() {
        return InnerDisk(this, this->GetDiskAgent(), m_dwSourceDisk, m_dwDestDisk,
                         this->m_lpCommandPack);
    }

    DWORD m_dwSourceDisk = DISK_NONE;
    DWORD m_dwDestDisk = DISK_NONE;
    _UI_PARTITION_INFO m_destPartition{};
    _UI_PARTITION_INFO m_sourcePartition{};
    DWORD m_dwDestGeometryFlag = 1;  // 1: 4 KiB alignment unit; 0: the disk's cylinder
    DWORD m_dwWholeDestination = 0;  // the disk restore object's restore option
    BYTE m_cOptionByte1 = 0;
    BYTE m_cOptionByte2 = 0;
    BYTE m_cOptionByte3 = 0;
    DWORD m_dwCloneOption = 0;
    BYTE m_cRegionOption = 0;
    _PT_INFO* m_pExcludedPartition = nullptr;  // owned

private:
    DWORD SelectDestDisk(DWORD dwDiskNo, const std::vector<DWORD>& partNos);
    // A dynamic source: every entry that reads has the sector size of the
    // first one read; error 6 otherwise.
    DWORD CheckOneSectorSize(InnerDisk& inner, DWORD dwDiskNo);
    // The selection becomes the records as GUI records; false (selection
    // empty) when memory runs out.
    bool SelectRecords(const std::vector<_PT_INFO>& list);
    // An entry of a disk for the system source, read as the switch says.
    DWORD ReadSystemEntry(InnerDisk& inner, DWORD dwDiskNo, DWORD dwEntry, _PT_INFO* pOut);
    // The destination letter check of the entry's letter.
    DWORD CheckDestLetter(BYTE cLetter) {
        typename Switches::DestLetterCheck check(cLetter, *this);
        return check.Check();
    }
};

#include "disk/CUIDiskOperationImpl.inl"
