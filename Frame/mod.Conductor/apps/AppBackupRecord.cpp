/*
 * Builds application backup records by writing fields at their byte offsets in _QM_FILE_BACKUP,
 * with tail fields moved by the shift in the traits. SetAppRecordDefaults wipes the record, so it
 * comes first; the option fields and image path go on top. FillAppRecordStart then completes the
 * copy to be sent, reading the type and compression level already there. BuildAppRequest joins
 * that record and the filter blob in a new buffer, and FillAppTaskSummary reads a request back
 * into a task record. The functions keep no state between calls.
 */
#include "apps/AppBackupRecord.h"

#include <cstring>
#include <iterator>
#include <new>

#include "ExchangeBackupRecords.h"
#include "FileBackupRecords.h"
#include "SqlBackupRecords.h"
#include "Platform.h"
#include "StringUtil.h"
#include "TaskInfo.h"
#include "apps/FilterBlobCopy.h"
#include "base/BackupTaskSummary.h"
#include "files/FileBackupBlock.h"
#include "files/FileBackupSteps.h"
#include "frame/TaskConverters.h"
#include "frame/TaskStamp.h"

namespace {

using FB = _QM_FILE_BACKUP;

// The six command texts of the record, in its order, and their option
// sources.
constexpr size_t kOptionTextSources[6] = {1800, 3364, 2320, 3884, 2840, 4404};
constexpr BYTE kOptionByte17Bit2 = 1u << 2;
constexpr DWORD kLocationKind8 = 8;
// An offset in the context block, not in the record: the four bytes found there go to
// cContext3548, which lies in the record's tail.
constexpr size_t kContextU16PairAt = 3548;

using record_fields::GetU32;
using record_fields::PutU32;
// Clears as well as sets, so applying an option again can switch a flag off: word 6 with bit 4 and
// false gives 2.
DWORD WithBit(DWORD word, DWORD bit, bool set) {
    return set ? word | bit : word & ~bit;
}

constexpr auto PutText = PutRecordText;
constexpr auto FieldOf = RecordText;

}  // namespace

void PutRecordText(BYTE* pRecord, size_t at, size_t cchField, const WCHAR* pszText) {
    // Through a local, so that no unaligned wide pointer is formed on either side.
    std::u16string field(cchField, u'\0');
    WStrCopyField(field.data(), cchField, pszText);
    // The whole field is written, zeros included, so nothing of a longer earlier text stays
    // behind. The record needs cchField * 2 bytes from `at`.
    std::memcpy(pRecord + at, field.data(), cchField * sizeof(WCHAR));
}

std::u16string RecordText(const BYTE* p, size_t at, size_t cch) {
    std::u16string text(cch, u'\0');
    std::memcpy(text.data(), p + at, cch * sizeof(WCHAR));
    // Cuts at the first terminator; a full field without one keeps all cch characters.
    text.resize(WideLengthBounded(text.data(), cch));
    return text;
}

BYTE ExchangeTypeClass(DWORD dwType) {
    if (dwType == 10 || dwType == 12) return 1;
    return dwType == 13 ? 2 : 0;
}

// The same pattern as ExchangeTypeClass four numbers higher: 10, 12 and 13 there are 14, 16 and 17
// here.
BYTE ExchangeExTypeClass(DWORD dwType) {
    if (dwType == 14 || dwType == 16) return 1;
    return dwType == 17 ? 2 : 0;
}

// The last member is left out in these three, so it is null and ApplyAppRecordOption leaves their
// tail flag word alone.
const AppRecordTraits kExchangeBackupTraits = {QM_EXCHANGE_BACKUP_SIZE, QM_EXCHANGE_AREA_SHIFT,
                                               QM_EXCHANGE_TYPE_DEFAULT, &ExchangeTypeClass};
const AppRecordTraits kExchangeBackupExTraits = {QM_EXCHANGE_BACKUP_EX_SIZE, QM_EXCHANGE_AREA_SHIFT,
                                                 QM_EXCHANGE_EX_TYPE_DEFAULT, &ExchangeExTypeClass};
const AppRecordTraits kSqlBackupTraits = {QM_SQLEX_BACKUP_SIZE, 0, QM_SQL_BACKUP_TYPE_DEFAULT,
                                          &SqlBackupTypeClass};

void SetAppRecordDefaults(BYTE* pRecord, const AppRecordTraits& traits) {
    if (!pRecord) return;
    std::memset(pRecord, 0, traits.cbRecord);
    PutU32(pRecord, offsetof(FB, schedule.dwValue0), QM_FB_SCHEDULE_KIND_DEFAULT);
    PutU32(pRecord, offsetof(FB, schedule.dwKind), traits.dwDefaultType);
    // Steps through the reserved block one u32 at a time: its 20 bytes take five writes, at 0, 4,
    // 8, 12 and 16.
    for (size_t at = 0; at < sizeof(ScheduleBlock::cReserved596); at += sizeof(DWORD))
        PutU32(pRecord, offsetof(FB, schedule.cReserved596) + at, QM_FB_UNSET_SCHEDULE_VALUE);
    PutU32(pRecord, offsetof(FB, location.dwValue), QM_FB_LOCATION_VALUE_DEFAULT);
    pRecord[offsetof(FB, cCompression)] = QM_FB_COMPRESSION_DEFAULT;
}

