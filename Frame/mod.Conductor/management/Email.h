// CUIEmail: the feature object of object-type id 23. It hands the mail
// settings (command-pack slot 157) and mail requests (158) to the back end
// on the caller's thread, also with a message id: nothing is queued, so
// WaitForAllThreadExit never waits for it. It writes no log line, so no
// mail account or password reaches a log. No state beyond the common mixin.
#pragma once

#include "IUIEmail.h"
#include "base/CUICommonImpl.h"

class CUIEmail : public CUICommonImpl<IUIEmail> {
public:
    CUIEmail() = default;

    DWORD GetType() override { return IUIEmail::kTypeId; }  // slot 6

    DWORD SendMailSettings(const _UI_EMAIL_SETTING* pSetting, DWORD dwCode, DWORD dwMsgId,
                           void* lpContext) override;  // slot 29
    DWORD SendMailRequest(const WCHAR* pText1, const WCHAR* pText2, const WCHAR* pText3,
                          DWORD dwNumber, DWORD dwCode, DWORD dwMsgId,
                          void* lpContext) override;  // slot 30

protected:
    ~CUIEmail() override = default;
};

// The request of slot 158 made of the GUI's texts (the third may be null):
// each cut to its field and terminated, the rest zero.
void BuildEmailRequest(const WCHAR* pText1, const WCHAR* pText2, const WCHAR* pText3,
                       DWORD dwNumber, _UI_EMAIL_REQUEST& request);
