/*
 * Imitates a small set of Windows account, SID and logon calls over an in-memory store, so that
 * callers see Windows-style status codes without touching real accounts. Calls that read or change
 * the store hold its one lock, and the private helpers that take the facts rely on the caller
 * holding it. A logon checks the password and ties a tagged handle to the account name;
 * impersonation follows that tag back to the name and puts it in a thread-local variable, which
 * reverting clears. Attempts that get past the first argument checks are journaled with their
 * status.
 */
#include "Accounts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Module.h"
#include "Sync.h"
#include "WideString.h"

namespace {

constexpr size_t kMaxNameChars = 256;
constexpr size_t kMaxPasswordChars = 260;
constexpr DWORD kTokenKind = 0x544B4E;  // the tag kind of logon tokens
constexpr BYTE kNtAuthority = 5;
// Leading sub-authorities of account SIDs; the account's own number follows, so number 1001 gives
// S-1-5-21-1000-2000-3000-1001.
const DWORD kAccountDomainSid[] = {21, 1000, 2000, 3000};

struct Store {
    std::mutex lock;
    AccountFacts facts = DefaultAccountFacts();
    // Holds names rather than pointers, so replacing the facts or growing the account list cannot
    // leave a token dangling.
    std::map<UINT64, std::u16string> tokens;  // tag -> account
    UINT64 nextToken = 1;
};

Store& TheStore() {
    static Store s;
    return s;
}

// Belongs to one thread, hence used without the store's lock; empty means no impersonation.
thread_local std::u16string t_account;

bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && WideFoldCase(a) == WideFoldCase(b);
}

// Null and empty text both come out empty, so callers that must tell them apart test the pointer
// themselves.
std::u16string Text(const WCHAR* p, size_t cchMax) {
    return p ? std::u16string(p, WideLengthBounded(p, cchMax)) : std::u16string();
}

// "name", ".\name" or "DOMAIN\name": the name.
std::u16string_view BareName(std::u16string_view name) {
    // "PC\ann" has its last backslash at 2, so the text from 3, "ann", is returned; the prefix
    // itself is not checked.
    const size_t slash = name.rfind(u'\\');
    return slash == std::u16string_view::npos ? name : name.substr(slash + 1);
}

// The result points into the account vector: use it only under the lock and before an account is
// added.
AccountFact* FindAccount(AccountFacts& f, std::u16string_view name) {
    for (AccountFact& a : f.accounts)
        if (SameName(a.name, BareName(name))) return &a;
    return nullptr;
}

// Compares the whole name, unlike the account search: "BUILTIN\Users" does not find "Users".
GroupFact* FindGroup(AccountFacts& f, std::u16string_view name) {
    for (GroupFact& g : f.groups)
        if (SameName(g.name, name)) return &g;
    return nullptr;
}

bool IsThisComputer(const WCHAR* server) {
    return !server || !server[0];
}

void Journal(AccountFacts& f, const char* op, std::u16string name, DWORD dwStatus) {
    f.calls.push_back({op, std::move(name), dwStatus});
}

std::vector<BYTE> SidBytes(const std::vector<DWORD>& subAuthorities) {
    // Eight bytes of head, then four per sub-authority: {32, 544} takes 16 bytes.
    std::vector<BYTE> sid(8 + 4 * subAuthorities.size(), 0);
    sid[0] = 1;
    sid[1] = static_cast<BYTE>(subAuthorities.size());
    // The six authority bytes, 2 to 7, are big-endian, so a small value sits in the last one.
    sid[7] = kNtAuthority;
    for (size_t i = 0; i < subAuthorities.size(); ++i)
        std::memcpy(sid.data() + 8 + 4 * i, &subAuthorities[i], 4);
    return sid;
}

BOOL Fail(DWORD dwError) {
    SetLastError(dwError);
    return FALSE;
}

}  // namespace