void ApplyAppRecordOption(BYTE* pRecord, const AppRecordTraits& traits,
                          const _UI_BACKUP_OPTION& option,
                          const _UI_BACKUP_OPTION& secondLocation) {
    if (!pRecord) return;
    const auto* pOption = reinterpret_cast<const BYTE*>(&option);
    DWORD dwFlags = GetU32(pRecord, offsetof(FB, dwTaskFlags));
    dwFlags = WithBit(dwFlags, task_offsets::kFlagCommand, option.dwCommandFlags & 1u);
    dwFlags =
        WithBit(dwFlags, task_offsets::kFlagOption, option.cReserved17[0] & kOptionByte17Bit2);
    PutU32(pRecord, offsetof(FB, dwTaskFlags), dwFlags);
    // The targets lie back to back, 260 * 2 = 520 bytes each, while the sources do not: i = 1
    // reads option byte 3364 and writes at szCommands + 520.
    for (size_t i = 0; i < std::size(kOptionTextSources); ++i)
        PutText(pRecord, offsetof(FB, szCommands) + i * MAX_PATH * sizeof(WCHAR), MAX_PATH,
                FieldOf(pOption, kOptionTextSources[i], MAX_PATH).c_str());

    BACKUP_LOCATION_RECORD location;
    // The held location is loaded first, so whatever the converter does not set keeps its value.
    // The local also gives it an aligned struct to work on.
    std::memcpy(&location, pRecord + offsetof(FB, location), sizeof location);
    BackupOptionToLocationRecord(&option, &location);
    std::memcpy(pRecord + offsetof(FB, location), &location, sizeof location);
    PutU32(pRecord, offsetof(FB, dwOptionValueA), option.dwValueA);

    BACKUP_DESTINATION_RECORD destination;
    SaveEditStateDestinationToTask(&secondLocation, &destination);
    std::memcpy(pRecord + offsetof(FB, destination), &destination, sizeof destination);

    // Only the low byte is kept: 0x105 would be stored as 5. The level stays in the option's own
    // scale until FillAppRecordStart converts it.
    pRecord[offsetof(FB, cCompression)] = static_cast<BYTE>(option.dwValueB);
    pRecord[offsetof(FB, cOptionByte12)] = static_cast<BYTE>(option.dwValueC);
    PutU32(pRecord, AppTailAt(traits, offsetof(FB, dwSplitSize)), option.dwMaxFileSize);
    PutU32(pRecord, AppTailAt(traits, offsetof(FB, dwOptionValueD)), option.dwValueD);
    PutText(pRecord, AppTailAt(traits, offsetof(FB, szImagePassword)), 64,
            FieldOf(pOption, option_offsets::kImagePassword, 64).c_str());
    if (traits.pfnOptionTailFlags) {
        // The hook receives the current word, so it can change its own bits and keep the rest.
        const size_t flagsAt = AppTailAt(traits, offsetof(FB, dwRequestFlags));
        PutU32(pRecord, flagsAt, traits.pfnOptionTailFlags(GetU32(pRecord, flagsAt), option));
    }
}

bool SetAppImagePath(BYTE* pRecord, const WCHAR* pszFolder, const WCHAR* pszName) {
    if (!pRecord) return false;
    WCHAR szPath[MAX_PATH];
    // Composed in a local first, so a path that fails never reaches the record.
    if (!ComposeImageFilePath(pszFolder, pszName, szPath)) return false;
    PutText(pRecord, offsetof(FB, imageLocation.szPath), QM_NET_PATH_FIELD_CHARS, szPath);
    return true;
}

