// The phone slots of the simulated command pack: the phones of the model
// (slots 271 to 274), the agent install (278), the phone backup (276),
// which stores its task and runs it as operation type 44, the save of an
// edited phone task (280), and the phone restore (277), kept and run as
// operation type 45. The model is described in SimMachine.h.
#include <cstring>

#include "AndroidRecords.h"
#include "AndroidRestoreRecords.h"
#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "CmdPack/SimTasks.h"
#include "TaskInfo.h"

namespace {

// Answers phone calls from the simulated machine's model. A call is journaled first, and a code
// set by a script ends it before the arguments are checked or the model is touched. Otherwise the
// arguments are checked, and the model is read or changed under its lock. The queries copy from
// the phone list, which a refresh may replace and an agent install marks. A backup becomes a
// stored task that a later save finds by id, while a restore keeps its request and starts an
// operation that the progress slot advances.
constexpr DWORD kNotFound = 2;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kIndexOutside = 782;
constexpr DWORD kUnknownTask = 657;
constexpr DWORD kCommandPacketHeader = 184;  // the stored size counts the packet header
constexpr size_t kAgentMarkAt = offsetof(ANDROID_DEVICE_INFO, cBackEnd1116);
// The stride of phone records in replies, and the least room a reply holding one record must have.
constexpr size_t kRecordSize = sizeof(ANDROID_DEVICE_INFO);

using sim_slots::CommandHeaderPiece;
using sim_slots::CommandSizeOf;
using sim_slots::EnterCall;

// What a stored phone task's record takes from its request: the id and
// name, the flags, stamp and schedule, the image location, the two kind
// codes and the comment; the state and sizes are the back end's own.
void TakePhoneRequestFields(uint8_t* r, const uint8_t* q) {
    // Takes the destination offset first, then the source. No length is checked here, so callers
    // must ensure that both buffers reach the last field copied.
    auto copy = [&](size_t to, size_t from, size_t cb) { std::memcpy(r + to, q + from, cb); };
    copy(offsetof(_QM_TASK_INFO_, taskId), 0, offsetof(_QM_ANDROID_BACKUP, cReserved176));
    // One copy carries the whole run of fields from dwTaskFlags up to szCommands, so both
    // structures must lay these fields out in the same order and sizes.
    copy(offsetof(_QM_TASK_INFO_, dwFlags), offsetof(_QM_ANDROID_BACKUP, dwTaskFlags),
         offsetof(_QM_ANDROID_BACKUP, szCommands) - offsetof(_QM_ANDROID_BACKUP, dwTaskFlags));
    copy(offsetof(_QM_TASK_INFO_, imageLocation), offsetof(_QM_ANDROID_BACKUP, imageLocation),
         sizeof(_UI_NET_PATH));
    // The two kind codes are adjacent single bytes, copied as a pair.
    copy(offsetof(_QM_TASK_INFO_, cKindCode), offsetof(_QM_ANDROID_BACKUP, cLocationKindCode), 2);
    copy(offsetof(_QM_TASK_INFO_, szComment), offsetof(_QM_ANDROID_BACKUP, szComment),
         sizeof(_QM_ANDROID_BACKUP::szComment));
}

// The stored record of a phone backup task, made from its request.
std::vector<uint8_t> PhoneTaskRecordOf(const uint8_t* q, DWORD cbRequest) {
    // Zero-filled, so fields that the request doesn't supply read as 0.
    std::vector<uint8_t> record(QM_TASK_INFO_SIZE, 0);
    uint8_t* r = record.data();
    TakePhoneRequestFields(r, q);
    const DWORD dwState = QM_TASK_RUNNING;
    std::memcpy(r + offsetof(_QM_TASK_INFO_, dwState), &dwState, sizeof dwState);
    std::memcpy(r + offsetof(_QM_TASK_INFO_, dwContainerSize), &cbRequest, sizeof cbRequest);
    return record;
}

}  // namespace

