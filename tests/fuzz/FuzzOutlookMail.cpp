// libFuzzer harness for what the Outlook mail objects read: an item filter
// and filter strings from the input, a common context of the input's bytes
// (its texts need not end), a target folder of any length, the stored mail
// tree's replies (slots 247, 248) into arrays of exactly the room offered,
// and the result codes of every check, start and name check. The summaries
// must stay within the size they report, and a restore request must be the
// record and the blob's end offset. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "TaskInfo.h"
#include "apps/FilterBlobCopy.h"
#include "apps/OutlookMailBackup.h"
#include "apps/OutlookMailRestore.h"

namespace {

using fuzz_backend::InputText;
using fuzz_backend::TheInput;

template <class C>
void SetInputItems(C* obj) {
    fuzz_backend::SetInputFilter(obj);
    for (DWORD n = TheInput().Number(1) % 4; n; --n) {
        std::vector<BYTE> item(QM_FILTER_ITEM_SIZE);
        TheInput().Bytes(item.data(), item.size());
        obj->AddFilterString(item.data());
    }
}

// A summary read into exactly the size asked for, and a byte more.
template <class C>
void ReadSummary(C* obj, DWORD cbLeast) {
    DWORD dwSize = 0;
    obj->GetTaskInfo(nullptr, &dwSize);
    if (dwSize < cbLeast || dwSize >= (1u << 24)) return;
    std::vector<BYTE> info(dwSize + 1, 0xEE);
    DWORD dwHave = dwSize;
    if (obj->GetTaskInfo(info.data(), &dwHave) == 0 && (dwHave != dwSize || info[dwSize] != 0xEE))
        std::abort();
}

void Restore(CUIOutlookMailRestore* obj) {
    SetInputItems(obj);
    obj->SetImageLocation(u"D:\\Backups\\Mail.kri", u"user", u"net#pass", TheInput().Number(1) % 10);
    const std::u16string folder = InputText(300);
    obj->SetTargetFolder((TheInput().Number(1) & 1) ? folder.c_str() : nullptr);
    obj->SetRestoreFlag(TheInput().Number(1));
    obj->SetRestorePath(folder.c_str());
    obj->CheckRestoreImage();
    ReadSummary(obj, QM_EXCHANGE_RESTORE_INFO_SIZE);
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    if (const BYTE* pKept = obj->GetFilterBlob())
        if (obj->LastRequest() &&
            obj->LastRequestSize() != QM_OUTLOOK_RESTORE_REQUEST_SIZE + KeptFilterLength(pKept))
            std::abort();
    const DWORD dwRoom = TheInput().Number(1) % 4;
    std::unique_ptr<MailImageNodeRecord[]> nodes(new MailImageNodeRecord[dwRoom ? dwRoom : 1]);
    auto* pOut = reinterpret_cast<_EXCHANGE_IMAGE_NODE*>(nodes.get());
    DWORD n = dwRoom;
    if (obj->GetImageRootNodes(pOut, &n, QM_VERSION_STAMP) == 0 && n > dwRoom) std::abort();
    n = dwRoom;
    const std::u16string key = InputText(270);
    if (obj->GetImageChildNodes(key.c_str(), pOut, &n, QM_VERSION_STAMP) == 0 && n > dwRoom)
        std::abort();
}

void Backup(CUIOutlookMailBackup* obj) {
    obj->OpenMailClient(TheInput().Number(1) % 3);
    SetInputItems(obj);
    const std::u16string name = InputText(90);
    obj->SetTaskNameAndMode(name.c_str(), nullptr, TheInput().Number(1) % 3, 1, QM_VERSION_STAMP,
                            0, nullptr);
    obj->SetImageLocation(u"D:\\Mail", nullptr, nullptr, 1);
    obj->SetExpressOption(TheInput().Number(1));
    obj->SetMailOption(TheInput().Number(1));
    ReadSummary(obj, QM_EXCHANGE_TASK_INFO_SIZE);
    obj->StartCalcBackupSize();
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    std::vector<BYTE> task(QM_TASK_INFO_SIZE);
    obj->FillTaskInfo(task.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    // The parts of the context a request takes.
    const auto context = fuzz_backend::InputCommonContext();
    if (TheInput().Number(1) & 1) {
        auto* obj = new CUIOutlookMailRestore;
        obj->Init(&pack, context.get());
        Restore(obj);
        obj->Release();
    } else {
        auto* obj = new CUIOutlookMailBackup;
        obj->Init(&pack, context.get());
        Backup(obj);
        obj->WaitForAllThreadExit();
        obj->Release();
    }
    return 0;
}
