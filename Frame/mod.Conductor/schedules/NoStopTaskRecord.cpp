/*
 * Works on the stored record of a continuous task as raw bytes: a fixed block, a selection blob
 * and an optional filter blob. On load, the block is copied and the blobs are located as pointers
 * into the caller's buffer, so they live no longer than it. On save, a new record is built from
 * those pieces, and once it has been sent its flags are adjusted for the manager. No state is kept
 * between calls.
 */
#include "schedules/NoStopTaskRecord.h"

#include <cstddef>
#include <cstring>

#include "FileBackupRecords.h"
#include "ScheduleRecords.h"
#include "UICommonRecords.h"
#include "frame/RecordFields.h"

namespace {

constexpr size_t kFlagWordAt = offsetof(_QM_FILE_BACKUP, dwRequestFlags);
constexpr size_t kLoadedHead = offsetof(_QM_FILE_BACKUP, imageLocation);
static_assert(kLoadedHead == 5720 && kLoadedHead < QM_NOSTOP_TASK_TAIL_AT);

}  // namespace

void CopyNoStopTaskBlock(BYTE* pBlock, const BYTE* pTask) {
    if (pBlock && pTask) std::memcpy(pBlock, pTask, QM_NOSTOP_TASK_BLOCK_SIZE);
}

DWORD NoStopTaskSelectionBlob(const BYTE* pTask, DWORD cbTask, NoStopTaskBlobs* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = {};
    if (!pTask || cbTask <= QM_NOSTOP_TASK_BLOCK_SIZE) return QM_ERROR(QMERR_INVALID);
    const BYTE* pSelection = pTask + QM_NOSTOP_TASK_BLOCK_SIZE;
    const DWORD cbLeft = cbTask - QM_NOSTOP_TASK_BLOCK_SIZE;
    DWORD cbSelection = 0;
    if (!QMSucceeded(GetSelectionBlobLength(pSelection, cbLeft, &cbSelection)))
        return QM_ERROR(QMERR_INVALID);
    pOut->pSelection = pSelection;
    pOut->cbSelection = cbSelection;
    const DWORD cbFilter = record_fields::GetU32(pSelection, QM_SELECTION_FILTER_LENGTH_AT);
    // The subtraction cannot wrap, because the selection length was already checked against
    // cbLeft. With cbLeft 100 and a selection of 60 bytes, a filter of 40 is taken; one of 41 is
    // left out, and the call still succeeds.
    if (cbFilter != 0 && cbFilter <= cbLeft - cbSelection) {
        pOut->pFilter = pSelection + cbSelection;
        pOut->cbFilter = cbFilter;
    }
    return 0;
}

DWORD BuildNoStopTaskRecord(const BYTE* pBlock, const BYTE* pSelection, DWORD cbSelectionStored,
                            const BYTE* pFilter, DWORD cbFilter, CBackupRequest* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    pOut->Reset();
    // The selection is copied as long as its own length says: checked
    // against what it was stored with before anything is built.
    if (!pBlock || !QMSucceeded(GetSelectionBlobLength(pSelection, cbSelectionStored, nullptr)))
        return QM_ERROR(QMERR_INVALID);
    BackupRequestParts parts;
    parts.pHeld = pBlock;
    parts.cbHeld = QM_NOSTOP_TASK_BLOCK_SIZE;
    parts.pSelection = pSelection;
    parts.cbSelectionStored = cbSelectionStored;
    parts.pFilter = pFilter;
    parts.cbFilter = pFilter ? cbFilter : 0;
    if (DWORD dwCode = pOut->Build(parts)) return dwCode;
    // Only the head comes from the loaded block; the editor writes the named
    // fields past it, and the rest stays zero.
    BYTE* p = pOut->Data();
    // Clears bytes 5,720 to 12,389, which include the flag word. The flag must therefore be set
    // after this step: set earlier it would be lost, and set here it is the only bit in the word,
    // whatever flags the loaded block carried.
    std::memset(p + kLoadedHead, 0, QM_NOSTOP_TASK_BLOCK_SIZE - kLoadedHead);
    record_fields::PutU32(p, kFlagWordAt,
                          record_fields::GetU32(p, kFlagWordAt) | QM_FB_FLAG_CONTINUOUS);
    return 0;
}

DWORD QueryNoStopTaskRecord(ICommandPack* pPack, _QM_TASK_INFO_* pOut) {
    if (!pOut || !pPack) return QM_ERROR(QMERR_INVALID);
    std::memset(pOut, 0, sizeof *pOut);
    return pPack->FileNoStopOp284(QM_CONTINUOUS_TASK_STAMP, pOut, 0);
}

void MarkNoStopRecordSaved(BYTE* pRecord) {
    if (!pRecord) return;
    DWORD dwFlags = record_fields::GetU32(pRecord, kFlagWordAt);
    dwFlags &= ~QM_FB_FLAG_NO_FILE_OPTION_A;
    dwFlags |= QM_FB_FLAG_CONTINUOUS;
    record_fields::PutU32(pRecord, kFlagWordAt, dwFlags);
}
