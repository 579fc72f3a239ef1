// The worker pool: how long a call queued on an idle pool waits before it
// starts (median and 99th percentile), and how many trivial calls per second
// pass through 5 workers.
//
// Each figure is taken twice in the same run: through CExecutorPool and
// through a plain reference pool (one mutex, one deque, one condition
// variable, a notify for every call) that runs the same bound calls. After
// the run a summary line gives the median of each over the repetitions and
// their ratio, so the gain is read side by side rather than as an absolute
// figure of a machine that other work shares.
//
// IdleQueueToStart/Polled runs the pool through workers that look at the
// queue every 100 ms and sleep in between (RunOne and a plain sleep), to
// show what waking idle workers on QueueCall gains.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frame/Executor.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using Call = FunctorExecutor<unsigned int>;

// The naive form the pool is measured against.
class PlainPool {
public:
    explicit PlainPool(int n) {
        for (int i = 0; i < n; ++i) m_threads.emplace_back([this] { Work(); });
    }
    ~PlainPool() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_bStop = true;
        }
        m_changed.notify_all();
        for (auto& t : m_threads) t.join();
        for (Call* p : m_queue) delete p;
    }
    void QueueCall(Call* pCall) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_queue.push_back(pCall);
        }
        m_changed.notify_one();
    }

private:
    void Work() {
        for (;;) {
            Call* pCall;
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_changed.wait(g, [this] { return m_bStop || !m_queue.empty(); });
                if (m_bStop) return;
                pCall = m_queue.front();
                m_queue.pop_front();
            }
            pCall->Execute();
            delete pCall;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Call*> m_queue;
    bool m_bStop = false;
    std::vector<std::thread> m_threads;
};

// One figure per repetition, by name, for the summary after the run.
std::map<std::string, std::vector<double>>& Figures() {
    static std::map<std::string, std::vector<double>> s_figures;
    return s_figures;
}

// The medians the library computed over the repetitions, by name.
std::map<std::string, double>& Medians() {
    static std::map<std::string, double> s_medians;
    return s_medians;
}

