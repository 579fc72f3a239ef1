// IUISQLRestoreEx: the SQL Server restore object of object-type id 50. The
// GUI opens the image and its version through IUIImage, names both to the
// back end (slots 32 and 36), browses the tree stored in the image through
// IBrowseSQLImageEx (the live one through IBrowseSQLNodeEx), hands over its
// selection through ISQLFilterEx, sets the target folder, the options and
// the mode, calls Execute (IUICommon slot 7) and follows the restore with
// slot 15 (operation type 50) until state 5.
//
// Every slot runs at once on the caller's thread (the queued forms of the
// IUIImage slots excepted). One GUI thread drives an object at a time.
#pragma once

#include "IBrowseSQLImageEx.h"
#include "IBrowseSQLNodeEx.h"
#include "IJSONBuf.h"
#include "ISQLFilterEx.h"
#include "IUICommon.h"
#include "IUIImage.h"
#include "ImageRecords.h"
#include "SqlRestoreRecords.h"

class QM_API IUISQLRestoreEx : public IUICommon,
                               public IUIImage,
                               public IBrowseSQLImageEx,
                               public ISQLFilterEx,
                               public IBrowseSQLNodeEx {
public:
    static constexpr DWORD kTypeId = 50;

    // slot 29: the 696-byte _UI_SQLEX_RESTORE_INFO. A null record or a size
    // under 696: 588 and 696 in *pSize; a null size: 581.
    virtual DWORD GetTaskInfo(void* pInfo, DWORD* pSize) = 0;
    // slots 30 and 31: the restore mode, kept for the summary only; a null
    // out pointer: 581.
    virtual DWORD GetRestoreMode(DWORD* pOut) = 0;
    virtual DWORD SetRestoreMode(DWORD dwMode) = 0;
    // slot 32: the version to restore, kept and named to the back end (slot
    // 78); null: 581. slot 33: the version kept; null: 581.
    virtual DWORD SetRestoreVersion(const _QM_VERSION* pVersion) = 0;
    virtual DWORD GetRestoreVersion(_QM_VERSION* pOut) = 0;
    // slots 34 and 35: the flag is always 1, whatever was set.
    virtual DWORD SetRestoreFlag(DWORD dwFlag) = 0;
    virtual DWORD GetRestoreFlag(DWORD* pOut) = 0;
    // slot 36: names the image (GUID, path, password) to the back end (302).
    virtual DWORD SetRestoreImage() = 0;
    // slot 37: the target folder, under 260 characters (else 581, nothing
    // sent), to the back end (slot 74).
    virtual DWORD SetRestoreTargetPath(const WCHAR* pszPath) = 0;
    // slot 38: {"Err_Continue": number}: bit 0 of its integer part sets or
    // clears going on after a database that failed. No number there (or one
    // outside the 64-bit range): 581 and the setting unchanged.
    virtual DWORD SetRestoreOptions(IJSONBuf* pOptions) = 0;
};
