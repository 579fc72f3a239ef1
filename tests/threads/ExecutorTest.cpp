// The worker pool, the shared pool, owners' calls, and the event holder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Gate.h"
#include "frame/EventHandle.h"
#include "frame/Executor.h"

namespace {

using threads_test::Gate;
using threads_test::kLongWaitMs;

// Records the order in which its calls run. Each call carries a token whose
// release shows that the call was deleted.
class Recorder {
public:
    unsigned int Record(int id, std::shared_ptr<int> token) {
        std::lock_guard<std::mutex> g(m_lock);
        m_order.push_back(id);
        if (static_cast<int>(m_order.size()) == m_expect) done.Open();
        return 0;
    }
    unsigned int WaitFor(Gate* pGo, Gate* pEntered, std::shared_ptr<int> token) {
        pEntered->Open();
        pGo->WaitOpen();
        return 0;
    }
    unsigned int SpinUntilStopping(CExecutorPool* pPool, Gate* pEntered) {
        pEntered->Open();
        while (!pPool->IsStopping()) std::this_thread::yield();
        finishedRunning = true;
        return 0;
    }

    std::vector<int> Order() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_order;
    }
    void ExpectCalls(int n) { m_expect = n; }

    Gate done;
    std::atomic<bool> finishedRunning{false};

private:
    std::mutex m_lock;
    std::vector<int> m_order;
    int m_expect = -1;
};

// A queued call with a token: `alive` expires once the call is deleted.
struct Probe {
    FunctorExecutor<unsigned int>* pCall;
    std::weak_ptr<int> alive;
};

Probe MakeRecord(Recorder& r, int id) {
    auto token = std::make_shared<int>(id);
    Probe p{NewFunctor(&r, &Recorder::Record, id, token), token};
    return p;
}

TEST(CExecutorPool, StartCountsAreBounded) {
    struct Case {
        unsigned asked;
        DWORD started;
    };
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{5, 5}, Case{9, 5}}) {
        CExecutorPool pool;
        EXPECT_FALSE(pool.IsStarted());
        pool.Start(c.asked);
        EXPECT_TRUE(pool.IsStarted());
        EXPECT_EQ(pool.ThreadCount(), c.started) << "Start(" << c.asked << ")";
    }
    CExecutorPool pool;
    pool.Start(2);
    pool.Start(2);  // adds to the workers running
    EXPECT_EQ(pool.ThreadCount(), 4u);
}

TEST(CExecutorPool, StartIfNotStartedIsOneStepForConcurrentCallers) {
    for (int round = 0; round < 20; ++round) {
        CExecutorPool pool;
        std::atomic<int> starters{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 6; ++i)
            callers.emplace_back([&] {
                if (pool.StartIfNotStarted(5)) starters++;
            });
        for (auto& t : callers) t.join();
        ASSERT_EQ(pool.ThreadCount(), 5u);
        ASSERT_EQ(starters.load(), 1);
    }
}

TEST(CExecutorPool, CallsQueuedWhilePausedRunAfterResumeOldestFirst) {
    Recorder r;
    r.ExpectCalls(3);
    CExecutorPool pool;
    pool.Start(1);
    pool.SetPaused(1);
    EXPECT_TRUE(pool.IsPaused());
    std::vector<Probe> probes;
    for (int id = 0; id < 3; ++id) {
        probes.push_back(MakeRecord(r, id));
        pool.QueueCall(probes.back().pCall);
    }
    // The worker was woken by each call and found the pool paused.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_TRUE(r.Order().empty());
    EXPECT_EQ(pool.QueuedCount(), 3u);
    pool.SetPaused(0);
    EXPECT_FALSE(pool.IsPaused());
    ASSERT_TRUE(r.done.WaitOpen());
    EXPECT_EQ(r.Order(), (std::vector<int>{0, 1, 2}));
}

