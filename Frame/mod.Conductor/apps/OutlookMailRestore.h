// CUIOutlookMailRestore: the Outlook mail restore, object-type id 37
// (IUIOutlookMailRestore): the body of CExchangeRestoreImpl over the mail
// tree stored in the image, with a target folder in its request, checked
// through command-pack slot 246 and started through slot 250 (operation
// type 37). Thread promises: those of CExchangeRestoreImpl.
#pragma once

#include "apps/ExchangeRestoreImpl.h"

class CUIOutlookMailRestore final
    : public CExchangeRestoreImpl<IUIOutlookMailRestore, OutlookMailRestoreKind> {
public:
    CUIOutlookMailRestore() = default;
    ~CUIOutlookMailRestore() override = default;

    DWORD SetTargetFolder(const WCHAR* pszFolder) override {
        return KeepTargetFolder(pszFolder);
    }  // slot 38
};
