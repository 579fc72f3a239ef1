// The console's slots of the simulated command pack: the computers this
// computer's back end discovers (slot 7), a managed computer's own record
// (slot 12) and the policies of the managed computers (196 to 202) and of
// this one (204 to 207). Every call is journaled with its records.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "MachineFacts.h"

namespace {

using namespace sim_slots;

// Result codes of the slots below. 87 answers a missing pointer, a policy too short to hold its
// GUID or a peer that is not found; 5 a console session that is kept but not signed in; 2 a GUID
// that no stored policy has; 8 a buffer with less room than the policy's data.
constexpr DWORD kBadParameter = 87;
constexpr DWORD kAccessDenied = 5;
constexpr DWORD kUnknownPolicy = 2;
constexpr DWORD kNoRoom = 8;
// SimComputerRecord must give at least this many bytes, because both copies below read 216
// whatever the vector's size. Records lie back to back, so the third starts at byte 432.
constexpr size_t kRecordBytes = 216;
constexpr size_t kKeyBytes = 20;

// Writes a 20-byte key: the data size in 4 bytes, then the 16-byte GUID. A policy of 100 bytes
// gives 100 and its id. FindPolicy skips the size to reach the GUID.
void PutKey(const SimPolicy& policy, void* pKey) {
    const DWORD dwSize = static_cast<DWORD>(policy.data.size());
    std::memcpy(pKey, &dwSize, sizeof dwSize);
    std::memcpy(static_cast<BYTE*>(pKey) + sizeof dwSize, &policy.id, sizeof policy.id);
}

constexpr size_t kGuidBytes = 16;

// Compares raw GUID bytes and returns a pointer into the vector, which adding or removing an entry
// can leave dangling. pId must not be null; each caller tests it first.
SimPolicy* FindById(std::vector<SimPolicy>& policies, const void* pId) {
    for (SimPolicy& policy : policies)
        if (std::memcmp(&policy.id, pId, kGuidBytes) == 0) return &policy;
    return nullptr;
}

// The GUID alone decides. The size at the key's start is not compared, so a key made before its
// policy was replaced by a longer one still finds it, and the caller's room check settles the
// rest.
const SimPolicy* FindPolicy(std::vector<SimPolicy>& policies, const void* pKey) {
    return FindById(policies, static_cast<const BYTE*>(pKey) + sizeof(DWORD));
}

// Stores a policy (its GUID from the data's start), replacing one of that
// GUID; 87 for data too short to hold a GUID.
DWORD StorePolicy(std::vector<SimPolicy>& policies, const void* pData, DWORD dwSize) {
    if (!pData || dwSize < kGuidBytes) return kBadParameter;
    SimPolicy policy;
    std::memcpy(&policy.id, pData, kGuidBytes);
    // The stored data keeps its leading GUID: of 40 bytes, the first 16 also become the id, while
    // all 40 are kept and counted in the key's size.
    policy.data.assign(static_cast<const uint8_t*>(pData),
                       static_cast<const uint8_t*>(pData) + dwSize);
    // A replacement overwrites the whole entry in its place, so the list order stays, but bApplied
    // goes back to the value a new SimPolicy has.
    if (SimPolicy* pOld = FindById(policies, pData))
        *pOld = std::move(policy);
    else
        policies.push_back(std::move(policy));
    return 0;
}

// Takes a bare GUID, not a 20-byte key, whose leading size would be compared as part of the id.
// Later entries move up by one, so indexes and pointers to them no longer hold.
DWORD RemovePolicy(std::vector<SimPolicy>& policies, const void* pId) {
    if (!pId) return kBadParameter;
    auto it = std::find_if(policies.begin(), policies.end(), [&](const SimPolicy& policy) {
        return std::memcmp(&policy.id, pId, kGuidBytes) == 0;
    });
    if (it == policies.end()) return kUnknownPolicy;
    policies.erase(it);
    return 0;
}

}  // namespace

// Null means that the pack has no peer address, and so works on this computer, or that the lookup
// found nothing. The pointer leads into the shared model, so the slots call this and use the
// result under the model lock.
SimManagedComputer* CSimCommandPack::Peer() {
    return m_peer.empty() ? nullptr : B().Machine().managed.FindByAddress(m_peer);
}

// A peer address that finds no managed computer falls back to this computer's console, just as an
// empty one does. No lock is taken here.
SimConsole& CSimCommandPack::ConsoleOfPack() {
    SimManagedComputer* pComputer = Peer();
    return pComputer ? pComputer->console : B().Machine().console;
}

