// libFuzzer harness for the back-end replies the image check object reads:
// the image information (its flag word and a name that may fill its field),
// the version count and the version list (a count beyond the room), each
// answered with a result code and reply bytes from the input; then the
// request Execute builds. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzBackEnd.h"
#include "imaging/ImageCheck.h"

namespace {

using fuzz_backend::CheckTerminated;
using fuzz_backend::TheInput;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CImageCheck* obj = new CImageCheck;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    const DWORD dwKeepName = TheInput().Number(1) & 1;
    obj->SetCheckInfo(u"D:\\Images\\img.kri", nullptr, dwKeepName, u"pw", TheInput().Number(1),
                      nullptr, nullptr, TheInput().Number(1) & 1);
    // The path the check keeps (none when it ended before setting one) is
    // one of the same folder, terminated within its field.
    WCHAR path[QM_IMAGE_PATH_CHARS];
    obj->GetImagePath(path);
    CheckTerminated(path);
    if (path[0] && std::u16string(path).rfind(u"D:\\Images\\", 0) != 0) std::abort();
    if (obj->ImageKind() > 6) std::abort();
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    obj->Release();
    return 0;
}
