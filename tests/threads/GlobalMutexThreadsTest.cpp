// Threads of one process sharing a global named mutex, each through a handle
// of its own: ownership passes from thread to thread and what it guards is
// never touched by two at once (ThreadSanitizer checks the latter).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform.h"
#include "TestSupport.h"

namespace {

TEST(GlobalMutexThreads, HandlesOfOneNameExcludeEachOtherAcrossThreads) {
    testing_support::TempDir dir;
    SetGlobalMutexFolder(dir.path() + "/locks");
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    int counter = 0;  // guarded by the mutex alone
    int failures = 0;
    std::vector<std::thread> threads;
    std::vector<int> failed(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HANDLE h = CreateGlobalMutex(u"Excigy\\Counter");
            for (int i = 0; i < kRounds; ++i) {
                if (!h || WaitForGlobalMutex(h, INFINITE) != WAIT_OBJECT_0) {
                    ++failed[t];
                    continue;
                }
                const int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                if (!ReleaseGlobalMutex(h)) ++failed[t];
            }
            CloseGlobalMutex(h);
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failed) failures += f;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(counter, kThreads * kRounds);
    SetGlobalMutexFolder("");
}

}  // namespace
