// The log slots of the simulated command pack, answered from the model's log
// records (SimLogs.h). A page is never written beyond the room its header
// names; each open query keeps its own cursor, so a page late in a long list
// costs what an early one does.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "IUILogManager.h"

namespace {

using namespace sim_slots;

// Pages through the log records with one cursor per selector, an index into the record list held
// in the model. Slot 138 puts the cursor at the first record, slot 139 goes on from where the last
// page stopped, and slot 134 drops it, after which 139 finds nothing to continue. Slot 140 removes
// records by the same id form the pages hand out. Each slot lets EnterCall answer first; the model
// is touched only after that, under its lock.
constexpr DWORD kBadParameter = 87;

// A stamp as a number that orders like the time it names.
uint64_t StampOrder(uint64_t u64Stamp) {
    _UI_LOG_STAMP s;
    std::memcpy(&s, &u64Stamp, sizeof s);
    // The fields are packed from year down to second, eight bits apart, so comparing two results
    // compares the year first and the second last. The raw stamp is only a byte layout and must
    // not be compared as a number.
    return (uint64_t{s.wYear} << 40) | (uint64_t{s.cMonth} << 32) | (uint64_t{s.cDay} << 24) |
           (uint64_t{s.cHour} << 16) | (uint64_t{s.cMinute} << 8) | s.cSecond;
}

// Decides whether a record belongs to a query. The record's nTask must be a valid index into
// logs.tasks, as it is used unchecked.
bool Selects(const SimLogs& logs, const _UI_LOG_SELECTOR& sel, const SimLogEntry& e) {
    switch (sel.dwKind) {
        case 1:
            return std::memcmp(logs.tasks[e.nTask].id.data(), sel.cValues, 16) == 0;
        case 2:
        // Both ends are included: from 2026-12-21 22:00:00 to 2026-12-22 09:30:00 selects the
        // default records 2 and 3. A range whose start lies after its end selects nothing.
        case 3: {
            uint64_t from = 0, to = 0;
            std::memcpy(&from, sel.cValues, 8);
            std::memcpy(&to, sel.cValues + 8, 8);
            const uint64_t t = StampOrder(e.u64Stamp);
            return StampOrder(from) <= t && t <= StampOrder(to);
        }
        // An unlisted kind, 0 included, is no error and selects every record.
        default:
            return true;
    }
}

// Copies at most N - 1 characters and writes no terminator itself, so the field must be zeroed
// beforehand, as FillRecord does.
template <size_t N>
void PutText(WCHAR (&field)[N], const std::u16string& text) {
    const size_t cch = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), cch * sizeof(WCHAR));
}

void FillRecord(const SimLogs& logs, const SimLogEntry& e, _QM_LOG_RECORD& r) {
    // AnswerPage reuses one record for the whole page; without this clearing, the tail of a longer
    // text would show behind a shorter one.
    std::memset(&r, 0, sizeof r);
    const SimLogTask& task = logs.tasks[e.nTask];
    r.dwState = e.dwState;
    r.dwResult = e.dwResult;
    r.dwOperation = e.dwOperation;
    std::memcpy(&r.stamp, &e.u64Stamp, sizeof r.stamp);
    std::memcpy(r.taskId, task.id.data(), 16);
    // The number fills the first eight bytes of the id and the rest stay zero, which is the form
    // LogQuery140 accepts.
    std::memcpy(r.recordId, &e.u64Id, sizeof e.u64Id);
    PutText(r.szName, task.name);
    PutText(r.szText, task.text);
    r.cFlag = e.cFlag;
}

// The raw bytes are the key, so selectors that differ in any byte have separate cursors, even if
// their kind ignores that byte.
std::string KeyOf(const _UI_LOG_SELECTOR& sel) {
    return std::string(reinterpret_cast<const char*>(&sel), sizeof sel);
}

