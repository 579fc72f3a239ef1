#include "TaskEditRoad.h"

#include <algorithm>
#include <cstring>

#include "FileBackupRoad.h"
#include "IModifyAndroidBackupSchedule.h"
#include "IModifyDiskBackupSchedule.h"
#include "IScheduleManager.h"
#include "PhoneRoad.h"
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

// Phone backup tasks carry backup types 33 to 36; the others open in the
// disk backup editor.
bool IsPhoneTask(const _UI_TASK_INFO& task) {
    const DWORD dwType = task.dwBackupType;
    return dwType >= 33 && dwType <= 36;
}

// The changes, the save and, with a destination, the move to its end;
// `kindSteps` makes the changes only this kind of editor has.
template <class Editor, class KindSteps>
DWORD EditTask(Editor* pEditor, const HostTaskEditOptions& o, StepPrinter& out,
               KindSteps&& kindSteps) {
    if (o.bName) {
        const std::u16string name = Utf8ToWide(o.name);
        if (DWORD c = out.Step("SetTaskName", pEditor->SetTaskName(name.c_str()))) return c;
    }
    if (DWORD c = CommentAndScheduleSteps(pEditor, o.bComment ? &o.comment : nullptr,
                                          o.bSchedule ? &o.schedule : nullptr, out))
        return c;
    if (DWORD c = kindSteps()) return c;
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

// Opens the task in the editor of interface Editor through the manager's
// opening slot `open`, runs `edit` on it and closes it: the first failing
// step's code.
template <class Editor, class Edit>
DWORD WithEditor(IScheduleManager* pManager, const GUID& id, const char* pszOpen,
                 DWORD (IScheduleManager::*open)(const GUID*, IScheduleEditor**), StepPrinter& out,
                 Edit&& edit) {
    IScheduleEditor* pOpened = nullptr;
    if (DWORD c = out.Step(pszOpen, (pManager->*open)(&id, &pOpened))) return c;
    auto* pEditor = static_cast<Editor*>(pOpened);
    const DWORD dwResult = edit(pEditor);
    pEditor->WaitForAllThreadExit();
    pEditor->Release();
    return dwResult;
}

DWORD EditDiskTask(IScheduleManager* pManager, const GUID& id, const HostTaskEditOptions& o,
                   StepPrinter& out) {
    if (o.bContentTypes || o.bPhone)
        return out.Step("--content-types and --phone go with phone tasks",
                        QMMakeResult(0, QMERR_INVALID));
    return WithEditor<IModifyDiskBackupSchedule>(
        pManager, id, "OpenModifyDiskBackupSchedule", &IScheduleManager::OpenModifyDiskBackupSchedule,
        out, [&](IModifyDiskBackupSchedule* pEditor) {
            return EditTask(pEditor, o, out, [] { return DWORD{0}; });
        });
}

// A phone task saves no schedule JSON, so --schedule is refused; the phone
// named by --phone is looked up in the back end's list first.
DWORD EditPhoneTask(CHostSession& session, IScheduleManager* pManager, const GUID& id,
                    const HostTaskEditOptions& o, StepPrinter& out) {
    if (o.bSchedule)
        return out.Step("a phone task keeps no schedule: --schedule", QMMakeResult(0, QMERR_INVALID));
    ANDROID_DEVICE_INFO phone{};
    if (o.bPhone) {
        DWORD dwResult = 0;
        if (!FindPhoneBySerial(session, out, o.phone, phone, dwResult) || dwResult)
            return dwResult ? dwResult : QMMakeResult(0, QMERR_FAILED);
    }
    return WithEditor<IModifyAndroidBackupSchedule>(
        pManager, id, "OpenModifyAndroidBackupSchedule",
        &IScheduleManager::OpenModifyAndroidBackupSchedule, out,
        [&](IModifyAndroidBackupSchedule* pEditor) {
            return EditTask(pEditor, o, out, [&]() -> DWORD {
                if (o.bContentTypes) {
                    if (DWORD c = out.Step("SetContentTypeFlag",
                                           pEditor->SetContentTypeFlag(o.dwContentTypes)))
                        return c;
                }
                if (o.bPhone) {
                    pEditor->SetPhoneDevice(&phone);
                    out.Info("phone " + o.phone);
                }
                return 0;
            });
        });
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
    _UI_TASK_INFO task{};
    if (dwResult == 0) dwResult = out.Step("GetTask", pManager->GetTask(&id, &task));
    if (dwResult == 0)
        dwResult = IsPhoneTask(task) ? EditPhoneTask(session, pManager, id, o, out)
                                     : EditDiskTask(pManager, id, o, out);
    std::memset(&task, 0, sizeof task);
    json = ",\"taskId\":" + JsonString(GuidText(id));
    // The task as the manager now lists it; the account's password stays
    // in the record.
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
