// libFuzzer harness for what the Exchange backup objects read from the back
// end: a stored task's record (slot 103) behind the task information, the
// progress records of the size calculation (slot 96), the path query's
// reply (slot 169) and the result codes of every start, check and run; and
// an item filter from the input. The task information must stay within the
// size it reports, every text of it terminated in its field, and the
// summary of a start must name the bare record size. Built by scripts/fuzz,
// not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "TaskInfo.h"
#include "apps/ExchangeBackup.h"
#include "apps/ExchangeMailBackup.h"

namespace {

using fuzz_backend::TheInput;

template <class C>
void Drive(C* obj) {
    fuzz_backend::SetInputFilter(obj);
    std::vector<BYTE> item(QM_FILTER_ITEM_SIZE);
    TheInput().Bytes(item.data(), item.size());
    obj->AddFilterString(item.data());

    obj->SetExchangeAccount(u"Administrator", u"Exchange#Pass1", 0, QM_VERSION_STAMP);
    const GUID id{TheInput().Number(4), 0, 0, {}};
    const DWORD dwMode = TheInput().Number(1) % 3;
    obj->SetTaskNameAndMode(u"Fuzz", &id, dwMode, 0, QM_VERSION_STAMP, 0, nullptr);
    obj->SetImageLocation(u"D:\\Mail", nullptr, nullptr, TheInput().Number(1) % 10);

    DWORD dwSize = 0;
    obj->GetTaskInfo(nullptr, &dwSize);
    if (dwSize && dwSize < (1u << 24)) {
        std::vector<BYTE> info(dwSize);
        DWORD dwHave = dwSize;
        if (obj->GetTaskInfo(info.data(), &dwHave) == 0) {
            if (dwHave != dwSize) std::abort();
            for (size_t at : {size_t{0}, size_t{160}, size_t{2216}}) {
                const size_t cch = at == 160 ? QM_COMMENT_CHARS : at == 0 ? QM_TASK_NAME_CHARS : MAX_PATH;
                std::vector<WCHAR> text(cch);
                std::memcpy(text.data(), info.data() + at, cch * sizeof(WCHAR));
                if (WideLengthBounded(text.data(), cch) >= cch) std::abort();
            }
        }
    }
    if (obj->Execute(QM_VERSION_STAMP, 0, nullptr) == 0 || obj->LastRequest()) {
        _QM_TASK_INFO_ task{};
        if (obj->FillTaskInfo(&task) == 0 && task.dwContainerSize != QM_EXCHANGE_BACKUP_SIZE &&
            task.dwContainerSize != QM_EXCHANGE_BACKUP_EX_SIZE)
            std::abort();
    }
    obj->StartCalcBackupSize();
    _QM_PROGRESS_INFO progress{};
    const GUID none{};
    obj->QueryCalcSizeProgress(none, progress, QM_VERSION_STAMP, 0, nullptr);
    obj->CancelExchSizeProgress(QM_VERSION_STAMP, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    if (TheInput().Number(1) & 1) {
        auto* obj = new CUIExchangeMailBackup;
        obj->Init(&pack, context.get());
        Drive(obj);
        obj->Release();
    } else {
        auto* obj = new CUIExchangeBackup;
        obj->Init(&pack, context.get());
        Drive(obj);
        obj->Release();
    }
    return 0;
}
