// The tape list conversion: 1,000 back-end records (3.6 MB) into the GUI's
// 288-byte entries, and the whole EnumTapes over the simulated back end with
// 1,000 drives. Both are linear in the room.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform.h"
#include "SimBackEnd.h"
#include "management/TapeDevice.h"

namespace {

// The first benchmark times ConvertTapeRecords alone on records built in memory. The second fills
// the simulated machine with drives and times EnumTapes through a CUITapeDevice set up on that
// back end.
constexpr DWORD kTapes = 1000;

void BM_ConvertTapeRecords(benchmark::State& state) {
    std::vector<BYTE> records(size_t{kTapes} * sizeof(_QM_TAPE_INFO));
    for (DWORD i = 0; i < kTapes; ++i) {
        _QM_TAPE_INFO r{};
        r.u64Capacity = 1000 + i;
        r.u64Remaining = i;
        const std::u16string path = u"\\\\.\\Tape" + Utf8ToWide(std::to_string(i));
        // The terminating null is not copied; the zeroed record supplies it. The same holds for
        // the name, whose 10 characters take 20 bytes.
        std::memcpy(r.szPath, path.data(), path.size() * sizeof(WCHAR));
        std::memcpy(r.szName, u"Tape Drive", 20);
        std::memcpy(records.data() + size_t{i} * sizeof r, &r, sizeof r);
    }
    std::vector<_UI_TAPE_INFO> tapes(kTapes);
    for (auto _ : state) {
        CUITapeDevice::ConvertTapeRecords(records.data(), kTapes, tapes.data());
        benchmark::DoNotOptimize(tapes.data());
    }
    // Counts the bytes of the back-end records read, not of the entries written.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(records.size()));
}
BENCHMARK(BM_ConvertTapeRecords)->Unit(benchmark::kMicrosecond);

void BM_EnumTapes(benchmark::State& state) {
    ISimControl* pSim = nullptr;
    ICommandPack* pPack = bench_support::OpenSimBackEnd(&pSim);
    if (!pPack) return state.SkipWithError("no back end");
    auto& drives = pSim->Machine().devices.tapes;
    // Drops the drives already present, so the list holds exactly kTapes.
    drives.clear();
    for (DWORD i = 0; i < kTapes; ++i)
        drives.push_back({u"Tape Drive", u"\\\\.\\Tape" + Utf8ToWide(std::to_string(i)), 1000, 400});
    CUITapeDevice* pTapes = new CUITapeDevice;
    BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
    pTapes->Init(pPack, context);
    std::vector<_UI_TAPE_INFO> tapes(kTapes);
    for (auto _ : state) {
        // Set again on each pass, so a count written back by one call cannot shrink the room
        // offered to the next.
        DWORD n = kTapes;
        benchmark::DoNotOptimize(pTapes->EnumTapes(tapes.data(), &n));
        pSim->ClearJournal();
    }
    // The tape object goes before the pack it was initialised with, and the simulation is reset
    // while the pack is still held.
    pTapes->Release();
    pSim->Reset();
    pPack->Release();
}
BENCHMARK(BM_EnumTapes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
