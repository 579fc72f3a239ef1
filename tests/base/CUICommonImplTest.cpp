// The common feature mixin through a small feature class of the tests' own,
// against the simulated back end: initialisation, callback, progress and
// cancel at once and in the background, the map of queued calls, and the
// life of queued calls whose object is released.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CmdPack/SimControl.h"
#include "TestSupport.h"
#include "base/BaseTestSupport.h"
#include "base/CommonSlotsFixture.h"
#include "base/CUICommonImpl.h"
#include "frame/CommandPackLoader.h"
#include "frame/Executor.h"
#include "threads/Gate.h"

using base_test::Eventually;
using base_test::Inbox;
using base_test::Sim;
using base_test::U32At;
using common_test::Log;
using threads_test::Gate;
using threads_test::kLongWaitMs;

namespace {

constexpr DWORD kType = 7;  // the test feature's object-type id
constexpr DWORD kStamp = 6000000;
constexpr GUID kSomeTask = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// The number of log lines written since the last Clear whose text holds `what`.
size_t LogLinesWith(const std::string& what) {
    size_t n = 0;
    for (const CodeLogLine& line : Log()->Lines()) n += line.text.find(what) != std::string::npos;
    return n;
}

// Counts destructions and lets a test wait for one.
struct Lifetimes {
    std::atomic<int> destroyed{0};
    Gate gone;
};

// A feature of the tests' own: the mixin over IUICommon, plus bodies of its
// own level that wait at gates and then write to a field of this level.
class CTestFeature : public CUICommonImpl<IUICommon> {
public:
    explicit CTestFeature(Lifetimes* pLife = nullptr, DWORD dwType = kType)
        : m_pLife(pLife), m_dwType(dwType) {}
    ~CTestFeature() override {
        m_trace.push_back(-1);
        if (m_pLife) {
            ++m_pLife->destroyed;
            m_pLife->gone.Open();
        }
    }

    DWORD GetType() override { return m_dwType; }

    _QM_PROGRESS_INFO Cache() const {
        _QM_PROGRESS_INFO r;
        CopyProgressCache(&r);
        return r;
    }
    const BYTE* Context() const { return m_CommonContext; }
    size_t MapSize() const { return m_queuedCalls.MapSize(); }
    bool Destroying() const { return m_dwDestroyed.load() != 0; }
    // The progress of an operation of the feature's own type.
    DWORD OwnProgress(_QM_PROGRESS_INFO& info, DWORD dwType, DWORD dwMsgId, void* lpContext) {
        return QueryProgressOfType(kSomeTask, info, dwType, kStamp, dwMsgId, lpContext);
    }

    DWORD QueueWait(Gate* pEntered, Gate* pGo, bool bTracked) {
        return bTracked ? QueueTrackedCall(&CTestFeature::TrackedWait, pEntered, pGo)
                        : QueueUntrackedCall(&CTestFeature::UntrackedWait, pEntered, pGo);
    }
    size_t Ran() const {
        std::lock_guard<std::mutex> g(m_traceLock);
        return m_trace.size();
    }

private:
    DWORD TrackedWait(Gate* pEntered, Gate* pGo, HANDLE) { return UntrackedWait(pEntered, pGo); }
    DWORD UntrackedWait(Gate* pEntered, Gate* pGo) {
        pEntered->Open();
        pGo->WaitOpen();
        std::lock_guard<std::mutex> g(m_traceLock);
        m_trace.push_back(1);
        return 0;
    }

    Lifetimes* m_pLife;
    DWORD m_dwType;
    mutable std::mutex m_traceLock;
    std::vector<int> m_trace;
};

class CommonMixinTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = Make();
        InitFeature(obj_);
    }
    void TearDown() override {
        CExecutorPool::GetShared().SetPaused(0);
        if (obj_) {
            obj_->WaitForAllThreadExit();
            obj_->Release();
        }
        BackEndTest::TearDown();
    }

    CTestFeature* Make(Lifetimes* pLife = nullptr, DWORD dwType = kType) {
        auto* p = new CTestFeature(pLife, dwType);
        p->SetCallBack(&Inbox::Callback);
        return p;
    }
    // Blocks slot `dwSlot` for its next call.
    void BlockNext(DWORD dwSlot) {
        SimScript s;
        s.bUseCode = false;
        s.bBlock = true;
        Sim()->Script(dwSlot, s);
    }
    // Pauses the shared pool and queues two background progress queries of
    // obj_ (message ids 1 and 2).
    void QueueTwoProgressQueriesPaused() {
        CExecutorPool::GetShared().SetPaused(1);
        _QM_PROGRESS_INFO info{};
        ASSERT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 1, &inbox_), 0u);
        ASSERT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 2, &inbox_), 0u);
    }

    CTestFeature* obj_ = nullptr;
    Inbox inbox_;
    GUID anyTask_ = kSomeTask;
};