TEST(CExecutorPool, DrainWithASelectionTakesOutExactlyThoseCalls) {
    Recorder r;
    CExecutorPool pool;  // no workers: the queue stays as built
    std::vector<Probe> probes;
    for (int id = 0; id < 5; ++id) {
        probes.push_back(MakeRecord(r, id));
        pool.QueueCall(probes.back().pCall);
    }
    // Listed out of queue order; handed back in queue order.
    auto selection = CExecutorPool::SelectCalls({probes[3].pCall, probes[1].pCall});
    std::vector<void*> removed;
    pool.DrainQueue(&removed, &selection);
    EXPECT_EQ(removed, (std::vector<void*>{probes[1].pCall, probes[3].pCall}));
    EXPECT_TRUE(probes[1].alive.expired());
    EXPECT_TRUE(probes[3].alive.expired());
    EXPECT_EQ(pool.QueuedCount(), 3u);

    while (pool.RunOne()) {
    }
    EXPECT_EQ(r.Order(), (std::vector<int>{0, 2, 4}));
    EXPECT_FALSE(pool.RunOne());
}

TEST(CExecutorPool, DrainWithoutSelectionEmptiesTheQueue) {
    Recorder r;
    CExecutorPool pool;
    std::vector<Probe> probes;
    for (int id = 0; id < 3; ++id) {
        probes.push_back(MakeRecord(r, id));
        pool.QueueCall(probes.back().pCall, &r);
    }
    pool.DrainQueue(nullptr, nullptr);
    EXPECT_EQ(pool.QueuedCount(), 0u);
    for (auto& p : probes) EXPECT_TRUE(p.alive.expired());

    // Selecting by owner takes only that owner's calls.
    Recorder other;
    Probe mine = MakeRecord(r, 7), theirs = MakeRecord(other, 8);
    pool.QueueCall(mine.pCall, &r);
    pool.QueueCall(theirs.pCall, &other);
    auto byOwner = CExecutorPool::SelectOwner(&r);
    std::vector<void*> removed;
    pool.DrainQueue(&removed, &byOwner);
    EXPECT_EQ(removed, (std::vector<void*>{mine.pCall}));
    EXPECT_EQ(pool.QueuedCount(), 1u);
    EXPECT_TRUE(r.Order().empty());
}

TEST(CExecutorPool, NullCallIsIgnored) {
    CExecutorPool pool;
    pool.QueueCall(nullptr);
    pool.QueueCall(nullptr, &pool);
    EXPECT_EQ(pool.QueuedCount(), 0u);
    EXPECT_FALSE(pool.RunOne());
}

TEST(CExecutorPool, DestroyingAPausedPoolDeletesQueuedCallsWithoutRunningThem) {
    Recorder r;
    std::vector<Probe> probes;
    {
        CExecutorPool pool;
        pool.Start(5);
        pool.SetPaused(1);
        for (int id = 0; id < 4; ++id) {
            probes.push_back(MakeRecord(r, id));
            pool.QueueCall(probes.back().pCall);
        }
    }
    for (auto& p : probes) EXPECT_TRUE(p.alive.expired());
    EXPECT_TRUE(r.Order().empty());
}

TEST(CExecutorPool, DestroyingAPoolLetsTheRunningCallEndAndDropsTheRest) {
    Recorder r;
    Gate entered;
    Probe queued;
    {
        CExecutorPool pool;
        pool.Start(1);
        pool.QueueCall(NewFunctor(&r, &Recorder::SpinUntilStopping, &pool, &entered));
        ASSERT_TRUE(entered.WaitOpen());
        queued = MakeRecord(r, 1);
        pool.QueueCall(queued.pCall);
    }
    EXPECT_TRUE(r.finishedRunning.load());
    EXPECT_TRUE(queued.alive.expired());
    EXPECT_TRUE(r.Order().empty());
}

TEST(CExecutorPool, IdlePoolRunsAQueuedCallAndDestroysPromptly) {
    Recorder r;
    r.ExpectCalls(1);
    CExecutorPool pool;
    pool.Start(5);
    Probe p = MakeRecord(r, 0);
    pool.QueueCall(p.pCall);
    ASSERT_TRUE(r.done.WaitOpen());
}

TEST(CExecutorPool, StartDoesNothingOnceStopping) {
    // A call running during destruction that tries to start workers.
    struct Starter {
        unsigned int Run(CExecutorPool* pPool, Gate* pEntered, std::atomic<DWORD>* pCount) {
            pEntered->Open();
            while (!pPool->IsStopping()) std::this_thread::yield();
            pPool->Start(5);
            pPool->StartIfNotStarted(5);
            *pCount = pPool->ThreadCount();
            return 0;
        }
    } starter;
    Gate entered;
    std::atomic<DWORD> count{99};
    {
        CExecutorPool pool;
        pool.Start(1);
        pool.QueueCall(NewFunctor(&starter, &Starter::Run, &pool, &entered, &count));
        ASSERT_TRUE(entered.WaitOpen());
    }
    // At most the one worker the destructor had not yet taken off its list.
    EXPECT_LE(count.load(), 1u);
}

