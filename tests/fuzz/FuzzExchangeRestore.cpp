// libFuzzer harness for what the Exchange restore objects read: an item
// filter and filter strings from the input, a common context of the
// input's bytes (its texts need not end), the stored tree's replies (slots
// 170, 175, 176) and the result codes of every check and start. The
// summary must stay within the size it reports with every name terminated
// in its slot, and a request must be the record and the blob's end offset.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "apps/ExchangeMailRestore.h"
#include "apps/ExchangeRestore.h"
#include "apps/FilterBlobCopy.h"

namespace {

using fuzz_backend::TheInput;

template <class C>
void Drive(C* obj) {
    fuzz_backend::SetInputFilter(obj);
    for (DWORD n = TheInput().Number(1) % 4; n; --n) {
        std::vector<BYTE> item(QM_FILTER_ITEM_SIZE);
        TheInput().Bytes(item.data(), item.size());
        obj->AddFilterString(item.data());
    }
    obj->SetImageLocation(u"D:\\Backups\\Exchange.kri", u"user", u"net#pass",
                          TheInput().Number(1) % 10);
    obj->SetImagePassword(nullptr, u"Img#Pass");
    obj->SetExchangeAccount(u"Administrator", u"Exchange#Pass1", QM_VERSION_STAMP);
    obj->SetRestoreMode(TheInput().Number(4));
    obj->SetRestoreFlag(TheInput().Number(1));
    _QM_VERSION version{};
    TheInput().Bytes(&version, sizeof version);
    obj->SetRestoreVersion(&version);
    obj->CheckRestoreImage();

    DWORD dwSize = 0;
    obj->GetTaskInfo(nullptr, &dwSize);
    if (dwSize >= QM_EXCHANGE_RESTORE_INFO_SIZE && dwSize < (1u << 24)) {
        std::vector<BYTE> info(dwSize + 4, 0xEE);
        DWORD dwHave = dwSize;
        if (obj->GetTaskInfo(info.data(), &dwHave) == 0) {
            if (dwHave != dwSize || info[dwSize] != 0xEE) std::abort();
            const size_t nSlots = 1 + (dwSize - QM_EXCHANGE_RESTORE_INFO_SIZE) / 520;
            for (size_t i = 0; i <= nSlots; ++i) {
                const size_t at = i == nSlots ? 0 : QM_EXCHANGE_RESTORE_INFO_HEAD + i * 520;
                const size_t cch = i == nSlots ? 80 : 260;
                std::vector<WCHAR> text(cch);
                std::memcpy(text.data(), info.data() + at, cch * sizeof(WCHAR));
                if (WideLengthBounded(text.data(), cch) >= cch) std::abort();
            }
        }
    }
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    if (const BYTE* pKept = obj->GetFilterBlob())
        if (obj->LastRequest() &&
            obj->LastRequestSize() != QM_EXCHANGE_RESTORE_REQUEST_SIZE + KeptFilterLength(pKept))
            std::abort();

    _EXCHANGE_IMAGE_NODE nodes[3];
    DWORD n = TheInput().Number(1) % 4;
    obj->GetImageRootNodes(nodes, &n, QM_VERSION_STAMP);
    if (n > 3) std::abort();
    n = 3;
    obj->GetImageChildNodes(u"EX01", nodes, &n, QM_VERSION_STAMP);
    if (n > 3) std::abort();
    WCHAR text[QM_EXCHANGE_NODE_TEXT_CHARS];
    DWORD dwKind = 0;
    obj->GetImageNodeInfo(text, QM_EXCHANGE_NODE_TEXT_CHARS, &dwKind, QM_VERSION_STAMP);
    if (WideLengthBounded(text, QM_EXCHANGE_NODE_TEXT_CHARS) >= QM_EXCHANGE_NODE_TEXT_CHARS)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    // The parts of the context a request takes.
    const auto context = fuzz_backend::InputCommonContext();
    if (TheInput().Number(1) & 1) {
        auto* obj = new CUIExchangeMailRestore;
        obj->Init(&pack, context.get());
        obj->SetUseDatabaseSlot(TheInput().Number(1));
        Drive(obj);
        obj->Release();
    } else {
        auto* obj = new CUIExchangeRestore;
        obj->Init(&pack, context.get());
        Drive(obj);
        obj->Release();
    }
    return 0;
}
