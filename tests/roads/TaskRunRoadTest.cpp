// The scheduled-task manager through the loaded library, made by
// CreateObject(11): the path-item lists and forwards, running, enabling,
// deleting and cancelling a stored task, and the watcher loops stepped pass
// by pass by a clock whose 2000 ms sleeps wait at a gate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IScheduleManager.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "ScheduleRecords.h"
#include "TaskInfo.h"

namespace {

using testing_support::U32At;
using road::Installed;
using Bytes = std::vector<uint8_t>;

// An upper limit for waits that should end at once; it costs time only when a test is failing.
constexpr auto kBound = std::chrono::seconds(20);
// The gate recognises a loop's pass by this length alone. Were the loops to sleep for another
// time, they would run past the gate and WaitSleeping would report a timeout.
constexpr DWORD kPassMs = 2000;

// The ids differ in the first field alone: IdOf(1) is 7A5C0001 followed by zeros, the text the
// cancel test looks for in the log.
GUID IdOf(DWORD n) {
    GUID id{};
    id.Data1 = 0x7A5C0000 + n;
    return id;
}

// A scripted answer: the code alone.
SimScript Code(DWORD dwCode) {
    SimScript s;
    s.dwCode = dwCode;
    return s;
}


// A clock whose 2000 ms sleeps (the loops' passes) wait until the test
// steps them; other sleeps pass at once.
class PassClock : public FakeClock {
public:
    // The generation is read, the sleep counted and the wait begun under one lock. So once
    // WaitSleeping has seen the sleep, a Step cannot slip in before the wait and be lost.
    void Sleep(DWORD ms) override {
        FakeClock::Sleep(ms);
        if (ms != kPassMs) return;
        std::unique_lock<std::mutex> g(m_lock);
        const size_t gen = m_gen;
        ++m_sleeping;
        m_changed.notify_all();
        // Waiting for a changed generation, and not for a flag, lets one Step release the sleepers
        // of the moment only: a loop that comes round again reads the new generation and waits for
        // the next Step.
        m_changed.wait(g, [&] { return m_bOpen || m_gen != gen; });
    }
    // True once n pass sleeps in all have begun.
    bool WaitSleeping(size_t n) {
        // The count is a running total and does not go down when a sleeper wakes. Three loops
        // bring it to 3 after their first pass and to 6 after the second. False means that kBound
        // ran out.
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, kBound, [&] { return m_sleeping >= n; });
    }
    // Lets the loops now sleeping start their next pass.
    void Step() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_gen;
        m_changed.notify_all();
    }
    // The gate stays open from here on; nothing closes it again. Later pass sleeps are still
    // counted but return at once.
    void Open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_bOpen = true;
        m_changed.notify_all();
    }
    // The total of pass sleeps begun so far, not the number of loops asleep now; Pass uses it as
    // the base of its next target.
    size_t Sleeping() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_sleeping;
    }

private:
    // Guards the three values below, which the loops' threads and the test's thread both use.
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_gen = 0;
    size_t m_sleeping = 0;
    bool m_bOpen = false;
};

// The bytes are copied, because the buffer handed to the callback belongs to the poster and need
// not outlive the call.
struct Message {
    void* ctx;
    DWORD id;
    Bytes data;
};

// What the GUI callback saw, and what it answers.
struct Gui {
    // Guards messages, answer and hook alike: the manager's threads post while the test reads and
    // changes them.
    std::mutex lock;
    std::vector<Message> messages;
    DWORD answer = 0;
    std::function<void(const Message&)> hook;  // run on the posting thread, unlocked

    // Returns copies, so a test can look at the messages without the lock while the loops go on
    // posting.
    std::vector<Message> Of(DWORD id) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Message> out;
        for (const Message& m : messages)
            if (m.id == id) out.push_back(m);
        return out;
    }
    size_t Count(DWORD id) { return Of(id).size(); }
    // Drops the messages only; the hook and the answer stay as they were set.
    void Clear() {
        std::lock_guard<std::mutex> g(lock);
        messages.clear();
    }
    // A callback that has already copied the old hook still runs it after this returns, so what a
    // hook refers to must live until no thread can be inside it.
    void SetHook(std::function<void(const Message&)> f) {
        std::lock_guard<std::mutex> g(lock);
        hook = std::move(f);
    }
    void SetAnswer(DWORD dw) {
        std::lock_guard<std::mutex> g(lock);
        answer = dw;
    }
};
// The callback is a plain function and its context is the test's number, not an object, so this
// pointer is its way to the fixture. It must be set before a manager gets the callback and stay
// until the loops have ended.
Gui* g_gui = nullptr;

