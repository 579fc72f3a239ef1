// SQL Server tree slots of the simulated command pack: the instances and
// databases of the machine model (slot 295) and those an image version keeps
// (slots 296 to 298), asked and answered in the JSON of SqlNodeVocabulary.h. Names are read as JSON strings and compared exactly;
// nothing is built from them but the reply. The reply goes into the data of
// the library's buffer only when it fits its length, terminator included.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "SqlNodeVocabulary.h"
#include "frame/JsonDocument.h"

namespace {

using namespace sim_slots;
namespace v = sql_node_json;

// The string member `key` of a request; null when it is missing or not a
// string.
const JsonStringValue* StringMember(const JsonValue& request, const char16_t* key) {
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

// The reply to a request of the vocabulary about `tree`, or the back end's
// error. A refresh is asked of the live tree only (`pLive`). Called under
// the model lock.
DWORD BuildReply(const std::vector<SimSqlInstance>& tree, SimMachine* pLive,
                 const JsonValue& request, JsonValue& reply) {
    const JsonStringValue* op = StringMember(request, v::kOp);
    if (!op) return v::kBadRequest;
    if (*op == v::kOpInstances) {
        JsonArray& list = reply.MemberAt(v::kInstances).MakeArray();
        for (const SimSqlInstance& inst : tree) {
            JsonValue value;
            value.MemberAt(v::kName).SetString(inst.name);
            value.MemberAt(v::kDatabases) = JsonValue(static_cast<int64_t>(inst.databases.size()));
            value.MemberAt(v::kDefault) = JsonValue(inst.bDefault);
            list.push_back(std::move(value));
        }
        return 0;
    }
    if (*op == v::kOpDatabases) {
        const JsonStringValue* name = StringMember(request, v::kInstance);
        if (!name) return v::kBadRequest;
        const bool bOne = request.HasMember(v::kDatabase);
        const JsonStringValue* dbName = bOne ? StringMember(request, v::kDatabase) : nullptr;
        if (bOne && !dbName) return v::kBadRequest;
        for (const SimSqlInstance& inst : tree) {
            if (inst.name != *name) continue;
            reply.MemberAt(v::kInstance).SetString(inst.name);
            JsonArray& list = reply.MemberAt(v::kDatabases).MakeArray();
            for (const SimSqlDatabase& db : inst.databases)
                if (!dbName || db.name == *dbName) list.push_back(DatabaseValue(db));
            return dbName && list.empty() ? v::kNotFound : 0;
        }
        return v::kNotFound;
    }
    if (*op == v::kOpRefresh && pLive) {
        SimMachine& m = *pLive;
        ++m.dwSqlRefreshes;
        if (m.sqlAfterRefresh) {
            m.sqlInstances = std::move(*m.sqlAfterRefresh);
            m.sqlAfterRefresh.reset();
        }
        return 0;  // no reply text
    }
    return v::kBadRequest;
}

// The tree of the image version slots 302 and 78 named; null with the back
// end's answer in *pCode. Called under the model lock.
const std::vector<SimSqlInstance>* NamedImageTree(SimMachine& m, DWORD* pCode) {
    const SimSqlRestoreModel& r = m.sqlRestore;
    if (r.imagePath.empty()) {
        *pCode = v::kNoImageNamed;
        return nullptr;
    }
    SimImage* image = m.FindImage(r.imagePath);
    SimImageVersion* version = image && r.versionKey ? image->FindVersion(*r.versionKey) : nullptr;
    if (!version) {
        *pCode = v::kNotFound;
        return nullptr;
    }
    return &version->sqlTree;
}

// A request's UTF-16 text parsed; a text of an odd byte length, or none,
// is refused (false).
bool ParseRequest(const void* pData, size_t cb, JsonValue& request) {
    if (!pData || !cb || cb % sizeof(WCHAR)) return false;
    std::u16string text(cb / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), pData, cb);
    TryParseJsonText(request, text.data(), text.size());
    return true;
}

// Answers the request about the live tree or the named image's into the
// library's reply buffer (`room` bytes at pReply): the text with its
// terminator when it fits, else 619 with the bytes it needs.
DWORD Answer(const JsonValue& request, bool bImage, void* pReply, size_t room) {
    if (!pReply) return v::kBadRequest;
    try {
        JsonValue reply;
        DWORD code = 0;
        {
            CSimBackend& b = CSimBackend::Get();
            std::lock_guard<std::mutex> g(b.ModelLock());
            SimMachine& m = b.Machine();
            const std::vector<SimSqlInstance>* tree =
                bImage ? NamedImageTree(m, &code) : &m.sqlInstances;
            if (tree) code = BuildReply(*tree, bImage ? nullptr : &m, request, reply);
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

// The data of a buffer of the library's and its length (0 without data).
void* DataOf(IJSONBuf* pBuf, size_t* pcb) {
    void* p = pBuf ? pBuf->GetData() : nullptr;
    const int cb = p ? pBuf->GetLength() : 0;
    *pcb = cb > 0 ? static_cast<size_t>(cb) : 0;
    return p;
}

}  // namespace

DWORD CSimCommandPack::BrowseSqlNode(IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
                                     DWORD dwZero) {
    size_t cbIn = 0, room = 0;
    const void* pData = DataOf(pRequest, &cbIn);
    void* pReply = DataOf(ppReply ? *ppReply : nullptr, &room);
    DWORD code = 0;
    // Journaled: the request's bytes, then the reply's as they were handed over.
    if (EnterCall(295, {cbIn, room, dwVersion, dwZero}, {{pData, cbIn}, {pReply, room}}, pReply,
                  room, code))
        return code;
    JsonValue request;
    try {
        if (!ParseRequest(pData, cbIn, request)) return v::kBadRequest;
    } catch (const std::bad_alloc&) {
        return 8;
    }
    return Answer(request, false, pReply, room);
}

// The request of slot 296 is a buffer of the library's kind (IJSONBuf).
// Journaled: the request's bytes only (the reply buffer is large).
DWORD CSimCommandPack::BrowseSqlImageOp296(const void* pRequest, IJSONBuf** ppReply,
                                           DWORD dwValue, DWORD dwRetry, DWORD dwZero) {
    size_t cbIn = 0, room = 0;
    const void* pData = DataOf(static_cast<IJSONBuf*>(const_cast<void*>(pRequest)), &cbIn);
    void* pReply = DataOf(ppReply ? *ppReply : nullptr, &room);
    DWORD code = 0;
    if (EnterCall(296, {cbIn, room, dwValue, dwRetry, dwZero}, {{pData, cbIn}}, pReply, room,
                  code))
        return code;
    JsonValue request;
    try {
        if (!ParseRequest(pData, cbIn, request)) return v::kBadRequest;
    } catch (const std::bad_alloc&) {
        return 8;
    }
    return Answer(request, true, pReply, room);
}

DWORD CSimCommandPack::BrowseSqlImageOp297(IJSONBuf** ppReply, DWORD dwValue, DWORD dwRetry,
                                           DWORD dwZero) {
    size_t room = 0;
    void* pReply = DataOf(ppReply ? *ppReply : nullptr, &room);
    DWORD code = 0;
    if (EnterCall(297, {room, dwValue, dwRetry, dwZero}, {}, pReply, room, code)) return code;
    try {
        JsonValue request;
        request.MemberAt(v::kOp).SetString(v::kOpInstances);
        return Answer(request, true, pReply, room);
    } catch (const std::bad_alloc&) {
        return 8;
    }
}

DWORD CSimCommandPack::BrowseSqlImageOp298(DWORD dwValue, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(298, {dwValue, dwZero}, {}, nullptr, 0, code)) return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().sqlRestore.browseValues.push_back(dwValue);
    return 0;
}

void CSimBackend::SetSqlInstances(std::vector<SimSqlInstance> instances) {
    std::lock_guard<std::mutex> g(m_modelLock);
    m_machine.sqlInstances = std::move(instances);
}
