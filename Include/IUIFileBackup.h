// IUIFileBackup: the feature object of object-type id 2, file and folder
// backup. The GUI sets the selection blob (and a filter blob, groups and
// options) through IUIFileOperation, the destination through
// IUIImageOperation, the name, options, comment and schedule through
// IUIBackup, then calls Execute (IUICommon slot 7) and follows the backup
// with slot 15 (operation type 2) until its progress record's state is 5.
// Slots 30 to 33 compute the size of the selection in the background
// (operation type 19, GUI message 4672 {u64 size, u32 tag}).
//
// Every slot runs at once on the caller's thread, except IUIBackup slot 9
// with a message id (the name check runs on the shared pool and posts
// {u32 result, u32 0}) and slot 31 (the object's size thread). One GUI
// thread drives an object at a time.
#pragma once

#include "FileBackupRecords.h"
#include "IBuildNetwork.h"
#include "IUIBackup.h"
#include "IUICommon.h"
#include "IUIFileOperation.h"
#include "IUIImageOperation.h"
#include "ProgressInfo.h"

class QM_API IUIFileBackup : public IUICommon,
                             public IUIImageOperation,
                             public IUIBackup,
                             public IUIFileOperation,
                             public IBuildNetwork {
public:
    static constexpr DWORD kTypeId = 2;

    // slot 29: the FILE_BACKUP_TASK_SUMMARY of the task (FileBackupRecords.h),
    // FileBackupSummarySize(groups) bytes for a new task, 2,940 for a stored
    // one (read from the back end, slot 103). Error 595 before a task mode is
    // chosen, 588 with the size needed in *pSize for a null or short buffer,
    // 581 for a null size.
    virtual DWORD GetTaskInfo(void* pSummary, DWORD* pSize) = 0;
    // slot 30: starts the back end's size calculation of the selection
    // (slot 106; bit 0 of the flag goes with it). Error 773 without a back
    // end, 590 without a selection blob or with one whose own length does
    // not fit it.
    virtual DWORD RequestCalcBackupSize(DWORD dwFlag) = 0;
    // slot 31: computes the size in the background and posts message 4672
    // with the context and the tag; a call while one runs restarts it with
    // the new values. Answers 0.
    virtual DWORD CalcBackupSize(UINT64 u64Context, DWORD dwTag, DWORD dwFlag) = 0;
    // slot 32: the size calculation's progress (operation type 19), at once
    // or with a message id on the shared pool.
    virtual DWORD GetCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                                      DWORD dwMsgId, void* lpContext) = 0;
    // slot 33: stops the size calculation; with a message id it posts
    // {u32 stop result, u32 0} and answers the callback's answer.
    virtual DWORD CancelFileSizeProgress(DWORD dwVersion, DWORD dwMsgId, void* lpContext) = 0;
};
