/*
 * Lays out and completes the bytes a backup task is sent as: the task block, the selection blob,
 * the filter blob and the exclusion list, back to back in one buffer. Defaults and schedule
 * changes go into a held block; Build copies it together with the blobs, and
 * CompleteFileBackupBlock then rewrites the copy. Completion turns levels into codes, so it must
 * run once per copy. The length a selection blob claims is checked against its stored size before
 * it is copied. The size calculation uses a smaller request, a fixed head followed by the
 * selection.
 */
#include "files/FileBackupBlock.h"

#include <cstring>
#include <new>

#include "QMResult.h"
#include "StringUtil.h"
#include "base/ScheduleJson.h"
#include "frame/CodeLog.h"
#include "frame/TaskConverters.h"
#include "frame/TaskStamp.h"
#include "frame/RecordFields.h"

namespace {

constexpr size_t kContextU16PairAt = 3548;  // two u16 of the common context
constexpr size_t kContextTextAt = QM_CTX_TASK_TEXT;
constexpr DWORD kLocationKind8 = 8;

DWORD WithBit(DWORD word, DWORD bit, bool set) {
    return set ? word | bit : word & ~bit;
}

// A text field of a block, reached through the block's bytes (the record is
// packed; its text fields lie at even offsets).
WCHAR* FieldAt(_QM_FILE_BACKUP* pBlock, size_t at) {
    return reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(pBlock) + at);
}

// The context's text field, which need not be terminated, into a field.
void CopyContextText(WCHAR* pField, size_t cchField, const BYTE* pContext) {
    WCHAR text[MAX_PATH];
    // Takes exactly MAX_PATH characters, so a text without a terminator is not read past its
    // field.
    std::memcpy(text, pContext + kContextTextAt, sizeof text);
    WStrCopyField(pField, cchField, text);
}

using record_fields::PutU32;

// The exclusion list is sent only as long as its count says.
bool ExcludeListFits(const _EXCLUDE_LIST* pList, DWORD cbList) {
    // The size is checked first so that magic and count can be read at all. The last test wants
    // equality: a list even one byte longer than its count implies is refused.
    if (cbList < sizeof(_EXCLUDE_LIST)) return false;
    DWORD dwMagic = 0, dwCount = 0;
    std::memcpy(&dwMagic, &pList->dwMagic, sizeof dwMagic);
    std::memcpy(&dwCount, &pList->dwCount, sizeof dwCount);
    return dwMagic == EXCLUDE_LIST_MAGIC && ExcludeListSize(dwCount) == cbList;
}

}  // namespace

BYTE CompressionLevelCode(BYTE cLevel) {
    switch (cLevel) {
        case 1:
            return 3;
        case 5:
            return 6;
        case 9:
            return 8;
        default:
            return 0;
    }
}

BYTE FileBackupKindCode(DWORD dwBackupKind) {
    if (dwBackupKind == 1 || dwBackupKind == 3) return 1;
    if (dwBackupKind == 8) return 2;
    return 0;
}

void SetFileBackupBlockDefaults(_QM_FILE_BACKUP* pBlock) {
    if (!pBlock) return;
    std::memset(pBlock, 0, sizeof *pBlock);
    pBlock->schedule.dwValue0 = QM_FB_SCHEDULE_KIND_DEFAULT;
    pBlock->schedule.dwKind = QM_FB_BACKUP_KIND_DEFAULT;
    BYTE* pUnset = pBlock->schedule.cReserved596;
    // Written as whole u32 values: 255 becomes the bytes FF 00 00 00, which a memset with 0xFF
    // would not give.
    for (size_t at = 0; at < sizeof pBlock->schedule.cReserved596; at += sizeof(DWORD))
        PutU32(pUnset, at, QM_FB_UNSET_SCHEDULE_VALUE);
    pBlock->cCompression = QM_FB_COMPRESSION_DEFAULT;
    pBlock->location.dwValue = QM_FB_LOCATION_VALUE_DEFAULT;
    pBlock->dwRequestFlags &= ~QM_FB_FLAG_EXCLUDE_LIST;
}

