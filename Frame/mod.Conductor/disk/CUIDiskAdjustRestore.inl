// The operations of CUIDiskAdjust that only the restore form (flag 0) runs,
// or that read the destination for both forms (included by CUIDiskAdjust.h).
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

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::AdjustSystemFromList() {
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return QM_ERROR(QMERR_NO_CMDPACK_MODULE);
    FreeLayoutObjects();
    m_pCorrector.reset();
    auto inner = this->MakeInnerDisk();
    _DISK_INFO dest{}, source{};
    DWORD result = pAgent->GetDiskInfo(this->m_dwDestDisk, &dest);
    if (QMSucceeded(result)) {
        MatchDestStyleToSystemSource(dest);
        result = inner.GetDiskInfo(this->m_dwSourceDisk, &source);
    }
    if (!QMSucceeded(result)) {
        QM_LOG(3, "[Conductor] AdjustSystem err nRslt = 0x%x\n", result);
        return result;
    }
    if (!(source.wFlags & (DISK_FLAG_GPT | DISK_FLAG_DYNAMIC))) dest.wFlags &= ~DISK_FLAG_GPT;
    const bool bGptDest = (dest.wFlags & DISK_FLAG_GPT) != 0;
    m_pDiskLayout.reset(new (std::nothrow) CDiskAllcation(dest, source));
    if (!m_pDiskLayout) return QM_ERROR(QMERR_NO_MEMORY);
    m_pDiskLayout->SetCylinderAlign(CylinderAlign());
    [&] {
        const DWORD dwDestBps = DestSectorSize(dest);
        std::vector<_PT_INFO> records;
        try {
            if (source.wFlags & DISK_FLAG_GPT) {
                _PT_INFO efi{};
                efi.cDiskNo = static_cast<BYTE>(this->m_dwDestDisk);
                if (dest.wFlags & DISK_FLAG_DYNAMIC) efi.wFlags2 |= PT_FLAG2_DYNAMIC;
                efi.wFlags2 |= PT_FLAG2_GPT;
                efi.dwSectorWord = dest.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
                InitEfiPartitionRecord(efi);
                records.push_back(efi);
            }
            for (const _UI_PARTITION_INFO& sel : this->m_selectedList) {
                _PT_INFO pt{};
                ConvertUIToPtInfo(&sel, &pt);
                records.push_back(pt);
            }
        } catch (const std::bad_alloc&) {
            result = QM_ERROR(QMERR_NO_MEMORY);
            return;
        }
        for (_PT_INFO& pt : records) {
            if (PartitionSectorSize(pt) != dwDestBps) {
                const bool bForce =
                    bGptDest && (pt.cFlags & PT_FLAG_SYSTEM) && !(pt.cFlags & PT_FLAG_BOOT);
                result = EnsureFatMinimumOnCopy(pt, *m_pDiskLayout, bForce);
                if (!QMSucceeded(result)) return;
            }
            pt.cDiskNo = static_cast<BYTE>(this->m_dwDestDisk);
            MarkFatSizeLimit(pt);
            _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS] = {}, other[CLUSTER_BOUND_ROWS] = {};
            result = m_pDiskLayout->AddSourcePartition(&pt, own, other);
            if (!QMSucceeded(result)) return;
        }
        std::vector<BYTE> letters;
        const UINT64 region = GetSystemRegionEnd(dest, static_cast<DWORD>(records.size()), letters);
        const DWORD dwOsMain = GetOSMainVer(this->m_lpCommandPack);
        std::vector<BYTE> freeLetters;
        try {
            if (letters.empty()) {
                DWORD dwCount = 0;
                result = pAgent->GetPartitionNum(&dwCount, this->m_dwDestDisk, QM_VERSION_STAMP, 0,
                                                 nullptr);
                if (!QMSucceeded(result)) return;
                for (DWORD i = 0; i < dwCount; ++i) {
                    _PT_INFO pt{};
                    const DWORD code = pAgent->GetPartitionInfo(this->m_dwDestDisk, i, &pt);
                    if (QMErrorNumber(code) == QMERR_UNALLOCATED) continue;
                    if (!QMSucceeded(code)) {
                        result = code;
                        return;
                    }
                    letters.push_back(pt.cDriveLetter);
                }
            }
            GetUnusedDriveLetters(this->GetUsedDriveLetterMask(), letters, dwOsMain, &freeLetters);
        } catch (const std::bad_alloc&) {
            result = QM_ERROR(QMERR_NO_MEMORY);
            return;
        }
        if (freeLetters.empty()) {
            result = QM_ERROR(QMERR_NO_FREE_LETTER);
            return;
        }
        result = FinishSystemLayoutAt(dest, region, freeLetters);
    }();
    if (!QMSucceeded(result) || !this->m_dwSystemSource[0]) FreeLayoutObjects();
    QM_LOG(3, "[Conductor] AdjustSystem err nRslt = 0x%x\n", result);
    return result;
}
