#include "frame/Thread.h"

bool CCritSec::TrySpinning() {
    for (DWORD n = 0; n < m_dwSpinCount; ++n) {
        if (TryEnterCriticalSection(&m_section)) return true;
        CpuRelax();
    }
    return false;
}

CThread::CThread(Runnable* pTarget) : m_pTarget(pTarget) {}

CThread::~CThread() {
    if (!m_hThread) return;
    if (IsStarted()) {
        if (m_pTarget) m_pTarget->RequestStop();
        if (m_bSuspended) {
            // Never ran: let it go with `started` cleared, so Run skips the target.
            m_bStarted.store(false, std::memory_order_release);
            Resume();
        }
    }
    JoinAndClose();
}

bool CThread::Start(bool bSuspended) {
    // The flag is set before the thread exists, so the new thread always
    // finds itself started; two callers cannot both get past this step.
    bool expected = false;
    if (!m_bStarted.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return true;
    // A thread whose target has returned: it is at its very end.
    JoinAndClose();
    if (m_pTarget) m_pTarget->ClearStopRequest();  // a stale request must not end the new run
    uintptr_t h = _beginthreadex(nullptr, 0, &CThread::ThreadEntry, this,
                                 bSuspended ? CREATE_SUSPENDED : 0, &m_dwThreadId);
    if (h == 0) {
        m_dwThreadId = 0;
        m_bStarted.store(false, std::memory_order_release);
        return false;
    }
    m_hThread = reinterpret_cast<HANDLE>(h);
    m_bSuspended = bSuspended;
    return true;
}

void CThread::Resume() {
    if (!m_hThread || !m_bSuspended) return;
    m_bSuspended = false;
    ResumeThread(m_hThread);
}

void CThread::Run() {
    if (!IsStarted()) return;
    if (m_pTarget) m_pTarget->Run();
    m_bStarted.store(false, std::memory_order_release);
}

void CThread::Wait(DWORD dwMilliseconds) {
    if (!m_hThread || !IsStarted() || GetCurrentThreadId() == m_dwThreadId) return;
    // Only the owner, who is waiting here, could resume it: it cannot end.
    if (m_bSuspended) return;
    WaitForSingleObject(m_hThread, dwMilliseconds < 1 ? INFINITE : dwMilliseconds);
}

bool CThread::Terminate(DWORD) {
    if (!m_hThread || !IsStarted()) return true;
    if (m_pTarget) m_pTarget->RequestStop();
    if (GetCurrentThreadId() == m_dwThreadId) return false;
    if (m_bSuspended) {
        m_bStarted.store(false, std::memory_order_release);
        Resume();
    }
    JoinAndClose();
    return true;
}

unsigned CThread::ThreadEntry(void* lpArg) {
    if (!lpArg) return 0;
    static_cast<CThread*>(lpArg)->Run();
    return 0;
}

void CThread::JoinAndClose() {
    if (!m_hThread) return;
    if (GetCurrentThreadId() != m_dwThreadId) WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

CThreadHolder::~CThreadHolder() {
    if (!m_pThread) return;
    m_pThread->Wait(0);
    delete m_pThread;
}

void CThreadHolder::Reset(CThread* pThread) {
    if (pThread == m_pThread) return;
    delete m_pThread;
    m_pThread = pThread;
}
