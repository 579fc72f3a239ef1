// CWNetDiskConn: one connection of a disk share with an account, and the
// walk from a file path up to the share that accepts it. The rescue-media
// builder connects the share of a package file with these before unpacking
// it. Called on the builder's worker thread only; no state is shared.
#pragma once

#include "NetShares.h"
#include "QMTypes.h"

class CWNetDiskConn {
public:
    explicit CWNetDiskConn(DWORD dwConnectFlags);
    virtual ~CWNetDiskConn() = default;
    CWNetDiskConn(const CWNetDiskConn&) = delete;
    CWNetDiskConn& operator=(const CWNetDiskConn&) = delete;

    // A system error code (0 success; 87 without a remote name). Without a
    // password a refusal other than 1219 is tried once more with "".
    DWORD Connect(const WCHAR* pRemote, const WCHAR* pUser, const WCHAR* pPassword);

private:
    NETRESOURCEW m_resource{};
    DWORD m_dwConnectFlags;
};

// Connects the folder of `pPath`, else the levels above it down to the bare
// server name ("\\server"), "\" and the empty text, with the account; the
// first that connects ends the walk. On success the level that
// connected goes to `pShare` (MAX_PATH characters). Stops at once on 1219,
// leaving `pShare` as it was. 87 for no path or out buffer, a length below
// 3 or one that does not fit MAX_PATH; the last system error code otherwise.
DWORD ConnectShareWalkUp(const WCHAR* pPath, size_t nLength, const WCHAR* pUser,
                         const WCHAR* pPassword, WCHAR* pShare);

// A path of at least 3 characters that starts with two backslashes.
bool IsUncPath(const WCHAR* pPath, size_t nLength);
