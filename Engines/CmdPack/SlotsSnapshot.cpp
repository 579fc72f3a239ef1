// The system snapshot slots of the simulated command pack, answered from the
// model's snapshots (SimSnapshots.h). A reply is never written beyond the
// size its header names; the mode requests are journaled whole.
#include <algorithm>
#include <cstring>
#include <memory>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "IUISysSnapshot.h"

namespace {

using namespace sim_slots;

// Every slot here first goes through EnterCall, and a true result ends the call with the code set
// there, before the arguments are checked. The query slots then copy from the model's snapshot
// list under the model lock, CreateSnapshot appends to that list, and ListSnapshots keeps a list
// sent by the caller without changing the model's own. The mode slots and CreateSnapshot reset one
// shared entry in the operations table. The remaining slots pass their pointers on as numbers and
// leave the model alone.
constexpr DWORD kBadParameter = 87;
constexpr DWORD kSnapshotOperationType = IUISysSnapshot::kTypeId;

// Turns the address into a number for the argument list; the memory behind it is not read, so null
// simply becomes a null value.
UINT64 PointerValue(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

template <size_t N>
void PutText(WCHAR (&field)[N], const std::u16string& text) {
    // One unit is held back and no terminator is written, so the field must be zeroed beforehand.
    // Ten characters for a field of 8 are cut to 7, and the eighth unit stays zero.
    const size_t cch = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), cch * sizeof(WCHAR));
}

SnapshotEntry EntryOf(const SimSnapshot& s) {
    // The zeroing supplies the terminators PutText relies on, and SnapshotOp146 copies the whole
    // entry out, fields not set here included.
    SnapshotEntry e{};
    e.dwValue0 = s.dwId;
    e.dwValue4 = s.dwValue4;
    e.dwValue8 = s.dwValue8;
    e.u64Value12 = s.u64Size;
    PutText(e.szName, s.name);
    PutText(e.szComment, s.comment);
    return e;
}

// A mode request: journaled whole; it starts the snapshot operation anew.
DWORD RunMode(DWORD dwSlot, DWORD dwVersion, const void* pRequest, size_t cbRequest, DWORD dwZero1,
              DWORD dwZero2) {
    DWORD code = 0;
    if (EnterCall(dwSlot, {dwVersion, dwZero1, dwZero2}, {{pRequest, cbRequest}}, nullptr, 0, code))
        return code;
    // Tested after EnterCall, so a call with a null request is still entered; it leaves the
    // operations table as it was.
    if (!pRequest) return kBadParameter;
    auto& backend = CSimBackend::Get();
    std::lock_guard<std::mutex> g(backend.ModelLock());
    // Indexing creates the entry when it is absent and otherwise overwrites it, so nothing of an
    // earlier run survives.
    backend.Machine().operations[kSnapshotOperationType] = SimOperation{};
    return 0;
}

// A forward: journaled with the pointers' values (the records are the GUI's).
DWORD Forward(DWORD dwSlot, const void* pHeader, std::vector<UINT64> args) {
    DWORD code = 0;
    if (EnterCall(dwSlot, std::move(args), {CommandHeaderPiece(pHeader)}, nullptr, 0, code))
        return code;
    // The header alone decides the result; a null among the forwarded pointers is accepted because
    // they are never read here.
    return pHeader ? 0 : kBadParameter;
}

}  // namespace

SimSnapshots SimDefaultSnapshots() {
    SimSnapshots s;
    // The ids matter to CreateSnapshot, which continues from the highest: with this list the next
    // snapshot gets 3.
    s.list = {{1, 0, 1, 0x2C0000000ull, u"Before update", u"Taken before the system update"},
              {2, 0, 1, 0x0C8000000ull, u"Weekly", u""}};
    return s;
}

