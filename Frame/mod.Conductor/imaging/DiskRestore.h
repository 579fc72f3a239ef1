// CUIDiskRestore: the feature object of object-type id 3, one restore wizard.
// The GUI opens an image and picks a version, chooses what to restore and
// where to, lets the layout adjustment fit the source to the destination,
// sets the options of this level and calls Execute. A disk (type 0) or
// partition (type 1) restore is built into a _QM_DISK_RESTORE request,
// queued with the tasks pushed before it (IUIMultiDiskTask slot 3) and sent
// to command-pack slot 85; with the file-restore switch, type 0 restores
// files out of the image (slot 282). A system restore (type 2) sends one
// system request to slot 85, or becomes a disk restore of the system disk;
// a restore into virtual-disk files (type 3) sends one request for all
// virtual disks to slot 86. Type 4 (nothing chosen) answers 853 unless
// IUICommon slot 23 was called.
//
// Chain (outermost first): CUIMultiDiskTask < CUIVMDiskOperationImpl <
// CUIDiskAdjust (restore form) < CUIDiskFileRestoreImpl < CUIFindOperatorImpl
// (slot 281) < CUIFileOperationImpl < CUIDiskOperationImpl (restore switches)
// < CUIBackupDiskOperationImpl < CUIImage < CUIDiskInfoImpl < CUICommonImpl
// < IUIDiskRestore.
//
// Thread promises: every slot runs on the caller's thread, slot 40 with a
// message id too (it only posts its result). One GUI thread drives the
// object at a time; the fields of this level have no lock.
#pragma once

#include <vector>

#include "FileRestoreRecords.h"
#include "IUIDiskRestore.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIFindOperatorImpl.h"
#include "base/CUIImage.h"
#include "clone/CUIMultiDiskTask.h"
#include "clone/CUIVMDiskOperationImpl.h"
#include "disk/CUIDiskAdjust.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/ImageInnerVDisk.h"
#include "imaging/CUIDiskFileRestoreImpl.h"
#include "DiskRestoreRecords.h"

using CUIDiskRestoreBase = CUIMultiDiskTask<
    CUIVMDiskOperationImpl<
        CUIDiskAdjust<
            CUIDiskFileRestoreImpl<
                CUIFindOperatorImpl<
                    CUIFileOperationImpl<CUIDiskOperationImpl<
                        CUIBackupDiskOperationImpl<
                            CUIImage<CUIDiskInfoImpl<CUICommonImpl<IUIDiskRestore>>>, true>,
                        RestoreDiskOperationSwitches>>,
                    1>,
                _QM_DISK_FILE_RESTORE>,
            0>,
        0>,
    _QM_DISK_RESTORE, 0>;

class CUIDiskRestore : public CUIDiskRestoreBase {
public:
    CUIDiskRestore();
    CUIDiskRestore(const CUIDiskRestore&) = delete;
    CUIDiskRestore& operator=(const CUIDiskRestore&) = delete;

    // --- IUICommon.
    DWORD GetType() override { return IUIDiskRestore::kTypeId; }              // slot 6
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;  // slot 7

    // --- IUIDiskRestore slots 29 to 44 (43 is the disk operation level's).

