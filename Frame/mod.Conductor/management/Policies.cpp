/*
 * Reads policies out of a back end and works on lists of them in memory. Both readers go the same
 * way: ask for the count, make room for that many keys up to a cap, fetch the keys, then read
 * policy after policy through one reused buffer and append a copy cut to its size. The other
 * functions sort, search, trim and hand out such lists, telling policies apart by GUID.
 */
#include "management/Policies.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform.h"
#include "frame/CodeLog.h"

namespace {

// A buffer that grows to the largest policy read and never shrinks; false
// (the buffer as it was) for a size above the cap or a failed allocation.
bool GrowTo(std::vector<BYTE>& buffer, DWORD dwSize) {
    if (dwSize > QM_MAX_POLICY_BYTES) return false;
    try {
        if (buffer.size() < dwSize) buffer.resize(dwSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The item of a key read into `buffer`; false when it cannot be allocated.
bool AppendItem(std::vector<PolicyItem>& out, const PolicyKey& key,
                const std::vector<BYTE>& buffer) {
    try {
        PolicyItem item;
        item.key = key;
        // GrowTo must have run for this key's size. The buffer may be longer than the policy:
        // after one of 5000 bytes it still has 5000 when one of 300 is read, so only the first
        // key.dwSize bytes are taken.
        item.data.assign(buffer.begin(), buffer.begin() + key.dwSize);
        out.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Room for the keys a back end counts, no more than the cap; empty when
// even that cannot be allocated.
std::vector<PolicyKey> KeysFor(DWORD dwCount) {
    std::vector<PolicyKey> keys;
    try {
        // A count of 100000 gives 65536 keys. Callers turn away a count of 0 beforehand, so an
        // empty result can only mean a failed allocation.
        keys.resize(std::min(dwCount, QM_MAX_POLICY_KEYS));
    } catch (const std::bad_alloc&) {
        keys.clear();
    }
    return keys;
}

}  // namespace

std::string GuidText(const GUID& g) {
    return FormatNarrowString("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                              g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                              g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

void SortUniqueByGuid(std::vector<PolicyItem>& policies) {
    // Each text is made once and sorted with its index, so comparing neither formats GUIDs nor
    // moves policy data.
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(policies.size());
    for (size_t i = 0; i < policies.size(); ++i)
        order.emplace_back(GuidText(policies[i].key.id), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PolicyItem> sorted;
    sorted.reserve(policies.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // Equal GUIDs are neighbours now, and the stable sort left them in list order, so the
        // policy that came first in `policies` is the one kept.
        if (i > 0 && order[i].first == order[i - 1].first) continue;
        sorted.push_back(std::move(policies[order[i].second]));
    }
    policies = std::move(sorted);
}

DWORD LoadPoliciesFromLocal(ICommandPack& pack, std::vector<PolicyItem>& out) {
    DWORD dwCount = 0;
    DWORD dwResult = pack.LoadPolicyRecords(&dwCount, nullptr);
    if (!QMSucceeded(dwResult) || dwCount == 0) return dwResult;
    QM_LOG(1, "[CPolicyManager] load_policies_from_local  count = %d\n", dwCount);
    std::vector<PolicyKey> keys = KeysFor(dwCount);
    if (keys.empty()) return QM_ERROR(QMERR_NO_MEMORY);
    // The back end is told the room there is, whatever it counted.
    DWORD dwFilled = static_cast<DWORD>(keys.size());
    pack.LoadPolicyRecords(&dwFilled, keys.data());
    std::vector<BYTE> buffer;
    for (size_t i = 0; i < keys.size(); ++i) {
        PolicyKey key = keys[i];
        // The keys start zeroed, so one the back end left unfilled has size 0 and is skipped here.
        if (key.dwSize == 0 || !GrowTo(buffer, key.dwSize)) continue;
        dwResult = pack.PolicyOp207(&key, buffer.data());
        if (!QMSucceeded(dwResult) || !AppendItem(out, key, buffer)) continue;
        QM_LOG(1, "[CPolicyManager] local policy %d %S\n", static_cast<int>(i),
               GuidText(key.id).c_str());
    }
    return dwResult;
}

std::vector<PolicyItem> GetHostPolicies(ICommandPack& pack) {
    std::vector<PolicyItem> policies;
    // The header's size goes with the data of the call: a DWORD for the count, then the key array,
    // then the read buffer. It must be set anew before each kind of call.
    CommandHeader header{QM_CONSOLE_STAMP, sizeof(DWORD)};
    DWORD dwCount = 0;
    if (!QMSucceeded(pack.PolicyOp196(&header, &dwCount, 0)) || dwCount == 0) return policies;
    std::vector<PolicyKey> keys = KeysFor(dwCount);
    if (keys.empty()) return policies;
    DWORD dwFilled = static_cast<DWORD>(keys.size());
    header.u64Size = UINT64{dwFilled} * sizeof(PolicyKey);
    if (!QMSucceeded(pack.PolicyOp200(&header, &dwFilled, keys.data(), 0))) return policies;
    // The host's count may not reach past the keys allocated.
    keys.resize(std::min<size_t>(dwFilled, keys.size()));
    std::vector<BYTE> buffer;
    for (const PolicyKey& key : keys) {
        if (key.dwSize == 0 || !GrowTo(buffer, key.dwSize)) continue;
        // The size given is that of the whole buffer, which an earlier, larger policy may have
        // made longer than this key needs.
        header.u64Size = buffer.size();
        if (!QMSucceeded(pack.PolicyOp197(&header, &key, buffer.data(), 0))) continue;
        AppendItem(policies, key, buffer);
    }
    return policies;
}

DWORD CopyPolicyKeys(const std::vector<PolicyItem>& policies, PolicyKey* pBuffer, DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_NULL_OUT);
    const DWORD dwNeeded = static_cast<DWORD>(policies.size());
    DWORD dwResult = 0;
    if (!pBuffer)
        dwResult = QM_ERROR(QMERR_NULL_OUT);
    else if (*pCount < dwNeeded)
        dwResult = QM_ERROR(QMERR_ARRAY_SMALL);
    else
        for (size_t i = 0; i < policies.size(); ++i) pBuffer[i] = policies[i].key;
    *pCount = dwNeeded;
    return dwResult;
}

const PolicyItem* FindPolicyById(const std::vector<PolicyItem>& policies, const GUID& id) {
    // The pointer returned leads into the list and holds only until the list changes.
    for (const PolicyItem& item : policies)
        if (std::memcmp(&item.key.id, &id, sizeof id) == 0) return &item;
    return nullptr;
}

bool HoldsPolicy(const std::vector<PolicyItem>& policies, const GUID& id) {
    return FindPolicyById(policies, id) != nullptr;
}

void ErasePolicyById(std::vector<PolicyItem>& policies, const GUID& id) {
    // A list gathered from several hosts can hold one GUID more than once until SortUniqueByGuid
    // has run, so the search does not stop at the first match.
    std::erase_if(policies, [&](const PolicyItem& item) {
        return std::memcmp(&item.key.id, &id, sizeof id) == 0;
    });
}
