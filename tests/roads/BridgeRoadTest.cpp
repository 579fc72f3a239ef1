// The back end's questions through the loaded library: the simulated back
// end asks from threads of its own through the callback the library
// registered, the test's GUI send function answers through the reply slots.
#include <gtest/gtest.h>

#include <vector>

#include "QMResult.h"
#include "QuestionGui.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

// Each test gets a root freshly initialised in connect mode, the mode that leaves the simulated
// back end holding a callback. root_ is null once a test has let the root go itself, so TearDown
// closes only a root that is still held.
class BridgeRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.Loaded());
        sim_ = lib_.Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        QuestionGui::Current() = &gui_;
        root_ = lib_.NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        ASSERT_TRUE(sim_->HasCallback());
    }
    void TearDown() override {
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        sim_->Reset();  // the callback goes with the root object
        QuestionGui::Current() = nullptr;
        EXPECT_TRUE(lib_.canUnloadNow());
    }
    // Asks and waits; the back end's result code.
    DWORD Ask(DWORD dwCommand, DWORD* pInOut = nullptr) {
        // The parameters are fixed at 1, 2 and 3 so that a test can recognise them in the GUI's
        // copy. pInOut goes to both calls: the start supplies the value and the wait brings the
        // changed one back.
        UINT64 h = sim_->StartQuestion(dwCommand, 1, 2, 3, pInOut);
        EXPECT_NE(h, 0u);
        // Starts at a value that no test using Ask expects, so a wait that writes nothing cannot
        // pass for a result of 0.
        DWORD dwResult = 0xFFFFFFFF;
        EXPECT_TRUE(sim_->WaitQuestion(h, &dwResult, pInOut));
        return dwResult;
    }

    road::Library& lib_ = Installed();
    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
    QuestionGui gui_;
    FakeClock clock_;
    // Must stay below clock_: members are built in declaration order and destroyed in reverse, so
    // the clock outlives the scope that points to it.
    ScopedClock scoped_{&clock_};
};

TEST_F(BridgeRoad, AnswersGivenInsideTheSendFunctionReachTheBackEnd) {
    struct Case {
        const char* what;
        std::function<DWORD(IConductor*, _QM_CONDUCTOR_MSG*)> answer;
        DWORD dwExpected;
    };
    // The expected code is what the asking thread receives, not what the reply slot returns to the
    // GUI. ReleaseReply without an answer gives 0x0521731C, the code a question also gets when the
    // root goes away under it.
    const Case cases[] = {
        {"slot 12 flag 1",
         [](IConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode4Or5(m, 1); }, 0x0431701F},
        {"slot 12 flag 0",
         [](IConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode4Or5(m, 0); }, 0x04017001},
        {"slot 35 alone", [](IConductor* r, _QM_CONDUCTOR_MSG* m) { return r->ReleaseReply(m); },
         0x0521731C},
        {"slot 8", [](IConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode1(m); }, 0},
    };
    root_->SetSendMsgFunc(&QuestionGui::Send);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Captures the loop's case by reference. That holds because Ask returns only after the
        // question has ended, before the next pass replaces the handler.
        gui_.onQuestion = [&](_QM_CONDUCTOR_MSG* pMsg) { return c.answer(root_, pMsg); };
        EXPECT_EQ(Ask(0x77), c.dwExpected);
    }
    EXPECT_EQ(gui_.Count(), 4u);
    EXPECT_EQ(gui_.copies[0].dwCommand, 0x77u);
    EXPECT_EQ(UINT64{gui_.copies[0].u64Param1}, 1u);
    EXPECT_EQ(gui_.copies[0].dwParam2, 2u);
    EXPECT_EQ(UINT64{gui_.copies[0].u64Param3}, 3u);
    // Every question has ended: a late answer is refused.
    EXPECT_EQ(QMErrorNumber(root_->SetReplyCode1(gui_.questions[0])), 581u);
}

TEST_F(BridgeRoad, TheChangedValueReachesTheBackEndsPointer) {
    root_->SetSendMsgFunc(&QuestionGui::Send);
    gui_.onQuestion = [this](_QM_CONDUCTOR_MSG* pMsg) {
        // The value is changed before the reply is given, because the reply is what lets the
        // asking thread go on: 5 becomes 105.
        pMsg->dwInOut += 100;
        return root_->SetReplyCode3(pMsg);
    };
    DWORD dwValue = 5;
    EXPECT_EQ(Ask(1, &dwValue), 0u);
    EXPECT_EQ(dwValue, 105u);
    EXPECT_EQ(Ask(1), 0u);
    // Without a pointer the message still carries 0. The copy shows 0 and not 100, so it was taken
    // before the handler added to the field.
    EXPECT_EQ(gui_.copies[1].dwInOut, 0u);
}

// Both questions do start, as Ask expects a handle, and the refusal arrives as their result. The
// GUI's count stays 0 because neither gets as far as the send function.
TEST_F(BridgeRoad, QuestionsBeforeTheSendFunctionAndWhileClosingAreRefused) {
    EXPECT_EQ(QMErrorNumber(Ask(1)), 793u);  // slot 7 not called yet
    root_->SetSendMsgFunc(&QuestionGui::Send);
    EXPECT_EQ(root_->SetClosing(), 0u);
    EXPECT_EQ(QMErrorNumber(Ask(1)), 793u);
    EXPECT_EQ(gui_.Count(), 0u);
}

