// A process that ends while the live list rescans: the GUI releases every
// object and returns from main with a rescan still running on the list's
// worker. The road runs in a child process (a death test started anew),
// whose exit status tells whether the library's threads kept running into
// the exit handlers of the modules it loaded. And while a rescan is queued
// or running, the library must not be unloaded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "IUIHardwareManager.h"
#include "RoadSupport.h"

namespace {

constexpr DWORD kRescanSlot = 31;

// Ends the child with a code of its own when a step of its road fails.
void Require(bool bOk, int nCode, const char* pszWhat) {
    if (bOk) return;
    std::fprintf(stderr, "exit road child: %s\n", pszWhat);
    std::fflush(stderr);
    _exit(nCode);
}

// Waits for something the library's worker does, within a bound that a
// passing run never reaches.
template <class Pred>
bool Within(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

ISimControl* g_pSim = nullptr;

// The first exit handler to run: the back end lets the rescan go on, and the
// handler returns once the worker is into the reload, so that the exit goes
// on while the worker still has the whole reload ahead of it.
void LetTheRescanGoOn() {
    g_pSim->Unblock(kRescanSlot);
    if (!Within([] { return g_pSim->CountOf(30) > 0; }))
        Require(false, 30, "the rescan did not go on after its slot was let go");
}

// The child's road: Init, CreateObject(14), a rescan held in the back end,
// everything released, then the exit.
void EndWithARescanRunning() {
    // Kept to the end of the process: the library's threads may use them
    // while it exits.
    SetClock(new FakeClock);
    auto* pLib = new road::Library;
    Require(pLib->Loaded(), 11, "the library did not load");
    g_pSim = pLib->Sim();
    Require(g_pSim != nullptr, 12, "no simulated back end");
    g_pSim->Reset();

    IConductor* pRoot = pLib->NewRoot();
    Require(pRoot && pRoot->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0) == 0, 13, "Init failed");
    void* pOut = nullptr;
    Require(pRoot->CreateObject(14, &pOut) == 0, 14, "CreateObject(14) failed");
    auto* pHardware = static_cast<IUIHardwareManager*>(pOut);

    SimScript block;
    block.bUseCode = false;
    block.bBlock = true;
    g_pSim->Script(kRescanSlot, block);
    Require(static_cast<IUIDiskInfo*>(pHardware)->RefreshDiskAsync() == 0, 15,
            "the rescan was not queued");
    Require(Within([] { return g_pSim->BlockedIn(kRescanSlot) == 1; }), 16,
            "the rescan did not reach the back end");

    pHardware->WaitForAllThreadExit();
    pHardware->Release();
    pRoot->Uninit();
    pRoot->Release();
    Require(!pLib->canUnloadNow(), 17, "QMCanUnloadNow answered TRUE with a rescan running");

    std::atexit(&LetTheRescanGoOn);
    std::fflush(nullptr);
    std::exit(0);
}

TEST(ProcessExitRoad, UnloadIsRefusedWhileARescanIsQueuedOrRunning) {
    road::Library& lib = road::Installed();
    ASSERT_TRUE(lib.Loaded());
    ISimControl* sim = lib.Sim();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    FakeClock clock;
    ScopedClock scoped(&clock);

    IConductor* root = lib.NewRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    void* out = nullptr;
    ASSERT_EQ(root->CreateObject(14, &out), 0u);
    auto* disks = static_cast<IUIDiskInfo*>(static_cast<IUIHardwareManager*>(out));

    SimScript block;
    block.bUseCode = false;
    block.bBlock = true;
    sim->Script(kRescanSlot, block);
    ASSERT_EQ(disks->RefreshDiskAsync(), 0u);  // runs, held in the back end
    ASSERT_EQ(disks->RefreshDiskAsync(), 0u);  // queued behind it
    ASSERT_TRUE(Within([&] { return sim->BlockedIn(kRescanSlot) == 1; }));

    static_cast<IUIHardwareManager*>(out)->Release();
    root->Uninit();
    root->Release();
    EXPECT_FALSE(lib.canUnloadNow());

    sim->Unblock(kRescanSlot);
    EXPECT_TRUE(Within([&] { return lib.canUnloadNow() != FALSE; }));
    EXPECT_EQ(sim->CountOf(kRescanSlot), 2u);
    sim->Reset();
}

TEST(ProcessExitRoadDeathTest, EndsCleanlyWithARescanRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWithARescanRunning(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
