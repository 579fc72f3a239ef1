// CUIExchangeMailBackup: the Exchange mailbox backup, object-type id 34
// (IUIExchangeMailBackup): the body of CExchangeBackupImpl over the
// _QM_EXCHANGE_BACKUP_EX, started through command-pack slot 227 and sized
// through slot 230; its task information lists the names added to the item
// filter, and its schedule block starts cleared. Thread promises: those of
// CExchangeBackupImpl.
#pragma once

#include "apps/ExchangeBackupImpl.h"

class CUIExchangeMailBackup final
    : public CExchangeServerBackup<IUIExchangeMailBackup, ExchangeMailboxKind> {
public:
    CUIExchangeMailBackup() = default;
    ~CUIExchangeMailBackup() override { StopSizeThread(); }
};
