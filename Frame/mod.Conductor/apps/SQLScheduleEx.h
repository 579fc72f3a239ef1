// CUISQLScheduleEx: the schedule editor of a stored SQL Server backup task
// (IModifySQLExSchedule). The scheduled-task manager makes it for one task
// (its opening slot 44) and loads the stored record and its selection into
// the same mixins as the SQL Server backup object's; the GUI changes the
// task through the ordinary interfaces. The own slots rename, save and move
// the destination through the shared editor tail (ScheduleEditorTail.h).
//
// CModifySQLExScheduleImpl is the editor's level over the mixin chain: the
// common slots the editor answers itself (type, Execute, progress) and the
// progress and stop of its work; the class supplies the rest.
//
// Chain: CModifySQLExScheduleImpl < CUIBackupImpl < CSQLExFilterImpl <
// CBrowseSQLNodeExImpl < CUIImageImpl < CUICommonImpl < IModifySQLExSchedule.
//
// Thread promises: one GUI thread drives the editor; the stored record has
// no lock. The selection is read under the filter level's lock, once per
// save. Only the queued progress query runs on the shared pool, and it
// touches neither. The record holds passwords: nothing logs it, and every
// copy that held one is wiped.
#pragma once

#include <memory>

#include "IModifySQLExSchedule.h"
#include "SqlBackupRecords.h"
#include "base/BrowseSQLNode.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"
#include "base/SQLFilter.h"
#include "ScheduleEditorRecords.h"
#include "schedules/ScheduleEditorRows.h"
#include "schedules/ScheduleEditorTail.h"
#include "schedules/ScheduleManagerLink.h"

template <class TRecord, class Base>
class CModifySQLExScheduleImpl : public Base {
public:
    static constexpr DWORD kTypeId = 49;  // the SQL Server backup's

    // --- IUICommon.
    DWORD GetType() override { return kTypeId; }                                       // slot 6
    DWORD Execute(DWORD, DWORD, void*) override { return this->UpdateDestination(); }  // slot 7
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override {  // slot 15
        return this->QueryProgress(taskId, info, dwVersion, dwMsgId, lpContext);
    }

    // --- IModifySQLExSchedule.
    DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion, DWORD dwMsgId,
                        void* lpContext) override {  // slot 33
        return this->QueryProgressOfType(taskId, info, QM_OPTYPE_SCHEDULE_EDITOR, dwVersion,
                                         dwMsgId, lpContext);
    }
    DWORD Cancel(DWORD dwValue) override {  // slot 34
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
        return StopEditorWork(this->m_lpCommandPack, dwValue);
    }

    // --- Operations of the class, in the order the template calls them.
    // The schedule type of a variant: 0 to 29, 1 to 30, 2 to 31, 3 to 32,
    // any other to 38.
    virtual DWORD MapScheduleKind(DWORD dwIndex) = 0;
    // The packed container to the kind's save slot; its answer.
    virtual DWORD SaveTaskBlob(const void* pPacked, DWORD cbPacked) = 0;
    // A selection given to ISQLFilterEx::SetFilter; its answer.
    virtual DWORD SetFilterBuffer(const void* pData, DWORD cbData) = 0;
    // The record of a save rebuilt into the first sizeof(TRecord) bytes of
    // pBuffer; the bytes behind are the caller's. A result code.
    virtual DWORD BuildTask(BYTE* pBuffer, size_t cbBuffer) = 0;
};

using CUISQLScheduleExBackup = CUIBackupImpl<
    CSQLExFilterImpl<CBrowseSQLNodeExImpl<CUIImageImpl<CUICommonImpl<IModifySQLExSchedule>>>>>;
using CUISQLScheduleExBase = CModifySQLExScheduleImpl<_QM_SQLEX_BACKUP, CUISQLScheduleExBackup>;

class CUISQLScheduleEx : public CUISQLScheduleExBase {
public:
    explicit CUISQLScheduleEx(std::shared_ptr<CScheduleManagerLink> link);

    // --- IModifySQLExSchedule.
    DWORD LoadTask(const void* pData, DWORD cbData) override;  // slot 29
    DWORD SetTaskName(const WCHAR* pszName) override;          // slot 30
    DWORD SaveTask(DWORD dwFlags) override;                    // slot 31
    DWORD UpdateDestination() override;                        // slot 32

    // --- Class operations.
    DWORD MapScheduleKind(DWORD dwIndex) override;
    DWORD SaveTaskBlob(const void* pPacked, DWORD cbPacked) override;
    DWORD SetFilterBuffer(const void* pData, DWORD cbData) override;
    // From the stored record (its bytes 0 to 5719, 9124 to 9127) and the
    // editing state; bytes 5720 to 11831 that neither names are zero. 581
    // for a buffer shorter than the record, 678 before LoadTask.
    DWORD BuildTask(BYTE* pBuffer, size_t cbBuffer) override;

    // The record as loaded (null before LoadTask).
    const _QM_SQLEX_BACKUP* StoredRecord() const { return m_pStored.get(); }

    CUISQLScheduleEx(const CUISQLScheduleEx&) = delete;
    CUISQLScheduleEx& operator=(const CUISQLScheduleEx&) = delete;

protected:
    ~CUISQLScheduleEx() override;

private:
    void LoadTaskIntoBackupOption();
    void LoadDestination();
    void LoadSelection(const BYTE* pData, DWORD cbData);
    // The image file path of the held folder and name into szPath (MAX_PATH);
    // 581 when the name cannot be a file name or the path does not fit.
    DWORD HeldImagePath(const std::u16string& folder, WCHAR* szPath) const;
    void FreeStored();

    std::shared_ptr<CScheduleManagerLink> m_link;  // the opening manager; not owned
    std::unique_ptr<_QM_SQLEX_BACKUP> m_pStored;   // the loaded record; owned
};

// The maker of the manager's opening row 44.
ScheduleEditorParts MakeSqlScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
