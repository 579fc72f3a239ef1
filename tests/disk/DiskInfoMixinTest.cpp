// The disk-list mixin on a feature class of the tests' own: its one agent,
// the answers at once and queued, the drive-letter lookup, the rescan, and
// what the object does without a live list.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "CodeLogLines.h"
#include "DiskFeatureFixture.h"
#include "PostRecorder.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/DiskConvert.h"

namespace {

using namespace disk_test;

// The version passed with the queries. One test below sends kStamp + 1 to see that the caller's
// own value reaches the back end.
constexpr DWORD kStamp = QM_VERSION_STAMP;

// Joins the two interfaces a feature object offers, in the form the mixin expects as its innermost
// base.
class ITestDiskFeature : public IUICommon, public IUIDiskInfo {
public:
    static constexpr DWORD kTypeId = 62;
};

// Atomic because the last reference may be dropped on a pool thread while the test polls the
// count. It is not reset between tests, so compare it with a value read beforehand.
std::atomic<int> g_destroyed{0};

// Adds just a type number and the destruction count, so the behaviour seen in these tests comes
// from the mixin and the common base below it.
class CTestDiskFeature : public CUIDiskInfoImpl<CUICommonImpl<ITestDiskFeature>> {
public:
    DWORD GetType() override { return ITestDiskFeature::kTypeId; }

protected:
    // Being protected, it keeps tests from deleting the object directly; its life ends through
    // Release, which FeaturePtr calls.
    ~CTestDiskFeature() override { ++g_destroyed; }
};

class DiskInfoMixin : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_NE(Log(), nullptr);
        // Log checks should match lines written by the test itself and not those of the fixture's
        // set-up.
        Log()->Clear();
    }
    FeaturePtr<CTestDiskFeature> MakeFeature(bool bInit = true) {
        return Make<CTestDiskFeature>(bInit);
    }

    Recorder rec_;
};

// The entry of a virtual member in its class's table, as this platform's
// C++ ABI encodes a pointer to it (the entry's byte offset plus one).
template <class M>
size_t TableEntryOf(M pm) {
    // A member pointer takes two words here: the function part and an adjustment to the object's
    // address. The function part alone identifies the table entry.
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    static_assert(sizeof pm == sizeof rep);
    // The language has no cast from a member pointer to an integer, so the bytes are copied; the
    // assertion before it guards the assumed size.
    std::memcpy(&rep, &pm, sizeof rep);
    EXPECT_EQ(rep.ptr & 1, 1u) << "not a virtual member";
    // With 8-byte pointers a value of 17 means offset 16, which is entry 2.
    return (rep.ptr - 1) / sizeof(void*);
}

// A GUI built elsewhere calls the interface by its slots: the destructor
// (slot 0, two entries here: the complete and the deleting one) comes first,
// then slots 1 to 8 in order.
TEST(DiskInfoInterface, SlotsLieInSlotOrder) {
    const size_t entries[] = {
        TableEntryOf(&IUIDiskInfo::GetAllDiskInfos),  TableEntryOf(&IUIDiskInfo::GetDiskNum),
        TableEntryOf(&IUIDiskInfo::GetPartitionNum),  TableEntryOf(&IUIDiskInfo::GetDiskInfo),
        TableEntryOf(&IUIDiskInfo::GetPtInfo),        TableEntryOf(&IUIDiskInfo::GetPartitionInfo),
        TableEntryOf(&IUIDiskInfo::RefreshDiskAsync), TableEntryOf(&IUIDiskInfo::CreateDiskAgent),
    };
    // Slot and entry differ by one because the destructor fills entries 0 and 1: slot 1 is entry 2
    // and slot 8 is entry 9. Inserting or reordering a virtual member shifts these numbers and
    // breaks callers built against the old order.
    for (size_t slot = 1; slot <= 8; ++slot) EXPECT_EQ(entries[slot - 1], slot + 1) << slot;
}