TEST(CExecutorPool, WaitForOwnerRemovesQueuedCallsAndWaitsForTheRunningOne) {
    Recorder owner, other;
    other.ExpectCalls(1);
    Gate go, entered;
    auto runningToken = std::make_shared<int>(0);
    std::weak_ptr<int> runningAlive = runningToken;
    CExecutorPool pool;
    pool.Start(1);
    pool.QueueCall(NewFunctor(&owner, &Recorder::WaitFor, &go, &entered, runningToken), &owner);
    runningToken.reset();
    ASSERT_TRUE(entered.WaitOpen());
    EXPECT_EQ(pool.RunningCount(&owner), 1u);

    Probe q1 = MakeRecord(owner, 1), q2 = MakeRecord(other, 2), q3 = MakeRecord(owner, 3);
    pool.QueueCall(q1.pCall, &owner);
    pool.QueueCall(q2.pCall, &other);
    pool.QueueCall(q3.pCall, &owner);

    // The running call ends once the wait has taken the owner's queued calls
    // out (the worker would run them otherwise), while the wait goes on.
    std::thread opener([&] {
        while (pool.QueuedCount() != 1) std::this_thread::yield();
        go.Open();
    });
    std::vector<void*> removed;
    EXPECT_EQ(pool.WaitForOwner(&owner, true, &removed), 2u);
    // Returned only once the running call had ended and been deleted.
    EXPECT_TRUE(runningAlive.expired());
    EXPECT_EQ(pool.RunningCount(&owner), 0u);
    EXPECT_EQ(removed, (std::vector<void*>{q1.pCall, q3.pCall}));
    EXPECT_TRUE(q1.alive.expired());
    EXPECT_TRUE(q3.alive.expired());
    EXPECT_TRUE(owner.Order().empty());
    opener.join();

    ASSERT_TRUE(other.done.WaitOpen());  // another owner's call still runs
}

// Calls of an owner that run on the pool and may queue more of their own.
class Chain {
public:
    explicit Chain(CExecutorPool* pPool) : m_pPool(pPool) {}
    unsigned int First(Gate* pGo, Gate* pEntered, std::shared_ptr<int> token) {
        pEntered->Open();
        pGo->WaitOpen();
        m_pPool->QueueCall(NewFunctor(this, &Chain::Second, token), this);
        return 0;
    }
    unsigned int Second(std::shared_ptr<int> token) {
        secondRan = true;
        return 0;
    }
    unsigned int WaitForItself(std::vector<void*>* pRemoved, std::atomic<size_t>* pTaken) {
        *pTaken = m_pPool->WaitForOwner(this, true, pRemoved);
        return 0;
    }
    std::atomic<bool> secondRan{false};

private:
    CExecutorPool* m_pPool;
};

TEST(CExecutorPool, WaitForOwnerAlsoCoversCallsQueuedByItsRunningCalls) {
    CExecutorPool pool;
    pool.Start(2);
    Chain chain(&pool);
    Gate go, entered;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    pool.QueueCall(NewFunctor(&chain, &Chain::First, &go, &entered, token), &chain);
    token.reset();
    ASSERT_TRUE(entered.WaitOpen());
    std::thread opener([&] { go.Open(); });
    pool.WaitForOwner(&chain, true, nullptr);
    opener.join();
    // Nothing of the owner is queued or running: the follow-up either ran
    // to its end or was deleted unrun.
    EXPECT_TRUE(alive.expired());
    EXPECT_EQ(pool.RunningCount(&chain), 0u);
    auto mine = CExecutorPool::SelectOwner(&chain);
    std::vector<void*> left;
    pool.DrainQueue(&left, &mine);
    EXPECT_TRUE(left.empty());
}

