// Bodies of CUIDiskOperationImpl's longer slots and workers; included by its
// header only.
#pragma once

template <class Base, class Switches>
DWORD CUIDiskOperationImpl<Base, Switches>::CheckOneSectorSize(InnerDisk& inner, DWORD dwDiskNo) {
    DWORD dwCount = 0;
    if (!QMSucceeded(inner.GetPartitionNum(dwDiskNo, &dwCount))) return 0;
    // The first entry that reads is the reference: a free region in front
    // must not make every partition differ.
    DWORD dwFirst = 0;
    bool bHaveFirst = false;
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        if (!QMSucceeded(inner.GetPartitionInfo(dwDiskNo, i, &pt))) continue;
        const DWORD bps = PartitionSectorSize(pt);
        if (!bHaveFirst) {
            dwFirst = bps;
            bHaveFirst = true;
        } else if (bps != dwFirst) {
            return QM_ERROR(QMERR_MIXED_SECTOR_SIZE);
        }
    }
    return 0;
}

template <class Base, class Switches>
DWORD CUIDiskOperationImpl<Base, Switches>::SelectDestDisk(DWORD dwDiskNo,
                                                           const std::vector<DWORD>& partNos) {
    if (m_pExcludedPartition && m_pExcludedPartition->cDiskNo == dwDiskNo)
        return QM_ERROR(QMERR_DEST_EXCLUDED);
    if (this->m_dwOperationMode == DISK_OP_MODE_PARTITION) {
        if (this->m_selectedList.empty()) return QM_ERROR(QMERR_INVALID);
        // The selected partition's disk becomes the source (whole-disk mode),
        // through the slot a feature may override.
        const DWORD dwSource = this->m_selectedList.front().cDiskNo;
        if (DWORD code = this->SaveSelectSourceDisk(dwSource); !QMSucceeded(code)) return code;
    }
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return QM_ERROR(QMERR_INVALID);
    DWORD dwCount = 0;
    if (DWORD code = pAgent->GetPartitionNum(&dwCount, dwDiskNo, QM_VERSION_STAMP, 0, nullptr);
        !QMSucceeded(code))
        return code;
    const bool bEmpty = pAgent->IsDiskEmpty(dwDiskNo);
    const bool bSystem = this->m_dwOperationMode == DISK_OP_MODE_SYSTEM;
    std::vector<_PT_INFO> system;
    if (bSystem) {
        const DWORD code = GetSystemSourceList(system);
        if (!QMSucceeded(code) || system.empty()) {
            QM_LOG(3, "[Conductor] SaveSelectDestDisk line : %d\n", __LINE__);
            return QM_ERROR(QMERR_SYSTEM_SOURCE_NOT_ONE);
        }
    }
    if (!bEmpty) {
        const bool bOnlySystemPlaces = bSystem && GetRestoreOption() == 0;
        for (DWORD i = 0; i < dwCount; ++i) {
            _PT_INFO pt{};
            const DWORD code = pAgent->GetPartitionInfo(dwDiskNo, i, &pt);
            if (QMErrorNumber(code) == QMERR_UNALLOCATED) continue;
            if (!QMSucceeded(code)) return code;
            if (bOnlySystemPlaces &&
                std::none_of(system.begin(), system.end(), [&](const _PT_INFO& r) {
                    return r.u64StartSector == pt.u64StartSector &&
                           r.u64TotalSectors == pt.u64TotalSectors &&
                           r.u64HiddenSectors == pt.u64HiddenSectors;
                }))
                continue;
            if (DWORD check = CheckDestLetter(pt.cDriveLetter)) return check;
        }
    }
    if (DWORD code = IsDiskSupport(pAgent, dwDiskNo, 1); !QMSucceeded(code)) return code;
    if constexpr (Switches::kRefuseSourceAsDestination) {
        if (dwDiskNo == m_dwSourceDisk) return QM_ERROR(QMERR_DEST_IS_SOURCE_DISK);
    }
    _DISK_INFO dest{};
    if (DWORD code = pAgent->GetDiskInfo(dwDiskNo, &dest); !QMSucceeded(code)) return code;
    if (dest.wFlags & DISK_FLAG_READ_ONLY) return QM_ERROR(QMERR_DEST_READ_ONLY);
    if (bSystem) m_dwSourceDisk = system.front().cDiskNo;
    if (!IsAllPartitionSizeValid(m_dwSourceDisk, dwDiskNo))
        return QM_ERROR(QMERR_PARTITION_SIZE_INVALID);
    if (IsDestDiskNotSmaller(m_dwSourceDisk, dwDiskNo)) {
        m_dwDestDisk = dwDiskNo;
        return 0;
    }
    if (!IsDestDiskLargeEnough(m_dwSourceDisk, dwDiskNo, partNos))
        return QM_ERROR(QMERR_DEST_DISK_TOO_SMALL);
    QM_LOG(3, "[Conductor] User select dest disk = %d\n", dwDiskNo);
    m_dwDestDisk = dwDiskNo;
    return 0;
}