AccountFacts DefaultAccountFacts() {
    AccountFacts f;
    f.groups.push_back({u"Administrators", {32, 544}, {}});
    f.groups.push_back({u"Users", {32, 545}, {}});
    return f;
}

AccountFacts GetAccountFacts() {
    std::lock_guard<std::mutex> g(TheStore().lock);
    return TheStore().facts;
}

// Replaces the journal too, as it is part of the facts, but leaves issued tokens in place.
void SetAccountFacts(const AccountFacts& facts) {
    std::lock_guard<std::mutex> g(TheStore().lock);
    TheStore().facts = facts;
}

NET_API_STATUS NetUserAdd(const WCHAR* servername, DWORD level, const BYTE* buf, DWORD* pParmErr) {
    if (pParmErr) *pParmErr = 0;
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    if (!IsThisComputer(servername) || level != 1 || !buf) return ERROR_INVALID_PARAMETER;
    USER_INFO_1 info;
    // Copied out because a byte pointer promises no alignment for the record.
    std::memcpy(&info, buf, sizeof info);
    const std::u16string name = Text(info.usri1_name, kMaxNameChars);
    NET_API_STATUS status = NERR_Success;
    // The text is read up to 256 characters, well past the limit of 20, so an overlong name is
    // refused instead of being cut to fit.
    if (name.empty() || name.size() > 20 || !info.usri1_password)
        status = ERROR_INVALID_PARAMETER;
    else if (FindAccount(s.facts, name))
        status = NERR_UserExists;
    if (status == NERR_Success) {
        AccountFact a;
        a.name = name;
        a.password = Text(info.usri1_password, kMaxPasswordChars);
        a.dwPrivilege = info.usri1_priv;
        a.dwFlags = info.usri1_flags;
        // Taken from the count before the new account is added: 1001 in an empty store, then 1002.
        a.dwRid = 1001 + static_cast<DWORD>(s.facts.accounts.size());
        s.facts.accounts.push_back(std::move(a));
    }
    Journal(s.facts, "NetUserAdd", name, status);
    return status;
}

NET_API_STATUS NetLocalGroupEnum(const WCHAR* servername, DWORD level, BYTE** bufptr, DWORD,
                                 DWORD* entriesread, DWORD* totalentries, UINT64*) {
    if (!bufptr || !entriesread || !totalentries) return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    *entriesread = *totalentries = 0;
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    if (!IsThisComputer(servername) || level != 0) return ERROR_INVALID_PARAMETER;
    const DWORD status = s.facts.dwGroupEnumStatus;
    Journal(s.facts, "NetLocalGroupEnum", u"", status);
    // Status 234 goes on and returns the full list along with that status; other failures leave
    // the null buffer and zero counts set above.
    if (status != 0 && status != ERROR_MORE_DATA_NET) return status;
    // One block: the records, then their names.
    size_t cb = s.facts.groups.size() * sizeof(LOCALGROUP_INFO_0);
    // Each name counts its terminator. With 8-byte pointers the two default groups need 16 + (15 +
    // 6) x 2 = 58 bytes.
    for (const GroupFact& gr : s.facts.groups) cb += (gr.name.size() + 1) * sizeof(WCHAR);
    // Zeroed memory supplies the name terminators, and asking for at least one byte gives an empty
    // list a real buffer to free.
    auto* pBlock = static_cast<BYTE*>(std::calloc(1, cb ? cb : 1));
    if (!pBlock) return ERROR_NOT_ENOUGH_MEMORY;
    auto* pInfo = reinterpret_cast<LOCALGROUP_INFO_0*>(pBlock);
    auto* pText =
        reinterpret_cast<WCHAR*>(pBlock + s.facts.groups.size() * sizeof(LOCALGROUP_INFO_0));
    for (size_t i = 0; i < s.facts.groups.size(); ++i) {
        const std::u16string& name = s.facts.groups[i].name;
        pInfo[i].lgrpi0_name = pText;
        std::copy(name.begin(), name.end(), pText);
        // Steps over the terminator as well, so the next name starts right behind it.
        pText += name.size() + 1;
    }
    *bufptr = pBlock;
    *entriesread = *totalentries = static_cast<DWORD>(s.facts.groups.size());
    return status;
}

