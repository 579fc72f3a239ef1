// The disk-list agent: synchronous answers, queued answers posted through
// the owner's current callback, and what it does without a list.
#include <atomic>

#include "DiskListFixture.h"
#include "PostRecorder.h"
#include "disk/DiskConvert.h"
#include "disk/VirtualDiskAgent.h"

namespace {

using namespace disk_test;

constexpr DWORD kStamp = QM_VERSION_STAMP;

// Queues the agent's calls on the shared pool with itself as owner tag, or
// refuses them as an owner out of memory does.
class TestOwner : public IDiskAgentOwner {
public:
    // Called for each answer at the time it is posted, on a pool thread. The pointer is atomic
    // because a test replaces it from its own thread meanwhile.
    PFN_UI_CALLBACK GetAgentCallback() override { return callback.load(); }
    // The owner takes over the call whatever it answers: it goes to the pool, or it is deleted
    // here before false is returned. The agent must therefore not touch it after this returns.
    bool QueueAgentCall(FunctorExecutor<unsigned int>* pCall) override {
        if (refuse) {
            delete pCall;
            return false;
        }
        // The owner tag is what WaitForOwner and SelectOwner go by when they pick out this agent's
        // calls in the pool, which all tests share.
        CExecutorPool::GetShared().QueueCall(pCall, this);
        return true;
    }
    std::atomic<PFN_UI_CALLBACK> callback{&FirstCallback};
    std::atomic<bool> refuse{false};
};

class DiskAgent : public DiskListTest {
protected:
    void SetUp() override {
        DiskListTest::SetUp();
        agent_ = std::make_unique<CVirtualDiskAgent>(pack_, &owner_);
    }
    void TearDown() override {
        // Queued calls work on the agent, so they must be gone before it is destroyed; otherwise a
        // pool thread could still be using it.
        CExecutorPool::GetShared().WaitForOwner(&owner_, true, nullptr);
        agent_.reset();
        DiskListTest::TearDown();
    }

    TestOwner owner_;
    Recorder rec_;
    std::unique_ptr<CVirtualDiskAgent> agent_;
};

// Message id 0 with a null context asks for a synchronous answer. The first question loads the
// disk list, which takes several back-end calls, and later ones are answered from it.
TEST_F(DiskAgent, SynchronousAnswersLoadOnceThenComeFromTheCache) {
    DWORD n = 0;
    ASSERT_EQ(agent_->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{39, 30, 34, 35, 45, 45}));

