// The backup policies the policy manager keeps: a policy in memory, its GUID
// text (the order in which policies are listed), the policies stored on this
// computer and those a managed computer carries, read through their command
// packs. Plain functions; the caller owns the lists and their locking.
#pragma once

#include <string>
#include <vector>

#include "ICommandPack.h"
#include "IPolicyManager.h"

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

// Hands the keys of `policies` to a caller's buffer as slots 30 and 31 do:
// 10 without a buffer, 771 without room (nothing copied), else 0; the
// number is written to the count in every case.
DWORD CopyPolicyKeys(const std::vector<PolicyItem>& policies, PolicyKey* pBuffer, DWORD* pCount);
