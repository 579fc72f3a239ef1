#include "frame/Executor.h"

#include <algorithm>
#include <chrono>
#include <thread>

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

// Slots the ring starts with, and the most it keeps once it is empty again.
constexpr size_t kFirstSlots = 64;
constexpr size_t kKeptSlots = 1024;

}  // namespace

void CExecutorPool::CallRing::push_back(const QueuedCall& item) {
    if (m_nCount == m_slots.size()) {
        std::vector<QueuedCall> slots(m_slots.empty() ? kFirstSlots : m_slots.size() * 2);
        for (size_t i = 0; i < m_nCount; ++i) slots[i] = (*this)[i];
        m_slots.swap(slots);
        m_nHead = 0;
    }
    Slot(m_nCount++) = item;
}

void CExecutorPool::CallRing::pop_front() {
    m_nHead = (m_nHead + 1) & (m_slots.size() - 1);
    if (--m_nCount == 0) ReleaseIfLarge();
}

template <class Keep>
void CExecutorPool::CallRing::KeepOnly(Keep bKeep) {
    size_t nKept = 0;
    for (size_t i = 0; i < m_nCount; ++i) {
        const QueuedCall item = Slot(i);
        if (bKeep(item)) Slot(nKept++) = item;
    }
    m_nCount = nKept;
    if (m_nCount == 0) ReleaseIfLarge();
}

void CExecutorPool::CallRing::swap(CallRing& other) noexcept {
    m_slots.swap(other.m_slots);
    std::swap(m_nHead, other.m_nHead);
    std::swap(m_nCount, other.m_nCount);
}

void CExecutorPool::CallRing::ReleaseIfLarge() {
    m_nHead = 0;
    // A burst's ring is given back; an everyday one is kept for the next calls.
    if (m_slots.size() > kKeptSlots) std::vector<QueuedCall>().swap(m_slots);
}

CExecutorPool::CExecutorPool() : CExecutorPool(false) {}

CExecutorPool::CExecutorPool(SharedTag) : CExecutorPool(true) {}

CExecutorPool::CExecutorPool(bool bShared)
    : m_pInbox(new InboxSlot[kInboxSlots]), m_bShared(bShared) {
    for (size_t i = 0; i < kInboxSlots; ++i) m_pInbox[i].nSeq.store(i, std::memory_order_relaxed);
}

