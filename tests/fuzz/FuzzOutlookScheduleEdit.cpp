// libFuzzer harness for what the Outlook mail schedule editor reads: the
// stored record it loads (its texts, kind bytes, the mail area and the flag
// word behind it) with the filter blob behind it (its header, count and end
// offset from the input, the data cut anywhere), the mail kind and options
// the GUI sets from the input, and the back end's answers to the save, the
// stored record read back (slot 103), the rename, the destination move and
// the size estimate, each answered from the input. Built by scripts/fuzz,
// not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "apps/ModifyOutlookMailBackupSchedule.h"
#include "base/ScopedObject.h"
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
    // The record's regions one after the other from the input (or all of it
    // 0xFF, every text unterminated), then a blob header and some items; the
    // data mostly whole, sometimes cut.
    const size_t cbBlob = in.Number(2) % 4000;
    const size_t cbWhole = QM_EMAIL_BACKUP_SIZE + cbBlob;
    const size_t cbData = in.Number(1) == 0xFF ? in.Number(2) % (cbWhole + 1) : cbWhole;
    std::vector<uint8_t> record(cbWhole);
    if (in.Number(1) == 0xFF) std::memset(record.data(), 0xFF, QM_EMAIL_BACKUP_SIZE);
    const struct {
        size_t at, cb;
    } regions[] = {{0, 400}, {5720, 1128}, {9116, 8}, {9700, 40}, {9735, 64}, {11911, 64}};
    for (const auto& r : regions) in.Bytes(record.data() + r.at, r.cb);
    in.Bytes(record.data() + QM_EMAIL_BACKUP_SIZE, cbBlob);
    record.resize(cbData);
    {
        CScopedObject<CModifyOutlookMailBackupSchedule> editor(link);
        editor.Init(&pack, context.get());
        const DWORD dwCode = editor.LoadTask(record.data(), static_cast<DWORD>(record.size()));
        if (dwCode == 0 && (!editor.LoadedRecord() || record.size() < QM_EMAIL_BACKUP_SIZE))
            std::abort();
        // A kept blob never claims more than it holds.
        if (editor.GetFilterLength() > editor.GetFilterSize()) std::abort();
        // The GUI's mail kind and options, in an order from the input.
        for (int i = 0, n = in.Number(1) % 6; i < n; ++i) {
            switch (in.Number(1) % 5) {
                case 0: {
                    const DWORD dwType = in.Number(1) % 6;
                    editor.SetMailType(in.Number(1) & 1 ? &dwType : nullptr);
                    break;
                }
                case 1: editor.SetExpressOption(in.Number(4)); break;
                case 2: editor.SetMailOption(in.Number(4)); break;
                case 3: editor.GetMailType(); break;
                default: editor.GetExpressOption(); break;
            }
        }
        const std::u16string name = fuzz_backend::InputText(90);
        editor.SetTaskName(name.c_str());
        editor.SaveTask(in.Number(1) & 2);
        editor.UpdateDestination();
        editor.ArmCalcSizeThread(nullptr, in.Number(4), 0);
        editor.Cancel(in.Number(4));
        editor.WaitForAllThreadExit();
    }
    link->Clear();
    return 0;
}
