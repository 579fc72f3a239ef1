// CRWLock: a reader/writer lock that a thread may take again while it holds
// it, in either mode, without blocking itself: the GUI may call back into the
// root object from inside the GUI send function, which runs under the shared
// lock. Shared holders on different threads hold it together; an exclusive
// holder excludes every other thread. Each hold is released by the thread
// that took it, through CSharedLockGuard or CExclusiveLockGuard.
//
// A thread asking for the exclusive lock while it holds the shared one waits
// until no other thread holds it. New shared holders are not held back by a
// waiting writer: a shared holder may wait on another thread that first needs
// the lock shared, and that must not deadlock.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <compare>
#include <cstdint>

class CRWLock {
public:
    CRWLock() = default;
    ~CRWLock() = default;
    CRWLock(const CRWLock&) = delete;
    CRWLock& operator=(const CRWLock&) = delete;

    void LockShared();
    void UnlockShared();
    void LockExclusive();
    void UnlockExclusive();
    // Take the lock only when that needs no wait; false otherwise.
    bool TryLockShared();
    bool TryLockExclusive();
    // Whether the calling thread holds the lock, in either mode.
    bool IsHeldByThisThread() const;

private:
    // A number of the calling thread, unique for the life of the process.
    struct ThreadKey {
        uint64_t value = 0;
        auto operator<=>(const ThreadKey&) const = default;
    };
    static ThreadKey Self();
    bool CanShare(ThreadKey self) const;
    bool CanOwn(ThreadKey self) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Shared holds per thread; guarded by m_mutex.
    std::map<ThreadKey, unsigned> m_readers;
    // The exclusive holder and its depth; guarded by m_mutex.
    ThreadKey m_owner;
    unsigned m_ownerDepth = 0;
};

class CSharedLockGuard {
public:
    explicit CSharedLockGuard(CRWLock& lock) : m_lock(lock) { m_lock.LockShared(); }
    ~CSharedLockGuard() { m_lock.UnlockShared(); }
    CSharedLockGuard(const CSharedLockGuard&) = delete;
    CSharedLockGuard& operator=(const CSharedLockGuard&) = delete;

private:
    CRWLock& m_lock;
};

class CExclusiveLockGuard {
public:
    explicit CExclusiveLockGuard(CRWLock& lock) : m_lock(lock) { m_lock.LockExclusive(); }
    ~CExclusiveLockGuard() { m_lock.UnlockExclusive(); }
    CExclusiveLockGuard(const CExclusiveLockGuard&) = delete;
    CExclusiveLockGuard& operator=(const CExclusiveLockGuard&) = delete;

private:
    CRWLock& m_lock;
};
