// CUIOutlookMailBackup: the Outlook mail backup, object-type id 36
// (IUIOutlookMailBackup): the body of CExchangeBackupImpl over the
// _QM_EMAIL_BACKUP and the mail browse level, started through command-pack
// slot 242 and sized through slot 243 (operation type 38); its task
// information lists the names added to the item filter. Thread promises:
// those of CExchangeBackupImpl.
#pragma once

#include "apps/ExchangeBackupImpl.h"

class CUIOutlookMailBackup final
    : public CExchangeBackupImpl<IUIOutlookMailBackup, OutlookMailKind> {
public:
    CUIOutlookMailBackup() = default;
    ~CUIOutlookMailBackup() override { StopSizeThread(); }

    DWORD CancelMailSizeProgress(DWORD dwStamp, DWORD dwMsgId, void* lpContext) override {
        return CancelSizeProgress(dwStamp, dwMsgId, lpContext);
    }                                                                        // slot 32
    void SetExpressOption(DWORD dwValue) override { KeepExpressOption(dwValue); }  // slot 33
    void SetMailOption(DWORD dwValue) override { KeepMailOption(dwValue); }        // slot 34
};
