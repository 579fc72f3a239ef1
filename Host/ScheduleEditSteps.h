// The steps the host's schedule-editor roads share (tasks edit, sql-edit):
// the new destination with its account, the save and the move followed to
// its end, and the task as the manager lists it afterwards. Used from the
// host's main thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "IScheduleManager.h"
#include "StepPrinter.h"
#include "TaskActionRoad.h"
#include "TaskInfo.h"

namespace schedule_edit_steps {

constexpr DWORD kCheckDestination = 2;  // SaveTask's flag
constexpr DWORD kVersionStamp = 6000000;

template <size_t N>
std::string FieldUtf8(const WCHAR (&field)[N]) {
    WCHAR copy[N];
    std::memcpy(copy, field, sizeof copy);  // the record is packed
    return WideToUtf8(std::u16string_view(copy, WideLengthBounded(copy, N)));
}

// The stored task an id or a row names, opened in its editor through the
// manager's slot `open` (printed as `pszStep`): the editor, or null with the
// failing step's code in *pdwResult.
template <class Editor>
Editor* OpenEditorStep(IScheduleManager* pManager, const std::string& task, const char* pszStep,
                       DWORD (IScheduleManager::*open)(const GUID*, IScheduleEditor**),
                       StepPrinter& out, GUID* pId, DWORD* pdwResult) {
    *pdwResult = FindStoredTask(pManager, task, out, pId);
    IScheduleEditor* pOpened = nullptr;
    if (*pdwResult == 0) *pdwResult = out.Step(pszStep, (pManager->*open)(pId, &pOpened));
    return *pdwResult == 0 ? static_cast<Editor*>(pOpened) : nullptr;
}

// The folder, with the account when a user is given, at the location kind
// the editor holds.
template <class Editor>
DWORD DestinationStep(Editor* pEditor, const std::string& dest, bool bUser, const std::string& user,
                      const std::string& password, StepPrinter& out) {
    const std::u16string folder = Utf8ToWide(dest), name = Utf8ToWide(user);
    std::u16string secret = Utf8ToWide(password);
    const DWORD dwKind = pEditor->GetLocationFlag();
    const DWORD dwCode = pEditor->SetImageLocation(folder.c_str(), bUser ? name.c_str() : nullptr,
                                                   bUser ? secret.c_str() : nullptr, dwKind);
    std::fill(secret.begin(), secret.end(), u'\0');
    return out.Step("SetImageLocation", dwCode);
}

// SaveTask (bCheck: the destination checked first) and, with bMove,
// Execute followed until the back end has finished the move.
template <class Editor>
DWORD SaveAndMoveSteps(Editor* pEditor, bool bCheck, bool bMove, DWORD dwIntervalMs,
                       StepPrinter& out) {
    if (DWORD c = out.Step("SaveTask", pEditor->SaveTask(bCheck ? kCheckDestination : 0))) return c;
    if (!bMove) return 0;
    if (DWORD c = out.Step("Execute", pEditor->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pEditor, GUID{}, dwIntervalMs, out);
}

// The task as the manager now lists it, printed, and its JSON members
// (id, name, destination, with bComment the comment). The account's
// password stays in the record.
inline std::string ListedTask(IScheduleManager* pManager, const GUID& id, bool bComment,
                              StepPrinter& out) {
    std::string json = ",\"taskId\":" + JsonString(GuidText(id));
    _UI_TASK_INFO task{};
    if (pManager->GetTask(&id, &task) == 0) {
        const std::string name = FieldUtf8(task.szTaskName), dest = FieldUtf8(task.szDestination);
        out.Info(FormatNarrowString("%s \"%s\" destination %s", GuidText(id).c_str(), name.c_str(),
                                    dest.c_str()));
        json += ",\"name\":" + JsonString(name) + ",\"destination\":" + JsonString(dest);
        if (bComment) json += ",\"comment\":" + JsonString(FieldUtf8(task.szComment));
    }
    std::memset(&task, 0, sizeof task);
    return json;
}

}  // namespace schedule_edit_steps
