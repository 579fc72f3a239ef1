// CUIDiskManager: the feature object of object-type id 12, the disk
// management actions. The GUI selects partitions or a source disk, chooses
// the action (SetManagerType) and runs it with Execute: one partition goes
// to command-pack slot 49, the source disk to slot 50, the deletion request
// that slot 32 built and checked to slot 48; type 3 opens the iSCSI panel
// through the network-drive library ("DURuzAdovu.dll").
//
// Chain: CUIDiskOperationImpl < CUIBackupDiskOperationImpl <
// CUIDiskInfoImpl < CUICommonImpl < CInterfaceImpl < IUIDiskManager.
//
// Thread promises: its own slots take no lock; one GUI thread drives the
// object at a time. The disk agent and the common slots lock themselves.
#pragma once

#include <memory>

#include "DiskManagerRecords.h"
#include "IUIDiskManager.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIBackupDiskOperationImpl.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/CUIDiskOperationImpl.h"

using CUIDiskManagerBase = CUIDiskOperationImpl<
    CUIBackupDiskOperationImpl<CUIDiskInfoImpl<CUICommonImpl<IUIDiskManager>>, true>,
    CloneDiskOperationSwitches>;

class CUIDiskManager : public CUIDiskManagerBase {
public:
    CUIDiskManager() = default;

    // --- IUICommon.
    DWORD GetType() override { return IUIDiskManager::kTypeId; }  // slot 6
    // slot 7: the chosen action; the arguments are not used. A type
    // outside 0-3 is logged and answers 0.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    // --- IUIDiskManager.
    DWORD SetManagerType(DWORD dwType) override {  // slot 29
        m_dwManagerType = dwType;
        return 0;
    }
    void SetRequestValue(DWORD dwValue) override { m_dwRequestValue = dwValue; }  // slot 30
    DWORD GetRequestValue() override { return m_dwRequestValue; }                 // slot 31
    DWORD CheckPartitionAttributeDeletion() override;                             // slot 32
    void SetRequestFlag(DWORD dwFlag) override { m_dwRequestFlag = dwFlag; }      // slot 33
    DWORD GetRequestFlag() override { return m_dwRequestFlag; }                   // slot 34

    // --- IUIDiskOperation.
    // slot 1: under type 0 only FAT12, FAT16, FAT32, NTFS, exFAT and ReFS
    // partitions are taken, appended as they come (error 0x21E otherwise);
    // under any other type the selection level's rule.
    DWORD SelectPartition(const _UI_PARTITION_INFO* pInfo) override;
    // slot 10: a disk that is offline, read-only, protected, mounted or
    // carries the back end's bit 5 is refused (0x330) and the earlier
    // source kept.
    DWORD SaveSelectSourceDisk(DWORD dwDiskNo) override;

    // The deletion request slot 32 built, null when none is held.
    const BYTE* DeletionRequest() const { return m_pDeleteRequest.get(); }
    DWORD DeletionRequestSize() const { return m_dwDeleteRequestSize; }

    CUIDiskManager(const CUIDiskManager&) = delete;
    CUIDiskManager& operator=(const CUIDiskManager&) = delete;

protected:
    ~CUIDiskManager() override = default;

private:
    DWORD RunPartitionRequest();
    DWORD RunDiskRequest();
    DWORD RunDeleteRequest();
    DWORD LaunchPanel();

    DWORD m_dwManagerType = DISK_MANAGER_NONE;
    DWORD m_dwRequestValue = 0;
    DWORD m_dwDeleteRequestSize = 0;
    std::unique_ptr<BYTE[]> m_pDeleteRequest;  // from slot 32 until sent or replaced
    DWORD m_dwRequestFlag = 1;
};

// The byte size of a deletion request of n records (n at least 1); false
// when it does not fit the u32 the request is sent with.
bool DeletionRequestSizeFor(UINT64 n, DWORD& dwSize);

// The attribute checks of a partition before its deletion, in the order
// they are made; the first refusal is the result, 0 when none refuses.
DWORD CheckPartitionForDeletion(const _PT_INFO& pt);
