#include "base/QueuedCalls.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "frame/CodeLog.h"
#include "frame/Executor.h"

namespace {

using CallFrame = CQueuedCallFrame;
// The feature objects whose calls the thread is running, innermost first.
thread_local CallFrame* t_pCallFrames = nullptr;

// A deferred destruction, run by the shared executor.
class CDestroyCall final : public FunctorExecutor<unsigned int> {
public:
    CDestroyCall(CQueuedCalls::PFN_DESTROY pfnDestroy, void* pObject)
        : m_pfnDestroy(pfnDestroy), m_pObject(pObject) {}
    unsigned int Execute() override {
        m_pfnDestroy(m_pObject);
        return 0;
    }

private:
    CQueuedCalls::PFN_DESTROY m_pfnDestroy;
    void* m_pObject;
};

}  // namespace

CQueuedCalls::CQueuedCalls(const void* pOwner, PFN_DESTROY pfnDestroy, void* pObject)
    : m_pOwner(pOwner), m_pfnDestroy(pfnDestroy), m_pObject(pObject) {}

CQueuedCalls::~CQueuedCalls() {
    CAutoCriticalSection guard(m_lock);
    for (const auto& entry : m_map) CloseHandle(entry.first);
    m_map.clear();
}

bool CQueuedCalls::Queue(FunctorExecutor<unsigned int>* pBody, HANDLE hEvent) {
    COwnedCall* pCall = new (std::nothrow) COwnedCall(this, pBody);
    if (!pCall) {
        delete pBody;
        if (hEvent) CloseHandle(hEvent);
        return false;
    }
    if (hEvent) {
        try {
            CAutoCriticalSection guard(m_lock);
            m_map.emplace(hEvent, Entry{pCall, false});
            pCall->m_hEvent = hEvent;
        } catch (const std::bad_alloc&) {
            CloseHandle(hEvent);
            delete pCall;
            return false;
        }
    }
    CExecutorPool& pool = CExecutorPool::GetShared();
    pool.StartIfNotStarted(CExecutorPool::kMaxStartThreads);
    try {
        pool.QueueCall(pCall, m_pOwner);
    } catch (const std::bad_alloc&) {
        delete pCall;  // forgets its entry and closes the event
        return false;
    }
    return true;
}

void CQueuedCalls::Forget(HANDLE hEvent, const COwnedCall* pCall) {
    {
        CAutoCriticalSection guard(m_lock);
        auto it = m_map.find(hEvent);
        if (it == m_map.end() || it->second.pCall != pCall) return;
        CloseHandle(hEvent);
        m_map.erase(it);
    }
    m_mapChanged.notify_all();
}

void CQueuedCalls::LogRemoval(size_t nCalls) const {
    QM_LOG(1, "[Conductor] RemoveExecutorFromMap ListSize = %d, MapSize=%d\n",
           static_cast<DWORD>(nCalls), static_cast<DWORD>(MapSize()));
}

void CQueuedCalls::RemoveCalls(const std::vector<void*>& calls) {
    LogRemoval(calls.size());
    {
        CAutoCriticalSection guard(m_lock);
        for (auto it = m_map.begin(); it != m_map.end();) {
            const void* pCall = it->second.pCall;
            if (std::find(calls.begin(), calls.end(), pCall) == calls.end()) {
                ++it;
                continue;
            }
            CloseHandle(it->first);
            it = m_map.erase(it);
        }
    }
    m_mapChanged.notify_all();
}

void CQueuedCalls::WaitUntilEmpty() {
    // A call of the object waiting from its own thread (a GUI callback that
    // waits before letting the object go) cannot wait for itself.
    std::vector<const COwnedCall*> mine;
    for (const CallFrame* p = t_pCallFrames; p; p = p->pOuter)
        if (p->pCalls == this) mine.push_back(p->pCall);
    // A waiter that is itself a queued call (of any object) does not wait for
    // answers under way either: two answers that wait, for the calls of one
    // object or of each other's, would wait for each other for ever. The
    // GUI's own threads still wait until every answer has been handed over.
    const bool bInCall = t_pCallFrames != nullptr;
    std::unique_lock<CCritSec> guard(m_lock);
    m_mapChanged.wait(guard, [&]() QM_NO_THREAD_SAFETY_ANALYSIS {
        return std::all_of(m_map.begin(), m_map.end(), [&](const auto& entry) {
            return (bInCall && entry.second.bAnswering) ||
                   std::find(mine.begin(), mine.end(), entry.second.pCall) != mine.end();
        });
    });
}