// --- Initialisation and the plain slots.

TEST_F(CommonMixinTest, InitWithANullCommandPackAnswers12AndChangesNothing) {
    CTestFeature* fresh = Make();
    EXPECT_EQ(QMErrorNumber(fresh->Init(nullptr, Sim()->Machine().commonContext.data())), 12u);
    EXPECT_EQ(fresh->Context()[0], 0);
    EXPECT_EQ(QMErrorNumber(fresh->CancelTask(nullptr, kStamp, 0, nullptr)), 773u);
    EXPECT_EQ(QMErrorNumber(fresh->GetCommonContext()), 773u);
    EXPECT_EQ(Sim()->Journal().size(), 0u);
    fresh->Release();
}

TEST_F(CommonMixinTest, InitWithAContextCopiesExactly4716BytesAndAsksNothing) {
    CTestFeature* fresh = Make();
    // Exactly 4716 bytes: AddressSanitizer would see a read beyond them.
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE);
    for (size_t i = 0; i < context.size(); ++i) context[i] = static_cast<BYTE>(i * 13 + 1);
    EXPECT_EQ(fresh->Init(pack_, context.data()), 0u);
    EXPECT_EQ(std::memcmp(fresh->Context(), context.data(), context.size()), 0);
    EXPECT_EQ(Sim()->Journal().size(), 0u);
    fresh->Release();
}

TEST_F(CommonMixinTest, InitWithoutAContextFetchesItFromTheBackEnd) {
    CTestFeature* fresh = Make();
    EXPECT_EQ(fresh->Init(pack_, nullptr), 0u);
    const auto& expected = Sim()->Machine().commonContext;
    EXPECT_EQ(std::memcmp(fresh->Context(), expected.data(), expected.size()), 0);
    auto calls = Sim()->CallsOf(129);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    EXPECT_EQ(U32At(calls[0].bytes, 4), QM_COMMON_CONTEXT_SIZE);

    FailNext(129, 0x123);  // a failed fetch answers the back end's code
    EXPECT_EQ(fresh->Init(pack_, nullptr), 0x123u);
    fresh->Release();
}

TEST_F(CommonMixinTest, TheObjectHoldsItsOwnReferenceToItsCommandPack) {
    const int base = Sim()->LiveObjects();
    ICommandPack* first = CreateCommandPackObject("CmdPack");
    ICommandPack* second = CreateCommandPackObject("CmdPack");
    ASSERT_TRUE(first && second);
    CTestFeature* fresh = Make();
    ASSERT_EQ(fresh->Init(first, Sim()->Machine().commonContext.data()), 0u);
    first->Release();  // the giver lets its own reference go
    EXPECT_EQ(Sim()->LiveObjects(), base + 2);
    _QM_PROGRESS_INFO info{};
    EXPECT_EQ(fresh->GetProgressInfo(anyTask_, info, kStamp, 0, nullptr), 0u);

    // A second Init takes the new pack and lets the first go, once.
    ASSERT_EQ(fresh->Init(second, Sim()->Machine().commonContext.data()), 0u);
    EXPECT_EQ(Sim()->LiveObjects(), base + 1);
    ASSERT_EQ(fresh->Init(second, Sim()->Machine().commonContext.data()), 0u);
    second->Release();
    EXPECT_EQ(Sim()->LiveObjects(), base + 1);
    EXPECT_EQ(fresh->GetProgressInfo(anyTask_, info, kStamp, 0, nullptr), 0u);
    fresh->Release();
    EXPECT_EQ(Sim()->LiveObjects(), base);
}

TEST_F(CommonMixinTest, DefaultSlotsAnswerTheirFixedCodes) {
    EXPECT_EQ(QMErrorNumber(obj_->SetMode(1)), 778u);
    EXPECT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_EQ(obj_->FillTaskInfo(nullptr), 0u);
    EXPECT_EQ(obj_->SetOptionFlag(5), 0u);
    EXPECT_EQ(QMErrorNumber(obj_->RefreshInfo('C', nullptr)), 797u);
    EXPECT_EQ(Sim()->Journal().size(), 0u);
}

