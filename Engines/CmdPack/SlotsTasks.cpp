// Stored-task slots of the simulated command pack: a disk backup's task
// container (slot 83; a file backup's, slot 88, in SlotsFileBackup.cpp)
// becomes a stored task and starts a run; a stored task
// runs again by id (slot 113); a new task's name is checked against the
// stored ones (slot 101); a stored task's record is read back (slot 103);
// the stored tasks are counted (slot 108), listed (slot 109) and deleted
// (slot 112), by a list filter; a task record is stored as a scheduled
// task (slot 208). The model is described in SimMachine.h.
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "CmdPack/SimTasks.h"
#include "DiskBackupRecords.h"
#include "IConvertTaskToSchedule.h"
#include "ProgressInfo.h"
#include "ScheduleRecords.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kNameTaken = 642;
constexpr DWORD kUnknownTask = 657;
constexpr DWORD kBackupOperationType = 1;  // the disk backup's progress and cancel
// A container ends in a 12-byte trailer: this mark, the offset of the index, then the number of
// index entries. An index entry is also 12 bytes: offset, size and id of one part.
constexpr DWORD kContainerMagic = 0x123ABC;
constexpr size_t kTrailerSize = 12;
constexpr size_t kEntrySize = 12;
// Added to a container's length to give the size kept in a task record, so 1000 bytes sent are
// recorded as 1184.
constexpr DWORD kCommandPacketHeader = 184;

