// The scheduled-task manager with 5,000 stored tasks of the simulated back
// end: the whole list as the GUI's records (GetTaskList), every task looked
// up by its id (GetTask), and a fresh list of 5,000 new records merged into
// the cache (MergeTaskRecords), and one pass of the task-list watcher
// (the list, its message of 5,000 ids, a stored record and a 4667 per task).
// The last three stay linear in the tasks: the cache is indexed by task id.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CmdPack/SimControl.h"
#include "StandIn.h"
#include "base/ScopedObject.h"
#include "schedules/ScheduleManager.h"

namespace {

constexpr DWORD kTasks = 5000;

GUID IdOf(DWORD n, DWORD salt) {
    GUID id{};
    id.Data1 = n;
    id.Data2 = static_cast<uint16_t>(salt);
    return id;
}

// The simulated back end with kTasks stored tasks, and a manager on it.
template <class Manager>
struct BenchOf {
    ISimControl* ctl = nullptr;
    ICommandPack* pack = nullptr;
    CScopedObject<Manager> manager;

    bool Open() {
        auto control = StandIn<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
        auto factory = StandIn<PFN_QMCreateObject>("CmdPack", "QMCreateObject");
        ctl = control ? control() : nullptr;
        void* p = nullptr;
        if (!ctl || !factory || factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0)
            return false;
        auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
        pack = creator ? creator->CreateObject() : nullptr;
        if (!pack) return false;
        ctl->Reset();
        for (DWORD i = 0; i < kTasks; ++i) {
            SimStoredTask t;
            t.record.assign(QM_TASK_INFO_SIZE, 0);
            const GUID id = IdOf(i, 1);
            std::memcpy(t.record.data(), &id, sizeof id);
            ctl->Machine().storedTasks.push_back(std::move(t));
        }
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        return manager.Init(pack, context) == 0;
    }
    ~BenchOf() {
        if (pack) pack->Release();
    }
};
using Bench = BenchOf<CScheduleManager>;

// The manager with its task-list loop run one pass at a time: the clock's
// pass sleep stops the loop.
class PassManager : public CScheduleManager {
public:
    void StopLoops() { m_bStop.store(1); }
    void TaskListPass() {
        m_bStop.store(0);
        TaskListWatcher();
    }
};
PassManager* g_pPassManager = nullptr;

class StopClock : public FakeClock {
public:
    void Sleep(DWORD ms) override {
        FakeClock::Sleep(ms);
        if (g_pPassManager) g_pPassManager->StopLoops();
    }
};

DWORD Ignore(void*, DWORD, const void*, DWORD) {
    return 0;
}

void BM_GetTaskList(benchmark::State& state) {
    Bench b;
    if (!b.Open()) return state.SkipWithError("the simulated back end cannot be loaded");
    std::vector<_UI_TASK_INFO> tasks(kTasks);
    for (auto _ : state) {
        DWORD dwCount = kTasks;
        if (b.manager.GetTaskList(tasks.data(), &dwCount, 0) != 0)
            return state.SkipWithError("the list failed");
        benchmark::DoNotOptimize(tasks.data());
        b.ctl->ClearJournal();
    }
}
BENCHMARK(BM_GetTaskList)->Unit(benchmark::kMillisecond);

void BM_GetTaskOfEveryId(benchmark::State& state) {
    Bench b;
    if (!b.Open()) return state.SkipWithError("the simulated back end cannot be loaded");
    DWORD dwCount = 0;
    b.manager.GetTaskList(nullptr, &dwCount, 0);
    _UI_TASK_INFO task;
    for (auto _ : state) {
        for (DWORD i = 0; i < kTasks; ++i) {
            const GUID id = IdOf(i, 1);
            if (b.manager.GetTask(&id, &task) != 0) return state.SkipWithError("a task is missing");
        }
        benchmark::DoNotOptimize(&task);
    }
}
BENCHMARK(BM_GetTaskOfEveryId)->Unit(benchmark::kMillisecond);

void BM_MergeTaskRecords(benchmark::State& state) {
    Bench b;
    if (!b.Open()) return state.SkipWithError("the simulated back end cannot be loaded");
    std::vector<_QM_TASK_INFO_> fresh(kTasks);
    std::memset(fresh.data(), 0, fresh.size() * sizeof(_QM_TASK_INFO_));
    for (DWORD i = 0; i < kTasks; ++i) fresh[i].taskId = IdOf(i, 2);
    for (auto _ : state) {
        state.PauseTiming();
        DWORD dwCount = 0;
        b.manager.GetTaskList(nullptr, &dwCount, 0);  // back to the stored 5,000
        b.ctl->ClearJournal();
        state.ResumeTiming();
        b.manager.MergeTaskRecords(fresh);
    }
}
BENCHMARK(BM_MergeTaskRecords)->Unit(benchmark::kMillisecond);

void BM_TaskListWatcherPass(benchmark::State& state) {
    BenchOf<PassManager> b;
    if (!b.Open()) return state.SkipWithError("the simulated back end cannot be loaded");
    StopClock clock;
    ScopedClock scoped(&clock);
    b.manager.SetCallBack(&Ignore);
    g_pPassManager = &b.manager;
    for (auto _ : state) {
        b.manager.TaskListPass();
        state.PauseTiming();
        b.ctl->ClearJournal();
        state.ResumeTiming();
    }
    g_pPassManager = nullptr;
}
BENCHMARK(BM_TaskListWatcherPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
