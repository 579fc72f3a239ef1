// CUIFileBackup: the feature object of object-type id 2, file and folder
// backup. It holds the 11,832-byte task block of its request from
// construction on; the GUI's choices land there through the overrides of
// the image, option, name and schedule slots (most of them shared with the
// continuous backup, FileBackupCommon.h), and Execute turns a copy of it,
// the selection, filter and exclusion blobs into the request, packs it with
// the device-trigger record and the schedule JSON and sends it to
// command-pack slot 88, or runs the stored task the GUI chose (slot 113).
// Slots 30 to 33 and the object's size thread compute the selection's size.
//
// Chain: CFileBackupCommon (CUIBackupImpl < CBuildNetworkImpl <
// CUIFileOperationImpl < CUIImageImpl < CUICommonImpl) < IUIFileBackup.
// Thread promises: those of CFileBackupCommon; the exclusion-list holder
// is used by the GUI thread only.
#pragma once

#include "IUIFileBackup.h"
#include "base/ExcludeFilter.h"
#include "files/FileBackupCommon.h"

class CUIFileBackup : public CFileBackupCommon<IUIFileBackup> {
public:
    CUIFileBackup();

    // slot 7: a stored task (mode not 0) runs again through slot 113; a new
    // one is built and sent through slot 88, then its network locations are
    // flushed (slot 191) and its extra texts saved, after success only.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 8: the summary of the last request; error 1 before one was
    // built, 581 for a null record.
    DWORD FillTaskInfo(void* pTaskRecord) override;

    // --- IUIBackup.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;  // slot 2
    DWORD GetBackupOption(_UI_BACKUP_OPTION* pOption) override;        // slot 3
    DWORD GetDefaultExcludeList(void** ppBlob) override;               // slot 19

    CUIFileBackup(const CUIFileBackup&) = delete;
    CUIFileBackup& operator=(const CUIFileBackup&) = delete;

protected:
    ~CUIFileBackup() override;

private:
    DWORD BuildNewRequest(GUID* pTaskId);

    CExcludeFilter m_ExcludeFilter;
};