// Takes each of the eight calls in turn as the first one on a fresh object. That call must create
// the agent, and a further round of all eight must leave the same agent in place. Their return
// codes are not examined, since creation is the subject.
TEST_F(DiskInfoMixin, FirstDiskSlotMakesTheOneAgentThatLaterSlotsUse) {
    using Slot = std::function<DWORD(CTestDiskFeature&)>;
    // Two entries, because GetAllDiskInfos accepts exactly the number of disks in the list and
    // this machine has two.
    _UI_DISK_INFO disks[2];
    _UI_PARTITION_INFO part;
    _PT_INFO pt;
    DWORD n = 0;
    const std::vector<std::pair<const char*, Slot>> slots = {
        {"GetAllDiskInfos", [&](CTestDiskFeature& f) { return f.GetAllDiskInfos(disks, 2); }},
        {"GetDiskNum", [&](CTestDiskFeature& f) { return f.GetDiskNum(&n, kStamp, 0, nullptr); }},
        {"GetPartitionNum",
         [&](CTestDiskFeature& f) { return f.GetPartitionNum(&n, 0, kStamp, 0, nullptr); }},
        {"GetDiskInfo",
         [&](CTestDiskFeature& f) { return f.GetDiskInfo(0, disks, kStamp, 0, nullptr); }},
        {"GetPtInfo", [&](CTestDiskFeature& f) { return f.GetPtInfo(0, 1, &pt); }},
        {"GetPartitionInfo",
         [&](CTestDiskFeature& f) { return f.GetPartitionInfo(0, 1, &part, kStamp, 0, nullptr); }},
        {"RefreshInfo", [&](CTestDiskFeature& f) { return f.RefreshInfo('C', &part); }},
        {"CreateDiskAgent", [&](CTestDiskFeature& f) { return f.CreateDiskAgent(); }},
    };
    for (const auto& first : slots) {
        SCOPED_TRACE(first.first);
        auto f = MakeFeature();
        ASSERT_EQ(f->GetDiskAgent(), nullptr);
        first.second(*f);
        CVirtualDiskAgent* pAgent = f->GetDiskAgent();
        ASSERT_NE(pAgent, nullptr);
        for (const auto& later : slots) later.second(*f);
        EXPECT_EQ(f->GetDiskAgent(), pAgent);
    }

    // The list outlives the objects: a new object answers from it.
    EXPECT_EQ(CVirtualDisk::GetInstance(nullptr), list_);
    // With the journal emptied, an empty slot list afterwards means that the new object's query
    // caused no back-end call.
    Ctl()->ClearJournal();
    auto f = MakeFeature();
    ASSERT_EQ(f->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(Slots().empty());
}

// Eight threads race to create the agent and load the list. They must end up with one agent
// pointer and the right count, while the back end sees command 34 once.
TEST_F(DiskInfoMixin, FirstQueriesFromSeveralThreadsShareOneAgent) {
    auto f = MakeFeature();
    std::vector<std::thread> threads;
    std::vector<CVirtualDiskAgent*> seen(8, nullptr);
    std::vector<DWORD> counts(8, 0);
    // Each thread writes to its own vector element, so no lock is needed; the results are read
    // after the joins.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            f->GetDiskNum(&counts[i], kStamp, 0, nullptr);
            seen[i] = f->GetDiskAgent();
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(counts[i], 2u);
    }
    EXPECT_EQ(Ctl()->CountOf(34), 1u) << "the list is loaded once";
}

TEST_F(DiskInfoMixin, DiskNumLoadsAnEmptyListOnceThenAnswersFromIt) {
    auto f = MakeFeature();
    DWORD n = 0;
    ASSERT_EQ(f->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{39, 30, 34, 35, 45, 45}));
    Ctl()->ClearJournal();
    // Reset so that the 2 expected below has to come from the second call and not from the first.
    n = 0;
    ASSERT_EQ(f->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(Slots().empty());
}