TEST_F(CommonMixinTest, ElapsedTicksCountFromConstructionOnThePlatformClock) {
    FakeClock clock;
    ScopedClock scoped(&clock);
    CTestFeature* fresh = Make();
    clock.Advance(1234);
    EXPECT_EQ(fresh->GetElapsedTicks(), 1234u);
    fresh->Release();
}

TEST_F(CommonMixinTest, PostQueryPathAsksSlot169OnlyWithACommandPack) {
    CTestFeature* fresh = Make();
    fresh->PostQueryPath();
    EXPECT_EQ(Sim()->CountOf(169), 0u);
    fresh->Release();

    obj_->PostQueryPath();
    auto calls = Sim()->CallsOf(169);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 520u);
}

// --- The GUI callback.

TEST_F(CommonMixinTest, CallbackIsKeptAgainstNullAndAbsentOneAnswersZero) {
    CTestFeature* bare = new CTestFeature;
    int data = 5;
    EXPECT_EQ(bare->NotifyCallback(&inbox_, 1, &data, 4), 0u);
    EXPECT_EQ(inbox_.Packets().size(), 0u);
    bare->Release();

    inbox_.SetAnswer(42);
    obj_->SetCallBack(nullptr);  // keeps the callback set before
    EXPECT_EQ(obj_->NotifyCallback(&inbox_, 9, &data, 4), 42u);
    auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, 9u);
    EXPECT_EQ(packets[0].dwSize, 4u);
    EXPECT_EQ(U32At(packets[0].bytes, 0), 5u);
}

// --- Progress.

TEST_F(CommonMixinTest, SynchronousProgressFollowsTheOperationAndCachesSuccessOnly) {
    const DWORD states[] = {3, 4, 5, 5};
    for (DWORD expected : states) {
        _QM_PROGRESS_INFO info{};
        ASSERT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(std::memcmp(info.szMagic, "BSBF", 4), 0);
        EXPECT_EQ(info.dwState, expected);
        _QM_PROGRESS_INFO cached = obj_->Cache();
        EXPECT_EQ(std::memcmp(&cached, &info, sizeof info), 0);
    }
    auto calls = Sim()->CallsOf(96);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args[0], kType);  // the object's own type
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 600u);

    // A failure: the caller's record holds what the back end wrote, the
    // cache keeps the last good record.
    const _QM_PROGRESS_INFO before = obj_->Cache();
    FailNext(96, 0x00517123, std::vector<uint8_t>(600, 0xAB));
    _QM_PROGRESS_INFO info{};
    EXPECT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 0, nullptr), 0x00517123u);
    EXPECT_EQ(info.dwState, 0xABABABABu);
    const _QM_PROGRESS_INFO after = obj_->Cache();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
}

TEST_F(CommonMixinTest, ProgressWithoutCommandPackAnswersTheFixedCode) {
    CTestFeature* fresh = Make();
    _QM_PROGRESS_INFO info{};
    EXPECT_EQ(fresh->GetProgressInfo(anyTask_, info, kStamp, 0, nullptr), 0x2AA17305u);
    EXPECT_EQ(fresh->GetProgressInfo(anyTask_, info, kStamp, 77, &inbox_), 0x2AA17305u);
    EXPECT_EQ(fresh->Cache().dwState, 3u);  // the cache as constructed
    fresh->Release();
}