template <class Base, class Switches>
DWORD CUIDiskOperationImpl<Base, Switches>::SaveSelectDestPartition(
    const _UI_PARTITION_INFO* pInfo) {
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    const _UI_PARTITION_INFO rec = *pInfo;
    QM_LOG(3, "[Conductor] SaveSelectDestPartition entry disk = %d , pt = %d\n", rec.cDiskNo,
           rec.cPartNo);
    if (rec.u64TotalBytes == 0) return QM_ERROR(QMERR_INVALID);
    if (this->m_selectedList.empty()) return QM_ERROR(QMERR_INDEX_OUT_OF_RANGE);
    if (m_pExcludedPartition && m_pExcludedPartition->cDiskNo == rec.cDiskNo &&
        m_pExcludedPartition->u64StartSector == rec.u64StartSector)
        return QM_ERROR(QMERR_DEST_EXCLUDED);
    if (DWORD check = CheckDestLetter(rec.cDriveLetter)) return check;
    // Stored before the checks below, and kept when one of them fails.
    m_dwDestDisk = rec.cDiskNo;
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return QM_ERROR(QMERR_INVALID);
    m_sourcePartition = this->m_selectedList.front();
    const _UI_PARTITION_INFO& src = m_sourcePartition;

    _PT_INFO pt{};
    const DWORD code = pAgent->GetPartitionInfo(rec.cDiskNo, rec.cPartNo, &pt);
    if (!QMSucceeded(code) && QMErrorNumber(code) != QMERR_UNALLOCATED) return code;
    if (pt.cFlags & (PT_FLAG_STATE6 | PT_FLAG_STATE7)) return QM_ERROR(QMERR_DEST_PROTECTED);
    if ((pt.cFlags & PT_FLAG_READ_ONLY) && !(pt.wFlags2 & PT_FLAG2_OFFLINE))
        return QM_ERROR(QMERR_DEST_READ_ONLY);
    if (pt.wFlags2 & PT_FLAG2_HAS_VHD) return QM_ERROR(QMERR_DEST_HOLDS_VHD);
    if (pt.wFlags2 & (PT_FLAG2_DISK_MOUNTED | PT_FLAG2_SECTOR_BY_SECTOR))
        return QM_ERROR(QMERR_DISK_REFUSED);
    if ((src.dwSystem || src.dwBoot) && m_dwWholeDestination) {
        // Dynamic is a property of the disk record (the partition's bit 2
        // marks an MBR type index).
        _DISK_INFO disk{};
        if (DWORD c = pAgent->GetDiskInfo(rec.cDiskNo, &disk); !QMSucceeded(c)) return c;
        if (disk.wFlags & DISK_FLAG_DYNAMIC) return QM_ERROR(QMERR_SYSTEM_ONTO_DYNAMIC);
    }

    const UINT64 usable = GetPtCanUseSize(rec.cDiskNo, rec.cPartNo);
    if (this->m_dwSectorBySector || NeedSectorBySector(src.cFileSystem)) {
        if (src.u64TotalBytes > usable) return QM_ERROR(QMERR_DEST_PARTITION_TOO_SMALL);
    } else {
        UINT64 need = src.u64UsedBytes;
        if (src.u64MinDataSectors) {
            const DWORD bps = src.dwBytesPerSector ? src.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
            need = std::max(need, SaturatingMul(src.u64MinDataSectors, bps));
        }
        if (need >= usable) return QM_ERROR(QMERR_DEST_PARTITION_TOO_SMALL);
    }
    if (src.cDiskNo == rec.cDiskNo && src.cPartNo == rec.cPartNo)
        return QM_ERROR(QMERR_DEST_IS_SOURCE_PARTITION);
    m_destPartition = rec;
    m_dwDestDisk = rec.cDiskNo;
    this->m_dwOperationMode = DISK_OP_MODE_PARTITION;
    // The override follows the new destination disk.
    this->SetDestGeometryFlag(m_dwDestGeometryFlag);
    return 0;
}