// The count has to match the list: 1 and 3 are refused with one error, a null buffer or a count of
// 0 with another. The query before the table loads the list, so there is a size of 2 to compare
// with.
TEST_F(DiskInfoMixin, AllDiskInfosTakesExactlyTheListsCount) {
    auto f = MakeFeature();
    DWORD n = 0;
    ASSERT_EQ(f->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    // One entry more than there are disks. The third keeps its 0xEE pattern and so shows that a
    // successful call stays within the two it was given.
    _UI_DISK_INFO infos[3];
    std::memset(infos, 0xEE, sizeof infos);
    const struct {
        _UI_DISK_INFO* pInfos;
        DWORD dwCount;
        DWORD dwError;
    } cases[] = {{infos, 1, QMERR_INVALID},
                 {infos, 3, QMERR_INVALID},
                 {nullptr, 2, QMERR_BAD_ARGUMENT},
                 {infos, 0, QMERR_BAD_ARGUMENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dwCount);
        EXPECT_EQ(QMErrorNumber(f->GetAllDiskInfos(c.pInfos, c.dwCount)), c.dwError);
    }
    EXPECT_EQ(+infos[0].cDiskNo, 0xEE) << "nothing written";
    EXPECT_TRUE(Logged(3,
                       "[Conductor] GetAllDiskInfos() has invalid parameters : nDiskNum = 1, "
                       "m_diskList.size = 2"));
    EXPECT_TRUE(Logged(3, "nDiskNum = 3, m_diskList.size = 2"));

    ASSERT_EQ(f->GetAllDiskInfos(infos, 2), 0u);
    EXPECT_EQ(+infos[1].cDiskNo, 1);
    EXPECT_EQ(+infos[1].cGpt, 1);
    EXPECT_EQ(+infos[2].cDiskNo, 0xEE);
}

// The callback is looked up when an answer is sent, not remembered when the agent is made.
// Replacing it between queries must therefore redirect later answers.
TEST_F(DiskInfoMixin, QueuedAnswersGoThroughTheCallbackTheObjectHoldsThen) {
    auto f = MakeFeature();
    // The agent is made before the GUI gives the object its callback.
    DWORD n = 0;
    ASSERT_EQ(f->GetPartitionNum(&n, 1, kStamp, 0, nullptr), 0u);
    f->SetCallBack(&FirstCallback);

    // A marker value: the queued form delivers its result in the post and must leave this variable
    // alone.
    DWORD count = 0xC0FFEE;
    ASSERT_EQ(f->GetDiskNum(&count, kStamp, 7, &rec_), 0u);
    ASSERT_TRUE(rec_.WaitFor(1));
    const Post p = rec_.Posts()[0];
    EXPECT_EQ(p.nCallback, 1);
    EXPECT_EQ(p.lpContext, &rec_);
    EXPECT_EQ(+p.dwMsgId, 7u);
    // Twelve bytes: a result code, the length of the data that follows, and the data itself, here
    // a 4-byte count of 2.
    ASSERT_EQ(p.bytes.size(), 12u);
    EXPECT_EQ(p.U32(0), 0u);
    EXPECT_EQ(p.U32(4), 4u);
    EXPECT_EQ(p.U32(8), 2u);
    EXPECT_EQ(count, 0xC0FFEEu) << "the queued form leaves the caller's variable";

    f->SetCallBack(&SecondCallback);
    _UI_DISK_INFO disk;
    ASSERT_EQ(f->GetDiskInfo(1, &disk, kStamp, 8, &rec_), 0u);
    // The output pointer may be null in the queued form because the partition arrives in the post.
    ASSERT_EQ(f->GetPartitionInfo(1, 2, nullptr, kStamp, 9, &rec_), 0u);
    ASSERT_TRUE(rec_.WaitFor(3));
    // The order of the two later answers is not assumed, so posts are told apart by message
    // number. Their length must be the 8-byte head plus the data length it states.
    for (const Post& q : rec_.Posts())
        if (q.dwMsgId != 7) {
            EXPECT_EQ(q.nCallback, 2) << q.dwMsgId;
            EXPECT_EQ(q.U32(0), 0u) << q.dwMsgId;
            EXPECT_EQ(q.bytes.size(), 8 + q.U32(4)) << q.dwMsgId;
        }
}

TEST_F(DiskInfoMixin, FreeSpaceAndEntriesTheListDoesNotHold) {
    auto f = MakeFeature();
    DWORD n = 0;
    ASSERT_EQ(f->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    // This brings the partitions of disk 0 into the list. Without it the checks below could not
    // show that free space is answered without a back-end call.
    ASSERT_EQ(f->GetPartitionNum(&n, 0, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(n, 4u);
    Ctl()->ClearJournal();

    _PT_INFO pt;
    std::memset(&pt, 0xAB, sizeof pt);
    EXPECT_EQ(QMErrorNumber(f->GetPtInfo(0, 3, &pt)), QMERR_UNALLOCATED);
    EXPECT_EQ(+pt.cPartNo, 3) << "copied out all the same";
    EXPECT_EQ(+pt.cAllocated, 0);
    _UI_PARTITION_INFO part;
    std::memset(&part, 0xAB, sizeof part);
    EXPECT_EQ(QMErrorNumber(f->GetPartitionInfo(0, 3, &part, kStamp, 0, nullptr)),
              QMERR_UNALLOCATED);
    EXPECT_EQ(+part.szLabel[0], u'*');
    EXPECT_EQ(+part.szLabel[1], 0);
    EXPECT_EQ(+part.u64FreeBytes, +part.u64TotalBytes);
    EXPECT_EQ(+part.u64UsedBytes, 0u);
    EXPECT_TRUE(Slots().empty()) << "free space is answered from the list";

    // What the list does not hold is asked of the back end, which has
    // none of it either.
    EXPECT_NE(QMErrorNumber(f->GetPartitionInfo(0, 9, &part, kStamp + 1, 0, nullptr)), 0u);
    auto asked = Ctl()->CallsOf(42);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(+HeaderOf(asked[0]).dwVersion, kStamp + 1);
    _UI_DISK_INFO disk;
    EXPECT_NE(QMErrorNumber(f->GetDiskInfo(7, &disk, kStamp, 0, nullptr)), 0u);
    EXPECT_EQ(Ctl()->CountOf(40), 1u);
    EXPECT_NE(QMErrorNumber(f->GetPartitionNum(&n, 7, kStamp, 0, nullptr)), 0u);

    // Null buffers of the immediate forms.
    const struct {
        const char* name;
        DWORD code;
    } nulls[] = {
        {"GetDiskNum", f->GetDiskNum(nullptr, kStamp, 0, nullptr)},
        {"GetPartitionNum", f->GetPartitionNum(nullptr, 0, kStamp, 0, nullptr)},
        {"GetDiskInfo", f->GetDiskInfo(0, nullptr, kStamp, 0, nullptr)},
        {"GetPtInfo", f->GetPtInfo(0, 1, nullptr)},
        {"GetPartitionInfo", f->GetPartitionInfo(0, 1, nullptr, kStamp, 0, nullptr)},
        {"RefreshInfo", f->RefreshInfo('C', nullptr)},
    };
    // The immediate forms need somewhere to write. They answer a null buffer with QMERR_INVALID,
    // whereas GetAllDiskInfos uses QMERR_BAD_ARGUMENT for it.
    for (const auto& c : nulls) EXPECT_EQ(QMErrorNumber(c.code), QMERR_INVALID) << c.name;
}

TEST_F(DiskInfoMixin, RefreshInfoFindsALetterOnceTheAgentHasMetTheList) {
    ASSERT_EQ(list_->ReloadDisks(0), 0u);  // C: is in the list
    auto f = MakeFeature();
    _UI_PARTITION_INFO part{};
    // The letter is refused although the list already holds it: a letter lookup alone does not
    // connect a new object's agent with the list. The GetDiskNum call below does, after which the
    // same lookup succeeds.
    EXPECT_EQ(QMErrorNumber(f->RefreshInfo('C', &part)), QMERR_REFRESH_UNSUPPORTED);

    DWORD n = 0;
    ASSERT_EQ(f->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(f->RefreshInfo('C', &part), 0u);
    EXPECT_EQ(+part.cDiskNo, 0);
    EXPECT_EQ(+part.cPartNo, 1);
    EXPECT_EQ(+part.cDriveLetter, 'C');
    EXPECT_EQ(f->RefreshInfo('E', &part), 0u);
    EXPECT_EQ(+part.cDiskNo, 1);
    // Exact bytes only; 0, the letter of unlettered entries, finds none.
    for (BYTE c : {BYTE('c'), BYTE('Q'), BYTE('*'), BYTE(0)})
        EXPECT_EQ(QMErrorNumber(f->RefreshInfo(c, &part)), QMERR_REFRESH_UNSUPPORTED) << int(c);
}

TEST_F(DiskInfoMixin, RefreshDiskAsyncRescansOnTheListsOwnWorker) {
    auto f = MakeFeature();
    ASSERT_EQ(f->RefreshDiskAsync(), 0u);
    // The rescan runs on another thread after the call has returned, so its effects are polled for
    // instead of checked at once.
    ASSERT_TRUE(WaitUntil([] { return Ctl()->CountOf(34) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return clock_.TotalSlept() == 5000; }));
    EXPECT_EQ(Ctl()->CountOf(31), 1u);
    EXPECT_EQ(f->GetDiskAgent(), nullptr) << "no disk query was made";
}

TEST_F(DiskInfoMixin, WithoutALiveListEveryQueryAnswers8AndARescanNothing) {
    CVirtualDisk::ResetForTests();
    ScopedMachineFacts facts;
    DriveFact z;
    z.cLetter = u'Z';
    MachineFacts only{};
    only.drives = {z};
    // Replaces the drives of the test machine with Z: alone, which makes the expected mask
    // independent of where the test runs.
    SetMachineFacts(only);

    // Not initialised: no command pack to make the list with.
    auto f = MakeFeature(false);
    DWORD n = 0;
    _UI_DISK_INFO disk;
    _UI_PARTITION_INFO part;
    EXPECT_EQ(f->RefreshDiskAsync(), 0u) << "nothing to rescan";
    EXPECT_EQ(QMErrorNumber(f->GetDiskNum(&n, kStamp, 0, nullptr)), QMERR_NO_MEMORY);
    EXPECT_EQ(QMErrorNumber(f->GetAllDiskInfos(&disk, 1)), QMERR_NO_MEMORY);
    EXPECT_EQ(QMErrorNumber(f->GetPartitionInfo(0, 1, &part, kStamp, 0, nullptr)), QMERR_NO_MEMORY);
    // The letter lookup has its own error number even without a list, unlike the queries above it.
    EXPECT_EQ(QMErrorNumber(f->RefreshInfo('C', &part)), QMERR_REFRESH_UNSUPPORTED);
    // Bit 0 stands for A:, so Z: is bit 25, or 0x2000000, the number in the log line checked next.
    EXPECT_EQ(f->GetUsedDriveLetterMask(), 1u << 25) << "the system's drives alone";
    EXPECT_TRUE(Logged(3, "[Conductor] GetComputerLogicalDrives nDrives = 0x2000000"));
    EXPECT_EQ(CVirtualDisk::GetInstance(nullptr), nullptr);
    EXPECT_TRUE(Slots().empty());

    // With the pack the list is made, and its letters join the mask.
    auto g = MakeFeature();
    EXPECT_EQ(g->GetUsedDriveLetterMask(), 1u << 25) << "nothing loaded yet";
    ASSERT_NE(CVirtualDisk::GetInstance(nullptr), nullptr);
    ASSERT_EQ(CVirtualDisk::GetInstance(nullptr)->ReloadDisks(0), 0u);
    // C:, D: and E: from the loaded list add bits 2, 3 and 4 to the system's Z:, giving 0x200001C.
    EXPECT_EQ(g->GetUsedDriveLetterMask(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));
}

// A GUI callback that lets the object go when its answer arrives.
struct Closer {
    // The callback context for the test below: it records the answer and holds the one reference
    // that the callback gives up.
    Recorder rec;
    IUICommon* pObject = nullptr;
};
DWORD CloseOnAnswer(void* ctx, DWORD msg, const void* p, DWORD cb) {
    auto* self = static_cast<Closer*>(ctx);
    // Recorded before the release. The waiting test may wake at this point, while the object still
    // exists.
    self->rec.Add(1, ctx, msg, p, cb);
    // Called from within the running answer, so it has to return even though the query that led
    // here is not finished. After the Release that follows, pObject must not be used again.
    self->pObject->WaitForAllThreadExit();
    self->pObject->Release();
    return 0;
}

TEST_F(DiskInfoMixin, QueuedQueriesNeverOutliveTheirObject) {
    // Released while its query waits in the queue: the query never runs.
    const int before = g_destroyed;
    CExecutorPool& pool = CExecutorPool::GetShared();
    auto f = MakeFeature();
    f->SetCallBack(&FirstCallback);
    // Pausing the pool first guarantees that the query is still waiting when the object is
    // released; otherwise a fast worker could answer it before.
    pool.SetPaused(1);
    DWORD n = 0;
    ASSERT_EQ(f->GetDiskNum(&n, kStamp, 7, &rec_), 0u);
    f.reset();
    pool.SetPaused(0);
    EXPECT_EQ(g_destroyed, before + 1);
    EXPECT_EQ(rec_.Count(), 0u);
    EXPECT_TRUE(Slots().empty());

    // Released by the GUI from inside the answer: the object goes once the
    // query has returned.
    Closer closer;
    // Takes the reference out of the smart pointer. CloseOnAnswer releases it, and a second
    // release at the end of the scope would be one too many.
    CTestDiskFeature* pObject = MakeFeature().release();
    closer.pObject = pObject;
    pObject->SetCallBack(&CloseOnAnswer);
    ASSERT_EQ(pObject->GetDiskNum(&n, kStamp, 8, &closer), 0u);
    ASSERT_TRUE(closer.rec.WaitFor(1));
    // The answer is recorded before the object is gone, so its destruction is waited for
    // separately.
    ASSERT_TRUE(WaitUntil([&] { return g_destroyed == before + 2; }));
    EXPECT_EQ(closer.rec.Posts()[0].U32(8), 2u);
}

}  // namespace
