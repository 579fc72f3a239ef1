// What the Outlook mail schedule editor does to the _QM_EMAIL_BACKUP it
// edits, apart from the body it shares with the Exchange editors: the
// backup type of a mail kind and variant, the mail client code written into
// the data it sends (command-pack slot 245), the Express and mail options
// of the loaded record, the fields a built record keeps from the loaded one,
// and its size request (slot 243). Plain functions, safe for concurrent use
// on separate records; a null record is answered, never read.
#pragma once

#include <memory>

#include "ICommandPack.h"
#include "QMResult.h"
#include "QMTypes.h"

// The mail kind is that of the client kinds (MailBrowseRecords.h): 0
// Outlook express, 1 Microsoft Outlook; the editor holds 4 (none) until the
// GUI declares one.
//
// The backup type of a variant: 18-21 for mail kind 0 (Outlook express),
// 22-25 for kind 1 (Microsoft Outlook), variants 0-3; 38 for anything else.
DWORD MapOutlookBackupType(DWORD dwMailType, DWORD dwVariant);

// The data a save sends (the record first, then what follows it) with the
// client code of the mail kind at 9707: 2 for kind 1, 1 for kind 0; another
// kind leaves the code as built. Then command-pack slot 245 (6000000, data,
// size, 0) and its answer. 0x04B172A6 (error 678) without a pack or data,
// and for data shorter than the record: nothing written or sent.
DWORD SubmitOutlookTaskData(ICommandPack* pPack, BYTE* pData, DWORD cbData, DWORD dwMailType);

// 1 when the loaded record's Express option (9711) is not 0, else 0 (also
// without a record).
DWORD OutlookExpressOptionOf(const BYTE* pLoaded);
// On: 1 at 9711 for the client code 1 at 9707, else 2; off: 0. Nothing
// without a record.
void SetOutlookExpressOption(BYTE* pLoaded, DWORD dwOn);
// The mail option byte at 9706: 1 for on, else 0. Nothing without a record.
void SetOutlookMailOption(BYTE* pLoaded, DWORD dwOn);

// What a built record keeps of the loaded one: the Express option, the
// mail option and the mail client code. Nothing unless both are given.
void CopyOutlookEditorFields(BYTE* pBuilt, const BYTE* pLoaded);

// The editor's size request: the 9-byte head (mail option and Express
// option 0 whatever the task holds, the client code of the client opened,
// 0 for none) and the kept filter blob behind it (nothing without one).
// 626 when it cannot be had.
DWORD BuildOutlookEditorSizeRequest(DWORD dwBrowseMailType, const BYTE* pKeptFilter,
                                    std::unique_ptr<BYTE[]>* ppRequest, DWORD* pcbRequest);
