// The SQL Server backup's slots of the simulated command pack: a task
// container (slot 299) whose selection names online databases of the model
// becomes a stored task, an image in the catalogue and a run of operation
// type 49; an edited one (slot 300) replaces a stored task's container and
// its record's name, schedule, comment and size. The model is described in SimMachine.h; the selection's JSON in
// SqlNodeVocabulary.h. Names are compared exactly and only copied. The
// older SQL Server backup object's blocks (slots 164 and 165) are only
// journaled, whole: their layout is not the stand-in's business.
#include <cstring>
#include <new>
#include <string>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSqlSelection.h"
#include "CmdPack/SimTasks.h"
#include "SqlBackupRecords.h"
#include "SqlNodeVocabulary.h"
#include "TaskInfo.h"
#include "frame/JsonDocument.h"

namespace {

namespace v = sql_node_json;

// Turns task containers for SQL Server backups into changes of the machine model. Both task slots
// parse the container, take part 1 as a fixed head followed by the selection, and check that
// selection against the live instances through SelectedTree before changing the model.
// StartSqlBackup then files an image and passes a new task on to be stored and run, while
// SaveSqlBackupTask rewrites a stored task found by its GUID. The model lock covers each check
// together with the change that depends on it.
constexpr DWORD kBadParameter = 87;
constexpr DWORD kUnknownTask = 657;
// Added to the length of the stored data when SaveSqlBackupTask fills in the record's container
// size.
constexpr DWORD kCommandPacketHeader = 184;
// Length in characters of the path fields, used both to read the request's path and to clear the
// record's.
constexpr size_t kStoredPathChars = 260;

// A text field of a record, read within it.
std::u16string FieldText(const uint8_t* p, size_t at, size_t cch) {
    // Stops at the first zero or after cch characters, so an unterminated field is read no further
    // than its end. The caller must have checked that the record covers the field.
    std::u16string text;
    for (size_t i = 0; i < cch; ++i) {
        char16_t c;
        // Copied bytewise because the field may lie at an unaligned address.
        std::memcpy(&c, p + at + i * sizeof c, sizeof c);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

using sim_sql::Selection;
using sim_sql::ParseSelection;

// The selected databases of the model's instance, as the image keeps them;
// false when one is missing or offline (the model's lock held).
bool SelectedTree(const SimMachine& m, const Selection& sel, SimSqlInstance& out) {
    // The first instance with the selected name decides the result; later ones are not looked at.
    for (const SimSqlInstance& inst : m.sqlInstances) {
        if (inst.name != sel.instance) continue;
        out.name = inst.name;
        out.bDefault = inst.bDefault;
        for (const std::u16string& name : sel.databases) {
            const SimSqlDatabase* pFound = nullptr;
            for (const SimSqlDatabase& db : inst.databases)
                if (db.name == name) pFound = &db;
            // A single missing or offline database fails the whole selection. By then out may be
            // partly filled, so callers must drop it on false.
            if (!pFound || !pFound->bOnline) return false;
            // Stores a copy, in the selection's order, so later changes to the live database do
            // not reach the image.
            out.databases.push_back(*pFound);
        }
        return true;
    }
    return false;
}

}  // namespace

// Works in two stages: everything that depends on the request alone is parsed and built first,
// then the model is checked and changed.
DWORD CSimCommandPack::StartSqlBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                      DWORD dwZero) {
    auto s =
        B().Enter(299, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    // A preset code ends the call before the container is parsed.
    if (s && s->bUseCode) return s->dwCode;
    try {
        SimStoredTask task;
        task.dwOperationType = QM_OPTYPE_SQL_BACKUP;
        if (!sim_tasks::ParseTaskContainer(pContainer, pContainer ? cbContainer : 0, task.parts))
            return kBadParameter;
        auto part = task.parts.find(1);
        // This minimum size is what permits the reads at fixed offsets below and keeps the
        // subtraction for the selection's length from wrapping.
        if (part == task.parts.end() || part->second.size() < QM_SQLEX_BACKUP_SIZE)
            return kBadParameter;
        const std::vector<uint8_t>& request = part->second;
        Selection sel;
        if (!ParseSelection(request.data() + QM_SQLEX_BACKUP_SIZE,
                            request.size() - QM_SQLEX_BACKUP_SIZE, sel))
            return kBadParameter;
        const std::u16string name =
            FieldText(request.data(), offsetof(_QM_SQLEX_BACKUP, szTaskName), QM_TASK_NAME_CHARS);
        const std::u16string path = sim_sql::StoredImagePath(
            FieldText(request.data(), offsetof(_QM_SQLEX_BACKUP, imageLocation.szPath),
                      kStoredPathChars),
            name);
        if (path.empty()) return kBadParameter;
        task.record = sim_tasks::TaskRecordOfRequest(request, cbContainer);
        uint8_t* pPath = task.record.data() + offsetof(_QM_TASK_INFO_, imageLocation.szPath);
        // Cleared first so that no tail of a longer earlier path remains behind a shorter one.
        std::memset(pPath, 0, kStoredPathChars * sizeof(char16_t));
        std::memcpy(pPath, path.data(), path.size() * sizeof(char16_t));

        SimImage image;
        image.name = name;
        // The image takes the task's id as its own, which ties the two together.
        std::memcpy(&image.imageId, request.data() + offsetof(_QM_SQLEX_BACKUP, taskId),
                    sizeof image.imageId);
        SimImageVersion version;
        version.version.dwKey = 1;
        const uint8_t* pStamp = request.data() + offsetof(_QM_SQLEX_BACKUP, cStartStamp);
        // The stamp is a two-byte year followed by single bytes. In little-endian order, E8 07 03
        // 0F 0A 1E 00 reads as 2024, month 3, day 15, 10:30:00.
        std::memcpy(&version.version.wYear, pStamp, sizeof version.version.wYear);
        version.version.cMonth = pStamp[2];
        version.version.cDay = pStamp[3];
        version.version.cHour = pStamp[4];
        version.version.cMinute = pStamp[5];
        version.version.cSecond = pStamp[6];
        // The version's file names the image, as slot 61 lists it.
        ImageVersionFile file{};
        file.dwKey = version.version.dwKey;
        file.imageGuid = image.imageId;
        std::memcpy(file.szFilePath, path.data(), path.size() * sizeof(char16_t));
        version.files.push_back(file);
        {
            std::lock_guard<std::mutex> g(B().ModelLock());
            SimMachine& m = B().Machine();
            SimSqlInstance tree;
            // Leaving here means neither the image nor the task has been stored.
            if (!SelectedTree(m, sel, tree)) return v::kSelectionNotOnline;
            version.sqlTree.push_back(std::move(tree));
            image.versions.push_back(std::move(version));
            // Assignment replaces an image already at this path with all its versions, so a
            // repeated backup leaves one version with key 1.
            m.images[path] = std::move(image);
        }
        // The block above has released the model lock by this point; the code returned here
        // becomes the slot's result.
        return sim_tasks::StoreTaskRecordAndRun(std::move(task));
    } catch (const std::bad_alloc&) {
        return 8;
    }
}

// Checks the new container completely before touching the stored task, so a refused edit leaves
// the old one intact.
DWORD CSimCommandPack::SaveSqlBackupTask(DWORD dwVersion, const void* pContainer,
                                         DWORD cbContainer, DWORD dwZero) {
    auto s =
        B().Enter(300, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    if (s && s->bUseCode) return s->dwCode;
    try {
        std::map<DWORD, std::vector<uint8_t>> parts;
        if (!sim_tasks::ParseTaskContainer(pContainer, pContainer ? cbContainer : 0, parts))
            return kBadParameter;
        auto part = parts.find(1);
        if (part == parts.end() || part->second.size() < QM_SQLEX_BACKUP_SIZE) return kBadParameter;
        const uint8_t* q = part->second.data();
        Selection sel;
        if (!ParseSelection(q + QM_SQLEX_BACKUP_SIZE, part->second.size() - QM_SQLEX_BACKUP_SIZE,
                            sel))
            return kBadParameter;
        // Held to the end of the call, because pTask points into storedTasks and must stay valid
        // while it is rewritten.
        std::lock_guard<std::mutex> g(B().ModelLock());
        SimMachine& m = B().Machine();
        SimStoredTask* pTask = nullptr;
        // The record and the request both begin with the task's GUID, so their first 16 bytes are
        // compared. Records too short to hold the later fields are skipped.
        for (SimStoredTask& t : m.storedTasks)
            if (t.record.size() >= QM_TASK_INFO_SIZE &&
                std::memcmp(t.record.data(), q, sizeof(GUID)) == 0)
                pTask = &t;
        if (!pTask) return kUnknownTask;
        SimSqlInstance tree;
        // Needed just for its verdict; the tree itself is discarded.
        if (!SelectedTree(m, sel, tree)) return v::kSelectionNotOnline;
        // The container replaces the stored one; the image stays where it is.
        std::vector<uint8_t> ignored;
        // Tests by trial whether the old data was packed, so that the new container is stored in
        // the same form.
        const bool bPacked =
            sim_tasks::UnpackStoredData(pTask->data.data(), pTask->data.size(), ignored);
        const auto* p = static_cast<const uint8_t*>(pContainer);
        const std::vector<uint8_t> sent(p, p + cbContainer);
        pTask->data = bPacked ? sim_tasks::PackStoredData(sent) : sent;
        // q remains valid after this: moving a std::map hands over its nodes, so the bytes it
        // points to now live in pTask->parts.
        pTask->parts = std::move(parts);
        uint8_t* r = pTask->record.data();
        // Whole fields are copied, terminators and trailing bytes included, so nothing of a longer
        // old name is left.
        std::memcpy(r + offsetof(_QM_TASK_INFO_, szTaskName),
                    q + offsetof(_QM_SQLEX_BACKUP, szTaskName), sizeof(_QM_SQLEX_BACKUP::szTaskName));
        std::memcpy(r + offsetof(_QM_TASK_INFO_, schedule), q + offsetof(_QM_SQLEX_BACKUP, schedule),
                    sizeof(ScheduleBlock));
        std::memcpy(r + offsetof(_QM_TASK_INFO_, szComment),
                    q + offsetof(_QM_SQLEX_BACKUP, szComment), sizeof(_QM_SQLEX_BACKUP::szComment));
        // Counts the data as stored, after packing if it was packed: 1000 bytes give 1184.
        const DWORD dwSize = static_cast<DWORD>(pTask->data.size()) + kCommandPacketHeader;
        std::memcpy(r + offsetof(_QM_TASK_INFO_, dwContainerSize), &dwSize, sizeof dwSize);
        return 0;
    } catch (const std::bad_alloc&) {
        return 8;
    }
}

// The block is passed on unparsed, a null one with length 0, and the result is 0 unless a code was
// preset.
DWORD CSimCommandPack::SqlBackupOp164(DWORD dwVersion, const void* pBlock, DWORD cbBlock,
                                      DWORD dwZero) {
    auto s = B().Enter(164, {dwVersion, cbBlock, dwZero}, pBlock, pBlock ? cbBlock : 0);
    return s && s->bUseCode ? s->dwCode : 0;
}

DWORD CSimCommandPack::SqlBackupOp165(DWORD dwVersion, const void* pBlock, DWORD cbBlock,
                                      DWORD dwZero) {
    auto s = B().Enter(165, {dwVersion, cbBlock, dwZero}, pBlock, pBlock ? cbBlock : 0);
    return s && s->bUseCode ? s->dwCode : 0;
}