// The message is stored first, so a hook already finds it in the list. The answer is read before
// the hook runs, so an answer set inside a hook counts from the next message.
DWORD RecordingCallback(void* ctx, DWORD id, const void* p, DWORD cb) {
    Message m{ctx, id, Bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + cb)};
    std::function<void(const Message&)> hook;
    DWORD answer;
    {
        std::lock_guard<std::mutex> g(g_gui->lock);
        g_gui->messages.push_back(m);
        hook = g_gui->hook;
        answer = g_gui->answer;
    }
    // The hook runs without the lock, since it may call back into the manager and cause another
    // message. That would lock the same mutex again on the same thread, which std::mutex does not
    // allow.
    if (hook) hook(m);
    return answer;
}

// Each test gets a fresh root and a manager with the recording callback. Tests without Monitor
// have no loop running, so the messages they see come from their own calls; with Monitor they go
// on by Pass.
class TaskRunRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        g_gui = &gui_;
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        manager_ = NewManager();
        ASSERT_NE(manager_, nullptr);
        // The callback is set on this manager alone. Others made through NewManager have none,
        // which the test of code 638 relies on.
        manager_->SetCallBack(&RecordingCallback);
        Installed().Log()->Clear();
    }
    void TearDown() override {
        // The gate must be opened first: releasing the manager waits for its loops, and these may
        // be asleep at the gate.
        clock_.Open();
        // Tests that release the manager themselves set the pointer to null, so that it is not
        // released twice.
        if (manager_) manager_->Release();
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        // Checked after both releases, so a manager or worker left behind by the test shows here.
        EXPECT_TRUE(Installed().canUnloadNow());
        sim_->Reset();
        g_gui = nullptr;
    }
    IScheduleManager* NewManager() {
        void* out = nullptr;
        if (root_->CreateObject(IScheduleManager::kTypeId, &out) != 0) return nullptr;
        return static_cast<IScheduleManager*>(out);
    }
    // Puts a record straight into the simulated back end, zero except for the id, state and
    // schedule flags. The manager does not know of it until it lists the tasks again, by List or
    // in a pass.
    void Store(const GUID& id, DWORD dwState, DWORD dwFlags = 0) {
        SimStoredTask t;
        t.record.assign(QM_TASK_INFO_SIZE, 0);
        std::memcpy(t.record.data(), &id, sizeof id);
        std::memcpy(t.record.data() + offsetof(_QM_TASK_INFO_, dwState), &dwState, 4);
        std::memcpy(t.record.data() + offsetof(_QM_TASK_INFO_, schedule.dwFlags), &dwFlags, 4);
        sim_->Machine().storedTasks.push_back(t);
    }
    // The reference points into the list of stored tasks, so it must not be kept over a call of
    // Store, which may move the records.
    Bytes& StoredRecord(const GUID& id) {
        for (SimStoredTask& t : sim_->Machine().storedTasks)
            if (std::memcmp(t.record.data(), &id, sizeof id) == 0) return t.record;
        static Bytes none;
        return none;
    }
    // Changes the back end's side behind the manager's back, as a task ending on its own would.
    // The id must be one that was stored, because the fields are written at fixed offsets.
    void SetStoredState(const GUID& id, DWORD dwState, DWORD dwResult = 0) {
        Bytes& r = StoredRecord(id);
        std::memcpy(r.data() + offsetof(_QM_TASK_INFO_, dwState), &dwState, 4);
        std::memcpy(r.data() + offsetof(_QM_TASK_INFO_, dwLastResult), &dwResult, 4);
    }
    // Fills the manager's cache.
    void List() {
        DWORD dwCount = 0;
        // The code is ignored, since a call without an array is an error when there are tasks; the
        // cache is filled all the same.
        manager_->GetTaskList(nullptr, &dwCount, 0);
    }
    // The manager's view of the task, not the back end's. A failed lookup leaves zeros, so a test
    // that expects one passes pCode.
    _UI_TASK_INFO Task(const GUID& id, DWORD* pCode = nullptr) {
        _UI_TASK_INFO t{};
        const DWORD dwCode = manager_->GetTask(&id, &t);
        if (pCode) *pCode = dwCode;
        return t;
    }
    // Starts the loops and waits for the end of their first pass.
    void Monitor() {
        ASSERT_EQ(manager_->StartMonitor(kContext), 0u);
        // There are three loops, and a pass ends with one sleep at the gate, so the third sleep
        // means that the three first passes are over.
        ASSERT_TRUE(clock_.WaitSleeping(3));
    }
    // One more pass of the three loops.
    void Pass() {
        // The total is read and the records are cleared while the loops stand at the gate. Done
        // after Step, the clearing could drop what the new pass had already posted.
        const size_t n = clock_.Sleeping();
        gui_.Clear();
        sim_->ClearJournal();
        clock_.Step();
        // Three more sleeps mean that the loops are back at the gate, so the messages and the
        // journal hold this one pass and do not change while the test reads them.
        ASSERT_TRUE(clock_.WaitSleeping(n + 3));
    }
    size_t StatesOf(const GUID& id) {
        size_t n = 0;
        // A state message counts only if it is exactly the 16 bytes of this id; the comparison
        // adds 0 or 1.
        for (const Message& m : gui_.Of(QM_MSG_TASK_STATE))
            n += m.data.size() == 16 && std::memcmp(m.data.data(), &id, 16) == 0;
        return n;
    }

    // The number given to StartMonitor comes back as the context of the loops' messages, where the
    // task-list test checks it.
    static constexpr UINT64 kContext = 0xC0DE;
    PassClock clock_;
    // Declared after the clock, so it is destroyed first and the library does not keep a clock
    // that is gone.
    ScopedClock scoped_{&clock_};
    Gui gui_;
    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
    IScheduleManager* manager_ = nullptr;
};

