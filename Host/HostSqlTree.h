// What the host's SQL Server roads share: JSON texts in buffers of the
// host's, the reads of the back end's replies, the selection document and
// the printed tree of instances and databases (the live one or the one
// stored in an image), in the vocabulary of SqlNodeVocabulary.h. Used from
// the host's main thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "HostJsonBuf.h"
#include "Platform.h"
#include "QMResult.h"
#include "SqlNodeVocabulary.h"
#include "StepPrinter.h"
#include "frame/JsonDocument.h"

// A document's text in a buffer of the host's; null when there is none.
inline IJSONBuf* SqlBufferOf(JsonDocument& doc) {
    if (!doc.Serialize() || !doc.GetText()) return nullptr;
    auto* p = new CHostJsonBuf();
    p->SetData(doc.GetText(), static_cast<int>(doc.GetByteLength()));
    return p;
}

// A reply buffer parsed into `reply` (left null without text) and released.
inline void TakeSqlReply(IJSONBuf* pReply, JsonValue& reply) {
    if (!pReply) return;
    const int cb = pReply->GetLength();
    if (pReply->GetData() && cb > 0) {
        std::u16string text(static_cast<size_t>(cb) / sizeof(WCHAR), u'\0');
        std::memcpy(text.data(), pReply->GetData(), text.size() * sizeof(WCHAR));
        TryParseJsonText(reply, text.data(), text.size());
    }
    pReply->Release();
}

inline const JsonValue* SqlMemberOf(const JsonValue& value, const char16_t* key) {
    const JsonObject* o = value.GetObject();
    if (!o) return nullptr;
    auto it = o->find(std::u16string_view(key));
    return it == o->end() ? nullptr : &it->second;
}
inline const JsonStringValue* SqlStringOf(const JsonValue& value, const char16_t* key) {
    const JsonValue* p = SqlMemberOf(value, key);
    return p ? p->GetString() : nullptr;
}
inline const JsonArray* SqlArrayOf(const JsonValue& value, const char16_t* key) {
    const JsonValue* p = SqlMemberOf(value, key);
    return p ? p->GetArray() : nullptr;
}

// The selection {"instance":N,"databases":[D...]}.
inline IJSONBuf* SqlSelectionBuffer(const std::string& instance,
                                    const std::vector<std::string>& databases) {
    namespace v = sql_node_json;
    JsonDocument doc;
    doc[v::kInstance].SetString(Utf8ToWide(instance).c_str());
    for (size_t i = 0; i < databases.size(); ++i)
        doc[v::kDatabases][static_cast<int>(i)].SetString(Utf8ToWide(databases[i]).c_str());
    return SqlBufferOf(doc);
}

// Prints the tree: every instance that `queryRoots` answers, then the
// databases `queryDatabases(name, reply)` answers for it, as lines or (with
// bJson) as one object an instance holding the back end's reply. 0, or the
// failing query's code (printed as a step).
template <class Roots, class Databases>
DWORD PrintSqlTree(StepPrinter& out, bool bJson, const std::string& step, Roots queryRoots,
                   Databases queryDatabases) {
    namespace v = sql_node_json;
    JsonValue instances;
    if (DWORD c = out.Step(step + " instances", queryRoots(instances))) return c;
    const JsonArray* pList = SqlArrayOf(instances, v::kInstances);
    if (!pList) return 0;
    for (const JsonValue& inst : *pList) {
        const JsonStringValue* name = SqlStringOf(inst, v::kName);
        if (!name) continue;
        JsonValue reply;
        if (DWORD c = out.Step(step + " databases", queryDatabases(*name, reply))) return c;
        const JsonValue* pDefault = SqlMemberOf(inst, v::kDefault);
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
        const JsonArray* pDatabases = SqlArrayOf(reply, v::kDatabases);
        if (!pDatabases) continue;
        for (const JsonValue& db : *pDatabases) {
            const JsonStringValue* dbName = SqlStringOf(db, v::kName);
            const JsonValue* pSize = SqlMemberOf(db, v::kSize);
            const JsonValue* pOnline = SqlMemberOf(db, v::kOnline);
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
