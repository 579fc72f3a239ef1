// CUINSBackup: the feature object of object-type id 46, the continuous
// (no-stop) file backup. It is built like the file backup object and shares
// its slots (FileBackupCommon.h), with its own codes and these differences:
// a 12,390-byte held area (the task block, then 558 zero bytes), no
// exclusion list, its own defaults, and an Execute that always sends a new
// plain request under the fixed task id to command-pack slot 283, never a
// stored-task run. Progress and cancel use operation type 46.
//
// Thread promises: those of CFileBackupCommon.
#pragma once

#include "IUINSBackup.h"
#include "files/FileBackupCommon.h"

class CUINSBackup : public CFileBackupCommon<IUINSBackup> {
public:
    CUINSBackup();

    // slot 7: the task mode becomes 0; the request (held area, selection,
    // filter) goes to slot 283 under the fixed id; after success slot 191
    // flushes its network data, and on exactly 0 its extra texts are saved.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 8: the task record of the last request; error 1 before one was
    // built, 581 for a null record.
    DWORD FillTaskInfo(void* pTaskRecord) override;

    // --- IUIBackup.
    // slot 2: the file backup's option fields without file options A and B,
    // without bit 4 at 336, the exclusion list and request flags 12 and 14.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;
    DWORD GetDefaultExcludeList(void**) override { return 0; }  // slot 19: there is none

    CUINSBackup(const CUINSBackup&) = delete;
    CUINSBackup& operator=(const CUINSBackup&) = delete;

protected:
    ~CUINSBackup() override;
};