TEST_F(TaskRunRoad, PathItemListsAndForwards) {
    const GUID ids[3] = {IdOf(1), IdOf(2), IdOf(3)};
    EXPECT_EQ(manager_->SendPathItemList(ids, 3, u"D:\\Backups", 7), 0u);
    auto calls = sim_->CallsOf(290);
    ASSERT_EQ(calls.size(), 1u);
    // The 576 bytes are a path field of 260 two-byte characters, 520 bytes, then two 4-byte
    // numbers and three ids of 16 bytes: 520 + 8 + 48.
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{6000000, 576, 0}));
    ASSERT_EQ(calls[0].bytes.size(), 576u);
    EXPECT_EQ(U32At(calls[0].bytes, 520), 7u);
    EXPECT_EQ(U32At(calls[0].bytes, 524), 3u);
    // The ids begin at 528, so the third one stands 32 bytes further on.
    EXPECT_EQ(std::memcmp(calls[0].bytes.data() + 528 + 32, &ids[2], 16), 0);
    EXPECT_EQ(manager_->UpdatePathItemList(u"D:\\Backups", ids, 3), 0u);
    calls = sim_->CallsOf(291);
    ASSERT_EQ(calls.size(), 1u);
    // The update carries no number from the caller, so it is 4 bytes shorter, and its count stands
    // at 520 and its ids at 524.
    ASSERT_EQ(calls[0].bytes.size(), 572u);
    EXPECT_EQ(U32At(calls[0].bytes, 520), 3u);
    EXPECT_EQ(std::memcmp(calls[0].bytes.data() + 524, &ids[0], 16), 0);
    ASSERT_EQ(sim_->Machine().pathItemLists.size(), 2u);
    EXPECT_EQ(sim_->Machine().pathItemLists[1].ids.size(), 3u);

    // What cannot be sent is refused before anything goes out.
    sim_->ClearJournal();
    struct Case {
        const GUID* ids;
        DWORD n;
        const WCHAR* path;
        DWORD dwError;
    };
    // 260 characters fill the path field completely and leave no room for the terminating zero, so
    // this is the shortest path that must be refused.
    const std::u16string longPath(260, u'p');
    // Missing arguments give 9, and what does not fit gives 581. With 0xFFFFFFFF ids of 16 bytes
    // the size of the request would no longer fit into 32 bits.
    for (const Case& c : {Case{nullptr, 3, u"D:\\", 9}, Case{ids, 0, u"D:\\", 9},
                          Case{ids, 3, nullptr, 9}, Case{ids, 0xFFFFFFFF, u"D:\\", 581},
                          Case{ids, 3, longPath.c_str(), 581}}) {
        EXPECT_EQ(QMErrorNumber(manager_->SendPathItemList(c.ids, c.n, c.path, 0)), c.dwError);
        EXPECT_EQ(QMErrorNumber(manager_->UpdatePathItemList(c.path, c.ids, c.n)), c.dwError);
    }
    EXPECT_EQ(sim_->CountOf(290) + sim_->CountOf(291), 0u);

    WCHAR path[260];
    // The buffer is filled with a byte other than zero, so the comparison fails unless the call
    // writes the terminating zero as well.
    std::memset(path, 0xCD, sizeof path);
    EXPECT_EQ(manager_->QueryEnginePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"C:\\Program Files\\Engine");
    int value = 0;
    EXPECT_EQ(manager_->ForwardSlot289(&value, 77), 0u);
    EXPECT_EQ(sim_->CallsOf(289).at(0).args.at(0), 77u);
    EXPECT_EQ(manager_->ForwardSlot315(&value, nullptr), 0u);
    // The address itself is passed on as the argument, not the value it points to.
    EXPECT_EQ(sim_->CallsOf(315).at(0).args.at(0), reinterpret_cast<UINT64>(&value));
    EXPECT_EQ(manager_->CheckPointerArgument(&value), 0u);
    EXPECT_EQ(QMErrorNumber(manager_->CheckPointerArgument(nullptr)), 9u);
}

