// IBrowseMail: the mail clients installed on this machine and the folders
// of the one opened, walked item by item, for the Outlook mail backup and
// its schedule editor. A further interface of those features; every slot
// runs at once on the caller's thread and takes no message id.
#pragma once

#include <cstdint>

#include "MailBrowseRecords.h"
#include "QMTypes.h"

class QM_API IBrowseMail {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IBrowseMail() {}

public:
    // slot 1: 1 when a client of the kind (QM_MAIL_CLIENT_EXPRESS or
    // _OUTLOOK) is installed, its value then written to *pdwValue (when not
    // null); 0 otherwise, *pdwValue untouched. A truth value, not a code.
    virtual DWORD FindMailClient(DWORD dwKind, DWORD* pdwValue) = 0;
    // slot 2: the first record of the open store's root folder (of the top
    // folder when the entry's kind is QM_MAIL_ENTRY_ASK_TOP) into the entry.
    virtual DWORD GetMailRootItem(MailItemEntry* pEntry) = 0;
    // slot 3: starts listing a folder and hands out its first item; 613
    // when there is none.
    virtual DWORD ListMailFolder(uintptr_t folderId, MailItemEntry* pEntry) = 0;
    // slot 4: the next item of the folder being listed (the caller passes
    // the same id); 613 when there is none left.
    virtual DWORD GetNextMailFolderItem(uintptr_t folderId, MailItemEntry* pEntry) = 0;
    // slot 5: forgets the items still queued and starts the next folder
    // from its first item.
    virtual void ClearMailQueues() = 0;
    // slot 6: opens the mail store of a client kind in the back end.
    virtual DWORD OpenMailClient(DWORD dwKind) = 0;
    // slot 7: closes it; the items still queued stay.
    virtual void CloseMailClient() = 0;
};
