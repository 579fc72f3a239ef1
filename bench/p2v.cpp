// The conversion of live disks into virtual-disk files on the simulated
// back end: the layouts of 4 virtual disks of 32 partitions each built from
// the chosen partitions (IUIVMConfig slot 1), and the 128-block conversion
// request built from them and sent (slot 87).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchMachine.h"
#include "clone/DiskClone.h"

namespace {

constexpr int kDisks = 4;
constexpr int kPartitions = 32;

using Machine = bench_sim::Machine<CUIDiskClone>;

// Describes four disks whose 32 partitions take 6,400,000 of 80,000,000 sectors; the rest is one
// free region.
std::string Disks() {
    std::string disks;
    for (int d = 0; d < kDisks; ++d) {
        disks += "disk " + std::to_string(d) + " gpt sectors=80000000\n";
        for (int p = 0; p < kPartitions; ++p) disks += "part sectors=200000 fs=ntfs used=5000\n";
        disks += "free sectors=rest\n";
    }
    return disks;
}

// Every partition of every disk, one virtual disk per live disk.
struct Choice {
    // The elements hold pointers into these inner vectors, so parts must stay alive and unchanged
    // for as long as elements is used. A copied Choice would still point into the original's rows.
    std::vector<std::vector<_UI_PARTITION_INFO>> parts;
    std::vector<VMDiskArrayElement> elements;

    // Reads the 128 partition records from the clone feature and returns false at the first one
    // that fails, which leaves the choice partly filled. It must succeed before Select is called.
    bool Read(CUIDiskClone& clone) {
        parts.assign(kDisks, {});
        elements.assign(kDisks, VMDiskArrayElement{});
        for (int d = 0; d < kDisks; ++d) {
            for (int p = 0; p < kPartitions; ++p) {
                _UI_PARTITION_INFO r{};
                if (clone.GetPartitionInfo(d, p, &r, QM_VERSION_STAMP, 0, nullptr) != 0)
                    return false;
                parts[d].push_back(r);
            }
            elements[d].diskInfo.cDiskNo = static_cast<BYTE>(d);
            elements[d].diskInfo.cGpt = 1;
            // The address is taken after the disk's last push_back, since a growing vector may
            // move its rows.
            elements[d].pPartitions = parts[d].data();
            elements[d].dwPartitionCount = kPartitions;
        }
        return true;
    }
    // Passes the prepared elements without changing them, so it can be repeated in a timed loop.
    // Zero means success.
    DWORD Select(CUIDiskClone& clone) {
        return clone.SelectVMDiskPartition(1, VM_DEFAULT_MACHINE_KIND, elements.data(), kDisks, 0);
    }
};

void BM_LayoutsOf4DisksOf32Partitions(benchmark::State& state) {
    Machine machine(Disks());
    Choice choice;
    if (!machine.Ready() || !choice.Read(machine.Feature())) {
        state.SkipWithError("the machine could not be set up");
        return;
    }
    // Reading the partitions is done before the loop; the iterations measure the building of the
    // layouts alone.
    for (auto _ : state) {
        if (choice.Select(machine.Feature()) != 0) {
            state.SkipWithError("the set-up failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kDisks * kPartitions);
}
BENCHMARK(BM_LayoutsOf4DisksOf32Partitions)->Name("P2V/Layouts4x32");

void BM_ConversionRequestOf128Blocks(benchmark::State& state) {
    Machine machine(Disks());
    Choice choice;
    // The conditions run in order and stop at the first failure: the machine, the partitions,
    // their selection, then the name and target folder. The request is built from all of these.
    if (!machine.Ready() || !choice.Read(machine.Feature()) ||
        choice.Select(machine.Feature()) != 0 || machine.Feature().SetVMName(u"VM1") != 0 ||
        machine.Feature().SetVMTargetAccount(u"D:\\out", nullptr) != 0) {
        state.SkipWithError("the machine could not be set up");
        return;
    }
    // The same selection is converted on each pass; it is not made again between requests.
    for (auto _ : state) {
        if (machine.Feature().ExecuteVirtualDiskConversion() != 0) {
            state.SkipWithError("the conversion failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kDisks * kPartitions);
}
BENCHMARK(BM_ConversionRequestOf128Blocks)->Name("P2V/Request128Blocks");

}  // namespace

BENCHMARK_MAIN();
