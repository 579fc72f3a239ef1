/*
 * Signs in to and out of the console through the command pack. Both directions first ask for the
 * current connection, and a failed query ends the call; the login then sends the account with the
 * connection's name and port and this computer's host name. The account is remembered after a
 * successful login for GetLoginAccount. Logout gives notice, sends the command and then tells the
 * registered callback.
 */
#include "management/LoginAndLogout.h"

#include <cstring>
#include <string>

#include "IConductor.h"
#include "Platform.h"
#include "frame/CodeLog.h"

namespace {

// The connection name as text, read within its field.
std::string ConnectionName(const _QM_CONSOLE_CONNECTION& connection) {
    // The search stops at the end of the field, so a name without a NUL is taken whole instead of
    // being read beyond it.
    const void* pEnd = std::memchr(connection.szName, 0, sizeof connection.szName);
    const size_t cb = pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - connection.szName)
                           : sizeof connection.szName;
    return std::string(connection.szName, cb);
}

}  // namespace

CUILoginAndLogout::CUILoginAndLogout() {
    std::memset(&m_LoginAccount, 0, sizeof m_LoginAccount);
}

CUILoginAndLogout::~CUILoginAndLogout() {
    // A plain memset on an object about to vanish may be optimised away; SecureZeroMemory is not.
    SecureZeroMemory(&m_LoginAccount, sizeof m_LoginAccount);
}

DWORD CUILoginAndLogout::QueryConnection(_QM_CONSOLE_CONNECTION& connection) {
    // The callers have already tested the command pack. Clearing first means a failed query leaves
    // no stray bytes in the connection.
    std::memset(&connection, 0, sizeof connection);
    const DWORD dwResult = m_lpCommandPack->ConsoleQuery14(&connection);
    // A name of 64 bytes without a NUL keeps its first 63.
    connection.szName[sizeof connection.szName - 1] = 0;
    return dwResult;
}

DWORD CUILoginAndLogout::ConsoleUILogin(const _UI_NET_ACCOUNT* pAccount, void* pReply,
                                        DWORD dwCode) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pAccount || !pReply) return QM_ERROR(QMERR_INVALID);
    _QM_CONSOLE_CONNECTION connection;
    DWORD dwResult = QueryConnection(connection);
    if (!QMSucceeded(dwResult)) return dwResult;
    const std::string name = ConnectionName(connection);
    QM_LOG(1, "[Conductor] CUILoginAndLogout::ConsoleUILogin connection %S, port %u\n",
           name.c_str(), connection.dwPort);

    const CommandHeader header{dwCode, QM_CONSOLE_REPLY_BYTES};
    _QM_CONSOLE_LOGIN request;
    ScopedWipe<_QM_CONSOLE_LOGIN> wipe(request);
    std::memset(&request, 0, sizeof request);
    std::memcpy(&request.account, pAccount, sizeof request.account);
    std::memcpy(request.szConnectionName, name.data(), name.size());
    request.dwPort = connection.dwPort;
    DWORD cchHost = QM_CONSOLE_HOST_CHARS;
    // A missing host name does not stop the login. The field is cleared again, since a failed call
    // may have left something in it.
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, request.szDnsHostName, &cchHost)) {
        QM_LOG(1, "[Conductor] CUILoginAndLogout::ConsoleUILogin host name unreadable (%u)\n",
               GetLastError());
        std::memset(request.szDnsHostName, 0, sizeof request.szDnsHostName);
    }
    dwResult = m_lpCommandPack->ConsoleLogin(&header, &request, pReply, 0);
    // Only the login's own answer changes the stored account: a refused login also erases the one
    // from an earlier success, while the early returns above leave it alone.
    if (QMSucceeded(dwResult))
        std::memcpy(&m_LoginAccount, pAccount, sizeof m_LoginAccount);
    else
        SecureZeroMemory(&m_LoginAccount, sizeof m_LoginAccount);
    return dwResult;
}

DWORD CUILoginAndLogout::ConsoleUILogout(DWORD dwCode) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    _QM_CONSOLE_CONNECTION connection;
    const DWORD dwQuery = QueryConnection(connection);
    if (!QMSucceeded(dwQuery)) return dwQuery;
    // The back end's answer to the notice changes nothing.
    m_lpCommandPack->ConsoleLogoutNotify(dwCode, &connection, 0);
    QM_LOG(1, "[Conductor] CUILoginAndLogout::ConsoleUILogout sends the logout command\n");
    const DWORD dwResult = m_lpCommandPack->ConsoleLogout();
    _QM_CONDUCTOR_MSG notice;
    std::memset(&notice, 0, sizeof notice);
    notice.dwCommand = QM_CONSOLE_LOGOUT_NOTICE;
    // The callback hears of the logout whatever ConsoleLogout answered; the caller gets that
    // answer afterwards.
    NotifyCallback(nullptr, 0, &notice, sizeof notice);
    return dwResult;
}

void CUILoginAndLogout::GetLoginAccount(_UI_NET_ACCOUNT* pAccount) {
    // Before the first successful login this hands out zeros.
    if (pAccount) std::memcpy(pAccount, &m_LoginAccount, sizeof m_LoginAccount);
}
