/*
 * Answers disk and partition questions about a stored image from the layout in m_source, so no
 * agent call is made here. Calls check their pointers and the layout, then forward to CImageDisk.
 * The methods that read a disk record first call GetDiskCount, because it builds the disk list
 * they look in, while the partition queries search the sorted records directly. Bounds take two
 * routes: the layout gives them at a chosen sector size, and the bounder reads them through
 * m_reader with the image path, password and version.
 */
#include "disk/ImageInnerVDisk.h"

#include <utility>

#include "LayoutRecords.h"
#include "disk/DiskConvert.h"

// The reader is given a pointer into m_source, not into the parameter, which has been moved from.
// This relies on m_source being declared before m_reader, and on the object not being copied,
// since a copy's reader would point into the old object.
CImageInnerVDisk::CImageInnerVDisk(IUICommon* pOwner, CVirtualDiskAgent* pAgent,
                                   DWORD dwCurrentDisk, DWORD dwSecondDisk,
                                   ICommandPack* pCommandPack, ImageReaderSource source)
    : m_pOwner(pOwner),
      m_pAgent(pAgent),
      m_dwCurrentDisk(dwCurrentDisk),
      m_dwSecondDisk(dwSecondDisk),
      m_source(std::move(source)),
      m_bounder(1),
      m_reader(pCommandPack, reinterpret_cast<const BYTE*>(&m_source.imageId)) {
    m_bounder.SetReader(&m_reader, nullptr);
}

CImageInnerVDisk::~CImageInnerVDisk() = default;

DWORD CImageInnerVDisk::GetDiskInfo(DWORD dwDiskNo, _DISK_INFO* pOut) {
    if (!pOut || !m_source.layout) return QM_ERROR(QMERR_INVALID);
    CImageDisk& layout = *m_source.layout;
    DWORD dwDisks = 0;
    // Called for the list it builds; the count itself is not used. Without it the lookup by number
    // has no list to search after a fresh Load.
    if (DWORD code = layout.GetDiskCount(&dwDisks); !QMSucceeded(code)) return code;
    _UI_DISK_INFO ui{};
    if (DWORD code = layout.GetDiskInfoByNumber(dwDiskNo, &ui, nullptr); !QMSucceeded(code))
        return code;
    *pOut = _DISK_INFO{};
    pOut->dwDiskNo = ui.cDiskNo;
    pOut->dwSignature = ui.dwSignature;
    // A stored size of 0 is replaced before the division below, which would otherwise divide by
    // zero. With 512 bytes per sector, 1,000,204,886,016 bytes give 1,953,525,168 sectors; a
    // partial last sector is dropped.
    pOut->dwBytesPerSector = ui.dwBytesPerSector ? ui.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    pOut->u64TotalSectors = ui.u64Size / pOut->dwBytesPerSector;
    pOut->wSectorsPerTrack = static_cast<WORD>(ui.dwSectorsPerTrack);
    // Just these two states are carried over; other conditions of the disk are not reported
    // through the flags.
    WORD wFlags = 0;
    if (ui.cGpt) wFlags |= DISK_FLAG_GPT;
    if (ui.cState5) wFlags |= DISK_FLAG_STATE5;
    pOut->wFlags = wFlags;
    return 0;
}

DWORD CImageInnerVDisk::GetDiskNum(DWORD* pCount) {
    if (!pCount || !m_source.layout) return QM_ERROR(QMERR_INVALID);
    return m_source.layout->GetDiskCount(pCount);
}

DWORD CImageInnerVDisk::GetUIDiskInfoByIndex(DWORD dwPosition, _UI_DISK_INFO* pOut) {
    if (!pOut || !m_source.layout) return QM_ERROR(QMERR_INVALID);
    DWORD dwDisks = 0;
    if (DWORD code = m_source.layout->GetDiskCount(&dwDisks); !QMSucceeded(code)) return code;
    return m_source.layout->GetDiskInfo(dwPosition, pOut);
}

DWORD CImageInnerVDisk::GetPartitionNum(DWORD dwDiskNo, DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    *pCount = 0;
    if (!m_source.layout) return QM_ERROR(QMERR_INVALID);
    return m_source.layout->CountDiskPartitions(dwDiskNo, pCount);
}

DWORD CImageInnerVDisk::GetPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut) {
    if (!pOut || !m_source.layout) return QM_ERROR(QMERR_INVALID);
    return m_source.layout->FindPartitionRecord(dwDiskNo, dwPartNo, pOut);
}

DWORD CImageInnerVDisk::GetUIPartitionInfo(DWORD dwDiskNo, DWORD dwIndex,
                                           _UI_PARTITION_INFO* pOut) {
    if (!pOut || !m_source.layout) return QM_ERROR(QMERR_INVALID);
    _PT_INFO pt{};
    // The index is a position from 0, not a partition number: on a disk holding partitions 1 and
    // 3, index 1 gives partition 3.
    if (DWORD code = m_source.layout->FindPartitionRecordByIndex(dwDiskNo, dwIndex, &pt);
        !QMSucceeded(code))
        return code;
    return ConvertPtInfoToUI(&pt, pOut);
}

DWORD CImageInnerVDisk::GetCurrentPartitionNum(DWORD* pCount) {
    return GetPartitionNum(m_dwCurrentDisk, pCount);
}

DWORD CImageInnerVDisk::GetPartitionInfoAt(DWORD dwIndex, _PT_INFO* pOut) {
    if (!pOut || !m_source.layout) return QM_ERROR(QMERR_INVALID);
    return m_source.layout->FindPartitionRecordByIndex(m_dwCurrentDisk, dwIndex, pOut);
}

DWORD CImageInnerVDisk::GetPartitionClusterBounds(DWORD dwDiskNo, DWORD dwPartNo,
                                                  DWORD dwBytesPerSector, _PT_INFO* pInOut,
                                                  _CLUSTER_BOUND* pFirst, _CLUSTER_BOUND* pSecond) {
    if (!pInOut || !pFirst || !pSecond || !m_source.layout) return QM_ERROR(QMERR_INVALID);
    return m_source.layout->GetPartitionClusterBounds(dwDiskNo, dwPartNo, dwBytesPerSector, pInOut,
                                                      pFirst, pSecond);
}

DWORD CImageInnerVDisk::GetPartitionBound(DWORD dwDiskNo, DWORD dwPartNo, DWORD dwFileSystem,
                                          _CLUSTER_BOUND* pOwnRows, _CLUSTER_BOUND* pOtherRows) {
    if (!m_source.layout) return QM_ERROR(QMERR_INVALID);
    // The output tables are not checked here, unlike in GetPartitionClusterBounds.
    return m_bounder.GetImagePartitionBound(dwDiskNo, dwPartNo, dwFileSystem, m_source.strImagePath,
                                            m_source.strPassword, &m_source.version, pOwnRows,
                                            pOtherRows);
}
