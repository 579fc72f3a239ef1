// The background size calculation through a minimal file backup over the
// simulated back end (slot 106 starts it as operation type 19, slot 96
// reports it, slot 97 cancels it), on the replaceable clock: one request,
// a request while one runs, the ways a calculation ends, requests made as
// a loop ends, and the owner's destruction while a calculation never ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "files/FileBlockOwner.h"

namespace {

using namespace file_block_test;
using base_test::Eventually;

constexpr UINT64 kFiveGb = 5000000000ull;

using base_test::GatedClock;

class CalcBackupSizeTest : public FileBlockTest {
protected:
    void SetUp() override {
        FileBlockTest::SetUp();
        if (HasFatalFailure()) return;
        SetSelection(64);
    }
    void TearDown() override {
        gated_.Open();  // a loop a failed test left waiting goes on
        FileBlockTest::TearDown();
    }
    void Calculation(std::vector<DWORD> states, UINT64 u64Size = kFiveGb, DWORD dwResult = 0) {
        SimSizeCalculation& c = Sim()->Machine().sizeCalculation;
        c.states = std::move(states);
        c.u64Size = u64Size;
        c.dwResult = dwResult;
    }
    UINT64 Context() const { return reinterpret_cast<UINT64>(&inbox_); }
    bool WaitIdle() {
        return Eventually([&] { return !owner_->Calc().IsCalculating(); });
    }
    // The slots of the size calculation in the order they were called.
    std::vector<DWORD> SizeSlots() {
        std::vector<DWORD> slots;
        for (const SimCall& c : Sim()->Journal())
            if (c.dwSlot == 106 || c.dwSlot == 96 || c.dwSlot == 97) slots.push_back(c.dwSlot);
        return slots;
    }
    // The flag each start sent (bit 0 of the request's u32 at 5720).
    std::vector<DWORD> StartFlags() {
        std::vector<DWORD> flags;
        for (const SimCall& c : Sim()->CallsOf(106)) flags.push_back(U32At(c.bytes, 5720));
        return flags;
    }
    static void ExpectSizeMessage(const base_test::Packet& p, UINT64 u64Size, DWORD dwTag) {
        EXPECT_EQ(p.dwMsgId, QM_MSG_BACKUP_SIZE);
        ASSERT_EQ(p.dwSize, 12u);
        UINT64 size = 0;
        std::memcpy(&size, p.bytes.data(), 8);
        EXPECT_EQ(size, u64Size);
        EXPECT_EQ(U32At(p.bytes, 8), dwTag);
    }

    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    GatedClock gated_;  // installed by the tests that need it
};

TEST_F(CalcBackupSizeTest, OneRequestStartsOncePollsEvery100msAndPostsTheSize) {
    Calculation({4, 4, 5});
    EXPECT_EQ(owner_->CalcBackupSize(Context(), 7, 1), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(SizeSlots(), (std::vector<DWORD>{106, 96, 96, 96}));
    EXPECT_EQ(StartFlags(), (std::vector<DWORD>{1}));
    for (const SimCall& c : Sim()->CallsOf(96)) EXPECT_EQ(c.args[0], QM_OPTYPE_CALC_SIZE);
    const std::vector<UINT64> ticks = owner_->QueryTicks();
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[1] - ticks[0], 100u);
    EXPECT_EQ(ticks[2] - ticks[1], 100u);
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    ExpectSizeMessage(packets[0], kFiveGb, 7);
}

TEST_F(CalcBackupSizeTest, ARequestWhileOneRunsCancelsItAndPostsOnlyTheNewOne) {
    ScopedClock scoped(&gated_);
    Calculation({4});  // the first would never end
    owner_->CalcBackupSize(Context(), 7, 1);
    ASSERT_TRUE(gated_.WaitSleeping(1));  // polled once, waiting for the next poll
    Calculation({3, 4, 5}, kFiveGb);
    owner_->CalcBackupSize(Context(), 8, 0);
    EXPECT_EQ(Sim()->CountOf(106), 1u);  // the running loop takes it up
    gated_.Open();
    ASSERT_TRUE(inbox_.WaitFor(1));
    ASSERT_TRUE(WaitIdle());

    // A cancel at each poll of the first calculation after the request,
    // until the stopped calculation reports state 5; then a new start.
    EXPECT_EQ(SizeSlots(), (std::vector<DWORD>{106, 96, 96, 97, 96, 97, 106, 96, 96, 96}));
    EXPECT_EQ(StartFlags(), (std::vector<DWORD>{1, 0}));
    for (const SimCall& c : Sim()->CallsOf(97)) EXPECT_EQ(c.args[1], QM_OPTYPE_CALC_SIZE);
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    ExpectSizeMessage(packets[0], kFiveGb, 8);
}

TEST_F(CalcBackupSizeTest, HowACalculationEndsAndThatALaterRequestStartsAgain) {
    struct Row {
        const char* what;
        std::vector<DWORD> states;
        DWORD dwResult;
        bool bFailQueries;
        bool bPosts;
    };
    const Row rows[] = {
        {"state 2", {4, 2}, 0, false, false},
        {"failed, state 5", {4, 5}, 0x0571701F, false, true},  // the GUI reads the result
        {"unknown states", {7, 0, 4, 5}, 0, false, true},
        {"queries that keep failing", {4}, 0, true, false},
    };
    DWORD dwTag = 100;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sim()->ClearJournal();
        const size_t nBefore = inbox_.Packets().size();
        Calculation(r.states, 1234, r.dwResult);
        if (r.bFailQueries) {
            SimScript fault;
            fault.dwCode = 0x2A;
            Sim()->SetFault(96, fault);
        }
        owner_->CalcBackupSize(Context(), ++dwTag, 0);
        ASSERT_TRUE(WaitIdle());
        const auto packets = inbox_.Packets();
        ASSERT_EQ(packets.size(), nBefore + (r.bPosts ? 1 : 0));
        if (r.bPosts) ExpectSizeMessage(packets.back(), 1234, dwTag);
        if (r.bFailQueries) {
            EXPECT_EQ(Sim()->CountOf(96), CThreadCalcBackupSize::kMaxFailedPolls);
            Sim()->ClearFault(96);
        }
        EXPECT_EQ(Sim()->CountOf(97), 0u);

        // A later request makes a new loop, which posts.
        Calculation({5}, 99);
        owner_->CalcBackupSize(Context(), ++dwTag, 0);
        ASSERT_TRUE(inbox_.WaitFor(packets.size() + 1));
        ASSERT_TRUE(WaitIdle());
        ExpectSizeMessage(inbox_.Packets().back(), 99, dwTag);
        EXPECT_EQ(Sim()->CountOf(106), 2u);
    }
}

