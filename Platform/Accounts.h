// Local accounts and groups, logon and impersonation, as far as the library
// uses them (NetUserAdd, NetLocalGroupEnum, NetLocalGroupAddMembers,
// LookupAccountNameW, LogonUserW, ImpersonateLoggedOnUser, RevertToSelf).
// Linux has none of them, so accounts and groups are facts kept in a store
// that tests fill; no real account is touched. Impersonation sets the
// account of the calling thread only. A password is compared, never kept in
// the journal. Safe for concurrent use: one lock guards the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "MachineFacts.h"
#include "NetShares.h"
#include "QMTypes.h"
#include "ScopedFacts.h"

typedef DWORD NET_API_STATUS;
typedef void* PSID;

constexpr NET_API_STATUS NERR_Success = 0;
constexpr NET_API_STATUS NERR_GroupNotFound = 2220;
constexpr NET_API_STATUS NERR_UserExists = 2224;
constexpr DWORD ERROR_MORE_DATA_NET = 234;
constexpr DWORD ERROR_NONE_MAPPED = 1332;
constexpr DWORD ERROR_MEMBER_IN_ALIAS = 1378;
constexpr DWORD ERROR_NO_SUCH_MEMBER = 1387;
constexpr DWORD ERROR_ACCOUNT_DISABLED = 1331;
constexpr DWORD ERROR_NO_TOKEN = 1008;

constexpr DWORD USER_PRIV_USER = 1;
constexpr DWORD UF_SCRIPT = 0x0001;
constexpr DWORD UF_NORMAL_ACCOUNT = 0x0200;
constexpr DWORD MAX_PREFERRED_LENGTH = 0xFFFFFFFFu;
constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

enum SID_NAME_USE { SidTypeUser = 1, SidTypeGroup = 2, SidTypeAlias = 4 };

struct USER_INFO_1 {
    WCHAR* usri1_name;
    WCHAR* usri1_password;
    DWORD usri1_password_age;
    DWORD usri1_priv;
    WCHAR* usri1_home_dir;
    WCHAR* usri1_comment;
    DWORD usri1_flags;
    WCHAR* usri1_script_path;
};
struct LOCALGROUP_INFO_0 {
    WCHAR* lgrpi0_name;
};
struct LOCALGROUP_MEMBERS_INFO_3 {
    WCHAR* lgrmi3_domainandname;
};

// Adds a local account (level 1 only; a null or other server is this
// computer). NERR_UserExists when an account of that name exists, 87 for a
// bad record; `pParmErr` gets the field at fault when given.
QM_API NET_API_STATUS NetUserAdd(const WCHAR* servername, DWORD level, const BYTE* buf,
                                 DWORD* pParmErr);
// The local groups (level 0): an array of LOCALGROUP_INFO_0 freed with
// NetApiBufferFree, or the status the store scripts (with no buffer).
QM_API NET_API_STATUS NetLocalGroupEnum(const WCHAR* servername, DWORD level, BYTE** bufptr,
                                        DWORD prefmaxlen, DWORD* entriesread, DWORD* totalentries,
                                        UINT64* resumehandle);
// Adds accounts to a local group (level 3, "name" or "domain\name").
QM_API NET_API_STATUS NetLocalGroupAddMembers(const WCHAR* servername, const WCHAR* groupname,
                                              DWORD level, const BYTE* buf, DWORD totalentries);
QM_API NET_API_STATUS NetApiBufferFree(void* Buffer);

// The SID of an account or group of the store (binary form: revision 1,
// sub-authority count, 6-byte authority, 32-bit sub-authorities). Sizes as
// the system's: a short buffer gives FALSE, ERROR_INSUFFICIENT_BUFFER and
// the sizes needed; an unknown name ERROR_NONE_MAPPED.
QM_API BOOL LookupAccountNameW(const WCHAR* lpSystemName, const WCHAR* lpAccountName, PSID Sid,
                               DWORD* cbSid, WCHAR* ReferencedDomainName,
                               DWORD* cchReferencedDomainName, SID_NAME_USE* peUse);
QM_API BOOL IsValidSid(PSID pSid);
QM_API BYTE* GetSidSubAuthorityCount(PSID pSid);
QM_API DWORD* GetSidSubAuthority(PSID pSid, DWORD nSubAuthority);

// Logs an account of this computer (domain "." or null) on: a token handle
// closed with CloseHandle. 1326 for an unknown name or another password,
// 1331 for a disabled account.
QM_API BOOL LogonUserW(const WCHAR* lpszUsername, const WCHAR* lpszDomain,
                       const WCHAR* lpszPassword, DWORD dwLogonType, DWORD dwLogonProvider,
                       HANDLE* phToken);
// The calling thread runs as the token's account until RevertToSelf.
QM_API BOOL ImpersonateLoggedOnUser(HANDLE hToken);
QM_API BOOL RevertToSelf();
// The account the calling thread runs as now; empty when its own.
QM_API std::u16string CurrentThreadAccount();

// --- The store.

struct AccountFact {
    std::u16string name;
    std::u16string password;
    DWORD dwPrivilege = USER_PRIV_USER;
    DWORD dwFlags = UF_SCRIPT | UF_NORMAL_ACCOUNT;
    bool bDisabled = false;
    DWORD dwRid = 1001;  // the last sub-authority of its SID
};
struct GroupFact {
    std::u16string name;
    std::vector<DWORD> sid;  // sub-authorities under authority 5 (NT): {32, 544}
    std::vector<std::u16string> members;
};
// One call of the store, with the account concerned and its status; never
// a password.
struct AccountCall {
    std::string op;  // "NetUserAdd", "NetLocalGroupAddMembers", "LogonUserW", ...
    std::u16string name;
    DWORD dwStatus = 0;
};
struct AccountFacts {
    std::vector<AccountFact> accounts;
    std::vector<GroupFact> groups;
    DWORD dwGroupEnumStatus = 0;  // other than 0 and 234: NetLocalGroupEnum fails
    std::vector<AccountCall> calls;
};

// The built-in groups of a workstation: "Administrators" (S-1-5-32-544) and
// "Users" (S-1-5-32-545), no accounts.
QM_API AccountFacts DefaultAccountFacts();
QM_API AccountFacts GetAccountFacts();
QM_API void SetAccountFacts(const AccountFacts& facts);
using ScopedAccountFacts = ScopedFacts<AccountFacts, GetAccountFacts, SetAccountFacts>;
