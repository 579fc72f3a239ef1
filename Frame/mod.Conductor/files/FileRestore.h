// CUIFileRestore: the feature object of object-type id 4, the restore of
// files and folders out of a file backup image. The own slots write the
// target folder and the option bits into the held request record; Execute
// sends a completed copy of it followed by the selection blob to the back
// end (command-pack slot 92). Progress and cancel are the common slots' for
// operation type 4; the search by name is the find operator's (slot 70).
//
// Chain: CUIFindOperatorImpl<..., 0> < CUIFileOperationImpl < CUIImage <
// CUIImageImpl < CUICommonImpl < IUIFileRestore.
//
// Thread promises: the own slots and Execute run on the GUI's thread and
// take no lock of their own; the image fields are read through the image
// levels' locks. The held record is never changed by Execute. The passwords
// of the request are overwritten before it is freed and never logged.
#pragma once

#include <memory>

#include "FileRestoreRecords.h"
#include "IUIFileRestore.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIFindOperatorImpl.h"
#include "base/CUIImage.h"

class CUIFileRestore
    : public CUIFindOperatorImpl<CUIFileOperationImpl<CUIImage<CUICommonImpl<IUIFileRestore>>>, 0> {
public:
    CUIFileRestore() = default;
    CUIFileRestore(const CUIFileRestore&) = delete;
    CUIFileRestore& operator=(const CUIFileRestore&) = delete;

    DWORD GetType() override { return IUIFileRestore::kTypeId; }  // slot 6
    // slot 7: 773 without a command pack, 590 without a selection blob, 581
    // for a blob whose own length (its u32 at byte 8) is under 12 or over
    // what it holds; nothing is sent then and an earlier request stays.
    // Else the back end's answer as it came.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    DWORD GetTaskInfo(void* pOut, DWORD* pSize) override;  // slot 29
    DWORD GetRestoreFlag(DWORD* pOut) override { return GetBit(QM_FILE_RESTORE_BIT2, pOut); }
    DWORD SetRestoreFlag(DWORD dwOn) override { return SetBit(QM_FILE_RESTORE_BIT2, dwOn); }
    DWORD SetRestoreTarget(const WCHAR* pszPath, const WCHAR* pszUser, const WCHAR* pszPassword,
                           DWORD dwKind) override;             // slot 32
    DWORD QueryImagePath(WCHAR* pOut, DWORD* pSize) override;  // slot 33
    DWORD SetRestoreFlagB(DWORD dwOn) override { return SetBit(QM_FILE_RESTORE_BIT4, dwOn); }
    DWORD GetRestoreFlagB(DWORD* pOut) override { return GetBit(QM_FILE_RESTORE_BIT4, pOut); }
    DWORD SetRestoreTargetPath(const WCHAR* pszPath) override;      // slot 36
    DWORD SetRestoreVersion(const _QM_VERSION* pVersion) override;  // slot 37
    DWORD GetRestoreVersion(_QM_VERSION* pOut) override;            // slot 38
    DWORD SetRestoreFlagC(DWORD dwOn) override { return SetBit(QM_FILE_RESTORE_BIT5, dwOn); }
    DWORD GetRestoreFlagC(DWORD* pOut) override { return GetBit(QM_FILE_RESTORE_BIT5, pOut); }

    // IUIImage slot 2: the image path, at most 259 characters and the
    // terminator, into a buffer of 260.
    DWORD GetImagePath(WCHAR* pOut) override;

protected:
    ~CUIFileRestore() override;

private:
    DWORD SetBit(DWORD dwBit, DWORD dwOn) {
        DWORD& dwOptions = m_Held.source.dwOptions;
        dwOptions = (dwOn & 1) ? (dwOptions | dwBit) : (dwOptions & ~dwBit);
        return 0;
    }
    DWORD GetBit(DWORD dwBit, DWORD* pOut) const {
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        *pOut = (m_Held.source.dwOptions & dwBit) ? 1 : 0;
        return 0;
    }
    // Completes the copy of the held record for the request; false when the
    // image location cannot be copied (no memory).
    bool CompleteRequestRecord(_QM_FILE_RESTORE& record);
    void DropRequest();

    _QM_FILE_RESTORE m_Held{};           // what the own slots set
    std::unique_ptr<BYTE[]> m_pRequest;  // the request of the last Execute
    DWORD m_cbRequest = 0;
};
