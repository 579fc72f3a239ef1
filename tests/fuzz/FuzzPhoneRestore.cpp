// libFuzzer harness for what the phone restore object reads from outside: a
// selection blob from the GUI whose own length may lie, a phone record whose
// texts fill their fields, a target that may not fit, the caller's sizes of
// the summary and of the image path, and the back end's answers to slots
// 74, 78 and 277. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "FuzzRunFolder.h"
#include "files/AndroidRestore.h"

using fuzz_backend::InputText;
using fuzz_backend::TheInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    fuzz_support::RunFolder();
    TheInput().Reset(data, size);
    auto* obj = new CUIAndroidRestore;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    TheInput().Bytes(context.get(), QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    IUIImage* image = obj;
    IUIFileOperation* files = obj;

    image->SetImageLocation(InputText(300).c_str(), nullptr, nullptr, TheInput().Number(1));
    _QM_VERSION version;
    TheInput().Bytes(&version, sizeof version);
    obj->SetRestoreVersion(&version);
    ANDROID_DEVICE_INFO phone;
    TheInput().Bytes(&phone, sizeof phone);
    obj->SetSelectAndroidDevice(&phone);
    obj->SetSelectType(TheInput().Number(4));
    obj->SetReplaceExistFile(TheInput().Number(1));
    obj->SetRestoreFlag(TheInput().Number(1));
    obj->SetRestoreTarget(InputText(300).c_str(), InputText(40).c_str(), InputText(300).c_str(),
                          TheInput().Number(1));
    obj->SetRestoreTargetPath(InputText(300).c_str());

    std::vector<uint8_t> blob(TheInput().Number(2) % 2048);
    TheInput().Bytes(blob.data(), blob.size());
    files->SetSelectionBlob(blob.empty() ? nullptr : blob.data(), static_cast<DWORD>(blob.size()));
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);

    DWORD cbSummary = TheInput().Number(2);
    std::vector<uint8_t> summary(cbSummary);
    obj->GetTaskInfo(summary.empty() ? nullptr : summary.data(), &cbSummary);
    DWORD cchPath = TheInput().Number(2) % 400;
    std::vector<WCHAR> path(cchPath);
    obj->QueryImagePath(path.empty() ? nullptr : path.data(), &cchPath);
    obj->Release();
    return 0;
}
