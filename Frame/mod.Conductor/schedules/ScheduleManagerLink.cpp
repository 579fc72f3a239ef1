/*
 * Guards a borrowed manager pointer with one lock; IsLinked's answer may be stale on return, so
 * SetTaskRecord tests the pointer again under its own hold.
 */
#include "schedules/ScheduleManagerLink.h"

#include "QMResult.h"

bool CScheduleManagerLink::IsLinked() {
    CAutoCriticalSection guard(m_lock);
    return m_pManager != nullptr;
}

DWORD CScheduleManagerLink::SetTaskRecord(const void* pTaskId, const _QM_TASK_INFO_* pRecord) {
    CAutoCriticalSection guard(m_lock);
    if (!m_pManager) return QM_ERROR(QMERR_MANAGER_GONE);
    return m_pManager->SetTaskRecord(pTaskId, pRecord);
}

void CScheduleManagerLink::Clear() {
    CAutoCriticalSection guard(m_lock);
    m_pManager = nullptr;
}
