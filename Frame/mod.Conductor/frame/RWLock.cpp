/*
 * Tracks shared holds in a per-thread count and the exclusive hold as one owner with a depth, all
 * under m_mutex. Lock calls wait on m_changed until CanShare or CanOwn is true for the caller; the
 * Try calls make the same test once. A release that may let another thread in wakes all waiters,
 * and each tests its own condition again.
 */
#include "frame/RWLock.h"

#include <atomic>

CRWLock::ThreadKey CRWLock::Self() {
    // Numbers start at 1, so a default ThreadKey (0) matches no thread.
    static std::atomic<uint64_t> s_next{0};
    thread_local const uint64_t t_self = ++s_next;
    return ThreadKey{t_self};
}

bool CRWLock::CanShare(ThreadKey self) const {
    return m_ownerDepth == 0 || m_owner == self;
}

// Call with m_mutex held. A caller's own shared entry does not stand in its way.
bool CRWLock::CanOwn(ThreadKey self) const {
    if (m_ownerDepth != 0) return m_owner == self;
    for (const auto& r : m_readers)
        if (r.first != self) return false;
    return true;
}

void CRWLock::LockShared() {
    ThreadKey self = Self();
    std::unique_lock<std::mutex> g(m_mutex);
    m_changed.wait(g, [&] { return CanShare(self); });
    // emplace keeps an existing count, so a first hold goes 0 to 1 and a nested one 1 to 2.
    ++m_readers.emplace(self, 0u).first->second;
}

bool CRWLock::TryLockShared() {
    ThreadKey self = Self();
    std::lock_guard<std::mutex> g(m_mutex);
    if (!CanShare(self)) return false;
    ++m_readers.emplace(self, 0u).first->second;
    return true;
}

void CRWLock::UnlockShared() {
    ThreadKey self = Self();
    bool last = false;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_readers.find(self);
        if (it == m_readers.end()) return;  // not held by this thread
        if (--it->second == 0) {
            m_readers.erase(it);
            last = true;
        }
    }
    // Notified after m_mutex is released, so woken threads need not wait for it.
    if (last) m_changed.notify_all();
}

void CRWLock::LockExclusive() {
    ThreadKey self = Self();
    std::unique_lock<std::mutex> g(m_mutex);
    m_changed.wait(g, [&] { return CanOwn(self); });
    m_owner = self;
    ++m_ownerDepth;
}

bool CRWLock::TryLockExclusive() {
    ThreadKey self = Self();
    std::lock_guard<std::mutex> g(m_mutex);
    if (!CanOwn(self)) return false;
    m_owner = self;
    ++m_ownerDepth;
    return true;
}

void CRWLock::UnlockExclusive() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_ownerDepth == 0 || m_owner != Self()) return;
        if (--m_ownerDepth != 0) return;
        m_owner = ThreadKey();
    }
    m_changed.notify_all();
}

bool CRWLock::IsHeldByThisThread() const {
    ThreadKey self = Self();
    std::lock_guard<std::mutex> g(m_mutex);
    return (m_ownerDepth != 0 && m_owner == self) || m_readers.count(self) != 0;
}
