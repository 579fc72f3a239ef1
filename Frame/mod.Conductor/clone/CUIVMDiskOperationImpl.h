// CUIVMDiskOperationImpl: the mixin level that prepares a conversion of disks
// into a virtual machine (IUIVMConfig): which source partitions go onto which
// virtual disk, each virtual disk's settings and layout, the machine-wide
// configuration, and the back end's choices and limits for them (command-pack
// slots 255 to 270). The owner builds the conversion request from what it
// keeps and calls GetCurrentOSVersion once after construction.
//
// B is the layout adjustment level (CUIDiskAdjust) over a feature interface
// that derives from IUIVMConfig. flag is 1 in the clone object and 0 in the
// disk restore object; it selects nothing at this level.
//
// Thread promises: none of its own; the GUI thread calls the slots one at a
// time.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ICommandPack.h"
#include "IUIVMConfig.h"
#include "IUIVMDiskAdjust.h"
#include "QMResult.h"
#include "VMRecords.h"
#include "clone/VMDiskLayoutContext.h"
#include "clone/VMSizeRules.h"
#include "disk/CUIDiskAdjust.h"
#include "disk/CorrectorEdits.h"
#include "disk/LayoutLock.h"
#include "frame/CodeLog.h"

// The operation mode of a conversion into a virtual machine (slots 1 and 2).
constexpr DWORD DISK_OP_MODE_VIRTUAL_MACHINE = 3;

// The whole codes of this level.
constexpr DWORD VMERR_SELECT_NO_DISKS = QMMakeResult(478, QMERR_BAD_ARGUMENT);     // 0x1DE17009
constexpr DWORD VMERR_ENTRY_LIST_ROOM = QMMakeResult(117, QMERR_VM_LIST_ROOM);     // 0x0751726B
constexpr DWORD VMERR_VALUE_LIST_ROOM = QMMakeResult(284, QMERR_VM_LIST_ROOM);     // 0x11C1726B
constexpr DWORD VMERR_NAME_MISSING = QMMakeResult(318, QMERR_BAD_ARGUMENT);        // 0x13E17009
constexpr DWORD VMERR_CONTROLLER_ROOM = QMMakeResult(398, QMERR_VM_LIST_ROOM);     // 0x18E1726B
constexpr DWORD VMERR_SIZE_RANGE_INDEX = QMMakeResult(153, QMERR_BAD_ARGUMENT);    // 0x09917009
constexpr DWORD VMERR_SET_INFO_INDEX = QMMakeResult(647, QMERR_INVALID);           // 0x28717245
constexpr DWORD VMERR_GET_INFO_INDEX = QMMakeResult(599, QMERR_INVALID);           // 0x25717245
constexpr DWORD VMERR_IMAGE_SIZE_NO_DISKS = QMMakeResult(897, QMERR_VM_NO_DISKS);  // 0x38117067
constexpr DWORD VMERR_SET_SIZE_INDEX = QMMakeResult(615, QMERR_INVALID);           // 0x26717245
constexpr DWORD VMERR_DISK_SETTING_INDEX = QMMakeResult(668, QMERR_BAD_ARGUMENT);  // 0x29C17009
constexpr DWORD VMERR_FOLDER_MISSING = QMMakeResult(692, QMERR_BAD_ARGUMENT);      // 0x2B417009
// The check answer's first u32 when the hardware query failed.
constexpr DWORD VM_CHECK_NOT_ASKED = 13;

// What the level keeps per virtual disk.
struct VMDiskEntry {
    _UI_DISK_INFO sourceDisk{};  // its first byte is the source disk number
    std::vector<_UI_PARTITION_INFO> partitions;
    VMDiskSetting setting{};
    UINT64 u64NeededSectors = 0;
    std::vector<DWORD> diskTypes;  // slot 9's
    std::unique_ptr<VMDiskLayoutContext> pLayout;
};

template <class B, int flag>
class CUIVMDiskOperationImpl : public B {
public:
    CUIVMDiskOperationImpl() { ResetVMConfig(); }
    CUIVMDiskOperationImpl(const CUIVMDiskOperationImpl&) = delete;
    CUIVMDiskOperationImpl& operator=(const CUIVMDiskOperationImpl&) = delete;

    // --- IUIVMConfig

