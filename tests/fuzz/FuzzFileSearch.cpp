// libFuzzer harness for the back-end replies the image file search reads:
// handles of any value (the same one given twice included), pages whose
// count word may be anything up to 0xFFFFFFFF, 0xB85 and other codes,
// walked record by record for two searches of different record sizes that
// share the page buffer, with reads of unknown and closed handles between.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "files/FileSearch.h"

namespace {

using fuzz_backend::TheInput;

// A record size of the input, small enough that a page stays in memory.
DWORD RecordSizeOf(uint32_t value) {
    return value % 8 == 0 ? 0 : value % 1200;
}

struct Search {
    UINT64 u64Handle = 0;
    DWORD dwRecordSize = 0;
    bool bOpen = false;
};

void Start(CUIFileSearch* obj, Search& s) {
    std::vector<BYTE> request(QM_FS_REQUEST_SIZE, 0);
    TheInput().Bytes(request.data(), 64);
    s.dwRecordSize = RecordSizeOf(TheInput().Number(2));
    std::memcpy(request.data() + QM_FS_RECORD_SIZE_AT, &s.dwRecordSize, sizeof s.dwRecordSize);
    s.bOpen = obj->StartFileSearch(request.data(), &s.u64Handle) == 0;
}

// Reads until the search answers a code other than 0; the reads that the
// back end's pages allow are bounded by the input, which runs out.
void Read(CUIFileSearch* obj, const Search& s, size_t maxReads) {
    if (s.dwRecordSize == 0) return;
    std::vector<BYTE> record(s.dwRecordSize);
    for (size_t i = 0; i < maxReads; ++i)
        if (obj->GetNextSearchResult(s.u64Handle, record.data(), s.dwRecordSize) != 0) break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CUIFileSearch* obj = new CUIFileSearch;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    obj->PrepareFileSearch();

    Search first, second;
    Start(obj, first);
    Read(obj, first, 2500);
    Start(obj, second);
    Read(obj, second, 2500);
    Read(obj, first, 2500);
    // A record size other than the search's, an unknown handle.
    BYTE probe[8];
    obj->GetNextSearchResult(first.u64Handle, probe, sizeof probe);
    obj->GetNextSearchResult(first.u64Handle ^ second.u64Handle ^ 1, probe, sizeof probe);
    obj->CloseFileSearch(first.u64Handle);
    Read(obj, first, 4);
    Read(obj, second, 2500);
    obj->CloseFileSearch(second.u64Handle);
    obj->FinishFileSearch();
    obj->Release();
    return 0;
}
