#include "bootmedia/NetDiskConn.h"

#include <cstring>

#include "Platform.h"
#include "StringUtil.h"
#include "base/CommonNet.h"

namespace {
constexpr WCHAR kEmptyPassword[] = u"";
}

CWNetDiskConn::CWNetDiskConn(DWORD dwConnectFlags) : m_dwConnectFlags(dwConnectFlags) {
    m_resource.dwType = RESOURCETYPE_DISK;
}

DWORD CWNetDiskConn::Connect(const WCHAR* pRemote, const WCHAR* pUser, const WCHAR* pPassword) {
    if (!pRemote) return ERROR_INVALID_PARAMETER;
    m_resource.lpRemoteName = const_cast<WCHAR*>(pRemote);
    DWORD r = WNetAddConnection2W(&m_resource, pPassword, pUser, m_dwConnectFlags);
    if (!pPassword && r != 0 && r != ERROR_SESSION_CREDENTIAL_CONFLICT)
        r = WNetAddConnection2W(&m_resource, kEmptyPassword, pUser, m_dwConnectFlags);
    m_resource.lpRemoteName = nullptr;
    return r;
}

bool IsUncPath(const WCHAR* pPath, size_t nLength) {
    return pPath && nLength >= 3 && pPath[0] == u'\\' && pPath[1] == u'\\';
}

DWORD ConnectShareWalkUp(const WCHAR* pPath, size_t nLength, const WCHAR* pUser,
                         const WCHAR* pPassword, WCHAR* pShare) {
    // A longer path would be cut, and the cut path may name another share.
    if (!pPath || nLength < 3 || nLength >= MAX_PATH || !pShare) return ERROR_INVALID_PARAMETER;
    WCHAR szCopy[MAX_PATH];
    std::memcpy(szCopy, pPath, nLength * sizeof(WCHAR));
    szCopy[nLength] = 0;
    // The connection is remembered in the user's profile. The folder first,
    // then each shorter text, down to "\" and the empty one.
    CWNetDiskConn conn(CONNECT_UPDATE_PROFILE);
    DWORD r = 0;
    ForEachBackslashCut(szCopy, [&](const WCHAR* pszLevel) {
        r = conn.Connect(pszLevel, pUser, pPassword);
        if (r == 0) WStrCopyN(pShare, MAX_PATH, pszLevel);
        return r == 0 || r == ERROR_SESSION_CREDENTIAL_CONFLICT;
    });
    return r;
}
