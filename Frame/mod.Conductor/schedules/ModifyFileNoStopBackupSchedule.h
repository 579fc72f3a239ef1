// CModifyFileNoStopBackupSchedule: the schedule editor of the stored
// continuous file backup task (IModifyFileNoStopBackupSchedule, type id 46),
// made by the manager's opening slot 43: the file editors' bodies over the
// 12,390-byte continuous block, with the selection and filter blobs behind
// it. No size estimate, no exclusion list, no path list, no option
// mirroring (IUIBackup slots 2 and 3 are the mixin's own); the save sends
// the plain record to command-pack slot 287 (no trigger, no schedule JSON)
// and reads the stored record back through slot 284.
//
// Thread promises: those of CFileScheduleEditorBody; the editor has no
// thread of its own and takes no lock of its own.
#pragma once

#include <memory>

#include "IModifyFileNoStopBackupSchedule.h"
#include "schedules/FileScheduleEditorBody.h"
#include "schedules/ScheduleEditorRows.h"
#include "schedules/ScheduleManagerLink.h"

using CModifyFileNoStopBackupScheduleBase = FileEditorChain<IModifyFileNoStopBackupSchedule>;

class CModifyFileNoStopBackupSchedule
    : public CFileScheduleEditorBody<CModifyFileNoStopBackupScheduleBase> {
public:
    using Body = CFileScheduleEditorBody<CModifyFileNoStopBackupScheduleBase>;

    explicit CModifyFileNoStopBackupSchedule(std::shared_ptr<CScheduleManagerLink> link);

    DWORD GetType() override { return kTypeId; }  // slot 6

    // slot 29: the task's data. With its size (as the opening gives it) the
    // load is LoadSizedTask's; without one only the block is read (the
    // caller vouches for its 12,390 bytes) and no blob is taken, so a save
    // waits for the GUI's selection. 581 for null data.
    DWORD LoadTask(const void* pData, DWORD cbData) override;
    // slot 31: the record rebuilt from the loaded block and the mixins
    // (bit 10 set, bytes 11,832-12,389 zero, the blobs from 12,390), sent to
    // command-pack slot 287, the stored record read back (284, bit 8
    // cleared and bit 10 set in the record handed over) and the manager
    // told. Flags bit 1: the destination is checked first. 678 without a
    // selection, loaded block, command pack or manager; 581 for a selection
    // whose own length lies or a name the image file cannot take; nothing
    // is sent on any of these.
    DWORD SaveTask(DWORD dwFlags) override;

    // The load of a task of cbData bytes: the block, then the selection blob
    // at 12,390 and the filter blob behind it, each taken only within
    // cbData. 581 for null data or data no longer than the block, 8 without
    // memory; a blob that does not fit is not taken.
    DWORD LoadSizedTask(const void* pData, DWORD cbData);

    CModifyFileNoStopBackupSchedule(const CModifyFileNoStopBackupSchedule&) = delete;
    CModifyFileNoStopBackupSchedule& operator=(const CModifyFileNoStopBackupSchedule&) = delete;

protected:
    ~CModifyFileNoStopBackupSchedule() override = default;

private:
    DWORD LoadBlock(const void* pData);
};

// The maker of the manager's opening row 43.
ScheduleEditorParts MakeFileNoStopScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
