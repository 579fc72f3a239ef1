// CModifyOutlookMailBackupSchedule: the schedule editor of a stored Outlook
// mail backup task (IModifyOutlookMailBackupSchedule, type id 36), made by
// the manager's opening slot 41: the application editors' body over the
// 12,431-byte _QM_EMAIL_BACKUP and the mail backup object's chain, with the
// Outlook level (the declared mail kind, the Express and mail options of
// the loaded record, the size estimate) between the backup mixin and the
// body. The save sets the client code of the declared kind in the sent
// data and goes to command-pack slot 245; the stored filter is kept with
// its count (SetFilterCounted).
//
// Thread promises: those of the body and of COutlookMailEditorLevel; the
// size thread is stopped and joined first in the destructor, before any of
// the body's members go.
#pragma once

#include "EmailBackupRecords.h"
#include "IModifyOutlookMailBackupSchedule.h"
#include "apps/CBrowseMailImpl.h"
#include "apps/ModifyExchBackupScheduleBase.h"
#include "apps/OutlookEditorLevel.h"
#include "base/CUIImageImpl.h"
#include "schedules/ScheduleEditorRows.h"

// Where the Outlook record keeps what moved with its mail area.
inline constexpr AppEditorRecordTraits kOutlookEditorTraits = {
    QM_EMAIL_BACKUP_SIZE,
    offsetof(_QM_EMAIL_BACKUP, dwMailFlags),
    offsetof(_QM_EMAIL_BACKUP, szImagePassword),
    offsetof(_QM_EMAIL_BACKUP, szComment),
    &LoadAppTaskImageOptions,
    &SaveAppTaskImageOptions,
};

// The Outlook editor's rules: the mail browse level, its own level over the
// backup mixin, its record.
struct OutlookMailEditorKind {
    template <class B>
    using Browse = CBrowseMailImpl<CUIImageImpl<B>>;
    template <class B>
    using Top = COutlookMailEditorLevel<B>;
    static constexpr const AppEditorRecordTraits& Record() { return kOutlookEditorTraits; }
};

class CModifyOutlookMailBackupSchedule
    : public CModifyExchBackupScheduleBase<IModifyOutlookMailBackupSchedule, OutlookMailEditorKind> {
public:
    using EditorBase =
        CModifyExchBackupScheduleBase<IModifyOutlookMailBackupSchedule, OutlookMailEditorKind>;

    explicit CModifyOutlookMailBackupSchedule(std::shared_ptr<CScheduleManagerLink> link)
        : EditorBase(std::move(link)) {}

    // slot 48: 18-21 for an "Outlook express" task, 22-25 for a "Microsoft
    // Outlook" one (variants 0-3), 38 for any other variant or while no
    // kind is declared.
    DWORD MapBackupType(DWORD dwVariant) override {
        return MapOutlookBackupType(MailType(), dwVariant);
    }
    // slot 49: the declared kind's client code at 9707 of the sent data,
    // then command-pack slot 245. 0x04B172A6 (678) without a command pack or
    // data, or for data shorter than the record: nothing written or sent.
    DWORD SubmitTaskData(const void* pData, DWORD cbData) override;
    // slot 50: the stored blob with its count.
    DWORD SetStoredFilter(BYTE* pBlob, DWORD cbBlob) override {
        return SetFilterCounted(pBlob, cbBlob);
    }

    CModifyOutlookMailBackupSchedule(const CModifyOutlookMailBackupSchedule&) = delete;
    CModifyOutlookMailBackupSchedule& operator=(const CModifyOutlookMailBackupSchedule&) = delete;

protected:
    ~CModifyOutlookMailBackupSchedule() override { StopSizeThread(); }

    // slot 51: the body's record, then the Express option, the mail option
    // and the client code as loaded.
    void BuildTaskWith(BYTE* pRecord, const std::vector<BYTE>& filter) override;

private:
    BYTE* EditedMailRecord() override { return EditedRecord(); }
};

extern template class CModifyExchBackupScheduleBase<IModifyOutlookMailBackupSchedule,
                                                    OutlookMailEditorKind>;

// The maker of the manager's opening row 41.
ScheduleEditorParts MakeOutlookMailScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
