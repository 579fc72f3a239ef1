// The steps the file, continuous and phone backups share to turn the task
// block they hold into the request they send: the held block's defaults and
// its schedule section, the request buffer (the held area, the selection
// blob carrying the filter blob's length, the filter blob, the exclusion
// list), the completion of the copy (task id, stamp, comment, context
// fields, kind codes, request flags, compression code) and the request that
// starts a size calculation of the selection.
//
// The block holds passwords (image location, locations, run-as account):
// nothing here logs a text of it. Plain functions and a buffer owned by one
// feature object; not for concurrent use on one buffer.
#pragma once

#include <memory>
#include <string>

#include "ExcludeList.h"
#include "FileBackupRecords.h"
#include "QMTypes.h"

// The compression level of a held block as a sent copy carries it: 1 gives
// 3, 5 gives 6, 9 gives 8, every other level 0.
BYTE CompressionLevelCode(BYTE cLevel);
// The backup kind code of a file task (byte 9117): 1 for backup kind 1 or 3,
// 2 for 8, otherwise 0.
BYTE FileBackupKindCode(DWORD dwBackupKind);

// A new file backup's held block: all zero, then schedule kind 8, backup
// kind 1, 255 in the five u32 at 944-963, compression level 1, 25 in the
// location record's u32 (5128), request flag bit 12 clear.
void SetFileBackupBlockDefaults(_QM_FILE_BACKUP* pBlock);
// What a file or continuous backup's SetScheduleBlock does to its held
// block: the section copied to 348; request flag bit 0 set when its schedule
// kind is not 8 (and never cleared); the extra block folded into the
// section's flag word (bits 15-17, 4-13, 18 and 20; the others as given).
void ApplyScheduleToFileBlock(_QM_FILE_BACKUP* pBlock, const ScheduleBlock& schedule,
                              const ScheduleExtra& extra);

// The selection blob's own length (its u32 at byte 8), believed only within
// the blob: error 822 without a blob, error 9 for a length below 24 or above
// the size the blob was stored with (nothing written then), else 0.
DWORD GetSelectionBlobLength(const BYTE* pBlob, DWORD cbStored, DWORD* pcbLength);

// What a request is made of. The held area is copied whole; the selection
// blob (`cbSelectionStored` is the size it was stored with) goes as its own
// length says; the filter blob (none when null or of size 0) as stored; the
// exclusion list (none when null) must be exactly its count's size.
struct BackupRequestParts {
    const void* pHeld = nullptr;
    DWORD cbHeld = 0;
    const BYTE* pSelection = nullptr;
    DWORD cbSelectionStored = 0;
    const BYTE* pFilter = nullptr;
    DWORD cbFilter = 0;
    const _EXCLUDE_LIST* pExcludeList = nullptr;
    DWORD cbExcludeList = 0;
};

// The request buffer of a backup object's last Execute: kept until the next
// build or the object's end, read by its task summary.
class CBackupRequest {
public:
    CBackupRequest() = default;
    CBackupRequest(const CBackupRequest&) = delete;
    CBackupRequest& operator=(const CBackupRequest&) = delete;

    // Frees the earlier buffer, then builds a zeroed one of held + n + m + e
    // bytes: the held area, the selection blob with m in its u32 at byte 20
    // (0 without a filter), the filter blob, the exclusion list. The recorded
    // size is held + n + e. Errors, with no buffer held afterwards: those of
    // GetSelectionBlobLength; 9 for a held area shorter than a task block or
    // an exclusion list whose magic or size does not match its count; 8 when
    // the request would pass 4 GiB or cannot be allocated.
    DWORD Build(const BackupRequestParts& parts);
    void Reset();

    BYTE* Data() const { return m_pBuffer.get(); }
    DWORD Size() const { return m_cbSize; }
    DWORD RecordedSize() const { return m_cbRecorded; }
    // The task block at the buffer's start; null without a buffer.
    _QM_FILE_BACKUP* Block() const { return reinterpret_cast<_QM_FILE_BACKUP*>(m_pBuffer.get()); }

private:
    std::unique_ptr<BYTE[]> m_pBuffer;
    DWORD m_cbSize = 0;
    DWORD m_cbRecorded = 0;
};

// What the completion of a sent copy takes from its feature object.
struct FileBlockCompletion {
    GUID taskId{};
    std::u16string comment;                // cut to 1023 characters
    const BYTE* pCommonContext = nullptr;  // the 4716-byte context; null: fields stay 0
    DWORD dwLocationKind = 0;
    DWORD dwSelectFlag = 0xFFFFFFFFu;
    DWORD dwFileOptionA = 0;
    DWORD dwFileOptionB = 0;
    DWORD dwOptionFlag3 = 0;
};

// Completes a sent copy: the task id, the start stamp of local time, the
// comment, the context's two u16 at 3548 (to 9124) and its text at 1392 (to
// 11312), the compression code, the request flags (bits 2 and 4 set, 5
// option flag 3, 6 the select flag is 1, 7 and 8 from file option A, 9 from
// file option B, 13 the location kind is 8; the others as held), the backup
// kind code and the location kind code (of the kind's low byte). The block
// must lie at an even address (a request buffer does).
void CompleteFileBackupBlock(_QM_FILE_BACKUP* pBlock, const FileBlockCompletion& completion);

// The completion of a file backup chain (CUIBackupImpl over the file
// selection, image location and common levels), from its slots and the
// common context it holds.
template <class Owner>
FileBlockCompletion FileBlockCompletionOf(Owner& owner, const GUID& taskId,
                                          const BYTE* pCommonContext) {
    FileBlockCompletion c;
    c.taskId = taskId;
    owner.GetCommentString(c.comment);
    c.pCommonContext = pCommonContext;
    c.dwLocationKind = owner.GetLocationFlag();
    c.dwSelectFlag = owner.GetSelectFlag();
    c.dwFileOptionA = owner.GetFileOptionA();
    c.dwFileOptionB = owner.GetFileOptionB();
    c.dwOptionFlag3 = owner.GetOptionFlag3();
    return c;
}
// The blobs of a file selection level, behind a held area.
template <class Owner>
BackupRequestParts BackupRequestPartsOf(const Owner& owner, const void* pHeld, DWORD cbHeld) {
    BackupRequestParts parts;
    parts.pHeld = pHeld;
    parts.cbHeld = cbHeld;
    parts.pSelection = owner.GetSelectionBlobData();
    parts.cbSelectionStored = owner.GetSelectionBlobSize();
    parts.pFilter = owner.GetFilterBlobData();
    parts.cbFilter = owner.GetFilterBlobSize();
    return parts;
}

// The request of command-pack slot 106 for a selection: the 6248-byte head
// (bit 0 of the flag at 5720, the context's u16 at 3548 and its text at
// 1392) and the selection blob as held, as long as its own length says.
// Errors: those of GetSelectionBlobLength; 8 when it cannot be allocated.
DWORD BuildFileSizeRequest(const BYTE* pSelection, DWORD cbSelectionStored,
                           const BYTE* pCommonContext, DWORD dwFlag,
                           std::unique_ptr<BYTE[]>* ppRequest, DWORD* pcbRequest);
