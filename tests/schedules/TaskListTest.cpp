// The scheduled-task manager's list and query slots over the simulated back
// end: the task list with the continuous file backup, one task, the tasks
// of a category or of a path, and the runtime list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ProgressInfo.h"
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

// Builds a raw record over zeroed bytes: the GUID goes in at offset 0, the category and
// destination at their own offsets. The text is copied without a terminator, which the zero fill
// supplies. Its length isn't checked, so dest must fit imageLocation.
Bytes RecordOf(const GUID& id, BYTE cCategory = 0, const std::u16string& dest = u"D:\\Backups") {
    Bytes r(QM_TASK_INFO_SIZE, 0);
    std::memcpy(r.data(), &id, sizeof id);
    r[offsetof(_QM_TASK_INFO_, cCategory)] = cCategory;
    std::memcpy(r.data() + offsetof(_QM_TASK_INFO_, imageLocation), dest.data(),
                dest.size() * sizeof(char16_t));
    return r;
}

// A reply {u32 n, records}.
Bytes ListReply(DWORD n, const std::vector<Bytes>& records) {
    // n is written as given and not derived from records, so a test can announce 90 entries and
    // carry two.
    Bytes b(4, 0);
    std::memcpy(b.data(), &n, 4);
    for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

// The arguments surface in different places: v16 and v20 come back from GetTaskRuntimeInfo, type
// lands in both dwBackupType and schedule.dwKind of a UI task, and first lands in
// schedule.dwValue0.
Bytes RuntimeEntry(DWORD id, DWORD v16, UINT64 v20, DWORD type, DWORD first) {
    TASK_RUNTIME_ENTRY e{};
    e.taskId = IdOf(id);
    e.dwValue16 = v16;
    e.u64Value20 = v20;
    e.dwBackupType = type;
    e.dwValue0 = first;
    Bytes b(sizeof e);
    std::memcpy(b.data(), &e, sizeof e);
    return b;
}

class TaskListTest : public DiskListTest {
protected:
    void SetUp() override {
        DiskListTest::SetUp();
        // A failed assertion here keeps the test body from running, so each test can rely on an
        // initialised manager.
        ASSERT_EQ(manager_.Init(pack_, nullptr), 0u);
    }
    void Store(const Bytes& record) {
        SimStoredTask t;
        t.record = record;
        Ctl()->Machine().storedTasks.push_back(std::move(t));
    }
    // The continuous backup is stored between the two ordinary tasks, so finding it last in a list
    // shows that the manager moved it there.
    void StoreTwoAndTheContinuous() {
        Store(RecordOf(IdOf(1), 0));
        Store(RecordOf(QM_CONTINUOUS_BACKUP_TASK_ID, 6));
        Store(RecordOf(IdOf(2), 1));
    }
    // The 0xCD fill marks entries the manager hasn't written: an untouched Data1 or DWORD field
    // reads 0xCDCDCDCD.
    std::vector<_UI_TASK_INFO> Buffer(size_t n) {
        std::vector<_UI_TASK_INFO> b(n);
        std::memset(b.data(), 0xCD, n * sizeof(_UI_TASK_INFO));
        return b;
    }
    Manager manager_;
};

TEST_F(TaskListTest, TheListEndsWithTheContinuousBackup) {
    StoreTwoAndTheContinuous();
    DWORD dwCount = 0;
    // Asking for the count with a null buffer returns a nonzero code even though the count is
    // filled in, so callers must read dwCount in spite of the code. Three is the two ordinary
    // tasks plus the continuous one.
    EXPECT_EQ(manager_.GetTaskList(nullptr, &dwCount, 0), 0x0551726Bu);
    EXPECT_EQ(dwCount, 3u);
    // A capacity of 2 for three tasks gives the same code as the count query, and dwCount is
    // raised from 2 to the needed 3.
    dwCount = 2;
    auto tasks = Buffer(4);
    EXPECT_EQ(manager_.GetTaskList(tasks.data(), &dwCount, 0), 0x0551726Bu);
    EXPECT_EQ(dwCount, 3u);
    dwCount = 4;
    EXPECT_EQ(manager_.GetTaskListAll(tasks.data(), &dwCount), 0u);
    EXPECT_EQ(dwCount, 3u);  // the entries written, never more
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 1u);
    EXPECT_EQ(DWORD{tasks[1].taskId.Data1}, 2u);
    EXPECT_EQ(std::memcmp(&tasks[2].taskId, &QM_CONTINUOUS_BACKUP_TASK_ID, 16), 0);
    // The fourth entry keeps its fill although the capacity was 4, so the space past the returned
    // count isn't cleared.
    EXPECT_EQ(DWORD{tasks[3].taskId.Data1}, 0xCDCDCDCDu);
    const auto special = Ctl()->CallsOf(284);
    ASSERT_FALSE(special.empty());
    EXPECT_EQ(special[0].args, (std::vector<UINT64>{30000, 0}));

    // A failing count or list leaves the continuous backup alone: a caller
    // holding the count of three learns that one entry was written.
    for (DWORD dwSlot : {108u, 109u}) {
        Ctl()->Script(dwSlot, Answer(0x4321));
        // The call lowers dwCount to 1, so each round has to restore the capacity of 3.
        dwCount = 3;
        EXPECT_EQ(manager_.GetTaskList(tasks.data(), &dwCount, 0), 0u) << dwSlot;
        EXPECT_EQ(dwCount, 1u) << dwSlot;
        EXPECT_EQ(std::memcmp(&tasks[0].taskId, &QM_CONTINUOUS_BACKUP_TASK_ID, 16), 0);
    }
}