// Replies with a DWORD count followed by fixed-size entries, each starting with one snapshot's
// size.
DWORD CSimCommandPack::SnapshotQuery142(const void* pHeader, DWORD dwRoom, void* pReply,
                                        DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    // The cap applies to the reply size given to EnterCall; the copying below is bounded by
    // u64Room itself.
    if (EnterCall(142, {dwRoom, dwZero}, {CommandHeaderPiece(pHeader)}, pReply,
                  static_cast<size_t>(std::min<UINT64>(u64Room, QM_SNAPSHOT_VALUE_REPLY_SIZE)),
                  code))
        return code;
    // Room for the count has to be proven before the subtraction below, which would otherwise wrap
    // to a huge unsigned number.
    if (!pHeader || !pReply || u64Room < sizeof(DWORD)) return kBadParameter;
    const UINT64 u64Fits = (u64Room - sizeof(DWORD)) / QM_SNAPSHOT_VALUE_ENTRY_SIZE;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& list = B().Machine().snapshots.list;
    const DWORD n = static_cast<DWORD>(list.size());
    auto* pOut = static_cast<uint8_t*>(pReply);
    // The count is the full length of the list, even when fewer entries follow. With two snapshots
    // and dwRoom 1, the reply says 2 but carries one entry.
    std::memcpy(pOut, &n, sizeof n);
    const size_t nWritten =
        static_cast<size_t>(std::min<UINT64>({UINT64{dwRoom}, u64Fits, UINT64{n}}));
    // Entries begin right after the four-byte count, so the sizes may be unaligned and are copied
    // bytewise.
    for (size_t i = 0; i < nWritten; ++i)
        std::memcpy(pOut + sizeof(DWORD) + i * QM_SNAPSHOT_VALUE_ENTRY_SIZE, &list[i].u64Size,
                    sizeof(UINT64));
    return 0;
}

// Takes no part in the model: once EnterCall lets it through, it succeeds whatever the pointers
// are.
DWORD CSimCommandPack::SnapshotOp143(DWORD dwVersion, void* pZero, void* pArg, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(143, {dwVersion, PointerValue(pZero), PointerValue(pArg), dwZero}, {}, nullptr, 0,
                  code))
        return code;
    return 0;
}

// Writes just the number of snapshots, which lets a caller size its buffer for SnapshotOp146.
DWORD CSimCommandPack::SnapshotOp145(const void* pHeader, void* pCount, DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    if (EnterCall(145, {dwZero}, {CommandHeaderPiece(pHeader)}, pCount,
                  static_cast<size_t>(std::min<UINT64>(u64Room, sizeof(DWORD))), code))
        return code;
    if (!pHeader || !pCount || u64Room < sizeof(DWORD)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const DWORD n = static_cast<DWORD>(B().Machine().snapshots.list.size());
    std::memcpy(pCount, &n, sizeof n);
    return 0;
}

// Fills the reply with whole SnapshotEntry records from its first byte, with no count in front,
// unlike SnapshotQuery142.
DWORD CSimCommandPack::SnapshotOp146(const void* pHeader, DWORD dwCount, void* pReply,
                                     DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    if (EnterCall(146, {dwCount, dwZero}, {CommandHeaderPiece(pHeader)}, pReply,
                  static_cast<size_t>(u64Room), code))
        return code;
    // A null reply is tolerated when the header leaves no room, since n is then 0 and the loop
    // never runs.
    if (!pHeader || (!pReply && u64Room)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& list = B().Machine().snapshots.list;
    // The division drops a partial entry at the end. A dwCount of 5, room for three and a half
    // entries and two snapshots give n = 2.
    const size_t n = static_cast<size_t>(
        std::min<UINT64>({UINT64{dwCount}, u64Room / sizeof(SnapshotEntry), UINT64{list.size()}}));
    for (size_t i = 0; i < n; ++i) {
        const SnapshotEntry e = EntryOf(list[i]);
        std::memcpy(static_cast<uint8_t*>(pReply) + i * sizeof e, &e, sizeof e);
    }
    return 0;
}

// The caller passes no length, so pRequest must point to at least a full request structure; the
// same holds for the other two modes.
DWORD CSimCommandPack::SnapshotRunMode3(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                        DWORD dwZero2) {
    return RunMode(147, dwVersion, pRequest, sizeof(_SNAPSHOT_MODE3_REQUEST), dwZero1, dwZero2);
}

DWORD CSimCommandPack::ListSnapshots(DWORD dwVersion, const void* pList, DWORD cbList,
                                     DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(148, {dwVersion, cbList, dwZero}, {{pList, cbList}}, nullptr, 0, code))
        return code;
    DWORD dwCount = 0;
    if (!pList || cbList < sizeof dwCount) return kBadParameter;
    std::memcpy(&dwCount, pList, sizeof dwCount);
    // The length must match exactly: a count of 0 needs cbList to be 4. The product is 64-bit, so
    // a huge count cannot wrap round to a small length.
    if (cbList != sizeof dwCount + UINT64{dwCount} * sizeof(SnapshotEntry)) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pList);
    std::lock_guard<std::mutex> g(B().ModelLock());
    // Keeps the raw bytes, count included, in place of the previous list sent.
    B().Machine().snapshots.lastListSent = std::vector<uint8_t>(p, p + cbList);
    return 0;
}

