// libFuzzer harness for what the Exchange database and mailbox schedule
// editors read: the stored record they load (its texts, kind bytes, flag
// words) with the filter blob behind it (its header and end offset from the
// input, the data cut anywhere), and the back end's answers to the save, the
// stored record read back (slot 103), the rename, the destination move and
// the size request, each answered from the input. Built by scripts/fuzz,
// not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "apps/ModifyExchBackupSchedule.h"
#include "apps/ModifyExchMailBackupSchedule.h"
#include "base/ScopedObject.h"
#include "schedules/ScheduleManager.h"

namespace {

template <class Editor>
void Drive(std::shared_ptr<CScheduleManagerLink> link, ICommandPack* pPack, BYTE* pContext,
           const std::vector<uint8_t>& data, DWORD cbRecord) {
    auto& in = fuzz_backend::TheInput();
    CScopedObject<Editor> editor(std::move(link));
    editor.Init(pPack, pContext);
    const DWORD dwCode = editor.LoadTask(data.data(), static_cast<DWORD>(data.size()));
    if (dwCode == 0 && !editor.LoadedRecord()) std::abort();
    if (dwCode == 0 && data.size() < cbRecord) std::abort();
    // A kept blob never claims more than it holds.
    if (editor.GetFilterLength() > editor.GetFilterSize()) std::abort();
    const std::u16string name = fuzz_backend::InputText(90);
    editor.SetTaskName(name.c_str());
    editor.SaveTask(in.Number(1) & 2);
    editor.UpdateDestination();
    editor.StartCalcBackupSize();
    editor.Cancel(in.Number(4));
    editor.WaitForAllThreadExit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    auto& in = fuzz_backend::TheInput();
    in.Reset(data, size);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    CScopedObject<CScheduleManager> manager;
    manager.Init(&pack, context.get());
    auto link = std::make_shared<CScheduleManagerLink>(&manager);
    const bool bMailbox = in.Number(1) & 1;
    const DWORD cbRecord = bMailbox ? QM_EXCHANGE_BACKUP_EX_SIZE : QM_EXCHANGE_BACKUP_SIZE;
    // The record's regions one after the other from the input, then a blob
    // header and some items; the data mostly whole, sometimes cut.
    const size_t cbBlob = in.Number(2) % 4000;
    const size_t cbWhole = cbRecord + cbBlob;
    const size_t cbData = in.Number(1) == 0xFF ? in.Number(2) % (cbWhole + 1) : cbWhole;
    std::vector<uint8_t> record(cbWhole);
    const struct {
        size_t at, cb;
    } regions[] = {{0, 400}, {5720, 1128}, {9116, 8}, {9709, 40}, {9853, 64}, {11901, 64}};
    for (const auto& r : regions) in.Bytes(record.data() + r.at, r.cb);
    in.Bytes(record.data() + cbRecord, cbBlob);
    record.resize(cbData);
    if (bMailbox)
        Drive<CModifyExchMailBackupSchedule>(link, &pack, context.get(), record, cbRecord);
    else
        Drive<CModifyExchBackupSchedule>(link, &pack, context.get(), record, cbRecord);
    link->Clear();
    return 0;
}
