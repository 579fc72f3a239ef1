// libFuzzer harness for what the SQL Server restore reads: the back end's
// answers to the image tree slots (a result code, reply bytes, a "too
// small" answer with any need, then the second call), the GUI's options
// text of any bytes and length, a version record of any bytes, and the
// selection behind the request. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "apps/SQLRestore.h"
#include "frame/ModuleCount.h"

namespace {

using fuzz_backend::TheInput;

// A GUI buffer of input bytes (perhaps none).
IJSONBuf* InputBuffer() {
    std::vector<uint8_t> bytes(TheInput().Number(2) % 4096);
    bytes.resize(TheInput().Bytes(bytes.data(), bytes.size()));
    IJSONBuf* p = CreateJSONBuf(0);
    if (p && !bytes.empty()) p->SetData(bytes.data(), static_cast<int>(bytes.size()));
    return p;
}

void CheckReply(DWORD code, IJSONBuf* reply) {
    // A failure leaves no reply; a success one of at most 64 MiB.
    if (!QMSucceeded(code) && reply) std::abort();
    if (QMSucceeded(code)) {
        if (!reply || reply->GetLength() > int(QM_JSON_REPLY_MAX_BYTES)) std::abort();
        reply->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    const DWORD before = GetModuleRefCount();
    auto* obj = new CUISQLRestoreEx;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    // The two values and the text the request copies, from the input.
    TheInput().Bytes(context.get() + 3548, 4);
    TheInput().Bytes(context.get() + 1392, 2 * TheInput().Number(1));
    obj->Init(&pack, context.get());

    IJSONBuf* request = InputBuffer();
    IJSONBuf* reply = reinterpret_cast<IJSONBuf*>(0x1);
    CheckReply(obj->GetImageRootNodes(&reply, TheInput().Number(4)), reply);
    reply = reinterpret_cast<IJSONBuf*>(0x1);
    CheckReply(obj->GetImageChildNodes(request, &reply, TheInput().Number(4)), reply);
    obj->SendImageBrowseValue(TheInput().Number(4));

    _QM_VERSION version;
    TheInput().Bytes(&version, sizeof version);
    obj->SetRestoreVersion(&version);
    obj->SetRestoreImage();
    obj->SetRestoreOptions(request);
    obj->SetFilter(request);
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    std::vector<uint8_t> info(QM_SQLEX_RESTORE_INFO_SIZE);
    DWORD cbInfo = static_cast<DWORD>(info.size());
    obj->GetTaskInfo(info.data(), &cbInfo);
    request->Release();
    obj->Release();
    if (GetModuleRefCount() != before) std::abort();  // no buffer left behind
    return 0;
}
