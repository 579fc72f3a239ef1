// libFuzzer harness for the back-end replies the SQL Server backup object
// reads: the common context behind the default option (slot 129), the
// answers of the name check (101) and of the starts (299, 113), and above
// all a stored task's record (slot 103) whose texts need not be terminated,
// turned into the 2,828-byte task view; with names, folders and selections
// from the input. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzBackEnd.h"
#include "apps/SQLBackup.h"
#include "frame/JSONBuf.h"
#include "frame/ModuleCount.h"

namespace {

using fuzz_backend::TheInput;

// A text of up to `cchMax` characters from the input (perhaps empty).
std::u16string InputText(size_t cchMax) {
    std::u16string text(TheInput().Number(1) % (cchMax + 1), u'\0');
    TheInput().Bytes(text.data(), text.size() * sizeof(char16_t));
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    const DWORD before = GetModuleRefCount();
    auto* obj = new CUISQLBackupEx;
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);
    TheInput().Bytes(context.data(), context.size() / 8);
    obj->Init(&pack, context.data());

    const std::u16string name = InputText(90);
    const GUID id{};
    const DWORD dwMode = TheInput().Number(1) % 4;
    obj->SetTaskNameAndMode(name.c_str(), &id, dwMode, 0, QM_VERSION_STAMP, 0, nullptr);
    const std::u16string folder = InputText(270);
    obj->SetImageLocation(folder.c_str(), nullptr, nullptr, TheInput().Number(1) % 10);
    WCHAR path[MAX_PATH];
    if (obj->GetImagePath(path) == 0 && std::char_traits<char16_t>::length(path) >= MAX_PATH)
        std::abort();

    IJSONBuf* pSelection = CreateJSONBuf(0);
    const std::u16string selection = InputText(200);
    if (pSelection && !selection.empty()) pSelection->SetString(selection.c_str());
    if (pSelection) {
        obj->SetFilter(pSelection);
        pSelection->Release();
    }
    _UI_BACKUP_OPTION option{};
    TheInput().Bytes(&option, 64);
    option.pExcludeList = nullptr;
    obj->SetBackupOption(&option);

    for (int i = 0; i < 2; ++i) {
        obj->Execute(QM_VERSION_STAMP, 0, nullptr);
        std::vector<BYTE> view(QM_SQL_TASK_VIEW_SIZE + 16, 0xA5);
        DWORD dwSize = QM_SQL_TASK_VIEW_SIZE;
        obj->GetTaskInfo(view.data(), &dwSize);
        // Nothing past the view is written; its texts end inside their fields.
        for (size_t at = QM_SQL_TASK_VIEW_SIZE; at < view.size(); ++at)
            if (view[at] != 0xA5) std::abort();
        if (dwSize != QM_SQL_TASK_VIEW_SIZE) std::abort();
        std::vector<BYTE> record(QM_TASK_INFO_SIZE, 0);
        obj->FillTaskInfo(record.data());
        obj->SetTaskNameAndMode(nullptr, &id, 1, 0, QM_VERSION_STAMP, 0, nullptr);
    }
    obj->WaitForAllThreadExit();
    obj->Release();
    if (GetModuleRefCount() != before) std::abort();  // no buffer left behind
    return 0;
}
