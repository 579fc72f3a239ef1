// libFuzzer harness for what the conversion to virtual-disk files reads from
// outside: the task record it is made for (any texts, unterminated), the
// back end's image information (slot 58), image files (slot 61) and
// versions (slot 57) whose counts may exceed the room asked for, the
// folder connections' answers (slot 25), and the GUI's target, password
// and id list. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "FuzzRunFolder.h"
#include "clone/ConvertFileToVirtualDiskFile.h"
#include "schedules/ConvertCreation.h"

using fuzz_backend::InputText;
using fuzz_backend::TheInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    fuzz_support::RunFolder();
    TheInput().Reset(data, size);
    auto task = std::make_unique<_QM_TASK_INFO_>();
    TheInput().Bytes(task.get(), sizeof *task);
    task->schedule.dwKind = 4;
    IConvertFileToVirtualDiskFile* obj = nullptr;
    const GUID id{};
    if (!QMSucceeded(CreateConvertToVirtualDiskForTask(&pack, nullptr, &id, task.get(), &obj)) ||
        !obj)
        return 0;
    auto* conv = static_cast<CConvertFileToVirtualDiskFile*>(obj);
    for (int round = 0; round < 3; ++round) {
        DWORD n = TheInput().Number(1);
        obj->GetEntries(nullptr, &n);
        n = TheInput().Number(1) % 64 + 1;
        std::vector<TASK_IMAGE_FILE_ENTRY> entries(TheInput().Number(1) % 2 ? n : 64);
        obj->GetEntries(entries.data(), &n);
    }
    TASK_IMAGE_FILE_ENTRY selected;
    obj->SelectEntry(TheInput().Number(4));
    obj->GetSelectedEntry(&selected);
    obj->SetTarget(InputText(300).c_str(), InputText(40).c_str(), InputText(300).c_str());
    std::vector<WCHAR> target(QM_NET_PATH_FIELD_CHARS);
    obj->GetTargetPath(target.data());
    obj->SetOption(TheInput().Number(1));
    std::vector<DWORD> ids(TheInput().Number(2) % 400);
    TheInput().Bytes(ids.data(), ids.size() * sizeof(DWORD));
    obj->SetSelectedIds(ids.data(), static_cast<DWORD>(ids.size()));
    obj->HasPassword();
    obj->CheckPassword(InputText(100).c_str());
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    _UI_NET_PATH location;
    TheInput().Bytes(&location, sizeof location);
    obj->SetNetPath(&location);
    conv->CancelConvert(TheInput().Number(4));
    obj->Release();
    return 0;
}
