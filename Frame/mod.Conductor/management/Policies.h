// The backup policies the policy manager keeps: a policy in memory, its GUID
// text (the order in which policies are listed), the policies stored on this
// computer and those a managed computer carries, read through their command
// packs. Plain functions; the caller owns the lists and their locking.
#pragma once

#include <string>
#include <vector>

#include "ICommandPack.h"
#include "IPolicyManager.h"

// The largest policy taken from a back end, and the most keys read from
// one list: a key claiming more is skipped, a longer list read this far.
constexpr DWORD QM_MAX_POLICY_BYTES = 16u << 20;
constexpr DWORD QM_MAX_POLICY_KEYS = 65536;
// The fields of the policy data known here: its GUID at 0, the name of the
// console that stored it at 116 (24 characters and a terminator).
constexpr DWORD QM_POLICY_CONSOLE_NAME_OFFSET = 116;
constexpr DWORD QM_POLICY_CONSOLE_NAME_CHARS = 25;
constexpr DWORD QM_POLICY_MIN_BYTES =
    QM_POLICY_CONSOLE_NAME_OFFSET + QM_POLICY_CONSOLE_NAME_CHARS * sizeof(WCHAR);

// A policy: its key and exactly key.dwSize bytes of data.
struct PolicyItem {
    PolicyKey key{};
    std::vector<BYTE> data;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case and zero-filled.
std::string GuidText(const GUID& id);
// Sorts by GUID text and keeps one policy per GUID.
void SortUniqueByGuid(std::vector<PolicyItem>& policies);

// Reads the policies stored on this computer (slots 204 and 207) into
// `out`; a policy that cannot be read is skipped. The result of the last
// read (or of the count query).
DWORD LoadPoliciesFromLocal(ICommandPack& pack, std::vector<PolicyItem>& out);
// The policies a managed computer carries (slots 196, 200, 197), in its
// order; empty when the host cannot list them.
std::vector<PolicyItem> GetHostPolicies(ICommandPack& pack);

// The policy of that GUID in the list; null when there is none.
const PolicyItem* FindPolicyById(const std::vector<PolicyItem>& policies, const GUID& id);
bool HoldsPolicy(const std::vector<PolicyItem>& policies, const GUID& id);
// Removes every policy of that GUID from the list.
void ErasePolicyById(std::vector<PolicyItem>& policies, const GUID& id);

// Hands the keys of `policies` to a caller's buffer as slots 30 and 31 do:
// 10 without a buffer, 771 without room (nothing copied), else 0; the
// number is written to the count in every case.
DWORD CopyPolicyKeys(const std::vector<PolicyItem>& policies, PolicyKey* pBuffer, DWORD* pCount);
