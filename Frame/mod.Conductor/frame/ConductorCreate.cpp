// The root object's creator registry: registration of the object-type ids
// and CreateObject (slot 2), which makes a feature object through the
// creator of its id and hands it the command pack, the common context and
// the GUI send function.
#include "frame/Conductor.h"

#include <new>

#include "management/PolicyManager.h"

bool CConductor::RegisterCreators() {
    const CreatorTable table = GetCreatorTable();
    for (size_t i = 0; i < table.nRows; ++i)
        if (!table.pRows[i].pfnRegister(m_creatorMap, table.pRows[i].dwTypeId)) return false;
    for (const CreatorRow& row : m_testRows)
        if (!row.pfnRegister(m_creatorMap, row.dwTypeId)) return false;
    return true;
}

const CreatorRow* CConductor::FindRow(DWORD dwTypeId) const {
    if (const CreatorRow* pRow = FindCreatorRow(dwTypeId)) return pRow;
    for (const CreatorRow& row : m_testRows)
        if (row.dwTypeId == dwTypeId) return &row;
    return nullptr;
}

DWORD CConductor::CreatePolicyManager(void** ppOut) {
    // Made here without a creator, type check or Init: the GUI's Init
    // connects the managed computers.
    CPolicyManager* pManager = nullptr;
    try {
        pManager = new (std::nothrow) CPolicyManager;
    } catch (...) {
        pManager = nullptr;
    }
    if (!pManager) return QM_ERROR(QMERR_POLICY_MANAGER_NOT_MADE);
    {
        CSharedLockGuard guard(m_lock);
        pManager->SetCallBack(m_pfnSendMsg.load(std::memory_order_acquire));
    }
    *ppOut = static_cast<IPolicyManager*>(pManager);
    return 0;
}

DWORD CConductor::CreateObject(DWORD dwTypeId, void** ppOut) {
    if (!ppOut) return QM_ERROR(QMERR_INVALID);
    *ppOut = nullptr;
    if (dwTypeId == QM_POLICY_MANAGER_TYPE_ID) return CreatePolicyManager(ppOut);

    const CreatorRow* pRow = FindRow(dwTypeId);
    if (!pRow || !pRow->pfnCreate) return QM_ERROR(QMERR_NO_CREATOR);
    CreatedObject made;
    try {
        made = pRow->pfnCreate(m_creatorMap, dwTypeId);
    } catch (...) {
        // The object's constructor threw; its memory is already given back.
        return QM_ERROR(QMERR_NO_CREATOR);
    }
    IUICommon* pObject = made.pCommon;
    if (!pObject) return QM_ERROR(QMERR_NO_CREATOR);

    DWORD code = 0;
    try {
        if (pObject->GetType() != dwTypeId)
            code = QM_ERROR(QMERR_NO_CREATOR);
        else
            code = pObject->Init(CommandPack(), m_CommonContext);
    } catch (...) {
        code = QM_ERROR(QMERR_NO_CREATOR);
    }
    if (code != 0) {
        pObject->Release();
        return code;
    }
    {
        // The send function cannot be replaced while it is handed over.
        CSharedLockGuard guard(m_lock);
        try {
            pObject->SetCallBack(m_pfnSendMsg.load(std::memory_order_acquire));
        } catch (...) {
        }
    }
    *ppOut = made.pInterface;
    return 0;
}
