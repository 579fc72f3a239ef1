// The disk manager's deletion check on the simulated back end: slot 32 over
// all 128 partitions of a GPT disk, each record fetched through the disk
// agent, logged, checked and copied into a 48,240-byte request.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchMachine.h"
#include "disk/DiskManager.h"

namespace {

constexpr int kPartitions = 128;

void BM_DeletionCheckOf128Partitions(benchmark::State& state) {
    std::string disks = "disk 0 gpt sectors=4000000\n";
    for (int i = 0; i < kPartitions; ++i) disks += "part sectors=20000 fs=ntfs used=5000\n";
    bench_sim::Machine<CUIDiskManager> machine(disks);
    bool bReady = machine.Ready() && machine.Feature().SetManagerType(DISK_MANAGER_DELETE) == 0;
    for (DWORD p = 0; bReady && p < kPartitions; ++p) {
        _UI_PARTITION_INFO record{};
        bReady = machine.Feature().GetPartitionInfo(0, p, &record, QM_VERSION_STAMP, 0, nullptr) ==
                     0 &&
                 machine.Feature().SelectPartition(&record) == 0;
    }
    if (!bReady) {
        state.SkipWithError("the machine could not be set up");
        return;
    }
    for (auto _ : state) {
        if (machine.Feature().CheckPartitionAttributeDeletion() != 0 ||
            machine.Feature().DeletionRequestSize() != DiskManagerDeleteRequestSize(kPartitions)) {
            state.SkipWithError("the check failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPartitions);
}
BENCHMARK(BM_DeletionCheckOf128Partitions)->Name("DiskManager/DeletionCheck128Partitions");

}  // namespace

BENCHMARK_MAIN();
