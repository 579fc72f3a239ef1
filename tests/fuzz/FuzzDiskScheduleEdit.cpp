// libFuzzer harness for what the disk backup schedule editor reads: the
// stored record it loads (its partition count, texts, partition records and
// the exclusion list behind), the live disks it matches them against, and
// the back end's answers to the save, the stored record read back (slot
// 103), the rename and the destination move, each answered from the input.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/ScopedObject.h"
#include "disk/VirtualDisk.h"
#include "schedules/ModifyDiskBackupSchedule.h"
#include "schedules/ScheduleManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    auto& in = fuzz_backend::TheInput();
    in.Reset(data, size);
    CVirtualDisk::ResetForTests();
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    CScopedObject<CScheduleManager> manager;
    manager.Init(&pack, context.get());
    auto link = std::make_shared<CScheduleManagerLink>(&manager);
    // The record: mostly near a whole one, its count and blob as the input says.
    const size_t cbData = in.Number(1) == 0xFF ? in.Number(2) : 12164 + in.Number(2) % 2048;
    std::vector<uint8_t> record(cbData);
    in.Bytes(record.data(), record.size());
    {
        CScopedObject<CModifyDiskBackupSchedule> editor(link);
        editor.Init(&pack, context.get());
        const DWORD dwCode = editor.LoadTask(record.data(), static_cast<DWORD>(record.size()));
        if (dwCode == 0 && !editor.LoadedRecord()) std::abort();
        const std::u16string name = fuzz_backend::InputText(90);
        editor.SetTaskName(name.c_str());
        editor.SaveTask(in.Number(1) & 2);
        editor.UpdateDestination();
        editor.Cancel(in.Number(4), 0, nullptr);
        editor.WaitForAllThreadExit();
    }
    link->Clear();
    CVirtualDisk::ResetForTests();
    return 0;
}
