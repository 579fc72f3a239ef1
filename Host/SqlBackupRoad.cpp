#include "SqlBackupRoad.h"

#include <cstdio>
#include <cstring>

#include "FileBackupRoad.h"
#include "HostBackupSteps.h"
#include "HostJson.h"
#include "HostJsonBuf.h"
#include "IUISQLBackupEx.h"
#include "Platform.h"
#include "QMResult.h"
#include "SqlNodeVocabulary.h"
#include "StepPrinter.h"
#include "frame/JsonDocument.h"

namespace {

namespace v = sql_node_json;

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kNewTask = 0;
constexpr DWORD kLocalKind = 1;
constexpr DWORD kNetworkKind = 2;

// A document's text in a buffer of the host's; null when there is none.
IJSONBuf* BufferOf(JsonDocument& doc) {
    if (!doc.Serialize() || !doc.GetText()) return nullptr;
    auto* p = new CHostJsonBuf();
    p->SetData(doc.GetText(), static_cast<int>(doc.GetByteLength()));
    return p;
}

// One tree query; the reply parsed into `reply` (null when it has no text).
DWORD Query(IUISQLBackupEx* pBackup, JsonDocument& request, JsonValue& reply) {
    IJSONBuf* pRequest = BufferOf(request);
    if (!pRequest) return QMMakeResult(0, QMERR_NO_MEMORY);
    IJSONBuf* pReply = nullptr;
    const DWORD dwCode = pBackup->QuerySqlNodeA(pRequest, &pReply);
    pRequest->Release();
    if (pReply) {
        const int cb = pReply->GetLength();
        if (pReply->GetData() && cb > 0)
            TryParseJsonText(reply, static_cast<const WCHAR*>(pReply->GetData()),
                             static_cast<size_t>(cb) / sizeof(WCHAR));
        pReply->Release();
    }
    return dwCode;
}

const std::u16string* StringOf(const JsonValue& value, const char16_t* key) {
    const JsonObject* o = value.GetObject();
    if (!o) return nullptr;
    auto it = o->find(std::u16string_view(key));
    return it == o->end() ? nullptr : it->second.GetString();
}

const JsonArray* ArrayOf(const JsonValue& value, const char16_t* key) {
    const JsonObject* o = value.GetObject();
    if (!o) return nullptr;
    auto it = o->find(std::u16string_view(key));
    return it == o->end() ? nullptr : it->second.GetArray();
}

const JsonValue* MemberOf(const JsonValue& value, const char16_t* key) {
    const JsonObject* o = value.GetObject();
    if (!o) return nullptr;
    auto it = o->find(std::u16string_view(key));
    return it == o->end() ? nullptr : &it->second;
}

// The live tree: every instance, then its databases.
DWORD ListTree(IUISQLBackupEx* pBackup, StepPrinter& out, bool bJson) {
    JsonDocument instancesRequest;
    instancesRequest[v::kOp].SetString(v::kOpInstances);
    JsonValue instances;
    if (DWORD c = out.Step("QuerySqlNodeA instances", Query(pBackup, instancesRequest, instances)))
        return c;
    const JsonArray* pList = ArrayOf(instances, v::kInstances);
    if (!pList) return 0;
    for (const JsonValue& inst : *pList) {
        const std::u16string* name = StringOf(inst, v::kName);
        if (!name) continue;
        JsonDocument request;
        request[v::kOp].SetString(v::kOpDatabases);
        request[v::kInstance].SetString(name->c_str());
        JsonValue reply;
        if (DWORD c = out.Step("QuerySqlNodeA databases", Query(pBackup, request, reply)))
            return c;
        const JsonValue* pDefault = MemberOf(inst, v::kDefault);
        const bool bDefault = pDefault && pDefault->IsBool() && pDefault->GetBool();
        if (bJson) {
            // The back end's reply as it stands, one object a line.
            std::u16string text;
            reply.Dump(text);
            std::printf("{\"step\":\"instance\",\"default\":%s,\"tree\":%s}\n",
                        bDefault ? "true" : "false", WideToUtf8(text).c_str());
            continue;
        }
        out.Info("instance " + WideToUtf8(*name) + (bDefault ? " (default)" : ""));
        const JsonArray* pDatabases = ArrayOf(reply, v::kDatabases);
        if (!pDatabases) continue;
        for (const JsonValue& db : *pDatabases) {
            const std::u16string* dbName = StringOf(db, v::kName);
            const JsonValue* pSize = MemberOf(db, v::kSize);
            const JsonValue* pOnline = MemberOf(db, v::kOnline);
            const bool bOnline = pOnline && pOnline->IsBool() && pOnline->GetBool();
            const long long size = pSize ? static_cast<long long>(pSize->GetInt64()) : 0;
            out.Info(FormatNarrowString("  database %s %lld bytes %s",
                                        dbName ? WideToUtf8(*dbName).c_str() : "", size,
                                        bOnline ? "online" : "offline"));
        }
    }
    std::fflush(stdout);
    return 0;
}

// The selection: {"instance":N,"databases":[D...]}.
DWORD SetSelection(IUISQLBackupEx* pBackup, const HostSqlBackupOptions& o, StepPrinter& out) {
    JsonDocument doc;
    doc[v::kInstance].SetString(Utf8ToWide(o.instance).c_str());
    for (size_t i = 0; i < o.databases.size(); ++i)
        doc[v::kDatabases][static_cast<int>(i)].SetString(Utf8ToWide(o.databases[i]).c_str());
    IJSONBuf* pSelection = BufferOf(doc);
    const DWORD dwCode =
        pSelection ? pBackup->SetFilter(pSelection) : QMMakeResult(0, QMERR_NO_MEMORY);
    if (pSelection) pSelection->Release();
    return out.Step("SetFilter", dwCode);
}

// A new task up to Execute: 0 when the back end took it.
DWORD StartNewTask(IUISQLBackupEx* pBackup, const HostSqlBackupOptions& o, StepPrinter& out) {
    const std::u16string name = Utf8ToWide(o.name);
    if (DWORD c = out.Step("SetTaskNameAndMode",
                           pBackup->SetTaskNameAndMode(name.c_str(), nullptr, kNewTask, 0,
                                                       kVersionStamp, 0, nullptr)))
        return c;
    if (DWORD c = SetSelection(pBackup, o, out)) return c;
    _UI_BACKUP_OPTION option{};
    if (DWORD c = out.Step("GetDefaultBackupOption",
                           pBackup->GetDefaultBackupOption(option, kVersionStamp, 0, nullptr)))
        return c;
    option.pExcludeList = nullptr;
    if (DWORD c = out.Step("SetBackupOption", pBackup->SetBackupOption(&option))) return c;
    const std::u16string dest = Utf8ToWide(o.dest);
    const std::u16string user = Utf8ToWide(o.user);
    const std::u16string password = Utf8ToWide(o.password);
    const bool bNetwork = dest.size() > 2 && dest[0] == u'\\' && dest[1] == u'\\';
    if (DWORD c = out.Step("SetImageLocation",
                           pBackup->SetImageLocation(dest.c_str(), o.bUser ? user.c_str() : nullptr,
                                                     o.bUser ? password.c_str() : nullptr,
                                                     bNetwork ? kNetworkKind : kLocalKind)))
        return c;
    WCHAR szPath[MAX_PATH] = {};
    if (pBackup->GetImagePath(szPath) == 0) out.Image(WideToUtf8(WideView(szPath)));
    if (DWORD c = CommentAndScheduleSteps(pBackup, o.bComment ? &o.comment : nullptr,
                                          o.bSchedule ? &o.schedule : nullptr, out))
        return c;
    return out.Step("Execute", pBackup->Execute(kVersionStamp, 0, nullptr));
}

}  // namespace

DWORD RunSqlBackupRoad(CHostSession& session, const HostSqlBackupOptions& o) {
    StepPrinter out(session, "sql-backup", o.bJson);
    DWORD dwResult = 0;
    IUISQLBackupEx* pBackup = MakeFeature<IUISQLBackupEx>(session, out, dwResult);
    if (!pBackup) return dwResult;
    if (o.bList) {
        dwResult = ListTree(pBackup, out, o.bJson);
        out.FinalResult(dwResult);
    } else {
        dwResult = RunBackupTask(pBackup, o.bTask, o.task, o.dwIntervalMs, out,
                                 [&] { return StartNewTask(pBackup, o, out); });
    }
    pBackup->WaitForAllThreadExit();
    pBackup->Release();
    return dwResult;
}
