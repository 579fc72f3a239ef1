// The layout build of CUIVMDiskOperationImpl (included by
// CUIVMDiskOperationImpl.h): one virtual disk's partitions laid out on a
// disk of its setting's size, the source read through the level's inner
// disk (the image's stored disks in the restore object, the live list in
// the clone object).
#pragma once

constexpr DWORD VMERR_LAYOUT_ALLOCATION = QMMakeResult(62, QMERR_NO_MEMORY);   // 0x03E17008
constexpr DWORD VMERR_LAYOUT_CORRECTOR = QMMakeResult(152, QMERR_NO_MEMORY);   // 0x09817008

// The destination disk record a virtual disk's setting describes.
inline _DISK_INFO VMDestinationDisk(const VMDiskSetting& setting, DWORD dwIndex) {
    _DISK_INFO d{};
    d.dwDiskNo = dwIndex;
    d.u64TotalSectors = setting.nDiskSize;
    d.wHeads = static_cast<WORD>(setting.dwHeads & 0xFFFF);
    d.wSectorsPerTrack = static_cast<WORD>(setting.dwSectorsPerTrack & 0xFFFF);
    d.dwBytesPerSector = setting.dwBytesPerSector;
    if (setting.dwFlags & VM_DISK_GPT) d.wFlags |= DISK_FLAG_GPT;
    return d;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::BuildVMDiskLayout(VMDiskLayoutContext& context,
                                                         DWORD dwSourceDisk, DWORD dwIndex) {
    CAutoCriticalSection hold(g_layoutClassesLock);
    context.Release();
    const VMDiskEntry* pDisk = FindVMDisk(dwIndex);
    if (!pDisk) return QM_ERROR(QMERR_INVALID);
    _DISK_INFO dest = VMDestinationDisk(pDisk->setting, dwIndex);
    auto inner = this->MakeInnerDisk();
    inner.SetCurrentDisk(dwSourceDisk);
    _DISK_INFO source{};
    if (DWORD code = inner.GetDiskInfo(dwSourceDisk, &source); !QMSucceeded(code)) return code;
    context.pAllocation.reset(new (std::nothrow) CDiskAllcation(dest, source));
    if (!context.pAllocation) return VMERR_LAYOUT_ALLOCATION;

    const DWORD dwDestBps = dest.dwBytesPerSector ? dest.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    const bool bGptDest = (dest.wFlags & DISK_FLAG_GPT) != 0;
    DWORD result = [&]() -> DWORD {
        for (const _UI_PARTITION_INFO& rec : pDisk->partitions) {
            _PT_INFO pt{};
            if (!QMSucceeded(inner.GetPartitionInfo(rec.cDiskNo, rec.cPartNo, &pt))) continue;
            if (rec.dwState5 & 1)
                pt.wFlags2 |= PT_FLAG2_SEC_BY_SEC;
            else
                pt.wFlags2 &= static_cast<WORD>(~PT_FLAG2_SEC_BY_SEC);
            _CLUSTER_BOUND own[CLUSTER_BOUND_ROWS] = {}, other[CLUSTER_BOUND_ROWS] = {};
            if (DWORD code = inner.GetPartitionBound(pt.cDiskNo, pt.cPartNo, pt.cFileSystem, own,
                                                     other);
                !QMSucceeded(code))
                return code;
            if (PartitionSectorSize(pt) != dwDestBps) {
                const bool bForce =
                    bGptDest && (pt.cFlags & PT_FLAG_SYSTEM) && !(pt.cFlags & PT_FLAG_BOOT);
                if (DWORD code = this->FitToSectorSize(inner, pt, dwDestBps, own, other,
                                                       *context.pAllocation, bForce, true);
                    !QMSucceeded(code))
                    return code;
            }
            pt.cDiskNo = static_cast<BYTE>(dwIndex);
            MarkFatSizeLimit(pt);
            if (DWORD code = context.pAllocation->AddSourcePartition(&pt, own, other);
                !QMSucceeded(code))
                return code;
        }
        if (DWORD code = context.pAllocation->AdjustPartitions(0, 0, 0, 0); !QMSucceeded(code))
            return code;
        context.pCorrector.reset(new (std::nothrow)
                                     CPartitionCorrector(dest, *context.pAllocation));
        if (!context.pCorrector) return VMERR_LAYOUT_CORRECTOR;
        return 0;
    }();
    if (QMSucceeded(result)) {
        QM_LOG(3, "[Conductor] AdjustDisk success\n");
        return 0;
    }
    context.Release();
    QM_LOG(3, "[Conductor] AdjustDisk err nRslt = 0x%x\n", result);
    return result;
}
