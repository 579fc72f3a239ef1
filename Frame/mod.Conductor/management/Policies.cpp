#include "management/Policies.h"

#include <algorithm>
#include <cstring>

#include "Platform.h"
#include "frame/CodeLog.h"

namespace {

// The largest policy the console takes from a back end; a key claiming more
// is skipped rather than allocated.
constexpr DWORD kMaxPolicyBytes = 64u << 20;

// A buffer that grows to the largest policy read and never shrinks.
void GrowTo(std::vector<BYTE>& buffer, DWORD dwSize) {
    if (buffer.size() < dwSize) buffer.resize(dwSize);
}

PolicyItem MakeItem(const PolicyKey& key, const std::vector<BYTE>& buffer) {
    PolicyItem item;
    item.key = key;
    item.data.assign(buffer.begin(), buffer.begin() + key.dwSize);
    return item;
}

}  // namespace

std::string GuidText(const GUID& g) {
    return FormatNarrowString("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                              g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                              g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

void SortUniqueByGuid(std::vector<PolicyItem>& policies) {
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(policies.size());
    for (size_t i = 0; i < policies.size(); ++i) order.emplace_back(GuidText(policies[i].key.id), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PolicyItem> sorted;
    sorted.reserve(policies.size());
    for (size_t i = 0; i < order.size(); ++i) {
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
    std::vector<PolicyKey> keys;
    try {
        keys.resize(dwCount);
    } catch (...) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    DWORD dwFilled = dwCount;
    pack.LoadPolicyRecords(&dwFilled, keys.data());
    std::vector<BYTE> buffer;
    for (size_t i = 0; i < keys.size(); ++i) {
        PolicyKey key = keys[i];
        if (key.dwSize == 0 || key.dwSize > kMaxPolicyBytes) continue;
        GrowTo(buffer, key.dwSize);
        dwResult = pack.PolicyOp207(&key, buffer.data());
        if (!QMSucceeded(dwResult)) continue;
        out.push_back(MakeItem(key, buffer));
        QM_LOG(1, "[CPolicyManager] local policy %d %S\n", static_cast<int>(i),
               GuidText(key.id).c_str());
    }
    return dwResult;
}

std::vector<PolicyItem> GetHostPolicies(ICommandPack& pack) {
    std::vector<PolicyItem> policies;
    CommandHeader header{QM_CONSOLE_STAMP, sizeof(DWORD)};
    DWORD dwCount = 0;
    if (!QMSucceeded(pack.PolicyOp196(&header, &dwCount, 0)) || dwCount == 0) return policies;
    std::vector<PolicyKey> keys;
    try {
        keys.resize(dwCount);
    } catch (...) {
        return policies;
    }
    header.u64Size = UINT64{dwCount} * sizeof(PolicyKey);
    DWORD dwFilled = dwCount;
    if (!QMSucceeded(pack.PolicyOp200(&header, &dwFilled, keys.data(), 0))) return policies;
    // The host's count may not reach past the keys allocated.
    keys.resize(std::min<size_t>(dwFilled, keys.size()));
    std::vector<BYTE> buffer;
    for (const PolicyKey& key : keys) {
        if (key.dwSize > kMaxPolicyBytes) continue;
        GrowTo(buffer, key.dwSize);
        header.u64Size = buffer.size();
        if (!QMSucceeded(pack.PolicyOp197(&header, &key, buffer.data(), 0))) continue;
        policies.push_back(MakeItem(key, buffer));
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
