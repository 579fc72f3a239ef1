/*
 * Supplies the mail-specific parts of a backup record and builds the size request. The shared
 * record builders reach the type class and flag rules through kEmailBackupTraits, while
 * FillMailRecordStart patches a record that is already filled. Record and request both take their
 * client code and options from a MailRecordStart.
 */
#include "apps/MailBackupRecord.h"

#include <cstring>
#include <new>

#include "EmailBackupRecords.h"
#include "MailBrowseRecords.h"
#include "QMResult.h"
#include "apps/FilterBlobCopy.h"

namespace {

using EB = _QM_EMAIL_BACKUP;

}  // namespace

BYTE EmailTypeClass(DWORD dwType) {
    if (dwType == 18 || dwType == 20 || dwType == 22 || dwType == 24) return 1;
    return dwType == 21 || dwType == 25 ? 2 : 0;
}

DWORD EmailOptionTailFlags(DWORD dwFlags, const _UI_BACKUP_OPTION& option) {
    const BYTE b = option.cFlags;
    // Clearing the three bits first lets an option that was switched off remove a bit the record
    // still held.
    dwFlags &= ~(QM_EMAIL_FLAG_OPTION_B6 | QM_EMAIL_FLAG_OPTION_B7 | QM_EMAIL_FLAG_OPTION_B5);
    if (b & QM_OPTION_DEFAULTS_READ) dwFlags |= QM_EMAIL_FLAG_OPTION_B6;
    if (b & QM_OPTION_FLAG7) dwFlags |= QM_EMAIL_FLAG_OPTION_B7;
    if (b & QM_OPTION_SECTOR_BY_SECTOR) dwFlags |= QM_EMAIL_FLAG_OPTION_B5;
    return dwFlags;
}

const AppRecordTraits kEmailBackupTraits = {QM_EMAIL_BACKUP_SIZE, QM_EMAIL_AREA_SHIFT,
                                            QM_EMAIL_TYPE_DEFAULT, &EmailTypeClass,
                                            &EmailOptionTailFlags};

DWORD EmailClientCode(DWORD dwBrowseMailType) {
    if (dwBrowseMailType == QM_MAIL_CLIENT_OUTLOOK) return QM_EMAIL_CLIENT_CODE_OUTLOOK;
    if (dwBrowseMailType == QM_MAIL_CLIENT_EXPRESS) return QM_EMAIL_CLIENT_CODE_EXPRESS;
    return QM_EMAIL_CLIENT_CODE_NONE;
}

void FillMailRecordStart(BYTE* pRecord, const MailRecordStart& s) {
    if (!pRecord) return;
    if (s.dwBrowseMailType == QM_MAIL_CLIENT_OUTLOOK) {
        SetAppRecordU32(pRecord, offsetof(EB, dwMailClient), QM_EMAIL_CLIENT_CODE_OUTLOOK);
        const DWORD dwType = AppRecordU32(pRecord, offsetof(EB, schedule.dwKind));
        // Only the lower range moves: a held type 19 becomes 22, while 24 stays as it is.
        if (dwType >= QM_EMAIL_TYPE_DEFAULT && dwType < QM_EMAIL_TYPE_OUTLOOK)
            SetAppRecordU32(pRecord, offsetof(EB, schedule.dwKind), QM_EMAIL_TYPE_OUTLOOK);
    } else if (s.dwBrowseMailType == QM_MAIL_CLIENT_EXPRESS) {
        SetAppRecordU32(pRecord, offsetof(EB, dwMailClient), QM_EMAIL_CLIENT_CODE_EXPRESS);
        // A zero option writes nothing, so the value already in the record stays.
        if (s.dwExpressOption != 0) SetAppRecordU32(pRecord, offsetof(EB, dwExpressOption), 1);
    }
    pRecord[offsetof(EB, cMailOption)] = s.dwMailOption != 0 ? 1 : 0;
}

DWORD BuildMailSizeRequest(const MailRecordStart& s, const BYTE* pKeptFilter,
                           std::unique_ptr<BYTE[]>* ppRequest, DWORD* pcbRequest) {
    if (!ppRequest || !pcbRequest) return QM_ERROR(QMERR_INVALID);
    // Summed in 64 bits so the limit test sees an overflow: the 9-byte head and a blob of
    // 4,294,967,287 bytes make 4,294,967,296, which would be 0 in 32 bits.
    const UINT64 cb = UINT64{QM_EMAIL_SIZE_REQUEST_HEAD} + KeptFilterLength(pKeptFilter);
    if (cb > 0xFFFFFFFFull) return QM_ERROR(QMERR_ALLOC);
    // The caller's outputs are written only after this succeeds, so a failure leaves them as they
    // were.
    std::unique_ptr<BYTE[]> p(new (std::nothrow) BYTE[cb]());
    if (!p) return QM_ERROR(QMERR_ALLOC);
    MailSizeRequest head{};
    head.cMailOption = s.dwMailOption != 0 ? 1 : 0;
    head.dwMailClient = EmailClientCode(s.dwBrowseMailType);
    // An option of 5 goes as 1 for Express but as 5 for another client.
    head.dwExpressOption = s.dwBrowseMailType == QM_MAIL_CLIENT_EXPRESS && s.dwExpressOption != 0
                               ? 1
                               : s.dwExpressOption;
    std::memcpy(p.get(), &head, sizeof head);
    AppendKeptFilter(pKeptFilter, p.get() + QM_EMAIL_SIZE_REQUEST_HEAD);
    *ppRequest = std::move(p);
    *pcbRequest = static_cast<DWORD>(cb);
    return 0;
}
