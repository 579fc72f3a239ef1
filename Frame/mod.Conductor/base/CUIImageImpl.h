// CUIImageImpl: the mixin level that gives a feature object IUIImageOperation,
// where a backup image lies and with which credentials it is reached: the
// image path, the image password, the network account of the path and a
// location flag, and, for the version level above, the layout of the
// selected version and the selected version record.
//
// Base is the common mixin (CUICommonImpl, possibly with levels between)
// over a feature interface that derives from IUIImageOperation.
//
// Thread promises: the GUI's threads set the location while the image
// workers of the levels above may read it, so the texts and the flag are
// guarded by one leaf lock, held only to copy them (never while the back
// end is called); the levels above read them through CopyImageLocation.
// The layout pointer and the selected version belong to the version level
// (CUIImage), which reads and replaces them under its own lock. The image
// password and the account password leave the object only inside requests
// to the back end: nothing here logs them, and nothing may.
#pragma once

#include <memory>
#include <string>

#include "IUIImageOperation.h"
#include "ImageRecords.h"
#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "UICommonRecords.h"
#include "base/CommonNet.h"
#include "disk/ImageDisk.h"
#include "frame/PathUtil.h"
#include "frame/Thread.h"

// The image location as one consistent copy.
struct ImageLocationTexts {
    std::u16string strImagePath;
    std::u16string strImageText;
    std::u16string strImagePassword;
    std::u16string strAccountUser;
    std::u16string strAccountPassword;
    DWORD dwLocationFlag = 0;
};

template <class Base>
class CUIImageImpl : public Base {
public:
    CUIImageImpl() = default;

    // --- IUIImageOperation.

    // slot 1. Texts that do not fit the fields they are handed out in are
    // refused before anything changes. A network path is connected with the
    // given account and, failing that, with the one the back end keeps for
    // it (an empty kept user is none); the first failure is answered, and
    // path, flag, user and password stay as given.
    DWORD SetImageLocation(const WCHAR* pPath, const WCHAR* pUser, const WCHAR* pPassword,
                           DWORD dwFlag) override {
        if (!pPath || !WStrFits(pPath, QM_IMAGE_PATH_CHARS) ||
            !WStrFits(pUser, QM_IMAGE_USER_CHARS) ||
            !WStrFits(pPassword, QM_IMAGE_ACCOUNT_PASSWORD_CHARS))
            return QM_ERROR(QMERR_INVALID);
        const bool bNetwork = IsNetworkPathText(pPath);
        {
            CAutoCriticalSection guard(m_locationLock);
            m_strImagePath = pPath;
            m_dwLocationFlag = dwFlag;
            m_strAccountUser = bNetwork ? WStringOrEmpty(pUser) : std::u16string();
            m_strAccountPassword = bNetwork ? WStringOrEmpty(pPassword) : std::u16string();
        }
        if (!bNetwork) return 0;
        _UI_NET_ACCOUNT account{};
        WStrCopyBounded(account.szUserName, QM_NET_USER_CHARS, pUser);
        WStrCopyBounded(account.szPassword, QM_NET_PASSWORD_CHARS, pPassword);
        const DWORD dwCode = this->ConnectWithSavedAccount(pPath, &account, 0);
        if (QMSucceeded(dwCode)) {
            // The account that connected: the given one or the kept one.
            CAutoCriticalSection guard(m_locationLock);
            m_strAccountUser = MakeWString(account.szUserName, QM_NET_USER_CHARS);
            m_strAccountPassword = MakeWString(account.szPassword, QM_NET_PASSWORD_CHARS);
        }
        return dwCode;
    }
    DWORD GetImagePath(WCHAR* pOut) override {  // slot 2
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_locationLock);
        WStrCopyN(pOut, QM_IMAGE_PATH_CHARS, m_strImagePath.c_str());
        return 0;
    }
    // slot 3 is the common level's SetOptionFlag (IUICommon slot 11).

    // slot 4: requests carry 64 characters of the password, so a longer one
    // would be cut into another password: refused.
    DWORD SetImagePassword(const WCHAR* pText, const WCHAR* pPassword) override {
        if (!WStrFits(pPassword, QM_IMAGE_PASSWORD_CHARS)) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_locationLock);
        m_strImageText = WStringOrEmpty(pText);
        m_strImagePassword = WStringOrEmpty(pPassword);
        return 0;
    }
    DWORD GetImageAccount(WCHAR* pUser, WCHAR* pPassword) override {  // slot 5
        if (!pUser || !pPassword) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_locationLock);
        WStrCopyN(pUser, QM_IMAGE_USER_CHARS, m_strAccountUser.c_str());
        WStrCopyN(pPassword, QM_IMAGE_ACCOUNT_PASSWORD_CHARS, m_strAccountPassword.c_str());
        return 0;
    }
    DWORD GetLocationFlag() override {  // slot 6
        CAutoCriticalSection guard(m_locationLock);
        return m_dwLocationFlag;
    }

    // --- Own virtual operation.

    // The image file's name: the path's last component without its
    // extension (a cloud path also without what its last ':' ends), cut to
    // 79 characters and terminated in a buffer of 80. Null writes nothing.
    virtual void GetImageName(WCHAR* pOut) {
        if (!pOut) return;
        std::u16string path;
        {
            CAutoCriticalSection guard(m_locationLock);
            path = m_strImagePath;
        }
        const size_t slash = path.rfind(u'\\');
        std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
        const size_t dot = name.rfind(u'.');
        if (dot != std::u16string::npos) name.resize(dot);
        if (IsCloudPath(path.c_str())) {
            const size_t colon = name.rfind(u':');
            if (colon != std::u16string::npos) name.erase(0, colon + 1);
        }
        WStrCopyN(pOut, QM_IMAGE_NAME_CHARS, name.c_str());
    }

protected:
    ~CUIImageImpl() override = default;

    // The location kind alone, as slot 1 stores it (the file restore's
    // destination slot sets it before its own checks).
    void StoreLocationFlag(DWORD dwFlag) {
        CAutoCriticalSection guard(m_locationLock);
        m_dwLocationFlag = dwFlag;
    }
    // The image path alone.
    std::u16string CopyImagePath() const {
        CAutoCriticalSection guard(m_locationLock);
        return m_strImagePath;
    }

    ImageLocationTexts CopyImageLocation() const {
        CAutoCriticalSection guard(m_locationLock);
        return ImageLocationTexts{m_strImagePath,   m_strImageText,       m_strImagePassword,
                                  m_strAccountUser, m_strAccountPassword, m_dwLocationFlag};
    }

    // The layout of the selected version: null until a version is selected;
    // the version level replaces it under its lock, and a reader holding a
    // reference keeps a replaced one until it is done.
    std::shared_ptr<CImageDisk> m_pImageDisk;
    _QM_VERSION m_SelectedVersion{};

private:
    mutable CCritSec m_locationLock;  // a leaf lock
    std::u16string m_strImagePath QM_GUARDED_BY(m_locationLock);
    std::u16string m_strImageText QM_GUARDED_BY(m_locationLock);  // kept, read by nothing here
    std::u16string m_strImagePassword QM_GUARDED_BY(m_locationLock);
    std::u16string m_strAccountUser QM_GUARDED_BY(m_locationLock);
    std::u16string m_strAccountPassword QM_GUARDED_BY(m_locationLock);
    DWORD m_dwLocationFlag QM_GUARDED_BY(m_locationLock) = 0;
};