// One page of a query: opened anew by slot 138, continued by slot 139.
DWORD AnswerPage(DWORD dwSlot, const void* pHeader, const void* pRequest, void* pReply,
                 DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    if (EnterCall(dwSlot, {dwZero},
                  {CommandHeaderPiece(pHeader), {pRequest, sizeof(_QM_LOG_QUERY_REQUEST)}}, pReply,
                  static_cast<size_t>(u64Room), code))
        return code;
    // A room below one DWORD is refused here, which also keeps the subtraction below from
    // wrapping.
    if (!pHeader || !pRequest || !pReply || u64Room < sizeof(DWORD)) return kBadParameter;
    _QM_LOG_QUERY_REQUEST req;
    std::memcpy(&req, pRequest, sizeof req);
    // Only whole records count: room for the count and two and a half records gives 2.
    const UINT64 u64Fits = (u64Room - sizeof(DWORD)) / sizeof(_QM_LOG_RECORD);
    const UINT64 u64Want = std::min<UINT64>(req.dwCapacity, u64Fits);
    auto& backend = CSimBackend::Get();
    std::lock_guard<std::mutex> g(backend.ModelLock());
    auto& logs = backend.Machine().logs;
    const std::string key = KeyOf(req.selector);
    auto it = logs.cursors.find(key);
    // Slot 138 sets an existing cursor back to 0; slot 139 without a cursor returns the end code
    // and leaves the reply unwritten.
    if (dwSlot == 138)
        it = logs.cursors.insert_or_assign(key, size_t{0}).first;
    else if (it == logs.cursors.end())
        return QM_LOG_PAGE_END;
    size_t next = it->second;
    auto* pOut = static_cast<uint8_t*>(pReply);
    DWORD n = 0;
    _QM_LOG_RECORD record;
    while (next < logs.records.size() && n < u64Want) {
        // The index moves on before the selector is tested, so skipped records are not looked at
        // again by the next page.
        const SimLogEntry& e = logs.records[next++];
        if (!Selects(logs, req.selector, e)) continue;
        FillRecord(logs, e, record);
        std::memcpy(pOut + sizeof(DWORD) + size_t{n} * sizeof record, &record, sizeof record);
        ++n;
    }
    while (next < logs.records.size() && !Selects(logs, req.selector, logs.records[next])) ++next;
    // The cursor now rests on the next matching record or at the end, never on one the selector
    // would skip.
    it->second = next;
    std::memcpy(pOut, &n, sizeof n);
    // The end code can come with records. The seven default records, asked for three at a time
    // with no filter and enough room, come as 3, 3 and 1, and the third page already returns it.
    return next >= logs.records.size() ? QM_LOG_PAGE_END : 0;
}

}  // namespace

SimLogs SimDefaultLogs() {
    SimLogs logs;
    auto id = [](uint8_t b) {
        std::array<uint8_t, 16> a{};
        a.fill(b);
        return a;
    };
    // Records refer to tasks by position in this list, so putting a task in the middle means
    // renumbering nTask below.
    logs.tasks = {{id(0x11), u"System backup", u"The disk image was written"},
                  {id(0x22), u"Documents", u"The files were backed up"},
                  {id(0x33), u"Restore of D:", u"The partition was restored"},
                  {id(0x44), u"Disk clone", u"The disk was cloned"},
                  {id(0x00), u"", u"The service started"}};
    // nTask, state, result, operation, stamp, id, flag
    logs.records = {
        {0, 0, 0, 1, SimLogStamp(2026, 12, 20, 22, 0, 0), 1, 0},
        {0, 0, 0, 1, SimLogStamp(2026, 12, 21, 22, 0, 0), 2, 0},
        {1, 1, 0x17026, 56, SimLogStamp(2026, 12, 22, 9, 30, 0), 3, 0},
        {1, 2, 0x1700D, 56, SimLogStamp(2026, 12, 23, 9, 30, 0), 4, 0},
        {2, 0, 0, 2, SimLogStamp(2026, 12, 24, 14, 5, 0), 5, 1},
        {3, 0, 0, 93, SimLogStamp(2026, 12, 25, 8, 0, 0), 6, 0},
        {4, 0, 0, 30, SimLogStamp(2026, 12, 26, 7, 0, 0), 7, 0},
    };
    return logs;
}