    DWORD SelectVMDiskPartition(DWORD dwFormat, DWORD dwKind, const VMDiskArrayElement* pDisks,
                                DWORD dwCount, DWORD dwOption) override;             // slot 1
    DWORD GetVMEntryList(VMEntryRecord* pOut, DWORD* pCount) override;               // slot 2
    void SetVMKind(DWORD dwFormat) override { m_vmConfig.dwDiskFormat = dwFormat; }  // slot 3
    DWORD GetVMGuestType(DWORD* pId, WCHAR* pText, DWORD dwCapacity) override;       // slot 4
    DWORD GetVMValueList(DWORD dwValue, VMValueListRecord* pOut,
                         DWORD* pCount) override;                                  // slot 5
    void SetVMValue(DWORD dwKind) override { m_vmConfig.dwMachineKind = dwKind; }  // slot 6
    DWORD SetVMName(const WCHAR* pName) override;                                  // slot 7
    DWORD CheckVMConfig(const VMConfigBlock* pConfig, BYTE* pReply) override;      // slot 8
    DWORD GetVMDiskTypeLimits(DWORD dwKind, DWORD dwIndex, UINT64 u64NeededBytes, DWORD* pOut,
                              DWORD dwOption, BYTE cGpt) override;  // slot 9
    DWORD GetVMHardwareDefaults(DWORD dwKind, DWORD dwGuestId, BYTE* pReply36, DWORD* pValue1,
                                DWORD* pValue2, DWORD* pValue3) override;        // slot 10
    void SetVMTriple(DWORD dwValue1, DWORD dwValue2, DWORD dwValue3) override {  // slot 11
        m_vmConfig.dwHardware1 = dwValue1;
        m_vmConfig.dwHardware2 = dwValue2;
        m_vmConfig.dwHardware3 = dwValue3;
    }
    DWORD GetVMControllerList(DWORD dwA, DWORD dwB, DWORD dwIndex, VMControllerRecord* pOut,
                              DWORD* pCount) override;  // slot 12
    DWORD GetVMDiskSizeRange(DWORD dwValue1, DWORD dwValue2, DWORD dwIndex, UINT64* pMin,
                             UINT64* pMax, UINT64* pRecommended,
                             DWORD dwOption) override;                           // slot 13
    DWORD SetVMDiskInfo(DWORD dwIndex, const VMDiskSetting* pSetting) override;  // slot 14
    DWORD GetVMDiskInfo(DWORD dwIndex, VMDiskSetting* pOut) override;            // slot 15
    DWORD UpdateVMDiskAllocations() override {                                   // slot 16
        for (VMDiskEntry& disk : m_vmDisks)
            if (disk.pLayout) ReloadVMDiskAllocation(*disk.pLayout);
        return 0;
    }
    DWORD SendVMDiskBytes(DWORD dwValue, UINT64 u64Bytes, BYTE* pReply4, DWORD dwValue2,
                          BYTE cFlag) override;                           // slot 17
    DWORD SendVMValuePair(DWORD dwA, DWORD dwB, BYTE* pReply4) override;  // slot 18
    DWORD GetVMImageSize(UINT64* pOut) override;                          // slot 19
    DWORD SetVMDiskSize(DWORD dwIndex, UINT64 u64Bytes) override;         // slot 20
    DWORD GetVMDiskSetting(DWORD dwIndex, BYTE* pOut804) override;        // slot 21
    DWORD VMConfigNoOp(DWORD, void*) override { return 0; }               // slot 22
    DWORD SetVMTargetAccount(const WCHAR* pFolder,
                             const _UI_NET_ACCOUNT* pAccount) override;  // slot 23
    DWORD GetCurrentOSVersion() override;                                // slot 24
    DWORD SetImageOSVersion(const VMSourceOSInfo* pInfo) override;       // slot 25

    // --- IUIVMDiskAdjust (VMDiskLayout.inl): each virtual disk's layout,
    // walked and edited through its context.

    DWORD CheckVMPartitionPosition(_UI_PARTITION_INFO* pInfo) override;           // slot 1
    DWORD ModifyVMPartition(_UI_PARTITION_INFO* pInfo) override;                  // slot 2
    DWORD GetFirstVMPartition(DWORD dwIndex, _UI_PARTITION_INFO* pOut) override;  // slot 3
    DWORD GetNextVMPartition(_UI_PARTITION_INFO* pOut) override;                  // slot 4
    DWORD GetVMFreeRegion(_UI_PARTITION_INFO* pOut) override;                     // slot 5

    // The layout operations on one context, behind the slots above. The
    // adjustment level's slots of the same names stay reachable.
    using B::CheckPartitionPosition;
    using B::ModifyPartition;
    DWORD CheckPartitionPosition(VMDiskLayoutContext& context, _UI_PARTITION_INFO& rec);
    DWORD ModifyPartition(VMDiskLayoutContext& context, const _UI_PARTITION_INFO& rec);
    DWORD GetFirstLayoutPartition(VMDiskLayoutContext& context, _UI_PARTITION_INFO* pOut);
    DWORD GetNextLayoutEntry(VMDiskLayoutContext& context, _UI_PARTITION_INFO* pOut);
    DWORD GetFreeRegion(VMDiskLayoutContext& context, _UI_PARTITION_INFO* pOut);

    // --- What the owners read for their requests.