void ApplyScheduleToFileBlock(_QM_FILE_BACKUP* pBlock, const ScheduleBlock& schedule,
                              const ScheduleExtra& extra) {
    if (!pBlock) return;
    ScheduleBlock held;
    // The extra is folded into a copy, so the caller's schedule stays without those bits.
    std::memcpy(&held, &schedule, sizeof held);
    if (held.dwValue0 != QM_FB_SCHEDULE_KIND_DEFAULT)
        pBlock->dwRequestFlags |= QM_FB_FLAG_SCHEDULED;
    PackScheduleExtraInto(extra, &held);
    std::memcpy(&pBlock->schedule, &held, sizeof held);
}

DWORD GetSelectionBlobLength(const BYTE* pBlob, DWORD cbStored, DWORD* pcbLength) {
    if (!pBlob || cbStored == 0) return QM_ERROR(QMERR_NO_SELECTION_BLOB);
    // Ensures that the length field at byte 8 is there before it is read.
    if (cbStored < QM_SELECTION_BLOB_MIN) return QM_ERROR(QMERR_BAD_ARGUMENT);
    DWORD cbOwn = 0;
    std::memcpy(&cbOwn, pBlob + QM_SELECTION_LENGTH_AT, sizeof cbOwn);
    // A blob that claims more than it holds would be sent with bytes from
    // behind it; one shorter than its two fields has no room for the filter
    // length.
    if (cbOwn < QM_SELECTION_BLOB_MIN || cbOwn > cbStored) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The pointer may be null for a caller that only wants the check. A blob stored with 100 bytes
    // that says 60 yields 60, and its last 40 bytes are not sent.
    if (pcbLength) *pcbLength = cbOwn;
    return 0;
}

void CBackupRequest::Reset() {
    m_pBuffer.reset();
    m_cbSize = 0;
    m_cbRecorded = 0;
}

