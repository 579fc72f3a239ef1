// Stored-task slots of the simulated command pack that the scheduled-task
// manager's lists use besides slots 108 and 109: the continuous file
// backup's record (slot 284), the tasks of a destination path (slot 292)
// and the runtime entries (slots 303 and 304). The model is described in
// SimMachine.h.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "ProgressInfo.h"
#include "ScheduleRecords.h"
#include "TaskInfo.h"

namespace {

// Answers list queries by walking the stored tasks under the model lock and copying records or
// runtime entries into the caller's buffer. Each slot passes through EnterCall first, where a
// scripted code can end the call. List replies start with a DWORD count and the items follow it.
// The two list slots handle a shortage differently: 292 copies what fits and still returns 0,
// while 304 copies no entries unless all of them fit. Slots 303 and 304 build their entries with
// the same function, so both show a task alike.
constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kUnknownTask = 657;

// Compares 16 bytes, so both the record and pTaskId must hold at least a full GUID.
bool IdIs(const SimStoredTask& t, const void* pTaskId) {
    return std::memcmp(t.record.data(), pTaskId, sizeof(GUID)) == 0;
}

// The destination path of a stored record, read within its field.
std::u16string DestinationOf(const SimStoredTask& t) {
    // Copied to a local array so that FieldText gets an aligned field of known length and not a
    // place inside raw bytes.
    WCHAR path[QM_TASK_PATH_CHARS];
    std::memcpy(path, t.record.data() + offsetof(_QM_TASK_INFO_, imageLocation), sizeof path);
    return sim_slots::FieldText(path);
}

// The length test rules out paths shorter than the prefix, so the comparison is between texts of
// equal length.
bool StartsWithPath(const std::u16string& path, const std::u16string& prefix) {
    return path.size() >= prefix.size() &&
           sim_slots::SamePath(std::u16string_view(path).substr(0, prefix.size()), prefix);
}

// The runtime entry of a stored task: the one a test set, else its id and
// the backup type and first schedule value of its record (what a GetTask
// then shows agrees with the list), the rest zero.
TASK_RUNTIME_ENTRY RuntimeOf(const SimMachine& m, const SimStoredTask& t) {
    TASK_RUNTIME_ENTRY e{};
    SimGuidKey key;
    std::memcpy(key.data(), t.record.data(), key.size());
    auto set = m.taskRuntime.find(key);
    if (set != m.taskRuntime.end()) {
        // An entry that was set wins whole and takes nothing from the record. If it is shorter
        // than the structure, the remaining fields stay zero; if longer, the excess is dropped.
        std::memcpy(&e, set->second.data(), std::min(sizeof e, set->second.size()));
        return e;
    }
    std::memcpy(&e.taskId, key.data(), key.size());
    // The schedule fields are read only from a full-size record; a shorter one still yields an
    // entry with its id.
    if (t.record.size() >= QM_TASK_INFO_SIZE) {
        std::memcpy(&e.dwBackupType, t.record.data() + offsetof(_QM_TASK_INFO_, schedule.dwKind),
                    sizeof e.dwBackupType);
        std::memcpy(&e.dwValue0, t.record.data() + offsetof(_QM_TASK_INFO_, schedule.dwValue0),
                    sizeof e.dwValue0);
    }
    return e;
}

}  // namespace

// Finds the continuous task by its fixed id, so the caller passes none. The record is copied as it
// is kept and must fill QM_TASK_INFO_SIZE bytes on both sides.
DWORD CSimCommandPack::FileNoStopOp284(DWORD dwStamp, void* pRecord, DWORD dwZero) {
    DWORD dwScripted = 0;
    if (sim_slots::EnterCall(284, {dwStamp, dwZero}, {}, pRecord, pRecord ? QM_TASK_INFO_SIZE : 0,
                             dwScripted))
        return dwScripted;
    if (!pRecord) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (const SimStoredTask& t : B().Machine().storedTasks) {
        if (!IdIs(t, &QM_CONTINUOUS_BACKUP_TASK_ID)) continue;
        std::memcpy(pRecord, t.record.data(), QM_TASK_INFO_SIZE);
        return 0;
    }
    return kUnknownTask;
}