template <class Base, class Switches>
UINT64 CUIDiskOperationImpl<Base, Switches>::GetPtCanUseSize(DWORD dwDiskNo, DWORD dwPartNo) {
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return 0;
    auto read = [&](DWORD n, UINT64* pBytes) {
        _UI_PARTITION_INFO ui{};
        const DWORD code =
            pAgent->GetUIPartitionInfo(dwDiskNo, n, &ui, QM_VERSION_STAMP, 0, nullptr);
        *pBytes = ui.u64TotalBytes;
        return QMErrorNumber(code);
    };
    UINT64 size = 0, bytes = 0;
    if (dwPartNo > 0 && read(dwPartNo - 1, &bytes) == QMERR_UNALLOCATED) size = bytes;
    const DWORD own = read(dwPartNo, &bytes);
    if (own == 0 || own == QMERR_UNALLOCATED) size = SaturatingAdd(size, bytes);
    DWORD dwCount = 0;
    pAgent->GetPartitionNum(&dwCount, dwDiskNo, QM_VERSION_STAMP, 0, nullptr);
    if (UINT64{dwPartNo} + 1 < dwCount && read(dwPartNo + 1, &bytes) == QMERR_UNALLOCATED)
        size = SaturatingAdd(size, bytes);
    return size;
}

template <class Base, class Switches>
bool CUIDiskOperationImpl<Base, Switches>::IsAllPartitionSizeValid(DWORD dwSourceDisk,
                                                                   DWORD dwDestDisk) {
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return false;
    const bool bSystem = this->m_dwOperationMode == DISK_OP_MODE_SYSTEM;
    QM_LOG(3, "[Conductor] IsAllPartitionSizeValid nSource = %d , nDest = %d\n", dwSourceDisk,
           dwDestDisk);
    InnerDisk inner = MakeInnerDisk();
    DWORD dwCount = 0;
    if (!QMSucceeded(inner.GetPartitionNum(dwSourceDisk, &dwCount))) return false;
    _DISK_INFO dest{};
    if (!QMSucceeded(pAgent->GetDiskInfo(dwDestDisk, &dest))) return false;
    const DWORD unit = GetCylinderSize(dest, m_dwDestGeometryFlag == 0 ? 1 : 0);
    if (!unit) return false;
    UINT64 total = dest.u64TotalSectors;
    DWORD remaining = dwCount;
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        const DWORD code = inner.GetPartitionInfo(dwSourceDisk, i, &pt);
        if (QMErrorNumber(code) == QMERR_UNALLOCATED) {
            --remaining;
            continue;
        }
        if (!QMSucceeded(code)) return false;
        if (bSystem && !(pt.cFlags & (PT_FLAG_SYSTEM | PT_FLAG_BOOT))) continue;
        if (pt.u64UsedSectors > unit) {
            // More used sectors than the destination has left: it cannot hold them.
            if (pt.u64UsedSectors > total) return false;
            total -= pt.u64UsedSectors;
            --remaining;
        }
    }
    QM_LOG(3,
           "[Conductor] IsAllPartitionSizeValid nCountPt = %d , nCylinderSize = %d , nTotal = "
           "%I64d\n",
           remaining, unit, total);
    if (!remaining) return true;
    return total / remaining >= unit;
}

template <class Base, class Switches>
bool CUIDiskOperationImpl<Base, Switches>::IsDestDiskNotSmaller(DWORD dwSourceDisk,
                                                                DWORD dwDestDisk) {
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return false;
    InnerDisk inner = MakeInnerDisk();
    _DISK_INFO source{}, dest{};
    if (!QMSucceeded(inner.GetDiskInfo(dwSourceDisk, &source))) return false;
    if (!QMSucceeded(pAgent->GetDiskInfo(dwDestDisk, &dest))) return false;
    // A sector size of 0 is 512, so a source reporting 0 has a size.
    auto bytes = [](const _DISK_INFO& d) {
        const DWORD bps = d.dwBytesPerSector ? d.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
        return static_cast<unsigned __int128>(d.u64TotalSectors) * bps;
    };
    return bytes(dest) >= bytes(source);
}