DWORD CBackupRequest::Build(const BackupRequestParts& parts) {
    // Dropped before any check, so a failed build cannot leave an earlier request to be taken for
    // the new one.
    Reset();
    if (!parts.pHeld || parts.cbHeld < QM_FILE_BACKUP_SIZE) return QM_ERROR(QMERR_BAD_ARGUMENT);
    DWORD n = 0;
    if (DWORD dwCode = GetSelectionBlobLength(parts.pSelection, parts.cbSelectionStored, &n))
        return dwCode;
    const DWORD m = parts.pFilter ? parts.cbFilter : 0;
    DWORD e = 0;
    if (parts.pExcludeList) {
        if (!ExcludeListFits(parts.pExcludeList, parts.cbExcludeList))
            return QM_ERROR(QMERR_BAD_ARGUMENT);
        e = parts.cbExcludeList;
    }
    // Summed in 64 bits: in 32 bits, parts of 4 GiB plus 100 bytes would wrap to 100 and the
    // copies below would overrun the buffer.
    const UINT64 u64Size = BackupRequestSize(parts.cbHeld, n, m, e);
    if (u64Size > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
    const auto cbSize = static_cast<DWORD>(u64Size);
    std::unique_ptr<BYTE[]> pBuffer(new (std::nothrow) BYTE[cbSize]());
    if (!pBuffer) return QM_ERROR(QMERR_NO_MEMORY);

    BYTE* p = pBuffer.get();
    std::memcpy(p, parts.pHeld, parts.cbHeld);
    p += parts.cbHeld;
    std::memcpy(p, parts.pSelection, n);
    // Patched in the copy, so the owner's blob is unchanged. The field at byte 20 is inside the
    // copied bytes because a valid blob has at least 24.
    PutU32(p, QM_SELECTION_FILTER_LENGTH_AT, m);
    p += n;
    if (m) std::memcpy(p, parts.pFilter, m);
    p += m;
    if (e) std::memcpy(p, parts.pExcludeList, e);

    // The members change only once the buffer is complete.
    m_pBuffer = std::move(pBuffer);
    m_cbSize = cbSize;
    // The filter is left out here. With a held area of 11,832 bytes, n = 100, m = 40 and e = 60,
    // the buffer has 12,032 bytes and the recorded size is 11,992.
    m_cbRecorded = parts.cbHeld + n + e;
    QM_LOG(1, "[Conductor] Backup request: %u bytes (selection %u, filter %u, exclusion list %u)",
           cbSize, n, m, e);
    return 0;
}

void CompleteFileBackupBlock(_QM_FILE_BACKUP* pBlock, const FileBlockCompletion& c) {
    if (!pBlock) return;
    std::memcpy(&pBlock->taskId, &c.taskId, sizeof c.taskId);
    GetLocalTimeStamp(pBlock->cStartStamp);
    WStrCopyField(FieldAt(pBlock, offsetof(_QM_FILE_BACKUP, szComment)), QM_COMMENT_CHARS,
                  c.comment.c_str());
    if (c.pCommonContext) {
        std::memcpy(pBlock->cContext3548, c.pCommonContext + kContextU16PairAt,
                    sizeof pBlock->cContext3548);
        CopyContextText(FieldAt(pBlock, offsetof(_QM_FILE_BACKUP, szContextText)), MAX_PATH,
                        c.pCommonContext);
    }
    // Not repeatable: level 5 becomes 6, and a second pass would turn 6 into 0.
    pBlock->cCompression = CompressionLevelCode(pBlock->cCompression);

    DWORD f = pBlock->dwRequestFlags;
    f |= QM_FB_FLAG_SENT_2 | QM_FB_FLAG_SENT_4;
    f = WithBit(f, QM_FB_FLAG_OPTION_FLAG3, c.dwOptionFlag3 & 1u);
    // Compared with 1 instead of masked, because the default 0xFFFFFFFF has bit 0 set and must
    // leave the flag clear.
    f = WithBit(f, QM_FB_FLAG_SELECT, c.dwSelectFlag == 1);
    f = WithBit(f, QM_FB_FLAG_FILE_OPTION_A, c.dwFileOptionA & 1u);
    // Not the plain opposite of the line above: 0 sets this flag, 1 sets the other, and 2 sets
    // neither.
    f = WithBit(f, QM_FB_FLAG_NO_FILE_OPTION_A, c.dwFileOptionA == 0);
    f = WithBit(f, QM_FB_FLAG_FILE_OPTION_B, c.dwFileOptionB & 1u);
    f = WithBit(f, QM_FB_FLAG_KIND8, c.dwLocationKind == kLocationKind8);
    pBlock->dwRequestFlags = f;

    // dwKind is the backup kind; the schedule kind is dwValue0. The value 8 occurs in both with
    // different meanings.
    const DWORD dwBackupKind = pBlock->schedule.dwKind;
    pBlock->cBackupKindCode = FileBackupKindCode(dwBackupKind);
    pBlock->cLocationKindCode = EncodeKindInHighNibble(c.dwLocationKind & 0xFFu);
}

DWORD BuildFileSizeRequest(const BYTE* pSelection, DWORD cbSelectionStored,
                           const BYTE* pCommonContext, DWORD dwFlag,
                           std::unique_ptr<BYTE[]>* ppRequest, DWORD* pcbRequest) {
    if (!ppRequest || !pcbRequest) return QM_ERROR(QMERR_INVALID);
    DWORD n = 0;
    if (DWORD dwCode = GetSelectionBlobLength(pSelection, cbSelectionStored, &n)) return dwCode;
    const UINT64 u64Size = FileSizeRequestSize(n);
    if (u64Size > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
    const auto cbRequest = static_cast<DWORD>(u64Size);
    std::unique_ptr<BYTE[]> pRequest(new (std::nothrow) BYTE[cbRequest]());
    if (!pRequest) return QM_ERROR(QMERR_NO_MEMORY);
    BYTE* p = pRequest.get();
    PutU32(p, offsetof(FILE_SIZE_REQUEST, dwFlags), dwFlag & 1u);
    // Without a context these fields keep the zeros of the allocation.
    if (pCommonContext) {
        std::memcpy(p + offsetof(FILE_SIZE_REQUEST, cContext3548),
                    pCommonContext + kContextU16PairAt, 4);
        CopyContextText(reinterpret_cast<WCHAR*>(p + offsetof(FILE_SIZE_REQUEST, szContextText)),
                        MAX_PATH, pCommonContext);
    }
    // Copies the blob's own length, not its stored size. Unlike Build, this leaves the filter
    // length field as held.
    std::memcpy(p + sizeof(FILE_SIZE_REQUEST), pSelection, n);
    *ppRequest = std::move(pRequest);
    *pcbRequest = cbRequest;
    return 0;
}
