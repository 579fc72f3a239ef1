// The system migration's choice of a destination disk and its fit from an
// explicit list of system partitions (members of CUIDiskAdjust, included by
// CUIDiskAdjust.h after CUIDiskAdjust.inl).
#pragma once

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::IsDiskEmptyForMigration(DWORD dwDiskNo, DWORD* pHasPartitions) {
    DWORD dwHas = 0;
    DWORD answer = [&]() -> DWORD {
        CVirtualDiskAgent* pAgent = this->GetDiskAgent();
        if (!pAgent) return 0;
        if (pAgent->IsDiskEmpty(dwDiskNo)) return 1;
        dwHas = 1;
        DWORD dwCount = 0;
        if (!QMSucceeded(pAgent->GetPartitionNum(&dwCount, dwDiskNo, QM_VERSION_STAMP, 0, nullptr)))
            return 0;
        for (DWORD i = 0; i < dwCount; ++i) {
            _PT_INFO pt{};
            const DWORD code = pAgent->GetPartitionInfo(dwDiskNo, i, &pt);
            if (!QMSucceeded(code) && QMErrorNumber(code) != QMERR_UNALLOCATED) continue;
            if (PartitionHasContent(pt)) return 0;
        }
        return 1;
    }();
    if (pHasPartitions) *pHasPartitions = dwHas;
    return answer;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::GetEmptyDiskForSystemMigration(DWORD* pDiskNo, DWORD* pSSD,
                                                             DWORD* pHasPartitions) {  // slot 22
    CAutoCriticalSection hold(g_layoutClassesLock);
    this->m_dwSystemSource[0] = 1;
    CVirtualDiskAgent* pAgent = this->GetDiskAgent();
    if (!pAgent) return 0;
    std::vector<_PT_INFO> system;
    if (DWORD code = this->GetSystemSource(system); !QMSucceeded(code)) {
        QM_LOG(1, "[Conductor] GetEmptyDiskForSystemMigration no system source (0x%x)\n", code);
        return 0;
    }
    this->InitSystemSourceEx(1);
    auto inner = this->MakeInnerDisk();
    DWORD dwDisks = 0;
    if (DWORD code = inner.GetDiskNum(&dwDisks); !QMSucceeded(code)) {
        QM_LOG(1, "[Conductor] GetEmptyDiskForSystemMigration no disk count (0x%x)\n", code);
        return 0;
    }
    IUIDiskAdjust* pSelf = this;  // slot 15 as the interface has it
    DWORD best = DISK_NONE, ssd = 0, has = 0, lastTried = DISK_NONE;
    for (DWORD pos = 0; pos < dwDisks; ++pos) {
        _UI_DISK_INFO ui{};
        if (!QMSucceeded(inner.GetUIDiskInfoByIndex(pos, &ui))) continue;
        const DWORD d = ui.cDiskNo;
        if (std::any_of(system.begin(), system.end(),
                        [d](const _PT_INFO& pt) { return pt.cDiskNo == d; }))
            continue;
        _DISK_INFO disk{};
        if (!QMSucceeded(pAgent->GetDiskInfo(d, &disk)) ||
            (disk.wFlags & (DISK_FLAG_DYNAMIC | DISK_FLAG_OFFLINE)))
            continue;
        if (IsDiskSupport(pAgent, d, 1) != 0) continue;
        DWORD dHas = 0;
        if (IsDiskEmptyForMigration(d, &dHas) != 1) continue;
        lastTried = d;
        if (pSelf->IsSuitForSystem(d) != 0) continue;
        if (IsDiskSSD(d)) {
            best = d;
            ssd = 1;
            has = dHas;
            break;
        }
        if (best == DISK_NONE) {
            best = d;
            has = dHas;
        }
    }
    // The fit of the last disk tried is what a following Execute would lay
    // out: when that is not the disk answered, fit the answer again.
    if (best != DISK_NONE && lastTried != best && pSelf->IsSuitForSystem(best) != 0) {
        QM_LOG(1, "[Conductor] GetEmptyDiskForSystemMigration disk %d no longer fits\n", best);
        best = DISK_NONE;
        ssd = has = 0;
    }
    const DWORD answer = best != DISK_NONE ? 1 : 0;
    if (pDiskNo) *pDiskNo = best;
    if (pSSD) *pSSD = ssd;
    if (pHasPartitions) *pHasPartitions = has;
    QM_LOG(1, "[Conductor] GetEmptyDiskForSystemMigration bRet = %d , disk = %d , SSD = %d\n",
           answer, best, ssd);
    return answer;
}

// Both forms: the clone's list holds live partitions, the restore's those of
// an image disk (read through the inner disk of each form).
template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::AdjustSystemFromSelection() {
    CAutoCriticalSection hold(g_layoutClassesLock);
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
    const bool bGptSource = (source.wFlags & DISK_FLAG_GPT) != 0;
    if (!bGptSource && !(source.wFlags & DISK_FLAG_DYNAMIC)) dest.wFlags &= ~DISK_FLAG_GPT;
    const bool bGptDest = (dest.wFlags & DISK_FLAG_GPT) != 0;
    m_pDiskLayout.reset(new (std::nothrow) CDiskAllcation(dest, source));
    if (!m_pDiskLayout) return QM_ERROR(QMERR_NO_MEMORY);
    m_pDiskLayout->SetCylinderAlign(CylinderAlign());
    [&] {
        const DWORD dwDestBps = DestSectorSize(dest);
        std::vector<_PT_INFO> records;
        try {
            if (bGptSource) {
                _PT_INFO efi{};
                efi.cDiskNo = static_cast<BYTE>(this->m_dwDestDisk);
                efi.cPartNo = 0;
                if (dest.wFlags & DISK_FLAG_DYNAMIC) efi.wFlags2 |= PT_FLAG2_DYNAMIC;
                efi.dwSectorWord = dwDestBps;
                efi.wFlags2 |= PT_FLAG2_GPT;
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
                // No bounds come with an explicit record: its sizes are
                // counted again in the destination's sectors.
                _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS] = {}, other[CLUSTER_BOUND_ROWS] = {};
                RescaleToSectorSize(pt, dwDestBps, own, other);
                const bool bForce = flag == 0 && bGptDest && (pt.cFlags & PT_FLAG_SYSTEM) &&
                                    !(pt.cFlags & PT_FLAG_BOOT);
                result = ApplyFatMinimum(pt, *m_pDiskLayout, bForce);
                if (!QMSucceeded(result)) return;
            }
            pt.cDiskNo = static_cast<BYTE>(this->m_dwDestDisk);
            MarkFatSizeLimit(pt);
            _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS] = {}, other[CLUSTER_BOUND_ROWS] = {};
            result = m_pDiskLayout->AddSourcePartition(&pt, own, other);
            if (!QMSucceeded(result)) return;
        }
        const DWORD dwRecords = static_cast<DWORD>(records.size());
        std::vector<BYTE> letters;
        const UINT64 region = GetSystemRegionEnd(dest, dwRecords, letters);
        if (letters.empty()) {
            result = CollectAllDestLetters(pAgent, letters);
            if (!QMSucceeded(result)) return;
        }
        std::vector<BYTE> freeLetters;
        try {
            GetUnusedDriveLetters(this->GetUsedDriveLetterMask(), letters,
                                  GetOSMainVer(this->m_lpCommandPack), &freeLetters);
        } catch (const std::bad_alloc&) {
            result = QM_ERROR(QMERR_NO_MEMORY);
            return;
        }
        // The layout builds the same free list from these letters itself.
        if (freeLetters.empty()) {
            result = QM_ERROR(QMERR_NO_FREE_LETTER);
            return;
        }
        // Kept places would lay the new EFI partition over the records
        // behind it when it is larger than the one it replaces: then the
        // records are packed.
        BYTE cKeep = this->m_cOptionByte1;
        for (size_t i = 0; cKeep && i < records.size(); ++i)
            for (size_t j = i + 1; j < records.size(); ++j)
                if (PartitionExtentsOverlap(records[i], records[j])) cKeep = 0;
        result = FinishSystemLayout(dest, region, cKeep, std::move(letters));
    }();
    if (!QMSucceeded(result) || !this->m_dwSystemSource[0]) FreeLayoutObjects();
    QM_LOG(3, "[Conductor] AdjustSystem err nRslt = 0x%x\n", result);
    return result;
}

template <class B, int flag>
DWORD CUIDiskAdjust<B, flag>::CollectAllDestLetters(CVirtualDiskAgent* pAgent,
                                                    std::vector<BYTE>& letters) {
    DWORD dwCount = 0;
    if (DWORD code =
            pAgent->GetPartitionNum(&dwCount, this->m_dwDestDisk, QM_VERSION_STAMP, 0, nullptr);
        !QMSucceeded(code))
        return code;
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        const DWORD code = pAgent->GetPartitionInfo(this->m_dwDestDisk, i, &pt);
        if (QMErrorNumber(code) == QMERR_UNALLOCATED) continue;
        if (!QMSucceeded(code)) return code;
        try {
            letters.push_back(pt.cDriveLetter);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
    }
    return 0;
}
