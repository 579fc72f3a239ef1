// CUILoginAndLogout: the feature object of object-type id 30. It signs this
// computer in to the management console its command pack is connected to
// and out again, and keeps the account of the last successful login, which
// slot 31 hands back. The account is a secret: it is zeroed when a login
// fails and at destruction, and never logged. One object is used from one
// thread at a time; the account has no lock.
#pragma once

#include "IUILoginAndLogout.h"
#include "base/CUICommonImpl.h"

class CUILoginAndLogout : public CUICommonImpl<IUILoginAndLogout> {
public:
    CUILoginAndLogout();

    DWORD GetType() override { return IUILoginAndLogout::kTypeId; }  // slot 6

    DWORD ConsoleUILogin(const _UI_NET_ACCOUNT* pAccount, void* pReply,
                         DWORD dwCode) override;   // slot 29
    DWORD ConsoleUILogout(DWORD dwCode) override;  // slot 30
    void GetLoginAccount(_UI_NET_ACCOUNT* pAccount) override;  // slot 31

protected:
    ~CUILoginAndLogout() override;

private:
    // The console connection from command-pack slot 14, its name terminated
    // within its field whatever the back end wrote.
    DWORD QueryConnection(_QM_CONSOLE_CONNECTION& connection);

    _UI_NET_ACCOUNT m_LoginAccount;
};
