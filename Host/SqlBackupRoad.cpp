/*
 * Lists the SQL instances and databases the back end can see, or runs a SQL backup task. Both work
 * on one backup object, which RunSqlBackupRoad creates and releases. The listing sends small JSON
 * requests through Query; for a backup, RunBackupTask is given StartNewTask as a callback that
 * configures a new task and executes it. Configuration stops at the first failing step, so Execute
 * is reached only when all the settings were accepted.
 */
#include "SqlBackupRoad.h"

#include <cstdio>
#include <cstring>

#include "FileBackupRoad.h"
#include "HostBackupSteps.h"
#include "HostJson.h"
#include "HostJsonBuf.h"
#include "HostSqlTree.h"
#include "IScheduleManager.h"
#include "IUISQLBackupEx.h"
#include "Platform.h"
#include "QMResult.h"
#include "ScheduleEditSteps.h"
#include "SqlNodeVocabulary.h"
#include "StepPrinter.h"
#include "frame/JsonDocument.h"

namespace {

namespace v = sql_node_json;

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kNewTask = 0;
constexpr DWORD kLocalKind = 1;
constexpr DWORD kNetworkKind = 2;

// One tree query; the reply parsed into `reply` (null when it has no text).
DWORD Query(IUISQLBackupEx* pBackup, JsonDocument& request, JsonValue& reply) {
    // The request buffer belongs to this function and is released as soon as the query returns,
    // whatever its code. The reply buffer goes to TakeSqlReply, also after a failed query.
    IJSONBuf* pRequest = SqlBufferOf(request);
    if (!pRequest) return QMMakeResult(0, QMERR_NO_MEMORY);
    IJSONBuf* pReply = nullptr;
    const DWORD dwCode = pBackup->QuerySqlNodeA(pRequest, &pReply);
    pRequest->Release();
    TakeSqlReply(pReply, reply);
    return dwCode;
}

// The live tree: every instance, then its databases.
DWORD ListTree(IUISQLBackupEx* pBackup, StepPrinter& out, bool bJson) {
    // PrintSqlTree gets two queries to call: one for the instances, and one that takes an instance
    // name and asks for its databases.
    return PrintSqlTree(
        out, bJson, "QuerySqlNodeA",
        [&](JsonValue& reply) {
            JsonDocument request;
            request[v::kOp].SetString(v::kOpInstances);
            return Query(pBackup, request, reply);
        },
        [&](const std::u16string& name, JsonValue& reply) {
            JsonDocument request;
            request[v::kOp].SetString(v::kOpDatabases);
            request[v::kInstance].SetString(name.c_str());
            return Query(pBackup, request, reply);
        });
}

// The selection: {"instance":N,"databases":[D...]}.
DWORD SetSelection(IUISQLBackupEx* pBackup, const HostSqlBackupOptions& o, StepPrinter& out) {
    IJSONBuf* pSelection = SqlSelectionBuffer(o.instance, o.databases);
    // A selection that could not be built is reported under the SetFilter step as out of memory,
    // without calling the object.
    const DWORD dwCode =
        pSelection ? pBackup->SetFilter(pSelection) : QMMakeResult(0, QMERR_NO_MEMORY);
    if (pSelection) pSelection->Release();
    return out.Step("SetFilter", dwCode);
}

// The image path the back end keeps for the task just started, as the task
// list shows it (the back end chooses the folders below the destination);
// "" when the list lacks the task. The summary holds passwords and stays here.
std::string StoredImagePath(CHostSession& session, IUISQLBackupEx* pBackup) {
    GUID id{};
    {
        _QM_TASK_INFO_ summary{};
        const bool bHave = pBackup->FillTaskInfo(&summary) == 0;
        // The task id is taken from the first bytes of the summary. The record is wiped before the
        // early return, so it is cleared on both paths.
        if (bHave) std::memcpy(&id, &summary, sizeof id);
        std::memset(&summary, 0, sizeof summary);
        if (!bHave) return {};
    }
    void* pObject = nullptr;
    // From here on, a failure only means an empty path: the task has already been started, and its
    // result must not depend on this lookup.
    if (session.Root()->CreateObject(IScheduleManager::kTypeId, &pObject) != 0 || !pObject)
        return {};
    auto* pManager = static_cast<IScheduleManager*>(pObject);
    DWORD dwCount = 0;
    pManager->GetTaskList(nullptr, &dwCount, 0);
    _UI_TASK_INFO task{};
    std::string path;
    if (pManager->GetTask(&id, &task) == 0) path = schedule_edit_steps::FieldUtf8(task.szDestination);
    // This record can hold the account's password, so it is cleared once the destination has been
    // copied out.
    std::memset(&task, 0, sizeof task);
    pManager->Release();
    return path;
}

// A new task up to Execute: 0 when the back end took it; the image path the
// back end keeps is printed then.
DWORD StartNewTask(CHostSession& session, IUISQLBackupEx* pBackup, const HostSqlBackupOptions& o,
                   StepPrinter& out) {
    const std::u16string name = Utf8ToWide(o.name);
    if (DWORD c = out.Step("SetTaskNameAndMode",
                           pBackup->SetTaskNameAndMode(name.c_str(), nullptr, kNewTask, 0,
                                                       kVersionStamp, 0, nullptr)))
        return c;
    if (DWORD c = SetSelection(pBackup, o, out)) return c;
    // The back end's defaults are fetched and handed back with one change, the exclude list set to
    // null.
    _UI_BACKUP_OPTION option{};
    if (DWORD c = out.Step("GetDefaultBackupOption",
                           pBackup->GetDefaultBackupOption(option, kVersionStamp, 0, nullptr)))
        return c;
    option.pExcludeList = nullptr;
    if (DWORD c = out.Step("SetBackupOption", pBackup->SetBackupOption(&option))) return c;
    const std::u16string dest = Utf8ToWide(o.dest);
    const std::u16string user = Utf8ToWide(o.user);
    const std::u16string password = Utf8ToWide(o.password);
    // Two leading backslashes and at least one more character make a network path:
    // "\\server\share" is sent with kNetworkKind, "D:\Backup" with kLocalKind.
    const bool bNetwork = dest.size() > 2 && dest[0] == u'\\' && dest[1] == u'\\';
    // Without bUser both account arguments are null rather than empty strings.
    if (DWORD c = out.Step("SetImageLocation",
                           pBackup->SetImageLocation(dest.c_str(), o.bUser ? user.c_str() : nullptr,
                                                     o.bUser ? password.c_str() : nullptr,
                                                     bNetwork ? kNetworkKind : kLocalKind)))
        return c;
    // A null pointer tells the shared steps that no comment or no schedule was given.
    if (DWORD c = CommentAndScheduleSteps(pBackup, o.bComment ? &o.comment : nullptr,
                                          o.bSchedule ? &o.schedule : nullptr, out))
        return c;
    if (DWORD c = out.Step("Execute", pBackup->Execute(kVersionStamp, 0, nullptr))) return c;
    // The path can be looked up only now, since the back end picks the folders itself. If it is
    // not found, the line is left out and the start still counts as successful.
    const std::string image = StoredImagePath(session, pBackup);
    if (!image.empty()) out.Image(image);
    return 0;
}

}  // namespace

DWORD RunSqlBackupRoad(CHostSession& session, const HostSqlBackupOptions& o) {
    StepPrinter out(session, "sql-backup", o.bJson);
    DWORD dwResult = 0;
    IUISQLBackupEx* pBackup = MakeFeature<IUISQLBackupEx>(session, out, dwResult);
    if (!pBackup) return dwResult;
    if (o.bList) {
        dwResult = ListTree(pBackup, out, o.bJson);
        // Only the listing prints its final result here; the backup branch hands the printer to
        // RunBackupTask.
        out.FinalResult(dwResult);
    } else {
        dwResult = RunBackupTask(pBackup, o.bTask, o.task, o.dwIntervalMs, out,
                                 [&] { return StartNewTask(session, pBackup, o, out); });
    }
    pBackup->WaitForAllThreadExit();
    pBackup->Release();
    return dwResult;
}
