// IUIImageOperation: where a backup image lies and with which credentials it
// is reached. A further interface of the image and backup features, beside
// their IUICommon part; the base of IUIImage, whose slots 7 to 22 follow
// these. Every text is a terminated UTF-16 string.
#pragma once

#include "QMTypes.h"

// Field widths of the image location, in characters with the terminator.
constexpr size_t QM_IMAGE_PATH_CHARS = 260;
constexpr size_t QM_IMAGE_USER_CHARS = 32;
constexpr size_t QM_IMAGE_ACCOUNT_PASSWORD_CHARS = 260;
constexpr size_t QM_IMAGE_NAME_CHARS = 80;  // the buffer GetImageName fills

class QM_API IUIImageOperation {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IUIImageOperation() {}

public:
    // slot 1: the image path (under 260 characters), the account of a
    // network path (user under 32, password under 260 characters; either may
    // be null) and the location flag. A network path is connected, with the
    // given account and, failing that, with the one the back end keeps for
    // it. Null or too long texts: error 581, nothing changed.
    virtual DWORD SetImageLocation(const WCHAR* pPath, const WCHAR* pUser, const WCHAR* pPassword,
                                   DWORD dwFlag) = 0;
    // slot 2: the image path into 260 characters; null: error 581.
    virtual DWORD GetImagePath(WCHAR* pOut) = 0;
    // slot 3: the same operation as IUICommon slot 11 (does nothing, 0).
    virtual DWORD SetOptionFlag(DWORD dwFlag) = 0;
    // slot 4: a kept text and the image password (under 64 characters, else
    // error 581 and nothing changed); null stores an empty text.
    virtual DWORD SetImagePassword(const WCHAR* pText, const WCHAR* pPassword) = 0;
    // slot 5: the account user into 32 and its password into 260
    // characters; a null buffer: error 581, nothing written.
    virtual DWORD GetImageAccount(WCHAR* pUser, WCHAR* pPassword) = 0;
    // slot 6: the flag last given to slot 1.
    virtual DWORD GetLocationFlag() = 0;
};
