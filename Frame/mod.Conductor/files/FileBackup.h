// CUIFileBackup: the feature object of object-type id 2, file and folder
// backup. It holds the 11,832-byte task block of its request from
// construction on; the GUI's choices land there through the overrides of
// the image, option, name and schedule slots, and Execute turns a copy of
// it, the selection, filter and exclusion blobs into the request, packs it
// with the device-trigger record and the schedule JSON and sends it to
// command-pack slot 88, or runs the stored task the GUI chose (slot 113).
// Slots 30 to 33 and the object's size thread compute the selection's size.
//
// Chain: CHeldRequestImpl < CUIBackupImpl < CBuildNetworkImpl <
// CUIFileOperationImpl < CUIImageImpl < CUICommonImpl < CInterfaceImpl <
// IUIFileBackup.
//
// Thread promises: one GUI thread drives the setters and Execute; the held
// block and the last request have no lock. The task-name string is written
// by the queued name check (a worker of the shared pool) and read by the
// GUI, under the name lock of CHeldRequestImpl; the name check works on its own copy
// of the name. The size thread builds its request from a copy of the
// selection blob and the common context taken under the file-operation
// level's blob lock, which the blob setters and the context refresh take
// too. The size thread is stopped and joined first in the destructor.
#pragma once

#include <string>
#include <vector>

#include "FileBackupRecords.h"
#include "IUIFileBackup.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIImageImpl.h"
#include "base/ExcludeFilter.h"
#include "files/FileBackupBlock.h"
#include "files/HeldRequestImpl.h"
#include "files/ThreadCalcBackupSize.h"

using CUIFileBackupBase = CHeldRequestImpl<CUIBackupImpl<
    CBuildNetworkImpl<CUIFileOperationImpl<CUIImageImpl<CUICommonImpl<IUIFileBackup>>>>>>;

class CUIFileBackup : public CUIFileBackupBase, private ICalcSizeOwner {
public:
    CUIFileBackup();

    // --- IUICommon.
    DWORD GetType() override { return IUIFileBackup::kTypeId; }  // slot 6
    // slot 7: a stored task (mode not 0) runs again through slot 113; a new
    // one is built and sent through slot 88, then its network locations are
    // flushed (slot 191) and its extra texts saved, after success only.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 8: the summary of the last request; error 1 before one was
    // built, 581 for a null record.
    DWORD FillTaskInfo(void* pTaskRecord) override;
    // slot 34: the context from the back end, replaced under the blob lock.
    DWORD GetCommonContext() override;

    // --- IUIFileBackup.
    DWORD GetTaskInfo(void* pSummary, DWORD* pSize) override;                     // slot 29
    DWORD RequestCalcBackupSize(DWORD dwFlag) override;                           // slot 30
    DWORD CalcBackupSize(UINT64 u64Context, DWORD dwTag, DWORD dwFlag) override;  // slot 31
    DWORD GetCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                              DWORD dwMsgId, void* lpContext) override;  // slot 32
    DWORD CancelFileSizeProgress(DWORD dwVersion, DWORD dwMsgId,
                                 void* lpContext) override;  // slot 33

    // --- IUIImageOperation slots 1 and 2: CHeldRequestImpl.

    // --- IUIBackup.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;  // slot 2
    DWORD GetBackupOption(_UI_BACKUP_OPTION* pOption) override;        // slot 3
    // slots 9 (the name and mode) and 10: CHeldRequestImpl.
    DWORD SetScheduleBlock(const ScheduleBlock* pBlock) override;  // slot 12
    DWORD GetDefaultExcludeList(void** ppBlob) override;           // slot 19

    // The held task block, as the slots left it.
    const _QM_FILE_BACKUP& HeldBlock() const { return m_Held; }

    CUIFileBackup(const CUIFileBackup&) = delete;
    CUIFileBackup& operator=(const CUIFileBackup&) = delete;

protected:
    ~CUIFileBackup() override;

private:
    // The first value of slot 9 is the task mode.
    DWORD TaskMode() const { return m_dwTaskValueA; }
    WCHAR* HeldText(size_t at) {
        return reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(&m_Held) + at);
    }

    // ICalcSizeOwner, for the size thread.
    DWORD StartCalcSize(DWORD dwFlag) override { return RequestCalcBackupSize(dwFlag); }
    DWORD QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) override;
    DWORD CancelCalcSize() override { return CancelFileSizeProgress(QM_VERSION_STAMP, 0, nullptr); }
    DWORD NotifyCalcSize(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) override {
        return NotifyCallback(lpContext, dwMsgId, pData, dwSize);
    }

    DWORD BuildNewRequest(GUID* pTaskId);
    DWORD FillNewTaskInfo(FILE_BACKUP_TASK_SUMMARY* pInfo);

    CBackupRequest m_request;  // the last Execute's request
    alignas(8) _QM_FILE_BACKUP m_Held;
    CExcludeFilter m_ExcludeFilter;
    // Last: stopped and joined first, before the state it reads goes.
    CThreadCalcBackupSize m_sizeThread;
};