NET_API_STATUS NetLocalGroupAddMembers(const WCHAR* servername, const WCHAR* groupname, DWORD level,
                                       const BYTE* buf, DWORD totalentries) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    const std::u16string group = Text(groupname, kMaxNameChars);
    NET_API_STATUS status = NERR_Success;
    std::vector<std::u16string> names;
    if (!IsThisComputer(servername) || level != 3 || (!buf && totalentries)) {
        status = ERROR_INVALID_PARAMETER;
    } else {
        for (DWORD i = 0; i < totalentries; ++i) {
            LOCALGROUP_MEMBERS_INFO_3 m;
            std::memcpy(&m, buf + i * sizeof m, sizeof m);
            names.push_back(Text(m.lgrmi3_domainandname, kMaxNameChars));
        }
    }
    GroupFact* pGroup = status ? nullptr : FindGroup(s.facts, group);
    if (!status && !pGroup) status = NERR_GroupNotFound;
    // All names are checked before the first is added, so a failing request leaves the group
    // unchanged.
    for (const std::u16string& name : names) {
        if (status) break;
        const AccountFact* pAccount = FindAccount(s.facts, name);
        if (!pAccount) {
            status = ERROR_NO_SUCH_MEMBER;
        } else if (std::any_of(
                       pGroup->members.begin(), pGroup->members.end(),
                       [&](const std::u16string& m) { return SameName(m, pAccount->name); })) {
            status = ERROR_MEMBER_IN_ALIAS;
        }
    }
    if (!status)
        for (const std::u16string& name : names)
            pGroup->members.push_back(std::u16string(BareName(name)));
    Journal(s.facts, "NetLocalGroupAddMembers", group, status);
    return status;
}

NET_API_STATUS NetApiBufferFree(void* Buffer) {
    // Must stay the counterpart of the calloc in NetLocalGroupEnum.
    std::free(Buffer);
    return NERR_Success;
}

