/*
 * Checks how a question of the back end travels through the root object to the GUI and how the
 * answer comes back. ConductorCallBackFunc hands a record to the send function and blocks its
 * thread until a reply slot ends the question, so most tests ask through an Asker thread and
 * answer from the test thread, while others answer inside the send function itself. The tests also
 * cover records that are refused, the lock around the send function, and the release of the root
 * with a question open. The last group adds the shared call pool, from which a cancel naming an
 * object removes that object's queued calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "QuestionGui.h"
#include "TestFeature.h"
#include "frame/Conductor.h"
#include "frame/Executor.h"

namespace {

// A question of the back end on a thread of its own.
class Asker {
public:
    // The in/out value is copied into the Asker, so the caller's variable may go out of scope
    // while the question is still waiting. Whether a pointer was given is remembered apart from
    // the value, because a null pointer must reach the callback as null.
    Asker(CConductor* pRoot, DWORD dwCommand, const DWORD* pInOut = nullptr, UINT64 p1 = 0,
          DWORD p2 = 0, UINT64 p3 = 0)
        : m_bHasValue(pInOut != nullptr), m_dwValue(pInOut ? *pInOut : 0) {
        // The thread starts in the constructor's body, when the members it writes to are already
        // initialised.
        m_thread = std::thread([=, this] {
            m_dwResult = ConductorCallBackFunc(dwCommand, p1, p2, pRoot, p3,
                                               m_bHasValue ? &m_dwValue : nullptr);
        });
    }
    // Destroying a std::thread that is still joinable ends the program, so it is joined here. The
    // join lasts until the question has ended, which means a question must be answered, or its
    // root released, before its Asker leaves scope.
    ~Asker() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Blocks until the question has ended. Joining first also makes the thread's write to
    // m_dwResult visible here, and the joinable check lets Result and Value be called repeatedly.
    DWORD Result() {
        if (m_thread.joinable()) m_thread.join();
        return m_dwResult;
    }
    // The callback may write the value until it returns, so the thread is joined through Result
    // before the value is read.
    DWORD Value() {
        Result();
        return m_dwValue;
    }

private:
    bool m_bHasValue;
    DWORD m_dwValue;
    DWORD m_dwResult = 0;
    std::thread m_thread;
};

class BridgeTest : public ::testing::Test {
protected:
    // Send is handed over as a bare function address without an object, so the current QuestionGui
    // is set before the root can send and is cleared only after the root has been released.
    void SetUp() override {
        QuestionGui::Current() = &gui_;
        FeatureProbe::Reset();
        root_ = new CConductor;
        root_->SetSendMsgFunc(&QuestionGui::Send);
    }
    void TearDown() override {
        if (root_) {
            // Each test has to end all its questions. A test that releases the root itself sets
            // root_ to null and skips this check.
            EXPECT_EQ(root_->PendingQuestions(), 0u);
            root_->Release();
        }
        QuestionGui::Current() = nullptr;
    }

    QuestionGui gui_;
    CConductor* root_ = nullptr;
};

TEST_F(BridgeTest, EachReplySlotGivesTheBackEndItsWholeCode) {
    using Answer = std::function<DWORD(CConductor*, _QM_CONDUCTOR_MSG*)>;
    struct Case {
        const char* what;
        Answer answer;
        DWORD dwExpected;
    };
    const Case cases[] = {
        {"slot 8", [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode1(m); }, 0},
        {"slot 9", [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode9(m); },
         0x04F17112},
        {"slot 10", [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode3(m); }, 0},
        {"slot 11 without an object",
         [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCancel(m, nullptr); },
         0x03A17029},
        {"slot 12 flag 0",
         [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode4Or5(m, 0); }, 0x04017001},
        {"slot 12 flag 1",
         [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode4Or5(m, 1); }, 0x0431701F},
        {"slot 13 flag 0",
         [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode6Or7(m, 0); }, 0},
        {"slot 13 flag 7",
         [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode6Or7(m, 7); }, 0x04C17001},
        {"slot 14", [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->SetReplyCode8(m); },
         0x04917001},
        {"slot 35 alone", [](CConductor* r, _QM_CONDUCTOR_MSG* m) { return r->ReleaseReply(m); },
         0x0521731C},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Asker asker(root_, 0x40 + static_cast<DWORD>(n));
        // The cases share one root and one GUI, so the records pile up and case n finds its
        // question at position n.
        _QM_CONDUCTOR_MSG* pMsg = gui_.Question(n++);
        ASSERT_NE(pMsg, nullptr);
        EXPECT_EQ(c.answer(root_, pMsg), 0u);
        // Waiting for the result makes sure the question is over before the same record is
        // answered a second time below.
        EXPECT_EQ(asker.Result(), c.dwExpected);
        // The question has ended: the same record is refused now.
        EXPECT_EQ(QMErrorNumber(c.answer(root_, pMsg)), 581u);
    }
}

TEST_F(BridgeTest, TheGuiGetsTheRecordOfTheQuestion) {
    DWORD dwValue = 7;
    Asker asker(root_, 0x1234, &dwValue, 0x1122334455667788ull, 99, 0x8877665544332211ull);
    _QM_CONDUCTOR_MSG* pMsg = gui_.Question(0);
    ASSERT_NE(pMsg, nullptr);
    // The copy shows the record as it was sent, while pMsg is the live record that the GUI changes
    // further down.
    const _QM_CONDUCTOR_MSG seen = gui_.copies[0];
    EXPECT_EQ(seen.dwCommand, 0x1234u);
    EXPECT_EQ(seen.dwReplyCode, 0u);
    // The braces make a temporary, so EXPECT_EQ binds its reference to that and not to a field
    // inside the record.
    EXPECT_EQ(UINT64{seen.u64Param1}, 0x1122334455667788ull);
    EXPECT_EQ(seen.dwParam2, 99u);
    EXPECT_EQ(UINT64{seen.u64Param3}, 0x8877665544332211ull);
    EXPECT_EQ(seen.dwInOut, 7u);
    EXPECT_NE(seen.pEvent, nullptr);
    EXPECT_EQ(gui_.contexts[0], 0u);
    EXPECT_EQ(gui_.sizes[0], 8u);
    EXPECT_EQ(root_->PendingQuestions(), 1u);
    pMsg->dwInOut = 42;  // the GUI changes the value, then answers
    EXPECT_EQ(root_->SetReplyCode1(pMsg), 0u);
    EXPECT_EQ(asker.Result(), 0u);
    EXPECT_EQ(asker.Value(), 42u);
}

TEST_F(BridgeTest, WithoutAPointerTheValueStartsAtZeroAndIsNotWrittenBack) {
    // The question is answered inside the send function, so the callback can run on the test
    // thread without an Asker and still return.
    gui_.onQuestion = [this](_QM_CONDUCTOR_MSG* pMsg) {
        pMsg->dwInOut = 42;
        return root_->SetReplyCode3(pMsg);
    };
    EXPECT_EQ(ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr), 0u);
    EXPECT_EQ(gui_.copies[0].dwInOut, 0u);
}

TEST_F(BridgeTest, AReplyInsideTheSendFunctionEndsTheQuestionAtOnce) {
    DWORD dwSecond = 0;
    gui_.onQuestion = [&](_QM_CONDUCTOR_MSG* pMsg) {
        DWORD first = root_->SetReplyCode8(pMsg);
        dwSecond = root_->SetReplyCode1(pMsg);  // given twice: refused, code unchanged
        return first;
    };
    // The back end gets the code of slot 14, although the send function itself returned 0 and slot
    // 8 was tried afterwards.
    EXPECT_EQ(ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr), 0x04917001u);
    EXPECT_EQ(QMErrorNumber(dwSecond), 581u);
}

TEST_F(BridgeTest, QuestionsAreRefusedWithoutSendFunctionOrWhileClosing) {
    root_->SetSendMsgFunc(nullptr);
    EXPECT_EQ(QMErrorNumber(ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr)), 793u);
    root_->SetSendMsgFunc(&QuestionGui::Send);
    EXPECT_EQ(root_->SetClosing(), 0u);
    DWORD dwValue = 3;
    // A closing root refuses with the same number as one without a send function. The caller's
    // value keeps its 3, and the GUI sees neither question.
    EXPECT_EQ(QMErrorNumber(ConductorCallBackFunc(5, 0, 0, root_, 0, &dwValue)), 793u);
    EXPECT_EQ(dwValue, 3u);
    EXPECT_EQ(gui_.Count(), 0u);
    EXPECT_EQ(QMErrorNumber(ConductorCallBackFunc(5, 0, 0, nullptr, 0, nullptr)), 774u);
}

TEST_F(BridgeTest, ASendFunctionThatFailsOrThrowsEndsTheQuestion) {
    gui_.onQuestion = [](_QM_CONDUCTOR_MSG*) -> DWORD { return 0x00917055; };
    EXPECT_EQ(ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr), 0x00917055u);
    gui_.onQuestion = [](_QM_CONDUCTOR_MSG*) -> DWORD { throw std::runtime_error("gui"); };
    // The exception must not leave through the callback; it becomes error 793, whereas the error
    // code above is passed on unchanged.
    EXPECT_EQ(QMErrorNumber(ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr)), 793u);
    // The lock was given back: the send function can be replaced.
    root_->SetSendMsgFunc(&QuestionGui::Send);
    // A failed send whose question was answered all the same: the send's code.
    gui_.onQuestion = [this](_QM_CONDUCTOR_MSG* pMsg) -> DWORD {
        root_->SetReplyCode1(pMsg);
        return 0x00A17066;
    };
    EXPECT_EQ(ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr), 0x00A17066u);
}

TEST_F(BridgeTest, BadRecordsGiveErrorsAndTouchNothing) {
    _QM_CONDUCTOR_MSG forged;
    // The fill makes every field nonsense, the event pointer included, so a slot that trusted the
    // record would follow a wild pointer. The comparison at the end shows that nothing was written
    // to it either.
    std::memset(&forged, 0x5A, sizeof forged);
    _QM_CONDUCTOR_MSG before = forged;
    const std::function<DWORD(_QM_CONDUCTOR_MSG*)> slots[] = {
        [this](_QM_CONDUCTOR_MSG* m) { return root_->SetReplyCode1(m); },
        [this](_QM_CONDUCTOR_MSG* m) { return root_->SetReplyCode9(m); },
        [this](_QM_CONDUCTOR_MSG* m) { return root_->SetReplyCode3(m); },
        [this](_QM_CONDUCTOR_MSG* m) { return root_->SetReplyCancel(m, nullptr); },
        [this](_QM_CONDUCTOR_MSG* m) { return root_->SetReplyCode4Or5(m, 1); },
        [this](_QM_CONDUCTOR_MSG* m) { return root_->SetReplyCode6Or7(m, 1); },
        [this](_QM_CONDUCTOR_MSG* m) { return root_->SetReplyCode8(m); },
        [this](_QM_CONDUCTOR_MSG* m) { return root_->ReleaseReply(m); },
    };
    for (const auto& slot : slots) {
        EXPECT_EQ(QMErrorNumber(slot(nullptr)), 581u);
        EXPECT_EQ(QMErrorNumber(slot(&forged)), 581u);
    }
    EXPECT_EQ(std::memcmp(&forged, &before, sizeof forged), 0);

    // A question of another root object is not this one's to answer.
    CConductor* pOther = new CConductor;
    pOther->SetSendMsgFunc(&QuestionGui::Send);
    Asker asker(pOther, 9);
    _QM_CONDUCTOR_MSG* pMsg = gui_.Question(0);
    ASSERT_NE(pMsg, nullptr);
    EXPECT_EQ(QMErrorNumber(root_->SetReplyCode1(pMsg)), 581u);
    // The refusal by root_ left the question open, so its own root can still answer it. Result
    // then joins the thread before pOther is released.
    EXPECT_EQ(pOther->SetReplyCode8(pMsg), 0u);
    EXPECT_EQ(asker.Result(), 0x04917001u);
    pOther->Release();
}

TEST_F(BridgeTest, TheSendFunctionMayCallBackIntoTheRootObject) {
    FakeClock clock;
    ScopedClock scoped(&clock);
    root_->AddCreatorRowForTest(RowOf<ITestFeature, CTestFeature<ITestFeature>>());
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    void* pMade = nullptr;
    gui_.onQuestion = [&](_QM_CONDUCTOR_MSG* pMsg) {
        // Replacing the send function takes the lock exclusively on a thread
        // that holds it shared already; making an object takes it shared.
        root_->SetSendMsgFunc(&QuestionGui::Send);
        root_->CreateObject(60, &pMade);
        return root_->SetReplyCode4Or5(pMsg, 1);
    };
    EXPECT_EQ(ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr), 0x0431701Fu);
    ASSERT_NE(pMade, nullptr);
    // The object made during the send was given the send function that had just been set again.
    EXPECT_EQ(FeatureProbe::Get().pfnCallback, &QuestionGui::Send);
    static_cast<ITestFeature*>(pMade)->Release();
}

TEST_F(BridgeTest, SendsThatReplaceTheSendFunctionDoNotWaitForEachOther) {
    // Two questions at once; each send replaces the function only once both
    // sends are running, then answers.
    std::atomic<int> inside{0};
    // Each send spins until the other has started, so both must hold the lock shared at the same
    // time. If sends ran one after another, the first would never get past the loop.
    gui_.onQuestion = [&](_QM_CONDUCTOR_MSG* pMsg) {
        ++inside;
        while (inside.load() < 2) std::this_thread::yield();
        // The other send may still be holding the lock shared here. A replacement that waited for
        // all the holders would leave both threads waiting for each other.
        root_->SetSendMsgFunc(&QuestionGui::Send);
        return root_->SetReplyCode1(pMsg);
    };
    Asker first(root_, 1), second(root_, 2);
    EXPECT_EQ(first.Result(), 0u);
    EXPECT_EQ(second.Result(), 0u);
}

TEST_F(BridgeTest, ReplacingTheSendFunctionFromOutsideWaitsForTheRunningSends) {
    std::atomic<bool> release{false};
    gui_.onQuestion = [&](_QM_CONDUCTOR_MSG* pMsg) {
        while (!release) std::this_thread::yield();
        return root_->SetReplyCode1(pMsg);
    };
    Asker asker(root_, 1);
    // Once the question has reached the GUI its send is under way and stays there until release is
    // set, so the replacer starts against a running send.
    ASSERT_NE(gui_.Question(0), nullptr);
    std::atomic<bool> replaced{false};
    std::thread replacer([&] {
        root_->SetSendMsgFunc(nullptr);
        replaced = true;
    });
    // The yields give the replacer a chance to run; one that did not wait for the send would have
    // set the flag by now.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(replaced.load()) << "replaced while a send was running";
    // This has to come before the join: the replacer waits for the send, and the send waits for
    // this flag.
    release = true;
    replacer.join();
    EXPECT_EQ(asker.Result(), 0u);
    // No function now: the next question is refused.
    EXPECT_EQ(QMErrorNumber(ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr)), 793u);
}

TEST_F(BridgeTest, SeveralQuestionsAtOnceEachGetTheirOwnAnswer) {
    constexpr DWORD kCount = 8;
    std::vector<std::unique_ptr<Asker>> askers;
    for (DWORD i = 0; i < kCount; ++i) {
        DWORD dwValue = 100 + i;
        askers.push_back(std::make_unique<Asker>(root_, i, &dwValue));
    }
    // All eight questions are open before the first is answered. The threads arrive in no fixed
    // order, so position i in the GUI's lists need not be command i.
    for (DWORD i = 0; i < kCount; ++i) ASSERT_NE(gui_.Question(i), nullptr);
    EXPECT_EQ(root_->PendingQuestions(), kCount);
    // Answered in the reverse order of arrival, each by its own command.
    for (DWORD i = kCount; i-- > 0;) {
        _QM_CONDUCTOR_MSG* pMsg = gui_.questions[i];
        DWORD dwCommand = gui_.copies[i].dwCommand;
        // The answer is worked out from the record's own copy, so a mix-up between questions would
        // show. Command 3 arrives with 103, gets 206 back and, being odd, the code of slot 12 with
        // flag 1.
        pMsg->dwInOut = gui_.copies[i].dwInOut * 2;
        EXPECT_EQ(dwCommand % 2 ? root_->SetReplyCode4Or5(pMsg, 1) : root_->SetReplyCode1(pMsg),
                  0u);
    }
    for (DWORD i = 0; i < kCount; ++i) {
        EXPECT_EQ(askers[i]->Result(), i % 2 ? 0x0431701Fu : 0u) << i;
        EXPECT_EQ(askers[i]->Value(), (100 + i) * 2) << i;
    }
}

TEST_F(BridgeTest, AQuestionWhileTheSendFunctionIsReplacedGetsACode) {
    gui_.onQuestion = [this](_QM_CONDUCTOR_MSG* pMsg) { return root_->SetReplyCode1(pMsg); };
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        while (!stop) {
            root_->SetSendMsgFunc(nullptr);
            root_->SetSendMsgFunc(&QuestionGui::Send);
        }
    });
    std::vector<std::thread> askers;
    std::atomic<int> answered{0}, refused{0}, other{0};
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                DWORD code = ConductorCallBackFunc(5, 0, 0, root_, 0, nullptr);
                if (code == 0)
                    ++answered;
                else if (QMErrorNumber(code) == 793)
                    ++refused;
                else
                    ++other;
            }
        });
    }
    // The askers are joined before stop is set, so the function goes on being replaced during all
    // 200 questions. How many are answered and how many refused depends on timing; only the sum is
    // fixed, 4 threads of 50 each.
    for (auto& t : askers) t.join();
    stop = true;
    replacer.join();
    EXPECT_EQ(answered + refused, 200);
    EXPECT_EQ(other, 0);
}

TEST_F(BridgeTest, DestroyingTheRootReleasesItsWaitingQuestions) {
    DWORD dwValue = 1;
    Asker asker(root_, 5, &dwValue);
    ASSERT_NE(gui_.Question(0), nullptr);
    // The thread is still blocked in the callback when the root goes. It comes back with the same
    // code as a bare ReleaseReply, and its value is still the 1 it was asked with.
    root_->Release();
    root_ = nullptr;
    EXPECT_EQ(asker.Result(), 0x0521731Cu);
    EXPECT_EQ(asker.Value(), 1u);
}

// A call queued on the shared pool for an owner; never run in these tests.
class CQueuedCall : public FunctorExecutor<unsigned int> {
public:
    unsigned int Execute() override { return 0; }
};

// The pool is shared by the whole process, so these tests pause it to keep queued calls from
// running and empty it before they start. TearDown empties it again before lifting the pause;
// otherwise calls left by a test would be run.
class CancelReplyTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        pool_.SetPaused(1);
        std::vector<void*> stale;
        pool_.DrainQueue(&stale, nullptr);
    }
    void TearDown() override {
        std::vector<void*> left;
        pool_.DrainQueue(&left, nullptr);
        pool_.SetPaused(0);
        BridgeTest::TearDown();
    }
    // Queues one call per owner given, in order; their pointer values.
    std::vector<void*> Queue(const std::vector<const void*>& owners) {
        std::vector<void*> calls;
        for (const void* pOwner : owners) {
            auto* pCall = new CQueuedCall;
            calls.push_back(pCall);
            pool_.QueueCall(pCall, pOwner);
        }
        return calls;
    }
    // The calls queued now, in order: read through a selection that keeps
    // every call.
    std::vector<void*> Queued() {
        std::vector<void*> seen;
        // Returning false keeps a call in the queue, so this drain only looks. No list is passed
        // for removed calls, as none are removed.
        CExecutorPool::Selection look = [&](const FunctorExecutor<unsigned int>* pCall,
                                            const void*) {
            seen.push_back(const_cast<FunctorExecutor<unsigned int>*>(pCall));
            return false;
        };
        pool_.DrainQueue(nullptr, &look);
        return seen;
    }

    // Asks one question and answers it with a cancel naming the object.
    void CancelOneQuestion(IUICommon* pObject) {
        Asker asker(root_, 5);
        _QM_CONDUCTOR_MSG* pMsg = gui_.Question(0);
        // A fatal assertion leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(pMsg, nullptr);
        EXPECT_EQ(root_->SetReplyCancel(pMsg, pObject), 0u);
        EXPECT_EQ(asker.Result(), 0x03A17029u);
    }

    CExecutorPool& pool_ = CExecutorPool::GetShared();
};

TEST_F(CancelReplyTest, WithAnObjectOnlyItsQueuedCallsLeaveTheQueue) {
    IUICommon* pA = new CTestFeature<ITestFeature>;
    IUICommon* pB = new CTestFeature<ITestFeature>;
    // Calls 0, 2 and 5 belong to pA. They must reach it in one list in queue order, while calls 1,
    // 3 and 4, among them the one without an owner, keep their places relative to each other.
    std::vector<void*> calls = Queue({pA, pB, pA, nullptr, pB, pA});
    ASSERT_NO_FATAL_FAILURE(CancelOneQuestion(pA));
    ASSERT_EQ(FeatureProbe::Get().removedLists.size(), 1u);
    EXPECT_EQ(FeatureProbe::Get().removedLists[0],
              (std::vector<void*>{calls[0], calls[2], calls[5]}));
    EXPECT_EQ(Queued(), (std::vector<void*>{calls[1], calls[3], calls[4]}));
    pA->Release();
    pB->Release();
}

TEST_F(CancelReplyTest, WithoutAnObjectOrForAStaleRecordNothingLeavesTheQueue) {
    IUICommon* pA = new CTestFeature<ITestFeature>;
    std::vector<void*> calls = Queue({pA, nullptr, pA});
    Asker asker(root_, 5);
    _QM_CONDUCTOR_MSG* pMsg = gui_.Question(0);
    ASSERT_NE(pMsg, nullptr);
    // The asker gets the same cancel code as with an object; only the queue is left alone.
    EXPECT_EQ(root_->SetReplyCancel(pMsg, nullptr), 0u);
    EXPECT_EQ(asker.Result(), 0x03A17029u);
    EXPECT_EQ(Queued(), calls);
    // The question has ended: a late cancel with the object does nothing.
    EXPECT_EQ(QMErrorNumber(root_->SetReplyCancel(pMsg, pA)), 581u);
    EXPECT_EQ(Queued(), calls);
    EXPECT_TRUE(FeatureProbe::Get().removedLists.empty());
    pA->Release();
}

// A queued call that notes its own deletion.
class CNotedCall : public FunctorExecutor<unsigned int> {
public:
    // The list is borrowed and written to by the destructor, so it must outlive every call that
    // points to it.
    explicit CNotedCall(std::vector<void*>* pDeleted) : m_pDeleted(pDeleted) {}
    ~CNotedCall() override { m_pDeleted->push_back(this); }
    unsigned int Execute() override { return 0; }

private:
    std::vector<void*>* m_pDeleted;
};

TEST_F(CancelReplyTest, TheCallsNamedToTheObjectAreDeletedOnlyAfterItHasForgottenThem) {
    // The values handed to slot 19 key the object's map of queued calls: were
    // the calls already deleted, a call queued meanwhile could have been given
    // one of their addresses, and the object would forget that call instead.
    IUICommon* pA = new CTestFeature<ITestFeature>;
    std::vector<void*> deleted;
    std::vector<void*> calls;
    for (int i = 0; i < 2; ++i) {
        auto* pCall = new CNotedCall(&deleted);
        calls.push_back(pCall);
        pool_.QueueCall(pCall, pA);
    }
    // The list starts with one null entry so that finding it empty later proves two things:
    // onRemove did run, and no call had been deleted by then.
    std::vector<void*> deletedAtRemoval{nullptr};
    FeatureProbe::Get().onRemove = [&](const std::vector<void*>&) { deletedAtRemoval = deleted; };
    ASSERT_NO_FATAL_FAILURE(CancelOneQuestion(pA));
    ASSERT_EQ(FeatureProbe::Get().removedLists.size(), 1u);
    EXPECT_EQ(FeatureProbe::Get().removedLists[0], calls);
    EXPECT_TRUE(deletedAtRemoval.empty());
    EXPECT_EQ(deleted, calls);  // deleted unrun afterwards, in queue order
    EXPECT_TRUE(Queued().empty());
    // The function refers to locals of this test and the probe outlives them, so it is cleared
    // before they go.
    FeatureProbe::Get().onRemove = nullptr;
    pA->Release();
}

}  // namespace