TEST(CExecutorPool, WaitForOwnerFromItsOwnCallDoesNotWaitForItself) {
    CExecutorPool pool;
    pool.Start(1);
    Chain chain(&pool);
    Recorder r;
    r.ExpectCalls(1);
    std::vector<void*> removed;
    std::atomic<size_t> taken{99};
    pool.SetPaused(1);
    pool.QueueCall(NewFunctor(&chain, &Chain::WaitForItself, &removed, &taken), &chain);
    Probe queued = MakeRecord(r, 5);  // owned by the chain too, queued behind it
    pool.QueueCall(queued.pCall, &chain);
    Probe marker = MakeRecord(r, 6);
    pool.QueueCall(marker.pCall);
    pool.SetPaused(0);
    ASSERT_TRUE(r.done.WaitOpen());
    EXPECT_EQ(taken.load(), 1u);
    EXPECT_EQ(removed, (std::vector<void*>{queued.pCall}));
    EXPECT_EQ(r.Order(), (std::vector<int>{6}));
}

TEST(CExecutorPool, WaitForOwnerWithoutRemovingLetsQueuedCallsRun) {
    Recorder r;
    CExecutorPool pool;
    pool.Start(3);
    for (int id = 0; id < 6; ++id) pool.QueueCall(MakeRecord(r, id).pCall, &r);
    EXPECT_EQ(pool.WaitForOwner(&r, false, nullptr), 0u);
    EXPECT_EQ(r.Order().size(), 6u);
    EXPECT_EQ(pool.WaitForOwner(nullptr, true, nullptr), 0u);  // no owner: nothing to do
}

// Calls queued from several threads at once leave the queue in the order
// each thread queued them, whether a worker takes them as they come or they
// wait (paused) and run on the caller's thread. More calls than the queue
// keeps in its first room, so that callers also find it full.
TEST(CExecutorPool, CallsOfManyProducersKeepEachProducersOrder) {
    constexpr int kProducers = 4;
    constexpr int kCallsEach = 3000;
    struct Log {
        unsigned int Record(int producer, int seq) {
            std::lock_guard<std::mutex> g(lock);
            order.emplace_back(producer, seq);
            if (order.size() == size_t{kProducers * kCallsEach}) done.Open();
            return 0;
        }
        std::mutex lock;
        std::vector<std::pair<int, int>> order;
        Gate done;
    };
    for (bool bPaused : {true, false}) {
        SCOPED_TRACE(bPaused ? "paused, run by RunOne" : "one worker taking them");
        Log log;
        {
            CExecutorPool pool;
            pool.Start(1);
            if (bPaused) pool.SetPaused(1);
            std::vector<std::thread> producers;
            for (int p = 0; p < kProducers; ++p)
                producers.emplace_back([&, p] {
                    for (int i = 0; i < kCallsEach; ++i)
                        pool.QueueCall(NewFunctor(&log, &Log::Record, p, i));
                });
            for (auto& t : producers) t.join();
            if (bPaused) {
                EXPECT_EQ(pool.QueuedCount(), size_t{kProducers * kCallsEach});
                while (pool.RunOne()) {
                }
            }
            ASSERT_TRUE(log.done.WaitOpen());
        }
        ASSERT_EQ(log.order.size(), size_t{kProducers * kCallsEach});
        std::vector<int> next(kProducers, 0);
        for (auto [producer, seq] : log.order) ASSERT_EQ(seq, next[producer]++) << producer;
    }
}