template <class Base, class Switches>
bool CUIDiskOperationImpl<Base, Switches>::IsDestDiskLargeEnough(
    DWORD dwSourceDisk, DWORD dwDestDisk, const std::vector<DWORD>& partNos) {
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) {
        QM_LOG(3, "[Conductor] lpAgent == NULL || lpInnerDisk == NULL\n");
        return false;
    }
    InnerDisk inner = MakeInnerDisk();
    _DISK_INFO source{}, dest{};
    if (!QMSucceeded(inner.GetDiskInfo(dwSourceDisk, &source))) {
        QM_LOG(3, "[Conductor] lpInnerDisk->GetDiskInfo() failed\n");
        return false;
    }
    if (!QMSucceeded(pAgent->GetDiskInfo(dwDestDisk, &dest))) {
        QM_LOG(3, "[Conductor] lpAgent->GetDiskInfo() failed\n");
        return false;
    }
    if (this->m_dwSectorBySector) return true;
    const UINT64 data = SumNeededSectors(dwSourceDisk, dest.dwBytesPerSector, &inner, partNos,
                                         this->m_dwOperationMode == DISK_OP_MODE_SYSTEM);
    if (!data) {
        QM_LOG(3, "[Conductor] nDataSize <= 0\n");
        return false;
    }
    const DWORD bps = dest.dwBytesPerSector ? dest.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    const UINT64 need = GetNeededSectors(data, bps);
    QM_LOG(1, "[Conductor] source disk total sectors = %I64u, dest disk total sectors = %I64u\n",
           need, dest.u64TotalSectors);
    return dest.u64TotalSectors >= need;
}

template <class Base, class Switches>
DWORD CUIDiskOperationImpl<Base, Switches>::ReadSystemEntry(InnerDisk& inner, DWORD dwDiskNo,
                                                            DWORD dwEntry, _PT_INFO* pOut) {
    if constexpr (Switches::kSystemSourceThroughUIRecords) {
        _UI_PARTITION_INFO ui{};
        if (DWORD code = inner.GetUIPartitionInfo(dwDiskNo, dwEntry, &ui); !QMSucceeded(code))
            return code;
        return inner.GetPartitionInfo(ui.cDiskNo, ui.cPartNo, pOut);
    } else {
        return inner.GetPartitionInfo(dwDiskNo, dwEntry, pOut);
    }
}

