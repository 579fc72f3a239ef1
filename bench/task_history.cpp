// A stored task's run history over the simulated back end: 100,000 events
// in its log (the most a history reads), loaded in pages of 100 through
// slots 132 and 133 and paired into 50,000 runs (GetShceduleHistory), and
// the pairing alone over the same events.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Platform.h"
#include "SimBackEnd.h"
#include "schedules/ScheduleManager.h"

namespace {

// HistoryMachine stores one task with its event log in the simulated back end and puts a
// CScheduleManager on top. The first benchmark asks that manager for the history through the
// shared Machine; the second needs no back end and gives BuildRunHistory a list with the same
// alternation and times.
constexpr size_t kEvents = QM_MOST_TASK_EVENTS;

class HistoryMachine {
public:
    HistoryMachine() {
        m_pPack = bench_support::OpenSimBackEnd(&m_pSim);
        if (!m_pPack) return;
        SimStoredTask task;
        task.record.assign(QM_TASK_INFO_SIZE, 0);
        std::memcpy(task.record.data(), &m_id, sizeof m_id);
        for (size_t i = 0; i < kEvents; ++i)
            task.events.push_back({static_cast<DWORD>(i % 2), 0,
                                   i % 2 ? kSimRunEndCode : kSimRunStartCode, 1000 + i});
        m_pSim->Machine().storedTasks = {task};
        m_pObject = new CScheduleManager;
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        m_bReady = m_pObject->Init(m_pPack, context) == 0;
    }
    ~HistoryMachine() {
        if (m_pObject) m_pObject->Release();
        if (m_pSim) m_pSim->Reset();
        if (m_pPack) m_pPack->Release();
    }
    bool Ready() const { return m_bReady; }
    CScheduleManager& Object() { return *m_pObject; }
    ISimControl& Sim() { return *m_pSim; }
    const GUID& Id() const { return m_id; }

private:
    // Must be declared before m_scoped, which takes its address; members are destroyed in reverse,
    // so the scope ends before the clock does.
    FakeClock m_clock;
    ScopedClock m_scoped{&m_clock};
    GUID m_id{0x53, 1, 2, {3}};
    ICommandPack* m_pPack = nullptr;
    ISimControl* m_pSim = nullptr;
    CScheduleManager* m_pObject = nullptr;
    bool m_bReady = false;
};

HistoryMachine& Machine() {
    // Built on the first call and kept until the program ends, so repeated runs of the benchmark
    // function do not store the events again.
    static HistoryMachine machine;
    return machine;
}

void BM_HistoryOf100000Events(benchmark::State& state) {
    HistoryMachine& m = Machine();
    if (!m.Ready()) return state.SkipWithError("no back end");
    // Two events make a run, so 50,000 entries hold the whole history.
    std::vector<TASK_HISTORY_ENTRY> entries(kEvents / 2);
    for (auto _ : state) {
        m.Sim().ClearJournal();  // the journal would grow with every page
        DWORD n = static_cast<DWORD>(entries.size());
        benchmark::DoNotOptimize(m.Object().GetShceduleHistory(&m.Id(), entries.data(), &n));
        // Shows the count the call left in n, which makes a short history visible in the results.
        state.counters["runs"] = n;
    }
}

void BM_PairingOf100000Events(benchmark::State& state) {
    std::vector<RunEvent> events;
    for (size_t i = 0; i < kEvents; ++i) events.push_back({static_cast<DWORD>(i % 2), 0, 1000 + i});
    for (auto _ : state) benchmark::DoNotOptimize(BuildRunHistory(events));
}

}  // namespace

BENCHMARK(BM_HistoryOf100000Events)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairingOf100000Events)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
