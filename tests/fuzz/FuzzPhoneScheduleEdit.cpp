// libFuzzer harness for what the phone backup schedule editor reads: the
// stored record it loads (its texts, the phone, the selection blob and the
// filter blob behind it, their lengths as the data says), and the back
// end's answers to the save, the stored record read back (slot 103), the
// rename and the destination move, each answered from the input. Built by
// scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AndroidRecords.h"
#include "FuzzBackEnd.h"
#include "base/ScopedObject.h"
#include "schedules/ModifyAndroidBackupSchedule.h"
#include "schedules/ScheduleManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    auto& in = fuzz_backend::TheInput();
    in.Reset(data, size);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    CScopedObject<CScheduleManager> manager;
    manager.Init(&pack, context.get());
    auto link = std::make_shared<CScheduleManagerLink>(&manager);
    // The record's regions the editor reads, then the blobs behind it with
    // lengths mostly true and sometimes any; the data sometimes cut short.
    const size_t cbSelection = 24 + in.Number(2) % 400;
    const size_t cbFilter = in.Number(2) % 300;
    const size_t cbWhole = QM_ANDROID_BACKUP_SIZE + cbSelection + cbFilter;
    std::vector<uint8_t> record(cbWhole);
    const struct {
        size_t at, cb;
    } regions[] = {{0, 400}, {5720, 1128}, {9116, 24}, {9136, 1260}, {10384, 200}, {12568, 40}};
    for (const auto& r : regions) in.Bytes(record.data() + r.at, r.cb);
    uint8_t* blobs = record.data() + QM_ANDROID_BACKUP_SIZE;
    in.Bytes(blobs, cbSelection + cbFilter);
    const DWORD dwSelection = in.Number(1) == 0xFF ? in.Number(4) : static_cast<DWORD>(cbSelection);
    const DWORD dwFilter = in.Number(1) == 0xFF ? in.Number(4) : static_cast<DWORD>(cbFilter);
    std::memcpy(blobs + 8, &dwSelection, sizeof dwSelection);
    std::memcpy(blobs + 20, &dwFilter, sizeof dwFilter);
    if (in.Number(1) == 0xFF) record.resize(in.Number(2) % cbWhole);
    {
        CScopedObject<CModifyAndroidBackupSchedule> editor(link);
        editor.Init(&pack, context.get());
        editor.LoadTask(record.data(), static_cast<DWORD>(record.size()));
        ANDROID_DEVICE_INFO phone;
        in.Bytes(reinterpret_cast<uint8_t*>(&phone), sizeof phone);
        if (in.Number(1) & 1) editor.SetPhoneDevice(&phone);
        editor.SetContentTypeFlag(in.Number(4));
        const std::u16string name = fuzz_backend::InputText(90);
        editor.SetTaskName(name.c_str());
        editor.SaveTask(in.Number(1) & 2);
        std::vector<uint8_t> out(QM_ANDROID_BACKUP_SIZE);
        editor.GetTaskRecord(out.data());
        editor.UpdateDestination();
        editor.Cancel(in.Number(4), 0, nullptr);
        editor.WaitForAllThreadExit();
    }
    link->Clear();
    return 0;
}
