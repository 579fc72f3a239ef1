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
    // The record: its fields from the input (the input is short, so the
    // regions the editor reads are filled one after the other), its count
    // mostly true and sometimes any, a tail that may hold a list.
    const DWORD nRecords = in.Number(1) % 4;
    const size_t cbTail = in.Number(2) % 6000;
    const size_t cbWhole = 12164 + 328 * size_t{nRecords} + cbTail;
    const size_t cbData = in.Number(1) == 0xFF ? in.Number(2) % cbWhole : cbWhole;
    std::vector<uint8_t> record(cbWhole);
    const struct {
        size_t at, cb;
    } regions[] = {{0, 400}, {5720, 1128}, {9116, 160}, {9264, 64}, {11836, 328 * nRecords}};
    for (const auto& r : regions) in.Bytes(record.data() + r.at, r.cb);
    const DWORD dwCount = in.Number(1) == 0xFF ? in.Number(4) : nRecords;
    std::memcpy(record.data() + 11832, &dwCount, sizeof dwCount);
    in.Bytes(record.data() + 12164 + 328 * size_t{nRecords}, cbTail);
    record.resize(cbData);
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
