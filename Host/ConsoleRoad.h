// The host's management console roads, as the GUI drives them: `login`
// signs this computer in to its management console through the console
// login object (object-type id 30) and `logout` signs it out; `ftp` hands an
// FTP destination to the back end through the FTP object (id 24). Passwords
// come from the standard input only and are never printed; the options'
// copies are wiped once sent. Used from the host's main thread.
#pragma once

#include <cstring>
#include <string>

#include "HostSession.h"
#include "Platform.h"

class StepPrinter;

constexpr DWORD kHostConsoleCode = 6000000;

struct HostLoginOptions {
    std::string user;
    std::string password;
    DWORD dwCode = kHostConsoleCode;
    bool bJson = false;
};

struct HostLogoutOptions {
    DWORD dwCode = kHostConsoleCode;
    bool bJson = false;
};

struct HostFtpOptions {
    std::string server;
    bool bUser = false;
    std::string user;
    std::string password;
    DWORD dwAnonymous = 0;
    DWORD dwMode = 0;
    DWORD dwMsgId = 0;
    DWORD dwCode = kHostConsoleCode;
    bool bJson = false;
};

// The posts of message id dwMsgId, shown as their u32 words; the JSON member
// "posted" of the last one.
std::string PostedWords(CHostSession& session, DWORD dwMsgId, StepPrinter& out);
// With a message id: the result the GUI was posted under it into dwResult,
// shown as PostedWords shows it. Without one: nothing.
std::string PostedResult(CHostSession& session, DWORD dwMsgId, StepPrinter& out, DWORD& dwResult);

// Empties a string that held a secret, its bytes zeroed first.
void WipeSecret(std::string& secret);

// A UTF-8 text into a wide field; false when it does not fit with its
// terminator. The wide copy is zeroed, since the text may be a secret.
template <size_t N>
bool PutText(WCHAR (&field)[N], const std::string& text) {
    std::u16string wide = Utf8ToWide(text);
    const bool bFits = wide.size() < N;
    if (bFits) std::memcpy(field, wide.data(), wide.size() * sizeof(WCHAR));
    SecureZeroMemory(wide.data(), wide.size() * sizeof(WCHAR));
    return bFits;
}

DWORD RunLoginRoad(CHostSession& session, HostLoginOptions& options);
DWORD RunLogoutRoad(CHostSession& session, const HostLogoutOptions& options);
DWORD RunFtpRoad(CHostSession& session, HostFtpOptions& options);
