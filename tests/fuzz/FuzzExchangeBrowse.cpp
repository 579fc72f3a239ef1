// libFuzzer harness for the back-end replies the Exchange browsing level
// reads: the root and child node lists into arrays of exactly the room
// offered, and the current node's record, each answered with a result code
// and reply bytes from the input. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/CBrowseExchangeImage.h"

namespace {

using fuzz_backend::TheInput;

class IFuzzExchange : public IUICommon, public IUIImage, public IBrowseExchangeImage {};
class CFuzzExchange : public CBrowseExchangeImage<CUICommonImpl<IFuzzExchange>> {
public:
    DWORD GetType() override { return 27; }
};

// A list into an array of exactly `dwRoom` records: the count written back
// never passes the room.
template <class Query>
void List(DWORD dwRoom, Query query) {
    std::unique_ptr<_EXCHANGE_IMAGE_NODE[]> out(new _EXCHANGE_IMAGE_NODE[dwRoom ? dwRoom : 1]);
    DWORD dwCount = dwRoom;
    if (query(out.get(), &dwCount) == 0 && dwCount > dwRoom) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CFuzzExchange* obj = new CFuzzExchange;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());

    List(TheInput().Number(1), [&](_EXCHANGE_IMAGE_NODE* p, DWORD* n) {
        return obj->GetImageRootNodes(p, n, QM_VERSION_STAMP);
    });
    // A key from the input, terminated within the field or not at all.
    WCHAR key[QM_EXCHANGE_NODE_TEXT_CHARS + 1] = {};
    TheInput().Bytes(key, TheInput().Number(2) % sizeof key);
    key[QM_EXCHANGE_NODE_TEXT_CHARS] = 0;
    List(TheInput().Number(1), [&](_EXCHANGE_IMAGE_NODE* p, DWORD* n) {
        return obj->GetImageChildNodes(key, p, n, QM_VERSION_STAMP);
    });
    obj->BrowseImageNodeById(TheInput().Number(4), nullptr, nullptr);
    // The text always ends inside the room, whatever the back end answered.
    std::vector<WCHAR> text(QM_EXCHANGE_NODE_TEXT_CHARS);
    DWORD dwKind = 0;
    obj->GetImageNodeInfo(text.data(), QM_EXCHANGE_NODE_TEXT_CHARS, &dwKind, QM_VERSION_STAMP);
    if (WideLengthBounded(text.data(), text.size()) >= text.size()) std::abort();
    if (dwKind != QM_EXCHANGE_NODE_KIND_BIT0 && dwKind != QM_EXCHANGE_NODE_KIND_OTHER) std::abort();
    obj->Release();
    return 0;
}
