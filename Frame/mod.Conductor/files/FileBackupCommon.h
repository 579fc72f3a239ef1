// CFileBackupCommon<I>: the slots the file backup (id 2) and the continuous
// file backup (id 46) share, over the chain CHeldRequestImpl (the name and
// location slots) < CUIBackupImpl < CBuildNetworkImpl < CUIFileOperationImpl
// < CUIImageImpl < CUICommonImpl < I. It holds the task block into which the
// image, name and schedule slots write, the last request and the size thread; each object gives its own
// result codes where they differ and adds Execute, FillTaskInfo and its
// option slots. Instantiated for IUIFileBackup and IUINSBackup only
// (FileBackupCommon.cpp).
//
// Thread promises: one GUI thread drives the setters and Execute; the held
// block and the last request have no lock. The task-name string is written
// by the queued name check (a worker of the shared pool) and read by the
// GUI, under the name lock of CHeldRequestImpl; the name check works on its own copy of the
// name. The size thread builds its request from a copy of the selection
// blob and the common context taken under the file-operation level's blob
// lock, which the blob setters and the context refresh take too. The size
// thread is stopped and joined first in the destructor.
#pragma once

#include <string>
#include <vector>

#include "FileBackupRecords.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIImageImpl.h"
#include "files/FileBackupBlock.h"
#include "files/HeldRequestImpl.h"
#include "files/ThreadCalcBackupSize.h"

// The whole codes an object answers where the two objects differ.
struct FileBackupSlotCodes {
    DWORD dwTaskInfoNoMode;    // slot 29 before a task mode (595)
    DWORD dwTaskInfoSmall;     // slot 29, no room (588)
    DWORD dwTaskInfoNoPack;    // slot 29, a stored task without a back end (773)
    DWORD dwSizeNoPack;        // slot 30 (773)
    DWORD dwSizeNoMemory;      // slot 30 (626)
    DWORD dwCancelSizeNoPack;  // slot 33 (773)
    DWORD dwLocationNull;      // IUIImageOperation 1, null folder (581)
    DWORD dwLocationBad;       // IUIImageOperation 1, empty, too long, or a moving name (581)
    DWORD dwImagePathNull;     // IUIImageOperation 2, null buffer (581)
};

template <class I>
class CFileBackupCommon
    : public CHeldRequestImpl<
          CUIBackupImpl<CBuildNetworkImpl<CUIFileOperationImpl<CUIImageImpl<CUICommonImpl<I>>>>>>,
      protected ICalcSizeOwner {
public:
    using Base = CHeldRequestImpl<
        CUIBackupImpl<CBuildNetworkImpl<CUIFileOperationImpl<CUIImageImpl<CUICommonImpl<I>>>>>>;

    // What the slots use of the levels below (dependent names).
    using Base::ClearSelectedGroups;
    using Base::CopySelectionBlob;
    using Base::FlushData2XmlFile;
    using Base::GetDefaultBackupOption;
    using Base::GetFileOptionA;
    using Base::GetFileOptionB;
    using Base::GetFilterBlobData;
    using Base::GetFilterBlobSize;
    using Base::GetLocationFlag;
    using Base::GetOptionChanges;
    using Base::GetOptionFlag3;
    using Base::GetScheduleExtra;
    using Base::GetSelectedGroupNames;
    using Base::GetSelectionBlobData;
    using Base::GetSelectionBlobSize;
    using Base::NotifyCallback;

    DWORD GetType() override { return I::kTypeId; }  // slot 6
    // slot 34: the context from the back end, replaced under the blob lock.
    DWORD GetCommonContext() override;

    // --- Own slots 29 to 33.
    DWORD GetTaskInfo(void* pSummary, DWORD* pSize) override;                     // slot 29
    DWORD RequestCalcBackupSize(DWORD dwFlag) override;                           // slot 30
    DWORD CalcBackupSize(UINT64 u64Context, DWORD dwTag, DWORD dwFlag) override;  // slot 31
    DWORD GetCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                              DWORD dwMsgId, void* lpContext) override;  // slot 32
    DWORD CancelFileSizeProgress(DWORD dwVersion, DWORD dwMsgId,
                                 void* lpContext) override;  // slot 33

    // --- IUIImageOperation slots 1 and 2, IUIBackup slots 9 and 10:
    // CHeldRequestImpl, with this object's codes.

    // --- IUIBackup.
    DWORD SetScheduleBlock(const ScheduleBlock* pBlock) override;  // slot 12

    // The held task block, as the slots left it.
    const _QM_FILE_BACKUP& HeldBlock() const { return m_Held; }

    CFileBackupCommon(const CFileBackupCommon&) = delete;
    CFileBackupCommon& operator=(const CFileBackupCommon&) = delete;

protected:
    // What the slots use of the levels below (dependent names).
    using Base::m_BackupOption;
    using Base::m_blobLock;
    using Base::m_CommonContext;
    using Base::m_dwTaskMode;
    using Base::m_dwTaskValueA;
    using Base::m_lpCommandPack;
    using Base::m_strComment;
    using Base::m_TaskId;
    using Base::QueryProgressOfType;

    explicit CFileBackupCommon(const FileBackupSlotCodes& codes);
    ~CFileBackupCommon() override;

    // First in the destructor of each object: the size thread calls its slots.
    void StopSizeThread() { m_sizeThread.StopAndWait(); }
    // The first value of slot 9 is the task mode.
    DWORD TaskMode() const { return this->m_dwTaskValueA; }
    WCHAR* HeldText(size_t at) {
        return reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(&m_Held) + at);
    }
    // The part of SetBackupOption both objects share, after the level's own:
    // the destination record, the location record, the option texts, the
    // command flag (bit 2 at 336), values A to D, the split size and the
    // image password.
    DWORD StoreBackupOptionFields(const _UI_BACKUP_OPTION& option);
    // What follows a start of a new task, whatever the back end answered:
    // after success its network data flushed under its id (a failure only
    // logged), the selected groups emptied, and on exactly 0 its extra
    // texts saved. Answers the start's code.
    DWORD FinishNewTaskStart(DWORD dwCode, const GUID& taskId);

    CBackupRequest m_request;  // the last Execute's request
    alignas(8) _QM_FILE_BACKUP m_Held;

private:
    // ICalcSizeOwner, for the size thread.
    DWORD StartCalcSize(DWORD dwFlag) override { return RequestCalcBackupSize(dwFlag); }
    DWORD QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) override;
    DWORD CancelCalcSize() override { return CancelFileSizeProgress(QM_VERSION_STAMP, 0, nullptr); }
    DWORD NotifyCalcSize(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) override {
        return this->NotifyFromOwnThread(lpContext, dwMsgId, pData, dwSize);
    }

    DWORD FillNewTaskInfo(FILE_BACKUP_TASK_SUMMARY* pInfo);

    const FileBackupSlotCodes m_codes;
    // Last: stopped and joined first, before the state it reads goes.
    CThreadCalcBackupSize m_sizeThread;
};