    // slots 29 and 30: the image level's pending text, a null pointer
    // answered with this interface's 581.
    DWORD SetPendingText(const WCHAR* pText) override {
        return pText ? CUIDiskRestoreBase::SetPendingText(pText) : QM_ERROR(QMERR_INVALID);
    }
    DWORD TakePendingText(WCHAR* pOut) override {
        return pOut ? CUIDiskRestoreBase::TakePendingText(pOut) : QM_ERROR(QMERR_INVALID);
    }
    DWORD ExportRestoreDescription(BYTE* pBuffer, DWORD* pSize) override;  // slot 31
    void SetRestoreOption(DWORD dwOption) override {                       // slot 32
        m_dwWholeDestination = dwOption;
    }
    void SetRestoreOption2(DWORD dwOption) override { m_dwRestoreOption2 = dwOption; }  // 33
    // slot 34, and the disk operation level's virtual the requests read.
    DWORD GetRestoreOption() override { return m_dwWholeDestination; }
    DWORD IsOptionalRestoreOptionAvailable() override {  // slot 35
        return IsOptionalCloneOptionAvailable();
    }
    void SetRestoreOptionFlag(DWORD dwFlag) override { m_dwRestoreOptionFlag = dwFlag; }  // 36
    DWORD GetRestoreOptionFlag() override { return m_dwRestoreOptionFlag; }               // 37
    DWORD QueryImageDiskValue(DWORD dwDiskNo) override;                    // slot 38
    DWORD QueryImageDiskValue2(DWORD dwDiskNo, DWORD dwPartNo) override;  // slot 39
    DWORD SetRestoreSwitch(int nOn, DWORD dwValue, DWORD dwMsgId,
                           UINT64 u64Context) override;  // slot 40
    void SetFixedRestoreFlag(DWORD dwFlag) override {    // slot 41
        m_dwFileRestoreSwitch = dwFlag;
        if (dwFlag == 1) m_dwOperationMode = RESTORE_TYPE_DISK;
    }
    DWORD SetRestoreTargetPath(const WCHAR* pszPath) override;  // slot 42
    DWORD SetupScriptedRestore(DWORD dwDestDisk, DWORD dwDestPartition, DWORD dwSourcePartition,
                               DWORD dwMode, BYTE cWholeSystem) override;  // slot 44

    // --- IUIMultiDiskTask slot 3: builds the request of the current
    // selection and queues it. 1 without a destination disk or for a type
    // other than 0 and 1; the builder's failure otherwise, with the queue as
    // it was.
    DWORD Push() override;

    // --- IUIVMDiskAdjust is the virtual-machine level's.

    // Whether the destination can take the first image disk's partitions
    // (slot 44, step 6): 0, or 542 for an empty list; a list whose first
    // partition has the destination's sector size; otherwise in partition
    // mode a first partition that is FAT32 or NTFS, never in system mode,
    // and in disk mode unless the allocated partitions hold neither.
    static DWORD CheckScriptedDestination(DWORD dwMode, const _UI_DISK_INFO& dest,
                                          const std::vector<_UI_PARTITION_INFO>& list);

    // The switches and options of this level, for the request builders.
    DWORD FileRestoreSwitch() const { return m_dwFileRestoreSwitch; }
    DWORD SystemRunFlag() const { return m_dwSystemRun; }
    DWORD RestoreOption2() const { return m_dwRestoreOption2; }
    // The deployment client's mark on a restore it prepared (1); kept for
    // it, read by nothing of this object.
    void SetDeployMode(DWORD dwMode) { m_dwDeployMode = dwMode; }
    DWORD DeployMode() const { return m_dwDeployMode; }
    // The drive byte of a destination record (DestinationDriveIndex).
    static BYTE DriveIndex(BYTE cLetter) { return DestinationDriveIndex(cLetter); }
    // The last request built (empty before the first build).
    const std::vector<BYTE>& LastRestoreRequest() const { return m_request; }
    // The last virtual-disk request built (empty before the first build).
    const std::vector<BYTE>& LastVirtualDiskRequest() const { return m_vDiskRequest; }

    // Type 2 (Execute): with the restore option a system request from the
    // adjusted system layout, or a disk restore of the system disk when the
    // selection lies on one disk; without it the in-place request when the
    // destination holds matching system partitions, else the system request.
    DWORD RecoverSystem();
    // The system partitions of the image onto the matching ones of the
    // destination: one block each, sent to slot 85.
    DWORD RecoverSystemInPlace();
    // True unless the selection holds exactly two entries of different disks.
    bool IsSystemOnOneDisk() const;
    // Type 3 (Execute): one request for every partition of the virtual
    // disks, with the dated folder and the file names, sent to slot 86.
    DWORD RestoreToVirtualDisk();

