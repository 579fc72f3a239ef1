// The worker pool: how long a call queued on an idle pool waits before it
// starts (median and 99th percentile), and how many trivial calls per second
// pass through 5 workers.
//
// IdleQueueToStart/Polled runs the same pool through workers that look at
// the queue every 100 ms and sleep in between (RunOne and a plain sleep), to
// show what waking idle workers on QueueCall gains.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "frame/Executor.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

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
void MeasureIdleLatency(benchmark::State& state, CExecutorPool& pool, int maxExtraMicros) {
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

void BM_TrivialCallsThroughFiveWorkers(benchmark::State& state) {
    constexpr unsigned int kBatch = 10000;
    CExecutorPool pool;
    pool.Start(5);
    HANDLE hDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    Counter counter;
    for (auto _ : state) {
        counter.Reset();
        for (unsigned int i = 0; i < kBatch; ++i)
            pool.QueueCall(NewFunctor(&counter, &Counter::Tick, kBatch, hDone));
        WaitForSingleObject(hDone, INFINITE);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.counters["calls_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
    CloseHandle(hDone);
}
BENCHMARK(BM_TrivialCallsThroughFiveWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
