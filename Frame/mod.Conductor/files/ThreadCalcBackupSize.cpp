#include "files/ThreadCalcBackupSize.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform.h"
#include "QMResult.h"
#include "frame/CodeLog.h"

namespace {

// Set on a loop's thread when its owner is destroyed there (from inside
// the loop's own message): the loop must not touch its object again.
thread_local bool t_bDestroyedInLoop = false;

// Thread objects whose owner went away on their own thread: each is
// deleted at a later look once its thread has ended. Never destroyed, so
// no thread still ending meets a list that is gone.
class CEndingThreads {
public:
    void Keep(std::unique_ptr<CThread> pThread) {
        std::lock_guard<std::mutex> g(m_lock);
        m_threads.push_back(std::move(pThread));
    }
    // Deletes those that have ended (a deletion waits for the thread's last
    // step), outside the lock.
    void DropEnded() {
        std::vector<std::unique_ptr<CThread>> ended;
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (auto it = m_threads.begin(); it != m_threads.end();) {
                if ((*it)->IsStarted()) {
                    ++it;
                } else {
                    ended.push_back(std::move(*it));
                    it = m_threads.erase(it);
                }
            }
        }
    }

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<CThread>> m_threads;
};

CEndingThreads& EndingThreads() {
    static CEndingThreads* const pThreads = new CEndingThreads;
    return *pThreads;
}

}  // namespace

CThreadCalcBackupSize::CThreadCalcBackupSize() : m_thread(new CThread(this)) {
    EndingThreads().DropEnded();
}

CThreadCalcBackupSize::~CThreadCalcBackupSize() {
    StopAndWait();
    m_thread.reset();
    EndingThreads().DropEnded();
}

void CThreadCalcBackupSize::SetOwner(ICalcSizeOwner* pOwner) {
    CAutoCriticalSection guard(m_lock);
    m_pOwner = pOwner;
}

void CThreadCalcBackupSize::SetRequest(UINT64 u64Context, DWORD dwTag, DWORD dwFlag) {
    CAutoCriticalSection guard(m_lock);
    m_bRestart = 1;
    m_dwFlag = dwFlag;
    m_u64Context = u64Context;
    m_dwTag = dwTag;
}

bool CThreadCalcBackupSize::Start() {
    CAutoCriticalSection guard(m_lock);
    if (m_bStopped) return false;
    if (m_bLoopActive) return true;  // the loop sees the restart flag at its next poll
    CThread* pThread = m_thread.get();
    // A loop that has decided to end may still be leaving its thread, which
    // then still counts as started: wait for it (it takes this lock no more).
    if (pThread->IsStarted()) pThread->Wait(0);
    m_bLoopActive = true;
    if (!pThread->Start(false)) {
        m_bLoopActive = false;
        return false;
    }
    return true;
}

void CThreadCalcBackupSize::Run() {
    t_bDestroyedInLoop = false;
    for (;;) {
        ICalcSizeOwner* pOwner = nullptr;
        {
            CAutoCriticalSection guard(m_lock);
            pOwner = m_pOwner;
            if (!pOwner || m_bStopped) {
                m_bLoopActive = false;
                return;
            }
        }
        const bool bGoOn = Calculate(pOwner);
        if (t_bDestroyedInLoop) return;  // this object is gone
        // The end is decided under the lock that requests are made under: a
        // request made before this point is taken up here, one made after it
        // finds no loop and starts a thread.
        CAutoCriticalSection guard(m_lock);
        if (!bGoOn || !m_bRestart || m_bStopped) {
            m_bLoopActive = false;
            return;
        }
    }
}

void CThreadCalcBackupSize::StopAndWait() {
    {
        CAutoCriticalSection guard(m_lock);
        m_bStopped = true;
    }
    RequestStop();
    CThread* pThread = m_thread.get();
    if (!pThread) return;
    if (pThread->IsStarted() && pThread->GetThreadId() == GetCurrentThreadId()) {
        // On the loop's own thread, from inside its message: the loop is
        // below on this stack and leaves as soon as the message returns.
        t_bDestroyedInLoop = true;
        EndingThreads().Keep(std::move(m_thread));
        return;
    }
    pThread->Wait(0);
}

bool CThreadCalcBackupSize::IsCalculating() const {
    CAutoCriticalSection guard(m_lock);
    return m_bLoopActive;
}

CThreadCalcBackupSize::Request CThreadCalcBackupSize::Snapshot() const {
    CAutoCriticalSection guard(m_lock);
    return Request{m_bRestart != 0, m_u64Context, m_dwTag};
}

bool CThreadCalcBackupSize::Calculate(ICalcSizeOwner* pOwner) {
    DWORD dwFlag = 0;
    {
        // Taken with the flag, so a request made while the start runs
        // restarts this calculation rather than being cleared by it.
        CAutoCriticalSection guard(m_lock);
        dwFlag = m_dwFlag;
        m_bRestart = 0;
    }
    // A start the back end refused has nothing to poll: the progress of
    // type 19 would still show the previous calculation, whose size must
    // not be posted for this one. It ends as an abandoned one does, unless
    // a new request came meanwhile (the loop then starts again).
    if (const DWORD dwStart = pOwner->StartCalcSize(dwFlag); !QMSucceeded(dwStart)) {
        QM_LOG(1, "[Conductor] Size calculation not started (0x%x)", dwStart);
        return !IsStopRequested();
    }
    _QM_PROGRESS_INFO record;
    std::memset(&record, 0, sizeof record);
    DWORD dwFailed = 0;
    for (;;) {
        const DWORD dwCode = pOwner->QueryCalcSizeProgress(&record);
        const Request request = Snapshot();
        const bool bStop = IsStopRequested();
        if (request.bRestart || bStop) pOwner->CancelCalcSize();
        if (bStop) return false;
        dwFailed = QMSucceeded(dwCode) ? 0 : dwFailed + 1;
        const DWORD dwState = record.dwState;
        if (dwState == QM_PROGRESS_ABANDONED) return true;
        if (dwState == QM_PROGRESS_FINISHED) {
            // Also after a failed calculation: the GUI reads the result code
            // through the owner's progress slot.
            if (!request.bRestart) {
                const _QM_BACKUP_SIZE_MSG message{record.u64Size, request.dwTag};
                pOwner->NotifyCalcSize(
                    reinterpret_cast<void*>(static_cast<uintptr_t>(request.u64Context)),
                    QM_MSG_BACKUP_SIZE, &message, sizeof message);
            }
            return true;
        }
        if (dwFailed >= kMaxFailedPolls) {
            QM_LOG(1, "[Conductor] Size calculation given up: %u progress queries failed (0x%x)",
                   dwFailed, dwCode);
            return true;
        }
        Sleep(kPollIntervalMs);
    }
}

DWORD CalcBackupSize(CThreadCalcBackupSize& thread, ICalcSizeOwner* pOwner, UINT64 u64Context,
                     DWORD dwTag, DWORD dwFlag) {
    thread.SetOwner(pOwner);
    thread.SetRequest(u64Context, dwTag, dwFlag);
    thread.Start();
    return 0;
}
