// The log manager over the simulated back end's log records: 1,000,000
// records in the model (its compact form), read in pages of 300 through
// slots 29 and 30. A page late in the list costs what one at its start
// does (each open query keeps its own cursor, and the library's work per
// page depends on the page only); the whole pass to the end is measured
// too. Then the group load (slot 36) and the summaries (slot 38) over
// 20,000 records of 1,000 tasks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform.h"
#include "SimBackEnd.h"
#include "management/LogManager.h"

namespace {

constexpr DWORD kPage = 300;

class LogMachine {
public:
    // Fills the simulator's logs directly, then creates the log manager over them. Without a pack
    // it returns early with the object null and Ready() false, so callers must test Ready() before
    // they use Object() or Sim().
    LogMachine(size_t nRecords, size_t nTasks) {
        m_pPack = bench_support::OpenSimBackEnd(&m_pSim);
        if (!m_pPack) return;
        SimLogs& logs = m_pSim->Machine().logs;
        logs = SimLogs{};
        for (size_t t = 0; t < nTasks; ++t) {
            SimLogTask task;
            // The task index fills the leading bytes of the id, which keeps the ids distinct.
            std::memcpy(task.id.data(), &t, sizeof t);
            task.id[15] = 1;
            task.name = u"Task " + Utf8ToWide(std::to_string(t));
            task.text = u"The run ended";
            logs.tasks.push_back(std::move(task));
        }
        logs.records.reserve(nRecords);
        // Records are dealt to the tasks in turn: 1,000,000 records over 1,000 tasks give 1,000
        // each, and 20,000 give 20. Days stay within 1 to 28, valid in every month. Record 13
        // belongs to task 13, is stamped 14 February 2023 at 13:00 and carries number 14. The
        // stamps therefore do not rise with the record index.
        for (size_t i = 0; i < nRecords; ++i)
            logs.records.push_back({static_cast<uint32_t>(i % nTasks), 0, 0, 1,
                                    SimLogStamp(2020 + int(i % 5), 1 + int(i % 12), 1 + int(i % 28),
                                                int(i % 24), 0, 0),
                                    i + 1, 0});
        m_pObject = new CUILogManager;
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        m_bReady = m_pObject->Init(m_pPack, context) == 0;
    }
    // The manager goes first and the pack it was initialised with last. Each pointer is tested
    // because the constructor may have stopped early.
    ~LogMachine() {
        if (m_pObject) m_pObject->Release();
        if (m_pSim) m_pSim->Reset();
        if (m_pPack) m_pPack->Release();
    }
    bool Ready() const { return m_bReady; }
    CUILogManager& Object() { return *m_pObject; }
    ISimControl& Sim() { return *m_pSim; }

private:
    // The clock must be declared before m_scoped, which takes its address: members are initialised
    // in this order and destroyed in reverse.
    FakeClock m_clock;
    ScopedClock m_scoped{&m_clock};
    ICommandPack* m_pPack = nullptr;
    ISimControl* m_pSim = nullptr;
    CUILogManager* m_pObject = nullptr;
    bool m_bReady = false;
};

// Builds the million records on the first call and shares them among the three paging benchmarks.
// Callers fetch the machine before their timed loop, so the set-up is not measured.
LogMachine& Million() {
    static LogMachine machine(1000000, 1000);
    return machine;
}

void BM_FirstPage(benchmark::State& state) {
    LogMachine& m = Million();
    if (!m.Ready()) return state.SkipWithError("no back end");
    _UI_LOG_SELECTOR sel{};
    std::vector<_UI_LOG_RECORD> page(kPage);
    for (auto _ : state) {
        // The count goes in as the page's capacity and comes back as the number read, so it is set
        // again before each query.
        DWORD n = kPage;
        benchmark::DoNotOptimize(m.Object().QueryFirstLogs(page.data(), &n, &sel, 1));
    }
    m.Object().CloseLogQuery(&sel, 1);
}

// The next page of a query whose cursor stands 300 records before the end.
void BM_PageAtTheEnd(benchmark::State& state) {
    LogMachine& m = Million();
    if (!m.Ready()) return state.SkipWithError("no back end");
    _UI_LOG_SELECTOR sel{};
    std::vector<_UI_LOG_RECORD> page(kPage);
    // Reading a single record is enough to open the query and fill the selector, whose bytes form
    // the cursor key below. The key must therefore be taken after this call.
    DWORD n = 1;
    m.Object().QueryFirstLogs(page.data(), &n, &sel, 1);
    SimLogs& logs = m.Sim().Machine().logs;
    const std::string key(reinterpret_cast<const char*>(&sel), sizeof sel);
    for (auto _ : state) {
        // The cursor is put back to 999,700 before each read. Without this, the first iteration
        // would use up the last 300 records and the later ones would measure an exhausted query.
        logs.cursors[key] = logs.records.size() - kPage;
        n = kPage;
        benchmark::DoNotOptimize(m.Object().QueryNextLogs(page.data(), &n, &sel, 1));
    }
    m.Object().CloseLogQuery(&sel, 1);
}

void BM_PagedToTheEnd(benchmark::State& state) {
    LogMachine& m = Million();
    if (!m.Ready()) return state.SkipWithError("no back end");
    _UI_LOG_SELECTOR sel{};
    std::vector<_UI_LOG_RECORD> page(kPage);
    size_t total = 0;
    for (auto _ : state) {
        DWORD n = kPage;
        DWORD code = m.Object().QueryFirstLogs(page.data(), &n, &sel, 1);
        total = n;
        // A page that comes back short ends the pass. 1,000,000 records make 3,333 full pages and
        // a last one of 100; a total divisible by 300 would need one more call to find the end.
        while (QMErrorNumber(code) == 0 && n == kPage) {
            code = m.Object().QueryNextLogs(page.data(), &n, &sel, 1);
            total += n;
        }
        // Each pass opens its own query, so it is closed inside the loop.
        m.Object().CloseLogQuery(&sel, 1);
    }
    state.counters["records"] = static_cast<double>(total);
}

void BM_LoadAndSummarise(benchmark::State& state) {
    // The static machine survives repeated calls of this function, which the library makes while
    // it settles the iteration count.
    static LogMachine m(20000, 1000);
    if (!m.Ready()) return state.SkipWithError("no back end");
    _UI_LOG_SELECTOR sel{};
    std::vector<_UI_LOG_SUMMARY> sums(1000);
    for (auto _ : state) {
        DWORD nRecords = 0, nTasks = 0;
        m.Object().LoadLogGroups(&nRecords, &nTasks, &sel);
        DWORD n = 1000;
        benchmark::DoNotOptimize(m.Object().GetGroupSummaries(&n, sums.data()));
    }
}

void BM_Summaries(benchmark::State& state) {
    static LogMachine m(20000, 1000);
    if (!m.Ready()) return state.SkipWithError("no back end");
    _UI_LOG_SELECTOR sel{};
    DWORD nRecords = 0, nTasks = 0;
    // The groups are loaded once before the loop, so the timing covers the summaries alone, unlike
    // in BM_LoadAndSummarise.
    m.Object().LoadLogGroups(&nRecords, &nTasks, &sel);
    std::vector<_UI_LOG_SUMMARY> sums(1000);
    for (auto _ : state) {
        DWORD n = 1000;
        benchmark::DoNotOptimize(m.Object().GetGroupSummaries(&n, sums.data()));
    }
}

}  // namespace

BENCHMARK(BM_FirstPage)->Name("LogPaging/FirstPageOf1MRecords");
BENCHMARK(BM_PageAtTheEnd)->Name("LogPaging/PageAtTheEndOf1MRecords");
BENCHMARK(BM_PagedToTheEnd)->Name("LogPaging/AllPagesOf1MRecords")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadAndSummarise)->Name("LogGroups/Load20000RecordsOf1000Tasks")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summaries)->Name("LogGroups/Summaries1000Tasks")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
