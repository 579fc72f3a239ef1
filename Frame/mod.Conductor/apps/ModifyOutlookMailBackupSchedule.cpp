/*
 * Supplies the Outlook mail editor's save, record building and maker. A save takes the body's
 * record, adds the Outlook fields and sends it under the declared mail kind.
 */
#include "apps/ModifyOutlookMailBackupSchedule.h"

#include <new>

#include "apps/OutlookScheduleRecord.h"

template class CModifyExchBackupScheduleBase<IModifyOutlookMailBackupSchedule,
                                             OutlookMailEditorKind>;

DWORD CModifyOutlookMailBackupSchedule::SubmitTaskData(const void* pData, DWORD cbData) {
    // The data is the save's own packed buffer: the client code goes into it.
    return SubmitOutlookTaskData(m_lpCommandPack, static_cast<BYTE*>(const_cast<void*>(pData)),
                                 cbData, MailType());
}

void CModifyOutlookMailBackupSchedule::BuildTaskWith(BYTE* pRecord,
                                                     const std::vector<BYTE>& filter) {
    EditorBase::BuildTaskWith(pRecord, filter);
    // Must follow the body's build, since it adds the loaded task's values to that same record.
    CopyOutlookEditorFields(pRecord, LoadedRecord());
}

ScheduleEditorParts MakeOutlookMailScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    auto* p = new (std::nothrow) CModifyOutlookMailBackupSchedule(std::move(link));
    // A failed allocation gives empty parts instead of an exception.
    if (!p) return {};
    return {p, p};
}