// A thread's own call is found by its drain right after QueueCall, while
// other threads are in the middle of queuing theirs.
TEST(CExecutorPool, DrainFindsTheCallerOwnCallAmidOtherCallers) {
    Recorder r;
    CExecutorPool pool;
    pool.Start(2);
    pool.SetPaused(1);
    std::atomic<bool> failed{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            int owner = 0;  // this thread's tag
            auto mine = CExecutorPool::SelectOwner(&owner);
            for (int i = 0; i < 2000 && !failed; ++i) {
                Probe p = MakeRecord(r, i);
                pool.QueueCall(p.pCall, &owner);
                std::vector<void*> removed;
                pool.DrainQueue(&removed, &mine);
                if (removed != std::vector<void*>{p.pCall} || !p.alive.expired()) failed = true;
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(pool.QueuedCount(), 0u);
    EXPECT_TRUE(r.Order().empty());
}

// A call queued just as the worker gives up looking and goes to its idle
// wait still wakes it: a missed wake-up would leave the call until the
// worker's next look, up to 100 ms later. The gap before each call sweeps
// the moment the worker goes idle.
TEST(CExecutorPool, CallQueuedAsTheWorkerGoesIdleIsNotLeftWaiting) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "thread timings under the race detector say nothing of lost wake-ups";
#endif
    using Clock = std::chrono::steady_clock;
    struct Starter {
        unsigned int Start(Clock::time_point queued, HANDLE hDone) {
            latency = Clock::now() - queued;
            SetEvent(hDone);
            return 0;
        }
        Clock::duration latency{};
    };
    for (unsigned workers : {1u, 5u}) {
        SCOPED_TRACE(workers);
        CExecutorPool pool;
        pool.Start(workers);
        Gate done;
        Starter starter;
        int late = 0;
        for (int round = 0; round < 1500; ++round) {
            const auto gapEnd = Clock::now() + std::chrono::microseconds(round % 150);
            while (Clock::now() < gapEnd) {
            }
            ResetEvent(done.Handle());
            pool.QueueCall(NewFunctor(&starter, &Starter::Start, Clock::now(), done.Handle()));
            ASSERT_TRUE(done.WaitOpen());
            // A lost wake-up waits for the worker's next look, 100 ms on.
            if (starter.latency > std::chrono::milliseconds(90)) ++late;
        }
        // A busy machine may delay a thread now and then; lost wake-ups
        // would be many.
        EXPECT_LE(late, 15);
    }
}

TEST(CExecutorPool, SharedPoolIsOneAndRunsCalls) {
    CExecutorPool& shared = CExecutorPool::GetShared();
    EXPECT_EQ(&shared, &CExecutorPool::GetShared());
    shared.StartIfNotStarted(5);
    EXPECT_FALSE(shared.StartIfNotStarted(5));
    EXPECT_EQ(shared.ThreadCount(), 5u);
    Recorder r;
    r.ExpectCalls(1);
    shared.QueueCall(MakeRecord(r, 1).pCall, &r);
    ASSERT_TRUE(r.done.WaitOpen());
    shared.WaitForOwner(&r, true, nullptr);
}

// At process exit the shared pool stops its workers and deletes what is
// still queued without running it.
struct ExitProbe {
    ~ExitProbe() { fprintf(stderr, "queued call deleted\n"); }
};
class ExitTarget {
public:
    unsigned int MustNotRun(std::shared_ptr<ExitProbe>) {
        fprintf(stderr, "queued call ran\n");
        return 0;
    }
};

TEST(CExecutorPoolDeathTest, SharedPoolShutsDownCleanlyAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static ExitTarget target;
            CExecutorPool& shared = CExecutorPool::GetShared();
            shared.StartIfNotStarted(5);
            shared.SetPaused(1);
            shared.QueueCall(
                NewFunctor(&target, &ExitTarget::MustNotRun, std::make_shared<ExitProbe>()));
            exit(0);
        },
        ::testing::ExitedWithCode(0), "^queued call deleted\n$");
}

TEST(CEventHandle, StartsSignalledAndResetsAutomatically) {
    CEventHandle event;
    ASSERT_NE(event.GetHandle(), nullptr);
    event.Wait();  // the initial signal
    EXPECT_EQ(WaitHandleTimeout(event.GetHandle(), 0), WAIT_TIMEOUT);
    event.Set();
    EXPECT_EQ(WaitHandleTimeout(event.GetHandle(), 0xFFFFFFFFu), WAIT_OBJECT_0);
    std::thread setter([&] { event.Set(); });
    event.Wait();
    setter.join();
}

TEST(CEventHandle, NamedEventsShareTheSignal) {
    CEventHandle first(u"ConductorTestHolder");
    CEventHandle second(u"ConductorTestHolder");  // opens the same event and sets it again
    first.Wait();
    EXPECT_EQ(WaitHandleTimeout(second.GetHandle(), 0), WAIT_TIMEOUT);
}

TEST(RawHandles, NullAndClosedHandlesAreRefused) {
    EXPECT_EQ(WaitHandleTimeout(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitHandleTimeout(nullptr, 0xFFFFFFFFu), WAIT_FAILED);
    EXPECT_FALSE(CloseHandleWrapper(nullptr));
    HANDLE h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitHandleTimeout(h, 1), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandleWrapper(h));
    EXPECT_FALSE(CloseHandleWrapper(h));
    EXPECT_EQ(WaitHandleTimeout(h, 0), WAIT_FAILED);
}

}  // namespace
