/*
 * Changes one stored SQL Server backup task from start to end. The schedule manager opens an
 * editor on the task, EditTask applies the parts whose flags are set and saves them, and the
 * manager's list is then read again for the final output. StepPrinter turns a success code into 0,
 * so a nonzero value from a step ends the edit at once.
 */
#include "SqlEditRoad.h"

#include "FileBackupRoad.h"
#include "HostSqlTree.h"
#include "IModifySQLExSchedule.h"
#include "IScheduleManager.h"
#include "ScheduleEditSteps.h"
#include "StepPrinter.h"

namespace {

using namespace schedule_edit_steps;

// The changes, the save and, with --move, the move to its end.
DWORD EditTask(IModifySQLExSchedule* pEditor, const HostSqlEditOptions& o, StepPrinter& out) {
    if (o.bName) {
        const std::u16string name = Utf8ToWide(o.name);
        if (DWORD c = out.Step("SetTaskName", pEditor->SetTaskName(name.c_str()))) return c;
    }
    if (DWORD c =
            CommentAndScheduleSteps(pEditor, nullptr, o.bSchedule ? &o.schedule : nullptr, out))
        return c;
    // The buffer is released before the step is printed, so the early return does not leak it. A
    // buffer that could not be made is reported as a failed SetFilter with the no-memory code.
    if (o.bSelection) {
        IJSONBuf* pSelection = SqlSelectionBuffer(o.instance, o.databases);
        const DWORD dwCode =
            pSelection ? pEditor->SetFilter(pSelection) : QMMakeResult(0, QMERR_NO_MEMORY);
        if (pSelection) pSelection->Release();
        if (DWORD c = out.Step("SetFilter", dwCode)) return c;
    }
    if (o.bDest) {
        if (DWORD c = DestinationStep(pEditor, o.dest, o.bUser, o.user, o.password, out)) return c;
    }
    // The save comes last: a change that failed above has already returned, and nothing is saved.
    return SaveAndMoveSteps(pEditor, o.bCheck, o.bMove, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunSqlEditRoad(CHostSession& session, const HostSqlEditOptions& o) {
    StepPrinter out(session, "sql-edit", o.bJson);
    DWORD dwResult = 0;
    auto* pManager = MakeFeature<IScheduleManager>(session, out, dwResult);
    if (!pManager) return dwResult;
    GUID id{};
    auto* pEditor = OpenEditorStep<IModifySQLExSchedule>(
        pManager, o.task, "OpenModifySQLExSchedule", &IScheduleManager::OpenModifySQLExSchedule,
        out, &id, &dwResult);
    // Without an editor the road still goes on to the final result, with dwResult as
    // OpenEditorStep left it.
    if (pEditor) {
        dwResult = EditTask(pEditor, o, out);
        pEditor->WaitForAllThreadExit();
        pEditor->Release();
    }
    // The list read again: a move ends after the save told the manager.
    DWORD dwCount = 0;
    pManager->GetTaskList(nullptr, &dwCount, 0);
    const std::string json = ListedTask(pManager, id, false, out);
    pManager->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}
