// IUIAndroidRestore: the phone restore object of object-type id 45, which
// puts the contents of a phone backup image back onto a phone. The image and
// its version come through IUIImage (or slot 33), the target phone, the
// selection type and the replace rule through the own slots, the chosen
// items as the selection blob of IUIFileOperation; Execute (IUICommon slot
// 7) sends the request to the back end (command-pack slot 277), which then
// runs it as operation type 45. Every slot runs on the caller's thread; one
// GUI thread drives an object at a time.
#pragma once

#include "AndroidRestoreRecords.h"
#include "IUICommon.h"
#include "IUIFileOperation.h"
#include "IUIImage.h"

class QM_API IUIAndroidRestore : public IUICommon, public IUIImage, public IUIFileOperation {
public:
    static constexpr DWORD kTypeId = 45;

    // slot 29: the 800-byte ANDROID_RESTORE_TASK_SUMMARY; a null buffer or a
    // size below 800: 800 in *pSize and 588.
    virtual DWORD GetTaskInfo(void* pOut, DWORD* pSize) = 0;
    // slot 30: the restore target and its account. The kind becomes the image
    // location's kind first, also when the call then fails. A null or empty
    // path or one of 260 characters or more, a user of 32 or more, a password
    // of 260 or more: 581 and nothing stored. A null user or password keeps
    // the one stored.
    virtual DWORD SetRestoreTarget(const WCHAR* pszPath, const WCHAR* pszUser,
                                   const WCHAR* pszPassword, DWORD dwKind) = 0;
    // slot 31: the image path into *pSize characters, which must exceed its
    // length; else the length (without the terminator) in *pSize and 588.
    virtual DWORD QueryImagePath(WCHAR* pOut, DWORD* pSize) = 0;
    // slot 32: hands a target path (under 260 characters) to the back end
    // alone (command-pack slot 74); the object keeps nothing of it.
    virtual DWORD SetRestoreTargetPath(const WCHAR* pszPath) = 0;
    // slot 33: the version to restore becomes the selected version, then goes
    // to the back end (slot 78); the copy stays when the back end refuses.
    // Slots 33, 34, 36 and 38 answer 581 for a null pointer.
    virtual DWORD SetRestoreVersion(const _QM_VERSION* pVersion) = 0;
    virtual DWORD GetRestoreVersion(_QM_VERSION* pOut) = 0;  // slot 34
    // slots 35 and 36: flag bit 2; the setter takes bit 0 of its argument,
    // the getter writes 0 or 1.
    virtual DWORD SetRestoreFlag(DWORD dwOn) = 0;
    virtual DWORD GetRestoreFlag(DWORD* pOut) = 0;
    virtual DWORD SetSelectType(DWORD dwType) = 0;  // slot 37, kept whole
    // slot 38: the target phone, copied.
    virtual DWORD SetSelectAndroidDevice(const ANDROID_DEVICE_INFO* pDevice) = 0;
    // slot 39: replace existing files (flag bit 3) takes bit 0 of the argument.
    virtual DWORD SetReplaceExistFile(DWORD dwReplace) = 0;
};
