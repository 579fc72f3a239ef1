// IUIExchangeMailRestore: the feature object of object-type id 35, the
// restore of Exchange mailboxes out of a backup image. Its bases and own
// slots 29 to 38 are those of IUIExchangeRestore (IUIExchangeRestore.h),
// slot for slot; it starts through command-pack slot 228 unless slot 39
// says otherwise, runs as operation type 35, and its summary lists the
// names added through IExchangeFilter slot 5.
#pragma once

#include "IUIExchangeRestore.h"

class QM_API IUIExchangeMailRestore : public IUICommon,
                                      public IUIImage,
                                      public IBrowseExchangeImage,
                                      public IExchangeFilter {
public:
    static constexpr DWORD kTypeId = 35;
    QM_EXCHANGE_RESTORE_SLOTS
    // slot 39: nonzero sends later starts to the database restore (slot
    // 172), zero to the mailbox restore (slot 228, the default).
    virtual void SetUseDatabaseSlot(DWORD dwUseDatabase) = 0;

    IUIExchangeMailRestore() = default;
    ~IUIExchangeMailRestore() override = default;
};