// The median of a figure: the library's when it gave one, else over the
// repetitions reported.
double Median(const std::string& key) {
    auto m = Medians().find(key);
    if (m != Medians().end()) return m->second;
    std::vector<double> v = Figures()[key];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class StartMarker {
public:
    unsigned int Mark(SteadyClock::time_point queued, HANDLE hDone) {
        m_latency = SteadyClock::now() - queued;
        SetEvent(hDone);
        return 0;
    }
    double LatencyMicros() const {
        return std::chrono::duration<double, std::micro>(m_latency).count();
    }

private:
    SteadyClock::duration m_latency{};
};

// Workers of the earlier form: a look at the queue, else a 100 ms sleep.
class PollingWorkers {
public:
    PollingWorkers(CExecutorPool* pPool, int n) {
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this, pPool] {
                while (!m_stop.load()) {
                    if (!pPool->IsPaused() && pPool->RunOne()) continue;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
    }
    ~PollingWorkers() {
        m_stop = true;
        for (auto& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

void ReportLatency(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// Each call is queued after a pause of 500 us, so that every worker is back
// in its idle wait, plus a random part below `maxExtraMicros`, so that calls
// do not arrive in step with the workers' looks.
template <class Pool>
void MeasureIdleLatency(benchmark::State& state, Pool& pool, int maxExtraMicros) {
    HANDLE hDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    StartMarker marker;
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations));
    std::minstd_rand random(12345);
    std::uniform_int_distribution<int> extra(0, maxExtraMicros);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(500 + extra(random)));
        pool.QueueCall(NewFunctor(&marker, &StartMarker::Mark, SteadyClock::now(), hDone));
        WaitForSingleObject(hDone, INFINITE);
        samples.push_back(marker.LatencyMicros());
        state.SetIterationTime(marker.LatencyMicros() / 1e6);
    }
    ReportLatency(state, samples);
    CloseHandle(hDone);
}

void BM_IdleQueueToStart(benchmark::State& state) {
    CExecutorPool pool;
    pool.Start(5);
    MeasureIdleLatency(state, pool, 0);
}
BENCHMARK(BM_IdleQueueToStart)
    ->Name("IdleQueueToStart/Woken")
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_IdleQueueToStartPlain(benchmark::State& state) {
    PlainPool pool(5);
    MeasureIdleLatency(state, pool, 0);
}
BENCHMARK(BM_IdleQueueToStartPlain)
    ->Name("IdleQueueToStart/PlainReference")
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_IdleQueueToStartPolled(benchmark::State& state) {
    CExecutorPool pool;
    PollingWorkers workers(&pool, 5);
    MeasureIdleLatency(state, pool, 100000);
}
BENCHMARK(BM_IdleQueueToStartPolled)
    ->Name("IdleQueueToStart/Polled")
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

class Counter {
public:
    unsigned int Tick(unsigned int target, HANDLE hDone) {
        if (m_count.fetch_add(1, std::memory_order_relaxed) + 1 == target) SetEvent(hDone);
        return 0;
    }
    void Reset() { m_count = 0; }

private:
    std::atomic<unsigned int> m_count{0};
};

// Batches of 10000 calls queued from one thread as fast as it can, each
// batch waited for to its last call.
template <class Pool>
void MeasureThroughput(benchmark::State& state, Pool& pool) {
    constexpr unsigned int kBatch = 10000;
    HANDLE hDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    Counter counter;
    for (auto _ : state) {
        counter.Reset();
        for (unsigned int i = 0; i < kBatch; ++i)
            pool.QueueCall(NewFunctor(&counter, &Counter::Tick, kBatch, hDone));
        WaitForSingleObject(hDone, INFINITE);
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(calls));
    state.counters["calls_per_s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
    CloseHandle(hDone);
}

void BM_TrivialCallsThroughFiveWorkers(benchmark::State& state) {
    CExecutorPool pool;
    pool.Start(5);
    MeasureThroughput(state, pool);
}
BENCHMARK(BM_TrivialCallsThroughFiveWorkers)
    ->Name("TrivialCallsThroughFiveWorkers/Pool")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TrivialCallsThroughFiveWorkersPlain(benchmark::State& state) {
    PlainPool pool(5);
    MeasureThroughput(state, pool);
}
BENCHMARK(BM_TrivialCallsThroughFiveWorkersPlain)
    ->Name("TrivialCallsThroughFiveWorkers/PlainReference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Passes every run on to the console and keeps the figure of each
// repetition for the summary: calls per second over real time, and the
// median wait from queue to start.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With --benchmark_report_aggregates_only only the aggregates come.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.benchmark_name();
            const bool plain = name.find("/PlainReference") != std::string::npos;
            const char* counter = nullptr;
            if (name.rfind("TrivialCallsThroughFiveWorkers/", 0) == 0)
                counter = "calls_per_s";
            else if (name.rfind("IdleQueueToStart/Woken", 0) == 0 ||
                     name.rfind("IdleQueueToStart/PlainReference", 0) == 0)
                counter = "median_us";
            auto it = counter ? run.counters.find(counter) : run.counters.end();
            if (it == run.counters.end()) continue;
            const std::string key = std::string(counter) + (plain ? "/plain" : "/pool");
            if (median)
                Medians()[key] = it->second.value;
            else
                Figures()[key].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void PrintSummary() {
    const double poolRate = Median("calls_per_s/pool");
    const double plainRate = Median("calls_per_s/plain");
    const double poolIdle = Median("median_us/pool");
    const double plainIdle = Median("median_us/plain");
    std::printf("\nSide by side (medians over the repetitions):\n");
    if (plainRate > 0)
        std::printf("  trivial calls through 5 workers: pool %.0f/s, plain %.0f/s, pool/plain %.2f\n",
                    poolRate, plainRate, poolRate / plainRate);
    if (plainIdle > 0)
        std::printf(
            "  idle queue-to-start median: pool %.1f us, plain %.1f us, pool/plain %.2f\n",
            poolIdle, plainIdle, poolIdle / plainIdle);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