DWORD CSimCommandPack::LogQuery134(DWORD dwStamp, const void* pSelector, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(134, {dwStamp, dwZero}, {{pSelector, sizeof(_UI_LOG_SELECTOR)}}, nullptr, 0,
                  code))
        return code;
    if (!pSelector) return kBadParameter;
    _UI_LOG_SELECTOR sel;
    std::memcpy(&sel, pSelector, sizeof sel);
    std::lock_guard<std::mutex> g(B().ModelLock());
    // Erasing a cursor that does not exist is no error, so closing twice also returns 0.
    B().Machine().logs.cursors.erase(KeyOf(sel));
    // A task's event query ends the same way (SlotsTaskHistory.cpp).
    const auto* p = static_cast<const uint8_t*>(pSelector) + sizeof(DWORD);
    // The event cursor's key is the sixteen bytes after the selector's leading DWORD. It is erased
    // whatever the selector's kind.
    B().Machine().eventCursors.erase(std::vector<uint8_t>(p, p + sizeof(GUID)));
    return 0;
}

// Changes nothing in the model: the result is the script's code or 0.
DWORD CSimCommandPack::LogQuery135(DWORD dwStamp, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(135, {dwStamp, dwZero}, {}, nullptr, 0, code)) return code;
    return 0;
}

DWORD CSimCommandPack::LogQuery136(const void* pHeader, void* pValue, DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    // The reply room is capped at one DWORD, as no more than that is written.
    if (EnterCall(136, {dwZero}, {CommandHeaderPiece(pHeader)}, pValue,
                  static_cast<size_t>(std::min<UINT64>(u64Room, sizeof(DWORD))), code))
        return code;
    if (!pHeader || !pValue || u64Room < sizeof(DWORD)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const DWORD v = B().Machine().logs.dwValue136;
    std::memcpy(pValue, &v, sizeof v);
    return 0;
}

DWORD CSimCommandPack::LogExecute(DWORD dwVersion, const void* pExport, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(137, {dwVersion, dwZero}, {{pExport, sizeof(_QM_LOG_EXPORT)}}, nullptr, 0, code))
        return code;
    if (!pExport) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pExport);
    std::lock_guard<std::mutex> g(B().ModelLock());
    // Keeps a byte copy of the request in place of the one before it; no export is carried out
    // here.
    B().Machine().logs.lastExport.emplace(p, p + sizeof(_QM_LOG_EXPORT));
    return 0;
}

DWORD CSimCommandPack::LogQuery138(const void* pHeader, const void* pRequest, void* pReply,
                                   DWORD dwZero) {
    return AnswerPage(138, pHeader, pRequest, pReply, dwZero);
}

DWORD CSimCommandPack::LogQuery139(const void* pHeader, const void* pRequest, void* pReply,
                                   DWORD dwZero) {
    return AnswerPage(139, pHeader, pRequest, pReply, dwZero);
}

DWORD CSimCommandPack::LogQuery140(DWORD dwStamp, const void* pRequest, DWORD dwZero) {
    DWORD count = 0;
    // The count is needed before EnterCall, because it sets how many bytes are journaled. A count
    // of 2 means 4 bytes plus two ids, all of which the caller must supply.
    if (pRequest) std::memcpy(&count, pRequest, sizeof count);
    DWORD code = 0;
    // Journaled with its count and at most the ids it names.
    const size_t cb = pRequest ? sizeof(DWORD) + size_t{count} * QM_LOG_ID_SIZE : 0;
    if (EnterCall(140, {dwStamp, dwZero}, {{pRequest, cb}}, nullptr, 0, code)) return code;
    if (!pRequest) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRequest) + sizeof(DWORD);
    std::lock_guard<std::mutex> g(B().ModelLock());
    auto& records = B().Machine().logs.records;
    for (DWORD i = 0; i < count; ++i) {
        uint8_t id[QM_LOG_ID_SIZE];
        std::memcpy(id, p + size_t{i} * QM_LOG_ID_SIZE, sizeof id);
        uint64_t u64Id = 0;
        std::memcpy(&u64Id, id, sizeof u64Id);
        // Record ids have zeros in bytes 8 to 15, so an id with anything else there can match none
        // and is passed over.
        if (std::any_of(id + 8, id + 16, [](uint8_t b) { return b != 0; })) continue;
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const SimLogEntry& e) { return e.u64Id == u64Id; });
        // An unknown id is ignored, and so is one given twice, since its record is gone by the
        // second time.
        if (it != records.end()) records.erase(it);
    }
    return 0;
}