TEST_F(CommonMixinTest, FeaturesAskTheProgressOfAnOperationTypeOfTheirOwn) {
    _QM_PROGRESS_INFO info{};
    EXPECT_EQ(obj_->OwnProgress(info, 18, 0, nullptr), 0u);
    EXPECT_EQ(obj_->OwnProgress(info, 18, 5, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    auto calls = Sim()->CallsOf(96);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[0], 18u);
    EXPECT_EQ(calls[1].args[0], 18u);
}

// A null record or task id through the binary interface, as a caller may
// pass one; built here without the null checks of the sanitizer.
__attribute__((no_sanitize("null"))) DWORD ProgressWithNulls(IUICommon* p, bool bNullTask,
                                                             DWORD dwMsgId, void* lpContext,
                                                             _QM_PROGRESS_INFO* pInfo) {
    GUID* volatile pTask = bNullTask ? nullptr : const_cast<GUID*>(&kSomeTask);
    return p->GetProgressInfo(*pTask, *pInfo, kStamp, dwMsgId, lpContext);
}
__attribute__((no_sanitize("null"))) void RemoveNullList(IUICommon* p) {
    std::vector<void*>* volatile pList = nullptr;
    p->RemoveExecutorList(*pList);
}

TEST_F(CommonMixinTest, NullRecordOrTaskIdGetsACodeNotACrash) {
    _QM_PROGRESS_INFO* volatile pNull = nullptr;
    EXPECT_EQ(QMErrorNumber(ProgressWithNulls(obj_, false, 0, nullptr, pNull)), 581u);
    EXPECT_EQ(Sim()->CountOf(96), 0u);
    _QM_PROGRESS_INFO info{};
    EXPECT_EQ(ProgressWithNulls(obj_, true, 0, nullptr, &info), 0u);  // the task id is not read
    // The background form reads neither.
    EXPECT_EQ(ProgressWithNulls(obj_, true, 3, &inbox_, pNull), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    RemoveNullList(obj_);
}

TEST_F(CommonMixinTest, AsynchronousProgressAnswersAtOnceAndPostsThe608BytePacket) {
    Log()->Clear();
    // The body's entry line goes to the log: the host's standard output is its own.
    testing::internal::CaptureStdout();
    BlockNext(96);
    _QM_PROGRESS_INFO info{};
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 4665, &inbox_), 0u);
    ASSERT_TRUE(Eventually([] { return Sim()->BlockedIn(96) == 1; }));  // answered while blocked
    EXPECT_EQ(obj_->MapSize(), 1u);
    Sim()->Unblock(96);
    ASSERT_TRUE(inbox_.WaitFor(1));
    obj_->WaitForAllThreadExit();
    EXPECT_EQ(obj_->MapSize(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(LogLinesWith("[Conductor] GetProgressInfoInThread entry"), 1u);

    auto p = inbox_.Packets()[0];
    EXPECT_EQ(p.dwMsgId, 4665u);
    ASSERT_EQ(p.dwSize, 608u);
    EXPECT_EQ(U32At(p.bytes, 0), 0u);    // the code
    EXPECT_EQ(U32At(p.bytes, 4), 600u);  // the payload size
    EXPECT_EQ(std::memcmp(p.bytes.data() + 8, "BSBF", 4), 0);
    EXPECT_EQ(U32At(p.bytes, 8 + 52), 3u);
    EXPECT_EQ(obj_->Cache().dwState, 3u);
    EXPECT_EQ(info.dwState, 0x5A5A5A5Au);  // the caller's record is not written
}

TEST_F(CommonMixinTest, FailedBackgroundProgressPostsAMadeUpFinishedRecord) {
    _QM_PROGRESS_INFO info{};
    ASSERT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 0, nullptr), 0u);  // caches state 3
    const _QM_PROGRESS_INFO before = obj_->Cache();
    FailNext(96, 0x0071700A, std::vector<uint8_t>(600, 0xCD));
    EXPECT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 12, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    auto p = inbox_.Packets()[0];
    ASSERT_EQ(p.dwSize, 608u);
    EXPECT_EQ(U32At(p.bytes, 0), 0x0071700Au);
    EXPECT_EQ(std::memcmp(p.bytes.data() + 8, "BSBF", 4), 0);
    EXPECT_EQ(U32At(p.bytes, 8 + 48), 0x0071700Au);
    EXPECT_EQ(U32At(p.bytes, 8 + 52), 5u);
    const _QM_PROGRESS_INFO after = obj_->Cache();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
}

// --- Cancel.

TEST_F(CommonMixinTest, SynchronousCancelSendsTheTypeAndTheTaskId) {
    struct Row {
        const GUID* pTask;
        DWORD dwExpectedType;
    } rows[] = {
        {&QM_CONTINUOUS_BACKUP_TASK_ID, 46},  // the fixed id whatever the object's type
        {&kSomeTask, kType},
        {nullptr, kType},
    };
    for (const Row& row : rows) {
        Sim()->ClearJournal();
        EXPECT_EQ(obj_->CancelTask(row.pTask, kStamp, 0, nullptr), 0u);
        auto calls = Sim()->CallsOf(97);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], kStamp);
        EXPECT_EQ(calls[0].args[1], row.dwExpectedType);
        ASSERT_EQ(calls[0].bytes.size(), 20u);
        EXPECT_EQ(U32At(calls[0].bytes, 0), 0u);
        const GUID sent = [&] {
            GUID g;
            std::memcpy(&g, calls[0].bytes.data() + 4, 16);
            return g;
        }();
        EXPECT_TRUE(sent == (row.pTask ? *row.pTask : GUID{}));
    }
    // The back end's operation of the type was stopped.
    _QM_PROGRESS_INFO info{};
    ASSERT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(info.dwState, 5u);
    EXPECT_EQ(QMErrorNumber(info.dwResult), 26u);
}

