/*
 * Checks what Init, Uninit, a repeated Init and the context calls leave in the root object's
 * creator map, its context copy and its closing flag. The fixture resets the simulator behind the
 * CmdPack module, then makes a fresh root for the test. Results are judged by comparing the root's
 * bytes with the simulator's machine model and by counting the commands the simulator received.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CmdPack/SimControl.h"
#include "TestSupport.h"
#include "frame/Conductor.h"
#include "frame/Executor.h"

using testing_support::StandInExport;

namespace {

// The export is looked up on the first call and kept in the static. A failed lookup gives null,
// which SetUp reports before it uses the pointer.
ISimControl* Sim() {
    static auto fn = StandInExport<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    return fn ? fn() : nullptr;
}

class ConductorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Sim(), nullptr);
        Sim()->Reset();
        root_ = new CConductor;
    }
    void TearDown() override { root_->Release(); }

    FakeClock clock_;
    // Declared after clock_, so it is built later and destroyed first, and does not outlive the
    // clock it points to.
    ScopedClock scoped_{&clock_};
    CConductor* root_ = nullptr;
};

TEST_F(ConductorTest, InitFillsTheContextAndTheMapAndUninitEmptiesIt) {
    EXPECT_EQ(root_->FetchContext() & 0xFFF, 773u);  // no command pack yet
    EXPECT_EQ(root_->CommonContext()[0], 0);
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    EXPECT_EQ(root_->CreatorCount(), 43u);
    const auto& expected = Sim()->Machine().commonContext;
    ASSERT_EQ(expected.size(), QM_COMMON_CONTEXT_SIZE);
    EXPECT_EQ(std::memcmp(root_->CommonContext(), expected.data(), expected.size()), 0);
    EXPECT_EQ(root_->Uninit(), 0u);
    EXPECT_EQ(root_->CreatorCount(), 0u);
    EXPECT_NE(root_->CommandPack(), nullptr);  // kept for a later Init
}

TEST_F(ConductorTest, ConstructionStartsTheSharedPoolWithFiveWorkers) {
    EXPECT_TRUE(CExecutorPool::GetShared().IsStarted());
    EXPECT_EQ(CExecutorPool::GetShared().ThreadCount(), 5u);
    auto* second = new CConductor;  // a running pool is not started again
    EXPECT_EQ(CExecutorPool::GetShared().ThreadCount(), 5u);
    second->Release();
}

TEST_F(ConductorTest, SecondInitWithoutUninitDisconnectsAndEmptiesTheMap) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    // The refused second Init also undoes the first: the map is empty and one command 6 has been
    // counted. That is why the third Init can register all 43 creators again.
    EXPECT_EQ(QMErrorNumber(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0)), 790u);
    EXPECT_EQ(root_->CreatorCount(), 0u);
    EXPECT_EQ(Sim()->CountOf(6), 1u);
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    EXPECT_EQ(root_->CreatorCount(), 43u);
}

TEST_F(ConductorTest, InitClearsTheClosingFlag) {
    EXPECT_EQ(root_->SetClosing(), 0u);
    EXPECT_TRUE(root_->IsClosing());
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    EXPECT_FALSE(root_->IsClosing());
}

TEST_F(ConductorTest, GetContextFillsTheCallersBufferAndLeavesTheRootsCopy) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    auto& model = Sim()->Machine().commonContext;
    // This has to be a copy: model is a reference to the simulator's own bytes, which the next
    // line overwrites.
    const std::vector<uint8_t> kept = model;
    std::fill(model.begin(), model.end(), uint8_t{0x5A});
    std::vector<uint8_t> buffer(QM_COMMON_CONTEXT_SIZE, 0);
    ASSERT_EQ(root_->GetContext(buffer.data()), 0u);
    EXPECT_EQ(buffer, model);
    EXPECT_EQ(std::memcmp(root_->CommonContext(), kept.data(), kept.size()), 0);
    // Slot 32 does replace the root's copy.
    ASSERT_EQ(root_->RequestAndReloadContext(), 0u);
    EXPECT_EQ(std::memcmp(root_->CommonContext(), model.data(), model.size()), 0);
}

}  // namespace