TEST_F(TaskListTest, AListThatShrankSinceTheCountSaysHowManyWereWritten) {
    StoreTwoAndTheContinuous();
    DWORD dwCount = 0;
    ASSERT_EQ(manager_.GetTaskList(nullptr, &dwCount, 0), 0x0551726Bu);
    ASSERT_EQ(dwCount, 3u);
    // Task 1 goes away between the two calls, while dwCount still holds 3 as the capacity. The
    // second call succeeds with 2, so a caller must loop to the returned count and not to the one
    // it allocated for.
    Ctl()->Machine().storedTasks.erase(Ctl()->Machine().storedTasks.begin());  // deleted elsewhere
    auto tasks = Buffer(3);
    EXPECT_EQ(manager_.GetTaskList(tasks.data(), &dwCount, 0), 0u);
    ASSERT_EQ(dwCount, 2u);
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 2u);
    EXPECT_EQ(std::memcmp(&tasks[1].taskId, &QM_CONTINUOUS_BACKUP_TASK_ID, 16), 0);
}

TEST_F(TaskListTest, AnEmptyListWritesACountOfZero) {
    // Starting from 7 shows that zero is really stored and not just left over. With nothing to
    // list, the count query returns 0 and not the code seen when tasks exist.
    DWORD dwCount = 7;
    EXPECT_EQ(manager_.GetTaskList(nullptr, &dwCount, 0), 0u);
    EXPECT_EQ(dwCount, 0u);
    auto tasks = Buffer(2);
    dwCount = 2;
    EXPECT_EQ(manager_.GetTaskList(tasks.data(), &dwCount, 0), 0u);
    EXPECT_EQ(dwCount, 0u);
    // A real buffer with a capacity of zero is a bad argument (9), unlike a null buffer, which
    // asks for the count.
    dwCount = 0;
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskList(tasks.data(), &dwCount, 0)), 9u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskList(nullptr, nullptr, 0)), 9u);
}

