#include "frame/Executor.h"

#include <algorithm>
#include <chrono>

#include "frame/ExitStop.h"

namespace {

// The calls a thread is running, innermost first (a call may run RunOne
// itself), so that an owner waiting from inside its own call does not wait
// for that call.
struct RunFrame {
    const CExecutorPool* pPool;
    const void* pOwner;
    RunFrame* pOuter;
};
thread_local RunFrame* t_pRunFrames = nullptr;

}  // namespace

CExecutorPool::CExecutorPool() = default;

CExecutorPool::CExecutorPool(SharedTag) : m_bShared(true) {}

CExecutorPool::~CExecutorPool() {
    Stop();
    std::deque<QueuedCall> left;
    {
        CAutoCriticalSection guard(m_queueLock);
        left.swap(m_queue);
    }
    for (const QueuedCall& item : left) delete item.pCall;
}

void CExecutorPool::Stop() {
    m_nStop.store(1, std::memory_order_release);
    WakeWorkers();

    // Joined outside the thread-list lock, so that a running call that asks
    // IsStarted or ThreadCount does not block its own end; Start refuses to
    // add workers from here on.
    std::vector<std::unique_ptr<WorkerRecord>> threads;
    {
        CAutoCriticalSection guard(m_threadLock);
        threads.swap(m_threads);
    }
    const DWORD self = GetCurrentThreadId();
    for (auto& pRecord : threads) {
        // A pool destroyed on one of its own workers (the process exiting
        // from a call) cannot wait for that worker.
        if (pRecord->uThreadId != self) WaitForSingleObject(pRecord->hThread, INFINITE);
        CloseHandle(pRecord->hThread);
    }
}

CExecutorPool& CExecutorPool::GetShared() {
    static CExecutorPool s_shared{SharedTag{}};
    return s_shared;
}

void CExecutorPool::Start(unsigned n) {
    CAutoCriticalSection guard(m_threadLock);
    StartLocked(n);
}

bool CExecutorPool::StartIfNotStarted(unsigned n) {
    CAutoCriticalSection guard(m_threadLock);
    if (!m_threads.empty()) return false;
    StartLocked(n);
    return !m_threads.empty();
}

void CExecutorPool::StartLocked(unsigned n) {
    if (n == 0) n = 1;
    if (n > kMaxStartThreads) n = kMaxStartThreads;
    for (unsigned i = 0; i < n; ++i) {
        if (IsStopping()) return;
        std::unique_ptr<WorkerRecord> pRecord(new (std::nothrow) WorkerRecord{nullptr, 0});
        if (!pRecord) return;
        WorkerRecord* pRaw = pRecord.get();
        try {
            m_threads.push_back(std::move(pRecord));
        } catch (const std::bad_alloc&) {
            return;
        }
        uintptr_t h =
            _beginthreadex(nullptr, 0, &CExecutorPool::ThreadProc, this, 0, &pRaw->uThreadId);
        if (h == 0 || h == ~uintptr_t(0)) {
            m_threads.pop_back();
            continue;
        }
        pRaw->hThread = reinterpret_cast<HANDLE>(h);
    }
}

void CExecutorPool::QueueCall(FunctorExecutor<unsigned int>* pCall, const void* pOwner) {
    if (!pCall) return;
    // The shared pool's workers now have work that reaches the engine
    // modules: they must be stopped before those modules' exit handlers run.
    if (m_bShared) ArmThreadStopAtExit();
    bool bWake;
    {
        CAutoCriticalSection guard(m_queueLock);
        m_queue.push_back(QueuedCall{pCall, pOwner});
        bWake = m_nIdleWorkers > 0;
    }
    // Busy workers take the call at their next look; only an idle one needs waking.
    if (bWake) m_workChanged.notify_one();
}

bool CExecutorPool::RunOne() {
    return RunNext(false);
}

bool CExecutorPool::RunNext(bool bWorker) {
    QueuedCall item;
    {
        CAutoCriticalSection guard(m_queueLock);
        // A worker looks at the flags under the lock, so that once SetPaused
        // or the destructor has passed through it no worker takes a call.
        if (bWorker && (IsPaused() || IsStopping())) return false;
        if (m_queue.empty()) return false;
        item = m_queue.front();
        // Counted as running in the same step that takes it out, so that an
        // owner never finds its call in neither place.
        if (item.pOwner) m_runningOwners.push_back(item.pOwner);
        m_queue.pop_front();
    }

    // Undoes the bookkeeping also when a call lets an exception pass.
    struct Running {
        CExecutorPool* pPool;
        RunFrame frame;
        ~Running() {
            t_pRunFrames = frame.pOuter;
            if (!frame.pOwner) return;
            {
                CAutoCriticalSection guard(pPool->m_queueLock);
                auto& owners = pPool->m_runningOwners;
                owners.erase(std::find(owners.begin(), owners.end(), frame.pOwner));
            }
            pPool->m_callFinished.notify_all();
        }
    } running{this, RunFrame{this, item.pOwner, t_pRunFrames}};
    t_pRunFrames = &running.frame;

    std::unique_ptr<FunctorExecutor<unsigned int>> pCall(item.pCall);
    pCall->Execute();  // the result reaches the GUI through the call's own notification
    pCall.reset();     // deleted before its owner can learn that it has ended
    return true;
}

void CExecutorPool::SetPaused(int nFlag) {
    m_nPaused.store(nFlag, std::memory_order_release);
    WakeWorkers();
}

