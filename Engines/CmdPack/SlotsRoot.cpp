// Slots of the simulated command pack behind the root object's service
// slots: single requests the root passes on, journaled with copies of their
// records, and two values of the model. The records are the back end's to
// interpret; the model only keeps them in the journal.
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "RootServiceRecords.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;

// Journals a call that sends one record and expects no reply; the script's
// code or 0 (87 without a record).
DWORD SendRecord(DWORD dwSlot, std::vector<UINT64> args, const void* pRecord, size_t cbRecord) {
    DWORD code = 0;
    if (EnterCall(dwSlot, std::move(args), {{pRecord, cbRecord}}, nullptr, 0, code)) return code;
    return pRecord ? 0 : kBadParameter;
}

}  // namespace

DWORD CSimCommandPack::ForwardEngineQuery(void* a, void* b, int32_t n) {
    // For this computer neither pointer is read: what they point at is no
    // part of the model. A managed computer's agent writes its record.
    SimPeerScope scope(m_peer);
    std::vector<UINT64> args{reinterpret_cast<UINT64>(a), reinterpret_cast<UINT64>(b),
                             static_cast<UINT64>(static_cast<int64_t>(n))};
    const size_t cbAddress = m_peer.empty() || !a ? 0 : strnlen(static_cast<const char*>(a), 64);
    auto s = B().Enter(12, std::move(args), a, cbAddress);
    if (s && s->bUseCode) return s->dwCode;
    return m_peer.empty() ? 0 : AgentRecord(b);
}

DWORD CSimCommandPack::SubmitNamedRequest(const void* pRecord, DWORD dwVersion, DWORD dwZero) {
    return SendRecord(20, {dwVersion, dwZero}, pRecord, sizeof(_QM_NAMED_REQUEST));
}

DWORD CSimCommandPack::SubmitNamedFlagRequest(const void* pRecord, DWORD dwZero1, DWORD dwZero2) {
    return SendRecord(21, {dwZero1, dwZero2}, pRecord, sizeof(_QM_NAMED_FLAG_REQUEST));
}

DWORD CSimCommandPack::SendPathWithOption(DWORD dwVersion, const void* pRecord, DWORD dwZero) {
    return SendRecord(188, {dwVersion, dwZero}, pRecord, sizeof(_QM_PATH_OPTION_REQUEST));
}

DWORD CSimCommandPack::SendPath(DWORD dwVersion, const void* pRecord, DWORD dwZero) {
    return SendRecord(189, {dwVersion, dwZero}, pRecord, sizeof(_QM_PATH_REQUEST));
}

DWORD CSimCommandPack::QueryEngineValueA() {
    auto s = B().Enter(313, {});
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    return B().Machine().dwEngineValueA;
}

DWORD CSimCommandPack::QueryEngineValueB() {
    auto s = B().Enter(314, {});
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    return B().Machine().dwEngineValueB;
}
