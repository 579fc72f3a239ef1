// CThread, CThreadHolder and the lock wrappers.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "Gate.h"
#include "frame/Thread.h"

namespace {

using threads_test::Gate;

// A body that counts its runs; it may wait for a gate first.
class CountingBody : public Runnable {
public:
    // The gate is borrowed, not owned: a test that passes one must keep it alive until the target
    // has returned. With the default null the body never blocks.
    explicit CountingBody(Gate* pGo = nullptr) : m_pGo(pGo) {}
    void Run() override {
        // Opened before the wait on m_pGo, so a test that sees it open knows the target is inside
        // Run while runs still has its old value.
        entered.Open();
        if (m_pGo) m_pGo->WaitOpen();
        runs++;
    }
    Gate entered;
    std::atomic<int> runs{0};

private:
    Gate* m_pGo;
};

// A body that runs until asked to stop.
class LoopingBody : public Runnable {
public:
    void Run() override {
        entered.Open();
        while (!IsStopRequested()) std::this_thread::yield();
        // Set only after the loop has been left, so true means that Run saw the stop request and
        // came to its own end.
        stopped = true;
    }
    Gate entered;
    std::atomic<bool> stopped{false};
};

// Opens a gate from another thread once the test has moved on.
std::thread OpenLater(Gate& gate) {
    // The lambda holds the gate by reference, so the caller must join the returned thread before
    // the gate goes out of scope. The hundred yields only make it likely that the caller is
    // already waiting; no result depends on it.
    return std::thread([&gate] {
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
        gate.Open();
    });
}

TEST(CThread, EveryStartRunsTheTarget) {
    // A thread that reaches Run at once must still find itself started.
    CountingBody body;
    // One body serves all 200 threads, so after the i-th wait runs must equal i. A start that
    // skipped the target would leave the count one short.
    for (int i = 1; i <= 200; ++i) {
        CThread thread(&body);
        ASSERT_TRUE(thread.Start(false));
        thread.Wait(0);
        ASSERT_EQ(body.runs.load(), i);
        EXPECT_FALSE(thread.IsStarted());
    }
}

TEST(CThread, SecondStartMakesNoSecondThread) {
    Gate go;
    CountingBody body(&go);
    CThread thread(&body);
    ASSERT_TRUE(thread.Start(false));
    // Keeps the first thread pinned inside Run, held by go, so that the second Start is sure to
    // meet a running target.
    ASSERT_TRUE(body.entered.WaitOpen());
    DWORD firstId = thread.GetThreadId();
    // Start answers true for a thread that is already running. The unchanged id and the count of 1
    // further down show that it made no new one.
    EXPECT_TRUE(thread.Start(false));
    EXPECT_EQ(thread.GetThreadId(), firstId);
    // Must come before Wait(0), which has no time limit and would otherwise never return.
    go.Open();
    thread.Wait(0);
    EXPECT_EQ(body.runs.load(), 1);

    // Once the target has returned, Start makes a new thread.
    EXPECT_TRUE(thread.Start(false));
    thread.Wait(0);
    EXPECT_EQ(body.runs.load(), 2);
}

TEST(CThread, WaitZeroWaitsWithoutLimit) {
    Gate go;
    CountingBody body(&go);
    CThread thread(&body);
    ASSERT_TRUE(thread.Start(false));
    std::thread opener = OpenLater(go);
    thread.Wait(0);
    EXPECT_EQ(body.runs.load(), 1);
    EXPECT_FALSE(thread.IsStarted());
    opener.join();
}

TEST(CThread, WaitOnAThreadNeverStartedReturnsAtOnce) {
    CountingBody body;
    CThread thread(&body);
    thread.Wait(0);
    // Neither 0 nor INFINITE may block here, because there is no thread whose end could be
    // awaited.
    thread.Wait(INFINITE);
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_TRUE(thread.Terminate(0));
    EXPECT_EQ(body.runs.load(), 0);
}

TEST(CThread, SuspendedStartRunsOnResume) {
    CountingBody body;
    CThread thread(&body);
    ASSERT_TRUE(thread.Start(true));
    EXPECT_TRUE(thread.IsStarted());
    // Run opens this gate first of all, so a closed gate shows that the target was not entered
    // although IsStarted already answers true.
    EXPECT_FALSE(body.entered.IsOpen());
    thread.Resume();
    thread.Wait(0);
    EXPECT_EQ(body.runs.load(), 1);
}

TEST(CThread, DestroyingASuspendedThreadSkipsTheTarget) {
    CountingBody body;
    {
        CThread thread(&body);
        ASSERT_TRUE(thread.Start(true));
    }
    EXPECT_EQ(body.runs.load(), 0);
}

TEST(CThread, DestructorAsksARunningTargetToStopAndJoins) {
    LoopingBody body;
    {
        CThread thread(&body);
        ASSERT_TRUE(thread.Start(false));
        // Without this wait the destructor could come before Run is entered, and the test would no
        // longer be about a running target.
        ASSERT_TRUE(body.entered.WaitOpen());
    }
    EXPECT_TRUE(body.stopped.load());
}

TEST(CThread, TerminateStopsTheTargetInsteadOfKillingIt) {
    LoopingBody body;
    CThread thread(&body);
    ASSERT_TRUE(thread.Start(false));
    ASSERT_TRUE(body.entered.WaitOpen());
    EXPECT_TRUE(thread.Terminate(1));
    // Read straight after Terminate returns, so the call must have waited for the target to finish
    // and not merely asked it to stop.
    EXPECT_TRUE(body.stopped.load());
    EXPECT_FALSE(thread.IsStarted());
}

TEST(CThreadHolder, DestructorWaitsForTheTarget) {
    Gate go;
    CountingBody body(&go);
    // Declared outside the block because the holder's destructor has to finish waiting before the
    // join. A std::thread destroyed while still joinable would end the program.
    std::thread opener;
    {
        CThreadHolder holder(new CThread(&body));
        ASSERT_TRUE(holder->Start(false));
        opener = OpenLater(go);
    }
    EXPECT_EQ(body.runs.load(), 1);
    EXPECT_FALSE(body.IsStopRequested());  // waited for, not stopped
    opener.join();
}

TEST(CThreadHolder, AThreadNeverResumedIsReleasedWithoutRunning) {
    CountingBody body;
    {
        CThreadHolder holder(new CThread(&body));
        ASSERT_TRUE(holder->Start(true));
        holder->Wait(0);  // cannot end while its owner waits: returns at once
        EXPECT_TRUE(holder->IsStarted());
    }
    EXPECT_EQ(body.runs.load(), 0);
    EXPECT_FALSE(body.entered.IsOpen());
}

TEST(CThreadHolder, ResetReplacesTheThread) {
    CountingBody body;
    CThreadHolder holder;
    EXPECT_EQ(holder.Get(), nullptr);
    holder.Reset(new CThread(&body));
    ASSERT_TRUE(holder->Start(false));
    holder.Reset(new CThread(&body));  // the first one is joined and deleted
    // The second thread has not been started, so this run can only be the first one's, and Reset
    // must have waited for it.
    EXPECT_EQ(body.runs.load(), 1);
    EXPECT_FALSE(holder->IsStarted());
}

TEST(CMutexHandle, LockTimeoutAnswersTimeoutWhileHeldElsewhere) {
    CMutexHandle mutex;
    ASSERT_NE(mutex.GetHandle(), nullptr);
    EXPECT_EQ(mutex.Lock(), WAIT_OBJECT_0);
    EXPECT_EQ(mutex.LockTimeout(0), WAIT_OBJECT_0);  // recursive
    // Another thread is needed because the mutex is recursive: its owner would get it again at
    // once.
    std::thread other([&] {
        EXPECT_EQ(mutex.LockTimeout(0), 258u);
        EXPECT_EQ(mutex.LockTimeout(2), 258u);
    });
    other.join();
    // Lock and LockTimeout each took one level, so it takes two calls to free the mutex for the
    // next thread.
    mutex.Unlock();
    mutex.Unlock();
    std::thread free([&] {
        EXPECT_EQ(mutex.LockTimeout(threads_test::kLongWaitMs), 0u);
        mutex.Unlock();
    });
    free.join();
}

TEST(CAutoCriticalSection, LeavesTheSectionWhenAnExceptionPasses) {
    CCritSec section;
    try {
        CAutoCriticalSection guard(section);
        throw std::runtime_error("passing");
    } catch (const std::runtime_error&) {
    }
    // Tried from another thread, so that a section still held by this one could not be entered
    // again by its own holder and hide the failure.
    std::thread other([&] {
        ASSERT_TRUE(section.TryLock());
        section.Unlock();
    });
    other.join();

    CAutoCriticalSection nothing(static_cast<CCritSec*>(nullptr));  // holds nothing
}

}  // namespace
