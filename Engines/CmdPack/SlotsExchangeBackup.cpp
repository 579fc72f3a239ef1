// Exchange backup slots of the simulated command pack: the account check
// (slot 166, against SimMachine::exchangeAccounts), the starts of a database
// and a mailbox backup (slots 171 and 227: the container's task is stored
// and runs as operation type 26 or 34) and their size calculations (slots
// 174 and 230: operation type 29 with the states of the model's
// `sizeCalculation`, sized from the live server's nodes the filter items
// name) and the saves of the schedule editors (slots 173 and 229: the
// stored task of the id replaced, so 103, 104 and 108/109 follow). The
// model is described in SimMachine.h.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimTasks.h"
#include "ExchangeBackupRecords.h"
#include "FilterBlob.h"
#include "ProgressInfo.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kBadParameter = 87;
constexpr DWORD kLogonFailure = 1326;
constexpr DWORD kDatabaseBackupType = 26;
constexpr DWORD kMailboxBackupType = 34;
constexpr DWORD kUnknownTask = 657;
constexpr DWORD kCommandPacketHeader = 184;

// Copies the bytes because the offset may not be aligned. There is no bounds check, so the caller
// must know that four bytes are present at that offset.
DWORD U32At(const uint8_t* p, size_t at) {
    DWORD v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// A wide text of a record, read within its field.
std::u16string TextAt(const uint8_t* p, size_t at, size_t cch) {
    std::u16string text;
    // Stops at the first null or after cch characters, so a field filled to its end needs no
    // terminator. The caller must make sure the whole field lies within the record.
    for (size_t i = 0; i < cch; ++i) {
        char16_t c;
        std::memcpy(&c, p + at + i * sizeof c, sizeof c);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

// The bytes of the live nodes the items of a filter blob name (every node
// of a name counted once per item naming it); the blob is read within `cb`.
UINT64 SizeOfItems(const uint8_t* pBlob, size_t cb) {
    // A blob without a full header counts as 0 bytes and not as an error, so the calculation still
    // starts.
    if (cb < QM_FILTER_HEADER_SIZE) return 0;
    const UINT64 start = U32At(pBlob, offsetof(FilterBlob, dwStart));
    // The blob states its own end, which is cut to the bytes received so that a larger value
    // cannot lead the loop past them.
    const UINT64 end = std::min<UINT64>(U32At(pBlob, offsetof(FilterBlob, dwEnd)), cb);
    UINT64 total = 0;
    // The model is read here without taking the lock; StartSizeCalculation already holds it.
    const SimMachine& m = CSimBackend::Get().Machine();
    // The position is 64 bits wide, so adding an item's size to a start near the 32-bit limit does
    // not wrap. An item only partly inside the range is left out.
    for (UINT64 at = start; at + QM_FILTER_ITEM_SIZE <= end; at += QM_FILTER_ITEM_SIZE) {
        const std::u16string name =
            TextAt(pBlob, static_cast<size_t>(at) + QM_FILTER_ITEM_NAME_AT, QM_FILTER_ITEM_NAME_CHARS);
        // An empty name adds nothing. If two nodes of 100 and 50 bytes share a name and two items
        // give that name, the total is 300.
        for (const SimLiveExchangeNode& n : m.liveExchange)
            if (!name.empty() && n.name == name) total += n.u64Size;
    }
    return total;
}

// Slots 174 and 230: a new calculation of type 29.
DWORD StartSizeCalculation(const void* pRequest, DWORD cbRequest) {
    // The filter blob follows a fixed-size front part. This check also keeps the subtraction that
    // yields the blob's length from wrapping.
    if (!pRequest || cbRequest < QM_EXCHANGE_SIZE_REQUEST_SIZE) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRequest);
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    SimMachine& m = CSimBackend::Get().Machine();
    SimOperation op;
    // This assignment has to come first, because the next line writes the size through
    // op.sizeCalculation.
    op.sizeCalculation = m.sizeCalculation;
    op.sizeCalculation->u64Size = SizeOfItems(p + QM_EXCHANGE_SIZE_REQUEST_SIZE,
                                              cbRequest - QM_EXCHANGE_SIZE_REQUEST_SIZE);
    // The operation is stored once it is complete and replaces an earlier one of this type, so a
    // second request starts over.
    m.operations[QM_OPTYPE_EXCHANGE_CALC_SIZE] = op;
    return 0;
}

// Slots 173 and 229: the stored task of part 1's id takes the container as
// its data and, in its record, the name, schedule, image location, image
// password and comment (from the moved tail); 992 the data's size + 184.
DWORD ReplaceStoredAppTask(const void* pContainer, DWORD cbContainer, DWORD cbRecord) {
    std::map<DWORD, std::vector<uint8_t>> parts;
    // A null container is passed on with length 0, whatever length the caller gave.
    if (!sim_tasks::ParseTaskContainer(pContainer, pContainer ? cbContainer : 0, parts))
        return kBadParameter;
    const auto request = parts.find(1);
    // cbRecord is the plain or the extended record's size, depending on the slot. The copies below
    // read at fixed offsets in this part and rely on the check.
    if (request == parts.end() || request->second.size() < cbRecord) return kBadParameter;
    // This points into the local map, which must stay alive and unchanged until the last copy is
    // done.
    const uint8_t* q = request->second.data();
    using XB = _QM_EXCHANGE_BACKUP;
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    for (SimStoredTask& t : CSimBackend::Get().Machine().storedTasks) {
        // The id is compared as the first 16 bytes of both records. The size test comes first and
        // also covers the writes into the record below, so shorter stored records are passed over.
        if (t.record.size() < QM_TASK_INFO_SIZE || std::memcmp(t.record.data(), q, sizeof(GUID)))
            continue;
        const auto* p = static_cast<const uint8_t*>(pContainer);
        // The raw bytes and the parsed parts are replaced together, so that both describe the same
        // container.
        t.data.assign(p, p + cbContainer);
        t.parts = parts;
        uint8_t* r = t.record.data();
        // The lengths of the text and location copies come from the request's fields, so the
        // matching fields of the task record must be at least as wide. Fields not copied here,
        // such as dwFlags, keep their stored values.
        std::memcpy(r + offsetof(_QM_TASK_INFO_, szTaskName), q + offsetof(XB, szTaskName),
                    sizeof(XB::szTaskName));
        std::memcpy(r + offsetof(_QM_TASK_INFO_, schedule), q + offsetof(XB, schedule),
                    sizeof(ScheduleBlock));
        std::memcpy(r + offsetof(_QM_TASK_INFO_, imageLocation), q + offsetof(XB, imageLocation),
                    sizeof(XB::imageLocation));
        std::memcpy(r + offsetof(_QM_TASK_INFO_, szImagePassword), q + offsetof(XB, szImagePassword),
                    sizeof(XB::szImagePassword));
        std::memcpy(r + offsetof(_QM_TASK_INFO_, szComment), q + offsetof(XB, szComment),
                    sizeof(XB::szComment));
        // A container of 1000 bytes is recorded as 1184.
        const DWORD dwSize = cbContainer + kCommandPacketHeader;
        std::memcpy(r + offsetof(_QM_TASK_INFO_, dwContainerSize), &dwSize, sizeof dwSize);
        return 0;
    }
    return kUnknownTask;
}

}  // namespace

// Builds the request part for a task from its info record: the backup record with a filter blob of
// one item right behind it. Kinds 10 to 13 give a database backup and 14 to 17 a mailbox backup;
// for other kinds the result is empty.
std::vector<uint8_t> sim_tasks::ExchangeTaskPart(const _QM_TASK_INFO_& q) {
    const DWORD dwType = q.schedule.dwKind;
    if (dwType < 10 || dwType > 17) return {};
    const bool bMailbox = dwType >= 14;
    // The record starts zeroed, so fields that are not set below go out as zeros.
    _QM_EXCHANGE_BACKUP_EX record{};
    _QM_EXCHANGE_BACKUP& r = record.record;
    r.taskId = q.taskId;
    std::memcpy(r.szTaskName, q.szTaskName, sizeof r.szTaskName);
    r.dwTaskFlags = q.dwFlags;
    r.schedule = q.schedule;
    r.imageLocation = q.imageLocation;
    r.cLocationKindCode = q.cKindCode;
    std::memcpy(r.szComment, q.szComment, sizeof r.szComment);
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    // The plain record is the front of the extended one, so one buffer serves both kinds and only
    // the length differs. Kind 12 takes sizeof r, kind 15 sizeof record.
    std::vector<uint8_t> part(p, p + (bMailbox ? sizeof record : sizeof r));
    const std::vector<uint8_t> blob =
        OneItemFilterBlob(bMailbox ? u"Alice Archer" : u"Mailbox Database");
    part.insert(part.end(), blob.begin(), blob.end());
    return part;
}

std::vector<uint8_t> sim_tasks::OneItemFilterBlob(const std::u16string& item) {
    const DWORD cbBlob = QM_FILTER_HEADER_SIZE + QM_FILTER_ITEM_SIZE;
    // The blob is zeroed at its full size, which leaves the unused bytes of the item zero and ends
    // the name.
    std::vector<uint8_t> blob(cbBlob, 0);
    // The words are the magic, the position of the first item, the size of the whole blob, and the
    // number of items.
    const DWORD head[4] = {QM_FILTER_MAGIC, QM_FILTER_HEADER_SIZE, cbBlob, 1};
    std::memcpy(blob.data(), head, sizeof head);
    // A longer name is cut to one character less than its field, so that a terminator remains.
    std::memcpy(blob.data() + QM_FILTER_HEADER_SIZE + QM_FILTER_ITEM_NAME_AT, item.c_str(),
                std::min<size_t>(item.size(), QM_FILTER_ITEM_NAME_CHARS - 1) * sizeof(char16_t));
    return blob;
}

// Looks for the given user and password among the model's Exchange accounts. The two texts are
// taken out of the record before the lock is needed.
DWORD CSimCommandPack::ExchangeOp166(DWORD dwStamp, const void* pRecord, DWORD dwZero1,
                                     DWORD dwZero2) {
    // The call is entered before the null check, so a null record is passed with size 0.
    auto s = B().Enter(166, {dwStamp, dwZero1, dwZero2}, pRecord,
                       pRecord ? sizeof(ExchangeAccountCheck) : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRecord) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRecord);
    const std::u16string user =
        TextAt(p, offsetof(ExchangeAccountCheck, szUserName), QM_NET_USER_CHARS);
    const std::u16string password = TextAt(p, offsetof(ExchangeAccountCheck, szPassword), 64);
    std::lock_guard<std::mutex> g(B().ModelLock());
    // An empty user name matches no account. The search goes on after a mismatch, so a user listed
    // twice with different passwords is accepted with either one.
    for (const SimNetAccount& a : B().Machine().exchangeAccounts)
        if (!user.empty() && a.user == user && (password.empty() || a.password == password))
            return 0;
    // An unknown user and a wrong password get the same code.
    return kLogonFailure;
}

