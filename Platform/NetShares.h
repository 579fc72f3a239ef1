// Network share connections (WNetAddConnection2W, WNetCancelConnection2W)
// over a store of shares that tests fill: each share is a remote name
// ("\\server\share") backed by a Linux folder, with the account it accepts
// and answers scripted per remote name. The store keeps the connections held
// and a journal of the calls with remote, user and flags; a password is
// compared and never kept. Safe for concurrent use: one lock guards the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QMTypes.h"
#include "ScopedFacts.h"

constexpr DWORD RESOURCETYPE_DISK = 1;
constexpr DWORD CONNECT_UPDATE_PROFILE = 1;

constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_INVALID_PASSWORD = 86;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD ERROR_SESSION_CREDENTIAL_CONFLICT = 1219;
constexpr DWORD ERROR_NOT_CONNECTED = 2250;

// The resource of a connection; only the type and the remote name are read.
struct NETRESOURCEW {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    WCHAR* lpLocalName;
    WCHAR* lpRemoteName;
    WCHAR* lpComment;
    WCHAR* lpProvider;
};

// One share. A connection to it, or to an existing folder below it, is
// accepted with its account: without a user name any account (or none) is
// taken; with one, that user (without letter case) and exactly that password
// (a null password is never that password, an empty one may be).
struct NetShareFact {
    std::u16string remote;  // "\\server\share"
    std::string folder;     // the Linux folder behind it
    std::u16string user;
    std::u16string password;
};

// What a remote name answers instead of the store's rule (0 connects it).
struct NetScriptedAnswer {
    std::u16string remote;
    DWORD dwAddResult = 0;
    bool bCancelScripted = false;
    DWORD dwCancelResult = 0;
};

struct NetConnectionCall {
    bool bCancel = false;   // WNetCancelConnection2W (else an add)
    std::u16string remote;  // as given
    std::u16string user;    // empty for none
    bool bNullUser = true;
    bool bNullPassword = true;  // whether a password was given (never what)
    DWORD dwFlags = 0;
    bool bForce = false;
    DWORD dwResult = 0;
};

struct NetShareFacts {
    std::vector<NetShareFact> shares;
    std::vector<NetScriptedAnswer> answers;
    std::vector<std::u16string> connections;  // remote names held
    std::vector<NetConnectionCall> calls;
};

QM_API NetShareFacts GetNetShareFacts();
QM_API void SetNetShareFacts(const NetShareFacts& facts);
using ScopedNetShareFacts = ScopedFacts<NetShareFacts, GetNetShareFacts, SetNetShareFacts>;

// Connects the resource's remote name with the account; 0 or a system error
// code (87 without a resource or remote name, 67 for a name no share holds).
QM_API DWORD WNetAddConnection2W(const NETRESOURCEW* lpNetResource, const WCHAR* lpPassword,
                                 const WCHAR* lpUserName, DWORD dwFlags);
// Cancels a connection held under that remote name; 2250 when none is.
QM_API DWORD WNetCancelConnection2W(const WCHAR* lpName, DWORD dwFlags, BOOL fForce);

// The Linux path of a UNC path ("\\server\share\dir\file") while a held
// connection covers it; false otherwise.
QM_API bool ResolveConnectedSharePath(std::u16string_view uncPath, std::string& linuxPath);
