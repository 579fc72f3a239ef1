// The NAS device list over the simulated back end: the count, then the whole
// list of 10,000 entries (14 MB of records) into the GUI's array, and the
// same list offered a room of 1,000 (the records that fit, the need
// written back). The library's share is one zeroed reply and one copy, both
// linear in the room.
#include <benchmark/benchmark.h>

#include <vector>

#include "Platform.h"
#include "SimBackEnd.h"
#include "management/NASList.h"

namespace {

class NasMachine {
public:
    explicit NasMachine(DWORD nEntries) {
        m_pPack = bench_support::OpenSimBackEnd(&m_pSim);
        if (!m_pPack) return;
        auto& list = m_pSim->Machine().destinations.nas;
        for (DWORD i = 0; i < nEntries; ++i)
            list.push_back(SimMakeDestination(GUID{i + 1, 0, 0, {}}, sizeof(_QM_NAS_INFO)));
        m_pObject = new CUINASList;
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        m_bReady = m_pObject->Init(m_pPack, context) == 0;
    }
    ~NasMachine() {
        if (m_pObject) m_pObject->Release();
        if (m_pSim) m_pSim->Reset();
        if (m_pPack) m_pPack->Release();
    }
    bool Ready() const { return m_bReady; }
    CUINASList& Object() { return *m_pObject; }
    ISimControl& Sim() { return *m_pSim; }

private:
    ICommandPack* m_pPack = nullptr;
    ISimControl* m_pSim = nullptr;
    CUINASList* m_pObject = nullptr;
    bool m_bReady = false;
};

NasMachine& TenThousand() {
    static NasMachine machine(10000);
    return machine;
}

void BM_NasList(benchmark::State& state) {
    NasMachine& m = TenThousand();
    if (!m.Ready()) return state.SkipWithError("no back end");
    const DWORD dwRoom = static_cast<DWORD>(state.range(0));
    std::vector<_QM_NAS_INFO> records(dwRoom);
    for (auto _ : state) {
        DWORD n = 0;
        m.Object().GetNasList(nullptr, &n);
        n = dwRoom;
        benchmark::DoNotOptimize(m.Object().GetNasList(records.data(), &n));
        m.Sim().ClearJournal();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * dwRoom * sizeof(_QM_NAS_INFO));
}
BENCHMARK(BM_NasList)->Arg(10000)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
