// IUIFileRestore: the feature object of object-type id 4, the restore of
// files and folders out of a file backup image, either where they came
// from or into a folder the user picks. The image and its version come
// through IUIImage, the search by name through IUIFindOperator, the chosen
// items as the selection blob of IUIFileOperation; Execute (IUICommon slot
// 7) sends the request, which then runs as operation type 4. The slots run
// on the GUI's thread.
#pragma once

#include "ImageRecords.h"
#include "IUICommon.h"
#include "IUIFileOperation.h"
#include "IUIFindOperator.h"
#include "IUIImage.h"

class QM_API IUIFileRestore : public IUICommon,
                              public IUIImage,
                              public IUIFileOperation,
                              public IUIFindOperator {
public:
    static constexpr DWORD kTypeId = 4;

    // slot 29: the summary (_UI_DISK_FILE_RESTORE_INFO: 800 bytes, or 696 +
    // 104 per chosen group) into *pSize bytes; without room, the size needed
    // in *pSize and 588.
    virtual DWORD GetTaskInfo(void* pOut, DWORD* pSize) = 0;
    // Slots 30, 31 and 34, 35, 39, 40: the restore flag (bit 2; when set the
    // summary leaves the target out) and options B (bit 4) and C (bit 5).
    // A setter takes bit 0 of its argument; a getter writes 0 or 1, and
    // answers 581 for a null pointer.
    virtual DWORD GetRestoreFlag(DWORD* pOut) = 0;  // slot 30
    virtual DWORD SetRestoreFlag(DWORD dwOn) = 0;   // slot 31
    // slot 32: the target folder and its account. The kind becomes the image
    // location's kind first, also when the call then fails. A null or empty
    // path or one over 260 characters, a user of 32 characters or more, a
    // password of 260 or more: 581 and nothing stored. A null user or
    // password keeps the one stored.
    virtual DWORD SetRestoreTarget(const WCHAR* pszPath, const WCHAR* pszUser,
                                   const WCHAR* pszPassword, DWORD dwKind) = 0;
    // slot 33: the image path into *pSize characters, which must exceed its
    // length; else the length (without the terminator) in *pSize and 588.
    virtual DWORD QueryImagePath(WCHAR* pOut, DWORD* pSize) = 0;
    virtual DWORD SetRestoreFlagB(DWORD dwOn) = 0;   // slot 34
    virtual DWORD GetRestoreFlagB(DWORD* pOut) = 0;  // slot 35
    // slot 36: hands a target path (under 260 characters) to the back end
    // alone; the object keeps nothing of it.
    virtual DWORD SetRestoreTargetPath(const WCHAR* pszPath) = 0;
    // slot 37: the version to restore from becomes the selected version,
    // then goes to the back end; the copy stays when the back end refuses.
    virtual DWORD SetRestoreVersion(const _QM_VERSION* pVersion) = 0;
    virtual DWORD GetRestoreVersion(_QM_VERSION* pOut) = 0;  // slot 38
    virtual DWORD SetRestoreFlagC(DWORD dwOn) = 0;           // slot 39
    virtual DWORD GetRestoreFlagC(DWORD* pOut) = 0;          // slot 40
};
