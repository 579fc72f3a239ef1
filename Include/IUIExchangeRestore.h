// IUIExchangeRestore: the feature object of object-type id 27, the restore
// of Exchange databases out of a backup image. The GUI opens the image and
// picks a version through IUIImage (or slot 33), browses the Exchange tree
// stored in it through IBrowseExchangeImage, keeps the chosen items in the
// item filter (IExchangeFilter), sets the Exchange account (slot 29) and a
// target path (slot 38), may have the image checked (slot 37) and starts
// the restore with Execute (IUICommon slot 7), which then runs as operation
// type 27, followed through slot 15 until its progress record's state is 5.
//
// Every slot runs at once on the caller's thread; one GUI thread drives an
// object at a time.
#pragma once

#include "ExchangeRestoreRecords.h"
#include "IBrowseExchangeImage.h"
#include "IExchangeFilter.h"
#include "IUICommon.h"
#include "IUIImage.h"

// The own slots of both Exchange restore objects, in their order.
#define QM_EXCHANGE_RESTORE_SLOTS                                                                  \
    /* slot 29: checks the account with the back end (slot 166, the caller's stamp) and keeps */   \
    /* it when both texts were given and the check passed. A user name of 32 characters or */     \
    /* more, or a password of 64 or more, is refused (581) before anything is sent. */            \
    virtual DWORD SetExchangeAccount(const WCHAR* pszUser, const WCHAR* pszPassword,               \
                                     DWORD dwStamp) = 0;                                           \
    /* slot 30: the ExchangeRestoreTaskInfo; 588 with the size needed in *pSize for a null or */   \
    /* short buffer, 581 for a null size. */                                                       \
    virtual DWORD GetTaskInfo(void* pInfo, DWORD* pSize) = 0;                                      \
    /* slots 31 and 32: the restore mode, which only the summary carries. */                       \
    virtual DWORD GetRestoreMode(DWORD* pMode) = 0;                                                \
    virtual DWORD SetRestoreMode(DWORD dwMode) = 0;                                                \
    /* slot 33: the version becomes the selected one, then goes to the back end (slot 78); */     \
    /* the copy stays whatever it answers. */                                                      \
    virtual DWORD SetRestoreVersion(const _QM_VERSION* pVersion) = 0;                              \
    virtual DWORD GetRestoreVersion(_QM_VERSION* pOut) = 0; /* slot 34 */                          \
    /* slots 35 and 36: the restore flag, bit 0 of the argument; the getter writes 0 or 1. */     \
    virtual DWORD SetRestoreFlag(DWORD dwOn) = 0;                                                  \
    virtual DWORD GetRestoreFlag(DWORD* pOut) = 0;                                                 \
    /* slot 37: has the back end check the image's id, path and password (slot 73). */            \
    virtual DWORD CheckRestoreImage() = 0;                                                         \
    /* slot 38: hands a target path (1 to 259 characters) to the back end alone (slot 74); */     \
    /* the object keeps nothing of it. */                                                          \
    virtual DWORD SetRestorePath(const WCHAR* pszPath) = 0;

class QM_API IUIExchangeRestore : public IUICommon,
                                  public IUIImage,
                                  public IBrowseExchangeImage,
                                  public IExchangeFilter {
public:
    static constexpr DWORD kTypeId = 27;
    QM_EXCHANGE_RESTORE_SLOTS

    IUIExchangeRestore() = default;
    ~IUIExchangeRestore() override = default;
};
