// What the Outlook mail backup records add to the application record
// builders (AppBackupRecord.h): the traits of _QM_EMAIL_BACKUP (the flag
// word's option bits included), the mail fields a start fills from the
// feature's client kind and options, and the size request. Plain
// functions, safe for concurrent use on separate records.
#pragma once

#include <memory>

#include "BackupRecords.h"
#include "QMTypes.h"
#include "apps/AppBackupRecord.h"

// 1 for the backup types 18, 20, 22 and 24; 2 for 21 and 25; else 0.
BYTE EmailTypeClass(DWORD dwType);
// The flag word at 9719 with bits 1, 2 and 3 from bits 6, 7 and 5 of the
// option's byte 16; its other bits as held.
DWORD EmailOptionTailFlags(DWORD dwFlags, const _UI_BACKUP_OPTION& option);

extern const AppRecordTraits kEmailBackupTraits;  // _QM_EMAIL_BACKUP

// What a start and a size request take from the mail feature.
struct MailRecordStart {
    DWORD dwBrowseMailType = 4;  // the kind of the client opened (QM_MAIL_CLIENT_*)
    DWORD dwExpressOption = 0;
    DWORD dwMailOption = 0;
};

// The mail client code of a client kind: 2 Microsoft Outlook, 1 Outlook
// express, else 0.
DWORD EmailClientCode(DWORD dwBrowseMailType);

// The mail fields of a sent copy, after FillAppRecordStart (the type class
// stays that of the type held): for a Microsoft Outlook client the client
// code 2 at 9707 and a type 18-21 becomes 22; for an Outlook express client
// the code 1 and, with the Express option set, 1 at 9711 (both u32); other
// kinds set neither. 9706 is 1 with the mail option set, else 0.
void FillMailRecordStart(BYTE* pRecord, const MailRecordStart& start);

// The size request (slot 243): the 9-byte head, then the kept filter blob
// (nothing without one). For an Express client an Express option other
// than 0 goes as 1. 626 when it cannot be had.
DWORD BuildMailSizeRequest(const MailRecordStart& start, const BYTE* pKeptFilter,
                           std::unique_ptr<BYTE[]>* ppRequest, DWORD* pcbRequest);
