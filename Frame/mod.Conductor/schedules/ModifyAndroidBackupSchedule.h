// CModifyAndroidBackupSchedule: the schedule editor of a stored phone backup
// task (IModifyAndroidBackupSchedule). The scheduled-task manager makes it
// for one task (its opening slot 42) and loads the stored record with its
// selection and filter blobs into the same mixins as the phone backup
// object's; the own slots rename, move the destination and save through
// the shared editor tail (ScheduleEditorTail.h). A save stores the plain
// record through command-pack slot 280, without a tagged container.
//
// Chain: CUIBackupImpl < CBuildNetworkImpl < CUIFileOperationImpl <
// CUIImageImpl < CUICommonImpl < CInterfaceImpl < IModifyAndroidBackupSchedule.
//
// Thread promises: one GUI thread drives the editor; the loaded record, the
// phone and the content-type flags have no lock. Only the queued progress
// query runs on the shared pool, and it touches none of them.
#pragma once

#include <memory>

#include "AndroidRecords.h"
#include "IModifyAndroidBackupSchedule.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIImageImpl.h"
#include "schedules/ScheduleEditorRows.h"
#include "schedules/ScheduleManagerLink.h"

using CModifyAndroidBackupScheduleBase = CUIBackupImpl<CBuildNetworkImpl<
    CUIFileOperationImpl<CUIImageImpl<CUICommonImpl<IModifyAndroidBackupSchedule>>>>>;

class CModifyAndroidBackupSchedule : public CModifyAndroidBackupScheduleBase {
public:
    explicit CModifyAndroidBackupSchedule(std::shared_ptr<CScheduleManagerLink> link);

    // --- IUICommon.
    DWORD GetType() override { return kTypeId; }                                 // slot 6
    DWORD Execute(DWORD, DWORD, void*) override { return UpdateDestination(); }  // slot 7
    // slot 15: QueryProgress.
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override {
        return QueryProgress(taskId, info, dwVersion, dwMsgId, lpContext);
    }

    // --- IModifyAndroidBackupSchedule.
    DWORD LoadTask(const void* pData, DWORD cbData) override;  // slot 29
    DWORD GetTaskRecord(void* pRecord) override;               // slot 30
    DWORD SetTaskName(const WCHAR* pszName) override;          // slot 31
    DWORD SaveTask(DWORD dwFlags) override;                    // slot 32
    DWORD UpdateDestination() override;                        // slot 33
    DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                        DWORD dwMsgId, void* lpContext) override;  // slot 34
    DWORD Cancel(DWORD dwValue, DWORD dwMsgId, void* lpContext) override;  // slot 35
    DWORD SetContentTypeFlag(DWORD dwFlags) override {                       // slot 36
        m_dwContentTypeFlag = dwFlags;
        return 0;
    }
    void SetPhoneDevice(const ANDROID_DEVICE_INFO* pDevice) override;  // slot 37

    // Own virtual operation: Cancel with the same arguments.
    virtual DWORD CancelOperation(DWORD dwValue, DWORD dwMsgId, void* lpContext) {
        return Cancel(dwValue, dwMsgId, lpContext);
    }

    // The phone a save stores.
    const ANDROID_DEVICE_INFO& PhoneDevice() const { return m_Device; }

    // The 13,088-byte record a save sends ahead of the blobs, built into
    // `pRecord` (zeroed by the caller): the loaded record's first 5720
    // bytes, then the mixins' state and the loaded record's phone. Nothing
    // happens without a buffer or a loaded record.
    void BuildPhoneTaskRecord(BYTE* pRecord);

    CModifyAndroidBackupSchedule(const CModifyAndroidBackupSchedule&) = delete;
    CModifyAndroidBackupSchedule& operator=(const CModifyAndroidBackupSchedule&) = delete;

protected:
    ~CModifyAndroidBackupSchedule() override;

private:
    void LoadTaskIntoBackupOption();
    void LoadDestination();
    void LoadBlobs(const BYTE* pBlobs, size_t cbBlobs);

    std::shared_ptr<CScheduleManagerLink> m_link;  // the opening manager; not owned
    std::unique_ptr<BYTE[]> m_pLoaded;              // QM_ANDROID_BACKUP_SIZE bytes; owned
    DWORD m_dwContentTypeFlag = 0;                  // 0: the stored flags are kept
    ANDROID_DEVICE_INFO m_Device{};
};

// The maker of the manager's opening row 42.
ScheduleEditorParts MakePhoneScheduleEditor(std::shared_ptr<CScheduleManagerLink> link);
