// CUIAndroidBackup: the feature object of object-type id 44, a phone backed
// up into an image file. It holds the 13,088-byte request area from
// construction on; the GUI's choices land there through the overrides of
// the image, option, name and schedule slots and its own slots 33 and 34,
// and Execute sends a copy of it with the selection and filter blobs to
// command-pack slot 276, or runs the stored task the GUI chose (slot 113).
//
// Chain: CHeldRequestImpl < CUIBackupImpl < CBuildNetworkImpl <
// CUIFileOperationImpl < CUIImageImpl < CUICommonImpl < CInterfaceImpl <
// IUIAndroidBackup.
//
// Thread promises: one GUI thread drives the setters and Execute; the held
// area and the last request have no lock. The task-name string is written
// by the queued name check (a worker of the shared pool) and read by the
// GUI, under the name lock of CHeldRequestImpl; the name check works on its own copy
// of the name.
#pragma once

#include <string>

#include "AndroidRecords.h"
#include "IUIAndroidBackup.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIImageImpl.h"
#include "files/AndroidManager.h"
#include "files/FileBackupBlock.h"
#include "files/HeldRequestImpl.h"

using CUIAndroidBackupBase = CHeldRequestImpl<CUIBackupImpl<
    CBuildNetworkImpl<CUIFileOperationImpl<CUIImageImpl<CUICommonImpl<IUIAndroidBackup>>>>>>;

class CUIAndroidBackup : public CUIAndroidBackupBase {
public:
    CUIAndroidBackup();

    // --- IUICommon.
    DWORD GetType() override { return IUIAndroidBackup::kTypeId; }  // slot 6
    // slot 7: a stored task (mode not 0) runs again through slot 113; a new
    // one is built and sent through slot 276, then its network locations are
    // flushed (slot 191) and its extra texts saved, after success only.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 8: the summary of the last request; error 1 before one was built.
    DWORD FillTaskInfo(void* pTaskRecord) override;

    // --- IUIAndroidBackup.
    DWORD GetTaskInfo(void* pSummary, DWORD* pSize) override;                   // slot 29
    DWORD Reserved30() override;                                                // slot 30
    DWORD Reserved31() override;                                                // slot 31
    DWORD Reserved32() override;                                                // slot 32
    DWORD SetSelectType(DWORD dwFlags) override;                                // slot 33
    DWORD SetSelectAndroidDevice(const ANDROID_DEVICE_INFO* pDevice) override;  // slot 34

    // --- IUIImageOperation slots 1 and 2: CHeldRequestImpl.

    // --- IUIBackup.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;  // slot 2
    // slots 9 (the name and mode) and 10: CHeldRequestImpl.
    DWORD SetScheduleBlock(const ScheduleBlock* pBlock) override;  // slot 12

    // --- IUIFileOperation.
    // slot 11: the group goes to the phone group file, with its default file.
    DWORD AddFileGroup(const FILE_EXT_GROUP_ENTRY* pGroup) override;

    // The held request area, as the slots left it.
    const _QM_ANDROID_BACKUP& HeldRequest() const { return m_Held; }

    CUIAndroidBackup(const CUIAndroidBackup&) = delete;
    CUIAndroidBackup& operator=(const CUIAndroidBackup&) = delete;

protected:
    ~CUIAndroidBackup() override = default;

private:
    DWORD TaskMode() const { return m_dwTaskValueA; }
    WCHAR* HeldText(size_t at) {
        return reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(&m_Held) + at);
    }

    DWORD BuildNewRequest(GUID* pTaskId);
    void CompleteRequest(_QM_ANDROID_BACKUP* pRequest, const GUID& taskId);
    DWORD FillNewTaskInfo(ANDROID_BACKUP_TASK_SUMMARY* pInfo);

    CBackupRequest m_request;  // the last Execute's request
    alignas(8) _QM_ANDROID_BACKUP m_Held;
    DWORD m_nContentTypeFlag = 0;
    ANDROID_DEVICE_INFO m_Device{};
};
