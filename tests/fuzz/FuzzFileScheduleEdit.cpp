// libFuzzer harness for what the file backup schedule editor reads: the
// stored task it loads (the file task block, the selection blob with its
// own length and item count, the filter length at its byte 20, the
// exclusion list behind), the file-match engine's item records (texts
// without terminators, failures mid-walk), and the back end's answers to
// the save, the read-back and the destination move, each from the input.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FileBackupRecords.h"
#include "FuzzBackEnd.h"
#include "IMatchFilter.h"
#include "base/ScopedObject.h"
#include "schedules/ModifyFileBackupSchedule.h"
#include "schedules/ScheduleManager.h"

namespace {

// A match engine whose items and answers come from the input.
class FuzzMatchFilter final : public IMatchFilter {
public:
    DWORD Release() override {
        delete this;
        return 0;
    }
    DWORD AddRef() override { return 0; }
    DWORD QueryInterface(DWORD, void**) override { return 6; }
    DWORD AddFilterItem(void*, DWORD, const void*) override { return 1; }
    DWORD GetSelectionItem(const void* pBlob, DWORD, void* pItem) override {
        if (!pBlob || !pItem) std::abort();
        auto& in = fuzz_backend::TheInput();
        if (in.Number(1) == 0xFF) return in.Number(4);
        auto* p = static_cast<uint8_t*>(pItem);
        const size_t at = in.Number(2) % QM_SELECTION_ITEM_SIZE;
        in.Bytes(p + at, QM_SELECTION_ITEM_SIZE - at);
        in.Bytes(p, 4);
        return 0;
    }
};

IMatchFilter* MakeFilter() {
    return new FuzzMatchFilter;
}

class FuzzMatchCreator final : public CQmBaseCreator<IMatchFilter> {
public:
    DWORD Release() override { return 0; }
    DWORD AddRef() override { return 0; }
    DWORD QueryInterface(DWORD, void**) override { return 6; }
    DWORD GetObjectId() override { return QM_MATCHSTR_OBJECT_ID; }
    IMatchFilter* CreateObject() override { return MakeFilter(); }
};

}  // namespace

// In place of the module loader's factory call (the link wraps it): the
// file-match engine is the harness's, or, as the input says, missing.
extern "C" DWORD __wrap__Z17CallModuleFactoryPKcjPP10IQmCreator(const char*, DWORD dwObjectId,
                                                                IQmCreator** ppCreator) {
    static FuzzMatchCreator creator;
    if (dwObjectId != QM_MATCHSTR_OBJECT_ID || !ppCreator) return 2;
    if (fuzz_backend::TheInput().Number(1) == 0xFE) return 2;
    *ppCreator = &creator;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    auto& in = fuzz_backend::TheInput();
    in.Reset(data, size);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    CScopedObject<CScheduleManager> manager;
    manager.Init(&pack, context.get());
    auto link = std::make_shared<CScheduleManagerLink>(&manager);
    // The block's regions the editor reads from the input, then a tail
    // holding the selection, filter and list, its length fields mostly
    // near the truth.
    const size_t cbTail = in.Number(2) % 8000;
    std::vector<uint8_t> task(QM_FILE_BACKUP_SIZE + cbTail);
    const struct { size_t at, cb; } regions[] = {{0, 400}, {5720, 1128}, {9116, 160}, {9264, 64}};
    for (const auto& r : regions) in.Bytes(task.data() + r.at, r.cb);
    in.Bytes(task.data() + QM_FILE_BACKUP_SIZE, cbTail);
    if (cbTail >= 24 && in.Number(1) & 1) {
        const DWORD dwOwn = static_cast<DWORD>(in.Number(2) % (cbTail + 1));
        std::memcpy(task.data() + QM_FILE_BACKUP_SIZE + 8, &dwOwn, sizeof dwOwn);
        const DWORD dwItems = in.Number(1) == 0xFF ? 0xFFFFFFFFu : in.Number(1) % 8;
        std::memcpy(task.data() + QM_FILE_BACKUP_SIZE + 12, &dwItems, sizeof dwItems);
    }
    if (in.Number(1) == 0xFF) task.resize(in.Number(2) % task.size());
    {
        CScopedObject<CModifyFileBackupSchedule> editor(link);
        editor.Init(&pack, context.get());
        const DWORD dwCode = editor.LoadTask(task.data(), static_cast<DWORD>(task.size()));
        if (dwCode == 0 && !editor.LoadedBlock()) std::abort();
        DWORD dwCount = in.Number(1) % 4;
        std::vector<FILE_EXT_GROUP_ENTRY> groups(4);
        editor.GetFileGroups(&dwCount, (in.Number(1) & 1) ? groups.data() : nullptr);
        const std::u16string group = fuzz_backend::InputText(100);
        std::vector<FILE_EXT_ITEM> items(4);
        dwCount = in.Number(1) % 5;
        editor.GetFileExtends(group.c_str(), &dwCount, items.data());
        const std::u16string name = fuzz_backend::InputText(90);
        editor.SetTaskName(name.c_str());
        editor.SaveTask(in.Number(1) & 2);
        editor.UpdateDestination();
        editor.Cancel(in.Number(4), 0, nullptr);
        editor.WaitForAllThreadExit();
    }
    link->Clear();
    return 0;
}