TEST_F(TaskListTest, OneTaskTakesItsRuntimeValuesEvenWhenNotListed) {
    Store(RecordOf(IdOf(1)));
    Store(RecordOf(IdOf(2)));
    Ctl()->Machine().taskRuntime[{2}] = RuntimeEntry(2, 11, 22, 9, 4);
    Ctl()->Machine().taskRuntime[{1}] = RuntimeEntry(1, 0, 0, 5, 6);
    DWORD dwCount = 0;
    // This call fills both caches that GetTask reads, the task records and the runtime entries.
    manager_.GetTaskList(nullptr, &dwCount, 0);  // lists and reads the runtime list
    auto task = Buffer(1);
    const GUID listed = IdOf(1);
    EXPECT_EQ(manager_.GetTask(&listed, task.data()), 0u);
    EXPECT_EQ(DWORD{task[0].dwBackupType}, 5u);
    EXPECT_EQ(DWORD{task[0].schedule.dwKind}, 5u);
    EXPECT_EQ(DWORD{task[0].schedule.dwValue0}, 6u);

    // Task 2 is deleted elsewhere; its runtime entry stays until the next list.
    Ctl()->Machine().storedTasks.pop_back();
    Ctl()->Machine().storedTasks.pop_back();
    Store(RecordOf(IdOf(1)));
    std::vector<_QM_TASK_INFO_> fresh;
    // LoadTaskRecords hands the records to the caller's vector and leaves the manager's cache
    // alone, which is why task 2 is still found below.
    ASSERT_EQ(manager_.LoadTaskRecords(fresh), 0u);
    const GUID gone = IdOf(2);
    task = Buffer(1);
    EXPECT_EQ(manager_.GetTask(&gone, task.data()), 0u);  // still cached
    dwCount = 1;
    // Listing replaces the cached records and the runtime entries together, so task 2 loses both:
    // GetTask then fails with 657 and leaves the 0xCD fill in place.
    manager_.GetTaskList(task.data(), &dwCount, 0);
    task = Buffer(1);
    EXPECT_EQ(QMErrorNumber(manager_.GetTask(&gone, task.data())), 657u);
    EXPECT_EQ(DWORD{task[0].dwBackupType}, 0xCDCDCDCDu);  // its entry went with the list
    const GUID unknown = IdOf(9);
    EXPECT_EQ(QMErrorNumber(manager_.GetTask(&unknown, task.data())), 657u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTask(nullptr, task.data())), 9u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTask(&unknown, nullptr)), 9u);

    // An entry for a task not listed still reaches the caller's record.
    ASSERT_EQ(manager_.RefreshTaskRuntimeInfo(&listed), 0u);
    // The scripted reply supplies a runtime entry for id 9, which has no stored task, so the
    // manager holds runtime values without a record.
    Ctl()->Script(303, Answer(0, RuntimeEntry(9, 1, 2, 17, 18)));
    ASSERT_EQ(manager_.RefreshTaskRuntimeInfo(&unknown), 0u);
    task = Buffer(1);
    // GetTask reports 657 and still writes the runtime fields, so a caller can't take this error
    // to mean that its record is unchanged.
    EXPECT_EQ(QMErrorNumber(manager_.GetTask(&unknown, task.data())), 657u);
    EXPECT_EQ(DWORD{task[0].dwBackupType}, 17u);
    EXPECT_EQ(DWORD{task[0].schedule.dwValue0}, 18u);
    EXPECT_EQ(DWORD{task[0].schedule.dwKind}, 17u);
    EXPECT_EQ(DWORD{task[0].dwState}, 0xCDCDCDCDu);  // nothing else written
}

TEST_F(TaskListTest, SetTaskRecordReplacesTheWholeCachedRecord) {
    Store(RecordOf(IdOf(1)));
    DWORD dwCount = 0;
    manager_.GetTaskList(nullptr, &dwCount, 0);
    auto record = std::make_unique<_QM_TASK_INFO_>();
    // Filling all the bytes with 0x5A lets the memcmp below catch any field that isn't carried
    // over. The id must be set after the fill, or the record wouldn't match task 1.
    std::memset(record.get(), 0x5A, sizeof *record);
    record->taskId = IdOf(1);
    const GUID id = IdOf(1), other = IdOf(2);
    EXPECT_EQ(QMErrorNumber(manager_.SetTaskRecord(&other, record.get())), 657u);
    EXPECT_EQ(QMErrorNumber(manager_.SetTaskRecord(nullptr, record.get())), 9u);
    EXPECT_EQ(QMErrorNumber(manager_.SetTaskRecord(&id, nullptr)), 9u);
    // The record pointer can stand in for the id pointer because the GUID is at the start of the
    // record.
    ASSERT_EQ(manager_.SetTaskRecord(record.get(), record.get()), 0u);
    auto copy = std::make_unique<_QM_TASK_INFO_>();
    ASSERT_EQ(manager_.CopyTaskRecord(&id, copy.get()), 0u);
    EXPECT_EQ(std::memcmp(copy.get(), record.get(), QM_TASK_INFO_SIZE), 0);
    EXPECT_EQ(QMErrorNumber(manager_.CopyTaskRecord(&other, copy.get())), 657u);
}

