// CUIExchangeRestore: the Exchange database restore, object-type id 27
// (IUIExchangeRestore): the body of CExchangeRestoreImpl, started through
// command-pack slot 172. Thread promises: those of CExchangeRestoreImpl.
#pragma once

#include "apps/ExchangeRestoreImpl.h"

class CUIExchangeRestore final
    : public CExchangeServerRestore<IUIExchangeRestore, ExchangeDatabaseRestoreKind> {
public:
    CUIExchangeRestore() = default;
    ~CUIExchangeRestore() override = default;
};