template <class Base, class Switches>
DWORD CUIDiskOperationImpl<Base, Switches>::GetSystemSource(std::vector<_PT_INFO>& out) {
    out.clear();
    InnerDisk inner = MakeInnerDisk();
    DWORD dwDisks = 0;
    if (DWORD code = inner.GetDiskNum(&dwDisks); !QMSucceeded(code)) return code;
    try {
        std::vector<_PT_INFO> entries;
        for (DWORD pos = 0; pos < dwDisks; ++pos) {
            _UI_DISK_INFO disk{};
            if (!QMSucceeded(inner.GetUIDiskInfoByIndex(pos, &disk))) continue;
            const DWORD dwDiskNo = disk.cDiskNo;
            DWORD dwCount = 0;
            if (!QMSucceeded(inner.GetPartitionNum(dwDiskNo, &dwCount))) continue;
            entries.clear();
            for (DWORD i = 0; i < dwCount; ++i) {
                _PT_INFO pt{};
                if (QMSucceeded(ReadSystemEntry(inner, dwDiskNo, i, &pt))) entries.push_back(pt);
            }
            const bool bHasBoot =
                std::any_of(entries.begin(), entries.end(),
                            [](const _PT_INFO& p) { return (p.wFlags2 & PT_FLAG2_ACTIVE) != 0; });
            // Partitions of a dynamic disk (the disk record's flag) stay out.
            if (disk.cDynamic) continue;
            for (const _PT_INFO& p : entries) {
                const bool bTake = (p.cFlags & PT_FLAG_SYSTEM) || (p.wFlags2 & PT_FLAG2_ACTIVE) ||
                                   (bHasBoot && (p.cExtraA == 6 || p.cExtraB == 1));
                if (bTake) out.push_back(p);
            }
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    const auto nSystem = std::count_if(
        out.begin(), out.end(), [](const _PT_INFO& p) { return (p.cFlags & PT_FLAG_SYSTEM) != 0; });
    const auto nBoot = std::count_if(out.begin(), out.end(), [](const _PT_INFO& p) {
        return (p.wFlags2 & PT_FLAG2_ACTIVE) != 0;
    });
    if (nSystem != 1 || nBoot != 1) {
        out.clear();
        return QM_ERROR(QMERR_SYSTEM_SOURCE_NOT_ONE);
    }
    if (out.size() == 2 && !(out.front().cFlags & PT_FLAG_SYSTEM)) std::swap(out[0], out[1]);
    return 0;
}

template <class Base, class Switches>
DWORD CUIDiskOperationImpl<Base, Switches>::GetSystemSourceList(std::vector<_PT_INFO>& out) {
    try {
        for (const _UI_PARTITION_INFO& r : this->m_selectedList) {
            _PT_INFO pt{};
            ConvertUIToPtInfo(&r, &pt);
            out.push_back(pt);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    if (out.empty()) return GetSystemSource(out);
    return 0;
}

template <class Base, class Switches>
bool CUIDiskOperationImpl<Base, Switches>::SelectRecords(const std::vector<_PT_INFO>& list) {
    this->m_selectedList.clear();
    try {
        for (const _PT_INFO& p : list) {
            _UI_PARTITION_INFO ui{};
            ConvertPtInfoToUI(&p, &ui);
            this->m_selectedList.push_back(ui);
        }
    } catch (const std::bad_alloc&) {
        this->m_selectedList.clear();
        return false;
    }
    return true;
}

template <class Base, class Switches>
DWORD CUIDiskOperationImpl<Base, Switches>::IsSuitForSystemRecovery(DWORD dwDestDiskNo) {
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return 0;
    DWORD dwCount = 0;
    if (!QMSucceeded(pAgent->GetPartitionNum(&dwCount, dwDestDiskNo, QM_VERSION_STAMP, 0, nullptr)))
        return 0;
    if (pAgent->IsDiskEmpty(dwDestDiskNo)) return 1;
    if (GetRestoreOption() != 0) return 1;
    std::vector<_PT_INFO> list;
    if (!QMSucceeded(GetSystemSourceList(list)) || list.empty()) {
        QM_LOG(3, "[Conductor] IsSuitForSystemRecovery line : %d\n", __LINE__);
        return 0;
    }
    UINT64 end = 0;
    for (const _PT_INFO& r : list)
        end = std::max(end, SaturatingAdd(SaturatingAdd(r.u64StartSector, r.u64TotalSectors),
                                          r.u64HiddenSectors));
    _DISK_INFO dest{};
    if (!QMSucceeded(pAgent->GetDiskInfo(dwDestDiskNo, &dest))) return 0;
    const DWORD destBps = dest.dwBytesPerSector ? dest.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    if (PartitionSectorSize(list.front()) != destBps) return 1;
    if (dest.u64TotalSectors < end) return 0;

    bool bFailed = false;
    for (DWORD i = 0; i < dwCount && !bFailed; ++i) {
        _UI_PARTITION_INFO ui{};
        const DWORD code =
            pAgent->GetUIPartitionInfo(dwDestDiskNo, i, &ui, QM_VERSION_STAMP, 0, nullptr);
        if (QMErrorNumber(code) == QMERR_UNALLOCATED) continue;
        _PT_INFO entry{};
        if (!QMSucceeded(code) ||
            !QMSucceeded(pAgent->GetPartitionInfo(dwDestDiskNo, ui.cPartNo, &entry))) {
            bFailed = true;
            break;
        }
        bFailed = std::any_of(list.begin(), list.end(),
                              [&](const _PT_INFO& r) { return PartitionExtentsOverlap(entry, r); });
    }
    if (!bFailed) return 1;
    for (const _PT_INFO& r : list) {
        _PT_INFO match{};
        if (!FindMatchingDestPartition(r, dwDestDiskNo, &match)) return 0;
    }
    return 1;
}

template <class Base, class Switches>
bool CUIDiskOperationImpl<Base, Switches>::FindMatchingDestPartition(const _PT_INFO& source,
                                                                     DWORD dwDestDisk,
                                                                     _PT_INFO* pOut) {
    if (!pOut) return false;
    *pOut = _PT_INFO{};
    pOut->cDiskNo = static_cast<BYTE>(dwDestDisk);
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return false;
    DWORD dwCount = 0;
    if (!QMSucceeded(pAgent->GetPartitionNum(&dwCount, dwDestDisk, QM_VERSION_STAMP, 0, nullptr)))
        return false;
    for (DWORD i = 0; i < dwCount; ++i) {
        _UI_PARTITION_INFO ui{};
        _PT_INFO pt{};
        if (!QMSucceeded(
                pAgent->GetUIPartitionInfo(dwDestDisk, i, &ui, QM_VERSION_STAMP, 0, nullptr)) ||
            !QMSucceeded(pAgent->GetPartitionInfo(dwDestDisk, ui.cPartNo, &pt)))
            continue;
        if (PartitionSectorSize(pt) != PartitionSectorSize(source) ||
            pt.u64StartSector != source.u64StartSector ||
            IsBootPartition(pt) != IsBootPartition(source) ||
            pt.u64HiddenSectors != source.u64HiddenSectors)
            continue;
        const bool bFits =
            (!this->m_dwSectorBySector || pt.u64TotalSectors == source.u64TotalSectors) &&
            pt.u64UsedSectors <= source.u64TotalSectors;
        if (bFits) *pOut = pt;
        return bFits;
    }
    return false;
}
