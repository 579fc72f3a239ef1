// The layout adjustment level on the simulated back end: a whole-disk
// ApplyAdjust of a 128-partition GPT source onto a larger disk, and the
// choice of a system-migration destination among 16 candidate disks of 32
// partitions each (every partition listed as holding only the system's
// folders, so each disk is probed, fitted and, rotating, kept looking).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "CmdPack/SimControl.h"
#include "ICommandPack.h"
#include "Platform.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIDiskAdjust.h"
#include "disk/CUIDiskInfoImpl.h"

namespace {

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

template <class F>
F CmdPackExport(const char* name) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/CmdPack.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

// The back end with the machine's disks loaded into a fresh live list, and
// a feature object on it.
class Machine {
public:
    explicit Machine(const std::string& disks) {
        auto control = CmdPackExport<PFN_CmdPackControl>("CmdPackControl");
        auto factory = CmdPackExport<PFN_QMCreateObject>("QMCreateObject");
        void* p = nullptr;
        if (!control || !factory || factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0) return;
        auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
        m_pPack = creator ? creator->CreateObject() : nullptr;
        if (!m_pPack) return;
        control()->Reset();
        std::string error;
        if (!control()->LoadMachineText(disks, false, &error)) return;
        CVirtualDisk::ResetForTests();
        CVirtualDisk* list = CVirtualDisk::GetInstance(m_pPack);
        if (!list || list->ReloadDisks(0) != 0) return;
        m_pFeature = new CBenchAdjust();
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        if (m_pFeature->Init(m_pPack, context) != 0 || m_pFeature->CreateDiskAgent() != 0) return;
        m_bReady = true;
    }
    ~Machine() {
        if (m_pFeature) m_pFeature->Release();
        CVirtualDisk::ResetForTests();
        if (m_pPack) m_pPack->Release();
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    bool Ready() const { return m_bReady; }
    CBenchAdjust& Feature() { return *m_pFeature; }

private:
    FakeClock m_clock;
    ScopedClock m_scoped{&m_clock};
    ICommandPack* m_pPack = nullptr;
    CBenchAdjust* m_pFeature = nullptr;
    bool m_bReady = false;
};

void BM_WholeDiskOf128Partitions(benchmark::State& state) {
    std::string disks = "disk 0 gpt sectors=4000000\n";
    for (int i = 0; i < 128; ++i) disks += "part sectors=20000 fs=ntfs used=5000\n";
    disks += "disk 1 gpt sectors=8000000\nfree sectors=rest\n";
    Machine machine(disks);
    if (!machine.Ready() || machine.Feature().SaveSelectSourceDisk(0) != 0 ||
        machine.Feature().SaveSelectDestDisk(1, {}) != 0) {
        state.SkipWithError("the machine could not be set up");
        return;
    }
    for (auto _ : state) {
        if (machine.Feature().ApplyAdjust({}) != 0) {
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
            disks += "part sectors=100000 fs=ntfs ptype=7 used=10\n";
            const std::string folder = "\\\\?\\GLOBALROOT\\Device\\Harddisk" + std::to_string(d) +
                                       "\\Partition" + std::to_string(p + 1);
            listings.volumes[Utf8ToWide(folder)] = {{u"System Volume Information", true}};
        }
        disks += "free sectors=rest\n";
    }
    ScopedVolumeListingFacts keepListings(listings);
    ScopedEnvironment keepEnvironment;
    Machine machine(disks);
    if (!machine.Ready()) {
        state.SkipWithError("the machine could not be set up");
        return;
    }
    for (auto _ : state) {
        DWORD disk = 0, ssd = 0, has = 0;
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
