// The operations of CUIDiskAdjust (included by CUIDiskAdjust.h).
#pragma once

template <class B, int flag>
template <class Layout>
DWORD CUIDiskAdjust<B, flag>::FitToSectorSize(typename B::InnerDisk& inner, _PT_INFO& pt,
                                              DWORD dwDestBps, _CLUSTER_BOUND* pOwn,
                                              _CLUSTER_BOUND* pOther, const Layout& layout,
                                              bool bForceFat32) {
    _PT_INFO scaled = pt;
    if (QMSucceeded(inner.GetPartitionClusterBounds(pt.cDiskNo, pt.cPartNo, dwDestBps, &scaled,
                                                    pOwn, pOther)))
        pt = scaled;
    else
        RescaleToSectorSize(pt, dwDestBps, pOwn, pOther);
    Layout copy(layout);
    const BYTE cOwnFs = pt.cFileSystem;
    if (bForceFat32) pt.cFileSystem = FS_FAT32;
    const DWORD code = copy.EnsureFatMinimumSize(&pt);
    if (bForceFat32) {
        pt.cFileSystem = cOwnFs;
        if (cOwnFs != FS_FAT32) pt.wFlags2 |= PT_FLAG2_SEC_BY_SEC;
    }
    return code;
}

template <class B, int flag>
std::vector<BYTE> CUIDiskAdjust<B, flag>::CollectDestLetters(typename B::InnerDisk& inner,
                                                             DWORD dwDiskNo, bool bLog) {
    std::vector<BYTE> letters;
    DWORD dwCount = 0;
    if (!QMSucceeded(inner.GetPartitionNum(dwDiskNo, &dwCount))) return letters;
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        if (!QMSucceeded(inner.GetPartitionInfo(dwDiskNo, i, &pt))) continue;
        if (bLog)
            QM_LOG(3, "[Conductor] Destination disk pt[%d] , nDriver = %d\n", i, pt.cDriveLetter);
        try {
            letters.push_back(pt.cDriveLetter);
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return letters;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::AdjustDisk(DWORD dwSystem, const std::vector<DWORD>& partNos,
                                         BYTE cMbr) {
    auto inner = this->MakeInnerDisk();
    _DISK_INFO dest{}, source{};
    if (DWORD code = inner.GetDiskInfo(this->m_dwDestDisk, &dest); !QMSucceeded(code)) return code;
    if (DWORD code = inner.GetDiskInfo(this->m_dwSourceDisk, &source); !QMSucceeded(code))
        return code;
    if (m_cMbrConversion || cMbr) {
        dest.wFlags &= ~DISK_FLAG_GPT;
        dest.wReserved2 = DISK_LAID_OUT_AS_MBR;
    }
    // A disk without a partition style takes the GPT style of a GPT source;
    // it is then laid out as an initialised GPT disk, which the layout would
    // otherwise take back.
    if ((source.wFlags & DISK_FLAG_GPT) && (dest.wFlags & DISK_FLAG_NOT_INITIALISED))
        dest.wFlags = static_cast<WORD>((dest.wFlags | DISK_FLAG_GPT) & ~DISK_FLAG_NOT_INITIALISED);

    DWORD result = 0;
    m_pDiskLayout.reset(new (std::nothrow) CDiskAllcation(dest, source));
    if (!m_pDiskLayout) return QM_ERROR(QMERR_NO_MEMORY);
    m_pDiskLayout->SetCylinderAlign(CylinderAlign());
    const bool bGptDest = (dest.wFlags & DISK_FLAG_GPT) != 0;
    [&] {
        DWORD dwCount = 0;
        result = inner.GetPartitionNum(this->m_dwSourceDisk, &dwCount);
        if (!QMSucceeded(result)) return;
        if (!dwCount) {
            // Nothing to lay out is not a layout: the GUI would walk nothing.
            result = QM_ERROR(QMERR_NO_PARTITION_AT);
            return;
        }
        bool bHasSystemSource = false;
        if (dwSystem) {
            std::vector<_PT_INFO> system;
            bHasSystemSource = QMSucceeded(this->GetSystemSourceList(system)) && !system.empty();
        }
        _DISK_INFO fresh{};
        result = inner.GetDiskInfo(this->m_dwDestDisk, &fresh);
        if (!QMSucceeded(result)) return;
        const DWORD dwDestBps = DestSectorSize(fresh);
        for (DWORD i = 0; i < dwCount; ++i) {
            _PT_INFO pt{};
            if (!QMSucceeded(inner.GetCurrentPartitionInfo(i, &pt))) continue;
            if (!partNos.empty() &&
                std::find(partNos.begin(), partNos.end(), DWORD{pt.cPartNo}) == partNos.end())
                continue;
            _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS] = {}, other[CLUSTER_BOUND_ROWS] = {};
            result = inner.GetPartitionBound(pt.cDiskNo, pt.cPartNo, pt.cFileSystem, own, other);
            if (!QMSucceeded(result)) return;
            if (PartitionSectorSize(pt) != dwDestBps) {
                const bool bForce = flag == 0 && dwSystem && bGptDest &&
                                    (pt.cFlags & PT_FLAG_SYSTEM) && !(pt.cFlags & PT_FLAG_BOOT);
                result = FitToSectorSize(inner, pt, dwDestBps, own, other, *m_pDiskLayout, bForce);
                if (!QMSucceeded(result)) return;
            }
            pt.cDiskNo = static_cast<BYTE>(this->m_dwDestDisk);
            if (!(pt.wFlags2 & PT_FLAG2_BAD)) {
                DWORD dwOver = 0;
                CheckFatSizeLimit(&pt, &dwOver);
                if (dwOver) pt.wFlags2 |= PT_FLAG2_BAD;
            }
            if (dwSystem && !(pt.cFlags & (PT_FLAG_BOOT | PT_FLAG_SYSTEM)) &&
                (bHasSystemSource || !(pt.wFlags2 & PT_FLAG2_ACTIVE)))
                continue;
            if (bGptDest) pt.u64HiddenSectors = 0;
            result = m_pDiskLayout->AddSourcePartition(&pt, own, other);
            if (!QMSucceeded(result)) return;
        }
        result = m_pDiskLayout->AdjustPartitions(
            this->m_dwSectorBySector, this->m_dwDestGeometryFlag, 0, this->m_cOptionByte2);
        if (!QMSucceeded(result)) return;
        const std::vector<BYTE> letters = CollectDestLetters(inner, this->m_dwDestDisk, true);
        m_pDiskLayout->AssignDriveLetters(this->GetUsedDriveLetterMask(),
                                          GetOSMainVer(this->m_lpCommandPack), letters);
        std::unique_ptr<CPartitionCorrector> pCorrector(
            new (std::nothrow) CPartitionCorrector(dest, *m_pDiskLayout));
        if (!pCorrector) {
            result = QM_ERROR(QMERR_NO_MEMORY);
            return;
        }
        pCorrector->SetCylinderAlign(CylinderAlign());
        m_pCorrector = std::move(pCorrector);
        QM_LOG(3, "[Conductor] AdjustDisk success\n");
        result = 0;
    }();
    if (!QMSucceeded(result)) FreeLayoutObjects();
    QM_LOG(3, "[Conductor] AdjustDisk err nRslt = 0x%x\n", result);
    return result;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::CheckPartitionPosition(_UI_PARTITION_INFO* pInfo) {  // slot 4
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    QM_LOG(3,
           "[Conductor] Check pt position , start = %I64d , total size = %I64d , fs = %d , cluster "
           "= %d\n",
           pInfo->u64StartSector, pInfo->u64TotalBytes, pInfo->cFileSystem, pInfo->dwClusterSize);
    if (!m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    if (static_cast<INT64>(pInfo->u64TotalBytes) < 1 ||
        static_cast<INT64>(pInfo->u64StartSector) < 0)
        return QM_ERROR(QMERR_INVALID);
    const _ADJUST_PT_INFO* pStored = FindCorrected(*pInfo);
    if (!pStored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    const _PT_INFO stored = pStored->ptInfo;
    _PT_INFO copy = stored;
    const DWORD bps = pInfo->dwBytesPerSector ? pInfo->dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    copy.u64TotalSectors = pInfo->u64TotalBytes / bps;
    copy.u64StartSector = pInfo->u64StartSector;
    const bool bDynamic = (copy.wFlags2 & PT_FLAG2_DYNAMIC) != 0;
    const bool bFixed = copy.u64TotalSectors == stored.u64TotalSectors ||
                        (copy.wFlags2 & PT_FLAG2_SEC_BY_SEC) || bDynamic;
    const bool bKeepSize =
        bFixed || this->m_dwSectorBySector || NeedSectorBySector(copy.cFileSystem);
    const DWORD r = m_pCorrector->CorrectPartition(&copy, bKeepSize ? 1 : 0);
    if (!QMSucceeded(r)) return r;
    const bool bResized = copy.u64TotalSectors != stored.u64TotalSectors;
    if (bDynamic && (bResized || copy.u64StartSector != stored.u64StartSector))
        return QM_ERROR(QMERR_CORRECTION_REFUSED);
    if (bResized && bKeepSize) return QM_ERROR(QMERR_CORRECTION_REFUSED);
    ConvertPtInfoToUI(&copy, pInfo);
    QM_LOG(3,
           "[Conductor] Check pt final position , start = %I64d , total size = %I64d , fs = %d , "
           "cluster = %d\n",
           pInfo->u64StartSector, pInfo->u64TotalBytes, pInfo->cFileSystem, pInfo->dwClusterSize);
    return r;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::ModifyPartition(const _UI_PARTITION_INFO* pInfo) {  // slot 5
    if (!m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    const _ADJUST_PT_INFO* pStored = FindCorrected(*pInfo);
    if (!pStored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    _PT_INFO copy = pStored->ptInfo;
    const DWORD bps = pInfo->dwBytesPerSector ? pInfo->dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    copy.u64TotalSectors = pInfo->u64TotalBytes / bps;
    copy.u64StartSector = pInfo->u64StartSector;
    copy.cFileSystem = pInfo->cFileSystem;
    copy.cAllocated = pInfo->cAllocated;
    copy.dwClusterSize = pInfo->dwClusterSize;
    QM_LOG(3,
           "[Conductor] ModifyPartition total = %I64d , start = %I64d , type = %d , cluster = %d\n",
           copy.u64TotalSectors, copy.u64StartSector, copy.cFileSystem, copy.dwClusterSize);
    return m_pCorrector->ModifyPartition(copy);
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::SetPartitionActive(const _UI_PARTITION_INFO* pInfo,
                                                 DWORD dwActive) {  // slot 11
    if (!m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    const _ADJUST_PT_INFO* pStored = FindCorrected(*pInfo);
    if (!pStored) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    _PT_INFO copy = pStored->ptInfo;
    if (!dwActive) {
        copy.cFlags &= ~PT_FLAG_ACTIVE;
        return m_pCorrector->ModifyPartition(copy);
    }
    if (!m_pPlacement) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    copy.cFlags |= PT_FLAG_ACTIVE;
    if (DWORD code = m_pPlacement->FixActiveFlag(&copy, 0); !QMSucceeded(code)) return code;
    if (!(copy.cFlags & PT_FLAG_ACTIVE)) return QM_ERROR(QMERR_CANNOT_BE_ACTIVE);
    return m_pCorrector->ModifyPartition(copy);
}

template <class B, int flag>
void CUIDiskAdjust<B, flag>::CheckDestDiskInfo() {  // slot 19
    if (!this->GetDiskAgent()) return;
    auto inner = this->MakeInnerDisk();
    _DISK_INFO dest{}, source{};
    if (!QMSucceeded(inner.GetDiskInfo(this->m_dwDestDisk, &dest)) ||
        !QMSucceeded(inner.GetDiskInfo(this->m_dwSourceDisk, &source)))
        return;
    m_cMbrConversion = !(source.wFlags & (DISK_FLAG_DYNAMIC | DISK_FLAG_GPT)) &&
                               (dest.wFlags & DISK_FLAG_GPT) &&
                               this->m_dwOperationMode == DISK_OP_MODE_WHOLE_DISK
                           ? 1
                           : 0;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::IsOptionalCloneOptionAvailable() {
    bool a = this->m_dwOperationMode == DISK_OP_MODE_SYSTEM;
    if (this->m_dwOperationMode == DISK_OP_MODE_WHOLE_DISK && m_pCorrector) {
        bool bBoot = false, bSystem = false;
        for (_PT_INFO* p = m_pCorrector->GetFirstPartition(); p;
             p = m_pCorrector->GetNextPartition()) {
            bBoot = bBoot || (p->cFlags & PT_FLAG_BOOT);
            bSystem = bSystem || (p->cFlags & PT_FLAG_SYSTEM);
        }
        a = bBoot && bSystem;
    }
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    _DISK_INFO dest{};
    // An unset destination reads as no disk: the option is not offered.
    const bool b = pAgent && this->m_dwDestDisk != DISK_NONE &&
                   QMSucceeded(pAgent->GetDiskInfo(this->m_dwDestDisk, &dest)) &&
                   dest.dwBusType == BUS_USB && !(dest.wFlags & DISK_FLAG_STATE5);
    return a && b ? 1 : 0;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::FillDynamicDiskGuid(const _PT_INFO* pIn, _PT_INFO* pOut) {
    if (!pIn || !pOut) return 0;
    *pOut = *pIn;
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent || !(pIn->wFlags2 & PT_FLAG2_GPT)) return 0;
    _PT_INFO first{};
    const DWORD code = pAgent->GetPartitionInfo(pIn->cDiskNo, 0, &first);
    if (QMSucceeded(code) || QMErrorNumber(code) == QMERR_UNALLOCATED)
        pOut->id.diskGuid = first.id.diskGuid;
    return 0;
}

// --- Not built yet: the partition-mode placement and the system migration
// answer "not supported", leaving the layout objects released.

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::PreparePartitionAdjust() {
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}
template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::GetPartitionAdjustInfo(_UI_PARTITION_INFO*, UINT64*, UINT64*) {
    if (!m_pPlacement) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}
template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::GetAdjustPartitionList(_UI_PARTITION_INFO*, DWORD* pCount) {
    if (!pCount || !m_pPlacement || !m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}
template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::IsSuitForSystem(DWORD) {
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}
template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::GetEmptyDiskForSystemMigration(DWORD*, DWORD*, DWORD*) {
    return 0;
}
template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::AdjustSystem() {
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}
