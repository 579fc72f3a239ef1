// libFuzzer harness for what the file restore object reads from outside:
// a selection blob from the GUI whose own length may lie, group names and a
// target that may fill their fields, the caller's sizes of the summary and
// of the image path, a result page of the search bounded by the size its
// buffer names, and the back end's answers to slots 70, 71, 74, 78 and 92.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "FuzzRunFolder.h"
#include "files/FileRestore.h"

using fuzz_backend::InputText;
using fuzz_backend::TheInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    fuzz_support::RunFolder();
    TheInput().Reset(data, size);
    CUIFileRestore* obj = new CUIFileRestore;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    IUIImage* image = obj;
    IUIFileOperation* files = obj;
    IUIFindOperator* find = obj;

    image->SetImageLocation(InputText(300).c_str(), nullptr, u"image-pw", TheInput().Number(1));
    _QM_VERSION version;
    TheInput().Bytes(&version, sizeof version);
    obj->SetRestoreVersion(&version);
    obj->SetRestoreTarget(InputText(300).c_str(), InputText(40).c_str(), InputText(300).c_str(),
                          TheInput().Number(1));
    obj->SetRestoreFlag(TheInput().Number(1));
    files->SetSelectFlag(TheInput().Number(1));

    // Group names of 52 characters each, any of them without a terminator.
    const DWORD dwGroups = TheInput().Number(1) % 8;
    std::vector<WCHAR> names(size_t{dwGroups} * 52 + 1, 0);
    TheInput().Bytes(names.data(), size_t{dwGroups} * 52 * sizeof(WCHAR));
    files->SetSelectedGroups(names.data(), dwGroups);

    // The selection blob as the GUI gives it: its length at byte 8 is
    // whatever the input says.
    std::vector<uint8_t> blob(TheInput().Number(2) % 2048);
    TheInput().Bytes(blob.data(), blob.size());
    files->SetSelectionBlob(blob.empty() ? nullptr : blob.data(), static_cast<DWORD>(blob.size()));
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);

    // The summary and the path into buffers exactly as large as the caller
    // says they are.
    DWORD cbSummary = TheInput().Number(2);
    std::vector<uint8_t> summary(cbSummary);
    obj->GetTaskInfo(summary.empty() ? nullptr : summary.data(), &cbSummary);
    DWORD cchPath = TheInput().Number(2) % 400;
    std::vector<WCHAR> path(cchPath);
    obj->QueryImagePath(path.empty() ? nullptr : path.data(), &cchPath);

    find->SetSearchWildcard(InputText(1030).c_str());
    // A result page: the buffer names its size in its first u32.
    const DWORD cbPage = 4 + TheInput().Number(2) % 4096;
    std::vector<uint8_t> page(cbPage);
    std::memcpy(page.data(), &cbPage, sizeof cbPage);
    find->GetSearchResults(reinterpret_cast<DWORD*>(page.data()), TheInput().Number(4));
    find->StopSearch(TheInput().Number(4));
    obj->Release();
    return 0;
}