void CQueuedCalls::AnswerUnderWay() {
    const COwnedCall* pCall = nullptr;
    for (const CallFrame* p = t_pCallFrames; p && !pCall; p = p->pOuter)
        if (p->pCalls == this) pCall = p->pCall;
    if (!pCall || !pCall->m_hEvent) return;
    {
        CAutoCriticalSection guard(m_lock);
        auto it = m_map.find(pCall->m_hEvent);
        if (it == m_map.end() || it->second.pCall != pCall) return;
        it->second.bAnswering = true;
    }
    m_mapChanged.notify_all();
}

size_t CQueuedCalls::MapSize() const {
    CAutoCriticalSection guard(m_lock);
    return m_map.size();
}

CQueuedCalls::LastRelease CQueuedCalls::OnLastRelease() {
    int expected = kAlive;
    const int next = RunsOnThisThread() ? kDeferred : kDestroying;
    if (!m_nLife.compare_exchange_strong(expected, next, std::memory_order_acq_rel))
        return LastRelease::kIgnore;
    return next == kDeferred ? LastRelease::kDeferred : LastRelease::kDestroyNow;
}

void CQueuedCalls::PrepareDestroy() {
    CExecutorPool::GetShared().WaitForOwner(m_pOwner, true, nullptr);
}

bool CQueuedCalls::RunsOnThisThread() const {
    for (const CallFrame* p = t_pCallFrames; p; p = p->pOuter)
        if (p->pCalls == this) return true;
    return false;
}

void CQueuedCalls::CallEnded() {
    if (m_nLife.load(std::memory_order_acquire) != kDeferred || RunsOnThisThread()) return;
    int expected = kDeferred;
    if (!m_nLife.compare_exchange_strong(expected, kDestroying, std::memory_order_acq_rel)) return;
    // Any call of the object may end first; the destruction waits for the others.
    const PFN_DESTROY pfnDestroy = m_pfnDestroy;
    void* pObject = m_pObject;
    pfnDestroy(pObject);
}

void CQueuedCalls::OwnThreadCallEnded() {
    if (m_nLife.load(std::memory_order_acquire) != kDeferred || RunsOnThisThread()) return;
    int expected = kDeferred;
    if (!m_nLife.compare_exchange_strong(expected, kDestroying, std::memory_order_acq_rel)) return;
    CDestroyCall* pCall = new (std::nothrow) CDestroyCall(m_pfnDestroy, m_pObject);
    if (pCall) {
        CExecutorPool& pool = CExecutorPool::GetShared();
        pool.StartIfNotStarted(CExecutorPool::kMaxStartThreads);
        try {
            pool.QueueCall(pCall, nullptr);
            return;
        } catch (const std::bad_alloc&) {
            delete pCall;
        }
    }
    // Destroying it here would wait for this very thread: it is left.
    QM_LOG(3, "[Conductor] A released object cannot be destroyed: out of memory");
}

COwnThreadCall::COwnThreadCall(CQueuedCalls* pCalls)
    : m_pCalls(pCalls), m_frame{pCalls, nullptr, t_pCallFrames} {
    t_pCallFrames = &m_frame;
}

COwnThreadCall::~COwnThreadCall() {
    t_pCallFrames = m_frame.pOuter;
    m_pCalls->OwnThreadCallEnded();
}

COwnedCall::~COwnedCall() {
    if (m_hEvent) m_pCalls->Forget(m_hEvent, this);
    delete m_pBody;
}

unsigned int COwnedCall::Execute() {
    CallFrame frame{m_pCalls, this, t_pCallFrames};
    struct Leave {
        CallFrame* pFrame;
        ~Leave() { t_pCallFrames = pFrame->pOuter; }
    };
    unsigned int result;
    {
        t_pCallFrames = &frame;
        Leave leave{&frame};
        result = m_pBody->Execute();
    }
    if (m_hEvent) {
        m_pCalls->Forget(m_hEvent, this);
        m_hEvent = nullptr;
    }
    m_pCalls->CallEnded();  // may destroy the object and m_pCalls with it
    return result;
}
