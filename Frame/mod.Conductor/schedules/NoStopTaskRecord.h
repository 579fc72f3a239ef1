// What the continuous file backup's schedule editor does apart from the
// file editor's bodies: its 12,390-byte block and the blobs behind it in a
// stored task (read only within the task's size), the record it saves (the
// block with its tail zeroed and the continuous flag set, the blobs from
// byte 12,390), and the end of its save (command-pack slot 287, the record
// read back through slot 284, the manager told through the editor's link).
//
// Plain functions, safe for concurrent use on separate records. The block
// holds passwords: nothing here logs it.
#pragma once

#include "ICommandPack.h"
#include "QMResult.h"
#include "QMTypes.h"
#include "TaskInfo.h"
#include "files/FileBackupBlock.h"
#include "schedules/ScheduleManagerLink.h"

constexpr DWORD QM_NOSTOP_TASK_BLOCK_SIZE = 12390;
// The saved record's bytes from here to the block's end are zero.
constexpr DWORD QM_NOSTOP_TASK_TAIL_AT = 11832;

// Copies the first 12,390 bytes of a stored task; nothing unless both
// pointers are given.
void CopyNoStopTaskBlock(BYTE* pBlock, const BYTE* pTask);

// The blobs behind the block of a stored task of cbTask bytes.
struct NoStopTaskBlobs {
    const BYTE* pSelection = nullptr;  // at byte 12,390
    DWORD cbSelection = 0;             // its u32 at byte 8
    const BYTE* pFilter = nullptr;     // right after it; null when none
    DWORD cbFilter = 0;                // the selection's u32 at byte 20
};
// The selection blob and the filter blob of a stored task, each believed
// only within what the task holds: 581 for a null task, a task no longer
// than its block or a selection blob whose length is below its two fields
// or passes the task (nothing taken then); a filter length that passes what
// is left takes no filter.
DWORD NoStopTaskSelectionBlob(const BYTE* pTask, DWORD cbTask, NoStopTaskBlobs* pOut);

// The record a save sends: the held block (12,390 bytes, its bytes from
// 11,832 zeroed, bit 10 of the flag word at 9120 set), then the selection
// blob carrying the filter size at its byte 20 and the filter blob (none
// when null or empty). 581 without a block or for a selection blob that is
// missing or claims more than it was stored with; else CBackupRequest's
// errors. The caller writes the block's fields over the record's first
// 11,832 bytes afterwards.
DWORD BuildNoStopTaskRecord(const BYTE* pBlock, const BYTE* pSelection, DWORD cbSelectionStored,
                            const BYTE* pFilter, DWORD cbFilter, CBackupRequest* pOut);

// The continuous task's engine record: command-pack slot 284 (30000, the
// record zeroed, 0) and its answer; 581 without a record or a pack.
DWORD QueryNoStopTaskRecord(ICommandPack* pPack, _QM_TASK_INFO_* pOut);

// Bit 8 of the flag word at 9120 cleared, bit 10 set.
void MarkNoStopRecordSaved(BYTE* pRecord);

// The end of the continuous editor's save: slot 287 (6000000, the plain
// record, its size, 0); `flush` (the record; its answer is not used); the
// engine record through QueryNoStopTaskRecord; then in the saved record bit
// 8 of the flag word at 9120 cleared and bit 10 set, and the manager's slot
// 51 (saved record, engine record) through the link. An error number from
// 287 or 284 ends the save with that result; else the manager's answer.
// 678 without a pack, a link or a record as long as the block.
template <class Flush>
DWORD SubmitNoStopTask(ICommandPack* pPack, CScheduleManagerLink* pLink, BYTE* pRecord,
                       DWORD cbRecord, Flush&& flush) {
    if (!pPack || !pLink || !pRecord || cbRecord < QM_NOSTOP_TASK_BLOCK_SIZE)
        return QM_ERROR(QMERR_MANAGER_GONE);
    const DWORD dwSaved = pPack->SaveFileNoStopTask(QM_VERSION_STAMP, pRecord, cbRecord, 0);
    if (QMErrorNumber(dwSaved) != 0) return dwSaved;
    flush(pRecord);
    _QM_TASK_INFO_ engine;
    const DWORD dwRead = QueryNoStopTaskRecord(pPack, &engine);
    if (QMErrorNumber(dwRead) != 0) return dwRead;
    MarkNoStopRecordSaved(pRecord);
    const DWORD dwCode = pLink->SetTaskRecord(pRecord, &engine);
    SecureZeroMemory(&engine, sizeof engine);
    return dwCode;
}

