// CUIAndroidRestore: the feature object of object-type id 45, a phone backup
// image restored onto a phone. The own slots write the target phone, the
// selection type, the flags and the restore target into the held
// 9,916-byte request record; Execute sends a completed copy of it followed
// by the selection blob to the back end (command-pack slot 277). Progress
// and cancel are the common slots' for operation type 45.
//
// Chain: CUIFileOperationImpl < CUIImage < CUIImageImpl < CUICommonImpl <
// IUIAndroidRestore.
//
// Thread promises: the own slots and Execute run on the GUI's thread and
// take no lock of their own; the image fields are read through the image
// levels' locks. Execute never changes the held record. The passwords of a
// request are overwritten before it is freed and never logged.
#pragma once

#include <memory>

#include "AndroidRestoreRecords.h"
#include "IUIAndroidRestore.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIImage.h"

class CUIAndroidRestore
    : public CUIFileOperationImpl<CUIImage<CUICommonImpl<IUIAndroidRestore>>> {
public:
    CUIAndroidRestore();
    CUIAndroidRestore(const CUIAndroidRestore&) = delete;
    CUIAndroidRestore& operator=(const CUIAndroidRestore&) = delete;

    DWORD GetType() override { return IUIAndroidRestore::kTypeId; }  // slot 6
    // slot 7: 773 without a command pack; 590 without a selection blob or for
    // one whose own length (its u32 at byte 8) is under 12 or over what it
    // holds; nothing is sent then and an earlier request stays. Else the
    // back end's answer as it came.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    DWORD GetTaskInfo(void* pOut, DWORD* pSize) override;  // slot 29
    DWORD SetRestoreTarget(const WCHAR* pszPath, const WCHAR* pszUser, const WCHAR* pszPassword,
                           DWORD dwKind) override;             // slot 30
    DWORD QueryImagePath(WCHAR* pOut, DWORD* pSize) override;  // slot 31
    DWORD SetRestoreTargetPath(const WCHAR* pszPath) override;      // slot 32
    DWORD SetRestoreVersion(const _QM_VERSION* pVersion) override;  // slot 33
    DWORD GetRestoreVersion(_QM_VERSION* pOut) override;            // slot 34
    DWORD SetRestoreFlag(DWORD dwOn) override;                      // slot 35
    DWORD GetRestoreFlag(DWORD* pOut) override;                     // slot 36
    DWORD SetSelectType(DWORD dwType) override;                     // slot 37
    DWORD SetSelectAndroidDevice(const ANDROID_DEVICE_INFO* pDevice) override;  // slot 38
    DWORD SetReplaceExistFile(DWORD dwReplace) override;                        // slot 39

    // IUIImage slot 2: the image path, at most 259 characters and the
    // terminator, into a buffer of 260.
    DWORD GetImagePath(WCHAR* pOut) override;

protected:
    ~CUIAndroidRestore() override;

private:
    void SetFlag(DWORD dwBit, DWORD dwOn) {
        m_Held.dwFlags = (dwOn & 1) ? (m_Held.dwFlags | dwBit) : (m_Held.dwFlags & ~dwBit);
    }
    // Completes the copy of the held record for the request; false when the
    // image location cannot be copied (no memory).
    bool CompleteRequestRecord(_QM_ANDROID_RESTORE& record);
    void DropRequest();

    _QM_ANDROID_RESTORE m_Held{};        // what the own slots set
    std::unique_ptr<BYTE[]> m_pRequest;  // the request of the last Execute
    DWORD m_cbRequest = 0;
};
