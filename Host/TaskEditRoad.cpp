#include "TaskEditRoad.h"

#include <algorithm>
#include <cstring>

#include "ExchangeTaskEditRoad.h"
#include "FileBackupRoad.h"
#include "IModifyDiskBackupSchedule.h"
#include "IScheduleManager.h"
#include "StepPrinter.h"
#include "TaskActionRoad.h"

namespace {

constexpr DWORD kCheckDestination = 2;  // SaveTask's flag
constexpr DWORD kVersionStamp = 6000000;

template <size_t N>
std::string FieldUtf8(const WCHAR (&field)[N]) {
    WCHAR copy[N];
    std::memcpy(copy, field, sizeof copy);  // the record is packed
    return WideToUtf8(std::u16string_view(copy, WideLengthBounded(copy, N)));
}

// The changes, the save and, with a destination, the move to its end.
DWORD EditTask(IModifyDiskBackupSchedule* pEditor, const HostTaskEditOptions& o,
               StepPrinter& out) {
    if (o.bName) {
        const std::u16string name = Utf8ToWide(o.name);
        if (DWORD c = out.Step("SetTaskName", pEditor->SetTaskName(name.c_str()))) return c;
    }
    if (DWORD c = CommentAndScheduleSteps(pEditor, o.bComment ? &o.comment : nullptr,
                                          o.bSchedule ? &o.schedule : nullptr, out))
        return c;
    if (o.bDest) {
        const std::u16string dest = Utf8ToWide(o.dest), user = Utf8ToWide(o.user);
        std::u16string password = Utf8ToWide(o.password);
        const DWORD dwKind = pEditor->GetLocationFlag();
        const DWORD dwCode = pEditor->SetImageLocation(
            dest.c_str(), o.bUser ? user.c_str() : nullptr, o.bUser ? password.c_str() : nullptr,
            dwKind);
        std::fill(password.begin(), password.end(), u'\0');
        if (DWORD c = out.Step("SetImageLocation", dwCode)) return c;
    }
    if (DWORD c = out.Step("SaveTask", pEditor->SaveTask(o.bCheck ? kCheckDestination : 0)))
        return c;
    if (!o.bDest) return 0;
    if (DWORD c = out.Step("Execute", pEditor->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pEditor, GUID{}, o.dwIntervalMs, out);
}

}  // namespace

DWORD RunTaskEditRoad(CHostSession& session, const HostTaskEditOptions& o) {
    StepPrinter out(session, "tasks edit", o.bJson);
    DWORD dwResult = 0;
    auto* pManager = MakeFeature<IScheduleManager>(session, out, dwResult);
    if (!pManager) return dwResult;
    GUID id{};
    std::string json;
    dwResult = FindStoredTask(pManager, o.task, out, &id);
    IScheduleEditor* pOpened = nullptr;
    // The editor of the task's kind, told by its listed backup type.
    const DWORD dwAppSlot = dwResult == 0 ? ExchangeEditorSlotOf(pManager, id) : 0;
    if (dwResult == 0 && dwAppSlot)
        dwResult = RunExchangeTaskEdit(pManager, dwAppSlot, id, o, out);
    else if (dwResult == 0)
        dwResult = out.Step("OpenModifyDiskBackupSchedule",
                            pManager->OpenModifyDiskBackupSchedule(&id, &pOpened));
    if (dwResult == 0 && pOpened) {
        auto* pEditor = static_cast<IModifyDiskBackupSchedule*>(pOpened);
        dwResult = EditTask(pEditor, o, out);
        pEditor->WaitForAllThreadExit();
        pEditor->Release();
    }
    json = ",\"taskId\":" + JsonString(GuidText(id));
    // The task as the manager now lists it; the account's password stays
    // in the record.
    _UI_TASK_INFO task{};
    if (pManager->GetTask(&id, &task) == 0) {
        const std::string name = FieldUtf8(task.szTaskName), dest = FieldUtf8(task.szDestination);
        const std::string comment = FieldUtf8(task.szComment);
        out.Info(FormatNarrowString("%s \"%s\" destination %s", GuidText(id).c_str(),
                                    name.c_str(), dest.c_str()));
        json += ",\"name\":" + JsonString(name) + ",\"destination\":" + JsonString(dest) +
                ",\"comment\":" + JsonString(comment);
    }
    std::memset(&task, 0, sizeof task);
    pManager->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}
