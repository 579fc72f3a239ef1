// CUIFtp: the feature object of object-type id 24. It hands an FTP
// destination to the back end (command-pack slot 159) as the request
// BuildFtpRequest makes of the GUI's settings, on the caller's thread also
// with a message id; nothing is queued. No state beyond the common mixin.
#pragma once

#include "IUIFtp.h"
#include "base/CUICommonImpl.h"

class CUIFtp : public CUICommonImpl<IUIFtp> {
public:
    CUIFtp() = default;

    DWORD GetType() override { return IUIFtp::kTypeId; }  // slot 6

    DWORD SubmitFtpSetting(const _QM_FTP_SETTINGS* pSettings, DWORD dwCode, DWORD dwMsgId,
                           void* lpContext) override;  // slot 29

protected:
    ~CUIFtp() override = default;
};