// Copies instead of casting, because the offsets come out of packed data and need not be aligned.
// The caller has to make sure that four bytes lie at `at`.
DWORD U32At(const uint8_t* p, size_t at) {
    DWORD v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// The parts of a packed container; false when its trailer or an entry of
// its index does not lie inside it.
bool ParseContainer(const uint8_t* p, size_t cb, std::map<DWORD, std::vector<uint8_t>>& parts) {
    // The length test comes before the subtraction below, which would wrap around for fewer than
    // 12 bytes.
    if (!p || cb < kTrailerSize) return false;
    const size_t trailer = cb - kTrailerSize;
    if (U32At(p, trailer) != kContainerMagic) return false;
    // The values are 32-bit in the container but widened here, so the sums and the product below
    // cannot wrap and slip past the bounds tests.
    const UINT64 indexAt = U32At(p, trailer + 4);
    const UINT64 count = U32At(p, trailer + 8);
    // The index may end exactly where the trailer begins. In a container of 100 bytes the trailer
    // is at 88, so an index of one entry can start no later than 76. A count of zero passes and
    // yields no parts.
    if (indexAt + count * kEntrySize > trailer) return false;
    for (UINT64 i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(indexAt + i * kEntrySize);
        const UINT64 offset = U32At(p, at), size = U32At(p, at + 4);
        // Part data has to end at or before the index. A bad entry stops the parse, and the parts
        // read before it stay in `parts`, so callers must not use the map after false.
        if (offset + size > indexAt) return false;
        // Two entries with the same id leave one part, the later one.
        parts[U32At(p, at + 8)].assign(p + offset, p + offset + size);
    }
    return true;
}

// The stored record of a task made from its request.
std::vector<uint8_t> TaskRecordOf(const std::vector<uint8_t>& request, DWORD cbContainer) {
    // Starts from zeros, so record fields that no copy below fills read as zero. The copies use
    // fixed offsets without checking the request's length; that is up to the caller.
    std::vector<uint8_t> record(QM_TASK_INFO_SIZE, 0);
    const uint8_t* q = request.data();
    uint8_t* r = record.data();
    auto copy = [&](size_t to, size_t from, size_t cb) { std::memcpy(r + to, q + from, cb); };
    // One copy moves the id together with the fields behind it, so both structures must lay these
    // fields out alike. Reordering only one of them would shift values without an error.
    copy(offsetof(_QM_TASK_INFO_, taskId), offsetof(DiskBackupRequest, taskId),
         offsetof(DiskBackupRequest, cReserved176));
    // Runs from the task flags up to, but not including, the option texts. A field added to this
    // stretch has to be added to both structures.
    copy(offsetof(_QM_TASK_INFO_, dwFlags), offsetof(DiskBackupRequest, dwTaskFlags),
         offsetof(DiskBackupRequest, szOptionTexts) - offsetof(DiskBackupRequest, dwTaskFlags));
    copy(offsetof(_QM_TASK_INFO_, imageLocation), offsetof(DiskBackupRequest, imageLocation),
         sizeof(_UI_NET_PATH));
    // Two bytes: the kind code and the byte that follows it.
    copy(offsetof(_QM_TASK_INFO_, cKindCode), offsetof(DiskBackupRequest, cKindCode), 2);
    copy(offsetof(_QM_TASK_INFO_, szImagePassword), offsetof(DiskBackupRequest, szImagePassword),
         sizeof(DiskBackupRequest::szImagePassword));
    copy(offsetof(_QM_TASK_INFO_, szComment), offsetof(DiskBackupRequest, szComment),
         sizeof(DiskBackupRequest::szComment));
    // The record says running from the start, because storing a task made from a request also
    // starts its run.
    const DWORD dwState = QM_TASK_RUNNING;
    std::memcpy(r + offsetof(_QM_TASK_INFO_, dwState), &dwState, sizeof dwState);
    const DWORD dwSize = cbContainer + kCommandPacketHeader;
    std::memcpy(r + offsetof(_QM_TASK_INFO_, dwContainerSize), &dwSize, sizeof dwSize);
    return record;
}

// Compares the first 16 bytes of the record, so the id has to stay the record's first field. The
// bytewise compare lets callers pass a pointer into a request at any alignment.
bool SameId(const SimStoredTask& t, const void* pTaskId) {
    return std::memcmp(t.record.data(), pTaskId, sizeof(GUID)) == 0;
}

// Whether a list filter selects a stored task: mode 0 every task, mode 6
// those of the category in bits 1-7 of its byte 4; never the continuous
// file backup, which slot 284 answers.
bool Selects(const TASK_LIST_FILTER& filter, const SimStoredTask& t) {
    // Tested before the mode, so that a filter for all tasks leaves this one out as well.
    if (SameId(t, &QM_CONTINUOUS_BACKUP_TASK_ID)) return false;
    // Any mode other than the category mode selects the task, not just mode 0.
    if (filter.dwMode != QM_TASK_LIST_CATEGORY) return true;
    // The shift drops bit 0 of the filter byte: both 6 and 7 select category 3.
    return t.record[offsetof(_QM_TASK_INFO_, cCategory)] == (filter.cCategory >> 1);
}

// Journals a list call, its 12-byte header and its request one after the
// other; true when a script answers it (its code in `code`).
bool EnterListCall(DWORD dwSlot, const void* pHeader, const void* pRequest, size_t cbRequest,
                   DWORD dwZero, void* pReply, UINT64 u64Room, DWORD& code) {
    return sim_slots::EnterCall(dwSlot, {dwZero},
                                {{pHeader, sizeof(CommandHeader)}, {pRequest, cbRequest}}, pReply,
                                static_cast<size_t>(u64Room), code);
}

// The record at p, or zeros when there is none.
template <class T>
T RequestOf(const void* p) {
    T request{};
    // Zeros for a null pointer let the list calls take a room of 0 from a missing header and still
    // journal the call before they refuse it.
    if (p) std::memcpy(&request, p, sizeof request);
    return request;
}

// A-Z folded to a-z, as the back end compares task names.
WCHAR Fold(WCHAR c) {
    // Only the 26 ASCII letters are folded; accented letters differing in case remain different
    // names.
    return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + (u'a' - u'A')) : c;
}

// The stored name of a record, read within its field.
std::u16string NameOf(const uint8_t* p) {
    std::u16string name;
    // The loop bound covers a name that fills its field without a terminator.
    for (size_t i = 0; i < QM_TASK_NAME_CHARS; ++i) {
        WCHAR c;
        std::memcpy(&c, p + i * sizeof c, sizeof c);
        if (!c) break;
        name.push_back(Fold(c));
    }
    return name;
}

// Starts a backup operation anew as a task run (the model's lock held).
void StartTaskRun(SimMachine& m, DWORD dwOperationType) {
    // A fresh operation replaces the one held under this type, including its runTaskId. Whoever
    // needs that id set must do so after this call.
    SimOperation op;
    op.bTaskRun = true;
    op.dwRunResult = m.dwTaskRunResult;
    m.operations[dwOperationType] = op;
}

}  // namespace

