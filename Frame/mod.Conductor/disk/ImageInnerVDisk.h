// CImageInnerVDisk: the inner disk of the disk restore object, made on the
// stack for one call. It reads the source side from the disk layout stored
// in the selected image version (CImageDisk): disk records, the partitions
// of a current image disk, a partition's record and bounds at another
// sector size, and its cluster bounds (a bounder in mode 1 with a bound
// reader on the image id, command-pack slot 79). Every read answers 581
// when the owner has no image layout. The destination side is the live
// list's, read through the owner's agent by the levels above.
//
// RestoreDiskOperationSwitches: the disk operation level's switches of a
// chain whose source is a stored image.
//
// Not thread-safe: an inner disk belongs to one call on one thread. The
// layout is held by a shared reference, so a version selected meanwhile
// does not pull it away.
#pragma once

#include "DiskRecords.h"
#include "ICommandPack.h"
#include "IUICommon.h"
#include "ImageRecords.h"
#include "QMResult.h"
#include "disk/CUIDiskOperationImpl.h"
#include "disk/ImageDisk.h"
#include "disk/ImageReaderSource.h"
#include "disk/PtBoundReader.h"
#include "disk/PtBounder.h"
#include "disk/VirtualDiskAgent.h"

class CImageInnerVDisk {
public:
    // The owner is the feature (an image level below it gives
    // GetImageReaderSource); agent and command pack are borrowed.
    template <class Owner>
    CImageInnerVDisk(Owner* pOwner, CVirtualDiskAgent* pAgent, DWORD dwCurrentDisk,
                     DWORD dwSecondDisk, ICommandPack* pCommandPack)
        : CImageInnerVDisk(pOwner, pAgent, dwCurrentDisk, dwSecondDisk, pCommandPack,
                           pOwner->GetImageReaderSource()) {}
    CImageInnerVDisk(IUICommon* pOwner, CVirtualDiskAgent* pAgent, DWORD dwCurrentDisk,
                     DWORD dwSecondDisk, ICommandPack* pCommandPack, ImageReaderSource source);
    ~CImageInnerVDisk();

    // A disk of the image by number: number, signature, bytes per sector
    // (0 read as 512), total sectors = the stored size / bytes per sector,
    // sectors per track, the GPT and state-5 bits.
    DWORD GetDiskInfo(DWORD dwDiskNo, _DISK_INFO* pOut);
    DWORD GetDiskNum(DWORD* pCount);
    DWORD GetUIDiskInfoByIndex(DWORD dwPosition, _UI_DISK_INFO* pOut);
    // *pCount is 0 first.
    DWORD GetPartitionNum(DWORD dwDiskNo, DWORD* pCount);
    // By partition number.
    DWORD GetPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut);
    // By position on the disk (the image holds no free entries).
    DWORD GetUIPartitionInfo(DWORD dwDiskNo, DWORD dwIndex, _UI_PARTITION_INFO* pOut);

    void SetCurrentDisk(DWORD dwDiskNo) { m_dwCurrentDisk = dwDiskNo; }
    DWORD GetCurrentDisk() const { return m_dwCurrentDisk; }
    DWORD GetSecondDisk() const { return m_dwSecondDisk; }
    DWORD GetCurrentPartitionNum(DWORD* pCount);
    DWORD GetPartitionInfoAt(DWORD dwIndex, _PT_INFO* pOut);
    DWORD GetCurrentPartitionInfo(DWORD dwIndex, _PT_INFO* pOut) {
        return GetPartitionInfoAt(dwIndex, pOut);
    }

    // The stored partition's record and bound tables at a sector size.
    DWORD GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwBytesPerSector,
                                    _PT_INFO* pInOut, _CLUSTER_BOUND* pFirst,
                                    _CLUSTER_BOUND* pSecond);
    // The stored disk's bound blocks of a partition (slot 79, once per disk).
    DWORD GetPartitionBound(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwFileSystem,
                            _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows);
    // The bounds come from the image: a live disk's blob is not taken. 0.
    DWORD SetBoundDisk(const _DISK_LAYOUT*) { return 0; }
    DWORD CheckDriveLetter(BYTE, void*) { return 0; }

    CVirtualDiskAgent* GetAgent() const { return m_pAgent; }
    IUICommon* GetOwner() const { return m_pOwner; }
    bool HasLayout() const { return m_source.layout != nullptr; }

    CImageInnerVDisk(const CImageInnerVDisk&) = delete;
    CImageInnerVDisk& operator=(const CImageInnerVDisk&) = delete;

private:
    IUICommon* m_pOwner;          // not owned
    CVirtualDiskAgent* m_pAgent;  // not owned; may be null
    DWORD m_dwCurrentDisk;
    DWORD m_dwSecondDisk;
    ImageReaderSource m_source;
    CPtBounder m_bounder;
    CPtBoundReader m_reader;  // declared after the bounder: destroyed first
};

// The letter check of the restore object (against the image's own path)
// is that object's; a chain without it checks nothing.
struct RestoreDiskOperationSwitches {
    static constexpr bool kRefuseSourceAsDestination = false;
    using DestLetterCheck = CNoDestLetterCheck;
    static constexpr bool kSystemSourceThroughUIRecords = true;
    using InnerDisk = CImageInnerVDisk;
};
