// The engine objects the policy manager makes for itself: command packs
// (one for this computer, one per managed computer), the options, e-mail
// and FTP engines, and the console's account from the account manager.
// Each maker answers null when its module or object cannot be had. Tests
// put makers of their own in their place. Safe to call from any thread.
#pragma once

#include "ICommandPack.h"
#include "IManagementEngines.h"
#include "UICommonRecords.h"

IOptions* CreateOptionsObject();
IEMail* CreateEMailObject();
IFtp* CreateFtpObject();

// Clears the account, then reads it through "KRAccountManager.dll"
// "GetQMAccountInfo" (room for 32 and 160 characters); both texts end inside
// their fields whatever the module wrote. A missing module leaves it empty.
void ReadConsoleAccount(_UI_NET_ACCOUNT& account);

struct PolicyManagerEngines {
    ICommandPack* (*pfnCommandPack)();
    IOptions* (*pfnOptions)();
    IEMail* (*pfnEMail)();
    IFtp* (*pfnFtp)();
    void (*pfnAccount)(_UI_NET_ACCOUNT& account);
};
// The makers over the engine modules in the library's folder.
PolicyManagerEngines DefaultPolicyManagerEngines();
