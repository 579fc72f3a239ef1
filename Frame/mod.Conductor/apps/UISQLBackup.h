// CUISQLBackup: the feature object of object-type id 25, the older SQL
// Server backup object. It passes the GUI's blocks to command-pack slots
// 164 and 165 without reading them and deletes a stored task through slot
// 112. No state beyond the common mixin; the own slots run on the caller's
// thread and take no lock.
#pragma once

#include "IUISQLBackup.h"
#include "base/CUICommonImpl.h"

class CUISQLBackup : public CUICommonImpl<IUISQLBackup> {
public:
    CUISQLBackup() = default;

    DWORD GetType() override { return IUISQLBackup::kTypeId; }  // slot 6

    DWORD ForwardSlot164(const void* pBlock, DWORD cbBlock) override;  // slot 29
    DWORD DeleteSqlTask(const GUID* pTaskId, DWORD dwFlag) override;   // slot 30
    DWORD ForwardSlot165(const void* pBlock, DWORD cbBlock) override;  // slot 31

protected:
    ~CUISQLBackup() override = default;
};