TEST_F(CommonMixinTest, BackgroundCancelSendsTheObjectsTypeAndPostsAnEightBytePacket) {
    const GUID fixed = QM_CONTINUOUS_BACKUP_TASK_ID;
    FailNext(97, 0x00317042);
    EXPECT_EQ(obj_->CancelTask(&fixed, kStamp, 31, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    auto calls = Sim()->CallsOf(97);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[1], kType);
    auto p = inbox_.Packets()[0];
    EXPECT_EQ(p.dwMsgId, 31u);
    ASSERT_EQ(p.dwSize, 8u);
    EXPECT_EQ(U32At(p.bytes, 0), 0x00317042u);
    EXPECT_EQ(U32At(p.bytes, 4), 0u);

    CTestFeature* fresh = Make();  // no command pack: the packet carries 773
    EXPECT_EQ(fresh->CancelTask(nullptr, kStamp, 32, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(2));
    EXPECT_EQ(QMErrorNumber(U32At(inbox_.Packets()[1].bytes, 0)), 773u);
    EXPECT_EQ(Sim()->CountOf(97), 1u);
    fresh->WaitForAllThreadExit();
    fresh->Release();
}

TEST_F(CommonMixinTest, CacheShowsCancelledBeforeTheBackEndAnswers) {
    for (DWORD dwMsgId : {0u, 40u}) {
        BlockNext(97);
        std::thread gui([&] { obj_->CancelTask(&anyTask_, kStamp, dwMsgId, &inbox_); });
        ASSERT_TRUE(Eventually([] { return Sim()->BlockedIn(97) == 1; }));
        const _QM_PROGRESS_INFO cached = obj_->Cache();
        EXPECT_EQ(QMErrorNumber(cached.dwResult), 26u);
        EXPECT_EQ(cached.dwState, 5u);
        Sim()->Unblock(97);
        gui.join();
        obj_->WaitForAllThreadExit();
    }
}

// --- Queued calls of several objects.

TEST_F(CommonMixinTest, CancelAllTasksTakesOutOnlyItsOwnCalls) {
    CTestFeature* other = Make(nullptr, 9);
    ASSERT_EQ(other->Init(pack_, Sim()->Machine().commonContext.data()), 0u);
    Inbox otherInbox;
    CExecutorPool& pool = CExecutorPool::GetShared();
    pool.SetPaused(1);
    _QM_PROGRESS_INFO info{};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 100 + i, &inbox_), 0u);
        ASSERT_EQ(other->GetProgressInfo(anyTask_, info, kStamp, 200 + i, &otherInbox), 0u);
    }
    ASSERT_EQ(obj_->CancelTask(&anyTask_, kStamp, 102, &inbox_), 0u);
    EXPECT_EQ(obj_->MapSize(), 3u);

    FailNext(10, 0x00417055);
    Log()->Clear();
    EXPECT_EQ(obj_->CancelAllTasks(), 0x00417055u);  // slot 10's answer
    EXPECT_EQ(Sim()->CountOf(10), 1u);
    EXPECT_EQ(obj_->MapSize(), 0u);
    // The map's size is logged before the removal.
    ASSERT_EQ(LogLinesWith("RemoveExecutorFromMap"), 1u);
    EXPECT_EQ(LogLinesWith("RemoveExecutorFromMap ListSize = 3, MapSize=3"), 1u);
    EXPECT_EQ(other->MapSize(), 2u);
    EXPECT_EQ(pool.QueuedCount(), 2u);
    obj_->WaitForAllThreadExit();  // nothing of its own left to wait for

    pool.SetPaused(0);
    other->WaitForAllThreadExit();
    ASSERT_TRUE(otherInbox.WaitFor(2));
    auto packets = otherInbox.Packets();
    EXPECT_EQ(packets[0].dwMsgId + packets[1].dwMsgId, 401u);  // 200 and 201, in any order
    EXPECT_EQ(inbox_.Packets().size(), 0u);                    // nothing for the calls taken out
    EXPECT_EQ(Sim()->CountOf(97), 0u);
    other->Release();

    CTestFeature* fresh = Make();  // without a command pack: 0, nothing asked
    Sim()->ClearJournal();
    EXPECT_EQ(fresh->CancelAllTasks(), 0u);
    EXPECT_EQ(Sim()->CountOf(10), 0u);
    fresh->Release();
}