// Both arguments carry pointers: a the record array, b the count, which is the room in records on
// entry and the number reported on return.
DWORD CSimCommandPack::ListDiscovered(UINT64 a, UINT64 b) {
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimManagedNetwork& managed = B().Machine().managed;
    // An inactive network, or a pack that has a peer, answers 0 before the pointers are tested and
    // leaves the caller's count as it was.
    if (!managed.bActive || !m_peer.empty()) return 0;
    auto* pRecords = reinterpret_cast<BYTE*>(a);
    auto* pCount = reinterpret_cast<DWORD*>(b);
    if (!pRecords || !pCount) return kBadParameter;
    DWORD dwFound = 0;
    for (const SimManagedComputer& computer : managed.computers) {
        if (!computer.bDiscovered) continue;
        // Counting goes on past the room, but the count written at the end is capped: with room
        // for 2 and 3 discovered computers, 2 records are copied and 2 is reported. A
        // reportedCount in the model replaces that number, whatever was copied.
        if (dwFound < *pCount) {
            const std::vector<uint8_t> record = SimComputerRecord(computer);
            std::memcpy(pRecords + size_t{dwFound} * kRecordBytes, record.data(), kRecordBytes);
        }
        ++dwFound;
    }
    *pCount = managed.reportedCount.value_or(std::min(dwFound, *pCount));
    return 0;
}

DWORD CSimCommandPack::AgentRecord(void* pRecord) {
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimManagedComputer* pComputer = Peer();
    if (!pComputer || !pRecord) return kBadParameter;
    // A result set in the model wins over the record, and pRecord is then left untouched.
    if (pComputer->dwRecordResult) return pComputer->dwRecordResult;
    const std::vector<uint8_t> record = SimComputerRecord(*pComputer);
    std::memcpy(pRecord, record.data(), kRecordBytes);
    return 0;
}

// The gate of slots 196 to 202, called under the model lock. It tests the peer and header, then
// the sign-in, then a failure set for the slot. dwCode counts only when the result is null: on
// success it still holds 87.
SimManagedComputer* CSimCommandPack::PolicyPeer(DWORD dwSlot, const void* pHeader, DWORD& dwCode) {
    SimManagedComputer* pComputer = Peer();
    dwCode = kBadParameter;
    if (!pComputer || !pHeader) return nullptr;
    if (pComputer->console.bSessionKept && !pComputer->console.bSignedIn) {
        dwCode = kAccessDenied;
        return nullptr;
    }
    // The map gives single slots a failure: an entry of 5 under 201 refuses storing a policy while
    // slot 200 still lists them.
    auto failing = pComputer->failing.find(dwSlot);
    if (failing == pComputer->failing.end()) return pComputer;
    dwCode = failing->second;
    return nullptr;
}

// EnterCall runs before any check, so a call refused later has been through it too. When it
// returns true, its code is the answer and the model is not consulted. The other policy slots keep
// this order.
DWORD CSimCommandPack::PolicyOp196(const void* pHeader, DWORD* pCount, DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(196, {dwZero}, {CommandHeaderPiece(pHeader)}, nullptr, 0, code)) return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimManagedComputer* pComputer = PolicyPeer(196, pHeader, code);
    if (!pComputer) return code;
    if (!pCount) return kBadParameter;
    *pCount = pComputer->reportedPolicies.value_or(static_cast<DWORD>(pComputer->policies.size()));
    return 0;
}

DWORD CSimCommandPack::PolicyOp197(const void* pHeader, const void* pKey, void* pBuffer,
                                   DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(197, {dwZero}, {CommandHeaderPiece(pHeader), {pKey, kKeyBytes}}, nullptr, 0,
                  code))
        return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimManagedComputer* pComputer = PolicyPeer(197, pHeader, code);
    if (!pComputer) return code;
    if (!pKey) return kBadParameter;
    const SimPolicy* pPolicy = FindPolicy(pComputer->policies, pKey);
    if (!pPolicy) return kUnknownPolicy;
    // The room comes from the header here, not from the key as in slot 207. A policy of 100 bytes
    // with room for 99 gives 8 and copies nothing. A null buffer passes only for empty data, which
    // the copy then skips.
    if (CommandSizeOf(pHeader) < pPolicy->data.size() || (!pBuffer && !pPolicy->data.empty()))
        return kNoRoom;
    if (!pPolicy->data.empty()) std::memcpy(pBuffer, pPolicy->data.data(), pPolicy->data.size());
    return 0;
}

DWORD CSimCommandPack::PolicyOp198(const void* pHeader, const void* pData, DWORD dwSize,
                                   DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(198, {dwSize, dwZero},
                  {CommandHeaderPiece(pHeader), {pData, pData ? dwSize : 0u}}, nullptr, 0, code))
        return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimManagedComputer* pComputer = PolicyPeer(198, pHeader, code);
    if (!pComputer) return code;
    if (!pData || dwSize < kGuidBytes) return kBadParameter;
    SimPolicy* pPolicy = FindById(pComputer->policies, pData);
    if (!pPolicy) return kUnknownPolicy;
    // The data sent serves only to find the policy by its GUID; the stored data stays as it is,
    // even where the bytes differ. Slot 201 is the one that replaces it.
    pPolicy->bApplied = true;
    return 0;
}

DWORD CSimCommandPack::DismissPolicy(const void* pHeader, const void* pId, DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(199, {dwZero}, {CommandHeaderPiece(pHeader), {pId, kGuidBytes}}, nullptr, 0,
                  code))
        return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimManagedComputer* pComputer = PolicyPeer(199, pHeader, code);
    if (!pComputer) return code;
    if (!pId) return kBadParameter;
    SimPolicy* pPolicy = FindById(pComputer->policies, pId);
    if (!pPolicy) return kUnknownPolicy;
    // Clears what slot 198 sets. The policy stays in the list and can be applied again; slot 202
    // takes it out.
    pPolicy->bApplied = false;
    return 0;
}