namespace {

// A parsed task whose request (part 1) is long enough: its record is made,
// then it is stored and run.
DWORD StoreParsedAndRun(SimStoredTask task, DWORD cbSent, size_t cbMinRequest) {
    // Part 1 is the request. If it is missing or shorter than the caller's minimum, nothing is
    // stored and no run starts; the length is tested here because TaskRecordOf reads at fixed
    // offsets.
    auto request = task.parts.find(1);
    if (request == task.parts.end() || request->second.size() < cbMinRequest) return kBadParameter;
    task.record = TaskRecordOf(request->second, cbSent);
    return sim_tasks::StoreTaskRecordAndRun(std::move(task));
}

}  // namespace

DWORD sim_tasks::StoreTaskAndRun(const void* pContainer, DWORD cbContainer, size_t cbMinRequest,
                                 DWORD dwOperationType) {
    SimStoredTask task;
    task.dwOperationType = dwOperationType;
    // A null container is given length 0, which ParseContainer refuses, so the pointer arithmetic
    // below is not reached with null.
    if (!ParseContainer(static_cast<const uint8_t*>(pContainer), pContainer ? cbContainer : 0,
                        task.parts))
        return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pContainer);
    // The container is kept as sent, next to its parsed parts, so StoreTaskRecordAndRun does not
    // have to pack it again.
    task.data.assign(p, p + cbContainer);
    return StoreParsedAndRun(std::move(task), cbContainer, cbMinRequest);
}

// Works like StoreTaskAndRun, except that the request's password and comment lie dwTailShift bytes
// further on. The record is first made as usual, then these two fields are copied again from their
// shifted places.
DWORD sim_tasks::StoreAppTaskAndRun(const void* pContainer, DWORD cbContainer, DWORD cbRecord,
                                    DWORD dwTailShift, DWORD dwOperationType) {
    SimStoredTask task;
    task.dwOperationType = dwOperationType;
    if (!ParseContainer(static_cast<const uint8_t*>(pContainer), pContainer ? cbContainer : 0,
                        task.parts))
        return kBadParameter;
    auto request = task.parts.find(1);
    if (request == task.parts.end() || request->second.size() < cbRecord) return kBadParameter;
    task.data.assign(static_cast<const uint8_t*>(pContainer),
                     static_cast<const uint8_t*>(pContainer) + cbContainer);
    task.record = TaskRecordOf(request->second, cbContainer);
    const uint8_t* q = request->second.data();
    uint8_t* r = task.record.data();
    // TaskRecordOf has filled this field from the unshifted offset, so this copy must come after
    // it. With a shift of 8, the password is read 8 bytes past its place in DiskBackupRequest.
    std::memcpy(r + offsetof(_QM_TASK_INFO_, szImagePassword),
                q + offsetof(DiskBackupRequest, szImagePassword) + dwTailShift,
                sizeof(DiskBackupRequest::szImagePassword));
    std::memcpy(r + offsetof(_QM_TASK_INFO_, szComment),
                q + offsetof(DiskBackupRequest, szComment) + dwTailShift,
                sizeof(DiskBackupRequest::szComment));
    std::memcpy(r + offsetof(_QM_TASK_INFO_, dwContainerSize), &cbRecord, sizeof cbRecord);
    return StoreTaskRecordAndRun(std::move(task));
}

// The common end of the storing paths: completes the data and its recorded size, puts the task
// into the model and starts the run. It takes the model's lock itself, and a std::mutex is not
// recursive, so callers must not hold it.
DWORD sim_tasks::StoreTaskRecordAndRun(SimStoredTask task) {
    // Read now, because the task may have been moved from by the time the run starts.
    const DWORD dwOperationType = task.dwOperationType;
    // A task that arrives with parts only gets its container packed from them; data already
    // present is left as it is.
    if (task.data.empty() && !task.parts.empty()) task.data = PackTaskContainer(task.parts);
    // A task without data keeps the size its record came with, and a record too short for the
    // field is not written to.
    if (!task.data.empty() && task.record.size() >= QM_TASK_INFO_SIZE) {
        const DWORD dwSize = static_cast<DWORD>(task.data.size()) + kCommandPacketHeader;
        std::memcpy(task.record.data() + offsetof(_QM_TASK_INFO_, dwContainerSize), &dwSize,
                    sizeof dwSize);
    }
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    SimMachine& m = CSimBackend::Get().Machine();
    bool bReplaced = false;
    // A task with a known id is replaced in its place, so the order of the list stays and the id
    // is not added twice. It is copied, not moved: the loop goes on comparing against task.record,
    // which a move would have emptied.
    for (SimStoredTask& t : m.storedTasks)
        if (SameId(t, task.record.data())) t = task, bReplaced = true;
    if (!bReplaced) m.storedTasks.push_back(std::move(task));
    StartTaskRun(m, dwOperationType);
    return 0;
}

