// IUILoginAndLogout: the feature object of object-type id 30, which signs
// this computer in to the management console its command pack is connected
// to, and out again. Its records travel to the back end as they stand. One
// object is used from one thread at a time; every slot runs on the caller's
// thread.
#pragma once

#include <cstddef>

#include "IUICommon.h"
#include "UICommonRecords.h"

constexpr size_t QM_CONSOLE_NAME_BYTES = 64;      // connection name, 8-bit, NUL included
constexpr size_t QM_CONSOLE_HOST_CHARS = 260;     // DNS host name field
constexpr size_t QM_CONSOLE_REPLY_BYTES = 520;    // the login's reply buffer
constexpr size_t QM_CONSOLE_REPLY_CHARS = QM_CONSOLE_REPLY_BYTES / sizeof(WCHAR);
constexpr DWORD QM_CONSOLE_LOGOUT_NOTICE = 26;    // command of the logout notice

// The back end's refusals that name the console already holding this computer.
constexpr DWORD QM_CONSOLE_HELD_ELSEWHERE = 0x603;
constexpr DWORD QM_CONSOLE_HELD_BY_OTHER = 0x604;

#pragma pack(push, 1)
// The console connection the back end holds (command-pack slot 14).
struct _QM_CONSOLE_CONNECTION {
    char szName[QM_CONSOLE_NAME_BYTES];  // 0: NUL-terminated 8-bit text
    DWORD dwPort;                        // 64
};
// The login request (command-pack slot 184).
struct _QM_CONSOLE_LOGIN {
    _UI_NET_ACCOUNT account;                      // 0: the caller's, whole
    char szConnectionName[QM_CONSOLE_NAME_BYTES];  // 584: at most 63 bytes and a NUL
    DWORD dwPort;                                  // 648
    WCHAR szDnsHostName[QM_CONSOLE_HOST_CHARS];   // 652: empty when unreadable
};
#pragma pack(pop)
static_assert(sizeof(_QM_CONSOLE_CONNECTION) == 68);
static_assert(offsetof(_QM_CONSOLE_CONNECTION, dwPort) == 64);
static_assert(sizeof(_QM_CONSOLE_LOGIN) == 1172);
static_assert(offsetof(_QM_CONSOLE_LOGIN, szConnectionName) == 584);
static_assert(offsetof(_QM_CONSOLE_LOGIN, dwPort) == 648);
static_assert(offsetof(_QM_CONSOLE_LOGIN, szDnsHostName) == 652);

class QM_API IUILoginAndLogout : public IUICommon {
public:
    static constexpr DWORD kTypeId = 30;

    // slot 29: signs in with the account; `pReply` is a 520-byte buffer that,
    // on a refusal 0x603 or 0x604, holds the other console's name. `dwCode`
    // goes to the back end unchanged. Error 773 before Init, 581 for a null
    // account or reply (nothing sent).
    virtual DWORD ConsoleUILogin(const _UI_NET_ACCOUNT* pAccount, void* pReply, DWORD dwCode) = 0;
    // slot 30: signs out; the result of the back end's logout. Error 773
    // before Init.
    virtual DWORD ConsoleUILogout(DWORD dwCode) = 0;
    // slot 31: the account of the last successful login (all zero when the
    // last login failed or none was made); a null pointer gets nothing.
    virtual void GetLoginAccount(_UI_NET_ACCOUNT* pAccount) = 0;
};
