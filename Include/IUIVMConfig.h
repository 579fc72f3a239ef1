// IUIVMConfig: the setup of a conversion of disks into a virtual machine:
// which source partitions go onto which virtual disk, each virtual disk's
// settings and the machine-wide configuration, with the back end's choices
// and limits for them. A further interface of the clone and disk-restore
// features. An index names a virtual disk as slot 1 set them up.
#pragma once

#include "QMTypes.h"
#include "VMRecords.h"

class QM_API IUIVMConfig {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIVMConfig() {}

public:
    // slot 1: sets up one virtual disk per element of the array (at most
    // 64), with the disk-format switch and the machine kind value.
    virtual DWORD SelectVMDiskPartition(DWORD dwFormat, DWORD dwKind,
                                        const VMDiskArrayElement* pDisks, DWORD dwCount,
                                        DWORD dwOption) = 0;
    // slot 2: the back end's entries; *pCount is the room in and the count out.
    virtual DWORD GetVMEntryList(VMEntryRecord* pOut, DWORD* pCount) = 0;
    virtual void SetVMKind(DWORD dwFormat) = 0;  // slot 3: the disk-format switch
    // slot 4: the guest system id of the converted system, and its text.
    virtual DWORD GetVMGuestType(DWORD* pId, WCHAR* pText, DWORD dwCapacity) = 0;
    // slot 5: the back end's value list for a value; *pCount as in slot 2.
    virtual DWORD GetVMValueList(DWORD dwValue, VMValueListRecord* pOut, DWORD* pCount) = 0;
    virtual void SetVMValue(DWORD dwKind) = 0;        // slot 6: the machine kind value
    virtual DWORD SetVMName(const WCHAR* pName) = 0;  // slot 7
    // slot 8: asks the back end whether the configuration holds; 12 bytes
    // of answer (the first u32 13 when the hardware query failed).
    virtual DWORD CheckVMConfig(const VMConfigBlock* pConfig, BYTE* pReply) = 0;
    // slot 9: 1 when a disk type of that kind can hold the bytes; *pOut is
    // 0 when the preferred type can, 1 when another can, 4 when unknown.
    virtual DWORD GetVMDiskTypeLimits(DWORD dwKind, DWORD dwIndex, UINT64 u64NeededBytes,
                                      DWORD* pOut, DWORD dwOption, BYTE cGpt) = 0;
    // slot 10: the back end's 36-byte hardware answer and the stored values.
    virtual DWORD GetVMHardwareDefaults(DWORD dwKind, DWORD dwGuestId, BYTE* pReply36,
                                        DWORD* pValue1, DWORD* pValue2, DWORD* pValue3) = 0;
    virtual void SetVMTriple(DWORD dwValue1, DWORD dwValue2, DWORD dwValue3) = 0;  // slot 11
    // slot 12: the controllers for a virtual disk; *pCount as in slot 2.
    virtual DWORD GetVMControllerList(DWORD dwA, DWORD dwB, DWORD dwIndex, VMControllerRecord* pOut,
                                      DWORD* pCount) = 0;
    // slot 13: the smallest, largest and recommended size of a virtual disk, in bytes.
    virtual DWORD GetVMDiskSizeRange(DWORD dwValue1, DWORD dwValue2, DWORD dwIndex, UINT64* pMin,
                                     UINT64* pMax, UINT64* pRecommended, DWORD dwOption) = 0;
    // slot 14: stores a disk's settings; the caller gives the size in bytes.
    virtual DWORD SetVMDiskInfo(DWORD dwIndex, const VMDiskSetting* pSetting) = 0;
    // slot 15: a disk's settings, the size in sectors.
    virtual DWORD GetVMDiskInfo(DWORD dwIndex, VMDiskSetting* pOut) = 0;
    virtual DWORD UpdateVMDiskAllocations() = 0;  // slot 16
    // slot 17: the back end's answer for a size (sent in sectors).
    virtual DWORD SendVMDiskBytes(DWORD dwValue, UINT64 u64Bytes, BYTE* pReply4, DWORD dwValue2,
                                  BYTE cFlag) = 0;
    // slot 18: the back end's answer for a pair of values.
    virtual DWORD SendVMValuePair(DWORD dwA, DWORD dwB, BYTE* pReply4) = 0;
    // slot 19: the bytes the virtual-disk files will take.
    virtual DWORD GetVMImageSize(UINT64* pOut) = 0;
    // slot 20: a disk's size in bytes; its layout is built again.
    virtual DWORD SetVMDiskSize(DWORD dwIndex, UINT64 u64Bytes) = 0;
    // slot 21: a virtual disk as an 804-byte _UI_DISK_INFO.
    virtual DWORD GetVMDiskSetting(DWORD dwIndex, BYTE* pOut804) = 0;
    virtual DWORD VMConfigNoOp(DWORD dwValue, void* pValue) = 0;  // slot 22: answers 0
    // slot 23: the target folder and, when given, its account.
    virtual DWORD SetVMTargetAccount(const WCHAR* pFolder, const _UI_NET_ACCOUNT* pAccount) = 0;
    // slot 24: the running system becomes the converted system.
    virtual DWORD GetCurrentOSVersion() = 0;
    // slot 25: the converted system is the one described.
    virtual DWORD SetImageOSVersion(const VMSourceOSInfo* pInfo) = 0;
};