void FillAppRecordStart(BYTE* pRecord, const AppRecordTraits& traits, const AppRecordStart& s) {
    if (!pRecord) return;
    std::memcpy(pRecord + offsetof(FB, taskId), &s.taskId, sizeof s.taskId);
    GetLocalTimeStamp(pRecord + offsetof(FB, cStartStamp));
    PutText(pRecord, AppTailAt(traits, offsetof(FB, szComment)), QM_COMMENT_CHARS,
            s.comment.c_str());
    if (s.pCommonContext) {
        std::memcpy(pRecord + AppTailAt(traits, offsetof(FB, cContext3548)),
                    s.pCommonContext + kContextU16PairAt, 4);
        PutText(pRecord, AppTailAt(traits, offsetof(FB, szContextText)), MAX_PATH,
                FieldOf(s.pCommonContext, QM_CTX_TASK_TEXT, MAX_PATH).c_str());
    }
    pRecord[offsetof(FB, cLocationKindCode)] = EncodeKindInHighNibble(s.dwLocationKind & 0xFFu);
    // Derived from the type held in the record, so the type must be final before this runs.
    pRecord[offsetof(FB, cBackupKindCode)] =
        traits.pfnTypeClass(GetU32(pRecord, offsetof(FB, schedule.dwKind)));
    // Converts in place, so run this once per copy: level 1 becomes 3, and a second pass would
    // turn that 3 into 0.
    pRecord[offsetof(FB, cCompression)] = CompressionLevelCode(pRecord[offsetof(FB, cCompression)]);
    pRecord[task_offsets::kShiftedFlagByte] = static_cast<BYTE>(s.dwOptionFlag3);
    const size_t flagsAt = AppTailAt(traits, offsetof(FB, dwRequestFlags));
    // The word is read back and one bit changed: set for location kind 8, cleared for any other.
    PutU32(pRecord, flagsAt,
           WithBit(GetU32(pRecord, flagsAt), QM_EXCHANGE_FLAG_KIND8,
                   s.dwLocationKind == kLocationKind8));
}

void FillAppTaskSummary(const BYTE* pRequest, const AppRecordTraits& traits, void* pTaskRecord) {
    if (!pRequest || !pTaskRecord) return;
    // Takes the record size from the traits, not the request length. The two copies after it read
    // the moved tail and stand over anything written to those fields here.
    FillBackupTaskSummary(pRequest, pTaskRecord, traits.cbRecord);
    auto* pOut = static_cast<BYTE*>(pTaskRecord);
    std::memcpy(pOut + offsetof(_QM_TASK_INFO_, szImagePassword),
                pRequest + AppTailAt(traits, offsetof(FB, szImagePassword)),
                sizeof(FB::szImagePassword));
    std::memcpy(pOut + offsetof(_QM_TASK_INFO_, szComment),
                pRequest + AppTailAt(traits, offsetof(FB, szComment)), sizeof(FB::szComment));
}

DWORD BuildAppRequest(const BYTE* pRecord, const AppRecordTraits& traits, const BYTE* pKeptFilter,
                      std::unique_ptr<BYTE[]>* ppRequest, DWORD* pcbRequest) {
    if (!pRecord || !ppRequest || !pcbRequest) return QM_ERROR(QMERR_INVALID);
    // Added in 64 bits so that the sum cannot wrap: 0xFFFFFF00 + 0x200 gives 0x100000100 and is
    // refused below, where 32 bits would leave 0x100 and a far too small buffer.
    const UINT64 cb = UINT64{traits.cbRecord} + KeptFilterLength(pKeptFilter);
    if (cb > 0xFFFFFFFFull) return QM_ERROR(QMERR_ALLOC);
    // nothrow turns a lack of memory into an error code. The buffer is not cleared, as the record
    // and the blob fill it. Both outputs are set only on success, and the caller then owns the
    // buffer.
    std::unique_ptr<BYTE[]> p(new (std::nothrow) BYTE[cb]);
    if (!p) return QM_ERROR(QMERR_ALLOC);
    std::memcpy(p.get(), pRecord, traits.cbRecord);
    AppendKeptFilter(pKeptFilter, p.get() + traits.cbRecord);
    *ppRequest = std::move(p);
    *pcbRequest = static_cast<DWORD>(cb);
    return 0;
}

DWORD BuildExchangeSizeRequest(const WCHAR* pszUser, const WCHAR* pszPassword,
                               const BYTE* pKeptFilter, std::unique_ptr<BYTE[]>* ppRequest,
                               DWORD* pcbRequest) {
    if (!ppRequest || !pcbRequest) return QM_ERROR(QMERR_INVALID);
    const UINT64 cb = UINT64{QM_EXCHANGE_SIZE_REQUEST_SIZE} + KeptFilterLength(pKeptFilter);
    if (cb > 0xFFFFFFFFull) return QM_ERROR(QMERR_ALLOC);
    // The trailing () zeroes the buffer, needed here because only the two account texts are
    // written into the fixed part.
    std::unique_ptr<BYTE[]> p(new (std::nothrow) BYTE[cb]());
    if (!p) return QM_ERROR(QMERR_ALLOC);
    PutText(p.get(), offsetof(ExchangeSizeRequest, account.szUserName), QM_NET_USER_CHARS, pszUser);
    PutText(p.get(), offsetof(ExchangeSizeRequest, account.szPassword), QM_NET_PASSWORD_CHARS,
            pszPassword);
    // The blob follows the fixed part directly: with one of 100 bytes the request is 588 + 100 =
    // 688 bytes long.
    AppendKeptFilter(pKeptFilter, p.get() + QM_EXCHANGE_SIZE_REQUEST_SIZE);
    *ppRequest = std::move(p);
    *pcbRequest = static_cast<DWORD>(cb);
    return 0;
}