TEST_F(TaskRunRoad, AnUpdatedPathListRefreshesTheRuntimeListInTheSameMinute) {
    Monitor();
    Pass();  // the minute is seen: nothing more to refresh
    Pass();
    EXPECT_EQ(sim_->CountOf(304), 0u);
    const GUID id = IdOf(1);
    // The update is made to fail on purpose: the refresh must follow even when the back end
    // refuses the list.
    sim_->Script(291, Code(0x4321));
    EXPECT_EQ(manager_->UpdatePathItemList(u"D:\\", &id, 1), 0x4321u);
    Pass();
    // The update sent no 304 itself; it leaves a mark that the next pass acts on once, so the pass
    // after that sends none.
    EXPECT_EQ(sim_->CountOf(304), 1u);
    Pass();
    EXPECT_EQ(sim_->CountOf(304), 0u);
    // A new minute.
    SYSTEMTIME t{2026, 1, 4, 1, 12, 1, 0, 0};
    // The time is changed while the loops wait at the gate, so the next pass is the first to see
    // minute 12:01.
    clock_.SetLocalTime(t);
    Pass();
    EXPECT_EQ(sim_->CountOf(304), 1u);
}

TEST_F(TaskRunRoad, RunEnableAndDeleteAStoredTask) {
    const GUID id = IdOf(1);
    Store(id, QM_TASK_IDLE);
    List();

    // No run mode: nothing sent, nothing selected.
    EXPECT_EQ(QMErrorNumber(manager_->RunTask(&id, 0xFFFFFFFF)), 581u);
    // The refused RunTask selected no task, so Execute has nothing to run and answers 9.
    EXPECT_EQ(QMErrorNumber(manager_->Execute(0, 0, nullptr)), 9u);
    EXPECT_EQ(sim_->CountOf(113) + sim_->CountOf(114), 0u);
    EXPECT_EQ(QMErrorNumber(manager_->RunTask(nullptr, 1)), 9u);

    struct Case {
        DWORD dwMode;
        DWORD dwSlot;
        DWORD dwScripted;  // 0: the model answers
        DWORD dwGuiState;
    };
    // Mode 3 goes out through slot 114 and mode 1 through 113. In the last case the back end
    // answers 638, which RunTask turns into success with the state REFUSED shown to the GUI.
    for (const Case& c : {Case{3, 114, 0, QM_UI_TASK_RUNNING}, Case{1, 113, 0, QM_UI_TASK_RUNNING},
                          Case{1, 113, 638, QM_UI_TASK_REFUSED}}) {
        sim_->ClearJournal();
        gui_.Clear();
        if (c.dwScripted) sim_->Script(c.dwSlot, Code(c.dwScripted));
        EXPECT_EQ(manager_->RunTask(&id, c.dwMode), 0u) << c.dwMode;
        const auto calls = sim_->CallsOf(c.dwSlot);
        ASSERT_EQ(calls.size(), 1u) << c.dwMode;
        EXPECT_EQ(calls[0].args.at(0), 6000000u);
        const Bytes sent = calls[0].bytes;
        if (c.dwSlot == 114) {
            // Slot 114 takes the id alone, 16 bytes. Slot 113 puts the mode before it, which makes
            // 20 bytes with the id at offset 4.
            ASSERT_EQ(sent.size(), 16u);
            EXPECT_EQ(std::memcmp(sent.data(), &id, 16), 0);
        } else {
            ASSERT_EQ(sent.size(), 20u);
            EXPECT_EQ(U32At(sent, 0), c.dwMode);
            EXPECT_EQ(std::memcmp(sent.data() + 4, &id, 16), 0);
        }
        EXPECT_EQ(Task(id).dwState, c.dwGuiState) << c.dwMode;
        EXPECT_EQ(StatesOf(id), 1u);
    }
    // Another error as it came, the record as it was.
    sim_->Script(113, Code(0x4321));
    EXPECT_EQ(manager_->RunTask(&id, 1), 0x4321u);
    // REFUSED is left from the last case of the loop, so finding it still there shows that an
    // ordinary error does not touch the record.
    EXPECT_EQ(Task(id).dwState, QM_UI_TASK_REFUSED);
    // 638 without a callback is 0.
    IScheduleManager* bare = NewManager();
    ASSERT_NE(bare, nullptr);
    sim_->Script(114, Code(638));
    EXPECT_EQ(bare->RunTask(&id, 3), 0u);
    bare->Release();

    // Disabled, then enabled again.
    EXPECT_EQ(manager_->EnableTask(&id, 0), 0u);
    auto calls = sim_->CallsOf(111);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].bytes.size(), 20u);
    // The sense is turned round on the way: enabling with 0 sends 1 after the id, because the
    // request says whether the task is disabled.
    EXPECT_EQ(U32At(calls[0].bytes, 16), 1u);
    EXPECT_EQ(Task(id).dwDisabled, 1u);
    // The flag has reached the back end's record, while the line above looked at the manager's own
    // copy.
    EXPECT_EQ(U32At(StoredRecord(id), 352) & QM_SCHEDULE_DISABLED, QM_SCHEDULE_DISABLED);
    EXPECT_EQ(manager_->EnableTask(&id, 1), 0u);
    EXPECT_EQ(Task(id).dwDisabled, 0u);
    EXPECT_EQ(QMErrorNumber(manager_->EnableTask(nullptr, 1)), 9u);

    // Deleting: not listed, kept by the back end, gone.
    sim_->ClearJournal();
    const GUID unlisted = IdOf(9);
    // Deleting a task that is not listed counts as done: the answer is 0 and the back end is not
    // asked.
    EXPECT_EQ(manager_->DeleteTask(&unlisted, 0), 0u);
    EXPECT_EQ(sim_->CountOf(112), 0u);
    sim_->Script(112, Code(541));
    EXPECT_EQ(QMErrorNumber(manager_->DeleteTask(&id, 0)), 541u);
    // Starts at 1, so the 0 below must have been written by the lookup: after the refused deletion
    // the task is still listed.
    DWORD dwCode = 1;
    Task(id, &dwCode);
    EXPECT_EQ(dwCode, 0u);
    EXPECT_EQ(sim_->CountOf(192), 0u);
    // With 1 as the second argument the accepted deletion is joined by one call of slot 192; the
    // refused one with 0 sent none.
    EXPECT_EQ(manager_->DeleteTask(&id, 1), 0u);
    EXPECT_EQ(sim_->CountOf(192), 1u);
    Task(id, &dwCode);
    EXPECT_EQ(QMErrorNumber(dwCode), 657u);
    EXPECT_TRUE(sim_->Machine().storedTasks.empty());
}

