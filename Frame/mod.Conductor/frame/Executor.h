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
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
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

    struct QueuedCall {
        FunctorExecutor<unsigned int>* pCall;
        const void* pOwner;
    };
    struct WorkerRecord {
        HANDLE hThread;
        unsigned uThreadId;
    };

    static unsigned ThreadProc(void* lpArg);
    // RunOne; a worker (bWorker) takes nothing while paused or stopping.
    bool RunNext(bool bWorker);
    void StartLocked(unsigned n) QM_REQUIRES(m_threadLock);
    // Waits at most kIdleWaitMs unless there is work to take or a stop.
    void IdleWait() QM_EXCLUDES(m_queueLock);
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

    std::deque<QueuedCall> m_queue QM_GUARDED_BY(m_queueLock);  // oldest first
    // Owners of the calls running now, one entry per call (untagged calls
    // are not listed).
    std::vector<const void*> m_runningOwners QM_GUARDED_BY(m_queueLock);
    unsigned m_nIdleWorkers QM_GUARDED_BY(m_queueLock) = 0;  // in their idle wait
    const bool m_bShared = false;                            // the process-wide pool
    std::atomic<int> m_nStop{0};
    std::atomic<int> m_nPaused{0};
    std::vector<std::unique_ptr<WorkerRecord>> m_threads QM_GUARDED_BY(m_threadLock);
    mutable CCritSec m_queueLock;
    mutable CCritSec m_threadLock;
    // Signalled under the queue lock: work queued, resumed or stopping.
    std::condition_variable_any m_workChanged;
    // Signalled under the queue lock when a tagged call has finished.
    std::condition_variable_any m_callFinished;
};
