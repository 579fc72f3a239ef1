// The management console slots of the simulated command pack: the
// connection record (14), the login (184) answered from the model's
// console, the logout notice (185), the logout (13), and the FTP
// destination (159). Every call is journaled with its records.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "IUIFtp.h"
#include "IUILoginAndLogout.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kAccountRefused = 0x2AD;

}  // namespace

DWORD CSimCommandPack::ConsoleLogout() {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(13, {}, {}, nullptr, 0, code)) return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimConsole& console = ConsoleOfPack();
    // The flag is cleared without looking at its old value, so logging out twice also returns 0.
    console.bSignedIn = false;
    return 0;
}

DWORD CSimCommandPack::ConsoleQuery14(void* pConnection) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    // The record is 68 bytes whatever the caller's buffer.
    if (EnterCall(14, {}, {}, pConnection, sizeof(_QM_CONSOLE_CONNECTION), code)) return code;
    if (!pConnection) return kBadParameter;
    // The record starts zeroed, so a name shorter than its field is padded with zeros. A name that
    // fills the field has no closing zero, and readers must bound their scan as
    // ConsoleLogoutNotify does.
    _QM_CONSOLE_CONNECTION record{};
    {
        std::lock_guard<std::mutex> g(B().ModelLock());
        const SimConsole& console = ConsoleOfPack();
        std::memcpy(record.szName, console.connectionName.data(),
                    std::min(console.connectionName.size(), sizeof record.szName));
        record.dwPort = console.dwPort;
    }
    // The caller's buffer is written from the local copy, after the model lock is released.
    std::memcpy(pConnection, &record, sizeof record);
    return 0;
}

DWORD CSimCommandPack::FtpOp159(DWORD dwCode, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(159, {dwCode, dwZero}, {{pRequest, sizeof(_QM_FTP_REQUEST)}}, nullptr, 0, code))
        return code;
    if (!pRequest) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    // The request's content has no influence here: any request that is not null gets the result
    // set in the model.
    return B().Machine().console.dwFtpResult;
}

DWORD CSimCommandPack::ConsoleLogin(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    // The room is what the header names, capped at the reply's full size, so a huge size in the
    // header cannot widen the memset below. Without a header it is 0.
    const size_t room = pHeader ? static_cast<size_t>(std::min<UINT64>(
                                      CommandSizeOf(pHeader), QM_CONSOLE_REPLY_BYTES))
                                : 0;
    if (EnterCall(184, {dwZero}, {CommandHeaderPiece(pHeader), {pRequest, sizeof(_QM_CONSOLE_LOGIN)}},
                  pReply, room, code))
        return code;
    // Room for at least one character is required because the held branch subtracts one from the
    // character count; with a room of 0 or 1 that would wrap to a huge number.
    if (!pHeader || !pRequest || !pReply || room < sizeof(WCHAR)) return kBadParameter;
    _QM_CONSOLE_LOGIN request;
    std::memcpy(&request, pRequest, sizeof request);
    const std::u16string user = FieldText(request.account.szUserName);
    const std::u16string password = FieldText(request.account.szPassword);
    // The raw copy holds the password, so it is wiped as soon as both texts are taken from it; the
    // wipe has to stay after the two FieldText calls.
    SecureZeroMemory(&request, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimConsole& console = ConsoleOfPack();
    // A held console answers before the account is compared, so even a wrong password gets the
    // holder's name and the held code.
    if (!console.heldBy.empty()) {
        // One character is kept back for the closing zero that the memset leaves: a room of 10
        // bytes takes at most 4 characters.
        const size_t cch = std::min(console.heldBy.size(), room / sizeof(WCHAR) - 1);
        std::memset(pReply, 0, room);
        std::memcpy(pReply, console.heldBy.data(), cch * sizeof(WCHAR));
        return console.dwHeldCode;
    }
    // A refused login leaves bSignedIn as it was.
    if (user != console.account.user || password != console.account.password)
        return kAccountRefused;
    console.bSignedIn = true;
    return 0;
}

DWORD CSimCommandPack::ConsoleLogoutNotify(DWORD dwCode, const void* pConnection, DWORD dwZero) {
    SimPeerScope scope(m_peer);
    DWORD code = 0;
    if (EnterCall(185, {dwCode, dwZero}, {{pConnection, sizeof(_QM_CONSOLE_CONNECTION)}}, nullptr,
                  0, code))
        return code;
    if (!pConnection) return kBadParameter;
    _QM_CONSOLE_CONNECTION record;
    std::memcpy(&record, pConnection, sizeof record);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimConsole& console = ConsoleOfPack();
    const std::string name(record.szName, strnlen(record.szName, sizeof record.szName));
    // The notice signs the console out only if the session is kept and both port and name match.
    // The model's name is cut to the field size first, since ConsoleQuery14 hands out no more than
    // that. A notice that does not match still returns 0.
    if (console.bSessionKept && record.dwPort == console.dwPort &&
        name == console.connectionName.substr(0, sizeof record.szName))
        console.bSignedIn = false;
    return 0;
}
