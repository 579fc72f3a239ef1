/*
 * Checks that CRWLock lets one thread take it repeatedly in either mode, while other threads share
 * it for reading and are shut out by a writer. Most tests hold the lock through scoped guards and
 * ask a second thread, through Probe, what it could get at that moment. The last two tests use
 * threads that really block, one for upgrading and one for load.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/RWLock.h"

namespace {

// What another thread could take of the lock right now.
struct Others {
    bool shared;
    bool exclusive;
};
// The attempts run on a new thread because the lock admits its own holder again, so asking from
// the calling thread would prove nothing. They only try, so Probe cannot block on the lock, and
// each success is undone before the next attempt so that the probe does not get in its own way.
Others Probe(CRWLock& lock) {
    Others o{};
    std::thread t([&] {
        o.shared = lock.TryLockShared();
        if (o.shared) lock.UnlockShared();
        o.exclusive = lock.TryLockExclusive();
        if (o.exclusive) lock.UnlockExclusive();
    });
    t.join();
    return o;
}

TEST(RWLock, AHolderTakesItAgainInEitherMode) {
    CRWLock lock;
    {
        CSharedLockGuard a(lock);
        CSharedLockGuard b(lock);
        CExclusiveLockGuard c(lock);  // the only holder: upgrades without waiting
        CExclusiveLockGuard d(lock);
        CSharedLockGuard e(lock);
        Others o = Probe(lock);
        // The last guard is a shared one, yet readers stay out: taking the lock shared inside an
        // exclusive hold does not weaken it.
        EXPECT_FALSE(o.shared);
        EXPECT_FALSE(o.exclusive);
    }
    Others o = Probe(lock);
    EXPECT_TRUE(o.shared);
    EXPECT_TRUE(o.exclusive);
}

TEST(RWLock, AThreadKnowsWhetherItHoldsTheLock) {
    CRWLock lock;
    EXPECT_FALSE(lock.IsHeldByThisThread());
    // Starts as true so that the check below passes only if the other thread really wrote false.
    bool otherSees = true;
    {
        CSharedLockGuard g(lock);
        EXPECT_TRUE(lock.IsHeldByThisThread());
        std::thread([&] { otherSees = lock.IsHeldByThisThread(); }).join();
        EXPECT_FALSE(otherSees);
    }
    EXPECT_FALSE(lock.IsHeldByThisThread());
    {
        CExclusiveLockGuard g(lock);
        EXPECT_TRUE(lock.IsHeldByThisThread());
    }
    EXPECT_FALSE(lock.IsHeldByThisThread());
}

TEST(RWLock, SharedHoldersShareAndExcludeWriters) {
    CRWLock lock;
    {
        CSharedLockGuard g(lock);
        Others o = Probe(lock);
        EXPECT_TRUE(o.shared);
        EXPECT_FALSE(o.exclusive);
    }
    {
        CExclusiveLockGuard g(lock);
        Others o = Probe(lock);
        EXPECT_FALSE(o.shared);
        EXPECT_FALSE(o.exclusive);
    }
}

TEST(RWLock, ReleaseByAThreadThatHoldsNothingChangesNothing) {
    CRWLock lock;
    CSharedLockGuard g(lock);
    std::thread t([&] {
        lock.UnlockShared();
        lock.UnlockExclusive();
    });
    t.join();
    // Exclusive access is still refused, so the stray releases did not use up the hold of g.
    EXPECT_FALSE(Probe(lock).exclusive);
}

TEST(RWLock, UpgradeWaitsForTheOtherReaders) {
    CRWLock lock;
    std::atomic<bool> upgraded{false};
    // This thread's own hold keeps the upgrade waiting until the UnlockShared below, so the check
    // for false holds whichever thread runs first.
    lock.LockShared();  // another reader
    std::thread writer([&] {
        CSharedLockGuard mine(lock);
        CExclusiveLockGuard up(lock);
        upgraded = true;
    });
    // A new reader is not held back by the waiting writer: a holder may wait
    // on a thread that first needs the lock shared.
    std::thread reader([&] { CSharedLockGuard g(lock); });
    reader.join();
    EXPECT_FALSE(upgraded.load());
    lock.UnlockShared();
    writer.join();
    EXPECT_TRUE(upgraded.load());
}

TEST(RWLock, WritersAreAloneUnderLoad) {
    CRWLock lock;
    std::atomic<int> readers{0}, writers{0}, faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread writes in 400 of its 2000 rounds. Adding t shifts the rounds: thread
                // 0 writes at i = 0, 5, 10 and thread 1 at i = 4, 9, 14.
                if ((i + t) % 5 == 0) {
                    CExclusiveLockGuard g(lock);
                    CSharedLockGuard again(lock);
                    // The counters change only while the lock is held, so a second writer or any
                    // reader seen here means that the lock let two sides in at once.
                    if (++writers != 1 || readers != 0) ++faults;
                    --writers;
                } else {
                    CSharedLockGuard g(lock);
                    ++readers;
                    if (writers != 0) ++faults;
                    --readers;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace
