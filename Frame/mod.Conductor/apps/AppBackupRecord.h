// What the application backup records share (the Exchange database and
// mailbox requests, and the records built on the same plan): their bytes
// 0-9119 are those of the common task block, an area of their own follows,
// and the common block's bytes from 9120 on come after it, moved (the SQL
// Server record is the common block itself, nothing moved). The
// builders here fill a record through its bytes, told by its traits how far
// the tail moved, how long the record is, which backup type a fresh one has
// and how the type class follows from the type: the defaults, the option
// fields, the fields taken at start, the task summary, the request with the
// kept filter blob behind it and the size request.
//
// Records hold passwords (image location, second location, Exchange
// account, run-as account): nothing here logs a text of them. Plain
// functions, safe for concurrent use on separate records.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "BackupRecords.h"
#include "ICommandPack.h"
#include "QMResult.h"
#include "QMTypes.h"
#include "frame/RecordFields.h"

struct AppRecordTraits {
    DWORD cbRecord;                      // the record without the filter blob behind it
    DWORD dwTailShift;                   // how far the common block's bytes from 9120 on moved
    DWORD dwDefaultType;                 // the backup type (356) of a fresh record
    BYTE (*pfnTypeClass)(DWORD dwType);  // byte 9117
    // The bits of the tail flag word (the common block's 9120) that follow
    // the option record; null: none do.
    DWORD (*pfnOptionTailFlags)(DWORD dwFlags, const _UI_BACKUP_OPTION& option) = nullptr;
};

// A text field of `cchField` wide characters at byte `at` of a record: the
// text copied cut to cchField - 1 characters and terminated, the rest zero.
// A null text leaves the field zero.
void PutRecordText(BYTE* pRecord, size_t at, size_t cchField, const WCHAR* pszText);
// The text of a field of `cch` wide characters, which need not be
// terminated (read no further than the field).
std::u16string RecordText(const BYTE* pRecord, size_t at, size_t cch);

// 1 for the backup types 10 and 12, 2 for 13, else 0.
BYTE ExchangeTypeClass(DWORD dwType);
// 1 for the backup types 14 and 16, 2 for 17, else 0.
BYTE ExchangeExTypeClass(DWORD dwType);

extern const AppRecordTraits kExchangeBackupTraits;    // _QM_EXCHANGE_BACKUP
extern const AppRecordTraits kExchangeBackupExTraits;  // _QM_EXCHANGE_BACKUP_EX
// _QM_SQLEX_BACKUP: the common block itself, nothing moved.
extern const AppRecordTraits kSqlBackupTraits;

// A u32 of a record, read and written without alignment.
inline DWORD AppRecordU32(const BYTE* pRecord, size_t at) {
    return record_fields::GetU32(pRecord, at);
}
inline void SetAppRecordU32(BYTE* pRecord, size_t at, DWORD v) {
    record_fields::PutU32(pRecord, at, v);
}

// Where a field of the common block's tail (its offset there, 9120 or
// more) lies in a record.
constexpr size_t AppTailAt(const AppRecordTraits& traits, size_t commonAt) {
    return commonAt + traits.dwTailShift;
}

// A fresh record of traits.cbRecord bytes: all zero, then schedule kind 8,
// the default backup type, 255 in the five u32 at 944-963, 25 in the
// location record's u32 (5128) and the option level 1.
void SetAppRecordDefaults(BYTE* pRecord, const AppRecordTraits& traits);

// The option fields: task flag bits 2 and 4, the six command texts, the
// location record, option 4, the second location (7976-9115) taken from
// `secondLocation` (the option itself when its u32 at 672 is not zero,
// else the defaults), the option level and byte 12, and in the tail option
// 148, option 7524, the image password and the flag bits of the traits.
void ApplyAppRecordOption(BYTE* pRecord, const AppRecordTraits& traits,
                          const _UI_BACKUP_OPTION& option, const _UI_BACKUP_OPTION& secondLocation);

// ApplyAppRecordOption for a backup chain (CUIBackupImpl at its top): with
// the option's u32 at 672 zero the second location comes from the default
// option, fetched now (IUIBackup slot 1, stamp 6000000); its failure is
// answered and the record is left as it was.
template <class Owner>
DWORD ApplyAppRecordOptionOf(Owner& owner, BYTE* pRecord, const AppRecordTraits& traits,
                             const _UI_BACKUP_OPTION& option) {
    if (option.dwGroupOwn != 0) {
        ApplyAppRecordOption(pRecord, traits, option, option);
        return 0;
    }
    auto defaults = std::make_unique<_UI_BACKUP_OPTION>();
    const DWORD dwCode = owner.GetDefaultBackupOption(*defaults, QM_VERSION_STAMP, 0, nullptr);
    if (!QMSucceeded(dwCode)) return dwCode;
    defaults->dwGroupOwn = 1;
    ApplyAppRecordOption(pRecord, traits, option, *defaults);
    return 0;
}

// The image file path at 5720: folder, one backslash, name, ".kri". False,
// with the record unchanged, for a path that cannot be composed whole (see
// ComposeImageFilePath).
bool SetAppImagePath(BYTE* pRecord, const WCHAR* pszFolder, const WCHAR* pszName);

// What a start takes from its feature object.
struct AppRecordStart {
    GUID taskId{};
    std::u16string comment;                // cut to 1023 characters
    const BYTE* pCommonContext = nullptr;  // the 4716-byte context; null: fields stay
    DWORD dwLocationKind = 0;
    DWORD dwOptionFlag3 = 0;
};

// The fields of a sent copy taken at start: the task id, the stamp of local
// time, the comment, the context's two u16 at 3548 and its text at 1392,
// the location kind code (9116), the type class of the backup type (9117),
// the option level as sent (1, 5, 9 give 3, 6, 8, any other 0), the option
// flag (9121) and bit 0 of the tail flag word for location kind 8 (its
// other bits as held).
void FillAppRecordStart(BYTE* pRecord, const AppRecordTraits& traits, const AppRecordStart& start);

template <class Owner>
AppRecordStart AppRecordStartOf(Owner& owner, const GUID& taskId, const BYTE* pCommonContext) {
    AppRecordStart s;
    s.taskId = taskId;
    owner.GetCommentString(s.comment);
    s.pCommonContext = pCommonContext;
    s.dwLocationKind = owner.GetLocationFlag();
    s.dwOptionFlag3 = owner.GetOptionFlag3();
    return s;
}

// The summary of the last request in a caller's 4,315-byte task record:
// that of FillBackupTaskSummary with the bare record size at 992 (never the
// filter blob), then the image password and the comment from the tail.
void FillAppTaskSummary(const BYTE* pRequest, const AppRecordTraits& traits, void* pTaskRecord);

// The request of a start: the record, then the kept filter blob as long as
// its own end offset says (nothing without one). 626 when it cannot be had.
DWORD BuildAppRequest(const BYTE* pRecord, const AppRecordTraits& traits, const BYTE* pKeptFilter,
                      std::unique_ptr<BYTE[]>* ppRequest, DWORD* pcbRequest);

// The Exchange size request (slots 174 and 230): the account cut to its
// fields, then the kept filter blob; 588 bytes without one. 626 when it
// cannot be had.
DWORD BuildExchangeSizeRequest(const WCHAR* pszUser, const WCHAR* pszPassword,
                               const BYTE* pKeptFilter, std::unique_ptr<BYTE[]>* ppRequest,
                               DWORD* pcbRequest);
