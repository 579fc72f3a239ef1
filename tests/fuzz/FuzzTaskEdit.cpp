// libFuzzer harness for what the scheduled-task manager reads when it opens
// a stored task for editing: the stored size of the listed record, the data
// of slot 104, the unpacked length and data of slot 203, and the container
// and schedule JSON inside, each answered from the input. Every opening row
// is tried with an editor of the harness's own, which reads every byte it is
// given; then the task's schedule type. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzBackEnd.h"
#include "base/CUIBackupImpl.h"
#include "base/ScopedObject.h"
#include "schedules/ScheduleManager.h"

namespace {

class IFuzzEditor : public IScheduleEditor, public IUIBackup {};

class CFuzzEditor : public CUIBackupImpl<CUICommonImpl<IFuzzEditor>> {
public:
    DWORD GetType() override { return 99; }
    DWORD LoadTask(const void* pData, DWORD cbData) override {
        // Every row passes the size; without one a request is 12,390 bytes.
        const size_t cb = cbData ? cbData : QM_TASK_DATA_LEAST_CONTINUOUS;
        fuzz_backend::CheckRoom(pData, cb);
        return fuzz_backend::TheInput().Number(1) == 0xFF ? QMMakeResult(1, 0x30) : 0;
    }
};

ScheduleEditorParts MakeEditor(std::shared_ptr<CScheduleManagerLink>) {
    auto* p = new CFuzzEditor;
    return {p, p};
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
    auto pRecord = std::make_unique<_QM_TASK_INFO_>();
    std::memset(pRecord.get(), 0, sizeof *pRecord);
    pRecord->dwFlags = in.Number(1) & 1 ? QM_TASK_FLAG_PACKED : 0;
    pRecord->cCategory = static_cast<BYTE>(in.Number(1) & 7);
    // Mostly sizes near what the data needs, sometimes any.
    const DWORD dwSize = in.Number(1) == 0xFF ? in.Number(4) : 184 + in.Number(2) * 4;
    pRecord->dwContainerSize = dwSize;
    in.Bytes(pRecord->imageLocation.szPath, sizeof pRecord->imageLocation.szPath);
    manager.UpdateTaskRecord(*pRecord);
    for (DWORD slot = kFirstEditorSlot; slot < kFirstEditorSlot + kEditorRows; ++slot)
        manager.SetEditorMaker(slot, &MakeEditor);
    using Open = DWORD (CScheduleManager::*)(const GUID*, IScheduleEditor**);
    const Open opens[] = {&CScheduleManager::OpenModifyDiskBackupSchedule,
                          &CScheduleManager::OpenModifyFileBackupSchedule,
                          &CScheduleManager::OpenModifyExchBackupSchedule,
                          &CScheduleManager::OpenModifyExchMailBackupSchedule,
                          &CScheduleManager::OpenModifyOutlookMailBackupSchedule,
                          &CScheduleManager::OpenModifyAndroidBackupSchedule,
                          &CScheduleManager::OpenModifyFileNoStopBackupSchedule,
                          &CScheduleManager::OpenModifySQLExSchedule};
    for (Open open : opens) {
        IScheduleEditor* pEditor = nullptr;
        const DWORD dwCode = (manager.*open)(&pRecord->taskId, &pEditor);
        if ((dwCode == 0) != (pEditor != nullptr)) std::abort();
        if (pEditor) pEditor->Release();
    }
    manager.GetTaskScheduleType(&pRecord->taskId);
    return 0;
}
