#include "TaskEditRoad.h"

#include "FileBackupRoad.h"
#include "IModifyDiskBackupSchedule.h"
#include "IScheduleManager.h"
#include "ScheduleEditSteps.h"
#include "StepPrinter.h"

namespace {

using namespace schedule_edit_steps;

// The changes, the save and, with a destination, the move to its end.
DWORD EditTask(IModifyDiskBackupSchedule* pEditor, const HostTaskEditOptions& o, StepPrinter& out) {
    if (o.bName) {
        const std::u16string name = Utf8ToWide(o.name);
        if (DWORD c = out.Step("SetTaskName", pEditor->SetTaskName(name.c_str()))) return c;
    }
    if (DWORD c = CommentAndScheduleSteps(pEditor, o.bComment ? &o.comment : nullptr,
                                          o.bSchedule ? &o.schedule : nullptr, out))
        return c;
    if (o.bDest) {
        if (DWORD c = DestinationStep(pEditor, o.dest, o.bUser, o.user, o.password, out)) return c;
    }
    return SaveAndMoveSteps(pEditor, o.bCheck, o.bDest, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunTaskEditRoad(CHostSession& session, const HostTaskEditOptions& o) {
    StepPrinter out(session, "tasks edit", o.bJson);
    DWORD dwResult = 0;
    auto* pManager = MakeFeature<IScheduleManager>(session, out, dwResult);
    if (!pManager) return dwResult;
    GUID id{};
    auto* pEditor = OpenEditorStep<IModifyDiskBackupSchedule>(
        pManager, o.task, "OpenModifyDiskBackupSchedule",
        &IScheduleManager::OpenModifyDiskBackupSchedule, out, &id, &dwResult);
    if (pEditor) {
        dwResult = EditTask(pEditor, o, out);
        pEditor->WaitForAllThreadExit();
        pEditor->Release();
    }
    const std::string json = ListedTask(pManager, id, true, out);
    pManager->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}
