// The operations of CUIDiskAdjust (included by CUIDiskAdjust.h).
#pragma once

template <class B, int flag>
template <class Layout>
DWORD CUIDiskAdjust<B, flag>::FitToSectorSize(typename B::InnerDisk& inner, _PT_INFO& pt,
                                              DWORD dwDestBps, _CLUSTER_BOUND* pOwn,
                                              _CLUSTER_BOUND* pOther, const Layout& layout,
                                              bool bForceFat32, bool bRescale) {
    _PT_INFO scaled = pt;
    if (const DWORD code = inner.GetPartitionClusterBounds(pt.cDiskNo, pt.cPartNo, dwDestBps,
                                                           &scaled, pOwn, pOther);
        QMSucceeded(code))
        pt = scaled;
    else if (bRescale)
        RescaleToSectorSize(pt, dwDestBps, pOwn, pOther);
    else
        return code;
    return ApplyFatMinimum(pt, layout, bForceFat32);
}

template <class B, int flag>
template <class Layout>
DWORD CUIDiskAdjust<B, flag>::ApplyFatMinimum(_PT_INFO& pt, const Layout& layout,
                                              bool bForceFat32) {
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
std::vector<BYTE> CUIDiskAdjust<B, flag>::CollectDestLetters(DWORD dwDiskNo, bool bLog) {
    std::vector<BYTE> letters;
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    DWORD dwCount = 0;
    if (!pAgent ||
        !QMSucceeded(pAgent->GetPartitionNum(&dwCount, dwDiskNo, QM_VERSION_STAMP, 0, nullptr)))
        return letters;
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        if (!QMSucceeded(pAgent->GetPartitionInfo(dwDiskNo, i, &pt))) continue;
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
    CAutoCriticalSection hold(g_layoutClassesLock);
    auto inner = this->MakeInnerDisk();
    _DISK_INFO dest{}, source{};
    if (DWORD code = ReadDestDiskInfo(&dest); !QMSucceeded(code)) return code;
    if (DWORD code = inner.GetDiskInfo(this->m_dwSourceDisk, &source); !QMSucceeded(code))
        return code;
    if (m_cMbrConversion || cMbr) {
        dest.wFlags &= ~DISK_FLAG_GPT;
        dest.wReserved2 = DISK_LAID_OUT_AS_MBR;
    }
    // A disk without a partition style takes the GPT style of a GPT source;
    // it is then laid out as an initialised GPT disk, which the layout would
    // otherwise take back. The corrector's record still says that the disk
    // has no style yet: the restore request tells the back end so.
    _DISK_INFO corrected = dest;
    if ((source.wFlags & DISK_FLAG_GPT) && (dest.wFlags & DISK_FLAG_NOT_INITIALISED)) {
        dest.wFlags = static_cast<WORD>((dest.wFlags | DISK_FLAG_GPT) & ~DISK_FLAG_NOT_INITIALISED);
        corrected.wFlags = static_cast<WORD>(corrected.wFlags | DISK_FLAG_GPT);
    }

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
            // Nothing to lay out is not a layout: the clone answers 797; the
            // restore answers 0 and keeps none, as its callers expect.
            result = flag == 0 ? 0 : QM_ERROR(QMERR_NO_PARTITION_AT);
            FreeLayoutObjects();
            return;
        }
        bool bHasSystemSource = false;
        if (dwSystem) {
            std::vector<_PT_INFO> system;
            bHasSystemSource = QMSucceeded(this->GetSystemSourceList(system)) && !system.empty();
        }
        _DISK_INFO fresh{};
        result = ReadDestDiskInfo(&fresh);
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
                result =
                    FitToSectorSize(inner, pt, dwDestBps, own, other, *m_pDiskLayout, bForce, true);
                if (!QMSucceeded(result)) return;
            }
            pt.cDiskNo = static_cast<BYTE>(this->m_dwDestDisk);
            MarkFatSizeLimit(pt);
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
        const std::vector<BYTE> letters = CollectDestLetters(this->m_dwDestDisk, true);
        m_pDiskLayout->AssignDriveLetters(this->GetUsedDriveLetterMask(),
                                          GetOSMainVer(this->m_lpCommandPack), letters);
        std::unique_ptr<CPartitionCorrector> pCorrector(
            new (std::nothrow) CPartitionCorrector(corrected, *m_pDiskLayout));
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
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    const CorrectorEditCodes codes{QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING), QM_ERROR(QMERR_INVALID),
                                   QM_ERROR(QMERR_ADJUST_NOT_FOUND),
                                   QM_ERROR(QMERR_CORRECTION_REFUSED),
                                   QM_ERROR(QMERR_CORRECTION_REFUSED)};
    return CheckCorrectorPosition(m_pCorrector.get(), *pInfo, this->m_dwSectorBySector != 0,
                                  EditSectorSize::kRecord, codes);
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::ModifyPartition(const _UI_PARTITION_INFO* pInfo) {  // slot 5
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (!m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    const CorrectorEditCodes codes{0, 0, QM_ERROR(QMERR_ADJUST_NOT_FOUND), 0, 0};
    return ModifyCorrectorPartition(m_pCorrector.get(), *pInfo, EditSectorSize::kRecord, codes);
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::SetPartitionActive(const _UI_PARTITION_INFO* pInfo,
                                                 DWORD dwActive) {  // slot 11
    CAutoCriticalSection hold(g_layoutClassesLock);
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
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return;
    auto inner = this->MakeInnerDisk();
    _DISK_INFO dest{}, source{};
    if (!QMSucceeded(pAgent->GetDiskInfo(this->m_dwDestDisk, &dest)) ||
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
    CAutoCriticalSection hold(g_layoutClassesLock);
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

namespace disk_adjust_detail {
// Sets the process-wide keep-source-cluster-size switch for one placement
// and puts it back to 1 however the placement ends.
struct KeepClusterSizeScope {
    explicit KeepClusterSizeScope(bool bKeep) { SetKeepSourceClusterSize(bKeep ? 1 : 0); }
    ~KeepClusterSizeScope() { SetKeepSourceClusterSize(1); }
    KeepClusterSizeScope(const KeepClusterSizeScope&) = delete;
    KeepClusterSizeScope& operator=(const KeepClusterSizeScope&) = delete;
};
inline DWORD UISectorSize(const _UI_PARTITION_INFO& ui) {
    return ui.dwBytesPerSector ? ui.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
}
inline void SetFlag2(_PT_INFO& pt, WORD wBit, bool bOn) {
    pt.wFlags2 = static_cast<WORD>(bOn ? pt.wFlags2 | wBit : pt.wFlags2 & ~wBit);
}
inline void SetFlag(_PT_INFO& pt, BYTE cBit, bool bOn) {
    pt.cFlags = static_cast<BYTE>(bOn ? pt.cFlags | cBit : pt.cFlags & ~cBit);
}
}  // namespace disk_adjust_detail

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::PreparePartitionAdjust() {
    CAutoCriticalSection hold(g_layoutClassesLock);
    using namespace disk_adjust_detail;
    // Without a source partition there is nothing to place (and no first
    // element to read).
    if (this->m_selectedList.empty()) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return QM_ERROR(QMERR_INVALID);
    const _UI_PARTITION_INFO source = this->m_selectedList.front();
    const DWORD dwDestDisk = this->m_destPartition.cDiskNo;
    const BYTE cDestPart = this->m_destPartition.cPartNo;
    auto inner = this->MakeInnerDisk();
    _DISK_INFO destDisk{};
    pAgent->GetDiskInfo(dwDestDisk, &destDisk);
    m_pPlacement.reset(new (std::nothrow) CPtAllocation(destDisk));
    if (!m_pPlacement) return QM_ERROR(QMERR_NO_MEMORY);
    m_pPlacement->SetCylinderAlign(CylinderAlign());
    DWORD result = 0;
    [&] {
        DWORD dwCount = 0;
        result = pAgent->GetPartitionNum(&dwCount, dwDestDisk, QM_VERSION_STAMP, 0, nullptr);
        if (!QMSucceeded(result)) return;
        if (!dwCount) {
            // The restore answers 0 and keeps no placement.
            result = flag == 0 ? 0 : QM_ERROR(QMERR_NO_PARTITION_AT);
            FreeLayoutObjects();
            return;
        }
        VirtualDiskEntry destEntry, sourceEntry;
        try {
            pAgent->SaveDiskEntry(dwDestDisk, destEntry);
            // A stored image's bounds come through the inner disk itself.
            if constexpr (flag != 0) pAgent->SaveDiskEntry(source.cDiskNo, sourceEntry);
        } catch (const std::bad_alloc&) {
            result = QM_ERROR(QMERR_NO_MEMORY);
            return;
        }
        CPtBoundReader reader(this->m_lpCommandPack, nullptr);
        CPtBounder bounder(flag == 0 ? 1 : 0);
        result = bounder.SetReader(&reader, destEntry.LayoutBlob());
        if (!QMSucceeded(result)) return;
        inner.SetBoundDisk(sourceEntry.LayoutBlob());
        for (DWORD i = 0; i < dwCount; ++i) {
            _PT_INFO pt{};
            if (!QMSucceeded(pAgent->GetPartitionInfo(dwDestDisk, i, &pt))) continue;
            _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS] = {}, other[CLUSTER_BOUND_ROWS] = {};
            if (pt.cPartNo != cDestPart) {
                result =
                    bounder.GetPartitionBound(dwDestDisk, pt.cPartNo, pt.cFileSystem, own, other);
                QM_LOG(3,
                       "[Conductor] Adjust partition get bound nRslt = 0x%x,nDestDiskNo = %d, "
                       "u32PartitionNo=%d\n",
                       result, dwDestDisk, pt.cPartNo);
            } else {
                result = inner.GetPartitionBound(source.cDiskNo, source.cPartNo, source.cFileSystem,
                                                 own, other);
                QM_LOG(
                    3,
                    "[Conductor] Adjust partition get bound nRslt = 0x%x,uiPtInfoRef.nParentDisk "
                    "= %d\n",
                    result, source.cDiskNo);
                if (QMSucceeded(result) && UISectorSize(source) != PartitionSectorSize(pt)) {
                    _PT_INFO scratch{};
                    result = inner.GetPartitionClusterBounds(source.cDiskNo, source.cPartNo,
                                                             PartitionSectorSize(pt), &scratch, own,
                                                             other);
                }
            }
            if (!QMSucceeded(result)) return;
            result = m_pPlacement->AddSourcePartition(&pt, own, other);
            if (!QMSucceeded(result)) return;
        }
        result = 0;
    }();
    if (!QMSucceeded(result)) FreeLayoutObjects();
    return result;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::GetPartitionAdjustInfo(_UI_PARTITION_INFO* pInOut, UINT64* pMinStart,
                                                     UINT64* pMaxStart) {  // slot 9
    CAutoCriticalSection hold(g_layoutClassesLock);
    using namespace disk_adjust_detail;
    if (!m_pPlacement) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    if (this->m_selectedList.empty()) return QM_ERROR(QMERR_ADJUST_NOT_FOUND);
    if (!pInOut || !pMinStart || !pMaxStart) return QM_ERROR(QMERR_INVALID);
    const _UI_PARTITION_INFO source = this->m_selectedList.front();
    const _UI_PARTITION_INFO dest = this->m_destPartition;
    const DWORD dwDestBps = UISectorSize(dest);
    const bool bSameSize = UISectorSize(source) == dwDestBps;
    KeepClusterSizeScope keep(bSameSize);
    auto inner = this->MakeInnerDisk();

    _PT_INFO rec{};
    _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS] = {}, other[CLUSTER_BOUND_ROWS] = {};
    if (!bSameSize) {
        if (DWORD code = inner.GetPartitionClusterBounds(source.cDiskNo, source.cPartNo, dwDestBps,
                                                         &rec, own, other);
            !QMSucceeded(code))
            return code;
        CPtAllocation copy(*m_pPlacement);
        if (DWORD code = copy.EnsureFatMinimumSize(&rec); !QMSucceeded(code)) return code;
        this->m_dwSectorBySector = 0;
    } else if (DWORD code = inner.GetPartitionInfo(source.cDiskNo, source.cPartNo, &rec);
               !QMSucceeded(code)) {
        return code;
    }
    rec.cDiskNo = dest.cDiskNo;
    rec.cPartNo = dest.cPartNo;

    if (!dest.cAllocated) {
        if (bSameSize) {
            VirtualDiskEntry sourceEntry;
            try {
                if (CVirtualDiskAgent* pAgent = this->GetDiskAgent())
                    pAgent->SaveDiskEntry(source.cDiskNo, sourceEntry);
            } catch (const std::bad_alloc&) {
                return QM_ERROR(QMERR_NO_MEMORY);
            }
            inner.SetBoundDisk(sourceEntry.LayoutBlob());
            if (DWORD code = inner.GetPartitionBound(source.cDiskNo, source.cPartNo,
                                                     source.cFileSystem, own, other);
                !QMSucceeded(code))
                return code;
        }
        const BYTE cType = rec.cAllocated;
        rec.cAllocated = 0;
        const DWORD code = m_pPlacement->AddSourcePartition(&rec, own, other);
        rec.cAllocated = cType;
        if (!QMSucceeded(code)) return code;
        m_pPlacement->SetAdjustFlag(1);
    }

    DWORD dwFatOver = 0;
    CheckFatSizeLimit(&rec, &dwFatOver);
    DWORD s = (this->m_dwSectorBySector || NeedSectorBySector(rec.cFileSystem) || dwFatOver ||
               rec.u64TotalSectors < SECTOR_COPY_BELOW_SECTORS ||
               (rec.wFlags2 & (PT_FLAG2_HIDDEN | PT_FLAG2_BAD | PT_FLAG2_SEC_BY_SEC)) ||
               !(rec.wFlags2 & PT_FLAG2_STATE9))
                  ? 1
                  : 0;
    SetFlag2(rec, PT_FLAG2_SEC_BY_SEC, s != 0);
    // A dynamic source (its disk record's mark) is not forced by its usage.
    _DISK_INFO sourceDisk{};
    const bool bDynamic = QMSucceeded(inner.GetDiskInfo(source.cDiskNo, &sourceDisk)) &&
                          (sourceDisk.wFlags & DISK_FLAG_DYNAMIC);
    if (!bDynamic) {
        s = s || IsUsageAtLeast95Percent(rec.u64TotalSectors, rec.u64UsedSectors);
        QM_LOG(3,
               "[Conductor] GetPartitionAdjustInfo nUsedSize = %I64d , nTotalSector = %I64d "
               ",bSectorBySector = %d\n",
               rec.u64UsedSectors, rec.u64TotalSectors, s);
    }
    DWORD dwKindChanged = 0;
    if (m_dwPartitionKind) {
        const bool bWasPrimary = rec.cFlags & PT_FLAG_PRIMARY;
        SetFlag(rec, PT_FLAG_PRIMARY, m_dwPartitionKind == PT_KIND_PRIMARY);
        dwKindChanged = bWasPrimary != ((rec.cFlags & PT_FLAG_PRIMARY) != 0);
    }
    if (m_dwActiveChoice) SetFlag(rec, PT_FLAG_ACTIVE, m_dwActiveChoice == ACTIVE_CHOICE_ACTIVE);

    UINT64 range[2] = {0, 0};
    const DWORD r = m_pPlacement->AdjustPartition(&rec, dest.cPartNo, range, s,
                                                  this->GetRestoreOption(), 0, dwKindChanged);
    if (QMSucceeded(r)) {
        rec.cDriveLetter = m_pPlacement->GetAvailableDriveLetters(
            dest.cPartNo, dest.dwBoot ? 1 : 0, static_cast<int32_t>(this->GetUsedDriveLetterMask()),
            dest.cDriveLetter, GetOSMainVer(this->m_lpCommandPack));
        rec.wFlags2 = static_cast<WORD>((rec.wFlags2 & ~PT_FLAG2_TYPE_MASK) |
                                        ((dest.dwTypeIndex & 0x3F) << PT_FLAG2_TYPE_SHIFT));
        if (ConvertPtInfoToUI(&rec, pInOut) == 0) {
            std::unique_ptr<CPartitionCorrector> pCorrector(
                new (std::nothrow) CPartitionCorrector(m_pPlacement->GetDiskInfo(), *m_pPlacement));
            if (!pCorrector) return QM_ERROR(QMERR_NO_MEMORY);
            pCorrector->SetCylinderAlign(CylinderAlign());
            m_pCorrector = std::move(pCorrector);
        }
        m_u64PositionRange[0] = range[0];
        m_u64PositionRange[1] = range[1];
    }
    *pMinStart = range[0];
    *pMaxStart = range[1];
    QM_LOG(1,
           "[Conductor] UIDiskAdjust PT adjust volume[%d] , cluster = %d ,start = %I64d , total = "
           "%I64d , used = %I64d\n",
           rec.cPartNo, rec.dwClusterSize, rec.u64StartSector, rec.u64TotalSectors,
           rec.u64UsedSectors);
    QM_LOG(1, "[Conductor] UIDiskAdjust PT adjust nMinPos = %I64d , bMaxPos = %I64d , nRslt = %d\n",
           range[0], range[1], r);
    ConvertPtInfoToUI(&rec, pInOut);
    if (!QMSucceeded(r)) return r;

    if (DWORD code = CheckDestDriveLetter(*pInOut); !QMSucceeded(code)) return code;
    _UI_PARTITION_INFO placed = *pInOut;
    placed.u64StartSector = range[0];
    if (CheckPartitionPosition(&placed) == 0 && ModifyPartition(&placed) == 0) *pInOut = placed;
    return 0;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::CheckDestDriveLetter(const _UI_PARTITION_INFO& rec) {
    if (!this->GetRestoreOption()) return 0;
    const BYTE c = static_cast<BYTE>(rec.cDriveLetter & ~0x20);
    if (c < 'A' || c > 'Z') return QM_ERROR(QMERR_NO_FREE_LETTER);
    if (rec.dwState0) return 0;
    if (!QMSucceeded(SetPartitionActive(&rec, 1))) return QM_ERROR(QMERR_ACTIVE_CHECK_FAILED);
    return 0;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::GetAdjustPartitionList(_UI_PARTITION_INFO* pOut,
                                                     DWORD* pCount) {  // slot 14
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (!pCount || !m_pPlacement || !m_pCorrector) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    PartitionRecordList partitions, layout;
    try {
        m_pPlacement->GetPartitionList(&partitions);
        if (const _ADJUST_PT_INFO* pPlaced = m_pCorrector->GetPartition(
                this->m_destPartition.cPartNo, this->m_sourcePartition.dwBoot != 0)) {
            for (_PT_INFO& pt : partitions)
                if (pt.cPartNo == pPlaced->ptInfo.cPartNo) pt = pPlaced->ptInfo;
        }
        m_pPlacement->BuildLayoutList(partitions, &layout);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    if (layout.empty()) return QM_ERROR(QMERR_LAYOUT_OBJECT_MISSING);
    if (pOut && *pCount >= layout.size()) {
        DWORD i = 0;
        for (const _PT_INFO& pt : layout) ConvertPtInfoToUI(&pt, &pOut[i++]);
    }
    *pCount = static_cast<DWORD>(layout.size());
    return 0;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::GetPartitionKindChoices(DWORD* pChoices) {  // multi-disk slot 6
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (!pChoices) return QM_ERROR(QMERR_INVALID);
    *pChoices = 0;
    const _UI_PARTITION_INFO& dest = this->m_destPartition;
    if (this->m_dwOperationMode != DISK_OP_MODE_PARTITION || dest.dwTypeIndex) return 0;
    auto inner = this->MakeInnerDisk();
    // The destination is a live disk (the restore's inner disk reads the image).
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    _DISK_INFO destDisk{};
    if (pAgent && QMSucceeded(pAgent->GetDiskInfo(dest.cDiskNo, &destDisk)) &&
        (destDisk.wFlags & DISK_FLAG_DYNAMIC))
        return 0;
    if (!m_pPlacement) return QM_ERROR(QMERR_INVALID);
    if (dest.cGpt) {
        *pChoices = PT_KIND_PRIMARY;
    } else {
        _PT_INFO rec{};
        ConvertUIToPtInfo(&dest, &rec);
        for (bool bPrimary : {false, true}) {
            _PT_INFO t = rec;
            disk_adjust_detail::SetFlag(t, PT_FLAG_PRIMARY, bPrimary);
            if (QMSucceeded(m_pPlacement->AdjustPartitionInTask(&t)))
                *pChoices |= (t.cFlags & PT_FLAG_PRIMARY) ? PT_KIND_PRIMARY : PT_KIND_LOGICAL;
        }
    }
    if (!m_dwPartitionKind) {
        if (*pChoices == (PT_KIND_PRIMARY | PT_KIND_LOGICAL) && !this->m_selectedList.empty()) {
            const _UI_PARTITION_INFO& first = this->m_selectedList.front();
            _PT_INFO pt{};
            if (QMSucceeded(inner.GetPartitionInfo(first.cDiskNo, first.cPartNo, &pt)))
                m_dwPartitionKind =
                    (pt.cFlags & PT_FLAG_PRIMARY) ? PT_KIND_PRIMARY : PT_KIND_LOGICAL;
        } else {
            m_dwPartitionKind = *pChoices;
        }
    }
    return 0;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::SetActiveChoice(DWORD dwChoice) {  // multi-disk slot 11
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (this->m_dwOperationMode != DISK_OP_MODE_PARTITION || m_dwPartitionKind != PT_KIND_PRIMARY ||
        (dwChoice != ACTIVE_CHOICE_ACTIVE && dwChoice != ACTIVE_CHOICE_NOT_ACTIVE))
        return QM_ERROR(QMERR_FAILED);
    if (DWORD code = SetPartitionActive(&this->m_destPartition, dwChoice == ACTIVE_CHOICE_ACTIVE);
        !QMSucceeded(code))
        return code;
    m_dwActiveChoice = dwChoice;
    return 0;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::GetActiveChoice(DWORD* pChoice) {  // multi-disk slot 12
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (!pChoice) return QM_ERROR(QMERR_INVALID);
    if (!m_dwActiveChoice && m_dwPartitionKind == PT_KIND_PRIMARY) {
        m_dwActiveChoice =
            this->m_sourcePartition.dwState0 ? ACTIVE_CHOICE_ACTIVE : ACTIVE_CHOICE_NOT_ACTIVE;
        if (QMSucceeded(SetPartitionActive(&this->m_destPartition, 1)))
            SetPartitionActive(&this->m_destPartition, m_dwActiveChoice == ACTIVE_CHOICE_ACTIVE);
        else
            m_dwActiveChoice = ACTIVE_CHOICE_NEVER;
    }
    *pChoice = m_dwPartitionKind == PT_KIND_PRIMARY ? m_dwActiveChoice : ACTIVE_CHOICE_NEVER;
    return 0;
}

// --- The system migration.

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::CheckMbrSlotsForSystem(const std::vector<_PT_INFO>& system,
                                                     CVirtualDiskAgent* pAgent, DWORD dwDiskNo) {
    if (this->m_dwSystemSource[0] || this->m_dwWholeDestination) return 0;
    if (!pAgent || system.empty()) return QM_ERROR(QMERR_BAD_ARGUMENT);
    DWORD dwCount = 0;
    if (DWORD code = pAgent->GetPartitionNum(&dwCount, dwDiskNo, QM_VERSION_STAMP, 0, nullptr);
        !QMSucceeded(code))
        return code;
    if (dwCount == 1) return 0;
    DWORD P = 0;
    bool L = false, LF = false;
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        if (!QMSucceeded(pAgent->GetPartitionInfo(dwDiskNo, i, &pt)) || !pt.cAllocated) continue;
        if ((pt.wFlags2 & PT_FLAG2_GPT) || (pt.cFlags & PT_FLAG_ACTIVE)) break;
        if (pt.cFlags & PT_FLAG_PRIMARY) {
            ++P;
        } else {
            L = true;
            if (!P) LF = true;
        }
    }
    if (P + (L ? 1 : 0) >= 4) return QM_ERROR(QMERR_PARTITION_LIMIT);
    DWORD p = 0;
    bool l = false, lf = false;
    for (const _PT_INFO& pt : system) {
        if (!pt.cAllocated) continue;
        if (pt.cFlags & PT_FLAG_PRIMARY) {
            ++p;
        } else {
            l = true;
            if (!p) lf = true;
        }
    }
    const DWORD dwL = L ? 1 : 0, dwl = l ? 1 : 0;
    if (!l) return P + p + dwL > 4 ? QM_ERROR(QMERR_PARTITION_LIMIT) : 0;
    if (!L) return p + dwl + P > 4 ? QM_ERROR(QMERR_PARTITION_LIMIT) : 0;
    if (!LF || lf || p + dwl + P > 4) return QM_ERROR(QMERR_PARTITION_LIMIT);
    return 0;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::IsSuitForSystem(DWORD dwDestDiskNo) {  // slot 15
    CAutoCriticalSection hold(g_layoutClassesLock);
    this->m_dwDestDisk = dwDestDiskNo;
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return QM_ERROR(QMERR_UNSUPPORTED_ID);
    this->SetDestGeometryFlag(this->m_dwDestGeometryFlag);
    if (!this->HasSystemSource()) {
        QM_LOG(1, "[Conductor] IsSuitForSystem: the system check failed\n");
        return QM_ERROR(QMERR_SYSTEM_SOURCE_NOT_ONE);
    }
    if (DWORD code = IsDiskSupport(pAgent, dwDestDiskNo, 1); !QMSucceeded(code)) return code;
    std::vector<_PT_INFO> system;
    if (DWORD code = this->GetSystemSource(system); !QMSucceeded(code)) {
        QM_LOG(1, "[Conductor] IsSuitForSystem: no system source (0x%x)\n", code);
        return code;
    }
    if (DWORD code = CheckMbrSlotsForSystem(system, pAgent, dwDestDiskNo); QMErrorNumber(code))
        return code;
    if constexpr (flag == 0) this->m_dwSourceDisk = system.front().cDiskNo;
    const DWORD code = AdjustSystem();
    if (!QMSucceeded(code))
        QM_LOG(1, "[Conductor] IsSuitForSystem: the fitting failed (0x%x)\n", code);
    return code;
}

template <class B, int flag>
void CUIDiskAdjust<B, flag>::MatchDestStyleToSystemSource(_DISK_INFO& dest) const {
    if (!this->m_dwSystemSource[0]) return;
    for (const _UI_PARTITION_INFO& ui : this->m_selectedList) {
        if (!ui.dwSystem) continue;
        dest.wFlags =
            static_cast<WORD>(ui.cGpt ? dest.wFlags | DISK_FLAG_GPT : dest.wFlags & ~DISK_FLAG_GPT);
        return;
    }
}

template <class B, int flag>
UINT64 CUIDiskAdjust<B, flag>::GetSystemRegionEnd(const _DISK_INFO& dest, DWORD n,
                                                  std::vector<BYTE>& letters) {
    if (this->m_dwSystemSource[0]) return dest.u64TotalSectors;
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return 0;
    _DISK_INFO fresh{};
    if (DWORD code = pAgent->GetDiskInfo(this->m_dwDestDisk, &fresh); !QMSucceeded(code)) {
        QM_LOG(1, "[Conductor] GetSystemRegionEnd disk %d: 0x%x\n", this->m_dwDestDisk, code);
        return 0;
    }
    if (this->m_dwWholeDestination) return fresh.u64TotalSectors;
    if constexpr (flag == 0) {
        UINT64 u64End = 0;
        if (FitBehindKeptPartitions(fresh, &u64End)) return u64End;
    }
    DWORD c = 0;
    pAgent->GetPartitionNum(&c, this->m_dwDestDisk, QM_VERSION_STAMP, 0, nullptr);
    UINT64 answer = 0;
    DWORD t = 0;
    for (DWORD i = 0; i < c; ++i) {
        _PT_INFO pt{};
        const DWORD code = pAgent->GetPartitionInfo(this->m_dwDestDisk, i, &pt);
        if (!QMSucceeded(code) && QMErrorNumber(code) != QMERR_UNALLOCATED) continue;
        const DWORD kind = PartitionTypeIndex(pt);
        const bool bSpecial = i == 0 && (pt.wFlags2 & PT_FLAG2_GPT) && (kind == 2 || kind == 4);
        if (pt.cAllocated) {
            if (!(pt.cFlags & (PT_FLAG_SYSTEM | PT_FLAG_BOOT)) && !bSpecial) break;
            if (t == n) break;
            ++t;
        }
        // A start before the hidden sectors cannot end the region below 0.
        const UINT64 end = SaturatingAdd(pt.u64StartSector, pt.u64TotalSectors);
        answer = end > pt.u64HiddenSectors ? end - pt.u64HiddenSectors : 0;
        try {
            letters.push_back(pt.cDriveLetter);
        } catch (const std::bad_alloc&) {
        }
    }
    return answer;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::AdjustSystem() {
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (this->m_dwSystemSource[1]) return AdjustSystemFromSelection();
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
    const bool bGptDest = (dest.wFlags & DISK_FLAG_GPT) != 0;
    m_pDiskLayout.reset(new (std::nothrow) CDiskAllcation(dest, source));
    if (!m_pDiskLayout) return QM_ERROR(QMERR_NO_MEMORY);
    m_pDiskLayout->SetCylinderAlign(CylinderAlign());
    [&] {
        const DWORD dwDestBps = DestSectorSize(dest);
        DWORD dwTaken = 0;
        inner.SetCurrentDisk(DISK_NONE);
        // A disk named again further down the list is not taken in twice.
        bool bWalked[256] = {};
        for (const _UI_PARTITION_INFO& sel : this->m_selectedList) {
            if (sel.cDiskNo == inner.GetCurrentDisk() || bWalked[sel.cDiskNo]) continue;
            bWalked[sel.cDiskNo] = true;
            inner.SetCurrentDisk(sel.cDiskNo);
            DWORD dwCount = 0;
            result = inner.GetCurrentPartitionNum(&dwCount);
            if (!QMSucceeded(result)) return;
            std::vector<_PT_INFO> entries;
            for (DWORD i = 0; i < dwCount; ++i) {
                _PT_INFO pt{};
                if (QMSucceeded(inner.GetCurrentPartitionInfo(i, &pt))) entries.push_back(pt);
            }
            const bool bBootRecovery =
                std::any_of(entries.begin(), entries.end(), [](const _PT_INFO& pt) {
                    return (pt.cFlags & PT_FLAG_BOOT) && (pt.wFlags2 & PT_FLAG2_ACTIVE);
                });
            for (_PT_INFO pt : entries) {
                const bool bTake = (pt.cFlags & PT_FLAG_SYSTEM) ||
                                   ((pt.cFlags & PT_FLAG_BOOT) && (pt.wFlags2 & PT_FLAG2_ACTIVE)) ||
                                   (bBootRecovery && (pt.cExtraA == 6 || pt.cExtraB == 1));
                if (!bTake) continue;
                ++dwTaken;
                _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS] = {}, other[CLUSTER_BOUND_ROWS] = {};
                result =
                    inner.GetPartitionBound(pt.cDiskNo, pt.cPartNo, pt.cFileSystem, own, other);
                if (!QMSucceeded(result)) return;
                if (PartitionSectorSize(pt) != dwDestBps) {
                    const bool bForce = flag == 0 && bGptDest && (pt.cFlags & PT_FLAG_SYSTEM) &&
                                        !(pt.cFlags & PT_FLAG_BOOT);
                    // The restore's stored record at the destination's
                    // sector size must be had: no rescaled guess.
                    result = FitToSectorSize(inner, pt, dwDestBps, own, other, *m_pDiskLayout,
                                             bForce, flag != 0);
                    if (!QMSucceeded(result)) return;
                }
                pt.cDiskNo = static_cast<BYTE>(this->m_dwDestDisk);
                MarkFatSizeLimit(pt);
                result = m_pDiskLayout->AddSourcePartition(&pt, own, other);
                if (!QMSucceeded(result)) return;
            }
        }
        std::vector<BYTE> letters;
        const UINT64 region = GetSystemRegionEnd(dest, dwTaken, letters);
        result = FinishSystemLayout(dest, region, this->m_cOptionByte1, std::move(letters));
    }();
    if (!QMSucceeded(result) || !this->m_dwSystemSource[0]) FreeLayoutObjects();
    QM_LOG(3, "[Conductor] AdjustSystem err nRslt = 0x%x\n", result);
    return result;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::FinishSystemLayout(const _DISK_INFO& dest, UINT64 u64Region,
                                                 BYTE cKeep, std::vector<BYTE> letters) {
    const bool bTwoDisks = this->m_selectedList.size() == 2 &&
                           this->m_selectedList[0].cDiskNo != this->m_selectedList[1].cDiskNo;
    DWORD result =
        m_pDiskLayout->AdjustSystem(this->m_dwSectorBySector, bTwoDisks ? 1 : 0, u64Region, cKeep);
    if (!QMSucceeded(result)) return result;
    result = m_pDiskLayout->AssignDriveLetters(this->GetUsedDriveLetterMask(),
                                               GetOSMainVer(this->m_lpCommandPack), letters);
    std::unique_ptr<CPartitionCorrector> pCorrector(new (std::nothrow)
                                                        CPartitionCorrector(dest, *m_pDiskLayout));
    if (!pCorrector) return QM_ERROR(QMERR_NO_MEMORY);
    pCorrector->SetCylinderAlign(CylinderAlign());
    m_pCorrector = std::move(pCorrector);
    return result;
}