TEST_F(BridgeRoad, SeveralBackEndThreadsWaitTogetherForTheirOwnAnswers) {
    root_->SetSendMsgFunc(&QuestionGui::Send);
    constexpr DWORD kCount = 5;
    std::vector<UINT64> handles;
    for (DWORD i = 0; i < kCount; ++i) {
        DWORD dwValue = i;
        handles.push_back(sim_->StartQuestion(i, 0, 0, 0, &dwValue));
    }
    // No handler is set, so nothing answers yet. All five must have reached the GUI before the
    // next loop can show that they are open together.
    for (DWORD i = 0; i < kCount; ++i) ASSERT_NE(gui_.Question(i), nullptr);
    for (UINT64 h : handles) EXPECT_FALSE(sim_->QuestionEnded(h));
    for (DWORD i = 0; i < kCount; ++i) {
        _QM_CONDUCTOR_MSG* pMsg = gui_.questions[i];
        // Threads may arrive in any order, so position i need not hold command i; the copied
        // command tells which question it is. If questions[0] holds command 3, it is answered with
        // 30, and that value must come out under handles[3].
        DWORD dwCommand = gui_.copies[i].dwCommand;
        pMsg->dwInOut = dwCommand * 10;
        EXPECT_EQ(dwCommand == 2 ? root_->SetReplyCode9(pMsg) : root_->SetReplyCode1(pMsg), 0u);
    }
    for (DWORD i = 0; i < kCount; ++i) {
        DWORD dwResult = 0xFFFFFFFF, dwValue = 0;
        ASSERT_TRUE(sim_->WaitQuestion(handles[i], &dwResult, &dwValue));
        EXPECT_EQ(dwResult, i == 2 ? 0x04F17112u : 0u) << i;
        EXPECT_EQ(dwValue, i * 10) << i;
    }
    EXPECT_FALSE(sim_->WaitQuestion(handles[0], nullptr, nullptr));  // forgotten
}

// A GUI that closes from a question's dialog lets the root go inside its
// send function, on the back end's thread: the question ends (with the
// answer given first, if any), and so does a question waiting on another
// thread; the root is gone afterwards.
TEST_F(BridgeRoad, TheRootLetGoInsideAQuestionEndsItsQuestions) {
    struct Case {
        const char* what;
        bool bAnswerFirst;
        DWORD dwExpected;
    };
    const Case cases[] = {
        {"unanswered", false, 0x0521731C},
        {"answered with slot 8 first", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuestionGui gui;
        QuestionGui::Current() = &gui;
        // The first pass uses the fixture's root, already initialised; the second makes a new one.
        // bAnswerFirst therefore also marks the pass that needs Reset and Init, and a case added
        // or moved must keep that pairing.
        IConductor* root = root_ ? root_ : lib_.NewRoot();
        root_ = nullptr;
        ASSERT_NE(root, nullptr);
        if (c.bAnswerFirst) {
            sim_->Reset();
            ASSERT_EQ(root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        }
        root->SetSendMsgFunc(&QuestionGui::Send);
        gui.onQuestion = [](_QM_CONDUCTOR_MSG*) { return DWORD{0}; };
        const UINT64 hWaiting = sim_->StartQuestion(1, 0, 0, 0, nullptr);
        // The first question must have reached the GUI before the handler is replaced, or it could
        // run the closing handler meant for the second.
        ASSERT_NE(gui.Question(0), nullptr);
        gui.onQuestion = [&](_QM_CONDUCTOR_MSG* pMsg) {
            if (c.bAnswerFirst) {
                EXPECT_EQ(root->SetReplyCode1(pMsg), 0u);
            }
            root->Uninit();
            root->Release();
            return DWORD{0};
        };
        const UINT64 hClosing = sim_->StartQuestion(2, 0, 0, 0, nullptr);
        DWORD dwResult = 0xFFFFFFFF;
        ASSERT_TRUE(sim_->WaitQuestion(hClosing, &dwResult, nullptr));
        EXPECT_EQ(dwResult, c.dwExpected);
        ASSERT_TRUE(sim_->WaitQuestion(hWaiting, &dwResult, nullptr));
        EXPECT_EQ(dwResult, 0x0521731Cu);
        EXPECT_TRUE(lib_.canUnloadNow());
        QuestionGui::Current() = &gui_;
    }
}

// Stands outside the fixture, whose SetUp insists on a callback. Init succeeds here too, but a
// question gets handle 0 instead of a refused result.
TEST(BridgeRoadNoCallback, Mode11RegistersNoCallbackToAskThrough) {
    road::Library& lib = Installed();
    ISimControl* sim = lib.Sim();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    FakeClock clock;
    ScopedClock scoped(&clock);
    IConductor* root = lib.NewRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    EXPECT_EQ(sim->StartQuestion(1, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(sim->AskQuestion(1, 0, 0, 0, nullptr), 0xFFFFFFFFu);
    root->Uninit();
    root->Release();
}

}  // namespace
