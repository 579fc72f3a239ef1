// CFileScheduleEditorBody<Base>: the bodies the file backup schedule editor
// and the continuous file backup schedule editor share over their chains
// (CUIBackupImpl < CBuildNetworkImpl < CUIFileOperationImpl < CUIImageImpl
// < CUICommonImpl < the editor's interface): the loaded task block (its
// length the editor's), the mixins filled from it, the block's fields of a
// saved record written from the mixins, the rename, the move of the
// destination, the progress and stop of the editor's work (operation type
// 20) and the file-type lists read from the held selection through the
// file-match engine ("MatchStr") when the block's source flags say so.
//
// Thread promises: one GUI thread drives the editor; the loaded block has
// no lock. The queued progress query runs on the shared pool and touches
// neither the block nor the selection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IModifyFileBackupSchedule.h"
#include "IModifyFileNoStopBackupSchedule.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIImageImpl.h"
#include "schedules/ScheduleManagerLink.h"

// The chain of a file editor over interface I.
template <class I>
using FileEditorChain =
    CUIBackupImpl<CBuildNetworkImpl<CUIFileOperationImpl<CUIImageImpl<CUICommonImpl<I>>>>>;

template <class Base>
class CFileScheduleEditorBody : public Base {
public:
    // --- IUICommon. Slot 9 stays the common level's cancel.
    DWORD Execute(DWORD, DWORD, void*) override { return UpdateDestination(); }  // slot 7
    // slot 15: QueryProgress.
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override {
        return QueryProgress(taskId, info, dwVersion, dwMsgId, lpContext);
    }

    // --- The editor's own slots 30, 32, 33 and 34.
    DWORD SetTaskName(const WCHAR* pszName) override;
    DWORD UpdateDestination() override;
    DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion, DWORD dwMsgId,
                        void* lpContext) override;
    DWORD Cancel(DWORD dwValue, DWORD dwMsgId, void* lpContext) override;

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

    // The names of the file-type groups the selection names, in the order
    // first met, without repeats (letter case of A-Z aside): 581 without a
    // selection, 5 without the engine, the engine's code when it fails.
    DWORD ListSelectionGroups(std::vector<std::u16string>& groups);
    // The extensions of the selection's items of one group, repeats kept; a
    // failing engine call ends the walk with its code, `extends` holding
    // those found before it.
    DWORD ListSelectionExtends(const WCHAR* pszGroup, std::vector<std::u16string>& extends);

    CFileScheduleEditorBody(const CFileScheduleEditorBody&) = delete;
    CFileScheduleEditorBody& operator=(const CFileScheduleEditorBody&) = delete;

protected:
    // cbBlock: the length of the editor's task block.
    CFileScheduleEditorBody(std::shared_ptr<CScheduleManagerLink> link, DWORD cbBlock)
        : m_link(std::move(link)), m_cbBlock(cbBlock) {}
    ~CFileScheduleEditorBody() override;

    // The block copied by `copy(into, from)` into a zeroed buffer of the
    // editor's length, which then replaces the loaded one: 8 without memory.
    template <class Copy>
    DWORD TakeBlock(const void* pData, Copy&& copy);
    // The mixins from the loaded block: schedule block, options, name and
    // mode, comment, file options, schedule extra values, destination.
    void LoadBlockIntoMixins();
    // The block's fields of a saved record from the mixins, over `pRecord`
    // (the loaded block's first 5720 bytes copied first): `dwExtraFlags` goes
    // into the flag word at 9120 with the others; `bModeByScheduleType` has
    // the schedule type set the backup mode byte and bit 2 of the schedule
    // flag word (else the held schedule block goes as it is). Nothing
    // without a record or a loaded block.
    void WriteBlockFields(BYTE* pRecord, DWORD dwExtraFlags, bool bModeByScheduleType);
    // The held selection's own length (581 when it lies), and the name and
    // image path a save or move would give the task (581 when they cannot be).
    DWORD HeldSelectionLength(DWORD* pcbLength) const;
    DWORD CheckNameAndPath(std::u16string* pFolder) const;
    bool IsLinked() const { return m_link && m_link->IsLinked(); }
    CScheduleManagerLink* Link() const { return m_link.get(); }
    BYTE* Loaded() const { return m_pLoaded.get(); }

private:
    void LoadTaskIntoBackupOption();
    void LoadDestination();
    bool ListsFromSelection() const;
    // Calls `visit(item)` for each item of the held selection, one engine
    // object per walk; a failing item ends the walk with its code.
    template <class Visit>
    DWORD WalkSelection(Visit&& visit);

    std::shared_ptr<CScheduleManagerLink> m_link;  // the opening manager; not owned
    std::unique_ptr<BYTE[]> m_pLoaded;             // m_cbBlock bytes; owned
    const DWORD m_cbBlock;
};

template <class Base>
template <class Copy>
DWORD CFileScheduleEditorBody<Base>::TakeBlock(const void* pData, Copy&& copy) {
    std::unique_ptr<BYTE[]> pLoaded(new (std::nothrow) BYTE[m_cbBlock]());
    if (!pLoaded) return QM_ERROR(QMERR_NO_MEMORY);
    copy(pLoaded.get(), static_cast<const BYTE*>(pData));
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), m_cbBlock);
    m_pLoaded = std::move(pLoaded);
    return 0;
}

extern template class CFileScheduleEditorBody<FileEditorChain<IModifyFileBackupSchedule>>;
extern template class CFileScheduleEditorBody<FileEditorChain<IModifyFileNoStopBackupSchedule>>;
