// CModifyDiskBackupSchedule: the schedule editor of a stored disk, partition
// or system backup task (IModifyDiskBackupSchedule). The scheduled-task
// manager makes it for one task (its opening slot 37) and loads the stored
// record into the same mixins as the disk backup object's, so the GUI
// changes the task through the ordinary interfaces; the own slots rename,
// move the destination and save through the shared editor tail
// (ScheduleEditorTail.h).
//
// Chain: CUIBackupImpl < CUIBackupDiskOperationImpl < CUIImageImpl <
// CUIDiskInfoImpl < CUICommonImpl < CInterfaceImpl < IModifyDiskBackupSchedule.
//
// Thread promises: one GUI thread drives the editor; the loaded record and
// the exclusion filter have no lock. Only the queued progress query runs on
// the shared pool, and it touches neither.
#pragma once

#include <memory>

#include "IModifyDiskBackupSchedule.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"
#include "base/ExcludeFilter.h"
#include "disk/CUIBackupDiskOperationImpl.h"
#include "disk/CUIDiskInfoImpl.h"
#include "schedules/ScheduleEditorRows.h"
#include "schedules/ScheduleManagerLink.h"

using CModifyDiskBackupScheduleBase =
    CUIBackupImpl<CUIBackupDiskOperationImpl<
        CUIImageImpl<CUIDiskInfoImpl<CUICommonImpl<IModifyDiskBackupSchedule>>>, false>>;

class CModifyDiskBackupSchedule : public CModifyDiskBackupScheduleBase {
public:
    static constexpr DWORD kTypeId = 1;  // the disk backup's

    explicit CModifyDiskBackupSchedule(std::shared_ptr<CScheduleManagerLink> link);

    // --- IUICommon.
    DWORD GetType() override { return kTypeId; }                         // slot 6
    DWORD Execute(DWORD, DWORD, void*) override { return UpdateDestination(); }  // slot 7
    // slot 9: Cancel with the value; the task id is not used.
    DWORD CancelTask(const GUID* pTaskId, DWORD dwValue, DWORD dwMsgId, void* lpContext) override;
    // slot 15: QueryProgress.
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override;

    // --- IModifyDiskBackupSchedule.
    DWORD LoadTask(const void* pData, DWORD cbData) override;  // slot 29
    DWORD SetTaskName(const WCHAR* pszName) override;          // slot 30
    DWORD SaveTask(DWORD dwFlags) override;                    // slot 31
    DWORD UpdateDestination() override;                        // slot 32
    DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                        DWORD dwMsgId, void* lpContext) override;  // slot 33
    DWORD Cancel(DWORD dwValue, DWORD dwMsgId, void* lpContext) override;  // slot 34

    // --- IUIBackup: the exclusion list (the pointer at 7528) and the
    // selection mode (bit 5 of option byte 16) go with the option record.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;  // slot 2
    DWORD GetBackupOption(_UI_BACKUP_OPTION* pOption) override;        // slot 3

    // Own virtual operation: Cancel with the same arguments.
    virtual DWORD CancelOperation(DWORD dwValue, DWORD dwMsgId, void* lpContext) {
        return Cancel(dwValue, dwMsgId, lpContext);
    }

    // The record as loaded (null before LoadTask) and its length.
    const BYTE* LoadedRecord() const { return m_pLoaded.get(); }
    size_t LoadedSize() const { return m_cbLoaded; }

    // The task record a save sends as part 1 (12164 + 328 x n bytes and the
    // exclusion list), built into `pRecord` of `cbRecord` bytes, zeroed by
    // the caller: the loaded record's first 5720 bytes, then the mixins'
    // state. A partition the disk list cannot give ends the build with its
    // code. Nothing happens (0) without a buffer or a loaded record.
    DWORD BuildDiskTaskRecord(BYTE* pRecord, size_t cbRecord);

    CModifyDiskBackupSchedule(const CModifyDiskBackupSchedule&) = delete;
    CModifyDiskBackupSchedule& operator=(const CModifyDiskBackupSchedule&) = delete;

protected:
    ~CModifyDiskBackupSchedule() override;

private:
    void LoadTaskIntoBackupOption();
    void LoadExclusionList(const BYTE* pBlob, size_t cbLeft);
    void LoadDestination();
    DWORD SelectStoredPartitions(DWORD dwCount);

    std::shared_ptr<CScheduleManagerLink> m_link;  // the opening manager; not owned
    std::unique_ptr<BYTE[]> m_pLoaded;              // the loaded record; owned
    size_t m_cbLoaded = 0;
    CExcludeFilter m_ExcludeFilter;
};

// The maker of the manager's opening row 37.
ScheduleEditorParts MakeDiskScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