// Passes the plain record's size as the least that the container's request must hold. dwVersion
// and dwZero go only into the call's entry.
DWORD CSimCommandPack::StartExchangeBackup(DWORD dwVersion, const void* pContainer,
                                           DWORD cbContainer, DWORD dwZero) {
    auto s =
        B().Enter(171, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    // An entry that carries a code ends the call here, so no task is stored and no operation
    // starts.
    if (s && s->bUseCode) return s->dwCode;
    return sim_tasks::StoreAppTaskAndRun(pContainer, cbContainer, QM_EXCHANGE_BACKUP_SIZE,
                                         QM_EXCHANGE_AREA_SHIFT, kDatabaseBackupType);
}

// Takes the same kind of container as slot 171, but updates a task that must already be stored and
// starts no operation.
DWORD CSimCommandPack::ExchangeScheduleOp173(DWORD dwVersion, const void* pContainer,
                                             DWORD cbContainer, DWORD dwZero) {
    auto s =
        B().Enter(173, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    if (s && s->bUseCode) return s->dwCode;
    return ReplaceStoredAppTask(pContainer, cbContainer, QM_EXCHANGE_BACKUP_SIZE);
}

// Shares its work with slot 230, so whichever of the two is called later replaces the running
// calculation.
DWORD CSimCommandPack::ExchangeOp174(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                     DWORD dwZero) {
    auto s = B().Enter(174, {dwVersion, cbRequest, dwZero}, pRequest, pRequest ? cbRequest : 0);
    if (s && s->bUseCode) return s->dwCode;
    return StartSizeCalculation(pRequest, cbRequest);
}

// Differs from slot 171 in the extended record's size and in the operation type, so a container
// holding only the plain record does not meet its size.
DWORD CSimCommandPack::StartExchangeMailBackup(DWORD dwVersion, const void* pContainer,
                                               DWORD cbContainer, DWORD dwZero) {
    auto s =
        B().Enter(227, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    if (s && s->bUseCode) return s->dwCode;
    return sim_tasks::StoreAppTaskAndRun(pContainer, cbContainer, QM_EXCHANGE_BACKUP_EX_SIZE,
                                         QM_EXCHANGE_AREA_SHIFT, kMailboxBackupType);
}

// Requires the extended record, though the fields it copies into the stored task all come from the
// plain front part.
DWORD CSimCommandPack::ExchangeMailScheduleOp229(DWORD dwVersion, const void* pContainer,
                                                 DWORD cbContainer, DWORD dwZero) {
    auto s =
        B().Enter(229, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    if (s && s->bUseCode) return s->dwCode;
    return ReplaceStoredAppTask(pContainer, cbContainer, QM_EXCHANGE_BACKUP_EX_SIZE);
}

DWORD CSimCommandPack::ExchangeMailOp230(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                         DWORD dwZero) {
    auto s = B().Enter(230, {dwVersion, cbRequest, dwZero}, pRequest, pRequest ? cbRequest : 0);
    // A code from the entry leaves the previous size calculation in the model untouched.
    if (s && s->bUseCode) return s->dwCode;
    return StartSizeCalculation(pRequest, cbRequest);
}