TEST_F(TaskRunRoad, CancellingARunningTask) {
    const GUID id = IdOf(1);
    Store(id, QM_TASK_IDLE);
    List();
    ASSERT_EQ(manager_->RunTask(&id, 1), 0u);
    gui_.Clear();
    sim_->ClearJournal();
    Installed().Log()->Clear();
    // 99 stands for not seen yet, so the hook keeps the state of the first message and ignores
    // later ones.
    DWORD dwStateSeen = 99;
    // The hook asks the manager for the task from inside its message, so the manager must not hold
    // a lock at that point that GetTask needs.
    gui_.SetHook([&](const Message& m) {
        if (m.id == QM_MSG_TASK_STATE && dwStateSeen == 99) dwStateSeen = Task(id).dwState;
    });
    EXPECT_EQ(manager_->CancelTask(&id), 0u);
    // The hook refers to a local variable and would also run for the later calls of this test, so
    // it is taken out here.
    gui_.SetHook(nullptr);
    EXPECT_EQ(dwStateSeen, QM_UI_TASK_CANCELLING);
    const auto stops = sim_->CallsOf(97);
    ASSERT_EQ(stops.size(), 1u);
    // The second argument is the type of work to be stopped: 11 for an ordinary task, against 46
    // for the continuous backup in the next test.
    EXPECT_EQ(stops[0].args, (std::vector<UINT64>{12000000, 11, 1, 0}));
    ASSERT_EQ(stops[0].bytes.size(), 20u);
    EXPECT_EQ(U32At(stops[0].bytes, 0), 0u);
    EXPECT_EQ(std::memcmp(stops[0].bytes.data() + 4, &id, 16), 0);
    // One message when the state turns to cancelling and one when the stop has been answered.
    EXPECT_EQ(StatesOf(id), 2u);
    const _UI_TASK_INFO t = Task(id);
    // The result is compared by its low 12 bits, the error number; the same 26 is stored bare in
    // the back end's record.
    EXPECT_EQ(t.dwLastResult & 0xFFF, 26u);
    EXPECT_EQ(t.dwState, QM_UI_TASK_CANCELLING);  // its cancel flag stays until a watcher sees it
    EXPECT_EQ(U32At(StoredRecord(id), 968), QM_TASK_ERROR_FINISHED);
    EXPECT_EQ(U32At(StoredRecord(id), 964), 26u);
    std::vector<std::string> lines;
    for (const CodeLogLine& line : Installed().Log()->Lines())
        if (line.text.find("CancelTask") != std::string::npos) lines.push_back(line.text);
    // The log was cleared after RunTask, so these lines are the cancel's own, in order: the begin
    // with the id, the pending state and the final state.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[Conductor]CancelTask begin.(7a5c0001-0-0-00000000)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("[Conductor]CancelTask state=QM_TASK_PENDING_CANCEL"),
              std::string::npos);
    EXPECT_NE(lines[2].find("[Conductor]CancelTask state=QM_TASK_ERROR_FINISHED."),
              std::string::npos);
    // A run with no mode sends nothing and still clears the flag: the
    // record's own state shows again.
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(manager_->RunTask(&id, 0xFFFFFFFF)), 581u);
    EXPECT_EQ(sim_->CountOf(113) + sim_->CountOf(114), 0u);
    EXPECT_EQ(Task(id).dwState, QM_UI_TASK_IDLE);

    // An error answer to the first 4667 ends the cancel before the stop.
    sim_->ClearJournal();
    // A GUI can stop a cancel by answering the first message with an error. That answer becomes
    // the result, and no stop is sent.
    gui_.SetAnswer(QMMakeResult(1, 0x30));
    EXPECT_EQ(manager_->CancelTask(&id), QMMakeResult(1, 0x30));
    EXPECT_EQ(sim_->CountOf(97), 0u);
    gui_.SetAnswer(0);
    // A null id is answered with 0, unlike in RunTask and EnableTask, which answer 9; an id that
    // is not listed gives 657.
    EXPECT_EQ(manager_->CancelTask(nullptr), 0u);
    const GUID unlisted = IdOf(9);
    EXPECT_EQ(QMErrorNumber(manager_->CancelTask(&unlisted)), 657u);
}