TEST_F(CalcBackupSizeTest, ARequestMadeAsTheLoopEndsIsNeverLost) {
    Calculation({5}, 42);
    // A request from inside the post, before the loop's last look at its
    // state: the loop starts over.
    bool bAgain = true;
    owner_->OnNotify([&] {
        if (std::exchange(bAgain, false)) owner_->CalcBackupSize(Context(), 1001, 0);
    });
    owner_->CalcBackupSize(Context(), 1000, 0);
    ASSERT_TRUE(inbox_.WaitFor(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(U32At(inbox_.Packets()[1].bytes, 8), 1001u);
    EXPECT_EQ(Sim()->CountOf(106), 2u);
    owner_->OnNotify(nullptr);

    // Requests that follow a post after a varying short while: some land
    // while the loop is between its post and its end, some after.
    const size_t nFirst = inbox_.Packets().size();
    constexpr DWORD kRequests = 300;
    for (DWORD i = 0; i < kRequests; ++i) {
        owner_->CalcBackupSize(Context(), i, 0);
        ASSERT_TRUE(Eventually([&] { return inbox_.Packets().size() > nFirst + i; }))
            << "request " << i << " got no answer";
        for (DWORD spin = (i * 37) % 400; spin; --spin) std::this_thread::yield();
    }
    ASSERT_TRUE(WaitIdle());
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), nFirst + kRequests);
    for (DWORD i = 0; i < kRequests; ++i) EXPECT_EQ(U32At(packets[nFirst + i].bytes, 8), i);
}

TEST_F(CalcBackupSizeTest, DestroyingTheOwnerStopsACalculationThatNeverEnds) {
    Calculation({4});
    owner_->CalcBackupSize(Context(), 7, 1);
    ASSERT_TRUE(Eventually([] { return Sim()->CountOf(96) >= 3; }));
    ReleaseOwner();  // returns: the loop cancels and leaves at its next poll
    const std::vector<DWORD> slots = SizeSlots();
    ASSERT_GE(slots.size(), 3u);
    EXPECT_EQ(slots.back(), 97u);
    EXPECT_EQ(Sim()->CountOf(97), 1u);
    EXPECT_TRUE(inbox_.Packets().empty());
}

TEST_F(CalcBackupSizeTest, AnAnswerThatComesLateIsWaitedForThenCancelled) {
    Calculation({4});
    SimScript late;
    late.bUseCode = false;  // answered from the model once let go
    late.bBlock = true;
    Sim()->Script(96, late);
    owner_->CalcBackupSize(Context(), 7, 1);
    ASSERT_TRUE(Eventually([] { return Sim()->BlockedIn(96) == 1; }));
    // The owner's destruction asks the loop to stop, then waits for the
    // answer the loop waits for.
    CFileBlockOwner* owner = std::exchange(owner_, nullptr);
    CThreadCalcBackupSize* calc = &owner->Calc();
    std::thread closer([owner] { owner->Release(); });
    EXPECT_TRUE(Eventually([calc] { return calc->IsStopRequested(); }));
    Sim()->Unblock(96);
    closer.join();
    EXPECT_EQ(SizeSlots(), (std::vector<DWORD>{106, 96, 97}));
    EXPECT_TRUE(inbox_.Packets().empty());
}

TEST_F(CalcBackupSizeTest, AFailedStartEndsTheCalculationWithoutPolling) {
    auto* bare = new CFileBlockOwner;  // never initialised: no command pack
    bare->SetCallBack(&Inbox::Callback);
    bare->CalcBackupSize(Context(), 7, 1);
    ASSERT_TRUE(Eventually([&] { return !bare->Calc().IsCalculating(); }));
    EXPECT_TRUE(bare->QueryTicks().empty());
    EXPECT_TRUE(inbox_.Packets().empty());
    bare->Release();
    EXPECT_EQ(Sim()->CountOf(106) + Sim()->CountOf(96) + Sim()->CountOf(97), 0u);
}

TEST_F(CalcBackupSizeTest, AStoppedThreadObjectStartsNothing) {
    Calculation({5});
    owner_->Calc().StopAndWait();
    owner_->CalcBackupSize(Context(), 7, 1);
    EXPECT_FALSE(owner_->Calc().IsCalculating());
    EXPECT_EQ(Sim()->CountOf(106), 0u);

    // Without an owner the thread's run returns at once.
    CThreadCalcBackupSize alone;
    alone.SetRequest(0, 1, 0);
    EXPECT_TRUE(alone.Start());
    EXPECT_TRUE(Eventually([&] { return !alone.IsCalculating(); }));
}

}  // namespace
