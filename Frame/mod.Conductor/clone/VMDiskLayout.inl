// The layout slots of CUIVMDiskOperationImpl (IUIVMDiskAdjust, included by
// CUIVMDiskOperationImpl.h): the GUI walks one virtual disk's layout (the
// current disk, chosen by slot 3) and checks and stores edited partitions
// in that disk's context. Every slot holds the layout lock.
#pragma once

// The whole codes of the layout slots and operations.
constexpr DWORD VMERR_CHECK_NO_CONTEXT = QMMakeResult(769, QMERR_NO_VM_LAYOUT);   // 0x30117037
constexpr DWORD VMERR_MODIFY_NO_CONTEXT = QMMakeResult(780, QMERR_NO_VM_LAYOUT);  // 0x30C17037
constexpr DWORD VMERR_FIRST_NO_CONTEXT = QMMakeResult(791, QMERR_NO_VM_LAYOUT);   // 0x31717037
constexpr DWORD VMERR_NEXT_NO_CONTEXT = QMMakeResult(803, QMERR_NO_VM_LAYOUT);    // 0x32317037
constexpr DWORD VMERR_FREE_NO_CONTEXT = QMMakeResult(814, QMERR_NO_VM_LAYOUT);    // 0x32E17037
constexpr DWORD VMERR_FIRST_NO_LAYOUT =
    QMMakeResult(258, QMERR_LAYOUT_OBJECT_MISSING);  // 0x10217325
constexpr DWORD VMERR_NEXT_NO_LAYOUT =
    QMMakeResult(273, QMERR_LAYOUT_OBJECT_MISSING);  // 0x11117325
constexpr DWORD VMERR_FREE_NO_LAYOUT =
    QMMakeResult(288, QMERR_LAYOUT_OBJECT_MISSING);  // 0x12017325
constexpr DWORD VMERR_MODIFY_NO_LAYOUT =
    QMMakeResult(232, QMERR_LAYOUT_OBJECT_MISSING);  // 0x0E817325
constexpr DWORD VMERR_CHECK_NO_LAYOUT =
    QMMakeResult(175, QMERR_LAYOUT_OBJECT_MISSING);                                    // 0x0AF17325
