// The platform layer's events, mutexes, waits, threads and critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Gate.h"
#include "Platform.h"

namespace {

using threads_test::Gate;
using threads_test::kLongWaitMs;

TEST(Events, AutoResetLetsOneWaitThroughPerSet) {
    HANDLE h = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // initial signal, taken
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(h));
    EXPECT_TRUE(SetEvent(h));  // a second Set does not count twice
    // One signal is pending here, so the unbounded wait returns at once. The poll after it times
    // out because the two sets left a single signal, not a count of two.
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
    HANDLE h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    SetEvent(h);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    // This would block for good if the wait before it had consumed the signal, as it does with an
    // auto-reset event.
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    CloseHandle(h);
}

TEST(Events, AutoResetReleasesOneOfTwoWaiters) {
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    Gate passed;
    std::atomic<int> through{0};
    // The count goes up before the gate opens, so whoever sees the gate open also sees at least
    // one waiter counted.
    auto waiter = [&] {
        EXPECT_EQ(WaitForSingleObject(h, kLongWaitMs), WAIT_OBJECT_0);
        through++;
        passed.Open();
    };
    std::thread a(waiter), b(waiter);
    // No need to wait until the threads are blocked: the event stays signalled until one of them
    // takes it.
    SetEvent(h);
    ASSERT_TRUE(passed.WaitOpen());
    EXPECT_EQ(through.load(), 1);
    // Must come after the first waiter is through. Two sets with no wait between them merge into
    // one signal, and the other thread would then run into its time limit.
    SetEvent(h);
    a.join();
    b.join();
    EXPECT_EQ(through.load(), 2);
    CloseHandle(h);
}

TEST(Events, TimedWaitRunsOnRealTimeNotTheFakeClock) {
    FakeClock fake;
    ScopedClock scope(&fake);
    HANDLE h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Nothing in the test moves the fake clock forward, and the zero sleep count below shows that
    // the wait did not sleep through it either.
    EXPECT_EQ(WaitForSingleObject(h, 2), WAIT_TIMEOUT);
    EXPECT_EQ(fake.SleepCount(), 0u);
    CloseHandle(h);
}

TEST(Events, NamesAreSharedWithinTheProcess) {
    HANDLE a = CreateEvent(nullptr, TRUE, FALSE, u"ConductorTestEvent");
    // Read straight after the create call, before another call can change it: 0 means a new
    // object, ERROR_ALREADY_EXISTS an opened one.
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE b = CreateEvent(nullptr, TRUE, FALSE, u"ConductorTestEvent");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);

    // A name held by an event cannot be opened as a mutex.
    EXPECT_EQ(CreateMutex(nullptr, FALSE, u"ConductorTestEvent"), nullptr);

    CloseHandle(a);
    CloseHandle(b);
    // With the last handle closed the name is free again.
    HANDLE c = CreateEvent(nullptr, TRUE, FALSE, u"ConductorTestEvent");
    EXPECT_EQ(GetLastError(), 0u);
    // The old event was manual-reset and left set, so an unsignalled one here must be a new
    // object.
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
    CloseHandle(c);
}

TEST(Mutexes, RecursiveForTheOwnerAndRefusedToOthers) {
    HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // again, same thread

    // Needs a second thread, since the owner's own waits would succeed and deepen its hold.
    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(m, 1), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    });
    other.join();

    // Two waits took the mutex, so two releases free it. After this first one the count is still
    // one and other threads are kept out.
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread stillHeld([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); });
    stillHeld.join();
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));  // no longer owned

    std::thread takes([&] {
        EXPECT_EQ(WaitForSingleObject(m, kLongWaitMs), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
    });
    takes.join();
    CloseHandle(m);
}

