#include "TaskEditRoad.h"

#include <algorithm>
#include <cstring>

#include "ExchangeTaskEditRoad.h"
#include "FileBackupRoad.h"
#include "HostBackupSteps.h"
#include "IModifyAndroidBackupSchedule.h"
#include "IModifyDiskBackupSchedule.h"
#include "IModifyFileBackupSchedule.h"
#include "IModifyFileNoStopBackupSchedule.h"
#include "IModifyOutlookMailBackupSchedule.h"
#include "IScheduleManager.h"
#include "MailBrowseRecords.h"
#include "PhoneRoad.h"
#include "ProgressInfo.h"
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

constexpr DWORD kSizeTag = 1;

// The file-type groups a file task's selection names (or the group file's),
// one line each.
template <class FileEditor>
DWORD ListGroups(FileEditor* pEditor, StepPrinter& out, std::string* pJson) {
    DWORD dwCount = 0;
    const DWORD dwFirst = pEditor->GetFileGroups(&dwCount, nullptr);
    if (QMErrorNumber(dwFirst) != QMERR_BUFFER_SMALL && QMErrorNumber(dwFirst) != 0)
        return out.Step("GetFileGroups", dwFirst);
    std::vector<FILE_EXT_GROUP_ENTRY> groups(std::max<DWORD>(dwCount, 1));
    if (DWORD c = out.Step("GetFileGroups", pEditor->GetFileGroups(&dwCount, groups.data())))
        return c;
    *pJson += ",\"groups\":[";
    for (DWORD i = 0; i < dwCount && i < groups.size(); ++i) {
        const std::string name = FieldUtf8(groups[i].group.szName);
        out.Info("group " + name);
        *pJson += (i ? "," : "") + JsonString(name);
    }
    *pJson += "]";
    return 0;
}

// What only a file task's editor does before its save: the groups and the
// size of its selection.
DWORD FileTaskSteps(IModifyFileBackupSchedule* pEditor, const HostTaskEditOptions& o,
                    StepPrinter& out, std::string* pJson) {
    if (o.bGroups) {
        if (DWORD c = ListGroups(pEditor, out, pJson)) return c;
    }
    if (o.bSize) {
        SizeAnswer& answer = TheSizeAnswer();
        pEditor->SetCallBack(&SizeCallback);
        if (DWORD c =
                out.Step("ArmCalcSizeThread", pEditor->ArmCalcSizeThread(&answer, kSizeTag, 0)))
            return c;
        if (DWORD c = PrintArrivedSize(answer, out, o.bJson)) return c;
    }
    return 0;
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
    if (o.bDest) {
        const std::u16string dest = Utf8ToWide(o.dest), user = Utf8ToWide(o.user);
        std::u16string password = Utf8ToWide(o.password);
        const DWORD dwKind = pEditor->GetLocationFlag();
        const DWORD dwCode =
            pEditor->SetImageLocation(dest.c_str(), o.bUser ? user.c_str() : nullptr,
                                      o.bUser ? password.c_str() : nullptr, dwKind);
        std::fill(password.begin(), password.end(), u'\0');
        if (DWORD c = out.Step("SetImageLocation", dwCode)) return c;
    }
    if (DWORD c = kindSteps()) return c;
    if (DWORD c = out.Step("SaveTask", pEditor->SaveTask(o.bCheck ? kCheckDestination : 0)))
        return c;
    if (!o.bDest) return 0;
    if (DWORD c = out.Step("Execute", pEditor->Execute(kVersionStamp, 0, nullptr))) return c;
    return FollowProgress(pEditor, GUID{}, o.dwIntervalMs, out);
}

