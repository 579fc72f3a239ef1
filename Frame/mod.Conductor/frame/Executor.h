// The worker pool that runs bound calls (Functor.h) first in, first out, and
// the process-wide shared pool that every feature object queues its
// background calls on (GetShared).
//
// Thread promises: every member may be called from any thread, also from a
// call running on a worker. The queue lock is held only to append, take out
// or drain, never while a call runs; a selection passed to DrainQueue runs
// under it and must not call the pool. Lock order: an owner's own locks may
// be held when calling the pool (the pool calls back into nothing under its
// locks); the thread-list lock and the queue lock are never held together.
//
// Owners: a call may be queued with an owner tag (the feature object it
// belongs to). WaitForOwner lets the owner, before it is destroyed, take its
// still-queued calls out and wait until none of its calls is running.
//
// Under a burst of calls: QueueCall puts the call into an inbox of slots
// without taking the queue lock (the lock's holder moves the inbox into the
// queue, oldest first), wakes an idle worker only when no awake worker is
// free to take the call, and allocates nothing; a worker that has just run
// a call looks at the queue a little longer before it sleeps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <vector>

#include "frame/Functor.h"
#include "frame/Thread.h"

class CExecutorPool {
public:
    // Picks queued calls for DrainQueue: true takes the call out.
    using Selection =
        std::function<bool(const FunctorExecutor<unsigned int>* pCall, const void* pOwner)>;

    static constexpr unsigned kMaxStartThreads = 5;
    // Bound of an idle worker's wait between looks at the queue; a queued
    // call, a resume or the stop wakes it at once.
    static constexpr DWORD kIdleWaitMs = 100;
    // How long a worker that has just run a call keeps looking at the queue
    // before it goes to its idle wait.
    static constexpr unsigned kLookAfterCallMicros = 50;
    // Tries of the queue lock before a caller waits for it.
    static constexpr DWORD kQueueLockSpins = 400;
    // Calls the inbox holds before QueueCall takes the queue lock instead.
    static constexpr size_t kInboxSlots = 1024;

    CExecutorPool();
    // Stops the workers (Stop), then deletes the calls still queued without
    // running them.
    ~CExecutorPool();

    // The process-wide pool: made on first use without workers, stopped and
    // joined when the library is unloaded or the process begins to exit
    // (frame/ExitStop.h, armed by the first call queued on it).
    static CExecutorPool& GetShared();

    // Stops the pool for good: every worker ends after its current call and
    // is waited for (a worker calling Stop is not waiting for itself).
    // Queued calls stay queued, unrun, until the pool is destroyed; Start
    // adds no worker afterwards. A second Stop finds nothing to wait for.
    void Stop();

    // Starts n workers (0 counts as 1, more than 5 as 5) in addition to those
    // running; does nothing once the pool is stopping.
    void Start(unsigned n);
    // Start(n) only when no worker runs, as one step: two callers that find
    // the pool not started start one set of workers. True when this call
    // started them.
    bool StartIfNotStarted(unsigned n);

    // Appends the call (owned by the pool from now on); null is ignored.
    // `pOwner` tags the call with the object it belongs to (null: none).
    void QueueCall(FunctorExecutor<unsigned int>* pCall, const void* pOwner = nullptr);
    // Takes the oldest call out, runs it on the calling thread and deletes
    // it; false when the queue was empty.
    bool RunOne();

    // Non-zero pauses: once it returns, no worker takes a new call; running
    // calls go on. RunOne on the caller's own thread is not paused.
    void SetPaused(int nFlag);
    bool IsPaused() const { return m_nPaused.load(std::memory_order_acquire) != 0; }
    bool IsStopping() const { return m_nStop.load(std::memory_order_acquire) != 0; }
    bool IsStarted() const;
    DWORD ThreadCount() const;
    // Number of calls waiting in the queue.
    size_t QueuedCount() const;

