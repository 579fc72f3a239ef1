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
// Chain: CUIBackupImpl < CBuildNetworkImpl < CUIFileOperationImpl <
// CUIImageImpl < CUICommonImpl < IModifyFileBackupSchedule.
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
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIImageImpl.h"
#include "base/ExcludeFilter.h"
#include "files/ThreadCalcBackupSize.h"
#include "schedules/ScheduleEditorRows.h"
#include "schedules/ScheduleManagerLink.h"

using CModifyFileBackupScheduleBase = CUIBackupImpl<CBuildNetworkImpl<
    CUIFileOperationImpl<CUIImageImpl<CUICommonImpl<IModifyFileBackupSchedule>>>>>;

class CModifyFileBackupSchedule : public CModifyFileBackupScheduleBase, private ICalcSizeOwner {
public:
    explicit CModifyFileBackupSchedule(std::shared_ptr<CScheduleManagerLink> link);

    // --- IUICommon. Slot 9 stays the common level's cancel.
    DWORD GetType() override { return kTypeId; }                                 // slot 6
    DWORD Execute(DWORD, DWORD, void*) override { return UpdateDestination(); }  // slot 7
    // slot 15: QueryProgress.
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override;

    // --- IModifyFileBackupSchedule.
    DWORD LoadTask(const void* pData, DWORD cbData) override;  // slot 29
    DWORD SetTaskName(const WCHAR* pszName) override;          // slot 30
    DWORD SaveTask(DWORD dwFlags) override;                    // slot 31
    DWORD UpdateDestination() override;                        // slot 32
    DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion, DWORD dwMsgId,
                        void* lpContext) override;                         // slot 33
    DWORD Cancel(DWORD dwValue, DWORD dwMsgId, void* lpContext) override;  // slot 34
    DWORD ArmCalcSizeThread(void* lpContext, DWORD dwMsgValue,
                            DWORD dwSizeFlag) override;  // slot 35

    // --- IUIBackup: the exclusion list (the pointer at 7528) and the file
    // options A and B (bits 6 and 7 of option byte 16) go with the record.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;  // slot 2
    DWORD GetBackupOption(_UI_BACKUP_OPTION* pOption) override;        // slot 3

    // --- IUIFileOperation: the file-type lists of the selection when the
    // loaded block's source flags have bit 0 set and bit 3 clear; else the
    // group file's.
    DWORD GetFileGroups(DWORD* pCount, FILE_EXT_GROUP_ENTRY* pGroups) override;  // slot 6
    DWORD GetFileExtends(const WCHAR* pszGroup, DWORD* pCount,
                         FILE_EXT_ITEM* pItems) override;  // slot 7

    // Own virtual operation: Cancel with the same arguments.
    virtual DWORD CancelOperation(DWORD dwValue, DWORD dwMsgId, void* lpContext) {
        return Cancel(dwValue, dwMsgId, lpContext);
    }

    // The block as loaded (null before LoadTask).
    const BYTE* LoadedBlock() const { return m_pLoaded.get(); }

    // The saved task into `pRecord` of `cbRecord` bytes, zeroed by the
    // caller: the loaded block's first 5720 bytes, the mixins' state, the
    // selection blob (the filter's length in its u32 at 20) and the filter
    // blob. 581 when the selection's own length lies or the buffer is too
    // short; nothing happens (0) without a buffer or a loaded block.
    DWORD BuildFileTaskRecord(BYTE* pRecord, size_t cbRecord);

    // The names of the file-type groups the selection names, in the order
    // first met, without repeats (letter case of A-Z aside): 581 without a
    // selection, 5 without the engine, the engine's code when it fails.
    DWORD ListSelectionGroups(std::vector<std::u16string>& groups);
    // The extensions of the selection's items of one group, repeats kept; a
    // failing engine call ends the walk with its code, `extends` holding
    // those found before it.
    DWORD ListSelectionExtends(const WCHAR* pszGroup, std::vector<std::u16string>& extends);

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

    void LoadTaskIntoBackupOption();
    void LoadDestination();
    void LoadBlobs(const BYTE* pData, size_t cbData);
    void FillPathListFromSelection();
    bool ListsFromSelection() const;
    // The held selection's own length (581 when it lies), and the name and
    // image path a save or move would give the task (581 when they cannot be).
    DWORD HeldSelectionLength(DWORD* pcbLength) const;
    DWORD CheckNameAndPath(std::u16string* pFolder) const;
    // Calls `visit(item)` for each item of the held selection, one engine
    // object per walk; a failing item ends the walk with its code.
    template <class Visit>
    DWORD WalkSelection(Visit&& visit);

    std::shared_ptr<CScheduleManagerLink> m_link;  // the opening manager; not owned
    std::unique_ptr<BYTE[]> m_pLoaded;             // the loaded block; owned
    CExcludeFilter m_ExcludeFilter;
    // Last: stopped and joined first, before the state it reads goes.
    CThreadCalcBackupSize m_sizeThread;
};

// The maker of the manager's opening row 38.
ScheduleEditorParts MakeFileScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