    const VMConfigBlock& GetVMConfigBlock() const { return m_vmConfig; }
    const VMSourceOSInfo& GetVMSourceOSInfo() const { return m_vmSourceOS; }
    DWORD GetVMDiskCount() const { return static_cast<DWORD>(m_vmDisks.size()); }
    // The virtual disk at an index; null at or beyond the count.
    const VMDiskEntry* FindVMDisk(DWORD dwIndex) const {
        return dwIndex < m_vmDisks.size() ? &m_vmDisks[dwIndex] : nullptr;
    }
    VMDiskEntry* FindVMDisk(DWORD dwIndex) {
        return dwIndex < m_vmDisks.size() ? &m_vmDisks[dwIndex] : nullptr;
    }
    // The controller records of the last slot-12 answer.
    const std::vector<VMControllerRecord>& GetVMControllers() const { return m_vmControllers; }

protected:
    ~CUIVMDiskOperationImpl() override { ClearVMDisks(); }

    // Builds a virtual disk's layout into its context from the partitions
    // chosen for it, on a disk of its setting's size (VMDiskLayoutBuild.inl).
    // A failed build leaves the context without layout objects; slots 1 and
    // 20 store the context whatever it answers.
    virtual DWORD BuildVMDiskLayout(VMDiskLayoutContext& context, DWORD dwSourceDisk,
                                    DWORD dwIndex);
    // Lets a context's allocation follow its corrector (slot 16).
    virtual void ReloadVMDiskAllocation(VMDiskLayoutContext& context) {
        CAutoCriticalSection hold(g_layoutClassesLock);
        context.UpdateAllocation();
    }
    // The layout context of a virtual disk; null when the disk or its
    // context is missing.
    VMDiskLayoutContext* FindVMLayout(DWORD dwIndex) {
        VMDiskEntry* pDisk = FindVMDisk(dwIndex);
        return pDisk ? pDisk->pLayout.get() : nullptr;
    }
    // The partitions of a virtual disk's layout in layout order (empty
    // without one); the caller holds the layout lock.
    static std::vector<_PT_INFO> VMLayoutPartitions(const VMDiskEntry& disk);
    // An undecided controller kind (4) becomes the first of the back end's
    // records for the disk (slot 12, room for 10) that offers a place; kept
    // when none does. The list's failure is returned.
    DWORD ResolveVMControllerKind(DWORD dwIndex, VMDiskSetting& setting);

    // The settings table and contexts emptied, the controller places 0.
    void ClearVMDisks() {
        m_vmDisks.clear();
        m_vmControllers.clear();
        m_dwVMControllerPlaces = 0;
        m_dwVMCurrentDisk = DISK_NONE;
    }
    // A new context for a disk, built; stored whatever the build answered.
    DWORD RebuildVMDiskLayout(DWORD dwIndex);
    // The configuration block zeroed with its three defaults.
    void ResetVMConfig() {
        std::memset(&m_vmConfig, 0, sizeof m_vmConfig);
        m_vmConfig.dwGuestSystemId = VM_DEFAULT_GUEST_SYSTEM;
        m_vmConfig.dwDiskFormat = VM_DEFAULT_DISK_FORMAT;
        m_vmConfig.dwMachineKind = VM_DEFAULT_MACHINE_KIND;
    }
    // 1 when one disk has the GUI's switch and one the boot bit.
    BYTE VMBootSwitch() const {
        bool bSwitch = false, bBoot = false;
        for (const VMDiskEntry& disk : m_vmDisks) {
            bSwitch = bSwitch || (disk.setting.dwFlags & VM_DISK_SWITCH4);
            bBoot = bBoot || (disk.setting.dwFlags & VM_DISK_BOOT);
        }
        return bSwitch && bBoot ? 1 : 0;
    }
    // The maximum size of a disk type in sectors (slot 257).
    DWORD AskVMMaxSectors(DWORD dwValue1, DWORD dwValue2, DWORD dwOption, BYTE cGpt,
                          UINT64* pSectors);
    static CommandHeader VMHeader(UINT64 u64ReplySize) { return {QM_VERSION_STAMP, u64ReplySize}; }

    VMConfigBlock m_vmConfig;
    std::vector<VMDiskEntry> m_vmDisks;      // by virtual-disk index
    std::vector<VMEntryRecord> m_vmEntries;  // slot 2's, fetched once
    VMSourceOSInfo m_vmSourceOS{};           // the converted system
    std::vector<VMControllerRecord> m_vmControllers;
    DWORD m_dwVMControllerPlaces = 0;
    // The virtual disk whose layout the GUI walks (the layout interface).
    DWORD m_dwVMCurrentDisk = DISK_NONE;
};

#include "clone/CUIVMDiskOperationImpl.inl"
#include "clone/VMDiskLayoutBuild.inl"
#include "clone/VMDiskLayout.inl"