TEST_F(TaskRunRoad, TheContinuousBackupIsStoppedByItsOwnType) {
    Store(QM_CONTINUOUS_BACKUP_TASK_ID, QM_TASK_RUNNING);
    List();
    EXPECT_EQ(manager_->CancelTask(&QM_CONTINUOUS_BACKUP_TASK_ID), 0u);
    const auto stops = sim_->CallsOf(97);
    ASSERT_EQ(stops.size(), 1u);
    // The id alone decides the type: this task is stored in the same way as the others, with
    // nothing else set to tell it apart.
    EXPECT_EQ(stops[0].args.at(1), 46u);
    // No cancel flag: the record's own state shows.
    EXPECT_EQ(Task(QM_CONTINUOUS_BACKUP_TASK_ID).dwState, QM_UI_TASK_IDLE);
}

TEST_F(TaskRunRoad, TheAsynchronousCancelAnswersTheGuiAndIsWaitedFor) {
    const GUID id = IdOf(1);
    Store(id, QM_TASK_RUNNING);
    List();
    SimScript block;
    // The script sets no code and only holds the call, so the worker stays inside its stop until
    // Unblock and the test can look at the moment in between.
    block.bUseCode = false;
    block.bBlock = true;
    sim_->Script(97, block);
    gui_.SetAnswer(0x1234);
    // This overload returns the GUI's answer to its first message without waiting for the stop.
    // 0x1234 shows that the answer is passed on as it came.
    EXPECT_EQ(manager_->CancelTask(&id, 0, 77, nullptr), 0x1234u);
    EXPECT_EQ(StatesOf(id), 1u);
    std::mutex m;
    std::condition_variable cv;
    bool bWaited = false;
    // WaitForAllThreadExit blocks, so it runs on a thread of its own while the test checks that it
    // has not returned.
    std::thread waiter([&] {
        manager_->WaitForAllThreadExit();
        std::lock_guard<std::mutex> g(m);
        bWaited = true;
        cv.notify_all();
    });
    const auto until = std::chrono::steady_clock::now() + kBound;
    // The worker starts in its own time, so the test polls until it is inside the stop, giving up
    // after kBound.
    while (sim_->BlockedIn(97) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(sim_->BlockedIn(97), 1u);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_FALSE(bWaited);  // the worker is still in its stop
    }
    sim_->Unblock(97);
    {
        std::unique_lock<std::mutex> g(m);
        EXPECT_TRUE(cv.wait_for(g, kBound, [&] { return bWaited; }));
    }
    waiter.join();
    EXPECT_EQ(StatesOf(id), 2u);  // the worker's, before the wait ended
    EXPECT_EQ(sim_->CallsOf(97).at(0).args.at(0), 12000000u);
    sim_->ClearJournal();
    // Without an id there is nothing to stop: the wait returns and the journal shows no call of
    // slot 97.
    EXPECT_EQ(manager_->CancelTask(nullptr, 0, 77, nullptr), 0u);
    manager_->WaitForAllThreadExit();
    EXPECT_EQ(sim_->CountOf(97), 0u);
}

TEST_F(TaskRunRoad, TheTaskListLoopPassByPass) {
    // No task list (627): one 24-byte 4691 a pass, no 4667.
    sim_->SetFault(108, Code(627));
    // The fault is set before the loops start, so the first pass meets it too. It holds until
    // ClearFault, where a script serves a single call.
    Monitor();
    for (int pass = 0; pass < 2; ++pass) {
        const auto lists = gui_.Of(QM_MSG_TASK_LIST);
        ASSERT_EQ(lists.size(), 1u) << pass;
        // The message is 24 zero bytes, which is 8 bytes of head and 16 more, so its size does not
        // say how many tasks there are.
        EXPECT_EQ(lists[0].data, Bytes(24, 0));
        EXPECT_EQ(lists[0].ctx, reinterpret_cast<void*>(kContext));
        EXPECT_EQ(gui_.Count(QM_MSG_TASK_STATE), 0u);
        Pass();
    }
    // Three idle tasks: the list (count 3) and a 4667 each, every pass.
    sim_->ClearFault(108);
    for (DWORD n = 1; n <= 3; ++n) Store(IdOf(n), QM_TASK_IDLE);
    for (int pass = 0; pass < 2; ++pass) {
        Pass();
        const auto lists = gui_.Of(QM_MSG_TASK_LIST);
        ASSERT_EQ(lists.size(), 1u);
        // Two 4-byte numbers, the code and the count, come before the ids: 8 + 3 * 16 = 56 bytes,
        // with the second id at offset 24.
        ASSERT_EQ(lists[0].data.size(), 8u + 3 * 16);
        EXPECT_EQ(U32At(lists[0].data, 0), 0u);
        EXPECT_EQ(U32At(lists[0].data, 4), 3u);
        const GUID second = IdOf(2);
        EXPECT_EQ(std::memcmp(lists[0].data.data() + 8 + 16, &second, 16), 0);
        EXPECT_EQ(gui_.Count(QM_MSG_TASK_STATE), 3u);
    }
}