TEST_F(CommonMixinTest, CallsTakenOutByOthersLeaveTheMapSoWaitingEnds) {
    CExecutorPool& pool = CExecutorPool::GetShared();
    ASSERT_NO_FATAL_FAILURE(QueueTwoProgressQueriesPaused());
    std::vector<void*> removed;
    const CExecutorPool::Selection mine = CExecutorPool::SelectOwner(obj_);
    pool.DrainQueue(&removed, &mine);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(obj_->MapSize(), 0u);
    obj_->WaitForAllThreadExit();
    pool.SetPaused(0);
}

TEST_F(CommonMixinTest, RemoveExecutorListForgetsTheNamedCallsOnly) {
    CExecutorPool& pool = CExecutorPool::GetShared();
    ASSERT_NO_FATAL_FAILURE(QueueTwoProgressQueriesPaused());
    // The pointer values of the queued calls, left queued.
    std::vector<void*> queued;
    const CExecutorPool::Selection look = [&](const FunctorExecutor<unsigned int>* pCall,
                                              const void*) {
        queued.push_back(const_cast<FunctorExecutor<unsigned int>*>(pCall));
        return false;
    };
    pool.DrainQueue(nullptr, &look);
    ASSERT_EQ(queued.size(), 2u);

    obj_->RemoveExecutorList({queued[0], reinterpret_cast<void*>(0x10)});
    EXPECT_EQ(obj_->MapSize(), 1u);
    obj_->RemoveExecutorList({queued[1]});
    EXPECT_EQ(obj_->MapSize(), 0u);
    obj_->WaitForAllThreadExit();
    pool.SetPaused(0);  // the calls still run, and find their entries gone
    ASSERT_TRUE(inbox_.WaitFor(2));
}

// --- Releasing an object whose calls are queued or running.

TEST_F(CommonMixinTest, ReleaseTakesOutQueuedCallsUnrun) {
    Lifetimes life;
    DWORD base = GetModuleRefCount();
    CTestFeature* p = Make(&life);
    ASSERT_EQ(p->Init(pack_, Sim()->Machine().commonContext.data()), 0u);
    CExecutorPool& pool = CExecutorPool::GetShared();
    pool.SetPaused(1);
    Gate entered, go;
    go.Open();
    _QM_PROGRESS_INFO info{};
    ASSERT_EQ(p->GetProgressInfo(anyTask_, info, kStamp, 1, &inbox_), 0u);
    ASSERT_EQ(p->CancelTask(nullptr, kStamp, 2, &inbox_), 0u);
    ASSERT_EQ(p->QueueWait(&entered, &go, true), 0u);
    ASSERT_EQ(p->QueueWait(&entered, &go, false), 0u);
    EXPECT_EQ(pool.QueuedCount(), 4u);

    p->Release();
    EXPECT_EQ(life.destroyed.load(), 1);
    EXPECT_EQ(pool.QueuedCount(), 0u);
    EXPECT_EQ(GetModuleRefCount(), base);
    pool.SetPaused(0);
    EXPECT_FALSE(entered.IsOpen());
    EXPECT_EQ(Sim()->CountOf(96) + Sim()->CountOf(97), 0u);
    EXPECT_EQ(inbox_.Packets().size(), 0u);
}

TEST_F(CommonMixinTest, ReleaseWaitsForRunningCallsWithOrWithoutMapEntry) {
    for (bool bTracked : {true, false}) {
        Lifetimes life;
        CTestFeature* p = Make(&life);
        Gate entered, go;
        ASSERT_EQ(p->QueueWait(&entered, &go, bTracked), 0u);
        ASSERT_TRUE(entered.WaitOpen());
        if (!bTracked) p->WaitForAllThreadExit();  // such a call is not waited for here
        std::thread gui([p] { p->Release(); });
        ASSERT_TRUE(Eventually([p] { return p->Destroying(); }));
        EXPECT_EQ(life.destroyed.load(), 0);  // the running call still holds it
        go.Open();
        gui.join();
        EXPECT_EQ(life.destroyed.load(), 1);
    }
}