DWORD CSimCommandPack::GetPhoneDeviceCount(const void* pHeader, DWORD* pCount, DWORD dwZero) {
    DWORD code = 0;
    // Runs even with null arguments, so a bad call is journaled too. A null pCount gives the reply
    // a room of 0.
    if (EnterCall(271, {dwZero}, {CommandHeaderPiece(pHeader)}, pCount, pCount ? sizeof *pCount : 0,
                  code))
        return code;
    if (!pHeader || !pCount) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    *pCount = static_cast<DWORD>(B().Machine().phones.size());
    return 0;
}

DWORD CSimCommandPack::GetPhoneDeviceInfo(const void* pHeader, const DWORD* pIndex, void* pRecord,
                                          DWORD dwZero) {
    // The reply's room is the size named in the header, needed before the call is journaled
    // because a scripted reply is bounded by it as well.
    const size_t room = pHeader ? static_cast<size_t>(CommandSizeOf(pHeader)) : 0;
    DWORD code = 0;
    if (EnterCall(272, {dwZero}, {CommandHeaderPiece(pHeader), {pIndex, sizeof(DWORD)}}, pRecord,
                  pRecord ? room : 0, code))
        return code;
    if (!pHeader || !pIndex || !pRecord || room < kRecordSize) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& phones = B().Machine().phones;
    // Indexes start at 0: with two phones, 0 and 1 are answered and 2 gets 782, as does any index
    // when the list is empty.
    if (*pIndex >= phones.size()) return kIndexOutside;
    std::memcpy(pRecord, &phones[*pIndex], kRecordSize);
    return 0;
}

// The reply is a DWORD count followed by packed records. A list too long for the room is cut short
// and still returns 0.
DWORD CSimCommandPack::GetAllPhoneDeviceInfo(const void* pHeader, DWORD* pCount, void* pBlock,
                                             DWORD dwZero) {
    const UINT64 room = pHeader ? CommandSizeOf(pHeader) : 0;
    DWORD code = 0;
    if (EnterCall(273, {dwZero, pCount ? *pCount : 0}, {CommandHeaderPiece(pHeader)}, pBlock,
                  pBlock ? static_cast<size_t>(room) : 0, code))
        return code;
    if (!pHeader || !pCount || !pBlock || room < sizeof(DWORD)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& phones = B().Machine().phones;
    // The check above keeps this subtraction from wrapping. Room for the count and two and a half
    // records gives 2, so three phones are answered with n = 2; room for the count alone gives 0.
    const UINT64 fit = (room - sizeof(DWORD)) / kRecordSize;
    const auto n = static_cast<DWORD>(std::min<UINT64>(fit, phones.size()));
    auto* p = static_cast<uint8_t*>(pBlock);
    std::memcpy(p, &n, sizeof n);
    for (DWORD i = 0; i < n; ++i)
        std::memcpy(p + sizeof(DWORD) + i * kRecordSize, &phones[i], kRecordSize);
    *pCount = n;
    return 0;
}

DWORD CSimCommandPack::RefreshPhoneDevices(const void* pHeader, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(274, {dwZero}, {CommandHeaderPiece(pHeader)}, nullptr, 0, code)) return code;
    if (!pHeader) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    // The prepared list is used up by the first refresh. Without the reset, a second refresh would
    // install the moved-from list; as it is, later refreshes leave the phones alone.
    if (m.phonesAfterRefresh) {
        m.phones = std::move(*m.phonesAfterRefresh);
        m.phonesAfterRefresh.reset();
    }
    return 0;
}

DWORD CSimCommandPack::StartPhoneBackup(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                        DWORD dwZero) {
    auto s = B().Enter(276, {dwVersion, cbRequest, dwZero}, pRequest, pRequest ? cbRequest : 0);
    if (s && s->bUseCode) return s->dwCode;
    // The record is filled from fixed offsets in the request, so a short one must be refused
    // before that.
    if (!pRequest || cbRequest < QM_ANDROID_BACKUP_SIZE) return kBadParameter;
    SimStoredTask task;
    task.dwOperationType = QM_OPTYPE_PHONE_BACKUP;
    task.record = PhoneTaskRecordOf(static_cast<const uint8_t*>(pRequest), cbRequest);
    // Keeps the whole request, including any bytes after its fixed part.
    task.data.assign(static_cast<const uint8_t*>(pRequest),
                     static_cast<const uint8_t*>(pRequest) + cbRequest);
    return sim_tasks::StoreTaskRecordAndRun(std::move(task));
}