bool CExecutorPool::IsStarted() const {
    CAutoCriticalSection guard(m_threadLock);
    return !m_threads.empty();
}

DWORD CExecutorPool::ThreadCount() const {
    CAutoCriticalSection guard(m_threadLock);
    return static_cast<DWORD>(m_threads.size());
}

size_t CExecutorPool::QueuedCount() const {
    CAutoCriticalSection guard(m_queueLock);
    return m_queue.size();
}

void CExecutorPool::DrainQueue(std::vector<void*>* pRemoved, const Selection* pSelection) {
    std::vector<FunctorExecutor<unsigned int>*> taken;
    TakeOut(&taken, pRemoved, pSelection);
    for (FunctorExecutor<unsigned int>* pCall : taken) delete pCall;
}

void CExecutorPool::TakeQueued(std::vector<FunctorExecutor<unsigned int>*>* pTaken,
                               const Selection* pSelection) {
    if (pTaken) TakeOut(pTaken, nullptr, pSelection);
}

void CExecutorPool::TakeOut(std::vector<FunctorExecutor<unsigned int>*>* pTaken,
                            std::vector<void*>* pRemoved, const Selection* pSelection) {
    const size_t nBefore = pTaken->size();
    {
        CAutoCriticalSection guard(m_queueLock);
        std::deque<QueuedCall> kept;
        try {
            for (const QueuedCall& item : m_queue) {
                if (!pSelection || (*pSelection)(item.pCall, item.pOwner))
                    pTaken->push_back(item.pCall);
                else
                    kept.push_back(item);
            }
            if (pTaken->size() == nBefore) return;
            if (pRemoved)
                pRemoved->insert(pRemoved->end(), pTaken->begin() + nBefore, pTaken->end());
        } catch (...) {
            pTaken->resize(nBefore);  // nothing has left the queue
            throw;
        }
        m_queue.swap(kept);
    }
    // An owner waiting for its queued calls to run must look again.
    m_callFinished.notify_all();
}

CExecutorPool::Selection CExecutorPool::SelectCalls(std::vector<const void*> calls) {
    return [calls = std::move(calls)](const FunctorExecutor<unsigned int>* pCall, const void*) {
        return std::find(calls.begin(), calls.end(), pCall) != calls.end();
    };
}

CExecutorPool::Selection CExecutorPool::SelectOwner(const void* pOwner) {
    return [pOwner](const FunctorExecutor<unsigned int>*, const void* pCallOwner) {
        return pOwner != nullptr && pCallOwner == pOwner;
    };
}

size_t CExecutorPool::WaitForOwner(const void* pOwner, bool bRemoveQueued,
                                   std::vector<void*>* pRemoved) {
    if (!pOwner) return 0;
    const size_t nMine = OwnerCallsOnThisThread(pOwner);
    std::vector<FunctorExecutor<unsigned int>*> taken;
    {
        CAutoCriticalSection guard(m_queueLock);
        for (;;) {
            bool bQueued = false;
            for (auto it = m_queue.begin(); it != m_queue.end();) {
                if (it->pOwner != pOwner) {
                    ++it;
                } else if (bRemoveQueued) {
                    taken.push_back(it->pCall);
                    it = m_queue.erase(it);
                } else {
                    bQueued = true;
                    break;
                }
            }
            if (!bQueued && CountRunning(pOwner) <= nMine) break;
            WaitCallFinished();
        }
        if (pRemoved) pRemoved->insert(pRemoved->end(), taken.begin(), taken.end());
    }
    for (FunctorExecutor<unsigned int>* pCall : taken) delete pCall;
    return taken.size();
}

size_t CExecutorPool::RunningCount(const void* pOwner) const {
    CAutoCriticalSection guard(m_queueLock);
    return CountRunning(pOwner);
}

unsigned CExecutorPool::ThreadProc(void* lpArg) {
    auto* pPool = static_cast<CExecutorPool*>(lpArg);
    while (!pPool->IsStopping()) {
        if (pPool->RunNext(true)) continue;
        pPool->IdleWait();
    }
    return 0;
}

void CExecutorPool::IdleWait() {
    CAutoCriticalSection guard(m_queueLock);
    if (IsStopping() || (!IsPaused() && !m_queue.empty())) return;
    WaitWorkChanged();
}

void CExecutorPool::WaitWorkChanged() {
    ++m_nIdleWorkers;
    m_workChanged.wait_for(m_queueLock, std::chrono::milliseconds(kIdleWaitMs));
    --m_nIdleWorkers;
}

void CExecutorPool::WaitCallFinished() {
    m_callFinished.wait(m_queueLock);
}

void CExecutorPool::WakeWorkers() {
    // Passing through the lock orders this change after the look of any
    // worker that holds it: from here on every worker sees the new flags,
    // and one about to wait cannot miss the wake-up.
    { CAutoCriticalSection guard(m_queueLock); }
    m_workChanged.notify_all();
}

size_t CExecutorPool::OwnerCallsOnThisThread(const void* pOwner) const {
    size_t n = 0;
    for (const RunFrame* p = t_pRunFrames; p; p = p->pOuter)
        if (p->pPool == this && p->pOwner == pOwner) ++n;
    return n;
}

size_t CExecutorPool::CountRunning(const void* pOwner) const {
    return static_cast<size_t>(std::count(m_runningOwners.begin(), m_runningOwners.end(), pOwner));
}
