// libFuzzer harness for what the SQL Server backup schedule editor reads:
// the stored data it loads (the task block with its texts, kind and flags,
// and what lies behind it: a container of parts, an index that may lie, or
// plain selection bytes), and the back end's answers to the rename, the
// save, the stored record read back (slot 103) and the destination move,
// each answered from the input. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "apps/SQLScheduleEx.h"
#include "base/MultiPartBlob.h"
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
    // The block: the regions the editor reads filled from the input, then a
    // tail of selection bytes, packed as a container (whose trailer may be
    // spoiled) or left plain; sometimes cut short.
    std::vector<uint8_t> record(QM_SQLEX_BACKUP_SIZE + in.Number(2) % 4000);
    const struct {
        size_t at, cb;
    } regions[] = {{0, 400}, {5720, 1128}, {7976, 1140}, {9116, 160}, {9264, 64}, {11312, 520}};
    for (const auto& r : regions) in.Bytes(record.data() + r.at, r.cb);
    in.Bytes(record.data() + QM_SQLEX_BACKUP_SIZE, record.size() - QM_SQLEX_BACKUP_SIZE);
    std::vector<uint8_t> stored = record;
    const DWORD dwShape = in.Number(1);
    if (dwShape & 1) {
        CMultiPartBlob blob;
        blob.AddPart(MULTIPART_TAG_TASK, record.data(), static_cast<DWORD>(record.size()));
        std::vector<uint8_t> extra(in.Number(1));
        in.Bytes(extra.data(), extra.size());
        blob.AddPart(MULTIPART_TAG_EXTRA, extra.data(), static_cast<DWORD>(extra.size()));
        void* p = nullptr;
        DWORD cb = 0;
        if (blob.Pack(&p, &cb) == 0 && p)
            stored.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + cb);
        if ((dwShape & 2) && stored.size() >= 12) {
            const DWORD dwLie = in.Number(4);
            std::memcpy(stored.data() + stored.size() - 8 + (dwShape & 4), &dwLie, sizeof dwLie);
        }
    }
    if (dwShape & 8) stored.resize(in.Number(2) % (stored.size() + 1));
    {
        CScopedObject<CUISQLScheduleEx> editor(link);
        editor.Init(&pack, context.get());
        const DWORD dwCode = editor.LoadTask(stored.data(), static_cast<DWORD>(stored.size()));
        if (dwCode == 0 && !editor.StoredRecord()) std::abort();
        if (stored.size() < QM_SQLEX_BACKUP_SIZE && dwCode == 0) std::abort();
        const std::u16string name = fuzz_backend::InputText(90);
        editor.SetTaskName(name.c_str());
        editor.SaveTask(in.Number(1) & 2);
        editor.UpdateDestination();
        editor.Cancel(in.Number(4));
        editor.WaitForAllThreadExit();
    }
    link->Clear();
    return 0;
}