BOOL LookupAccountNameW(const WCHAR* lpSystemName, const WCHAR* lpAccountName, PSID Sid,
                        DWORD* cbSid, WCHAR* ReferencedDomainName, DWORD* cchReferencedDomainName,
                        SID_NAME_USE* peUse) {
    if (!lpAccountName || !cbSid || !cchReferencedDomainName || !IsThisComputer(lpSystemName))
        return Fail(ERROR_INVALID_PARAMETER);
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    const std::u16string name = Text(lpAccountName, kMaxNameChars);
    std::vector<BYTE> sid;
    std::u16string domain;
    SID_NAME_USE use = SidTypeUser;
    // Groups are searched first, so a group hides an account of the same name.
    if (const GroupFact* pGroup = FindGroup(s.facts, name)) {
        sid = SidBytes(pGroup->sid);
        domain = u"BUILTIN";
        use = SidTypeAlias;
    } else if (const AccountFact* pAccount = FindAccount(s.facts, name)) {
        std::vector<DWORD> parts(std::begin(kAccountDomainSid), std::end(kAccountDomainSid));
        parts.push_back(pAccount->dwRid);
        sid = SidBytes(parts);
        domain = u"WORKSTATION";
    } else {
        Journal(s.facts, "LookupAccountNameW", name, ERROR_NONE_MAPPED);
        return Fail(ERROR_NONE_MAPPED);
    }
    // The strict comparison keeps a place for the terminator: "BUILTIN" has 7 characters and needs
    // room for 8. A null buffer counts as no room, which permits a first call that only asks for
    // sizes. The domain length reported then includes the terminator; on success it does not.
    const bool bRoom = Sid && ReferencedDomainName && *cbSid >= sid.size() &&
                       *cchReferencedDomainName > domain.size();
    Journal(s.facts, "LookupAccountNameW", name, bRoom ? 0 : ERROR_INSUFFICIENT_BUFFER);
    if (!bRoom) {
        *cbSid = static_cast<DWORD>(sid.size());
        *cchReferencedDomainName = static_cast<DWORD>(domain.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(Sid, sid.data(), sid.size());
    *cbSid = static_cast<DWORD>(sid.size());
    std::copy(domain.begin(), domain.end(), ReferencedDomainName);
    ReferencedDomainName[domain.size()] = 0;
    *cchReferencedDomainName = static_cast<DWORD>(domain.size());
    if (peUse) *peUse = use;
    return TRUE;
}

BOOL IsValidSid(PSID pSid) {
    const auto* p = static_cast<const BYTE*>(pSid);
    // Looks at the revision and the count only; 15 is the most sub-authorities a SID may have.
    return p && p[0] == 1 && p[1] <= 15;
}

BYTE* GetSidSubAuthorityCount(PSID pSid) {
    return IsValidSid(pSid) ? static_cast<BYTE*>(pSid) + 1 : nullptr;
}

DWORD* GetSidSubAuthority(PSID pSid, DWORD nSubAuthority) {
    // The index is zero-based, so it must be below the count in byte 1.
    if (!IsValidSid(pSid) || nSubAuthority >= static_cast<const BYTE*>(pSid)[1]) return nullptr;
    return reinterpret_cast<DWORD*>(static_cast<BYTE*>(pSid) + 8 + 4 * nSubAuthority);
}

BOOL LogonUserW(const WCHAR* lpszUsername, const WCHAR* lpszDomain, const WCHAR* lpszPassword,
                DWORD dwLogonType, DWORD, HANDLE* phToken) {
    if (!phToken || !lpszUsername || dwLogonType != LOGON32_LOGON_INTERACTIVE)
        return Fail(ERROR_INVALID_PARAMETER);
    *phToken = nullptr;
    const std::u16string domain = Text(lpszDomain, kMaxNameChars);
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    const std::u16string name = Text(lpszUsername, kMaxNameChars);
    const AccountFact* pAccount = FindAccount(s.facts, name);
    DWORD dwError = 0;
    // Only an empty domain or "." passes. An unknown name and a wrong password give the same
    // error, and the disabled state is tested last, so it shows only to a caller with the right
    // password.
    if (!domain.empty() && domain != u".")
        dwError = ERROR_LOGON_FAILURE;
    else if (!pAccount || !lpszPassword ||
             Text(lpszPassword, kMaxPasswordChars) != pAccount->password)
        dwError = ERROR_LOGON_FAILURE;
    else if (pAccount->bDisabled)
        dwError = ERROR_ACCOUNT_DISABLED;
    Journal(s.facts, "LogonUserW", name, dwError);
    if (dwError) return Fail(dwError);
    // The number is used up even if making the handle fails, so tags are not reused.
    const UINT64 tag = s.nextToken++;
    HANDLE h = CreateTaggedHandle(kTokenKind, tag);
    if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    s.tokens[tag] = pAccount->name;
    *phToken = h;
    return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
    UINT64 tag = 0;
    if (!GetHandleTag(hToken, kTokenKind, &tag)) return Fail(ERROR_INVALID_HANDLE);
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.tokens.find(tag);
    if (it == s.tokens.end()) return Fail(ERROR_INVALID_HANDLE);
    // The thread gets its own copy of the name, so it stays impersonated until RevertToSelf or
    // another impersonation, whatever happens to the handle.
    t_account = it->second;
    Journal(s.facts, "ImpersonateLoggedOnUser", it->second, 0);
    return TRUE;
}

BOOL RevertToSelf() {
    t_account.clear();
    return TRUE;
}

std::u16string CurrentThreadAccount() {
    return t_account;
}
