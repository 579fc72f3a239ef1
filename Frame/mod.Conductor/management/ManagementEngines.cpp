/*
 * Makes the engine objects and reads the console account by looking up module exports at run time,
 * and gathers these functions in one table of pointers that can be swapped as a whole.
 */
#include "management/ManagementEngines.h"

#include <cstring>

#include "Platform.h"
#include "frame/CommandPackLoader.h"
#include "frame/EngineLoader.h"

namespace {

constexpr DWORD kAccountUserChars = 32;
constexpr DWORD kAccountPasswordChars = 160;

ICommandPack* CreateLocalCommandPack() {
    return CreateCommandPackObject("CmdPack");
}

}  // namespace

IOptions* CreateOptionsObject() {
    return LoadEngineObject<IOptions>("Options", QM_OPTIONS_OBJECT_ID);
}

IEMail* CreateEMailObject() {
    return LoadEngineObject<IEMail>("EMail", QM_EMAIL_OBJECT_ID);
}

IFtp* CreateFtpObject() {
    return LoadEngineObject<IFtp>("Ftp", QM_FTP_OBJECT_ID);
}

void ReadConsoleAccount(_UI_NET_ACCOUNT& account) {
    std::memset(&account, 0, sizeof account);
    auto pfn = reinterpret_cast<PFN_GetQMAccountInfo>(
        GetProcFromModule("KRAccountManager.dll", "GetQMAccountInfo"));
    if (!pfn) return;
    // The export takes the sizes by address, so each needs a variable of its own.
    DWORD cchUser = kAccountUserChars;
    DWORD cchPassword = kAccountPasswordChars;
    pfn(account.szUserName, &cchUser, account.szPassword, &cchPassword);
    account.szUserName[kAccountUserChars - 1] = 0;
    account.szPassword[kAccountPasswordChars - 1] = 0;
}

PolicyManagerEngines DefaultPolicyManagerEngines() {
    // The order must follow the fields of PolicyManagerEngines, as the values are matched by
    // position.
    return {&CreateLocalCommandPack, &CreateOptionsObject, &CreateEMailObject, &CreateFtpObject,
            &ReadConsoleAccount};
}