// The options only some kinds' editors take, and their refusal (before
// anything is opened) for the others.
struct KindOptions {
    bool bGroups = false;  // file tasks
    bool bSize = false;    // file, Exchange and Outlook tasks
    bool bPhone = false;   // phone tasks: --content-types and --phone
    bool bMail = false;    // Outlook tasks: --mail-type, --express and --mail-option
};
DWORD RefuseOtherKinds(const HostTaskEditOptions& o, KindOptions allowed, StepPrinter& out) {
    if (o.bGroups && !allowed.bGroups)
        return out.Step("--groups needs a file task", QMMakeResult(0, QMERR_INVALID));
    if (o.bSize && !allowed.bSize)
        return out.Step("--size needs a file, Exchange or Outlook task",
                        QMMakeResult(0, QMERR_INVALID));
    if ((o.bMailType || o.bExpress || o.bMailOption) && !allowed.bMail)
        return out.Step("--mail-type, --express and --mail-option go with Outlook mail tasks",
                        QMMakeResult(0, QMERR_INVALID));
    if ((o.bContentTypes || o.bPhone) && !allowed.bPhone)
        return out.Step("--content-types and --phone go with phone tasks",
                        QMMakeResult(0, QMERR_INVALID));
    return 0;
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
    if (DWORD c = RefuseOtherKinds(o, {}, out)) return c;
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
    if (DWORD c = RefuseOtherKinds(o, {.bPhone = true}, out)) return c;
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

// Whether the manager lists the task among the file backup tasks.
bool IsFileTask(IScheduleManager* pManager, const GUID& id) {
    DWORD dwCount = 0;
    if (pManager->GetTasksOfKind(nullptr, &dwCount, QM_TASK_CATEGORY_FILE, 0) != 0 || !dwCount)
        return false;
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    const bool bListed =
        pManager->GetTasksOfKind(tasks.data(), &dwCount, QM_TASK_CATEGORY_FILE, 0) == 0 &&
        std::any_of(tasks.begin(), tasks.begin() + std::min<size_t>(dwCount, tasks.size()),
                    [&](const _UI_TASK_INFO& t) { return t.taskId == id; });
    // The records carry the destination account.
    std::memset(static_cast<void*>(tasks.data()), 0, tasks.size() * sizeof(_UI_TASK_INFO));
    return bListed;
}

DWORD EditFileTask(IScheduleManager* pManager, const GUID& id, const HostTaskEditOptions& o,
                   StepPrinter& out, std::string* pJson) {
    if (DWORD c = RefuseOtherKinds(o, {.bGroups = true, .bSize = true}, out)) return c;
    return WithEditor<IModifyFileBackupSchedule>(
        pManager, id, "OpenModifyFileBackupSchedule", &IScheduleManager::OpenModifyFileBackupSchedule,
        out, [&](IModifyFileBackupSchedule* pEditor) {
            return EditTask(pEditor, o, out, [&] { return FileTaskSteps(pEditor, o, out, pJson); });
        });
}

// The mail client kind as --mail-type names it; a task that declares none
// holds the editor's default (4).
std::string MailTypeWord(DWORD dwType) {
    if (dwType == QM_MAIL_CLIENT_EXPRESS) return "express";
    if (dwType == QM_MAIL_CLIENT_OUTLOOK) return "outlook";
    return "not given";
}

// An Outlook mail task: the declared mail client kind, the Express and mail
// options of the loaded task and the size of the kept folders before the
// save.
DWORD EditOutlookTask(IScheduleManager* pManager, const GUID& id, const HostTaskEditOptions& o,
                      StepPrinter& out) {
    if (DWORD c = RefuseOtherKinds(o, {.bSize = true, .bMail = true}, out)) return c;
    return WithEditor<IModifyOutlookMailBackupSchedule>(
        pManager, id, "OpenModifyOutlookMailBackupSchedule",
        &IScheduleManager::OpenModifyOutlookMailBackupSchedule, out,
        [&](IModifyOutlookMailBackupSchedule* pEditor) {
            return EditTask(pEditor, o, out, [&]() -> DWORD {
                if (o.bMailType) pEditor->SetMailType(&o.dwMailType);
                if (o.bExpress) pEditor->SetExpressOption(o.bExpressOn ? 1 : 0);
                if (o.bMailOption) pEditor->SetMailOption(o.bMailOptionOn ? 1 : 0);
                out.Info("mail type " + MailTypeWord(pEditor->GetMailType()) + " express " +
                         std::to_string(pEditor->GetExpressOption()));
                if (!o.bSize) return 0;
                SizeAnswer answer;
                pEditor->SetCallBack(&SizeCallback);
                if (DWORD c = out.Step("ArmCalcSizeThread",
                                       pEditor->ArmCalcSizeThread(&answer, kSizeTag, 0)))
                    return c;
                return PrintArrivedSize(answer, out, o.bJson);
            });
        });
}

// The continuous file backup task (its fixed id) saves no schedule JSON, so
// --schedule is refused; it has no size estimate either.
DWORD EditContinuousTask(IScheduleManager* pManager, const GUID& id, const HostTaskEditOptions& o,
                         StepPrinter& out, std::string* pJson) {
    if (o.bSchedule)
        return out.Step("the continuous task keeps no schedule: --schedule",
                        QMMakeResult(0, QMERR_INVALID));
    if (DWORD c = RefuseOtherKinds(o, {.bGroups = true}, out)) return c;
    return WithEditor<IModifyFileNoStopBackupSchedule>(
        pManager, id, "OpenModifyFileNoStopBackupSchedule",
        &IScheduleManager::OpenModifyFileNoStopBackupSchedule, out,
        [&](IModifyFileNoStopBackupSchedule* pEditor) {
            return EditTask(pEditor, o, out, [&]() -> DWORD {
                return o.bGroups ? ListGroups(pEditor, out, pJson) : 0;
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
    std::string edited;
    _UI_TASK_INFO task{};
    if (dwResult == 0) dwResult = out.Step("GetTask", pManager->GetTask(&id, &task));
    // The editor of the task's kind: Exchange, Outlook and phone tasks by
    // their listed backup type, the continuous task by its fixed id, file
    // tasks by their category.
    const DWORD dwExchangeSlot = dwResult == 0 ? ExchangeEditorSlotOf(pManager, id) : 0;
    if (dwResult == 0) {
        if (dwExchangeSlot == 41) {
            dwResult = EditOutlookTask(pManager, id, o, out);
        } else if (dwExchangeSlot) {
            dwResult = RefuseOtherKinds(o, {.bSize = true}, out);
            if (dwResult == 0) dwResult = RunExchangeTaskEdit(pManager, dwExchangeSlot, id, o, out);
        } else if (id == QM_CONTINUOUS_BACKUP_TASK_ID) {
            dwResult = EditContinuousTask(pManager, id, o, out, &edited);
        } else if (IsFileTask(pManager, id)) {
            dwResult = EditFileTask(pManager, id, o, out, &edited);
        } else if (IsPhoneTask(task)) {
            dwResult = EditPhoneTask(session, pManager, id, o, out);
        } else {
            dwResult = EditDiskTask(pManager, id, o, out);
        }
    }
    std::memset(&task, 0, sizeof task);
    json = ",\"taskId\":" + JsonString(GuidText(id)) + edited;
    // The task as the manager now lists it; the account's password stays
    // in the record.
    if (pManager->GetTask(&id, &task) == 0) {
        const std::string name = FieldUtf8(task.szTaskName), dest = FieldUtf8(task.szDestination);
        const std::string comment = FieldUtf8(task.szComment);
        out.Info(FormatNarrowString("%s \"%s\" destination %s", GuidText(id).c_str(), name.c_str(),
                                    dest.c_str()));
        json += ",\"name\":" + JsonString(name) + ",\"destination\":" + JsonString(dest) +
                ",\"comment\":" + JsonString(comment);
    }
    std::memset(&task, 0, sizeof task);
    pManager->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}
