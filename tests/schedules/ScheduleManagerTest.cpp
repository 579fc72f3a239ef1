// The scheduled-task manager as the disk backup uses it for one call: the
// task count, the records and the deletion of a task, over the simulated
// back end's stored tasks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ScheduleRecords.h"
#include "base/ScopedObject.h"
#include "disk/DiskListFixture.h"
#include "ScheduleTestSupport.h"
#include "schedules/ScheduleManager.h"

namespace {

using namespace disk_test;
using namespace schedule_test;
using Manager = CScopedObject<CScheduleManager>;
using Bytes = std::vector<uint8_t>;

// A record of zeros but for the id, which lies at its start.
SimStoredTask Task(DWORD dwId) {
    SimStoredTask t;
    t.record.assign(QM_TASK_INFO_SIZE, 0);
    const GUID id = IdOf(dwId);
    std::memcpy(t.record.data(), &id, sizeof id);
    return t;
}

class ScheduleManagerTest : public DiskListTest {
protected:
    // Changes the back end alone; the manager learns of these tasks when it next asks for the
    // list.
    void Store(std::initializer_list<DWORD> ids) {
        for (DWORD id : ids) Ctl()->Machine().storedTasks.push_back(Task(id));
    }
    static std::vector<DWORD> IdsOf(const std::vector<_QM_TASK_INFO_>& records) {
        std::vector<DWORD> ids;
        for (const auto& r : records) {
            const DWORD dwId = r.taskId.Data1;  // read by value: the record is packed
            ids.push_back(dwId);
        }
        return ids;
    }
};

TEST_F(ScheduleManagerTest, TheCountFormListsTheStoredTasksAnew) {
    Manager manager;
    // A value no answer below gives, so a count that was not written would be noticed.
    DWORD dwCount = 7;
    EXPECT_EQ(QMErrorNumber(manager.GetTaskList(nullptr, &dwCount, 0)), 9u);  // no command pack
    ASSERT_EQ(manager.Init(pack_, nullptr), 0u);
    EXPECT_EQ(Ctl()->CountOf(129), 1u);  // no context given: the manager fetches it
    EXPECT_EQ(QMErrorNumber(manager.GetTaskList(nullptr, nullptr, 0)), 9u);
    _UI_TASK_INFO buffer[1];
    dwCount = 0;
    // A buffer with room for 0 records is a bad argument, not a request for the count.
    EXPECT_EQ(QMErrorNumber(manager.GetTaskList(buffer, &dwCount, 0)), 9u);
    dwCount = 7;
    EXPECT_EQ(manager.GetTaskList(nullptr, &dwCount, 0), 0u);  // none stored
    EXPECT_EQ(dwCount, 0u);
    Store({1, 2});
    // With tasks stored, the count form fills dwCount and still returns a non-zero code; with none
    // it returns 0. A caller cannot take non-zero here to mean that there is no count.
    EXPECT_EQ(manager.GetTaskList(nullptr, &dwCount, 0), 0x0551726Bu);
    EXPECT_EQ(dwCount, 2u);
}

TEST_F(ScheduleManagerTest, TheRecordsComeInTheBackEndsOrderAndWithinTheRoom) {
    Manager manager;
    ASSERT_EQ(manager.Init(pack_, nullptr), 0u);
    // Ids out of order, so that any sorting on the way would show.
    Store({5, 3, 9});
    Ctl()->ClearJournal();
    std::vector<_QM_TASK_INFO_> records;
    ASSERT_EQ(manager.LoadTaskRecords(records), 0u);
    EXPECT_EQ(IdsOf(records), (std::vector<DWORD>{5, 3, 9}));
    const auto count = Ctl()->CallsOf(108);
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(DWORD{HeaderOf(count[0]).dwVersion}, QM_VERSION_STAMP);
    // The reply is a single 4-byte count. The request behind the 12-byte header is 20 zero bytes.
    EXPECT_EQ(UINT64{HeaderOf(count[0]).u64Size}, 4u);
    EXPECT_EQ(Bytes(count[0].bytes.begin() + 12, count[0].bytes.end()), Bytes(20, 0));
    const auto list = Ctl()->CallsOf(109);
    ASSERT_EQ(list.size(), 1u);
    // Room for three records of 4319 bytes, followed in the request by the number 3 and 24 zero
    // bytes.
    EXPECT_EQ(UINT64{HeaderOf(list[0]).u64Size}, 3u * 4319);
    EXPECT_EQ(RequestU32(list[0], 0), 3u);
    EXPECT_EQ(Bytes(list[0].bytes.begin() + 16, list[0].bytes.end()), Bytes(24, 0));

    // A reply that claims more records than were asked for gives no more.
    Bytes claims(4 + 2 * QM_TASK_INFO_SIZE, 0);
    const DWORD dwClaimed = 50;
    std::memcpy(claims.data(), &dwClaimed, 4);
    // The count says 2, so room is made for two records; the list reply then names 50 but holds
    // two. A scripted answer serves one call, and later calls go to the stored tasks again.
    Ctl()->Script(108, Answer(0, {2, 0, 0, 0}));
    Ctl()->Script(109, Answer(0, claims));
    records.clear();
    ASSERT_EQ(manager.LoadTaskRecords(records), 0u);
    EXPECT_EQ(records.size(), 2u);

    // Failures: the count's answer, no count, more tasks than a list takes.
    records.clear();
    Ctl()->Script(108, Answer(0x1234));
    EXPECT_EQ(manager.LoadTaskRecords(records), 0x1234u);
    Ctl()->Script(108, Answer(0, {0, 0, 0, 0}));
    EXPECT_EQ(manager.LoadTaskRecords(records), 0u);
    Ctl()->ClearJournal();
    // The bytes are the count with the low byte first: 0x2711 is 10001. With 2^32 - 1 tasks, a
    // list size worked out in 32 bits would wrap.
    for (const Bytes& many : {Bytes{0x11, 0x27, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
        Ctl()->Script(108, Answer(0, many));  // 10001 and 2^32 - 1
        EXPECT_EQ(QMErrorNumber(manager.LoadTaskRecords(records)), 626u);
    }
    // The count is refused before a list is asked for.
    EXPECT_EQ(Ctl()->CountOf(109), 0u);
    // No count is scripted here, so it comes from the three stored tasks and the list request is
    // really sent.
    Ctl()->Script(109, Answer(0x4321));
    EXPECT_EQ(manager.LoadTaskRecords(records), 0x4321u);
    EXPECT_TRUE(records.empty());
}

TEST_F(ScheduleManagerTest, ADeletionSendsTheIdAndForgetsTheTaskUnlessTheBackEndKeepsIt) {
    Manager manager;
    ASSERT_EQ(manager.Init(pack_, nullptr), 0u);
    Store({1, 2, 3});
    DWORD dwCount = 0;
    // Fills the manager's own list, in which DeleteTask looks up the id before it sends anything.
    manager.GetTaskList(nullptr, &dwCount, 0);
    Ctl()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(manager.DeleteTask(nullptr, 0)), 9u);
    const GUID unknown = IdOf(8);
    EXPECT_EQ(manager.DeleteTask(&unknown, 0), 0u);  // not listed: nothing sent
    EXPECT_EQ(Ctl()->CountOf(112), 0u);

    const GUID first = IdOf(1);
    ASSERT_EQ(manager.DeleteTask(&first, 3), 0u);
    const auto sent = Ctl()->CallsOf(112);
    ASSERT_EQ(sent.size(), 1u);
    TASK_DELETE_REQUEST request{};
    // The size is asserted first, as the copy below reads a whole request from the bytes.
    ASSERT_EQ(sent[0].bytes.size(), sizeof request);
    std::memcpy(&request, sent[0].bytes.data(), sizeof request);
    EXPECT_EQ(DWORD{request.dwMark}, 1u);
    EXPECT_EQ(std::memcmp(sent[0].bytes.data() + 4, &first, sizeof first), 0);
    EXPECT_EQ(DWORD{request.dwFlag}, 1u);  // only the flag's bit 0
    EXPECT_EQ(sent[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 0}));
    EXPECT_EQ(Ctl()->CountOf(192), 1u);  // its network data
    // The simulated back end has dropped the task too, leaving two of three.
    EXPECT_EQ(Ctl()->Machine().storedTasks.size(), 2u);
    EXPECT_EQ(manager.DeleteTask(&first, 0), 0u);  // forgotten: nothing sent again
    EXPECT_EQ(Ctl()->CountOf(112), 1u);

    // 18, 541 and 679 keep the task; any other answer forgets it.
    const GUID second = IdOf(2);
    // Each answer is handed back as it came and the task stays listed, so each round sends again:
    // one call from before and three here make 4. The network data is left alone, hence still one
    // call 192.
    for (DWORD dwKeep : {18u, 541u, 679u}) {
        Ctl()->Script(112, Answer(dwKeep));
        EXPECT_EQ(manager.DeleteTask(&second, 0), dwKeep);
    }
    EXPECT_EQ(Ctl()->CountOf(112), 4u);
    EXPECT_EQ(Ctl()->CountOf(192), 1u);
    // The failure 5 is answered with 0, the task is forgotten and its network data is removed. The
    // last deletion therefore finds nothing to send and the count stays at 5.
    Ctl()->Script(112, Answer(5));
    EXPECT_EQ(manager.DeleteTask(&second, 0), 0u);
    EXPECT_EQ(Ctl()->CountOf(192), 2u);
    EXPECT_EQ(manager.DeleteTask(&second, 0), 0u);
    EXPECT_EQ(Ctl()->CountOf(112), 5u);
}

}  // namespace