DWORD CSimCommandPack::PolicyOp200(const void* pHeader, DWORD* pCount, void* pKeys, DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(200, {pCount ? *pCount : 0u, dwZero}, {CommandHeaderPiece(pHeader)}, nullptr, 0,
                  code))
        return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimManagedComputer* pComputer = PolicyPeer(200, pHeader, code);
    if (!pComputer) return code;
    if (!pCount || !pKeys) return kBadParameter;
    // Only whole keys are written, within both limits: a count of 5 and a header size of 50 give
    // room for 2. The count returned is still that of all policies, or the model's
    // reportedPolicies, so it can exceed the keys written.
    const size_t room = std::min<UINT64>(*pCount, CommandSizeOf(pHeader) / kKeyBytes);
    for (size_t i = 0; i < pComputer->policies.size() && i < room; ++i)
        PutKey(pComputer->policies[i], static_cast<BYTE*>(pKeys) + i * kKeyBytes);
    *pCount = pComputer->reportedPolicies.value_or(static_cast<DWORD>(pComputer->policies.size()));
    return 0;
}

DWORD CSimCommandPack::PolicyOp201(const void* pHeader, const void* pData, DWORD dwSize,
                                   DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(201, {dwSize, dwZero},
                  {CommandHeaderPiece(pHeader), {pData, pData ? dwSize : 0u}}, nullptr, 0, code))
        return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimManagedComputer* pComputer = PolicyPeer(201, pHeader, code);
    if (!pComputer) return code;
    return StorePolicy(pComputer->policies, pData, dwSize);
}

DWORD CSimCommandPack::DeleteRemotePolicy(const void* pHeader, const void* pId, DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(202, {dwZero}, {CommandHeaderPiece(pHeader), {pId, kGuidBytes}}, nullptr, 0,
                  code))
        return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimManagedComputer* pComputer = PolicyPeer(202, pHeader, code);
    if (!pComputer) return code;
    return RemovePolicy(pComputer->policies, pId);
}

// Can be called twice: with null pKeys it gives just the count, then with an array of that many
// keys it fills them. The count returned is the full number even if fewer keys fitted.
DWORD CSimCommandPack::LoadPolicyRecords(DWORD* pCount, void* pKeys) {
    DWORD code = 0;
    if (EnterCall(204, {pCount ? *pCount : 0u, reinterpret_cast<UINT64>(pKeys)}, {}, nullptr, 0,
                  code))
        return code;
    if (!pCount) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const std::vector<SimPolicy>& policies = B().Machine().managed.localPolicies;
    if (pKeys)
        for (size_t i = 0; i < policies.size() && i < *pCount; ++i)
            PutKey(policies[i], static_cast<BYTE*>(pKeys) + i * kKeyBytes);
    *pCount = static_cast<DWORD>(policies.size());
    return 0;
}

DWORD CSimCommandPack::PolicyOp205(const void* pData, DWORD dwSize) {
    DWORD code = 0;
    if (EnterCall(205, {dwSize}, {{pData, pData ? dwSize : 0u}}, nullptr, 0, code)) return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    return StorePolicy(B().Machine().managed.localPolicies, pData, dwSize);
}

DWORD CSimCommandPack::PolicyOp206(const void* pId) {
    DWORD code = 0;
    if (EnterCall(206, {}, {{pId, kGuidBytes}}, nullptr, 0, code)) return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    return RemovePolicy(B().Machine().managed.localPolicies, pId);
}

DWORD CSimCommandPack::PolicyOp207(const void* pKey, void* pBuffer) {
    DWORD code = 0;
    if (EnterCall(207, {}, {{pKey, kKeyBytes}}, nullptr, 0, code)) return code;
    if (!pKey || !pBuffer) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimPolicy* pPolicy = FindPolicy(B().Machine().managed.localPolicies, pKey);
    if (!pPolicy) return kUnknownPolicy;
    DWORD dwRoom = 0;
    // The caller's room is the size at the key's start. A key from slot 204 carries the policy's
    // exact size there, so it fits unless the policy has since grown.
    std::memcpy(&dwRoom, pKey, sizeof dwRoom);
    if (dwRoom < pPolicy->data.size()) return kNoRoom;
    std::memcpy(pBuffer, pPolicy->data.data(), pPolicy->data.size());
    return 0;
}

void CSimBackend::ActivateManagedComputers() {
    std::vector<HostFact> hosts;
    {
        // The hosts are gathered under the lock, and this inner block releases it before
        // SetHostFacts is called with the finished list.
        std::lock_guard<std::mutex> g(m_modelLock);
        m_machine.managed.bActive = true;
        for (const SimManagedComputer& computer : m_machine.managed.computers)
            if (computer.bInHostTable) hosts.push_back({computer.name, {}, {computer.address}});
    }
    SetHostFacts(hosts, false);
}