    // Takes out and deletes every queued call that `pSelection` picks (every
    // queued call without one); their pointer values, kept only as keys and
    // never dereferenced, are appended to `pRemoved` in queue order. Calls
    // left stay in their order; running calls are not affected.
    void DrainQueue(std::vector<void*>* pRemoved, const Selection* pSelection);
    // The same without deleting: the calls picked are appended to `pTaken`
    // in queue order and belong to the caller, who deletes them unrun. So
    // their addresses stay theirs until the caller has used them as keys.
    // When it throws, nothing has left the queue.
    void TakeQueued(std::vector<FunctorExecutor<unsigned int>*>* pTaken,
                    const Selection* pSelection);
    // Selections for DrainQueue: the given calls, or the calls of one owner.
    static Selection SelectCalls(std::vector<const void*> calls);
    static Selection SelectOwner(const void* pOwner);

    // For an owner about to be destroyed: waits until none of its calls is
    // running, first taking its queued calls out (deleted, not run; their
    // pointer values appended to `pRemoved`) when `bRemoveQueued` is true,
    // else also until none of them is queued. Calls that running calls of
    // the owner queue meanwhile are handled the same way. A call of the
    // owner that is running on the calling thread itself is not waited for.
    // Answers the number of calls taken out. Never call it with a lock held
    // that one of the owner's calls takes.
    size_t WaitForOwner(const void* pOwner, bool bRemoveQueued, std::vector<void*>* pRemoved);
    // Number of the owner's calls running right now.
    size_t RunningCount(const void* pOwner) const;

    CExecutorPool(const CExecutorPool&) = delete;
    CExecutorPool& operator=(const CExecutorPool&) = delete;

private:
    struct SharedTag {};
    explicit CExecutorPool(SharedTag);
    explicit CExecutorPool(bool bShared);

    struct QueuedCall {
        FunctorExecutor<unsigned int>* pCall;
        const void* pOwner;
    };
    // The queue: first in, first out, in a ring of slots that doubles when
    // full and is kept while it stays small.
    class CallRing {
    public:
        bool empty() const { return m_nCount == 0; }
        size_t size() const { return m_nCount; }
        const QueuedCall& operator[](size_t i) const {
            return m_slots[(m_nHead + i) & (m_slots.size() - 1)];
        }
        const QueuedCall& front() const { return (*this)[0]; }
        // Throws bad_alloc when the ring cannot grow; nothing changes then.
        void push_back(const QueuedCall& item);
        void pop_front();
        // Keeps, in their order, the calls for which `bKeep(item)` is true.
        template <class Keep>
        void KeepOnly(Keep bKeep);
        void swap(CallRing& other) noexcept;

    private:
        QueuedCall& Slot(size_t i) { return m_slots[(m_nHead + i) & (m_slots.size() - 1)]; }
        void ReleaseIfLarge();

        std::vector<QueuedCall> m_slots;  // a power of two in size, or empty
        size_t m_nHead = 0;
        size_t m_nCount = 0;
    };
    // One place of the inbox: free for the ticket equal to nSeq, holding
    // that ticket's call once nSeq is ticket + 1.
    struct InboxSlot {
        std::atomic<size_t> nSeq;
        QueuedCall item;
    };
    struct WorkerRecord {
        HANDLE hThread;
        unsigned uThreadId;
    };

    static unsigned ThreadProc(void* lpArg);
    // RunOne; a worker (bWorker) takes nothing while paused or stopping. A
    // worker that has claimed a call (ClaimWork) gives its claim back.
    bool RunNext(bool bWorker, bool bClaimed);
    void StartLocked(unsigned n) QM_REQUIRES(m_threadLock);
    // Waits at most kIdleWaitMs unless there is work to take or a stop.
    void IdleWait() QM_EXCLUDES(m_queueLock);
    // Looks at the queue without its lock for up to kLookAfterCallMicros
    // for a queued call that no other worker has claimed, and claims it;
    // false when none came, or the pool is paused or stopping. A claim only
    // keeps workers from crowding the lock for one call: the call goes to
    // whoever takes the lock first.
    bool ClaimWork();
    // Condition waits; they leave and retake the queue lock.
    void WaitWorkChanged() QM_REQUIRES(m_queueLock) QM_NO_THREAD_SAFETY_ANALYSIS;
    void WaitCallFinished() QM_REQUIRES(m_queueLock) QM_NO_THREAD_SAFETY_ANALYSIS;
    // Wakes idle workers after a change they must see at once.
    void WakeWorkers() QM_EXCLUDES(m_queueLock);
    size_t OwnerCallsOnThisThread(const void* pOwner) const;
    // Takes the picked calls out into `pTaken` (their values also into
    // `pRemoved`) in one step; when it throws, nothing has left the queue.
    void TakeOut(std::vector<FunctorExecutor<unsigned int>*>* pTaken, std::vector<void*>* pRemoved,
                 const Selection* pSelection) QM_EXCLUDES(m_queueLock);
    size_t CountRunning(const void* pOwner) const QM_REQUIRES(m_queueLock);