TEST_F(TaskRunRoad, ARunningTaskIsFollowedUntilItsProgressSaysStopped) {
    const GUID id = IdOf(1);
    Store(id, QM_TASK_IDLE);
    // The task is started before the loops, so their first pass already finds it running and posts
    // its progress.
    ASSERT_EQ(manager_->RunTask(&id, 1), 0u);
    Monitor();
    const auto progress = gui_.Of(QM_MSG_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    ASSERT_EQ(progress[0].data.size(), 600u);
    EXPECT_EQ(std::memcmp(progress[0].data.data() + 64, &id, 16), 0);

    // A progress record in state 2 sets the cancel flag: nothing for the
    // task then until it is seen in state 0, 3 or 4.
    _QM_PROGRESS_INFO stopped{};
    std::memcpy(stopped.szMagic, QM_PROGRESS_MAGIC, 4);
    stopped.dwState = QM_PROGRESS_ABANDONED;
    Bytes reply(sizeof stopped);
    std::memcpy(reply.data(), &stopped, sizeof stopped);
    SimScript answer = Code(0);
    answer.reply = reply;
    // Set as a fault, the record answers each later query for progress, so the quiet passes below
    // are due to the flag and not to a changed answer.
    sim_->SetFault(96, answer);
    Pass();
    // The pass that discovers the stop still posts one state message, so the GUI learns of it, but
    // the progress record is not passed on.
    EXPECT_EQ(StatesOf(id), 1u);
    EXPECT_EQ(gui_.Count(QM_MSG_PROGRESS), 0u);
    EXPECT_EQ(Task(id).dwState, QM_UI_TASK_CANCELLING);
    Pass();
    EXPECT_EQ(StatesOf(id), 0u);
    EXPECT_EQ(gui_.Count(QM_MSG_PROGRESS), 0u);
    // The back end now reports the end of the task. The next pass uses this to clear the flag but
    // posts nothing, and the one after it posts the state again.
    SetStoredState(id, QM_TASK_FINISHED);
    Pass();  // seen in state 3: the flag is cleared
    EXPECT_EQ(StatesOf(id), 0u);
    Pass();
    EXPECT_EQ(StatesOf(id), 1u);
    EXPECT_EQ(Task(id).dwState, QM_UI_TASK_IDLE);
}

TEST_F(TaskRunRoad, TheContinuousBackupLoopPassByPass) {
    const GUID& id = QM_CONTINUOUS_BACKUP_TASK_ID;
    Store(id, QM_TASK_IDLE);
    ASSERT_EQ(manager_->RunTask(&id, 1), 0u);
    Monitor();  // progress 0 %
    EXPECT_EQ(gui_.Count(QM_MSG_PROGRESS), 1u);
    // 20, 40, 60, 80 %, then the end: one 4667 more.
    for (int pass = 0; pass < 4; ++pass) {
        Pass();
        EXPECT_EQ(gui_.Count(QM_MSG_PROGRESS), 1u);
        EXPECT_EQ(StatesOf(id), 1u);
    }
    Pass();
    const auto end = gui_.Of(QM_MSG_PROGRESS);
    ASSERT_EQ(end.size(), 1u);
    // Offset 52 of the progress record is its state. The last record is passed on as it came,
    // since the back end supplied one.
    EXPECT_EQ(U32At(end[0].data, 52), QM_PROGRESS_FINISHED);
    // In the pass that sees the end, the usual state message is followed by one for the end
    // itself, hence two; the next pass is back to one.
    EXPECT_EQ(StatesOf(id), 2u);
    Pass();
    EXPECT_EQ(gui_.Count(QM_MSG_PROGRESS), 0u);
    EXPECT_EQ(StatesOf(id), 1u);

    // Run again and end without a final progress record: one is made.
    ASSERT_EQ(manager_->RunTask(&id, 1), 0u);
    Pass();
    EXPECT_EQ(gui_.Count(QM_MSG_PROGRESS), 1u);
    // The task ends with result 26 straight in the back end's record, without a last progress
    // record for the loop to pass on.
    SetStoredState(id, QM_TASK_ERROR_FINISHED, 26);
    Pass();
    const auto made = gui_.Of(QM_MSG_PROGRESS);
    ASSERT_EQ(made.size(), 1u);
    const Bytes& r = made[0].data;
    ASSERT_EQ(r.size(), 600u);
    EXPECT_EQ(std::memcmp(r.data(), "BSBF", 4), 0);
    // The made record is complete: 100 percent at offset 24, the stored result 26 at 48, the state
    // 5 at 52 and the id at 64, so the GUI can treat it like a real one.
    EXPECT_EQ(U32At(r, 24), 100u);
    EXPECT_EQ(U32At(r, 48), 26u);
    EXPECT_EQ(U32At(r, 52), 5u);
    EXPECT_EQ(std::memcmp(r.data() + 64, &id, 16), 0);
    EXPECT_EQ(StatesOf(id), 2u);
}

TEST_F(TaskRunRoad, ACancelUnderWayIsNotOverwrittenByTheContinuousLoop) {
    const GUID& id = QM_CONTINUOUS_BACKUP_TASK_ID;
    Store(id, QM_TASK_RUNNING);
    List();
    // The GUI's error answer leaves the cached record in state 6.
    gui_.SetAnswer(QMMakeResult(1, 0x30));
    EXPECT_EQ(manager_->CancelTask(&id), QMMakeResult(1, 0x30));
    gui_.SetAnswer(0);
    // The cancel posted a message of its own. It is dropped before the loops start, because
    // Monitor, unlike Pass, clears nothing.
    gui_.Clear();
    Monitor();
    EXPECT_EQ(StatesOf(id), 0u);
    EXPECT_EQ(gui_.Count(QM_MSG_PROGRESS), 0u);
    // The back end still says running, so a loop that simply copied its state would show that
    // here. The cancelling state in the cache must win.
    EXPECT_EQ(Task(id).dwState, QM_UI_TASK_CANCELLING);
}

TEST_F(TaskRunRoad, DestructionWaitsForTheLoopsAndNeverForItself) {
    // Never monitored: at once, whatever the clock.
    IScheduleManager* idle = NewManager();
    ASSERT_NE(idle, nullptr);
    // The gate is closed and no one steps it, so this would hang if a manager without loops waited
    // for a pass.
    idle->Release();

    // A GUI that calls back into the manager from a loop's message.
    Store(IdOf(1), QM_TASK_IDLE);
    // The hook enters the manager from one of its own loops, so a lock held while posting, or a
    // second set of loops, would show here.
    gui_.SetHook([&](const Message& m) {
        if (m.id != QM_MSG_TASK_LIST) return;
        DWORD dwCount = 0;
        manager_->GetTaskList(nullptr, &dwCount, 0);
        manager_->StartMonitor(kContext);  // a second call starts nothing
    });
    Monitor();
    gui_.SetHook(nullptr);
    Pass();
    EXPECT_EQ(gui_.Count(QM_MSG_TASK_LIST), 1u);  // three loops, not six

    // Released from another thread while the loops wait: it returns once
    // they have ended.
    std::mutex m;
    std::condition_variable cv;
    bool bReleased = false;
    // The thread uses its own copy of the pointer, so that manager_ can be set to null at once and
    // TearDown does not release a second time.
    IScheduleManager* p = manager_;
    std::thread releaser([&] {
        p->Release();
        std::lock_guard<std::mutex> g(m);
        bReleased = true;
        cv.notify_all();
    });
    manager_ = nullptr;
    {
        std::unique_lock<std::mutex> g(m);
        // The loops still stand at the gate, and the release waits for them.
        EXPECT_FALSE(bReleased);
    }
    // The open gate lets the loops come out of their sleep, notice the end and finish, after which
    // the release can return.
    clock_.Open();
    {
        std::unique_lock<std::mutex> g(m);
        EXPECT_TRUE(cv.wait_for(g, kBound, [&] { return bReleased; }));
    }
    releaser.join();
}

TEST_F(TaskRunRoad, TheLastReleaseInsideALoopsMessage) {
    Store(IdOf(1), QM_TASK_IDLE);
    clock_.Open();  // the other loops run on while this one's message releases
    // Messages may come from several loops at once. The exchange lets just the first one release
    // the manager; the others return early.
    std::atomic<bool> bTaken{false};
    std::mutex m;
    std::condition_variable cv;
    bool bReleased = false;
    IScheduleManager* p = manager_;
    // The hook takes over the fixture's reference, so the pointer must be null before a loop can
    // run it.
    manager_ = nullptr;
    gui_.SetHook([&](const Message& msg) {
        if (msg.id != QM_MSG_TASK_STATE || bTaken.exchange(true)) return;
        p->Release();  // on the loop's own thread, which cannot join itself
        std::lock_guard<std::mutex> g(m);
        bReleased = true;
        cv.notify_all();
    });
    // The gate is open and the hook in place by now, so the release may happen on a loop's thread
    // as soon as the loops start.
    ASSERT_EQ(p->StartMonitor(kContext), 0u);
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, kBound, [&] { return bReleased; }));
    }
    // The hook refers to locals of this test, so it is taken out before they go.
    gui_.SetHook(nullptr);
    // The manager is gone (TearDown finds no live object once the root is).
}

}  // namespace
