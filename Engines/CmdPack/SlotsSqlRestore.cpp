// The SQL Server restore's slots of the simulated command pack: slot 302
// names the image a restore reads, slot 301 restores the selected
// databases of the request's image version into the model and runs
// operation type 50. The model is described in SimMachine.h, the
// selection's JSON in SqlNodeVocabulary.h. Names are compared exactly and
// only copied; passwords are compared and never kept.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "CmdPack/SimSqlSelection.h"
#include "SqlNodeVocabulary.h"
#include "SqlRestoreRecords.h"

namespace {

using namespace sim_slots;
namespace v = sql_node_json;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kNotFound = 2;

// The databases of the selection as the version keeps them; false when the
// instance or one of them is not in the version.
bool StoredSelection(const SimImageVersion& version, const sim_sql::Selection& sel,
                     SimSqlInstance& out) {
    for (const SimSqlInstance& inst : version.sqlTree) {
        if (inst.name != sel.instance) continue;
        out.name = inst.name;
        out.bDefault = inst.bDefault;
        for (const std::u16string& name : sel.databases) {
            auto it = std::find_if(inst.databases.begin(), inst.databases.end(),
                                   [&](const SimSqlDatabase& db) { return db.name == name; });
            if (it == inst.databases.end()) return false;
            out.databases.push_back(*it);
        }
        return true;
    }
    return false;
}

// The model's live instance of that name, made when missing.
SimSqlInstance& LiveInstance(SimMachine& m, const SimSqlInstance& stored) {
    for (SimSqlInstance& inst : m.sqlInstances)
        if (inst.name == stored.name) return inst;
    SimSqlInstance made;
    made.name = stored.name;
    made.bDefault = stored.bDefault;
    m.sqlInstances.push_back(std::move(made));
    return m.sqlInstances.back();
}

// Restores the databases in order; false once one failed.
bool RestoreInto(SimMachine& m, const SimSqlInstance& stored, bool bContinue) {
    SimSqlInstance& live = LiveInstance(m, stored);
    const std::vector<std::u16string>& failing = m.sqlRestore.failingDatabases;
    bool bAllDone = true;
    for (const SimSqlDatabase& db : stored.databases) {
        if (std::find(failing.begin(), failing.end(), db.name) != failing.end()) {
            bAllDone = false;
            if (!bContinue) break;
            continue;
        }
        SimSqlDatabase restored = db;
        restored.bOnline = true;
        auto it = std::find_if(live.databases.begin(), live.databases.end(),
                               [&](const SimSqlDatabase& d) { return d.name == db.name; });
        if (it == live.databases.end())
            live.databases.push_back(std::move(restored));
        else
            *it = std::move(restored);
        m.sqlRestore.restored.push_back(db.name);
    }
    return bAllDone;
}

}  // namespace

DWORD CSimCommandPack::SqlRestoreOp302(DWORD dwVersion, const void* pBlock, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(302, {dwVersion, dwZero}, {{pBlock, pBlock ? sizeof(RestoreImageIdentBlock) : 0}},
                  nullptr, 0, code))
        return code;
    if (!pBlock) return kBadParameter;
    RestoreImageIdentBlock block;
    std::memcpy(&block, pBlock, sizeof block);
    const std::u16string path = FieldText(block.szImagePath);
    std::u16string password = FieldText(block.szImagePassword);
    std::memset(&block.szImagePassword, 0, sizeof block.szImagePassword);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    SimImage* image = nullptr;
    code = m.FindImageFor(path, password, block.imageGuid, &image);
    std::fill(password.begin(), password.end(), u'\0');
    if (code) return code;
    m.sqlRestore.imagePath = path;
    return 0;
}

DWORD CSimCommandPack::StartSqlRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                       DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(301, {dwVersion, cbRequest, dwZero}, {{pRequest, pRequest ? cbRequest : 0}},
                  nullptr, 0, code))
        return code;
    if (!pRequest || cbRequest < QM_SQLEX_RESTORE_SIZE) return kBadParameter;
    try {
        const auto* p = static_cast<const uint8_t*>(pRequest);
        _QM_SQLEX_RESTORE head;
        std::memcpy(&head, p, sizeof head);
        const _QM_IMAGE_SOURCE_BLOCK& source = head.source;
        sim_sql::Selection sel;
        const bool bParsed =
            sim_sql::ParseSelection(p + QM_SQLEX_RESTORE_SIZE, cbRequest - QM_SQLEX_RESTORE_SIZE, sel);
        const std::u16string path = FieldText(source.szImagePath);
        std::u16string password = FieldText(source.szImagePassword);
        const bool bContinue = (source.dwOptions & QM_SQL_RESTORE_CONTINUE) != 0;
        std::lock_guard<std::mutex> g(B().ModelLock());
        SimMachine& m = B().Machine();
        SimImage* image = nullptr;
        code = m.FindImageFor(path, password, source.imageGuid, &image);
        std::fill(password.begin(), password.end(), u'\0');
        if (code) return code;
        // The GUID stands where other requests put a new task id: an image
        // is named by it, never by zeros.
        if (source.imageGuid == GUID{}) return kNotFound;
        const SimImageVersion* version = image->FindVersion(source.version.dwKey);
        if (!version) return kNotFound;
        if (!bParsed) return kBadParameter;
        SimSqlInstance stored;
        if (!StoredSelection(*version, sel, stored)) return v::kSelectionNotOnline;
        const bool bAllDone = RestoreInto(m, stored, bContinue);
        SimOperation op;
        op.bTaskRun = true;
        op.dwRunResult = bAllDone ? 0 : v::kDatabaseFailed;
        m.operations[QM_OPTYPE_SQL_RESTORE] = op;
        return 0;
    } catch (const std::bad_alloc&) {
        return 8;
    }
}