    // The request of the current selection, by restore type (1 for another
    // type), wrapped as the pending packet.
    DWORD BuildCurrentRequest();
    // Type 0: one block per partition of the adjusted layout, with room for
    // at least the image disk's partitions + 1.
    DWORD BuildDiskRestoreRequest();
    // Type 1: one block, with the destination's live record.
    DWORD BuildPartitionRestoreRequest();
    // When the image lies on a fixed or removable drive whose letter a live
    // partition carries: that partition's start sector and disk id in place
    // of the location's account, both fields cleared first.
    void FillImageLocationId(_QM_DISK_RESTORE& request);

protected:
    ~CUIDiskRestore() override;
    DWORD QueuedRestoreSwitch() override { return GetRestoreOption(); }

private:
    // In the pre-boot environments (operating mode 1 or 2) the device state
    // is not asked.
    bool InPreBootEnvironment() const;
    // 0 when the back end's device state rules the image's answer out.
    bool DeviceStateAllowsImageQuery();
    // Slot 44's step 3: the record, partition count and partitions of image
    // disk 0, and the position of the source partition in them.
    DWORD ReadFirstImageDisk(_UI_DISK_INFO& disk, std::vector<_UI_PARTITION_INFO>& list,
                             DWORD dwSourcePartition, size_t* pSourceAt);
    // Slot 44's step 8 in partition mode.
    DWORD ChooseScriptedDestPartition(DWORD dwDestDisk, DWORD dwDestPartition);

    // Execute for types 0 (no file restore) and 1: push, send the queue,
    // drop the live list so that the next query reloads it.
    DWORD ExecuteQueued();
    // A layout record as the destination record of a block: the dynamic
    // disk's GUID, the start past the hidden sectors, the letter as an index.
    _PT_INFO PrepareDestRecord(const _PT_INFO& layoutRecord);
    // The image's record of the partition (zero when the image lacks it),
    // with the disk and partition number set; another error is returned.
    DWORD ReadSourceRecord(CImageDisk& layout, DWORD dwDiskNo, DWORD dwPartNo,
                           _PT_INFO* pOut);
    // The image location's texts, name, GUID and kind byte.
    bool FillLocation(_QM_DISK_RESTORE& request, bool bWithName = true);
    // The option bits both builders set alike (5, 7, 9, 11, 12, 22, 24-31).
    DWORD CommonOptionBits();
    // A fresh zeroed request with room for n blocks (0x008 without memory).
    DWORD AllocateRequest(DWORD dwBlocks);
    _QM_DISK_RESTORE& Request() { return *reinterpret_cast<_QM_DISK_RESTORE*>(m_request.data()); }
    // Drops the request, its passwords overwritten first.
    void DropRequest();
    // Likewise for the virtual-disk request.
    void DropVirtualDiskRequest();
    // The system request of RecoverSystem's steps 3 to 8.
    DWORD SendSystemRequest();
    // The head fields of both system requests: stamp, block count, strings,
    // the image name (restore option 0 only), version, GUID, kind, options.
    bool FillSystemHead(_QM_DISK_RESTORE& r, DWORD dwBlocks, DWORD dwOptions);
    // Sends the request buffer to slot 85.
    DWORD SendRequest();

    std::vector<BYTE> m_request;       // the last restore request built
    std::vector<BYTE> m_vDiskRequest;  // the last virtual-disk restore request built
    DWORD m_dwFileRestoreSwitch = 0;   // slot 41
    DWORD m_dwSystemRun = 0;           // set by every system restore
    DWORD m_dwRestoreOption2 = 0;      // slot 33
    DWORD m_dwRestoreOptionFlag = 0;   // slots 36, 37: option bit 11
    DWORD m_dwDeployMode = 0;          // SetDeployMode
};
