// IUIFileRestoreBase: the destination and options of a restore of single
// files out of a disk image, and a summary of it; a further interface of
// the disk restore object. The slots run on the GUI's thread.
#pragma once

#include "FileRestoreRecords.h"
#include "QMTypes.h"

class QM_API IUIFileRestoreBase {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIFileRestoreBase() {}

public:
    // Slots 1, 2 and 5 to 8: option bits 2, 4 and 5 (value & 1); a getter
    // given a null pointer answers 581.
    virtual DWORD GetRestoreFlag2(DWORD* pOut) = 0;    // slot 1
    virtual DWORD SetRestoreFlag2(DWORD dwValue) = 0;  // slot 2
    // slot 3: the location kind is stored in the image location at once;
    // then a null or empty path, or a path of 260, a user of 32 or a password
    // of 260 characters or more, is refused with 581 and the destination
    // stays. A null user or password keeps the one stored.
    virtual DWORD SetRestoreDestination(const WCHAR* pszPath, const WCHAR* pszUser,
                                        const WCHAR* pszPassword, DWORD dwLocationKind) = 0;
    // slot 4: the image path into *pSize characters; without room for it
    // and its terminator, its length + 1 in *pSize and 588.
    virtual DWORD GetRestoreSourcePath(WCHAR* pOut, DWORD* pSize) = 0;
    virtual DWORD SetRestoreFlag4(DWORD dwValue) = 0;  // slot 5
    virtual DWORD GetRestoreFlag4(DWORD* pOut) = 0;    // slot 6
    virtual DWORD SetRestoreFlag5(DWORD dwValue) = 0;  // slot 7
    virtual DWORD GetRestoreFlag5(DWORD* pOut) = 0;    // slot 8
    // slot 9: the _UI_DISK_FILE_RESTORE_INFO summary into *pSize bytes
    // (800, or 696 + 104 per chosen group); without room, the size in
    // *pSize and 588.
    virtual DWORD FillFileRestoreRequest(void* pOut, DWORD* pSize) = 0;
};