TEST(Mutexes, InitialOwnerIsTheCreator) {
    HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
    std::thread other([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); });
    other.join();
    // Creating the mutex as owner counts as one hold, so one release is enough without a prior
    // wait.
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(Handles, BadHandlesFailWithoutTouchingMemory) {
    // Created signalled, so a wait that still reached the closed event would succeed instead of
    // failing.
    HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    HANDLE madeUp = reinterpret_cast<HANDLE>(uintptr_t{0x7FFF1234});
    HANDLE allBits = reinterpret_cast<HANDLE>(~uintptr_t{0});

    for (HANDLE h : {HANDLE{nullptr}, closed, madeUp, allBits}) {
        // Cleared so that the error checked below must come from this wait and not from an earlier
        // pass of the loop.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_FAILED);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_FALSE(CloseHandle(h));
        // Failure is all bits set because 0 is a valid answer: the suspend count of a thread that
        // was not suspended.
        EXPECT_EQ(ResumeThread(h), 0xFFFFFFFFu);
    }
    // A handle of the wrong kind.
    EXPECT_FALSE(SetEvent(mutex));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(mutex, &code));
    CloseHandle(mutex);
}

// The argument is a number carried in the pointer, never dereferenced; it comes back as the exit
// code.
unsigned ReturnArgument(void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

TEST(Threads, HandleIsSignalledWithTheExitCode) {
    unsigned id = 0;
    uintptr_t t =
        _beginthreadex(nullptr, 0, &ReturnArgument, reinterpret_cast<void*>(uintptr_t{42}), 0, &id);
    ASSERT_NE(t, 0u);
    EXPECT_NE(id, 0u);
    HANDLE h = reinterpret_cast<HANDLE>(t);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stays signalled
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
}

// Shared by the test and its thread. Only `ran` is read while the thread may still be alive, hence
// atomic; the plain fields are read after the wait on the thread's handle.
struct SuspendedRun {
    std::atomic<bool> ran{false};
    DWORD idSeen = 0;
    unsigned* pIdGiven = nullptr;
    DWORD idGiven = 0;
};

unsigned RecordRun(void* p) {
    auto* s = static_cast<SuspendedRun*>(p);
    s->idSeen = GetCurrentThreadId();
    s->idGiven = *s->pIdGiven;  // written before the thread could run
    s->ran = true;
    return 0;
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    SuspendedRun s;
    unsigned id = 0;
    // Set before the thread is created, because RecordRun dereferences it.
    s.pIdGiven = &id;
    HANDLE h =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &RecordRun, &s, CREATE_SUSPENDED, &id));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 1), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_FALSE(s.ran.load());
    // Returns the suspend count from before the call: 1 here, and 0 further down once the thread
    // has run.
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, kLongWaitMs), WAIT_OBJECT_0);
    EXPECT_TRUE(s.ran.load());
    EXPECT_EQ(s.idSeen, id);
    EXPECT_EQ(s.idGiven, id);
    EXPECT_EQ(ResumeThread(h), 0u);
    CloseHandle(h);
}

// Takes an array of two gates: the first holds the thread back, the second reports that it got
// past.
unsigned WaitThenOpen(void* p) {
    auto* gates = static_cast<Gate*>(p);
    gates[0].WaitOpen();
    gates[1].Open();
    return 0;
}

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning) {
    Gate gates[2];
    HANDLE h =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WaitThenOpen, gates, 0, nullptr));
    // The thread cannot have finished yet, as its first gate is still shut, so the handle is
    // closed on a live thread.
    ASSERT_TRUE(CloseHandle(h));
    gates[0].Open();
    EXPECT_TRUE(gates[1].WaitOpen());
}

TEST(CriticalSections, RecursiveAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // Tries instead of entering, so that a held section gives FALSE rather than blocking this
    // thread and the join.
    std::thread other([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
    other.join();
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread free([&] {
        // A failed assertion returns from the lambda, which skips leaving a section this thread
        // does not own.
        ASSERT_TRUE(TryEnterCriticalSection(&cs));
        LeaveCriticalSection(&cs);
    });
    free.join();
    DeleteCriticalSection(&cs);
}

}  // namespace
