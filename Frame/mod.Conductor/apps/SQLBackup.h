// CUISQLBackupEx: the feature object of object-type id 49, the SQL Server
// backup. It holds the 11,832-byte task block of its request from
// construction on; the GUI's name, destination, option and schedule land
// there, and Execute sends a completed copy of it followed by the
// selection's JSON bytes, packed with the device-trigger record and the
// schedule JSON, to command-pack slot 299, or runs the stored task the GUI
// chose (slot 113). The last new task's request is kept for the summary of
// IUICommon slot 8.
//
// Chain: CHeldRequestImpl (the name and location slots) < CUIBackupImpl <
// CSQLExFilterImpl < CBrowseSQLNodeExImpl < CUIImageImpl < CUICommonImpl <
// IUISQLBackupEx.
//
// Thread promises: one GUI thread drives the setters and Execute; the held
// block and the last request have no lock. The queued name check (a worker
// of the shared pool) works on its own copy of the name and only posts its
// result: the slot stored the name already. The block holds passwords
// (location account, run-as account, image password): nothing logs it.
#pragma once

#include <memory>

#include "IUISQLBackupEx.h"
#include "SqlBackupRecords.h"
#include "base/BrowseSQLNode.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"
#include "base/SQLFilter.h"
#include "files/HeldRequestImpl.h"

using CUISQLBackupExBackup = CUIBackupImpl<
    CSQLExFilterImpl<CBrowseSQLNodeExImpl<CUIImageImpl<CUICommonImpl<IUISQLBackupEx>>>>>;
using CUISQLBackupExBase = CHeldRequestImpl<CUISQLBackupExBackup>;

class CUISQLBackupEx : public CUISQLBackupExBase {
public:
    CUISQLBackupEx();

    // --- IUICommon.
    DWORD GetType() override { return IUISQLBackupEx::kTypeId; }  // slot 6
    // slot 7: a stored task (mode not 0, also before any mode was set) runs
    // through slot 113; a new one needs a selection and goes to slot 299.
    // The extra texts are saved after a new task the back end took (0).
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 8: the summary of the last request (error 1 before one was
    // built, 581 for a null record).
    DWORD FillTaskInfo(void* pTaskRecord) override;

    // --- IUISQLBackupEx.
    DWORD GetTaskInfo(void* pView, DWORD* pSize) override;  // slot 29

    // --- IUIImageOperation slots 1 and 2: CHeldRequestImpl.

    // --- IUIBackup.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;  // slot 2
    // slot 9: CHeldRequestImpl; a queued mode 0 without a name is 581 too.
    DWORD SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId, DWORD dwMode,
                             DWORD dwValue2, DWORD dwRenameArg, DWORD dwMsgId,
                             void* lpContext) override;
    DWORD SetScheduleBlock(const ScheduleBlock* pBlock) override;  // slot 12

    // The held task block, as the slots left it.
    const _QM_SQLEX_BACKUP& HeldRecord() const { return m_Record; }

    CUISQLBackupEx(const CUISQLBackupEx&) = delete;
    CUISQLBackupEx& operator=(const CUISQLBackupEx&) = delete;

protected:
    ~CUISQLBackupEx() override = default;

private:
    DWORD TaskMode() const { return m_dwTaskValueA; }
    BYTE* RecordBytes() { return reinterpret_cast<BYTE*>(&m_Record); }
    // Frees the last request and builds the new one: the block, completed,
    // and the selection behind it.
    DWORD BuildNewRequest(GUID* pTaskId);
    void CompleteRequest(_QM_SQLEX_BACKUP* pCopy, const GUID& taskId);

    alignas(8) _QM_SQLEX_BACKUP m_Record;
    std::unique_ptr<BYTE[]> m_pLastRequest;  // block + selection of the last new task
    DWORD m_cbLastRequest = 0;
};