// The phone editor's save: the stored phone task of the record's id takes
// the record and its blobs as its data, and its listed record the fields
// of the request; the state stays.
DWORD CSimCommandPack::SavePhoneBackupTask(DWORD dwVersion, const void* pRecord, DWORD cbRecord,
                                           DWORD dwZero) {
    auto s = B().Enter(280, {dwVersion, cbRecord, dwZero}, pRecord, pRecord ? cbRecord : 0);
    if (s && s->bUseCode) return s->dwCode;
    // The upper bound keeps the stored size within 32 bits: 4294967111 bytes plus 184 is exactly
    // 0xFFFFFFFF, and one byte more would wrap to 0.
    if (!pRecord || cbRecord < QM_ANDROID_BACKUP_SIZE ||
        cbRecord > 0xFFFFFFFFu - kCommandPacketHeader)
        return kBadParameter;
    const auto* q = static_cast<const uint8_t*>(pRecord);
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (SimStoredTask& t : B().Machine().storedTasks) {
        // The length test comes first so that the id comparison can't read past a short record.
        if (t.record.size() < QM_TASK_INFO_SIZE || std::memcmp(t.record.data(), q, sizeof(GUID)))
            continue;
        // An id belonging to another kind of task ends the search before anything is changed.
        if (t.dwOperationType != QM_OPTYPE_PHONE_BACKUP) return kBadParameter;
        t.data.assign(q, q + cbRecord);
        uint8_t* r = t.record.data();
        TakePhoneRequestFields(r, q);
        const DWORD dwSize = cbRecord + kCommandPacketHeader;
        std::memcpy(r + offsetof(_QM_TASK_INFO_, dwContainerSize), &dwSize, sizeof dwSize);
        return 0;
    }
    return kUnknownTask;
}

DWORD CSimCommandPack::StartPhoneRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                         DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(277, {dwVersion, cbRequest, dwZero}, {{pRequest, cbRequest}}, nullptr, 0, code))
        return code;
    if (!pRequest || cbRequest < QM_ANDROID_RESTORE_SIZE) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    // Replaces the request of an earlier restore; just the latest is kept.
    B().Machine().phoneRestoreRequest.assign(static_cast<const uint8_t*>(pRequest),
                                             static_cast<const uint8_t*>(pRequest) + cbRequest);
    SimOperation op;
    // Selects the longer progress sequence, 0, 20, 40, 60, 80 and 100 percent, instead of 0, 50
    // and 100.
    op.bTaskRun = true;
    // Overwrites an earlier operation of this type, so a stop or progress left from it doesn't
    // carry over.
    B().Machine().operations[QM_OPTYPE_PHONE_RESTORE] = op;
    return 0;
}

DWORD CSimCommandPack::PushInstallPhoneAgent(const void* pHeader, const void* pRecord,
                                             void* pAnswer, DWORD dwZero) {
    const size_t room = pHeader ? static_cast<size_t>(CommandSizeOf(pHeader)) : 0;
    DWORD code = 0;
    if (EnterCall(278, {dwZero}, {CommandHeaderPiece(pHeader), {pRecord, kRecordSize}}, pAnswer,
                  pAnswer ? room : 0, code))
        return code;
    if (!pHeader || !pRecord || !pAnswer || room < kRecordSize) return kBadParameter;
    ANDROID_DEVICE_INFO asked;
    std::memcpy(&asked, pRecord, sizeof asked);
    const std::u16string serial = sim_slots::FieldText(asked.Serial);
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (ANDROID_DEVICE_INFO& phone : B().Machine().phones) {
        // The serial alone identifies the phone; other fields of the caller's record are ignored,
        // and the first match is taken.
        if (sim_slots::FieldText(phone.Serial) != serial) continue;
        // Set in the model before the copy, so both this answer and later phone queries show it,
        // until a refresh replaces the list.
        phone.cBackEnd1116[0] = 1;
        std::memcpy(pAnswer, &phone, kRecordSize);
        return 0;
    }
    return kNotFound;
}