constexpr DWORD VMERR_MODIFY_NOT_FOUND = QMMakeResult(237, QMERR_ADJUST_NOT_FOUND);    // 0x0ED1731D
constexpr DWORD VMERR_CHECK_NOT_FOUND = QMMakeResult(187, QMERR_ADJUST_NOT_FOUND);     // 0x0BB1731D
constexpr DWORD VMERR_CHECK_RANGE = QMMakeResult(181, QMERR_INVALID);                  // 0x0B517245
constexpr DWORD VMERR_CHECK_DYNAMIC = QMMakeResult(216, QMERR_CORRECTION_REFUSED);     // 0x0D81732F
constexpr DWORD VMERR_CHECK_FIXED_SIZE = QMMakeResult(220, QMERR_CORRECTION_REFUSED);  // 0x0DC1732F
static_assert(VMERR_CHECK_NO_CONTEXT == 0x30117037 && VMERR_FREE_NO_CONTEXT == 0x32E17037);
static_assert(VMERR_FIRST_NO_LAYOUT == 0x10217325 && VMERR_CHECK_NO_LAYOUT == 0x0AF17325);
static_assert(VMERR_MODIFY_NOT_FOUND == 0x0ED1731D && VMERR_CHECK_RANGE == 0x0B517245);
static_assert(VMERR_CHECK_DYNAMIC == 0x0D81732F && VMERR_CHECK_FIXED_SIZE == 0x0DC1732F);

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::CheckVMPartitionPosition(_UI_PARTITION_INFO* pInfo) {
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    VMDiskLayoutContext* pContext = FindVMLayout(pInfo->cDiskNo);
    if (!pContext) return VMERR_CHECK_NO_CONTEXT;
    return CheckPartitionPosition(*pContext, *pInfo);
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::ModifyVMPartition(_UI_PARTITION_INFO* pInfo) {
    CAutoCriticalSection hold(g_layoutClassesLock);
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    VMDiskLayoutContext* pContext = FindVMLayout(pInfo->cDiskNo);
    if (!pContext) return VMERR_MODIFY_NO_CONTEXT;
    return ModifyPartition(*pContext, *pInfo);
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetFirstVMPartition(DWORD dwIndex,
                                                           _UI_PARTITION_INFO* pOut) {
    CAutoCriticalSection hold(g_layoutClassesLock);
    VMDiskLayoutContext* pContext = FindVMLayout(dwIndex);
    if (!pContext) return VMERR_FIRST_NO_CONTEXT;
    m_dwVMCurrentDisk = dwIndex;
    return GetFirstLayoutPartition(*pContext, pOut);
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetNextVMPartition(_UI_PARTITION_INFO* pOut) {
    CAutoCriticalSection hold(g_layoutClassesLock);
    VMDiskLayoutContext* pContext = FindVMLayout(m_dwVMCurrentDisk);
    if (!pContext) return VMERR_NEXT_NO_CONTEXT;
    return GetNextLayoutEntry(*pContext, pOut);
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMFreeRegion(_UI_PARTITION_INFO* pOut) {
    CAutoCriticalSection hold(g_layoutClassesLock);
    VMDiskLayoutContext* pContext = FindVMLayout(m_dwVMCurrentDisk);
    if (!pContext) return VMERR_FREE_NO_CONTEXT;
    return GetFreeRegion(*pContext, pOut);
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::CheckPartitionPosition(VMDiskLayoutContext& context,
                                                              _UI_PARTITION_INFO& rec) {
    const CorrectorEditCodes codes{VMERR_CHECK_NO_LAYOUT, VMERR_CHECK_RANGE, VMERR_CHECK_NOT_FOUND,
                                   VMERR_CHECK_DYNAMIC, VMERR_CHECK_FIXED_SIZE};
    return CheckCorrectorPosition(context.pCorrector.get(), rec, this->m_dwSectorBySector != 0,
                                  EditSectorSize::kStored, codes);
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::ModifyPartition(VMDiskLayoutContext& context,
                                                       const _UI_PARTITION_INFO& rec) {
    const CorrectorEditCodes codes{VMERR_MODIFY_NO_LAYOUT, 0, VMERR_MODIFY_NOT_FOUND, 0, 0};
    return ModifyCorrectorPartition(context.pCorrector.get(), rec, EditSectorSize::kStored, codes);
}

namespace vm_detail {

// One step of a layout walk: a zeroed record filled by the allocation, then
// converted for the GUI; the allocation's failure is returned as it is.
inline DWORD LayoutWalkStep(VMDiskLayoutContext& context, DWORD (CDiskAllcation::*pfn)(_PT_INFO*),
                            DWORD dwNoLayout, _UI_PARTITION_INFO* pOut) {
    if (!context.HasLayout()) return dwNoLayout;
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    _PT_INFO pt{};
    if (DWORD code = ((*context.pAllocation).*pfn)(&pt); !QMSucceeded(code)) return code;
    return ConvertPtInfoToUI(&pt, pOut);
}

}  // namespace vm_detail

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetFirstLayoutPartition(VMDiskLayoutContext& context,
                                                               _UI_PARTITION_INFO* pOut) {
    return vm_detail::LayoutWalkStep(context, &CDiskAllcation::GetFirstPartition,
                                     VMERR_FIRST_NO_LAYOUT, pOut);
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetNextLayoutEntry(VMDiskLayoutContext& context,
                                                          _UI_PARTITION_INFO* pOut) {
    return vm_detail::LayoutWalkStep(context, &CDiskAllcation::GetNextPartition,
                                     VMERR_NEXT_NO_LAYOUT, pOut);
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetFreeRegion(VMDiskLayoutContext& context,
                                                     _UI_PARTITION_INFO* pOut) {
    return vm_detail::LayoutWalkStep(context, &CDiskAllcation::GetFreeSpace, VMERR_FREE_NO_LAYOUT,
                                     pOut);
}

template <class B, int flag>
std::vector<_PT_INFO> CUIVMDiskOperationImpl<B, flag>::VMLayoutPartitions(const VMDiskEntry& disk) {
    std::vector<_PT_INFO> out;
    if (!disk.pLayout || !disk.pLayout->pCorrector) return out;
    CPartitionCorrector& corrector = *disk.pLayout->pCorrector;
    for (_PT_INFO* pt = corrector.GetFirstPartition(); pt; pt = corrector.GetNextPartition())
        out.push_back(*pt);
    return out;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::ResolveVMControllerKind(DWORD dwIndex,
                                                               VMDiskSetting& setting) {
    constexpr DWORD kRoom = 10;
    VMControllerRecord records[kRoom] = {};
    DWORD dwCount = kRoom;
    const DWORD code = GetVMControllerList(m_vmConfig.dwMachineKind, m_vmConfig.dwGuestSystemId,
                                           dwIndex, records, &dwCount);
    if (!QMSucceeded(code)) return code;
    const DWORD n = std::min(dwCount, kRoom);
    for (DWORD i = 0; i < n; ++i)
        if (records[i].dwValue104 != 0) {
            setting.nControllerType = records[i].dwValue0;
            break;
        }
    return 0;
}