// Takes a bare request without container, trailer or index. It is filed as part 1, so the same
// length test and record building serve both forms.
DWORD sim_tasks::StoreRequestAndRun(const void* pRequest, DWORD cbRequest, size_t cbMinRequest,
                                    DWORD dwOperationType) {
    if (!pRequest) return kBadParameter;
    SimStoredTask task;
    task.dwOperationType = dwOperationType;
    const auto* p = static_cast<const uint8_t*>(pRequest);
    task.parts[1].assign(p, p + cbRequest);
    // Data set here keeps StoreTaskRecordAndRun from packing the single part into a container; the
    // recorded size is then the request's length plus 184.
    task.data = task.parts[1];
    return StoreParsedAndRun(std::move(task), cbRequest, cbMinRequest);
}

bool sim_tasks::ParseTaskContainer(const void* pContainer, size_t cbContainer,
                                   std::map<DWORD, std::vector<uint8_t>>& parts) {
    return ParseContainer(static_cast<const uint8_t*>(pContainer), pContainer ? cbContainer : 0,
                          parts);
}

// Gives other code the record built by TaskRecordOf without storing it or starting a run. The
// request's length is not checked here, so the caller has to do that first.
std::vector<uint8_t> sim_tasks::TaskRecordOfRequest(const std::vector<uint8_t>& request,
                                                    DWORD cbSent) {
    return TaskRecordOf(request, cbSent);
}

