// libFuzzer harness for the back-end replies the log manager reads: pages
// of log records (slots 138 and 139) with counts that may pass the
// capacity and texts that need not be terminated, a full load into the
// group cache, its summaries and filtered records, deletions of records
// from the input, and the share account of slot 77 behind an export target
// and a token write. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBackEnd.h"
#include "management/LogManager.h"

namespace {

using fuzz_backend::CheckTerminated;
using fuzz_backend::TheInput;

void CheckRecords(const std::vector<_UI_LOG_RECORD>& records, DWORD n) {
    if (n > records.size()) std::abort();
    for (DWORD i = 0; i < n; ++i) {
        CheckTerminated(records[i].szName);
        CheckTerminated(records[i].szText);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CUILogManager* obj = new CUILogManager;
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);
    obj->Init(&pack, context.data());

    _UI_LOG_SELECTOR sel{};
    TheInput().Bytes(&sel, sizeof sel);  // any kind, an unterminated text
    const DWORD dwRoom = 1 + TheInput().Number(1) % 4;
    std::vector<_UI_LOG_RECORD> page(dwRoom);
    DWORD n = dwRoom;
    if (QMErrorNumber(obj->QueryFirstLogs(page.data(), &n, &sel, 1)) == 0) CheckRecords(page, n);
    n = dwRoom;
    const DWORD dwNext = obj->QueryNextLogs(page.data(), &n, &sel, 1);
    if (QMErrorNumber(dwNext) == 0 || QMErrorNumber(dwNext) == QM_LOG_PAGE_END)
        CheckRecords(page, n);
    obj->CloseLogQuery(&sel, 1);
    std::vector<_UI_LOG_RECORD> read(100);
    n = 100;
    obj->ReadLogs(read.data(), &n, &sel, 1);

    DWORD nRecords = 0, nTasks = 0;
    obj->LoadLogGroups(&nRecords, &nTasks, &sel);
    std::vector<_UI_LOG_SUMMARY> sums(nTasks);
    n = nTasks;
    if (obj->GetGroupSummaries(&n, sums.data()) == 0) {
        if (n > sums.size()) std::abort();
        for (DWORD i = 0; i < n; ++i) CheckTerminated(sums[i].szName);
    }
    for (const auto& [key, records] : obj->Cache()) {
        std::vector<_UI_LOG_RECORD> out(2);
        n = 2;
        if (obj->GetGroupLogs(key.data(), &sel, &n, out.data()) == 0) CheckRecords(out, n);
        if (!records.empty()) obj->DeleteLogs(records.data(), 1, 1);
        break;
    }
    _UI_LOG_RECORD gui[2];
    TheInput().Bytes(gui, sizeof gui);
    obj->DeleteLogs(gui, 2, 1);

    WCHAR szPath[300];
    std::memset(szPath, 0, sizeof szPath);
    TheInput().Bytes(szPath, sizeof szPath - sizeof(WCHAR));
    obj->SetExportTarget(szPath, 1, u"user", u"pw");
    obj->SetExportTarget(u"\\\\srv\\share\\logs", 1, nullptr, nullptr);
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    obj->WriteShareToken(szPath, 1);
    obj->Release();
    return 0;
}
