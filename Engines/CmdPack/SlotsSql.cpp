// SQL Server slot of the simulated command pack: the instances and databases
// of the machine model, asked and answered in the JSON of
// SqlNodeVocabulary.h. Names are read as JSON strings and compared exactly;
// nothing is built from them but the reply. The reply goes into the data of
// the library's buffer only when it fits its length, terminator included.
#include <cstring>
#include <new>
#include <string>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "SqlNodeVocabulary.h"
#include "frame/JsonDocument.h"

namespace {

using namespace sim_slots;
namespace v = sql_node_json;

// The string member `key` of a request; null when it is missing or not a
// string.
const std::u16string* StringMember(const JsonValue& request, const char16_t* key) {
    const JsonObject* o = request.GetObject();
    if (!o) return nullptr;
    auto it = o->find(std::u16string_view(key));
    return it == o->end() ? nullptr : it->second.GetString();
}

JsonValue DatabaseValue(const SimSqlDatabase& db) {
    JsonValue value;
    value.MemberAt(v::kName).SetString(db.name);
    value.MemberAt(v::kSize) = JsonValue(static_cast<int64_t>(db.u64Size));
    value.MemberAt(v::kOnline) = JsonValue(db.bOnline);
    return value;
}

// The reply to a request of the vocabulary, or the back end's error.
// Called under the model lock.
DWORD BuildReply(SimMachine& m, const JsonValue& request, JsonValue& reply) {
    const std::u16string* op = StringMember(request, v::kOp);
    if (!op) return v::kBadRequest;
    if (*op == v::kOpInstances) {
        JsonArray& list = reply.MemberAt(v::kInstances).MakeArray();
        for (const SimSqlInstance& inst : m.sqlInstances) {
            JsonValue value;
            value.MemberAt(v::kName).SetString(inst.name);
            value.MemberAt(v::kDatabases) = JsonValue(static_cast<int64_t>(inst.databases.size()));
            value.MemberAt(v::kDefault) = JsonValue(inst.bDefault);
            list.push_back(std::move(value));
        }
        return 0;
    }
    if (*op == v::kOpDatabases) {
        const std::u16string* name = StringMember(request, v::kInstance);
        if (!name) return v::kBadRequest;
        const bool bOne = request.HasMember(v::kDatabase);
        const std::u16string* dbName = bOne ? StringMember(request, v::kDatabase) : nullptr;
        if (bOne && !dbName) return v::kBadRequest;
        for (const SimSqlInstance& inst : m.sqlInstances) {
            if (inst.name != *name) continue;
            reply.MemberAt(v::kInstance).SetString(inst.name);
            JsonArray& list = reply.MemberAt(v::kDatabases).MakeArray();
            for (const SimSqlDatabase& db : inst.databases)
                if (!dbName || db.name == *dbName) list.push_back(DatabaseValue(db));
            return dbName && list.empty() ? v::kNotFound : 0;
        }
        return v::kNotFound;
    }
    if (*op == v::kOpRefresh) {
        ++m.dwSqlRefreshes;
        if (m.sqlAfterRefresh) {
            m.sqlInstances = std::move(*m.sqlAfterRefresh);
            m.sqlAfterRefresh.reset();
        }
        return 0;  // no reply text
    }
    return v::kBadRequest;
}

}  // namespace

DWORD CSimCommandPack::BrowseSqlNode(IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
                                     DWORD dwZero) {
    IJSONBuf* pReplyBuf = ppReply ? *ppReply : nullptr;
    const void* pData = pRequest ? pRequest->GetData() : nullptr;
    const int cbRequest = pRequest && pData ? pRequest->GetLength() : 0;
    void* pReply = pReplyBuf ? pReplyBuf->GetData() : nullptr;
    const int cbReply = pReply ? pReplyBuf->GetLength() : 0;
    const size_t cbIn = cbRequest > 0 ? static_cast<size_t>(cbRequest) : 0;
    const size_t room = cbReply > 0 ? static_cast<size_t>(cbReply) : 0;
    DWORD code = 0;
    // Journaled: the request's bytes, then the reply's as they were handed over.
    if (EnterCall(295, {cbIn, room, dwVersion, dwZero}, {{pData, cbIn}, {pReply, room}}, pReply,
                  room, code))
        return code;
    if (!cbIn || cbIn % sizeof(WCHAR) || !pReply) return v::kBadRequest;
    try {
        JsonValue request;
        TryParseJsonText(request, static_cast<const WCHAR*>(pData), cbIn / sizeof(WCHAR));
        JsonValue reply;
        {
            std::lock_guard<std::mutex> g(B().ModelLock());
            code = BuildReply(B().Machine(), request, reply);
        }
        if (code || reply.IsNull()) return code;
        std::u16string text;
        reply.Dump(text);
        const size_t cbText = (text.size() + 1) * sizeof(WCHAR);
        if (cbText > room) {
            const DWORD dwNeeded = cbText > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(cbText);
            return TooSmall(pReply, room, dwNeeded, v::kReplyTooSmall);
        }
        std::memcpy(pReply, text.c_str(), cbText);
        return 0;
    } catch (const std::bad_alloc&) {
        return 8;
    }
}

void CSimBackend::SetSqlInstances(std::vector<SimSqlInstance> instances) {
    std::lock_guard<std::mutex> g(m_modelLock);
    m_machine.sqlInstances = std::move(instances);
}
