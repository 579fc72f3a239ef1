// The engine modules of this computer that the policy manager uses besides
// the command pack: "Options" (IOptions, the console's own settings),
// "EMail" (IEMail) and "Ftp" (IFtp), each made through its module's creator
// and released through slot 0. Reserved slots answer 778. What the engines
// do with a request is theirs; every slot runs on the caller's thread.
#pragma once

#include "IQMCommon.h"
#include "IUIFtp.h"

constexpr DWORD QM_OPTIONS_OBJECT_ID = 0x2D000;
constexpr DWORD QM_EMAIL_OBJECT_ID = 0x3E000;
constexpr DWORD QM_FTP_OBJECT_ID = 0x3F000;

class QM_API IOptions : public IQMCommon {
public:
    virtual DWORD OptionsSlot4() = 0;  // slot 4, reserved
    // slot 5: opens the settings; the argument is 0.
    virtual DWORD OpenOptions(DWORD dwZero) = 0;
    virtual DWORD OptionsSlot6() = 0;  // slot 6, reserved
    virtual DWORD OptionsSlot7() = 0;  // slot 7, reserved
    // slot 8: fills the 4716-byte common context of this computer.
    virtual DWORD GetLocalContext(void* pContext) = 0;
};

class QM_API IEMail : public IQMCommon {
public:
    virtual DWORD EMailSlot4() = 0;  // slot 4, reserved
    virtual DWORD EMailSlot5() = 0;  // slot 5, reserved
    virtual DWORD EMailSlot6() = 0;  // slot 6, reserved
    virtual DWORD EMailSlot7() = 0;  // slot 7, reserved
    // slot 8: prepares a message from the GUI's first argument.
    virtual DWORD PrepareMail(void* pFirst) = 0;
    // slot 9: sends it with the GUI's other three arguments and 0.
    virtual DWORD SendMail(void* pSecond, void* pThird, void* pFourth, DWORD dwZero) = 0;
};

class QM_API IFtp : public IQMCommon {
public:
    virtual DWORD FtpSlot4() = 0;  // slot 4, reserved
    virtual DWORD FtpSlot5() = 0;  // slot 5, reserved
    // slot 6: runs the 1140-byte FTP request.
    virtual DWORD RunRequest(const _QM_FTP_REQUEST* pRequest) = 0;
};

// KRAccountManager.dll "GetQMAccountInfo": the account signed in on this
// console (user name buffer, its room in characters, password buffer, its
// room); both buffers hold terminated wide text afterwards.
typedef DWORD (*PFN_GetQMAccountInfo)(WCHAR* pszUser, DWORD* pcchUser, WCHAR* pszPassword,
                                      DWORD* pcchPassword);