TEST_F(TaskListTest, MergeReplacesOnlyPatchedTasksAndAppendsNewOnes) {
    for (DWORD id : {1u, 2u}) {
        _QM_TASK_INFO_ r{};
        r.taskId = IdOf(id);
        // The kind code decides what a merge may overwrite: task 1 with 16 is replaced, task 2
        // with 3 keeps its cached record.
        r.cKindCode = id == 1 ? 16 : 3;
        manager_.UpdateTaskRecord(r);
    }
    std::vector<_QM_TASK_INFO_> fresh(4);
    const DWORD ids[] = {2, 5, 1, 4};
    for (size_t i = 0; i < 4; ++i) {
        fresh[i].taskId = IdOf(ids[i]);
        fresh[i].dwLastResult = 100 + ids[i];
    }
    // Of the fresh ids 2, 5, 1 and 4, task 1 takes result 101, task 2 keeps 0 rather than 102, and
    // 5 and 4 are added. Two cached plus two new makes four.
    manager_.MergeTaskRecords(fresh);
    EXPECT_EQ(manager_.CachedCount(), 4u);
    auto copy = std::make_unique<_QM_TASK_INFO_>();
    const struct { DWORD id, result; } expect[] = {{1, 101}, {2, 0}, {5, 105}, {4, 104}};
    for (const auto& e : expect) {
        const GUID id = IdOf(e.id);
        ASSERT_EQ(manager_.CopyTaskRecord(&id, copy.get()), 0u) << e.id;
        EXPECT_EQ(DWORD{copy->dwLastResult}, e.result) << e.id;
    }
    // An update replaces in place; the pending cancel shows as state 3.
    _QM_TASK_INFO_ r{};
    r.taskId = IdOf(2);
    r.dwState = QM_TASK_RUNNING;
    manager_.UpdateTaskRecord(r);
    EXPECT_EQ(manager_.CachedCount(), 4u);
    // The pending cancel is laid over the state when GetTask builds its answer. The cached record
    // keeps its own state, so clearing the flag brings back 1.
    manager_.SetCancelPending(IdOf(2), true);
    auto task = Buffer(1);
    const GUID two = IdOf(2);
    ASSERT_EQ(manager_.GetTask(&two, task.data()), 0u);
    EXPECT_EQ(DWORD{task[0].dwState}, 3u);
    manager_.SetCancelPending(IdOf(2), false);
    ASSERT_EQ(manager_.GetTask(&two, task.data()), 0u);
    EXPECT_EQ(DWORD{task[0].dwState}, 1u);
}