CExecutorPool::~CExecutorPool() {
    Stop();
    CallRing left;
    std::vector<FunctorExecutor<unsigned int>*> inbox;
    {
        CAutoCriticalSection guard(m_queueLock);
        left.swap(m_queue);
        QueuedCall item{};
        while (m_nInboxHead != m_nInboxTail.load(std::memory_order_acquire)) {
            WaitFilled(m_nInboxHead);
            PeekInbox(&item);
            inbox.push_back(item.pCall);
            PopInbox();
        }
        m_nQueued.store(0, std::memory_order_relaxed);
    }
    for (size_t i = 0; i < left.size(); ++i) delete left[i].pCall;
    for (FunctorExecutor<unsigned int>* pCall : inbox) delete pCall;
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
        // A new worker looks at the queue before it first waits.
        m_nFreeWorkers.fetch_add(1, std::memory_order_relaxed);
        uintptr_t h =
            _beginthreadex(nullptr, 0, &CExecutorPool::ThreadProc, this, 0, &pRaw->uThreadId);
        if (h == 0 || h == ~uintptr_t(0)) {
            m_nFreeWorkers.fetch_sub(1, std::memory_order_relaxed);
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
    const QueuedCall item{pCall, pOwner};
    while (!PushInbox(item)) {
        // A full inbox: room is made by moving its calls over, unless its
        // oldest is still being written by another caller.
        bool bMoved;
        {
            CAutoCriticalSection guard(m_queueLock);
            const size_t nHead = m_nInboxHead;
            Absorb();
            bMoved = m_nInboxHead != nHead;
        }
        if (!bMoved) std::this_thread::yield();
    }
    // Raised, then the idle count read, both in the one order every thread
    // sees: a worker going idle raises the idle count, then looks at the
    // queue. So either it finds this call, or this look finds it idle.
    m_nQueued.fetch_add(1, std::memory_order_seq_cst);
    if (m_nIdleWorkers.load(std::memory_order_seq_cst) == 0) return;

    bool bWake = false;
    {
        CAutoCriticalSection guard(m_queueLock);
        // A free worker takes one queued call before it next waits; an idle
        // one is woken only for a call that no free worker is left for. A
        // paused pool wakes its workers when it resumes. Tickets of the
        // inbox not yet filled count as calls: a worker too many may wake,
        // none too few.
        const size_t nQueued =
            m_queue.size() + (m_nInboxTail.load(std::memory_order_relaxed) - m_nInboxHead);
        if (m_nIdleWorkers.load(std::memory_order_relaxed) > 0 && !IsPaused() &&
            nQueued > m_nFreeWorkers.load(std::memory_order_relaxed)) {
            m_nIdleWorkers.fetch_sub(1, std::memory_order_relaxed);
            ++m_nWakeUps;
            m_nFreeWorkers.fetch_add(1, std::memory_order_relaxed);
            bWake = true;
        }
    }
    if (bWake) m_workChanged.notify_one();
}

bool CExecutorPool::PushInbox(const QueuedCall& item) {
    size_t nTicket = m_nInboxTail.load(std::memory_order_relaxed);
    for (;;) {
        InboxSlot& slot = m_pInbox[nTicket & (kInboxSlots - 1)];
        const size_t nSeq = slot.nSeq.load(std::memory_order_acquire);
        const auto nAhead = static_cast<std::ptrdiff_t>(nSeq - nTicket);
        if (nAhead == 0) {
            if (m_nInboxTail.compare_exchange_weak(nTicket, nTicket + 1,
                                                   std::memory_order_relaxed)) {
                slot.item = item;
                slot.nSeq.store(nTicket + 1, std::memory_order_release);
                return true;
            }
        } else if (nAhead < 0) {
            return false;  // the slot still holds the call of the round before
        } else {
            nTicket = m_nInboxTail.load(std::memory_order_relaxed);
        }
    }
}

bool CExecutorPool::PeekInbox(QueuedCall* pItem) const {
    const InboxSlot& slot = m_pInbox[m_nInboxHead & (kInboxSlots - 1)];
    if (slot.nSeq.load(std::memory_order_acquire) != m_nInboxHead + 1) return false;
    *pItem = slot.item;
    return true;
}

void CExecutorPool::PopInbox() {
    InboxSlot& slot = m_pInbox[m_nInboxHead & (kInboxSlots - 1)];
    slot.nSeq.store(m_nInboxHead + kInboxSlots, std::memory_order_release);
    ++m_nInboxHead;
}

void CExecutorPool::Absorb() {
    QueuedCall item{};
    while (PeekInbox(&item)) {
        m_queue.push_back(item);  // when it throws, the call stays in the inbox
        PopInbox();
    }
}

void CExecutorPool::AbsorbAll() {
    const size_t nTail = m_nInboxTail.load(std::memory_order_acquire);
    while (m_nInboxHead < nTail) {
        WaitFilled(m_nInboxHead);
        Absorb();
    }
}

void CExecutorPool::WaitFilled(size_t nTicket) const {
    const InboxSlot& slot = m_pInbox[nTicket & (kInboxSlots - 1)];
    // Its caller is between taking the ticket and writing the call: a few
    // steps, unless it has lost its CPU.
    for (unsigned n = 0; slot.nSeq.load(std::memory_order_acquire) != nTicket + 1; ++n) {
        if (n < 64)
            CpuRelax();
        else
            std::this_thread::yield();
    }
}

bool CExecutorPool::HasQueued() const {
    QueuedCall item{};
    return !m_queue.empty() || PeekInbox(&item);
}

size_t CExecutorPool::CountQueued() const {
    const size_t nTail = m_nInboxTail.load(std::memory_order_acquire);
    for (size_t nTicket = m_nInboxHead; nTicket < nTail; ++nTicket) WaitFilled(nTicket);
    return m_queue.size() + (nTail - m_nInboxHead);
}

bool CExecutorPool::RunOne() {
    return RunNext(false, false);
}

bool CExecutorPool::RunNext(bool bWorker, bool bClaimed) {
    QueuedCall item{};
    {
        CAutoCriticalSection guard(m_queueLock);
        // Given back in the same step, so that no other worker claims the
        // same call in between.
        if (bClaimed) m_nClaims.fetch_sub(1, std::memory_order_relaxed);
        // A worker looks at the flags under the lock, so that once SetPaused
        // or the destructor has passed through it no worker takes a call.
        if (bWorker && (IsPaused() || IsStopping())) return false;
        // A caller's RunOne sees every call queued before it; a worker that
        // finds the oldest call still being written is woken by its caller.
        if (!bWorker && m_queue.empty()) AbsorbAll();
        // m_queue holds the older calls; the inbox's come after them.
        const bool bFromQueue = !m_queue.empty();
        if (bFromQueue)
            item = m_queue.front();
        else if (!PeekInbox(&item))
            return false;
        // Counted as running in the same step that takes it out, so that an
        // owner never finds its call in neither place.
        if (item.pOwner) m_runningOwners.push_back(item.pOwner);
        if (bFromQueue)
            m_queue.pop_front();
        else
            PopInbox();
        m_nQueued.fetch_sub(1, std::memory_order_relaxed);
        if (bWorker) m_nFreeWorkers.fetch_sub(1, std::memory_order_relaxed);
    }

    // Undoes the bookkeeping also when a call lets an exception pass.
    struct Running {
        CExecutorPool* pPool;
        RunFrame frame;
        bool bWorker;
        ~Running() {
            t_pRunFrames = frame.pOuter;
            if (frame.pOwner) {
                bool bNotify;
                {
                    CAutoCriticalSection guard(pPool->m_queueLock);
                    auto& owners = pPool->m_runningOwners;
                    owners.erase(std::find(owners.begin(), owners.end(), frame.pOwner));
                    bNotify = pPool->m_nOwnerWaiters > 0;
                }
                if (bNotify) pPool->m_callFinished.notify_all();
            }
            if (bWorker) pPool->m_nFreeWorkers.fetch_add(1, std::memory_order_relaxed);
        }
    } running{this, RunFrame{this, item.pOwner, t_pRunFrames}, bWorker};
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
    return CountQueued();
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
    bool bNotify;
    {
        CAutoCriticalSection guard(m_queueLock);
        std::vector<bool> picked;
        try {
            AbsorbAll();
            picked.resize(m_queue.size());
            for (size_t i = 0; i < m_queue.size(); ++i) {
                const QueuedCall& item = m_queue[i];
                if (!pSelection || (*pSelection)(item.pCall, item.pOwner)) {
                    pTaken->push_back(item.pCall);
                    picked[i] = true;
                }
            }
            if (pTaken->size() == nBefore) return;
            if (pRemoved)
                pRemoved->insert(pRemoved->end(), pTaken->begin() + nBefore, pTaken->end());
        } catch (...) {
            pTaken->resize(nBefore);  // nothing has left the queue
            throw;
        }
        size_t i = 0;
        m_queue.KeepOnly([&](const QueuedCall&) { return !picked[i++]; });
        m_nQueued.fetch_sub(static_cast<long>(pTaken->size() - nBefore), std::memory_order_relaxed);
        bNotify = m_nOwnerWaiters > 0;
    }
    // An owner waiting for its queued calls to run must look again.
    if (bNotify) m_callFinished.notify_all();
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
        auto notMine = [pOwner](const QueuedCall& item) { return item.pOwner != pOwner; };
        for (;;) {
            AbsorbAll();
            bool bQueued = false;
            const size_t nTaken = taken.size();
            for (size_t i = 0; i < m_queue.size() && !bQueued; ++i) {
                if (m_queue[i].pOwner != pOwner) continue;
                if (bRemoveQueued)
                    taken.push_back(m_queue[i].pCall);
                else
                    bQueued = true;
            }
            if (taken.size() != nTaken) {
                m_queue.KeepOnly(notMine);
                m_nQueued.fetch_sub(static_cast<long>(taken.size() - nTaken),
                                    std::memory_order_relaxed);
            }
            if (!bQueued && CountRunning(pOwner) <= nMine) break;
            ++m_nOwnerWaiters;
            WaitCallFinished();
            --m_nOwnerWaiters;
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
        // In a burst the next call comes soon: looking a little longer
        // spares the caller a wake-up and this worker a sleep.
        if (pPool->RunNext(true, false)) {
            while (pPool->ClaimWork()) pPool->RunNext(true, true);
        }
        pPool->IdleWait();
    }
    return 0;
}

bool CExecutorPool::ClaimWork() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(kLookAfterCallMicros);
    for (unsigned n = 1;; ++n) {
        if (IsStopping() || IsPaused()) return false;
        const long nQueued = m_nQueued.load(std::memory_order_relaxed);
        unsigned nClaims = m_nClaims.load(std::memory_order_relaxed);
        if (nQueued > static_cast<long>(nClaims) &&
            m_nClaims.compare_exchange_weak(nClaims, nClaims + 1, std::memory_order_relaxed))
            return true;
        if (n % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return false;
        CpuRelax();
    }
}

void CExecutorPool::IdleWait() {
    CAutoCriticalSection guard(m_queueLock);
    if (IsStopping() || (!IsPaused() && HasQueued())) return;
    WaitWorkChanged();
}

void CExecutorPool::WaitWorkChanged() {
    m_nFreeWorkers.fetch_sub(1, std::memory_order_relaxed);
    m_nIdleWorkers.fetch_add(1, std::memory_order_seq_cst);
    // The other half of QueueCall's order: idle first, then a look at the
    // count its callers raise once their call is in, and at the queue.
    (void)m_nQueued.load(std::memory_order_seq_cst);
    if (!HasQueued() || IsPaused())
        m_workChanged.wait_for(m_queueLock, std::chrono::milliseconds(kIdleWaitMs));
    if (m_nWakeUps > 0) {
        // Whoever sent it counted a worker free again: this one, or another
        // that leaves its wait too and counts itself.
        --m_nWakeUps;
    } else {
        m_nIdleWorkers.fetch_sub(1, std::memory_order_relaxed);
        m_nFreeWorkers.fetch_add(1, std::memory_order_relaxed);
    }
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
