// CQueuedCalls: one feature object's calls on the shared executor. It holds
// the object's map of queued calls (event handle -> call) and keeps a queued
// call from ever outliving its object:
//  - every call is queued through Queue, wrapped so that it is tagged with
//    its object as owner, forgets its own map entry when it ends or is taken
//    out unrun, and is known to be running on its thread;
//  - the object's last Release calls OnLastRelease and, unless it is told to
//    defer, PrepareDestroy before any destructor of the object runs: the
//    object's queued calls are taken out unrun and its running ones waited
//    for;
//  - a last Release made from inside one of the object's own calls (a GUI
//    callback releasing the object) cannot wait for that call: destruction is
//    deferred, and the call's wrapper destroys the object once the call has
//    returned;
//  - a GUI callback made from a thread of the object's own (COwnThreadCall)
//    defers a last Release the same way; since the object's destruction
//    waits for that thread, it is then handed to the shared executor.
//
// Thread promises: every member may be called from any thread. The map lock
// is held only for map edits and the empty test, never while a call, the back
// end or the GUI runs, and never together with the executor's queue lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <vector>

#include "Platform.h"
#include "frame/Functor.h"
#include "frame/Thread.h"

class COwnedCall;
class CQueuedCalls;

// One of the calls of feature objects that a thread is running, innermost
// first (a queued call, or a callback from a thread of the object's own).
struct CQueuedCallFrame {
    const CQueuedCalls* pCalls;
    const COwnedCall* pCall;  // null for a thread of the object's own
    CQueuedCallFrame* pOuter;
};

class CQueuedCalls {
public:
    // Destroys the object: its own PrepareDestroy, then the deleting destructor.
    using PFN_DESTROY = void (*)(void* pObject);

    // `pOwner` is the owner tag of the object's calls in the shared executor;
    // `pfnDestroy(pObject)` destroys the object when destruction was deferred.
    CQueuedCalls(const void* pOwner, PFN_DESTROY pfnDestroy, void* pObject);
    // Closes the events of entries still held.
    ~CQueuedCalls();

    // Queues `pBody` on the shared executor (started if no worker runs) as a
    // call of the owner; with an event, the call is first entered in the map
    // under that key. Takes `pBody` and `hEvent` in every case: false (both
    // released) when out of memory.
    bool Queue(FunctorExecutor<unsigned int>* pBody, HANDLE hEvent);

    // Erases every map entry whose call is one of `calls` (pointer values,
    // never dereferenced) and closes its event.
    void RemoveCalls(const std::vector<void*>& calls);
    // The log line of a removal of `nCalls` calls.
    void LogRemoval(size_t nCalls) const;
    // Returns once the map is empty, but for the entries of calls running on
    // the calling thread and, when the caller is itself a queued call, of
    // calls whose answer is under way; no overall time limit.
    void WaitUntilEmpty();
    // Called by a call of the owner as it hands its answer to the GUI: from
    // then on waiters that are queued calls themselves (a GUI callback
    // calling WaitForAllThreadExit) no longer wait for it, so that answers
    // that wait do not wait for each other. Nothing on a thread that runs no
    // call of the owner.
    void AnswerUnderWay();
    size_t MapSize() const;

    enum class LastRelease {
        kDestroyNow,  // the caller runs PrepareDestroy and destroys the object
        kDeferred,    // a call of the object runs on this thread; it will destroy it
        kIgnore,      // destruction has already begun elsewhere
    };
    LastRelease OnLastRelease();
    // Takes the owner's queued calls out (deleted unrun) and waits until none
    // of them runs, except those running on the calling thread. Call it with
    // no lock held that one of the owner's calls takes.
    void PrepareDestroy();

    CQueuedCalls(const CQueuedCalls&) = delete;
    CQueuedCalls& operator=(const CQueuedCalls&) = delete;

private:
    friend class COwnedCall;
    friend class COwnThreadCall;
    enum : int { kAlive, kDeferred, kDestroying };

    // Erases the entry of `hEvent` and closes the event, when the entry is
    // still that call's.
    void Forget(HANDLE hEvent, const COwnedCall* pCall);
    // Whether one of the owner's calls runs on the calling thread.
    bool RunsOnThisThread() const;
    // After one of the owner's calls: carries out a deferred destruction.
    // Nothing of the object may be touched once it returns.
    void CallEnded();
    // After a callback from a thread of the object's own: a deferred
    // destruction is queued on the shared executor (unowned), since it waits
    // for this thread.
    void OwnThreadCallEnded();

    const void* const m_pOwner;
    const PFN_DESTROY m_pfnDestroy;
    void* const m_pObject;
    std::atomic<int> m_nLife{kAlive};

    struct Entry {
        const COwnedCall* pCall;
        bool bAnswering;  // its answer is under way: no longer waited for
    };

    mutable CCritSec m_lock;
    std::map<HANDLE, Entry> m_map QM_GUARDED_BY(m_lock);
    std::condition_variable_any m_mapChanged;  // signalled when an entry goes
};

// A call of one feature object as the shared executor holds it: owns the
// bound body and, when it has one, the event that keys its map entry.
class COwnedCall final : public FunctorExecutor<unsigned int> {
public:
    COwnedCall(CQueuedCalls* pCalls, FunctorExecutor<unsigned int>* pBody)
        : m_pCalls(pCalls), m_pBody(pBody) {}
    // A call deleted unrun (taken out of the queue) forgets its map entry.
    ~COwnedCall() override;

    unsigned int Execute() override;

    COwnedCall(const COwnedCall&) = delete;
    COwnedCall& operator=(const COwnedCall&) = delete;

private:
    friend class CQueuedCalls;

    CQueuedCalls* m_pCalls;
    FunctorExecutor<unsigned int>* m_pBody;  // owned
    HANDLE m_hEvent = nullptr;               // set once the map entry exists
};

// A GUI callback made from a thread of the object's own (its size
// calculation's loop, say), for as long as it lives: a last Release inside
// it is deferred as one inside a queued call is, and once the callback has
// returned the object is destroyed on the shared executor, which waits for
// this thread to leave the object.
class COwnThreadCall {
public:
    explicit COwnThreadCall(CQueuedCalls* pCalls);
    // Nothing of the object may be touched once it has run.
    ~COwnThreadCall();

    COwnThreadCall(const COwnThreadCall&) = delete;
    COwnThreadCall& operator=(const COwnThreadCall&) = delete;

private:
    CQueuedCalls* m_pCalls;
    CQueuedCallFrame m_frame;
};
