// The item collection of a folder of 100,000 items (100 pages of 1000) from
// the simulated back end, collected and delivered by the folder tree; the
// time should grow linearly with the items (the sizes run 10 to 100 pages).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CmdPack/SimControl.h"
#include "files/Win32FolderTree.h"
#include "frame/CommandPackLoader.h"

namespace {

// Times GetFolderItems for one simulated folder at three sizes and fits the times to a linear
// curve. BinFolder locates the back end's library beside the executable, and Sim loads it from
// there and keeps its control object. Each run resets the machine, puts its items in the folder,
// and only then creates and initialises the tree. The output buffer is allocated once per run,
// outside the timed loop.
std::string BinFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// Resolved on the first call only; a failure is remembered as null too, and every run then skips.
ISimControl* Sim() {
    static ISimControl* sim = [] {
        void* h = dlopen((BinFolder() + "/CmdPack.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        auto fn = h ? reinterpret_cast<PFN_CmdPackControl>(dlsym(h, "CmdPackControl")) : nullptr;
        return fn ? fn() : nullptr;
    }();
    return sim;
}

void BM_CollectAndDeliverItems(benchmark::State& state) {
    const size_t nItems = static_cast<size_t>(state.range(0));
    ISimControl* sim = Sim();
    ICommandPack* pack = sim ? CreateCommandPackObject("CmdPack") : nullptr;
    if (!pack) {
        state.SkipWithError("no simulated back end");
        return;
    }
    sim->Reset();
    std::vector<SimLibItem> items(nItems);
    // The last letter repeats after 26 items, so items 0 and 26 are both "itema"; the fourth
    // field, i, is what differs for each item.
    for (size_t i = 0; i < nItems; ++i) items[i] = {u"item" + std::u16string(1, u'a' + i % 26),
                                                    u"D:\\Lib", 133537608000000000ull, i};
    sim->Machine().folders.items[u"D:\\Many"] = std::move(items);
    auto* tree = new CWin32FolderTree;
    // Takes the context out of the machine, so this has to come after the Reset above.
    tree->Init(pack, sim->Machine().commonContext.data());
    std::vector<_UI_LIB_ITEM> out(nItems);
    for (auto _ : state) {
        sim->ClearJournal();
        // Holds the buffer's capacity before the call and is compared with the expected count
        // after it, so it is set anew in each pass.
        DWORD n = static_cast<DWORD>(nItems);
        const DWORD code = tree->GetFolderItems(u"D:\\Many", out.data(), &n, QM_VERSION_STAMP);
        if (code != 0 || n != nItems) state.SkipWithError("collection failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nItems));
    // Gives the library the n of this run, which Complexity(oN) needs to fit a line over the three
    // sizes.
    state.SetComplexityN(static_cast<int64_t>(nItems));
    tree->Release();
    pack->Release();
    sim->Reset();
}
BENCHMARK(BM_CollectAndDeliverItems)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
