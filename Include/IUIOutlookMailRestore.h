// IUIOutlookMailRestore: the feature object of object-type id 37, the
// restore of mail folders out of an Outlook mail backup image. The GUI sets
// the image and its version (IUIImage), browses the mail tree stored in it
// (IBrowseExchangeImage, 1,580-byte MailImageNodeRecords), keeps the chosen
// folders in the item filter (IExchangeFilter), gives a target folder
// (slot 38) and starts with Execute (IUICommon slot 7, command-pack slot
// 250), followed through slot 15 until its progress record's state is 5.
// Every slot runs at once on the caller's thread.
#pragma once

#include "IBrowseExchangeImage.h"
#include "IExchangeFilter.h"
#include "IUICommon.h"
#include "IUIImage.h"
#include "OutlookRestoreRecords.h"

class QM_API IUIOutlookMailRestore : public IUICommon,
                                     public IUIImage,
                                     public IBrowseExchangeImage,
                                     public IExchangeFilter {
public:
    static constexpr DWORD kTypeId = 37;
    // slot 29: the OutlookRestoreTaskInfo; 588 with the size needed in *pSize for a null or
    // short buffer, 581 for a null size.
    virtual DWORD GetTaskInfo(void* pInfo, DWORD* pSize) = 0;
    // slots 30 and 31: the restore mode, which only the summary carries.
    virtual DWORD GetRestoreMode(DWORD* pMode) = 0;
    virtual DWORD SetRestoreMode(DWORD dwMode) = 0;
    // slot 32: the version becomes the selected one, then goes to the back end (slot 78);
    // the copy stays whatever it answers.
    virtual DWORD SetRestoreVersion(const _QM_VERSION* pVersion) = 0;
    virtual DWORD GetRestoreVersion(_QM_VERSION* pOut) = 0;  // slot 33
    // slots 34 and 35: the restore flag, bit 0 of the argument; the getter writes 0 or 1.
    virtual DWORD SetRestoreFlag(DWORD dwOn) = 0;
    virtual DWORD GetRestoreFlag(DWORD* pOut) = 0;
    // slot 36: has the back end check the image's id, path and password (slot 246).
    virtual DWORD CheckRestoreImage() = 0;
    // slot 37: hands a target path (1 to 259 characters) to the back end alone (slot 74);
    // the object keeps nothing of it.
    virtual DWORD SetRestorePath(const WCHAR* pszPath) = 0;
    // slot 38: the folder the mail goes to (at most 259 characters), sent with the request;
    // null empties it, a longer path is refused (581) and the folder kept.
    virtual DWORD SetTargetFolder(const WCHAR* pszFolder) = 0;

    IUIOutlookMailRestore() = default;
    ~IUIOutlookMailRestore() override = default;
};