DWORD CSimCommandPack::StartDiskBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                       DWORD dwZero) {
    // The call is entered before its arguments are checked, so a refused call reaches the journal
    // too.
    auto s =
        B().Enter(83, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    // A script that does not set bUseCode leaves the answer to the model.
    if (s && s->bUseCode) return s->dwCode;
    return sim_tasks::StoreTaskAndRun(pContainer, cbContainer, DBR_FIXED_SIZE,
                                      kBackupOperationType);
}

// Renames nothing: it only compares the name at the start of the request with the stored ones and
// leaves the records alone. Case is folded on both sides, so "Daily" is taken (642) when "DAILY"
// is stored. The continuous file backup's name counts too, as no list filter is applied.
DWORD CSimCommandPack::RenameTask(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                  DWORD dwZero2) {
    auto s = B().Enter(101, {dwVersion, dwZero1, dwZero2}, pRequest,
                       pRequest ? sizeof(TaskNameCheckRequest) : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest) return kBadParameter;
    const std::u16string name = NameOf(static_cast<const uint8_t*>(pRequest));
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (const SimStoredTask& t : B().Machine().storedTasks)
        if (NameOf(t.record.data() + offsetof(_QM_TASK_INFO_, szTaskName)) == name)
            return kNameTaken;
    return 0;
}

DWORD CSimCommandPack::GetTask(const void* pHeader, const void* pTaskId, void* pReply,
                               DWORD dwZero) {
    // The journal keeps the header and the id, one after the other.
    uint8_t sent[sizeof(CommandHeader) + sizeof(GUID)] = {};
    // A null header or id leaves its bytes zero, so the journal entry has the same length either
    // way.
    if (pHeader) std::memcpy(sent, pHeader, sizeof(CommandHeader));
    if (pTaskId) std::memcpy(sent + sizeof(CommandHeader), pTaskId, sizeof(GUID));
    auto s = B().Enter(103, {dwZero}, sent, sizeof sent);
    // Read from the copy, not from pHeader, so a null header gives a room of 0 instead of a crash.
    CommandHeader header{};
    std::memcpy(&header, sent, sizeof header);
    if (s) {
        // A scripted reply is copied even if the script leaves the code to the model; the model's
        // own answer may then overwrite it.
        if (pReply) CSimBackend::CopyReply(*s, pReply, header.u64Size);
        if (s->bUseCode) return s->dwCode;
    }
    if (!pHeader || !pTaskId || !pReply) return kBadParameter;
    // With too little room, the size needed is put into the first four bytes, if at least those
    // fit, and 8 is returned. The caller can then repeat the call with a larger buffer. This
    // happens before the lookup, so it does not tell whether the id exists.
    if (header.u64Size < QM_TASK_INFO_SIZE) {
        if (header.u64Size >= sizeof(DWORD)) std::memcpy(pReply, &QM_TASK_INFO_SIZE, sizeof(DWORD));
        return kMoreData;
    }
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (const SimStoredTask& t : B().Machine().storedTasks) {
        if (!SameId(t, pTaskId)) continue;
        std::memcpy(pReply, t.record.data(), QM_TASK_INFO_SIZE);
        return 0;
    }
    return kUnknownTask;
}

DWORD CSimCommandPack::RunTask(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    auto s =
        B().Enter(113, {dwVersion, dwZero}, pRequest, pRequest ? sizeof(StoredTaskRunRequest) : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest) return kBadParameter;
    return sim_tasks::RunStoredTask(static_cast<const uint8_t*>(pRequest) +
                                    offsetof(StoredTaskRunRequest, taskId));
}

// Finds the task by id and starts its run under the model's lock, which the caller must not hold
// already. An unknown id returns 657 and changes nothing.
DWORD sim_tasks::RunStoredTask(const void* pTaskId) {
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    SimMachine& m = CSimBackend::Get().Machine();
    for (SimStoredTask& t : m.storedTasks) {
        if (!SameId(t, pTaskId)) continue;
        // The run is started under the type the task was stored with, and below under the type its
        // follower asks for, so progress can be read from either.
        StartTaskRun(m, t.dwOperationType);
        // The manager follows the run under its own type.
        const DWORD dwRunType = SameId(t, &QM_CONTINUOUS_BACKUP_TASK_ID)
                                    ? QM_OPTYPE_CONTINUOUS_BACKUP
                                    : QM_OPTYPE_STORED_TASK;
        if (dwRunType != t.dwOperationType) StartTaskRun(m, dwRunType);
        // Has to follow StartTaskRun, which would wipe the id. The id ties the operation to its
        // stored task.
        m.operations[dwRunType].runTaskId.assign(t.record.begin(), t.record.begin() + sizeof(GUID));
        const DWORD dwState = QM_TASK_RUNNING;
        std::memcpy(t.record.data() + offsetof(_QM_TASK_INFO_, dwState), &dwState, sizeof dwState);
        // The start event has 0 in its first field, the end event has 1. The clock moves on 60
        // after each, so a start at 1000 is followed by an event at 1060 or later.
        t.events.push_back({0, 0, kSimRunStartCode, m.u64EventClock});
        m.u64EventClock += 60;
        return 0;
    }
    return kUnknownTask;
}

// Closes the run that RunStoredTask opened: sets state and result and adds the end event. It takes
// no lock, so the caller must hold the model's. If the task has been deleted meanwhile, nothing
// happens.
void sim_tasks::EndStoredTaskRun(SimMachine& m, const std::vector<uint8_t>& taskId, DWORD dwState,
                                 DWORD dwResult) {
    // SameId reads 16 bytes, so an empty id or one of another length must stop here.
    if (taskId.size() != sizeof(GUID)) return;
    for (SimStoredTask& t : m.storedTasks) {
        if (!SameId(t, taskId.data())) continue;
        uint8_t* r = t.record.data();
        // Only a running task is ended; a second call for the same run neither changes the result
        // nor adds another end event.
        if (U32At(r, offsetof(_QM_TASK_INFO_, dwState)) != QM_TASK_RUNNING) return;
        std::memcpy(r + offsetof(_QM_TASK_INFO_, dwState), &dwState, sizeof dwState);
        std::memcpy(r + offsetof(_QM_TASK_INFO_, dwLastResult), &dwResult, sizeof dwResult);
        t.events.push_back({1, dwResult, kSimRunEndCode, m.u64EventClock});
        m.u64EventClock += 60;
        return;
    }
}

DWORD CSimCommandPack::GetTaskCount(const void* pHeader, const void* pFilter, void* pCount,
                                    DWORD dwZero) {
    const auto header = RequestOf<CommandHeader>(pHeader);
    DWORD dwScripted = 0;
    if (EnterListCall(108, pHeader, pFilter, sizeof(TASK_LIST_FILTER), dwZero, pCount,
                      header.u64Size, dwScripted))
        return dwScripted;
    if (!pHeader || !pFilter || !pCount || header.u64Size < sizeof(DWORD)) return kBadParameter;
    const auto filter = RequestOf<TASK_LIST_FILTER>(pFilter);
    std::lock_guard<std::mutex> g(B().ModelLock());
    DWORD dwCount = 0;
    // The bool counts as 0 or 1. Using the same Selects as GetTaskRecords makes the count match
    // the list for the same filter.
    for (const SimStoredTask& t : B().Machine().storedTasks) dwCount += Selects(filter, t);
    std::memcpy(pCount, &dwCount, sizeof dwCount);
    return 0;
}

// The reply is a four-byte count followed by that many whole records. Fewer records than asked for
// is no error; a room of just four bytes yields a count of 0 and success.
DWORD CSimCommandPack::GetTaskRecords(const void* pHeader, const void* pRequest, void* pReply,
                                      DWORD dwZero) {
    const auto header = RequestOf<CommandHeader>(pHeader);
    DWORD dwScripted = 0;
    if (EnterListCall(109, pHeader, pRequest, sizeof(TASK_LIST_REQUEST), dwZero, pReply,
                      header.u64Size, dwScripted))
        return dwScripted;
    if (!pHeader || !pRequest || !pReply || header.u64Size < sizeof(DWORD)) return kBadParameter;
    const auto request = RequestOf<TASK_LIST_REQUEST>(pRequest);
    // As many tasks as both the count asked for and the room hold, in the
    // order stored.
    const UINT64 roomFor = (header.u64Size - sizeof(DWORD)) / QM_TASK_INFO_SIZE;
    auto* pOut = static_cast<uint8_t*>(pReply);
    std::lock_guard<std::mutex> g(B().ModelLock());
    DWORD n = 0;
    for (const SimStoredTask& t : B().Machine().storedTasks) {
        if (n >= request.dwCount || n >= roomFor) break;
        if (!Selects(request.filter, t)) continue;
        std::memcpy(pOut + sizeof(DWORD) + static_cast<size_t>(n) * QM_TASK_INFO_SIZE,
                    t.record.data(), QM_TASK_INFO_SIZE);
        ++n;
    }
    // Written last, when the number of records copied is known.
    std::memcpy(pOut, &n, sizeof n);
    return 0;
}

DWORD CSimCommandPack::DeleteTask(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    auto s =
        B().Enter(112, {dwVersion, dwZero}, pRequest, pRequest ? sizeof(TASK_DELETE_REQUEST) : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest) return kBadParameter;
    const auto request = RequestOf<TASK_DELETE_REQUEST>(pRequest);
    // A request without the expected mark deletes nothing, even if its id matches a stored task.
    if (request.dwMark != QM_TASK_DELETE_MARK) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    auto& tasks = B().Machine().storedTasks;
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        if (!SameId(*it, &request.taskId)) continue;
        // Erasing makes the iterator invalid, so the function returns without advancing it.
        tasks.erase(it);
        return 0;
    }
    return kUnknownTask;
}