TEST_F(CommonMixinTest, ProgressBodyOfAnObjectBeingDestroyedPostsNothing) {
    Lifetimes life;
    CTestFeature* p = Make(&life);
    ASSERT_EQ(p->Init(pack_, Sim()->Machine().commonContext.data()), 0u);
    BlockNext(96);
    _QM_PROGRESS_INFO info{};
    ASSERT_EQ(p->GetProgressInfo(anyTask_, info, kStamp, 8, &inbox_), 0u);
    ASSERT_TRUE(Eventually([] { return Sim()->BlockedIn(96) == 1; }));
    std::thread gui([p] { p->Release(); });
    ASSERT_TRUE(Eventually([p] { return p->Destroying(); }));
    Sim()->Unblock(96);
    gui.join();
    EXPECT_EQ(life.destroyed.load(), 1);
    EXPECT_EQ(inbox_.Packets().size(), 0u);
}

TEST_F(CommonMixinTest, AnswersThatWaitForQueuedCallsDoNotWaitForEachOther) {
    // Two queued calls answer at once on two workers; once both answers are
    // under way, each waits for the calls of an object (as a GUI does before
    // its last Release): of their own object, or each of the other's.
    struct Answer {
        static DWORD Callback(void* lpContext, DWORD, const void*, DWORD) {
            auto* self = static_cast<Answer*>(lpContext);
            ++*self->pInside;
            while (self->pInside->load() < 2) std::this_thread::yield();
            self->pWaitFor->WaitForAllThreadExit();
            self->waited = true;
            return 0;
        }
        CTestFeature* pWaitFor;
        std::atomic<int>* pInside;
        std::atomic<bool> waited{false};
    };
    CTestFeature* other = Make(nullptr, 9);
    ASSERT_EQ(other->Init(pack_, Sim()->Machine().commonContext.data()), 0u);
    obj_->SetCallBack(&Answer::Callback);
    other->SetCallBack(&Answer::Callback);
    for (bool bCrossed : {false, true}) {
        SCOPED_TRACE(bCrossed ? "each waits for the other object" : "both wait for their own");
        std::atomic<int> inside{0};
        // The first call is obj_'s; the second is obj_'s or the other's.
        Answer first{bCrossed ? other : obj_, &inside}, second{obj_, &inside};
        CTestFeature* pSecondCaller = bCrossed ? other : obj_;
        _QM_PROGRESS_INFO info{};
        ASSERT_EQ(obj_->GetProgressInfo(anyTask_, info, kStamp, 1, &first), 0u);
        ASSERT_EQ(pSecondCaller->GetProgressInfo(anyTask_, info, kStamp, 2, &second), 0u);
        EXPECT_TRUE(Eventually([&] { return first.waited && second.waited; }));
        // The GUI's own wait ends once both answers have been handed over.
        obj_->WaitForAllThreadExit();
        other->WaitForAllThreadExit();
        EXPECT_EQ(obj_->MapSize() + other->MapSize(), 0u);
    }
    other->Release();
}

TEST_F(CommonMixinTest, CallbackClosingTheObjectDefersDestructionToTheCallsEnd) {
    Lifetimes life;
    DWORD base = GetModuleRefCount();
    CTestFeature* p = Make(&life);
    ASSERT_EQ(p->Init(pack_, Sim()->Machine().commonContext.data()), 0u);
    // Another call of the object runs meanwhile: the callback's wait and the
    // destruction wait for it, but not for the call the callback runs in.
    Gate entered, go;
    ASSERT_EQ(p->QueueWait(&entered, &go, true), 0u);
    ASSERT_TRUE(entered.WaitOpen());

    // The GUI waits for the object's calls and lets it go from inside the callback.
    inbox_.CloseOnNextPacket(p);
    _QM_PROGRESS_INFO info{};
    ASSERT_EQ(p->GetProgressInfo(anyTask_, info, kStamp, 4665, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    EXPECT_EQ(life.destroyed.load(), 0);
    go.Open();
    ASSERT_TRUE(life.gone.WaitOpen());
    EXPECT_EQ(life.destroyed.load(), 1);
    EXPECT_TRUE(Eventually([&] { return GetModuleRefCount() == base; }));
}

}  // namespace
