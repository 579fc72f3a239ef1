// IUIDiskRestore: the feature object of object-type id 3, the restore of a
// whole disk, single partitions or the system out of a disk image, into
// virtual-disk files, or of single files. The GUI names the image and picks a
// version through IUIImage, chooses the source and the destination through
// IUIDiskOperation, lets IUIDiskAdjust fit the layout, sets the options here
// and calls Execute (IUICommon slot 7).
//
// The object carries twelve interfaces in this order, the first the one
// CreateObject hands out; the GUI reaches the others by casts of it:
// IUIDiskRestore, IUIDiskOperation, IUIFileOperation, IUIImage, IUIDiskInfo,
// IUIImageDiskInfo, IUIFileRestoreBase, IUIFindOperator, IUIVMConfig,
// IUIDiskAdjust, IUIVMDiskAdjust, IUIMultiDiskTask.
//
// Every slot runs on the caller's thread; one GUI thread drives an object at
// a time.
#pragma once

#include "DiskRecords.h"
#include "DiskRestoreRecords.h"
#include "IUICommon.h"
#include "IUIDiskAdjust.h"
#include "IUIDiskInfo.h"
#include "IUIDiskOperation.h"
#include "IUIFileOperation.h"
#include "IUIFileRestoreBase.h"
#include "IUIFindOperator.h"
#include "IUIImage.h"
#include "IUIImageDiskInfo.h"
#include "IUIMultiDiskTask.h"
#include "IUIVMConfig.h"
#include "IUIVMDiskAdjust.h"

class QM_API IUIDiskRestore : public IUICommon,
                              public IUIDiskOperation,
                              public IUIFileOperation,
                              public IUIImage,
                              public IUIDiskInfo,
                              public IUIImageDiskInfo,
                              public IUIFileRestoreBase,
                              public IUIFindOperator,
                              public IUIVMConfig,
                              public IUIDiskAdjust,
                              public IUIVMDiskAdjust,
                              public IUIMultiDiskTask {
public:
    static constexpr DWORD kTypeId = 3;

    // slot 29: keeps a text for the image (581 for null); slot 30 copies it
    // out and empties it.
    virtual DWORD SetPendingText(const WCHAR* pText) = 0;
    virtual DWORD TakePendingText(WCHAR* pOut) = 0;
    // slot 31: the restore description (_RESTORE_DESCRIPTION of
    // DiskRestoreRecords.h) of the current selection: one entry per
    // partition of the adjusted layout (types 0 and 3) or the chosen source
    // partition (type 1). Without room (or a buffer) the size needed goes to
    // *pSize and the answer is 588; only the restore type's fields are
    // written. Type 2 and others: 853; no image layout: 776; an empty
    // selection (type 1): 9; an empty adjusted layout: 797.
    virtual DWORD ExportRestoreDescription(BYTE* pBuffer, DWORD* pSize) = 0;
    // slots 32 to 34: the restore option (the whole destination is written)
    // and restore option 2 (its bit 0 is the requests' option bit 22).
    virtual void SetRestoreOption(DWORD dwOption) = 0;
    virtual void SetRestoreOption2(DWORD dwOption) = 0;
    virtual DWORD GetRestoreOption() = 0;
    // slot 35: 1 when the system (or a whole disk with it) goes to a USB disk.
    virtual DWORD IsOptionalRestoreOptionAvailable() = 0;
    // slots 36, 37: the flag the disk, partition and system requests carry
    // as option bit 11.
    virtual void SetRestoreOptionFlag(DWORD dwFlag) = 0;
    virtual DWORD GetRestoreOptionFlag() = 0;
    // slot 38: 1 when that disk of the image holds the boot and system
    // partitions; slot 39: 1 when that partition is the system's. Outside
    // the pre-boot environments the back end's device state is asked first
    // (slot 195): a failure or state 1 answers 0. 0 without an image layout;
    // 773 without a command pack.
    virtual DWORD QueryImageDiskValue(DWORD dwDiskNo) = 0;
    virtual DWORD QueryImageDiskValue2(DWORD dwDiskNo, DWORD dwPartNo) = 0;
    // slot 40: switches a restore option of the back end's on (slot 160) or
    // off (161). With a message id the call is still made at once and its
    // result posted as {u32 result, u32 0} through IUICommon slot 12, whose
    // answer is returned. 773 without a command pack.
    virtual DWORD SetRestoreSwitch(int nOn, DWORD dwValue, DWORD dwMsgId, UINT64 u64Context) = 0;
    // slot 41: the file-restore switch (Execute then restores files); 1 also
    // makes the restore type 0.
    virtual void SetFixedRestoreFlag(DWORD dwFlag) = 0;
    // slot 42: where the back end restores to (slot 74). 581 for a null or
    // empty path or one of 260 characters or more; 773 without a command pack.
    virtual DWORD SetRestoreTargetPath(const WCHAR* pszPath) = 0;
    // slot 43: a partition that may not become the destination (null: none).
    virtual void SetExcludedPartition(const _PT_INFO* pInfo) = 0;
    // slot 44: a restore from the first disk stored in the image set up in
    // one call: destination disk and partition, source partition, mode (0
    // disk, 1 partition, 2 system) and the whole-system switch. The layout
    // adjustment's answer; 9 for a negative disk number or a partition the
    // image disk or the destination lacks, 542 for an unsuitable
    // destination, 816 for a dynamic destination disk in disk mode.
    virtual DWORD SetupScriptedRestore(DWORD dwDestDisk, DWORD dwDestPartition,
                                       DWORD dwSourcePartition, DWORD dwMode,
                                       BYTE cWholeSystem) = 0;
};
