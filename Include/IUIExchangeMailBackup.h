// IUIExchangeMailBackup: the feature object of object-type id 34, the
// backup of single Exchange mailboxes. Its bases and own slots 29 to 34 are
// those of IUIExchangeBackup (IUIExchangeBackup.h), slot for slot; its
// request is the _QM_EXCHANGE_BACKUP_EX and its task information lists the
// names added through IExchangeFilter slot 5.
#pragma once

#include "IUIExchangeBackup.h"

class QM_API IUIExchangeMailBackup : public IUICommon,
                                     public IUIImageOperation,
                                     public IUIBackup,
                                     public IBrowseExchangeBR,
                                     public IExchangeFilter,
                                     public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 34;
    QM_EXCHANGE_BACKUP_SLOTS

    IUIExchangeMailBackup() = default;
    ~IUIExchangeMailBackup() override = default;
};
