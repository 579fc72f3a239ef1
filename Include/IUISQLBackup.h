// IUISQLBackup: the older SQL Server backup object of object-type id 25. A
// thin pass-through: it hands two kinds of blocks that the GUI builds to
// the back end unread (command-pack slots 164 and 165) and deletes a
// stored task by its id. Progress and cancel (IUICommon slots 15 and 9)
// name operation type 25. The own slots run on the caller's thread and
// take no lock.
#pragma once

#include "IUICommon.h"

class QM_API IUISQLBackup : public IUICommon {
public:
    static constexpr DWORD kTypeId = 25;

    // slot 29: the block of `cbBlock` bytes to command-pack slot 164. Error
    // 581 for a null block or a size of 0 (before anything else), 773
    // before Init.
    virtual DWORD ForwardSlot164(const void* pBlock, DWORD cbBlock) = 0;
    // slot 30: deletes the stored task `pTaskId` (command-pack slot 112;
    // only bit 0 of `dwFlag` is passed on). Error 773 before Init, 581 for
    // a null id.
    virtual DWORD DeleteSqlTask(const GUID* pTaskId, DWORD dwFlag) = 0;
    // slot 31: as slot 29, with command-pack slot 165.
    virtual DWORD ForwardSlot165(const void* pBlock, DWORD cbBlock) = 0;
};
