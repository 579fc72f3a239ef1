// CUIExchangeBackup: the Exchange database backup, object-type id 26
// (IUIExchangeBackup): the body of CExchangeBackupImpl over the
// _QM_EXCHANGE_BACKUP, started through command-pack slot 171 and sized
// through slot 174. Thread promises: those of CExchangeBackupImpl.
#pragma once

#include "apps/ExchangeBackupImpl.h"

class CUIExchangeBackup final
    : public CExchangeServerBackup<IUIExchangeBackup, ExchangeDatabaseKind> {
public:
    CUIExchangeBackup() = default;
    ~CUIExchangeBackup() override { StopSizeThread(); }
};
