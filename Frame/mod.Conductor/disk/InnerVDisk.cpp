/*
 * Answers disk and partition questions by forwarding them to the agent, and judges whether a disk
 * may serve as source or destination. Each forwarding call refuses a null output pointer or a
 * missing agent with QMERR_INVALID. Partition bounds go another way, through the bounder and its
 * reader, and depend on the layout last given to SetBoundDisk. The support check stands apart from
 * the class: IsDiskSupport fetches a record and JudgeDiskSupport decides from its flags alone.
 */
#include "disk/InnerVDisk.h"

#include "QMResult.h"
#include "frame/CodeLog.h"

CInnerVDisk::CInnerVDisk(IUICommon* pOwner, CVirtualDiskAgent* pAgent, DWORD dwCurrentDisk,
                         DWORD dwSecondDisk, ICommandPack* pCommandPack)
    : m_pOwner(pOwner),
      m_pAgent(pAgent),
      m_dwCurrentDisk(dwCurrentDisk),
      m_dwSecondDisk(dwSecondDisk),
      m_bounder(0),
      m_reader(pCommandPack, nullptr) {
    // The bounder starts with the reader but no disk layout; SetBoundDisk supplies one later.
    m_bounder.SetReader(&m_reader, nullptr);
}

CInnerVDisk::~CInnerVDisk() = default;

DWORD CInnerVDisk::GetDiskInfo(DWORD dwDiskNo, _DISK_INFO* pOut) {
    if (!pOut || !m_pAgent) return QM_ERROR(QMERR_INVALID);
    return m_pAgent->GetDiskInfo(dwDiskNo, pOut);
}

DWORD CInnerVDisk::GetDiskNum(DWORD* pCount) {
    if (!pCount || !m_pAgent) return QM_ERROR(QMERR_INVALID);
    return m_pAgent->GetDiskNum(pCount, QM_VERSION_STAMP, 0, nullptr);
}

DWORD CInnerVDisk::GetUIDiskInfoByIndex(DWORD dwPosition, _UI_DISK_INFO* pOut) {
    if (!pOut || !m_pAgent) return QM_ERROR(QMERR_INVALID);
    return m_pAgent->GetUIDiskInfoByIndex(dwPosition, pOut);
}

DWORD CInnerVDisk::GetPartitionNum(DWORD dwDiskNo, DWORD* pCount) {
    // Cleared before the agent check, so a caller that ignores the error still reads 0 partitions.
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    *pCount = 0;
    if (!m_pAgent) return QM_ERROR(QMERR_INVALID);
    return m_pAgent->GetPartitionNum(pCount, dwDiskNo, QM_VERSION_STAMP, 0, nullptr);
}

DWORD CInnerVDisk::GetPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut) {
    if (!pOut || !m_pAgent) return QM_ERROR(QMERR_INVALID);
    return m_pAgent->GetPartitionInfo(dwDiskNo, dwPartNo, pOut);
}

DWORD CInnerVDisk::GetUIPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut) {
    if (!pOut || !m_pAgent) return QM_ERROR(QMERR_INVALID);
    return m_pAgent->GetUIPartitionInfo(dwDiskNo, dwPartNo, pOut, QM_VERSION_STAMP, 0, nullptr);
}

DWORD CInnerVDisk::GetCurrentPartitionNum(DWORD* pCount) {
    return GetPartitionNum(m_dwCurrentDisk, pCount);
}

DWORD CInnerVDisk::GetCurrentPartitionInfo(DWORD dwEntry, _PT_INFO* pOut) {
    // The entry is passed on as the partition number, whereas the image inner disk treats the same
    // argument as a position.
    return GetPartitionInfo(m_dwCurrentDisk, dwEntry, pOut);
}

DWORD CInnerVDisk::GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwBytesPerSector,
                                             _PT_INFO* pInOut, _CLUSTER_BOUND* pFirst,
                                             _CLUSTER_BOUND* pSecond) {
    if (!pInOut || !pFirst || !pSecond || !m_pAgent) return QM_ERROR(QMERR_INVALID);
    return m_pAgent->GetPartitionClusterBounds(dwDiskNo, dwPartNo, dwBytesPerSector, pInOut, pFirst,
                                               pSecond);
}

DWORD CInnerVDisk::GetPartitionBound(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwFileSystem,
                                     _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows) {
    // Does not use the agent, so it needs no check for one.
    return m_bounder.GetPartitionBound(dwDiskNo, dwPartNo, dwFileSystem, pOwnRows, pOtherRows);
}

DWORD CInnerVDisk::SetBoundDisk(const _DISK_LAYOUT* pBlob) {
    // Hands over the same reader with the new layout. A null layout repeats the call the
    // constructor made.
    m_bounder.SetReader(&m_reader, pBlob);
    return 0;
}

// Accepts every letter without looking at either argument.
DWORD CInnerVDisk::CheckDriveLetter(BYTE, void*) {
    return 0;
}

// The first matching test decides the answer, so the order matters: a destination that is both
// protected and read-only is reported as protected. Offline, dynamic and GPT disks are logged but
// not refused.
DWORD JudgeDiskSupport(const _DISK_INFO& disk, DWORD dwAsDestination) {
    const WORD f = disk.wFlags;
    // Reduces a masked flag to 0 or 1, so the log shows a yes or no instead of the bit's own
    // value.
    auto bit = [f](WORD b) -> DWORD { return (f & b) ? 1 : 0; };
    QM_LOG(1,
           "\nIsDiskSupport() - [bIsOffline = %u, bIsDynamic = %u, bIsGPT = %u, bIsBadDisk = %u, "
           "\t\t\t\t\t\t\t\t\t\t\t   bIsReadOnly = %u, bHaveVhdFile = %u, bIsDiskMount = %u, "
           "bIsProtected = %u]\n",
           bit(DISK_FLAG_OFFLINE), bit(DISK_FLAG_DYNAMIC), bit(DISK_FLAG_GPT), bit(DISK_FLAG_BAD),
           bit(DISK_FLAG_READ_ONLY), bit(DISK_FLAG_HAS_VHD), bit(DISK_FLAG_IMAGE_MOUNTED),
           bit(DISK_FLAG_PROTECTED));
    // These conditions matter only for a disk about to be written; a read-only disk can still be a
    // source.
    if (dwAsDestination) {
        if (f & DISK_FLAG_PROTECTED) return QM_ERROR(QMERR_DEST_PROTECTED);
        if (f & DISK_FLAG_READ_ONLY) return QM_ERROR(QMERR_DEST_READ_ONLY);
        if (f & DISK_FLAG_HAS_VHD) return QM_ERROR(QMERR_DEST_HOLDS_VHD);
        if (f & DISK_FLAG_IMAGE_MOUNTED) return QM_ERROR(QMERR_DISK_REFUSED);
    }
    // Applies to both roles. It shares its code with the mounted-image case above, so a caller
    // cannot tell the two apart for a destination.
    if (f & DISK_FLAG_BAD) return QM_ERROR(QMERR_DISK_REFUSED);
    return 0;
}

DWORD IsDiskSupport(CVirtualDiskAgent* pAgent, DWORD dwDiskNo, DWORD dwAsDestination) {
    // With no agent there is nothing to judge and the answer is 0, the same as for a supported
    // disk, while the class methods answer an error.
    if (!pAgent) return 0;
    _DISK_INFO disk{};
    // A failed read returns its own code, so an error from here is not always a verdict on the
    // disk.
    if (DWORD code = pAgent->GetDiskInfo(dwDiskNo, &disk); !QMSucceeded(code)) return code;
    return JudgeDiskSupport(disk, dwAsDestination);
}