TEST_F(TaskListTest, TasksOfACategory) {
    Store(RecordOf(IdOf(1), 0));
    Store(RecordOf(IdOf(2), 1));
    Store(RecordOf(IdOf(3), 1));
    Store(RecordOf(IdOf(4), 3));
    Store(RecordOf(QM_CONTINUOUS_BACKUP_TASK_ID, 6));
    DWORD dwCount = 0;
    ASSERT_EQ(manager_.GetTasksOfKind(nullptr, &dwCount, 1, 0), 0u);
    EXPECT_EQ(dwCount, 2u);
    ASSERT_EQ(manager_.GetTasksOfKind(nullptr, &dwCount, 5, 1), 0u);
    EXPECT_EQ(dwCount, 0u);
    const auto counts = Ctl()->CallsOf(108);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(RequestU32(counts[0], 0), 6u);
    // The payload starts after a 12-byte header. Its byte 4 holds the category shifted left by
    // one, with bit 0 set for option 0: category 1 with option 0 gives 3, category 5 with option 1
    // gives 10.
    EXPECT_EQ(counts[0].bytes[12 + 4], (1 << 1) | 1);  // include bit: option 0
    EXPECT_EQ(counts[1].bytes[12 + 4], 5 << 1);
    // A count query expects just the four-byte count back.
    EXPECT_EQ(UINT64{HeaderOf(counts[0]).u64Size}, 4u);

    auto tasks = Buffer(3);
    dwCount = 3;
    ASSERT_EQ(manager_.GetTasksOfKind(tasks.data(), &dwCount, 1, 0), 0u);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 2u);
    EXPECT_EQ(DWORD{tasks[1].taskId.Data1}, 3u);
    const auto list = Ctl()->CallsOf(109);
    ASSERT_EQ(list.size(), 1u);
    // The reply size is 4319 bytes for each entry of capacity. The list request puts that capacity
    // first, which moves the value 6 from offset 0 in the count request to offset 8 here.
    EXPECT_EQ(UINT64{HeaderOf(list[0]).u64Size}, 3u * 4319);
    EXPECT_EQ(RequestU32(list[0], 0), 3u);
    EXPECT_EQ(RequestU32(list[0], 8), 6u);

    // Category 3 lists nothing, even when the back end sends its records.
    Ctl()->Script(109, Answer(0, ListReply(1, {RecordOf(IdOf(4), 3)})));
    dwCount = 3;
    ASSERT_EQ(manager_.GetTasksOfKind(tasks.data(), &dwCount, 3, 0), 0u);
    EXPECT_EQ(dwCount, 0u);
    // A reply that announces more than it holds or was asked for.
    Ctl()->Script(109, Answer(0, ListReply(90, {RecordOf(IdOf(7), 2), RecordOf(IdOf(8), 2)})));
    // The reply announces 90 and carries two records, but the capacity is 1, so one is written and
    // the call still succeeds. GetTasksByPath differs: it reports the announced number with 619.
    dwCount = 1;
    ASSERT_EQ(manager_.GetTasksOfKind(tasks.data(), &dwCount, 2, 0), 0u);
    EXPECT_EQ(dwCount, 1u);
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 7u);

    // The continuous backup alone, from slot 284.
    tasks = Buffer(2);
    dwCount = 2;
    ASSERT_EQ(manager_.GetTasksOfKind(tasks.data(), &dwCount, 6, 0), 0u);
    EXPECT_EQ(dwCount, 1u);
    EXPECT_EQ(std::memcmp(&tasks[0].taskId, &QM_CONTINUOUS_BACKUP_TASK_ID, 16), 0);
    EXPECT_EQ(DWORD{tasks[1].taskId.Data1}, 0xCDCDCDCDu);
    // A failure of slot 284 isn't passed through: status 5 reaches the caller as 627, the number
    // for no tasks.
    Ctl()->Script(284, Answer(5));
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksOfKind(nullptr, &dwCount, 6, 0)), 627u);

    // Bad arguments: nothing sent.
    Ctl()->ClearJournal();
    dwCount = 0;
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksOfKind(tasks.data(), &dwCount, 1, 0)), 9u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksOfKind(nullptr, nullptr, 1, 0)), 9u);
    // The category shares its byte with the include bit, which leaves seven bits: 127 shifted is
    // 254 and fits, 128 shifted is 256 and doesn't.
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksOfKind(nullptr, &dwCount, 128, 0)), 9u);
    // The capacity is refused before anything is written, so the two-entry buffer isn't overrun.
    dwCount = 10001;
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksOfKind(tasks.data(), &dwCount, 1, 0)), 626u);
    EXPECT_TRUE(Ctl()->Journal().empty());
}

TEST_F(TaskListTest, NoTasksOfACategoryIsNamedByTheCategory) {
    // The back end answers 627 in each case. With option 0, categories 0, 1 and 2 turn it into a
    // number of their own; the other rows, including categories 0 and 2 with a nonzero option,
    // keep 627.
    const struct {
        DWORD category, option, number;
    } cases[] = {{0, 0, 684}, {1, 0, 683}, {2, 0, 1035}, {4, 0, 627},
                 {7, 0, 627}, {0, 1, 627}, {2, 5, 627}};
    auto tasks = Buffer(1);
    for (const auto& c : cases) {
        for (bool bBuffer : {false, true}) {
            // The count query goes through slot 108 and the list through 109, so the translation
            // is checked on both routes.
            Ctl()->Script(bBuffer ? 109 : 108, Answer(627));
            DWORD dwCount = 1;
            EXPECT_EQ(QMErrorNumber(manager_.GetTasksOfKind(bBuffer ? tasks.data() : nullptr,
                                                            &dwCount, c.category, c.option)),
                      c.number)
                << c.category << " " << c.option << " " << bBuffer;
            // On this error the count keeps the caller's value, so it must not be read as a number
            // of tasks.
            EXPECT_EQ(dwCount, 1u);
        }
    }
}