// The record replaces that of the stored task with its id, whose data and
// container size stay; a new id becomes a stored task without data.
DWORD CSimCommandPack::ConvertTaskOp208(const void* pHeader, const void* pRecord, DWORD dwZero) {
    DWORD dwScripted = 0;
    if (sim_slots::EnterCall(208, {dwZero}, {{pHeader, sizeof(CommandHeader)},
                                             {pRecord, QM_TASK_INFO_SIZE}},
                             nullptr, 0, dwScripted))
        return dwScripted;
    if (!pHeader || !pRecord) return kBadParameter;
    const auto header = RequestOf<CommandHeader>(pHeader);
    // The call has no reply, so its header must announce a size of 0.
    if (header.dwVersion != QM_SCHEDULE_CONVERT_STAMP || header.u64Size != 0) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRecord);
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (SimStoredTask& t : B().Machine().storedTasks) {
        if (!SameId(t, pRecord)) continue;
        // Saved before the assignment overwrites the whole record; the size describes the data
        // held here, which the incoming record does not replace.
        const DWORD dwSize = U32At(t.record.data(), offsetof(_QM_TASK_INFO_, dwContainerSize));
        t.record.assign(p, p + QM_TASK_INFO_SIZE);
        std::memcpy(t.record.data() + offsetof(_QM_TASK_INFO_, dwContainerSize), &dwSize,
                    sizeof dwSize);
        return 0;
    }
    // For a new id the incoming record is kept whole, its container size included, and no run is
    // started.
    SimStoredTask task;
    task.record.assign(p, p + QM_TASK_INFO_SIZE);
    B().Machine().storedTasks.push_back(std::move(task));
    return 0;
}
