// The image file search on the simulated back end: every record of a search
// over an image of 100,000 files read one at a time through the search
// object, in records of 600 bytes (100 pages of 1000, each fetched once and
// handed out from memory).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CmdPack/SimControl.h"
#include "FileSearchRecords.h"
#include "Platform.h"
#include "ICommandPack.h"
#include "files/FileSearch.h"

namespace {

// Times whole searches through CUIFileSearch: start, read until a non-zero code, close, then
// compare the count with the number of files. CmdPackExport supplies two functions of the back
// end's shared library, one giving the control object that holds the simulated files and the other
// a creator for the command pack that the search works on. The files must be in place before the
// first search starts. Filling them in lies outside the timed loop, while starting, closing and
// clearing the journal lie inside it.
constexpr DWORD kFiles = 100000;
constexpr DWORD kRecordSize = 600;
constexpr const char16_t* kImage = u"D:\\Big.kri";

// Looks beside the executable, so the working directory does not matter. A second dlopen of the
// same path yields the library already loaded, so both exports share one state. It is never
// closed, which keeps the returned pointers valid.
template <class F>
F CmdPackExport(const char* name) {
    char buf[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/CmdPack.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

void BM_ReadEveryRecordOf100000(benchmark::State& state) {
    auto control = CmdPackExport<PFN_CmdPackControl>("CmdPackControl");
    auto factory = CmdPackExport<PFN_QMCreateObject>("QMCreateObject");
    void* p = nullptr;
    if (!control || !factory || factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0) {
        state.SkipWithError("no simulated back end");
        return;
    }
    // A dynamic_cast cannot start from void*, hence the static_cast to the interface first. The
    // result is null if the creator makes another kind of object.
    auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
    ICommandPack* pPack = creator ? creator->CreateObject() : nullptr;
    if (!pPack) {
        state.SkipWithError("no command pack");
        return;
    }
    control()->Reset();
    std::vector<SimSearchFile>& files = control()->Machine().fileSearch.imageFiles[kImage];
    for (DWORD i = 0; i < kFiles; ++i)
        files.push_back({u"C:\\Data\\file" + Utf8ToWide(std::to_string(i)) + u".dat", i, i});

    CUIFileSearch* pSearch = new CUIFileSearch;
    BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
    pSearch->Init(pPack, context);
    FILE_SEARCH_REQUEST request{};
    request.szPattern[0] = u'*';
    // copy writes no terminator; the zeroed request and the limit of MAX_PATH - 1 provide it.
    std::u16string(kImage).copy(request.szImagePath, MAX_PATH - 1);
    request.dwRecordSize = kRecordSize;
    std::vector<BYTE> record(kRecordSize);
    for (auto _ : state) {
        UINT64 u64Handle = 0;
        if (pSearch->StartFileSearch(&request, &u64Handle) != 0) {
            state.SkipWithError("the search did not start");
            break;
        }
        DWORD n = 0;
        while (pSearch->GetNextSearchResult(u64Handle, record.data(), kRecordSize) == 0) ++n;
        pSearch->CloseFileSearch(u64Handle);
        control()->ClearJournal();
        // Any non-zero code ends the reading loop, so the count is what tells a full read from an
        // early failure.
        if (n != kFiles) {
            state.SkipWithError("not every record was read");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    pSearch->Release();
    control()->Reset();
    pPack->Release();
}
BENCHMARK(BM_ReadEveryRecordOf100000)
    ->Name("FileSearch/ReadEveryRecordOf100000")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