TEST_F(TaskListTest, TasksOfAPath) {
    Store(RecordOf(IdOf(1), 0, u"D:\\Backups\\a.kri"));
    Store(RecordOf(IdOf(2), 0, u"E:\\Other\\b.kri"));
    // The different letter case shows that the path is matched without regard to case, so tasks 1
    // and 3 belong to D:\Backups.
    Store(RecordOf(IdOf(3), 0, u"d:\\backups\\c.kri"));
    DWORD dwCount = 0;
    ASSERT_EQ(manager_.GetTasksByPath(u"D:\\Backups", nullptr, &dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    auto tasks = Buffer(3);
    dwCount = 3;
    ASSERT_EQ(manager_.GetTasksByPath(u"D:\\Backups", tasks.data(), &dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 1u);
    EXPECT_EQ(DWORD{tasks[1].taskId.Data1}, 3u);
    EXPECT_EQ(DWORD{tasks[2].taskId.Data1}, 0xCDCDCDCDu);
    const auto sent = Ctl()->CallsOf(292);
    ASSERT_EQ(sent.size(), 2u);
    // The request is 520 bytes of path (260 UTF-16 units), four bytes of capacity and 16 zero
    // bytes, 540 in all.
    ASSERT_EQ(sent[0].bytes.size(), 540u);
    EXPECT_EQ(sent[0].args, (std::vector<UINT64>{4319, QM_VERSION_STAMP, 0}));
    // The reply size is 4 bytes of count plus 4315 per record, so a capacity of 3 gives 12949. The
    // count query sends capacity 0 but still leaves room for one record, 4319.
    EXPECT_EQ(sent[1].args[0], 2u * 4315 + 4319);
    DWORD v;
    std::memcpy(&v, sent[0].bytes.data() + 520, 4);
    EXPECT_EQ(v, 0u);
    std::memcpy(&v, sent[1].bytes.data() + 520, 4);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(Bytes(sent[1].bytes.begin() + 524, sent[1].bytes.end()), Bytes(16, 0));

    // More announced than the buffer holds: the number and 619, within room.
    tasks = Buffer(2);
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksByPath(u"D:\\", tasks.data(), &dwCount)), 619u);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(DWORD{tasks[0].taskId.Data1}, 1u);
    EXPECT_EQ(DWORD{tasks[1].taskId.Data1}, 0xCDCDCDCDu);
    Ctl()->Script(292, Answer(0, ListReply(50, {RecordOf(IdOf(8))})));
    dwCount = 2;
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksByPath(u"X:\\", tasks.data(), &dwCount)), 619u);
    // The announced 50 is passed on although the reply holds one record, so the count must not be
    // used to walk the buffer after 619.
    EXPECT_EQ(dwCount, 50u);
    Ctl()->Script(292, Answer(0x777));
    EXPECT_EQ(manager_.GetTasksByPath(u"X:\\", nullptr, &dwCount), 0x777u);

    // Bad input: nothing sent.
    Ctl()->ClearJournal();
    dwCount = 0;
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksByPath(u"D:\\", tasks.data(), &dwCount)), 9u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksByPath(nullptr, nullptr, &dwCount)), 9u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksByPath(u"D:\\", nullptr, nullptr)), 9u);
    // The path field holds 260 units including the terminator, so 259 characters is the longest
    // path that fits and 260 is refused with 581.
    const std::u16string longest(259, u'a'), tooLong(260, u'a');
    EXPECT_EQ(QMErrorNumber(manager_.GetTasksByPath(tooLong.c_str(), nullptr, &dwCount)), 581u);
    EXPECT_TRUE(Ctl()->Journal().empty());
    EXPECT_EQ(manager_.GetTasksByPath(longest.c_str(), nullptr, &dwCount), 0u);
    // A manager without Init has no back end to ask, and each of these calls returns 5.
    Manager bare;
    EXPECT_EQ(QMErrorNumber(bare.GetTasksByPath(u"D:\\", nullptr, &dwCount)), 5u);
    EXPECT_EQ(QMErrorNumber(bare.RefreshTaskRuntimeInfo(&tasks[0].taskId)), 5u);
    EXPECT_EQ(QMErrorNumber(bare.RefreshRuntimeList()), 5u);
}