    // The version goes into the header of the question it causes.
    ASSERT_EQ(agent_->GetPartitionNum(&n, 0, kStamp + 7, 0, nullptr), 0u);
    EXPECT_EQ(n, 4u);
    auto counts = Ctl()->CallsOf(41);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(+HeaderOf(counts[0]).dwVersion, kStamp + 7);
    // The version differs from that of the question before, and still no second call 41 follows: a
    // cached answer is used whatever version the caller passes.
    ASSERT_EQ(agent_->GetPartitionNum(&n, 0, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(agent_->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(Ctl()->CountOf(41), 1u);
    EXPECT_EQ(Ctl()->CountOf(34), 1u);

    _UI_DISK_INFO disk{};
    ASSERT_EQ(agent_->GetUIDiskInfo(1, &disk, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(+disk.cDiskNo, 1);
    EXPECT_EQ(+disk.cGpt, 1);
    _UI_PARTITION_INFO part{};
    ASSERT_EQ(agent_->GetUIPartitionInfo(0, 2, &part, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(+part.cDriveLetter, 'D');
    _DISK_INFO di{};
    ASSERT_EQ(agent_->GetDiskInfo(0, &di), 0u);
    EXPECT_EQ(+di.dwSignature, 0x5EED0001u);
    _PT_INFO pt{};
    ASSERT_EQ(agent_->GetPartitionInfo(0, 1, &pt), 0u);
    EXPECT_EQ(+pt.cDriveLetter, 'C');
    EXPECT_EQ(Ctl()->CountOf(40) + Ctl()->CountOf(42), 0u) << "all from the cache";

    // A partition that is not cached is asked for, with the version.
    EXPECT_EQ(agent_->GetUIPartitionInfo(0, 9, &part, kStamp + 3, 0, nullptr), 2u);
    auto asked = Ctl()->CallsOf(42);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(+HeaderOf(asked[0]).dwVersion, kStamp + 3);
    EXPECT_EQ(+HeaderOf(asked[0]).u64Size, 8 + sizeof(_PT_INFO));
    EXPECT_EQ(RequestU32(asked[0], 0), 0u);
    EXPECT_EQ(RequestU32(asked[0], 4), 9u);
}

// Entry 3 of disk 0 is free space. The record is filled in even though the code is an error, so a
// caller can show the region. Both buffers start with the same fill, which lets memcmp compare
// whole records, including bytes that no field covers.
TEST_F(DiskAgent, UnallocatedRegionAnswers0x30DWithoutAskingInBothForms) {
    ASSERT_EQ(agent_->PreloadDisks(), 0u);
    _UI_PARTITION_INFO part;
    std::memset(&part, 0xAB, sizeof part);
    EXPECT_EQ(QMErrorNumber(agent_->GetUIPartitionInfo(0, 3, &part, kStamp, 0, nullptr)),
              QMERR_UNALLOCATED);
    EXPECT_EQ(+part.szLabel[0], u'*');
    EXPECT_EQ(+part.cPartNo, 3);

    _UI_PARTITION_INFO mine;
    std::memset(&mine, 0xAB, sizeof mine);
    // The 0 only says that the query was queued. The error itself travels in the post: the code in
    // bytes 0 to 3, the length of the record in bytes 4 to 7, and the record from byte 8.
    ASSERT_EQ(agent_->GetUIPartitionInfo(0, 3, &mine, kStamp, 91, &rec_), 0u);
    ASSERT_TRUE(rec_.WaitFor(1));
    Post p = rec_.Posts()[0];
    EXPECT_EQ(+p.dwMsgId, 91u);
    ASSERT_EQ(p.bytes.size(), 8 + sizeof(_UI_PARTITION_INFO));
    EXPECT_EQ(QMErrorNumber(p.U32(0)), QMERR_UNALLOCATED);
    EXPECT_EQ(p.U32(4), sizeof(_UI_PARTITION_INFO));
    EXPECT_EQ(std::memcmp(p.bytes.data() + 8, &part, sizeof part), 0);
    EXPECT_EQ(Ctl()->CountOf(42), 0u);
    EXPECT_EQ(std::memcmp(&mine, &part, sizeof part), 0) << "the caller's buffer is written too";
}

// A count is delivered only in the post, unlike a record, which is also written to the caller's
// buffer. The disk count takes 12 bytes: code 0, length 4, value 2. The partition count takes 16,
// because the disk number comes before the value: code 0, length 8, disk 1, value 4.
TEST_F(DiskAgent, QueuedCountsPostTheirAnswerAndLeaveTheCallersVariable) {
    DWORD count = 0xC0FFEE;
    ASSERT_EQ(agent_->GetDiskNum(&count, kStamp, 77, &rec_), 0u);
    // Waiting before the second query is queued fixes the order of the posts, which are checked by
    // position below.
    ASSERT_TRUE(rec_.WaitFor(1));
    DWORD parts = 0xBEEF;
    ASSERT_EQ(agent_->GetPartitionNum(&parts, 1, kStamp, 78, &rec_), 0u);
    ASSERT_TRUE(rec_.WaitFor(2));
    EXPECT_EQ(count, 0xC0FFEEu);
    EXPECT_EQ(parts, 0xBEEFu);

    auto posts = rec_.Posts();
    EXPECT_EQ(posts[0].lpContext, &rec_);
    EXPECT_EQ(+posts[0].dwMsgId, 77u);
    ASSERT_EQ(posts[0].bytes.size(), 12u);
    EXPECT_EQ(posts[0].U32(0), 0u);
    EXPECT_EQ(posts[0].U32(4), 4u);
    EXPECT_EQ(posts[0].U32(8), 2u);
    EXPECT_EQ(+posts[1].dwMsgId, 78u);
    ASSERT_EQ(posts[1].bytes.size(), 16u);
    EXPECT_EQ(posts[1].U32(4), 8u);
    EXPECT_EQ(posts[1].U32(8), 1u);
    EXPECT_EQ(posts[1].U32(12), 4u);
}

TEST_F(DiskAgent, QueuedRecordQueriesFillTheCallersRecordAndPostIt) {
    _UI_DISK_INFO expected{};
    ASSERT_EQ(agent_->GetUIDiskInfo(1, &expected, kStamp, 0, nullptr), 0u);

    // The GUI keeps its buffer until the answer has come, or passes none.
    _UI_DISK_INFO buffer;
    std::memset(&buffer, 0xAB, sizeof buffer);
    ASSERT_EQ(agent_->GetUIDiskInfo(1, &buffer, kStamp, 80, &rec_), 0u);
    // Without a buffer the answer exists only in the post, where the first byte of the record is
    // the disk number.
    ASSERT_EQ(agent_->GetUIDiskInfo(0, nullptr, kStamp, 81, &rec_), 0u);
    _UI_PARTITION_INFO part;
    std::memset(&part, 0xAB, sizeof part);
    ASSERT_EQ(agent_->GetUIPartitionInfo(1, 2, &part, kStamp, 82, &rec_), 0u);
    ASSERT_TRUE(rec_.WaitFor(3));
    EXPECT_EQ(std::memcmp(&buffer, &expected, sizeof expected), 0);
    EXPECT_EQ(+part.cDiskNo, 1);
    EXPECT_EQ(+part.cPartNo, 2);
    EXPECT_EQ(+part.cDriveLetter, 'E');

    // Three queries were queued without waiting in between, so their posts may come in any order
    // and are told apart by message id.
    for (const Post& p : rec_.Posts()) {
        SCOPED_TRACE(p.dwMsgId);
        EXPECT_EQ(p.U32(0), 0u);
        EXPECT_EQ(p.bytes.size(), 8 + p.U32(4));
        if (p.dwMsgId == 80) {
            ASSERT_EQ(p.U32(4), sizeof(_UI_DISK_INFO));
            EXPECT_EQ(std::memcmp(p.bytes.data() + 8, &expected, sizeof expected), 0);
        } else if (p.dwMsgId == 81) {
            EXPECT_EQ(p.bytes[8], 0) << "disk 0";
        } else {
            ASSERT_EQ(p.U32(4), sizeof(_UI_PARTITION_INFO));
            EXPECT_EQ(p.bytes[8 + 2], 'E');
        }
    }
}

TEST_F(DiskAgent, AnswerGoesThroughTheCallbackTheOwnerHasWhenItIsPosted) {
    SimScript block;
    block.bUseCode = false;
    block.bBlock = true;
    Ctl()->SetFault(34, block);
    DWORD count = 0;
    ASSERT_EQ(agent_->GetDiskNum(&count, kStamp, 5, &rec_), 0u);
    // The callback may be exchanged only once the query is running. Otherwise the test would not
    // show that the agent asks for the callback when it posts, rather than when the query is made.
    ASSERT_TRUE(WaitUntil([] { return Ctl()->BlockedIn(34) == 1; }));
    owner_.callback = &SecondCallback;
    // Removing the script before the release keeps later calls of 34 from blocking as well.
    Ctl()->ClearFault(34);
    Ctl()->Unblock(34);
    ASSERT_TRUE(rec_.WaitFor(1));
    EXPECT_EQ(rec_.Posts()[0].nCallback, 2);

    owner_.callback = nullptr;  // no callback: the answer is dropped
    ASSERT_EQ(agent_->GetDiskNum(&count, kStamp, 6, &rec_), 0u);
    // A dropped answer leaves nothing to wait for. Only when the call has finished does a count of
    // 1 prove that no second post came.
    CExecutorPool::GetShared().WaitForOwner(&owner_, false, nullptr);
    EXPECT_EQ(rec_.Count(), 1u);
}

TEST_F(DiskAgent, QueuedQueriesAreQueuedByTheOwner) {
    CExecutorPool& pool = CExecutorPool::GetShared();
    // While the pool is paused the calls stay in its queue, where they can be counted and removed.
    // Both are found under the owner's tag, which shows that they went through QueueAgentCall.
    pool.SetPaused(1);
    DWORD count = 0;
    ASSERT_EQ(agent_->GetDiskNum(&count, kStamp, 5, &rec_), 0u);
    ASSERT_EQ(agent_->GetUIDiskInfo(0, nullptr, kStamp, 6, &rec_), 0u);
    std::vector<void*> removed;
    auto mine = CExecutorPool::SelectOwner(&owner_);
    pool.DrainQueue(&removed, &mine);
    pool.SetPaused(0);
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_TRUE(Slots().empty()) << "taken out before they ran";

    owner_.refuse = true;
    // A refusal is returned to the caller directly, since a call that was never queued cannot post
    // anything.
    EXPECT_EQ(QMErrorNumber(agent_->GetDiskNum(&count, kStamp, 7, &rec_)), QMERR_NO_MEMORY);
    EXPECT_EQ(QMErrorNumber(agent_->GetUIPartitionInfo(0, 1, nullptr, kStamp, 8, &rec_)),
              QMERR_NO_MEMORY);
}

TEST_F(DiskAgent, AgentWithoutOwnerTakesItsQueuedCallsOutWhenDestroyed) {
    CExecutorPool& pool = CExecutorPool::GetShared();
    auto lone = std::make_unique<CVirtualDiskAgent>(pack_, nullptr);
    pool.SetPaused(1);
    DWORD count = 0;
    ASSERT_EQ(lone->GetDiskNum(&count, kStamp, 5, &rec_), 0u);
    // The pool is shared by the process, so the test compares with the number before the agent
    // goes and does not expect an empty queue. A call left behind would run on a destroyed agent
    // once the pool resumes.
    const size_t queued = pool.QueuedCount();
    lone.reset();
    EXPECT_EQ(pool.QueuedCount(), queued - 1);
    pool.SetPaused(0);
    EXPECT_TRUE(Slots().empty());
}

TEST_F(DiskAgent, DiskByIndexPastTheCacheIsAskedByThatNumber) {
    DWORD n = 0;
    ASSERT_EQ(agent_->GetDiskNum(&n, kStamp, 0, nullptr), 0u);
    // The machine changes without InvalidateDiskList, so the agent still holds its two old disks.
    // Index 1 lies within them and gives the old GPT record. Index 5 lies past them and goes to
    // the back end as disk number 5, which only the new machine has.
    LoadMachine(
        "disk 0 mbr sectors=900000\nfree sectors=rest\n"
        "disk 1 mbr sectors=900000\nfree sectors=rest\n"
        "disk 5 mbr sectors=700000\nfree sectors=rest\n");
    Ctl()->ClearJournal();

    _UI_DISK_INFO ui{};
    ASSERT_EQ(agent_->GetUIDiskInfoByIndex(1, &ui), 0u);
    EXPECT_EQ(+ui.cDiskNo, 1);
    EXPECT_EQ(+ui.cGpt, 1) << "the cached record, not the new machine's";
    EXPECT_EQ(Ctl()->CountOf(40), 0u);

    ASSERT_EQ(agent_->GetUIDiskInfoByIndex(5, &ui), 0u);
    EXPECT_EQ(+ui.cDiskNo, 5);
    auto asked = Ctl()->CallsOf(40);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(+HeaderOf(asked[0]).dwVersion, kStamp);
    EXPECT_EQ(+HeaderOf(asked[0]).u64Size, sizeof(_DISK_INFO));
    EXPECT_EQ(RequestU32(asked[0], 0), 5u);
    EXPECT_EQ(RequestU32(asked[0], 4), 1u);
    EXPECT_EQ(agent_->GetUIDiskInfoByIndex(9, &ui), 2u) << "the back end's answer";
}

TEST_F(DiskAgent, PreloadReadsCountRecordsAndEveryPartitionCount) {
    ASSERT_EQ(agent_->PreloadDisks(), 0u);
    // After the list itself, calls 41 and 36 follow once for each of the two disks.
    EXPECT_EQ(Slots(), (std::vector<DWORD>{39, 30, 34, 35, 45, 45, 41, 36, 41, 36}));
    _UI_DISK_INFO infos[2];
    EXPECT_EQ(QMErrorNumber(agent_->GetAllDiskInfos(nullptr, 2)), QMERR_BAD_ARGUMENT);
    EXPECT_EQ(QMErrorNumber(agent_->GetAllDiskInfos(infos, 0)), QMERR_BAD_ARGUMENT);
    EXPECT_EQ(agent_->GetAllDiskInfos(infos, 2), 0u);
    EXPECT_TRUE(agent_->IsDiskEmpty(0) == false);

    Ctl()->SetFault(41, SimScript{true, 0x1234, {}});
    // Without this the cached counts would answer and the fault at 41 would never be met. The
    // first preload made two such calls and the second stops after one, hence 3 and not 4.
    agent_->InvalidateDiskList();
    EXPECT_EQ(agent_->PreloadDisks(), 0x1234u) << "stops at the first failure";
    EXPECT_EQ(Ctl()->CountOf(41), 3u);
}

TEST_F(DiskAgent, ListThatWasNeverFetchedOrCannotBeMade) {
    // The list exists, but this agent has not fetched it yet.
    _UI_PARTITION_INFO part{};
    VirtualDiskEntry entry;
    // Looking up a letter or saving an entry does not fetch the list by itself; both succeed once
    // PreloadDisks has run. IsDiskEmpty also answers false here, so false does not prove that a
    // disk has partitions.
    EXPECT_EQ(QMErrorNumber(agent_->GetUIPartitionInfoByLetter('C', &part)),
              QMERR_NO_MATCHING_PARTITION);
    EXPECT_EQ(QMErrorNumber(agent_->SaveDiskEntry(0, entry)), QMERR_DISK_NOT_IN_LIST);
    EXPECT_FALSE(agent_->IsDiskEmpty(0));
    agent_->InvalidateDiskList();
    DWORD n = 0;
    ASSERT_EQ(agent_->PreloadDisks(), 0u);
    EXPECT_EQ(agent_->GetUIPartitionInfoByLetter('C', &part), 0u);
    EXPECT_EQ(agent_->SaveDiskEntry(0, entry), 0u);

    // No list, and none can be made without a command pack.
    CVirtualDisk::ResetForTests();
    // Each call that would have to create the list reports QMERR_NO_MEMORY. The last three cases
    // only search a list that exists, and so they answer that nothing was found.
    CVirtualDiskAgent orphan(nullptr, &owner_);
    _UI_DISK_INFO disk{};
    _DISK_INFO di{};
    _PT_INFO pt{};
    _CLUSTER_BOUND rows[8];
    struct Case {
        const char* name;
        DWORD code;
        DWORD expected;
    } cases[] = {
        {"disk count", orphan.GetDiskNum(&n, kStamp, 0, nullptr), QMERR_NO_MEMORY},
        {"partition count", orphan.GetPartitionNum(&n, 0, kStamp, 0, nullptr), QMERR_NO_MEMORY},
        {"disk", orphan.GetUIDiskInfo(0, &disk, kStamp, 0, nullptr), QMERR_NO_MEMORY},
        {"partition", orphan.GetUIPartitionInfo(0, 0, &part, kStamp, 0, nullptr), QMERR_NO_MEMORY},
        {"disk record", orphan.GetDiskInfo(0, &di), QMERR_NO_MEMORY},
        {"partition record", orphan.GetPartitionInfo(0, 0, &pt), QMERR_NO_MEMORY},
        {"all disks", orphan.GetAllDiskInfos(&disk, 1), QMERR_NO_MEMORY},
        {"by index", orphan.GetUIDiskInfoByIndex(0, &disk), QMERR_NO_MEMORY},
        {"by signature", orphan.GetUIPartitionInfoBySignature(1, 2, &part), QMERR_NO_MEMORY},
        {"cluster bounds", orphan.GetPartitionClusterBounds(0, 0, 512, &pt, rows, rows),
         QMERR_NO_MEMORY},
        {"raw style", orphan.SetRawDiskStyle(0, 1), QMERR_NO_MEMORY},
        {"by letter", orphan.GetUIPartitionInfoByLetter('C', &part), QMERR_NO_MATCHING_PARTITION},
        {"save", orphan.SaveDiskEntry(0, entry), QMERR_DISK_NOT_IN_LIST},
        {"restore", orphan.RestoreDiskEntry(entry), QMERR_DISK_NOT_IN_LIST},
    };
    for (const auto& c : cases) EXPECT_EQ(QMErrorNumber(c.code), c.expected) << c.name;
    EXPECT_FALSE(orphan.HasDiskSignature(0x5EED0001));
    EXPECT_FALSE(orphan.IsDiskEmpty(0));
    // These two return nothing; the test only requires that they can be called without a list.
    orphan.SetDiskGeometryOverride(0, 1);
    orphan.RestoreDiskGeometry();

    DWORD count = 0x77;
    ASSERT_EQ(orphan.GetDiskNum(&count, kStamp, 12, &rec_), 0u);
    ASSERT_TRUE(rec_.WaitFor(1));
    Post p = rec_.Posts()[0];
    EXPECT_EQ(QMErrorNumber(p.U32(0)), QMERR_NO_MEMORY);
    EXPECT_EQ(p.U32(8), 0x77u) << "the copy of the caller's value, unchanged";
    // The agent is a local and is destroyed at the end of this test, before TearDown does its own
    // waiting. The post having arrived does not yet mean that the queued call has finished.
    CExecutorPool::GetShared().WaitForOwner(&owner_, false, nullptr);
}

}  // namespace
