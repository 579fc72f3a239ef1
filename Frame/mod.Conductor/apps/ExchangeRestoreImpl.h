// CExchangeRestoreImpl<I, K>: the one body of the Exchange database restore
// (id 27, IUIExchangeRestore), the Exchange mailbox restore (id 35,
// IUIExchangeMailRestore) and the Outlook mail restore (id 37,
// IUIOutlookMailRestore), over the chain CExchangeFilter < the stored-tree
// level (CBrowseExchangeImage, or CBrowseOutlookMailImage for mail, each
// with CUIImage and CUIImageImpl) < CUICommonImpl < I. K names what they
// differ in: the stored tree, whose names the summary lists, whether the
// start may go to the mailbox slot, and for mail the request without an
// Exchange account but with a target folder, its own start and check slots
// and no path query. Each start builds a fresh request from the settings
// (a template holding the restore flag, the image levels, the account or
// the target folder and the kept filter blob behind it) and keeps it until
// the next start. Instantiated for the three kinds only
// (ExchangeRestoreImpl.cpp).
//
// Thread promises: one GUI thread drives the own slots and the start; the
// own fields have no lock. The image fields are read through the image
// levels' locks and the filter blob under the filter lock. The request and
// the account hold passwords: they are overwritten before they go and
// nothing here logs them.
#pragma once

#include <memory>

#include "ExchangeRestoreRecords.h"
#include "IUIExchangeMailRestore.h"
#include "IUIExchangeRestore.h"
#include "IUIOutlookMailRestore.h"
#include "apps/CExchangeFilter.h"
#include "base/CBrowseExchangeImage.h"
#include "base/CUICommonImpl.h"

// The database restore's rules.
struct ExchangeDatabaseRestoreKind {
    template <class B>
    using Browse = CBrowseExchangeImage<B>;
    static constexpr bool kMail = false;
    static constexpr DWORD kRequestSize = QM_EXCHANGE_RESTORE_REQUEST_SIZE;
    static constexpr bool kNamesFromStrings = false;  // the items of SetFilter
    static constexpr bool kMailSlotChoice = false;    // always slot 172
};

// The mailbox restore's rules.
struct ExchangeMailboxRestoreKind {
    template <class B>
    using Browse = CBrowseExchangeImage<B>;
    static constexpr bool kMail = false;
    static constexpr DWORD kRequestSize = QM_EXCHANGE_RESTORE_REQUEST_SIZE;
    static constexpr bool kNamesFromStrings = true;  // the texts of AddFilterString
    static constexpr bool kMailSlotChoice = true;    // slot 228 unless slot 39 says 172
};

// The Outlook mail restore's rules: the mail tree, a target folder in place
// of the account, the start through slot 250 and the check through 246.
struct OutlookMailRestoreKind {
    template <class B>
    using Browse = CBrowseOutlookMailImage<B>;
    static constexpr bool kMail = true;
    static constexpr DWORD kRequestSize = QM_OUTLOOK_RESTORE_REQUEST_SIZE;
    static constexpr bool kNamesFromStrings = true;  // the texts of AddFilterString
    static constexpr bool kMailSlotChoice = false;
};

template <class I, class K>
class CExchangeRestoreImpl
    : public CExchangeFilter<typename K::template Browse<CUICommonImpl<I>>> {
public:
    using Base = CExchangeFilter<typename K::template Browse<CUICommonImpl<I>>>;

    DWORD GetType() override { return I::kTypeId; }  // slot 6
    // slot 7: StartRestore.
    DWORD Execute(DWORD, DWORD, void*) override { return StartRestore(); }

    // --- The own slots the kinds share.
    DWORD GetTaskInfo(void* pInfo, DWORD* pSize) override;
    DWORD GetRestoreMode(DWORD* pMode) override;
    DWORD SetRestoreMode(DWORD dwMode) override;
    DWORD SetRestoreVersion(const _QM_VERSION* pVersion) override;
    DWORD GetRestoreVersion(_QM_VERSION* pOut) override;
    DWORD SetRestoreFlag(DWORD dwOn) override;
    DWORD GetRestoreFlag(DWORD* pOut) override;
    DWORD CheckRestoreImage() override;
    DWORD SetRestorePath(const WCHAR* pszPath) override;

    // The bodies of the slots one kind has: the Exchange account (checked
    // and kept for the request) and the mail target folder (null empties
    // it; 260 characters or more are refused, the folder kept).
    DWORD SetAccount(const WCHAR* pszUser, const WCHAR* pszPassword, DWORD dwStamp);
    DWORD KeepTargetFolder(const WCHAR* pszFolder);

    // IUIImageOperation slot 2: the image path, at most 259 characters and
    // the terminator, into a buffer of 260.
    DWORD GetImagePath(WCHAR* pOut) override;

    // 773 without a command pack, 590 without a filter blob (nothing is
    // sent then); else the start slot's answer, after which slot 169 is
    // asked whatever it was (not for mail).
    DWORD StartRestore();

    // The request template (the restore flag only) and the last request
    // sent, with its size (null and 0 before the first start).
    const BYTE* Template() const { return m_Template; }
    const BYTE* LastRequest() const { return m_pRequest.get(); }
    DWORD LastRequestSize() const { return m_cbRequest; }

    CExchangeRestoreImpl(const CExchangeRestoreImpl&) = delete;
    CExchangeRestoreImpl& operator=(const CExchangeRestoreImpl&) = delete;

protected:
    CExchangeRestoreImpl() = default;
    ~CExchangeRestoreImpl() override;

    // The mailbox restore's command choice: true sends to slot 228.
    void UseMailSlot(bool bMail) { m_bMailSlot = bMail; }

private:
    void DropRequest();
    // Fills the request's fields from the settings (the template and blob
    // are in place); false when the image location cannot be copied.
    bool FillRequest(BYTE* pRequest);

    std::unique_ptr<BYTE[]> m_pRequest;
    DWORD m_cbRequest = 0;
    BYTE m_Template[K::kRequestSize] = {};
    DWORD m_dwRestoreMode = 0;
    bool m_bMailSlot = K::kMailSlotChoice;
    WCHAR m_szExchangeUser[QM_EXCHANGE_RESTORE_USER_CHARS] = {};
    WCHAR m_szExchangePassword[QM_EXCHANGE_RESTORE_PASSWORD_CHARS] = {};
    WCHAR m_szTargetFolder[QM_OUTLOOK_TARGET_FOLDER_CHARS] = {};
};

extern template class CExchangeRestoreImpl<IUIExchangeRestore, ExchangeDatabaseRestoreKind>;
extern template class CExchangeRestoreImpl<IUIExchangeMailRestore, ExchangeMailboxRestoreKind>;
extern template class CExchangeRestoreImpl<IUIOutlookMailRestore, OutlookMailRestoreKind>;

// The Exchange objects' account slot over the shared body.
template <class I, class K>
class CExchangeServerRestore : public CExchangeRestoreImpl<I, K> {
public:
    DWORD SetExchangeAccount(const WCHAR* pszUser, const WCHAR* pszPassword,
                             DWORD dwStamp) override {
        return this->SetAccount(pszUser, pszPassword, dwStamp);
    }
};