TEST_F(TaskListTest, TheRuntimeEntriesOfOneTaskAndOfAll) {
    Store(RecordOf(IdOf(1)));
    // The second value needs more than 32 bits, so cutting it to a DWORD would show up as 0.
    Ctl()->Machine().taskRuntime[{1}] = RuntimeEntry(1, 7, 0x100000000ull, 4, 0);
    const GUID id = IdOf(1);
    DWORD dwFirst = 0;
    UINT64 u64Second = 0;
    // GetTaskRuntimeInfo reads the cache and doesn't ask the back end: the entry exists there, yet
    // the call gives 1 until a refresh brings it in.
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskRuntimeInfo(&id, &dwFirst, &u64Second)), 1u);
    ASSERT_EQ(manager_.RefreshTaskRuntimeInfo(&id), 0u);
    ASSERT_EQ(manager_.GetTaskRuntimeInfo(&id, &dwFirst, &u64Second), 0u);
    EXPECT_EQ(dwFirst, 7u);
    EXPECT_EQ(u64Second, 0x100000000ull);
    const auto sent = Ctl()->CallsOf(303);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes request = RuntimeEntry(1, 0, 0, 0, 0);
    // The request is the first 20 bytes of an entry in which nothing but the id is set.
    EXPECT_EQ(sent[0].bytes, Bytes(request.begin(), request.begin() + 20));
    Ctl()->Machine().taskRuntime[{1}] = RuntimeEntry(1, 8, 9, 4, 0);
    ASSERT_EQ(manager_.RefreshTaskRuntimeInfo(&id), 0u);  // replaced, not appended
    ASSERT_EQ(manager_.GetTaskRuntimeInfo(&id, &dwFirst, &u64Second), 0u);
    EXPECT_EQ(dwFirst, 8u);
    const GUID unknown = IdOf(5);
    EXPECT_EQ(QMErrorNumber(manager_.RefreshTaskRuntimeInfo(&unknown)), 657u);
    EXPECT_EQ(QMErrorNumber(manager_.RefreshTaskRuntimeInfo(nullptr)), 9u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskRuntimeInfo(&id, nullptr, &u64Second)), 9u);

    // The whole list: 8 and the need asks again with that capacity; the
    // reply's count is taken no further than the capacity offered.
    Ctl()->ClearJournal();
    // The reply claims 7 entries but carries 5. The second ask offers room for 5, so reading stops
    // there and not past the end of the data.
    Bytes entries = ListReply(7, {});
    for (DWORD i = 1; i <= 5; ++i) {
        const Bytes e = RuntimeEntry(10 + i, i, 0, 0, 0);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    // Status 8 comes with the needed number as a little-endian DWORD, here 5, which becomes the
    // capacity of the second ask.
    Ctl()->Script(304, Answer(8, {5, 0, 0, 0}));
    Ctl()->Script(304, Answer(0, entries));
    ASSERT_EQ(manager_.RefreshRuntimeList(), 0u);
    const auto asks = Ctl()->CallsOf(304);
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].args, (std::vector<UINT64>{1, QM_VERSION_STAMP, 0}));
    EXPECT_EQ(asks[1].args, (std::vector<UINT64>{5, QM_VERSION_STAMP, 0}));
    const GUID fifth = IdOf(15);
    ASSERT_EQ(manager_.GetTaskRuntimeInfo(&fifth, &dwFirst, &u64Second), 0u);
    EXPECT_EQ(dwFirst, 5u);
    // A whole-list refresh replaces the cached entries, so task 1, absent from this reply, is no
    // longer found.
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskRuntimeInfo(&id, &dwFirst, &u64Second)), 1u);

    // A need of zero gives no capacity to retry with, so the plain status 8 is returned.
    Ctl()->Script(304, Answer(8, {0, 0, 0, 0}));
    EXPECT_EQ(manager_.RefreshRuntimeList(), 8u);
    // The bytes 0x11 and 0x27 read as 17 + 39 * 256 = 10001, a need the manager refuses with error
    // number 8.
    Ctl()->Script(304, Answer(8, {0x11, 0x27, 0, 0}));  // 10001 entries
    EXPECT_EQ(QMErrorNumber(manager_.RefreshRuntimeList()), 8u);
    // The model's list: short capacity, then all of it.
    Store(RecordOf(IdOf(2)));
    Ctl()->ClearJournal();
    ASSERT_EQ(manager_.RefreshRuntimeList(), 0u);
    // Two tasks are stored by now, so the first ask with room for one falls short and a second
    // follows. Task 1 is then back with its value 8.
    EXPECT_EQ(Ctl()->CountOf(304), 2u);
    ASSERT_EQ(manager_.GetTaskRuntimeInfo(&id, &dwFirst, &u64Second), 0u);
    EXPECT_EQ(dwFirst, 8u);
}

}  // namespace
