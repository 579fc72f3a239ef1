// libFuzzer harness for the back-end replies the SQL Server tree level
// reads: a result code and reply bytes from the input, a "too small" answer
// with any need, then the second call; and the selection level's copies of
// a GUI buffer. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/BrowseSQLNode.h"
#include "base/CUICommonImpl.h"
#include "base/SQLFilter.h"
#include "frame/ModuleCount.h"

namespace {

using fuzz_backend::TheInput;

class IFuzzSql : public IUICommon, public IBrowseSQLNodeEx, public ISQLFilterEx {};
class CFuzzSql : public CSQLExFilterImpl<CBrowseSQLNodeExImpl<CUICommonImpl<IFuzzSql>>> {
public:
    DWORD GetType() override { return 49; }
};

// A GUI buffer of input bytes (perhaps none).
IJSONBuf* InputBuffer() {
    std::vector<uint8_t> bytes(TheInput().Number(2) % 4096);
    bytes.resize(TheInput().Bytes(bytes.data(), bytes.size()));
    IJSONBuf* p = CreateJSONBuf(0);
    if (p && !bytes.empty()) p->SetData(bytes.data(), static_cast<int>(bytes.size()));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    const DWORD before = GetModuleRefCount();
    CFuzzSql* obj = new CFuzzSql;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());

    IJSONBuf* request = InputBuffer();
    for (int i = 0; i < 3; ++i) {
        IJSONBuf* reply = reinterpret_cast<IJSONBuf*>(0x1);
        const DWORD code = obj->QuerySqlNodeA(request, &reply);
        // A failure leaves no reply; a success one of at most 64 MiB.
        if (!QMSucceeded(code) && reply) std::abort();
        if (QMSucceeded(code)) {
            if (!reply || reply->GetLength() > int(QM_JSON_REPLY_MAX_BYTES)) std::abort();
            reply->Release();
        }
    }
    obj->PostSqlNodeRequest(request);
    obj->SetFilter(request);
    IJSONBuf* out = nullptr;
    if (obj->GetFilter(&out) == 0) {
        if (!out || out->GetLength() != request->GetLength()) std::abort();
        out->Release();
    }
    request->Release();
    obj->Release();
    if (GetModuleRefCount() != before) std::abort();  // no buffer left behind
    return 0;
}