DWORD CSimCommandPack::ScheduleOp292(const void* pRequest, void* pReply, DWORD cbReply,
                                     DWORD dwVersion, DWORD dwZero) {
    DWORD dwScripted = 0;
    if (sim_slots::EnterCall(292, {cbReply, dwVersion, dwZero},
                             {{pRequest, sizeof(TASK_PATH_REQUEST)}}, pReply, pReply ? cbReply : 0,
                             dwScripted))
        return dwScripted;
    if (!pRequest || !pReply || cbReply < sizeof(DWORD)) return kBadParameter;
    TASK_PATH_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    const std::u16string prefix = sim_slots::FieldText(request.szPath);
    // Whole records that fit behind the count. The check above ensures at least 4 bytes, so this
    // cannot wrap.
    const size_t roomFor = (cbReply - sizeof(DWORD)) / QM_TASK_INFO_SIZE;
    // A request for zero records is treated as a request for one.
    const size_t asked = std::max<DWORD>(request.dwCount, 1);
    auto* pOut = static_cast<uint8_t*>(pReply);
    std::lock_guard<std::mutex> g(B().ModelLock());
    DWORD n = 0;
    for (const SimStoredTask& t : B().Machine().storedTasks) {
        if (!StartsWithPath(DestinationOf(t), prefix)) continue;
        // Copying stops at the smaller limit while the count goes on: five matches with three
        // asked for and room for two give two records and a count of 5. A reader must therefore
        // limit itself to what it asked for and had room for.
        if (n < asked && n < roomFor)
            std::memcpy(pOut + sizeof(DWORD) + size_t{n} * QM_TASK_INFO_SIZE, t.record.data(),
                        QM_TASK_INFO_SIZE);
        ++n;
    }
    std::memcpy(pOut, &n, sizeof n);
    return 0;
}

// The comparison uses the first 16 bytes of the request, so the task id has to stand at its start.
// An unknown id gives 657.
DWORD CSimCommandPack::ScheduleOp303(const void* pRequest, void* pReply, DWORD dwVersion,
                                     DWORD dwZero) {
    DWORD dwScripted = 0;
    if (sim_slots::EnterCall(303, {dwVersion, dwZero}, {{pRequest, sizeof(TASK_RUNTIME_REQUEST)}},
                             pReply, pReply ? sizeof(TASK_RUNTIME_ENTRY) : 0, dwScripted))
        return dwScripted;
    if (!pRequest || !pReply) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimMachine& m = B().Machine();
    for (const SimStoredTask& t : m.storedTasks) {
        if (!IdIs(t, pRequest)) continue;
        const TASK_RUNTIME_ENTRY e = RuntimeOf(m, t);
        std::memcpy(pReply, &e, sizeof e);
        return 0;
    }
    return kUnknownTask;
}

// The capacity is counted in entries, not bytes, and the buffer must hold the count as well. The
// number of tasks goes to the start of the buffer; *pCapacity is only read.
DWORD CSimCommandPack::ScheduleOp304(DWORD* pCapacity, void* pBuffer, DWORD dwVersion,
                                     DWORD dwZero) {
    const DWORD dwCapacity = pCapacity ? *pCapacity : 0;
    // Widened before the multiplication so that it is done in size_t; a capacity of 3 means 4
    // bytes plus three entries.
    const size_t cbBuffer = sizeof(DWORD) + size_t{dwCapacity} * sizeof(TASK_RUNTIME_ENTRY);
    DWORD dwScripted = 0;
    if (sim_slots::EnterCall(304, {dwCapacity, dwVersion, dwZero}, {}, pBuffer,
                             pBuffer ? cbBuffer : 0, dwScripted))
        return dwScripted;
    if (!pCapacity || !pBuffer) return kBadParameter;
    auto* pOut = static_cast<uint8_t*>(pBuffer);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimMachine& m = B().Machine();
    const auto n = static_cast<DWORD>(m.storedTasks.size());
    // Tested before the first copy, so entries are written for all tasks or for none. The needed
    // number is handed to TooSmall with code 8.
    if (n > dwCapacity) return sim_slots::TooSmall(pBuffer, cbBuffer, n, kMoreData);
    for (DWORD i = 0; i < n; ++i) {
        const TASK_RUNTIME_ENTRY e = RuntimeOf(m, m.storedTasks[i]);
        std::memcpy(pOut + sizeof(DWORD) + size_t{i} * sizeof e, &e, sizeof e);
    }
    // With no stored tasks this count of zero is the whole answer, and a capacity of zero is
    // enough for it.
    std::memcpy(pOut, &n, sizeof n);
    return 0;
}
