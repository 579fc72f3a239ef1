// The layout adjustment level on the simulated back end: a whole-disk
// ApplyAdjust of a 128-partition GPT source onto a larger disk, and the
// choice of a system-migration destination among 16 candidate disks of 32
// partitions each (every partition listed as holding only the system's
// folders, so each disk is probed, fitted and, rotating, kept looking).
#include <benchmark/benchmark.h>

#include <string>

#include "BenchMachine.h"
#include "Platform.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIDiskAdjust.h"
#include "disk/CUIDiskInfoImpl.h"

namespace {

// Joins the four interfaces in one type, because the implementation templates below take a single
// interface as their innermost argument.
class IBenchAdjustFeature : public IUICommon,
                            public IUIDiskInfo,
                            public IUIDiskOperation,
                            public IUIDiskAdjust {
public:
    static constexpr DWORD kTypeId = 65;
};

class CBenchAdjust
    : public CUIDiskAdjust<
          CUIDiskOperationImpl<
              CUIBackupDiskOperationImpl<CUIDiskInfoImpl<CUICommonImpl<IBenchAdjustFeature>>, true>,
              CloneDiskOperationSwitches>,
          1> {
public:
    DWORD GetType() override { return IBenchAdjustFeature::kTypeId; }
};

using Machine = bench_sim::Machine<CBenchAdjust>;

void BM_WholeDiskOf128Partitions(benchmark::State& state) {
    // The partitions take 128 * 20000 = 2560000 of the source's 4000000 sectors, and the
    // destination has 8000000, so the layout has room to grow.
    std::string disks = "disk 0 gpt sectors=4000000\n";
    for (int i = 0; i < 128; ++i) disks += "part sectors=20000 fs=ntfs used=5000\n";
    disks += "disk 1 gpt sectors=8000000\nfree sectors=rest\n";
    Machine machine(disks);
    // Ready() has to come first: when it is false, Feature() may dereference a null pointer, and
    // || stops at the first failure. Both disks are chosen before the loop, so that only
    // ApplyAdjust is timed.
    if (!machine.Ready() || machine.Feature().SaveSelectSourceDisk(0) != 0 ||
        machine.Feature().SaveSelectDestDisk(1, {}) != 0) {
        state.SkipWithError("the machine could not be set up");
        return;
    }
    for (auto _ : state) {
        if (machine.Feature().ApplyAdjust({}) != 0) {
            // SkipWithError only marks the run as failed; the return is what leaves the loop.
            state.SkipWithError("the adjustment failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_WholeDiskOf128Partitions)->Name("DiskAdjust/WholeDisk128Partitions");

void BM_MigrationDestinationOf16Disks(benchmark::State& state) {
    std::string disks =
        "disk 0 mbr sectors=4000000\n"
        "part sectors=200000 fs=ntfs used=50000 hidden=0 flags=system,state0,state9\n"
        "part sectors=1000000 fs=ntfs used=300000 letter=C hidden=0 flags=boot,active,state9\n"
        "free sectors=rest\n";
    VolumeListingFacts listings;
    for (int d = 1; d <= 16; ++d) {
        disks += "disk " + std::to_string(d) + " gpt sectors=8000000\n";
        for (int p = 0; p < 32; ++p) {
            // 32 partitions of 100000 sectors use 3200000 of 8000000, which leaves 4800000 free on
            // each candidate.
            disks += "part sectors=100000 fs=ntfs ptype=7 used=10\n";
            // The path counts partitions from 1, p from 0: the listings run from Harddisk1,
            // Partition1 to Harddisk16, Partition32, 512 in all.
            const std::string folder = "\\\\?\\GLOBALROOT\\Device\\Harddisk" + std::to_string(d) +
                                       "\\Partition" + std::to_string(p + 1);
            listings.volumes[Utf8ToWide(folder)] = {{u"System Volume Information", true}};
        }
        disks += "free sectors=rest\n";
    }
    // Declared before the machine, these are in place while it loads its disks and are destroyed
    // after it, as locals go in reverse order.
    ScopedVolumeListingFacts keepListings(listings);
    ScopedEnvironment keepEnvironment;
    Machine machine(disks);
    if (!machine.Ready()) {
        state.SkipWithError("the machine could not be set up");
        return;
    }
    for (auto _ : state) {
        DWORD disk = 0, ssd = 0, has = 0;
        // The sixteen candidates are laid out alike, yet the answer is fixed: a return of 1 with
        // disk 1. Any other result ends the run instead of being timed.
        if (machine.Feature().GetEmptyDiskForSystemMigration(&disk, &ssd, &has) != 1 || disk != 1) {
            state.SkipWithError("no destination was chosen");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_MigrationDestinationOf16Disks)->Name("DiskAdjust/MigrationDestinationOf16Disks");

}  // namespace

BENCHMARK_MAIN();