DWORD CSimCommandPack::SnapshotOp149(const void* pHeader, void* pRecord, DWORD dwZero) {
    return Forward(149, pHeader, {PointerValue(pRecord), dwZero});
}

DWORD CSimCommandPack::CreateSnapshot(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                      DWORD dwZero2) {
    DWORD code = 0;
    if (EnterCall(150, {dwVersion, dwZero1, dwZero2},
                  {{pRequest, sizeof(_SNAPSHOT_CREATE_REQUEST)}}, nullptr, 0, code))
        return code;
    if (!pRequest) return kBadParameter;
    auto request = std::make_unique<_SNAPSHOT_CREATE_REQUEST>();
    std::memcpy(request.get(), pRequest, sizeof *request);
    SimSnapshot s;
    s.name = FieldText(request->szName);
    s.comment = FieldText(request->szComment);
    // Refused before the lock is taken, so a nameless request changes nothing in the model.
    if (s.name.empty()) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimSnapshots& snapshots = B().Machine().snapshots;
    // Finds the highest id in use, and the increment below makes the new one unique. Ids 1 and 5
    // give 6; gaps are not filled.
    for (const SimSnapshot& other : snapshots.list) s.dwId = std::max(s.dwId, other.dwId);
    ++s.dwId;
    s.dwValue8 = 1;
    // The size comes from the model's setting, not from the request.
    s.u64Size = snapshots.u64NewSize;
    snapshots.list.push_back(std::move(s));
    // Resets the same entry as RunMode, under the same lock as the append, so the new snapshot and
    // its operation appear together.
    B().Machine().operations[kSnapshotOperationType] = SimOperation{};
    return 0;
}

DWORD CSimCommandPack::SnapshotRunMode2(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                        DWORD dwZero2) {
    return RunMode(151, dwVersion, pRequest, sizeof(_SNAPSHOT_MODE2_REQUEST), dwZero1, dwZero2);
}

DWORD CSimCommandPack::SnapshotRunMode0(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                        DWORD dwZero2) {
    return RunMode(152, dwVersion, pRequest, sizeof(_SNAPSHOT_MODE0_REQUEST), dwZero1, dwZero2);
}

DWORD CSimCommandPack::SnapshotOp153(const void* pHeader, void* pRecord, DWORD dwZero1,
                                     DWORD dwZero2) {
    return Forward(153, pHeader, {PointerValue(pRecord), dwZero1, dwZero2});
}

DWORD CSimCommandPack::SnapshotOp154(const void* pHeader, void* pRecord, DWORD dwZero1,
                                     DWORD dwZero2) {
    return Forward(154, pHeader, {PointerValue(pRecord), dwZero1, dwZero2});
}

DWORD CSimCommandPack::SnapshotOp155(const void* pHeader, void* pZero, void* pArg, DWORD dwZero) {
    return Forward(155, pHeader, {PointerValue(pZero), PointerValue(pArg), dwZero});
}

DWORD CSimCommandPack::SnapshotOp156(const void* pHeader, void* pZero, void* pArg, DWORD dwZero) {
    return Forward(156, pHeader, {PointerValue(pZero), PointerValue(pArg), dwZero});
}
