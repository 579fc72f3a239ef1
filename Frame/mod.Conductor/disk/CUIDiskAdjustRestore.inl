// The operations of CUIDiskAdjust that only the restore form (flag 0) runs,
// or that read the destination for both forms (included by CUIDiskAdjust.h).
// The restore's explicit list is fitted by the shared AdjustSystemFromSelection
// (SystemMigration.inl).
#pragma once

// Sectors a GPT disk keeps at its end for the backup table.
constexpr UINT64 GPT_RESERVED_TAIL_SECTORS = 1024;

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::ReadDestDiskInfo(_DISK_INFO* pOut) {
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return QM_ERROR(flag == 0 ? QMERR_NO_CMDPACK_MODULE : QMERR_INVALID);
    return pAgent->GetDiskInfo(this->m_dwDestDisk, pOut);
}

template <class B, int flag>
bool CUIDiskAdjust<B, flag>::FitBehindKeptPartitions(const _DISK_INFO& fresh, UINT64* pEnd) {
    if (!this->m_cRegionOption || m_sourcePartitions.empty()) return false;
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return false;
    UINT64 t = fresh.u64TotalSectors;
    if (fresh.wFlags & DISK_FLAG_GPT)
        t = t > GPT_RESERVED_TAIL_SECTORS ? t - GPT_RESERVED_TAIL_SECTORS : 0;
    *pEnd = t;
    DWORD dwCount = 0;
    pAgent->GetPartitionNum(&dwCount, this->m_dwDestDisk, QM_VERSION_STAMP, 0, nullptr);
    if (!dwCount || dwCount == m_sourcePartitions.size()) return true;
    for (DWORD i = DWORD{m_sourcePartitions.back().cPartNo} + 1; i < dwCount; ++i) {
        _PT_INFO pt{};
        const DWORD code = pAgent->GetPartitionInfo(this->m_dwDestDisk, i, &pt);
        if (QMErrorNumber(code) == QMERR_UNALLOCATED) continue;
        // Hidden sectors that reach the start leave no room, not a wrapped
        // size past the end of the disk.
        const UINT64 u64Before = SaturatingAdd(pt.u64HiddenSectors, 1);
        *pEnd = pt.u64StartSector > u64Before ? pt.u64StartSector - u64Before : 0;
        return true;
    }
    return true;
}