    // Puts a call into the inbox without the lock; false when it is full.
    bool PushInbox(const QueuedCall& item);
    // The oldest call of the inbox, when it is in (its caller may still be
    // writing it), and taking it out.
    bool PeekInbox(QueuedCall* pItem) const QM_REQUIRES(m_queueLock);
    void PopInbox() QM_REQUIRES(m_queueLock);
    // Moves the inbox's calls behind those of m_queue, oldest first, up to
    // the first one still being written; when m_queue cannot grow, the
    // calls not moved stay in the inbox.
    void Absorb() QM_REQUIRES(m_queueLock);
    // The same for every call whose caller has taken its ticket, waiting
    // for those still being written: so the queue holds every call queued
    // before (on any thread that has returned from QueueCall since).
    void AbsorbAll() QM_REQUIRES(m_queueLock);
    // Waits until the call of that ticket is in its slot.
    void WaitFilled(size_t nTicket) const;
    // Whether a call can be taken now, and how many calls are queued.
    bool HasQueued() const QM_REQUIRES(m_queueLock);
    size_t CountQueued() const QM_REQUIRES(m_queueLock);

    // The queue is m_queue, oldest first, then the inbox: the calls that
    // QueueCall has put in since the lock's holder last moved them over.
    CallRing m_queue QM_GUARDED_BY(m_queueLock);
    std::unique_ptr<InboxSlot[]> m_pInbox;
    // The next ticket of a caller, and of the lock's holder taking calls out.
    alignas(64) std::atomic<size_t> m_nInboxTail{0};
    alignas(64) size_t m_nInboxHead QM_GUARDED_BY(m_queueLock) = 0;
    // Calls queued and not taken out: raised by QueueCall once its call is
    // in, lowered under the lock as calls leave (so for a moment it may be
    // one low, or below 0). Read without the lock by workers looking for
    // work and by QueueCall deciding on a wake-up.
    alignas(64) std::atomic<long> m_nQueued{0};
    // Owners of the calls running now, one entry per call (untagged calls
    // are not listed).
    std::vector<const void*> m_runningOwners QM_GUARDED_BY(m_queueLock);
    // Workers in their idle wait that no wake-up has been sent to; changed
    // under the lock, read by QueueCall without it.
    std::atomic<unsigned> m_nIdleWorkers{0};
    // Wake-ups sent and not yet taken by a worker leaving its idle wait.
    unsigned m_nWakeUps QM_GUARDED_BY(m_queueLock) = 0;
    // Workers that will look at the queue before they next wait: between
    // calls, looking, or sent a wake-up. Lowered under the queue lock,
    // raised after a call without it (so QueueCall may see it low and wake
    // one worker more than needed, never one less).
    std::atomic<unsigned> m_nFreeWorkers{0};
    // Workers on their way to take a call they saw queued.
    std::atomic<unsigned> m_nClaims{0};
    // Callers of WaitForOwner in their wait.
    unsigned m_nOwnerWaiters QM_GUARDED_BY(m_queueLock) = 0;
    const bool m_bShared = false;                            // the process-wide pool
    std::atomic<int> m_nStop{0};
    std::atomic<int> m_nPaused{0};
    std::vector<std::unique_ptr<WorkerRecord>> m_threads QM_GUARDED_BY(m_threadLock);
    // Held a few steps at a time by every worker and every caller: it spins
    // a while before it sleeps.
    mutable CCritSec m_queueLock{kQueueLockSpins};
    mutable CCritSec m_threadLock;
    // Signalled under the queue lock: work queued, resumed or stopping.
    std::condition_variable_any m_workChanged;
    // Signalled under the queue lock when a tagged call has finished.
    std::condition_variable_any m_callFinished;
};
