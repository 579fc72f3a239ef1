/*
 * Works on the _QM_EMAIL_BACKUP as raw bytes, reaching its fields by offset. The mail client code
 * ties the functions together: SubmitOutlookTaskData may write it just before sending,
 * SetOutlookExpressOption reads it to choose a value, and CopyOutlookEditorFields carries it from
 * the loaded record to the built one. Nothing is kept between calls, so the kept fields have to be
 * copied before the submit, which may replace the copied code.
 */
#include "apps/OutlookScheduleRecord.h"

#include <cstddef>

#include "EmailBackupRecords.h"
#include "MailBrowseRecords.h"
#include "apps/AppBackupRecord.h"
#include "apps/MailBackupRecord.h"

namespace {

using EB = _QM_EMAIL_BACKUP;

constexpr DWORD kVariants = 4;
constexpr DWORD kNoBackupType = 38;

// The editor's answer for data it cannot submit.
constexpr DWORD kSubmitRefused = QMMakeResult(0x04B, QMERR_MANAGER_GONE);  // 0x04B172A6

}  // namespace

// The variant is checked before it is added: variant 4 of Outlook express would otherwise give 18
// + 4 = 22, the first type of Microsoft Outlook.
DWORD MapOutlookBackupType(DWORD dwMailType, DWORD dwVariant) {
    if (dwVariant >= kVariants) return kNoBackupType;
    if (dwMailType == QM_MAIL_CLIENT_EXPRESS) return QM_EMAIL_TYPE_DEFAULT + dwVariant;
    if (dwMailType == QM_MAIL_CLIENT_OUTLOOK) return QM_EMAIL_TYPE_OUTLOOK + dwVariant;
    return kNoBackupType;
}

DWORD SubmitOutlookTaskData(ICommandPack* pPack, BYTE* pData, DWORD cbData, DWORD dwMailType) {
    if (!pPack || !pData || cbData < QM_EMAIL_BACKUP_SIZE) return kSubmitRefused;
    if (dwMailType == QM_MAIL_CLIENT_OUTLOOK)
        SetAppRecordU32(pData, offsetof(EB, dwMailClient), QM_EMAIL_CLIENT_CODE_OUTLOOK);
    else if (dwMailType == QM_MAIL_CLIENT_EXPRESS)
        SetAppRecordU32(pData, offsetof(EB, dwMailClient), QM_EMAIL_CLIENT_CODE_EXPRESS);
    // cbData and not the record size goes out, so that what follows the record is sent with it.
    return pPack->OutlookScheduleOp245(QM_VERSION_STAMP, pData, cbData, 0);
}

DWORD OutlookExpressOptionOf(const BYTE* pLoaded) {
    // A null record ends the test before the field is read. The stored values 1 and 2 both come
    // back as 1.
    return pLoaded && AppRecordU32(pLoaded, offsetof(EB, dwExpressOption)) != 0 ? 1 : 0;
}

void SetOutlookExpressOption(BYTE* pLoaded, DWORD dwOn) {
    if (!pLoaded) return;
    DWORD dwValue = 0;
    // The choice between 1 and 2 is made now, from the client code the record holds at this
    // moment; a later change of that code does not revise it.
    if (dwOn != 0)
        dwValue = AppRecordU32(pLoaded, offsetof(EB, dwMailClient)) == QM_EMAIL_CLIENT_CODE_EXPRESS
                      ? 1
                      : 2;
    SetAppRecordU32(pLoaded, offsetof(EB, dwExpressOption), dwValue);
}

void SetOutlookMailOption(BYTE* pLoaded, DWORD dwOn) {
    if (pLoaded) pLoaded[offsetof(EB, cMailOption)] = dwOn != 0 ? 1 : 0;
}

void CopyOutlookEditorFields(BYTE* pBuilt, const BYTE* pLoaded) {
    if (!pBuilt || !pLoaded) return;
    SetAppRecordU32(pBuilt, offsetof(EB, dwExpressOption),
                    AppRecordU32(pLoaded, offsetof(EB, dwExpressOption)));
    pBuilt[offsetof(EB, cMailOption)] = pLoaded[offsetof(EB, cMailOption)];
    SetAppRecordU32(pBuilt, offsetof(EB, dwMailClient),
                    AppRecordU32(pLoaded, offsetof(EB, dwMailClient)));
}

DWORD BuildOutlookEditorSizeRequest(DWORD dwBrowseMailType, const BYTE* pKeptFilter,
                                    std::unique_ptr<BYTE[]>* ppRequest, DWORD* pcbRequest) {
    MailRecordStart start;
    start.dwBrowseMailType = dwBrowseMailType;  // the options stay 0
    return BuildMailSizeRequest(start, pKeptFilter, ppRequest, pcbRequest);
}
