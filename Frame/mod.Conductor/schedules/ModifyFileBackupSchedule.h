// CModifyFileBackupSchedule: the schedule editor of a stored file and folder
// backup task (IModifyFileBackupSchedule). The scheduled-task manager makes
// it for one task (its opening slot 38) and loads the stored task into the
// same mixins as the file backup object's, so the GUI changes the task
// through the ordinary interfaces; the own slots rename, move the
// destination and save through the shared editor tail (ScheduleEditorTail.h)
// and compute the selection's size in the background. The file-type lists
// of a task whose source flags say so come from its selection, read
// through the file-match engine ("MatchStr").
//
// Chain: the file editors' bodies (FileScheduleEditorBody.h) over
// CUIBackupImpl < CBuildNetworkImpl < CUIFileOperationImpl < CUIImageImpl <
// CUICommonImpl < IModifyFileBackupSchedule.
//
// Thread promises: one GUI thread drives the editor; the loaded block and
// the exclusion filter have no lock. The queued progress query runs on the
// shared pool and touches neither. The size thread builds its request from
// copies of the selection blob and the common context taken under the
// file-operation level's blob lock; it is stopped and joined first in the
// destructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IModifyFileBackupSchedule.h"
#include "base/ExcludeFilter.h"
#include "files/ThreadCalcBackupSize.h"
#include "schedules/FileScheduleEditorBody.h"
#include "schedules/ScheduleEditorRows.h"
#include "schedules/ScheduleManagerLink.h"

using CModifyFileBackupScheduleBase = FileEditorChain<IModifyFileBackupSchedule>;

class CModifyFileBackupSchedule : public CFileScheduleEditorBody<CModifyFileBackupScheduleBase>,
                                  private ICalcSizeOwner {
public:
    using Body = CFileScheduleEditorBody<CModifyFileBackupScheduleBase>;

    explicit CModifyFileBackupSchedule(std::shared_ptr<CScheduleManagerLink> link);

    DWORD GetType() override { return kTypeId; }  // slot 6

    // --- IModifyFileBackupSchedule; slots 30 and 32-34 are the bodies'.
    DWORD LoadTask(const void* pData, DWORD cbData) override;  // slot 29
    DWORD SaveTask(DWORD dwFlags) override;                    // slot 31
    DWORD ArmCalcSizeThread(void* lpContext, DWORD dwMsgValue,
                            DWORD dwSizeFlag) override;  // slot 35

    // --- IUIBackup: the exclusion list (the pointer at 7528) and the file
    // options A and B (bits 6 and 7 of option byte 16) go with the record.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;  // slot 2
    DWORD GetBackupOption(_UI_BACKUP_OPTION* pOption) override;        // slot 3

    // The saved task into `pRecord` of `cbRecord` bytes, zeroed by the
    // caller: the loaded block's first 5720 bytes, the mixins' state, the
    // selection blob (the filter's length in its u32 at 20) and the filter
    // blob. 581 when the selection's own length lies or the buffer is too
    // short; nothing happens (0) without a buffer or a loaded block.
    DWORD BuildFileTaskRecord(BYTE* pRecord, size_t cbRecord);

    CModifyFileBackupSchedule(const CModifyFileBackupSchedule&) = delete;
    CModifyFileBackupSchedule& operator=(const CModifyFileBackupSchedule&) = delete;

protected:
    ~CModifyFileBackupSchedule() override;

private:
    // ICalcSizeOwner, for the size thread.
    DWORD StartCalcSize(DWORD dwFlag) override;
    DWORD QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) override;
    DWORD CancelCalcSize() override;
    DWORD NotifyCalcSize(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) override {
        return this->NotifyFromOwnThread(lpContext, dwMsgId, pData, dwSize);
    }

    void LoadBlobs(const BYTE* pData, size_t cbData);
    void FillPathListFromSelection();

    CExcludeFilter m_ExcludeFilter;
    // Last: stopped and joined first, before the state it reads goes.
    CThreadCalcBackupSize m_sizeThread;
};

// The maker of the manager's opening row 38.
ScheduleEditorParts MakeFileScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
