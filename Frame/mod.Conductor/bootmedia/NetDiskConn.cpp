#include "bootmedia/NetDiskConn.h"

#include <cstring>

#include "Platform.h"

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
    // The connection is remembered in the user's profile.
    CWNetDiskConn conn(CONNECT_UPDATE_PROFILE);
    DWORD r = 0;
    size_t n = nLength;
    auto lastSlash = [&](size_t end) {
        while (end > 0 && szCopy[end - 1] != u'\\') --end;
        return end == 0 ? std::u16string::npos : end - 1;
    };
    // The bare server name ("\\server", its slash at 1 or beyond) is the
    // last level: "\" and "" are never connected.
    for (size_t slash = lastSlash(n); slash != std::u16string::npos && slash > 1;
         slash = lastSlash(n)) {
        szCopy[slash] = 0;
        n = slash;
        r = conn.Connect(szCopy, pUser, pPassword);
        if (r == ERROR_SESSION_CREDENTIAL_CONFLICT) break;
        if (r == 0) {
            std::memcpy(pShare, szCopy, (n + 1) * sizeof(WCHAR));
            break;
        }
    }
    return r;
}
