// CUIExchangeMailRestore: the Exchange mailbox restore, object-type id 35
// (IUIExchangeMailRestore): the body of CExchangeRestoreImpl, started
// through command-pack slot 228, or 172 after slot 39 with a nonzero value.
// Thread promises: those of CExchangeRestoreImpl.
#pragma once

#include "apps/ExchangeRestoreImpl.h"

class CUIExchangeMailRestore final
    : public CExchangeServerRestore<IUIExchangeMailRestore, ExchangeMailboxRestoreKind> {
public:
    CUIExchangeMailRestore() = default;
    ~CUIExchangeMailRestore() override = default;

    void SetUseDatabaseSlot(DWORD dwUseDatabase) override {
        UseMailSlot(dwUseDatabase == 0);
    }  // slot 39
};
