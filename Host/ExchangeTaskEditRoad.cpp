/*
 * Changes a stored Exchange backup task through the editor object its manager opens. The slot
 * number, worked out from the task's listed backup type, selects both the opening call and the
 * editor interface, and the two must agree. Only the settings that were given are touched, and
 * they are written by one save after all of them are set. A new destination also needs a run after
 * the save, which is followed to its end.
 */
#include "ExchangeTaskEditRoad.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FileBackupRoad.h"
#include "HostBackupSteps.h"
#include "IModifyExchBackupSchedule.h"

namespace {

constexpr DWORD kCheckDestination = 2;  // SaveTask's flag
constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kSizeValue = 1;

template <class E>
DWORD EditTask(E* pEditor, const HostTaskEditOptions& o, StepPrinter& out) {
    if (o.bName) {
        const std::u16string name = Utf8ToWide(o.name);
        if (DWORD c = out.Step("SetTaskName", pEditor->SetTaskName(name.c_str()))) return c;
    }
    // A null pointer leaves that setting as it is stored.
    if (DWORD c = CommentAndScheduleSteps(pEditor, o.bComment ? &o.comment : nullptr,
                                          o.bSchedule ? &o.schedule : nullptr, out))
        return c;
    if (o.bDest) {
        const std::u16string dest = Utf8ToWide(o.dest), user = Utf8ToWide(o.user);
        std::u16string password = Utf8ToWide(o.password);
        // Without a user, both account arguments are null rather than empty strings. The location
        // flag is read back from the editor so that the new path keeps the task's own.
        const DWORD dwCode = pEditor->SetImageLocation(
            dest.c_str(), o.bUser ? user.c_str() : nullptr, o.bUser ? password.c_str() : nullptr,
            pEditor->GetLocationFlag());
        std::fill(password.begin(), password.end(), u'\0');
        if (DWORD c = out.Step("SetImageLocation", dwCode)) return c;
    }
    if (o.bSize) {
        SizeAnswer& answer = TheSizeAnswer();
        // The callback is set before the computation is armed, so that it is in place when the
        // size is reported.
        pEditor->SetCallBack(&SizeCallback);
        if (DWORD c =
                out.Step("ArmCalcSizeThread", pEditor->ArmCalcSizeThread(&answer, kSizeValue, 0)))
            return c;
        if (DWORD c = PrintArrivedSize(answer, out, o.bJson)) return c;
    }
    if (DWORD c = out.Step("SaveTask", pEditor->SaveTask(o.bCheck ? kCheckDestination : 0)))
        return c;
    // Without a new destination there is nothing to move, and the edit ends with the save.
    if (!o.bDest) return 0;
    if (DWORD c = out.Step("Execute", pEditor->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pEditor, GUID{}, o.dwIntervalMs, out);
}

template <class E>
DWORD OpenAndEdit(IScheduleManager* pManager, DWORD dwSlot, const GUID& id,
                  const HostTaskEditOptions& o, StepPrinter& out) {
    IScheduleEditor* pOpened = nullptr;
    const DWORD dwOpen = dwSlot == 39 ? pManager->OpenModifyExchBackupSchedule(&id, &pOpened)
                                      : pManager->OpenModifyExchMailBackupSchedule(&id, &pOpened);
    if (DWORD c = out.Step(
            dwSlot == 39 ? "OpenModifyExchBackupSchedule" : "OpenModifyExchMailBackupSchedule",
            dwOpen))
        return c;
    if (!pOpened) return 0;
    // An unchecked cast: E must be the interface that the slot opened above, which
    // RunExchangeTaskEdit sees to.
    auto* pEditor = static_cast<E*>(pOpened);
    const DWORD dwResult = EditTask(pEditor, o, out);
    pEditor->WaitForAllThreadExit();
    pEditor->Release();
    return dwResult;
}

}  // namespace

DWORD ExchangeEditorSlotOf(IScheduleManager* pManager, const GUID& id) {
    DWORD dwCount = 0;
    // The first call has no buffer and only fetches the count that sizes the second.
    pManager->GetTaskList(nullptr, &dwCount, 0);
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    if (dwCount == 0 || pManager->GetTaskList(tasks.data(), &dwCount, 0) != 0) return 0;
    DWORD dwType = 0;
    for (DWORD i = 0; i < dwCount && i < tasks.size(); ++i)
        if (std::memcmp(&tasks[i].taskId, &id, sizeof id) == 0) dwType = tasks[i].dwBackupType;
    // The list holds the accounts' passwords: wiped before it goes.
    std::memset(tasks.data(), 0, tasks.size() * sizeof(_UI_TASK_INFO));
    // Type 12 gives 39 and type 18 gives 41. An id that is not in the list leaves dwType at 0,
    // which gives 0.
    if (dwType >= 10 && dwType <= 13) return 39;
    if (dwType >= 14 && dwType <= 17) return 40;
    if (dwType >= 18 && dwType <= 25) return 41;
    return 0;
}

DWORD RunExchangeTaskEdit(IScheduleManager* pManager, DWORD dwSlot, const GUID& id,
                          const HostTaskEditOptions& o, StepPrinter& out) {
    if (dwSlot == 39) return OpenAndEdit<IModifyExchBackupSchedule>(pManager, dwSlot, id, o, out);
    // Every slot but 39 is taken as the mailbox editor, so callers must pass only 39 or 40 here.
    return OpenAndEdit<IModifyExchMailBackupSchedule>(pManager, dwSlot, id, o, out);
}
