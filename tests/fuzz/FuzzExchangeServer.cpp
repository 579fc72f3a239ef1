// libFuzzer harness for what the live Exchange tree and item filter levels
// read: the back end's node lists, counts, single node and Exchange folder,
// each answered with a result code and reply bytes from the input, and a
// filter blob from the input handed to both setters. Nothing may be read or
// written outside a buffer, no count may pass the room, and the kept blob
// is never appended longer than it was kept. Built by scripts/fuzz, not by
// CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "apps/CBrowseExchangeImpl.h"
#include "apps/CExchangeFilter.h"
#include "base/CUICommonImpl.h"

namespace {

using fuzz_backend::TheInput;

class IFuzzExchange : public IUICommon,
                      public IUIImageOperation,
                      public IBrowseExchangeBR,
                      public IExchangeFilter {};
class CFuzzExchange : public CExchangeFilter<CBrowseExchangeImpl<CUICommonImpl<IFuzzExchange>>> {
public:
    DWORD GetType() override { return 10; }
};

void Browse(CFuzzExchange* obj) {
    const DWORD dwRoom = TheInput().Number(1);
    std::unique_ptr<_UI_EXCHANGE_NODE[]> ui(new _UI_EXCHANGE_NODE[dwRoom ? dwRoom : 1]);
    ExchangeNodeQuery query{TheInput().Number(4), TheInput().Number(4), TheInput().Number(4), 0, 0};
    DWORD dwCount = dwRoom;
    obj->GetExchangeNodesInfo(&query, ui.get(), &dwCount, QM_VERSION_STAMP);
    if (dwCount > dwRoom) std::abort();
    for (DWORD i = 0; i < dwCount; ++i)
        if (WideLengthBounded(ui[i].szName, QM_EXCHANGE_SERVER_TEXT_CHARS) >=
                QM_EXCHANGE_SERVER_TEXT_CHARS ||
            WideLengthBounded(ui[i].szText, QM_EXCHANGE_SERVER_TEXT_CHARS) >=
                QM_EXCHANGE_SERVER_TEXT_CHARS)
            std::abort();

    DWORD dwTotal = 0;
    obj->GetExchangeNodeCount(0, 0, &dwTotal, QM_VERSION_STAMP);
    dwTotal = 1 + TheInput().Number(1);
    std::vector<_QM_EXCHANGE_NODE> page(dwTotal);
    DWORD dwFirst = TheInput().Number(1), dwPage = TheInput().Number(1);
    const DWORD dwAsked = dwPage;
    const DWORD code =
        obj->GetExchangeNodesPage(1, 2, page.data(), dwTotal, &dwFirst, &dwPage, QM_VERSION_STAMP);
    if (QMErrorNumber(code) != QMERR_INVALID && (dwPage > dwAsked || dwFirst > dwTotal))
        std::abort();

    _QM_EXCHANGE_NODE one;
    obj->GetExchangeNodeInfo(&one, QM_VERSION_STAMP);
    std::vector<WCHAR> path(QM_EXCHANGE_PATH_CHARS);
    obj->GetExchangeNodePath(path.data(), QM_EXCHANGE_PATH_CHARS, QM_VERSION_STAMP);
    if (WideLengthBounded(path.data(), path.size()) >= path.size()) std::abort();
}

void Filter(CFuzzExchange* obj) {
    // A blob of the input's bytes in a buffer exactly its size.
    const size_t cb = TheInput().Number(2) % 8192;
    std::unique_ptr<BYTE[]> blob(new BYTE[cb ? cb : 1]);
    TheInput().Bytes(blob.get(), cb);
    const DWORD dwSize = static_cast<DWORD>(cb);
    const bool bCounted = TheInput().Number(1) & 1;
    if (bCounted)
        obj->SetFilterCounted(blob.get(), dwSize);
    else
        obj->SetFilter(blob.get(), dwSize);
    if (obj->GetFilterLength() > obj->GetFilterSize()) std::abort();
    if (obj->GetFilterBlob()) {
        std::unique_ptr<BYTE[]> dest(new BYTE[obj->GetFilterSize() ? obj->GetFilterSize() : 1]);
        obj->AppendFilter(dest.get());
        // The items counted lie between byte 56 and the end offset.
        const UINT64 u64Items = UINT64{obj->GetFilterCount()} * QM_FILTER_ITEM_SIZE;
        if (!bCounted && u64Items && QM_FILTER_HEADER_SIZE + u64Items > obj->GetFilterLength())
            std::abort();
        for (DWORD i = 0; !bCounted && i < obj->GetFilterCount(); ++i)
            obj->AddFilterString(obj->GetFilterItems() + size_t{i} * QM_FILTER_ITEM_SIZE);
    }
    DWORD dwOut = TheInput().Number(2);
    std::vector<BYTE> out(dwOut);
    obj->GetFilter(out.data(), &dwOut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CFuzzExchange* obj = new CFuzzExchange;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    Browse(obj);
    Filter(obj);
    obj->Release();
    return 0;
}
