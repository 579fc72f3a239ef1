// Threads of the library's own (size-calculation loops, the rescue-media
// builder) and its in-process locks, over the platform layer's threads,
// critical sections and mutexes.
//
// Lock promises: CCritSec and CMutexHandle are safe for concurrent use and
// recursive (the owning thread may take them again). CThread is started,
// waited for and destroyed by its owner's thread; its body runs on the new
// thread. No thread is ever killed: a CThread that must end early asks its
// target to stop (Runnable::RequestStop) and waits for it.
#pragma once

#include <atomic>
#include <thread>

#include "Platform.h"

// The body of a thread. Its one flag is the stop request: set by the owner
// that wants the thread to end, read by long-running bodies between steps.
class Runnable {
public:
    Runnable() = default;
    virtual ~Runnable() = default;  // slot 0
    virtual void Run() = 0;         // slot 1

    void RequestStop() { m_bFlag.store(1, std::memory_order_release); }
    bool IsStopRequested() const { return m_bFlag.load(std::memory_order_acquire) != 0; }
    void ClearStopRequest() { m_bFlag.store(0, std::memory_order_release); }

    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;

private:
    std::atomic<BYTE> m_bFlag{0};
};

// A thread that runs its target's Run once per Start. `started` is true from
// Start until the target has returned.
class CThread : public Runnable {
public:
    explicit CThread(Runnable* pTarget);
    // Asks a running target to stop and waits for the thread; a thread never
    // resumed from a suspended start is released without running its target.
    ~CThread() override;

    // True when already started; else clears the target's stop request and
    // starts a thread (suspended when asked; Resume lets it go), answering
    // whether it could be created.
    bool Start(bool bSuspended);
    // Lets a thread started suspended run.
    void Resume();
    // Runs the target when started, then clears `started`. Called on the new
    // thread by the thread entry.
    void Run() override;
    // Waits for a started thread; 0 (or INFINITE) waits without limit. A
    // thread started suspended and not resumed cannot end while its owner
    // waits: Wait returns at once.
    void Wait(DWORD dwMilliseconds);
    // Ends a started thread the safe way: asks the target to stop, waits for
    // the thread and closes its handle. True when nothing runs any more;
    // false when called on the thread itself (which cannot wait for itself).
    // The exit code is not used: a thread's code is its body's result.
    bool Terminate(DWORD dwExitCode);
    bool IsStarted() const { return m_bStarted.load(std::memory_order_acquire); }
    DWORD GetThreadId() const { return m_dwThreadId; }

private:
    static unsigned ThreadEntry(void* lpArg);
    // Waits for the thread to end and closes its handle, unless called on
    // the thread itself. Owner thread only.
    void JoinAndClose();

    HANDLE m_hThread = nullptr;
    Runnable* m_pTarget;  // not owned
    DWORD m_dwThreadId = 0;
    std::atomic<bool> m_bStarted{false};
    bool m_bSuspended = false;  // started suspended and not yet resumed; owner thread only
};

// Owns one CThread; waits for it before deleting it (a thread never resumed
// from a suspended start is released without running its target).
class CThreadHolder {
public:
    CThreadHolder() = default;
    explicit CThreadHolder(CThread* pThread) : m_pThread(pThread) {}
    ~CThreadHolder();

    // Deletes the held thread (which waits for it) and holds the new one.
    void Reset(CThread* pThread);
    CThread* Get() const { return m_pThread; }
    CThread* operator->() const { return m_pThread; }

    CThreadHolder(const CThreadHolder&) = delete;
    CThreadHolder& operator=(const CThreadHolder&) = delete;

private:
    CThread* m_pThread = nullptr;
};

// One pause of a spinning wait: lets the CPU know that this thread waits for
// another's write.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A critical section: the library's in-process lock. Also usable with the
// standard lock guards and condition_variable_any (lock/unlock/try_lock).
class QM_CAPABILITY("mutex") CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_section); }
    // For a lock held only a few steps at a time by several threads: Lock
    // tries it up to `dwSpinCount` times, pausing the CPU between tries,
    // before it waits to be woken, which costs far more than the steps.
    explicit CCritSec(DWORD dwSpinCount) : CCritSec() { m_dwSpinCount = dwSpinCount; }
    ~CCritSec() { DeleteCriticalSection(&m_section); }

    void Lock() QM_ACQUIRE() {
        if (m_dwSpinCount == 0 || !TrySpinning()) EnterCriticalSection(&m_section);
    }
    void Unlock() QM_RELEASE() { LeaveCriticalSection(&m_section); }
    bool TryLock() QM_TRY_ACQUIRE(true) { return TryEnterCriticalSection(&m_section) != FALSE; }

    void lock() QM_ACQUIRE() { Lock(); }
    void unlock() QM_RELEASE() { Unlock(); }
    bool try_lock() QM_TRY_ACQUIRE(true) { return TryLock(); }

    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

private:
    // Up to m_dwSpinCount tries; true when one took the lock.
    bool TrySpinning() QM_NO_THREAD_SAFETY_ANALYSIS;

    CRITICAL_SECTION m_section;
    DWORD m_dwSpinCount = 0;
};

// Holds a critical section for its own life, so it is left also when an
// exception passes. A null section holds nothing.
class QM_SCOPED_CAPABILITY CAutoCriticalSection {
public:
    explicit CAutoCriticalSection(CCritSec* pSection) QM_ACQUIRE(pSection) : m_pSection(pSection) {
        if (m_pSection) m_pSection->Lock();
    }
    explicit CAutoCriticalSection(CCritSec& section) QM_ACQUIRE(section)
        : CAutoCriticalSection(&section) {}
    ~CAutoCriticalSection() QM_RELEASE() {
        if (m_pSection) m_pSection->Unlock();
    }

    CAutoCriticalSection(const CAutoCriticalSection&) = delete;
    CAutoCriticalSection& operator=(const CAutoCriticalSection&) = delete;

private:
    CCritSec* m_pSection;
};

// An unnamed mutex for the locks that need time-limited waits.
class CMutexHandle {
public:
    CMutexHandle() : m_hMutex(CreateMutex(nullptr, FALSE, nullptr)) {}
    ~CMutexHandle() {
        if (m_hMutex) CloseHandle(m_hMutex);
    }

    // The wait result: WAIT_OBJECT_0 (0) acquired, WAIT_FAILED without a mutex.
    DWORD Lock() { return WaitForSingleObject(m_hMutex, INFINITE); }
    // WAIT_OBJECT_0 (0) acquired, WAIT_TIMEOUT (258) when the time ran out.
    DWORD LockTimeout(DWORD dwMilliseconds) {
        return WaitForSingleObject(m_hMutex, dwMilliseconds);
    }
    void Unlock() { ReleaseMutex(m_hMutex); }
    HANDLE GetHandle() const { return m_hMutex; }

    CMutexHandle(const CMutexHandle&) = delete;
    CMutexHandle& operator=(const CMutexHandle&) = delete;

private:
    HANDLE m_hMutex;
};
