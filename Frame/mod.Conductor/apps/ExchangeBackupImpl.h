// CExchangeBackupImpl<I, K>: the one body of the Exchange database backup
// (id 26, IUIExchangeBackup), the Exchange mailbox backup (id 34,
// IUIExchangeMailBackup) and the Outlook mail backup (id 36,
// IUIOutlookMailBackup), over the chain CUIBackupImpl < CBuildNetworkImpl
// < CExchangeFilter < the browse level (CBrowseExchangeImpl, or
// CBrowseMailImpl for mail, each with CUIImageImpl) < CUICommonImpl < I. K
// names what they differ in: the browse level, the request record, the
// start and size slots and the size calculation's operation type, where the
// path query comes, whose names the task information lists, whether the
// default schedule block is handed to the backup level and whether the
// request carries an Exchange account or the mail client's fields. The
// object holds a request template the setters fill; each start of a new
// task sends a copy, completed, with the item filter behind it.
// Instantiated for the three kinds only (ExchangeBackupImpl.cpp).
//
// Thread promises: one GUI thread drives the setters and Execute; the
// template and the last request have no lock. The Exchange account and the
// mail options are written under the filter level's lock, under which the
// size calculation (the object's own thread) copies them with the kept
// filter blob; the open mail client's kind is atomic. The queued
// name check (a worker of the shared pool) works on its own copy of the name
// and only posts the result. The size thread is stopped and joined first in
// the destructor. Records hold passwords: nothing here logs them.
#pragma once

#include <memory>
#include <string>

#include "ExchangeBackupRecords.h"
#include "IUIExchangeBackup.h"
#include "IUIExchangeMailBackup.h"
#include "IUIOutlookMailBackup.h"
#include "apps/AppBackupRecord.h"
#include "apps/CBrowseExchangeImpl.h"
#include "apps/CBrowseMailImpl.h"
#include "apps/CExchangeFilter.h"
#include "apps/MailBackupRecord.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"
#include "files/ThreadCalcBackupSize.h"

// The database backup's rules.
struct ExchangeDatabaseKind {
    template <class B>
    using Browse = CBrowseExchangeImpl<B>;
    static constexpr bool kMail = false;  // an Exchange account, slot 169
    static constexpr DWORD kRecordSize = QM_EXCHANGE_BACKUP_SIZE;
    static const AppRecordTraits& Record() { return kExchangeBackupTraits; }
    static constexpr auto kStartSlot = &ICommandPack::StartExchangeBackup;  // 171
    static constexpr auto kSizeSlot = &ICommandPack::ExchangeOp174;
    static constexpr bool kPathQueryAtEnd = false;     // right after the start call
    static constexpr bool kNamesFromStrings = false;   // the items of SetFilter
    static constexpr bool kDefaultBlockToMixin = true;
    static constexpr DWORD kSizeOpType = QM_OPTYPE_EXCHANGE_CALC_SIZE;
    static constexpr const char* kCancelName = "CancelExchSizeProgress";
};

// The mailbox backup's rules.
struct ExchangeMailboxKind {
    template <class B>
    using Browse = CBrowseExchangeImpl<B>;
    static constexpr bool kMail = false;
    static constexpr DWORD kRecordSize = QM_EXCHANGE_BACKUP_EX_SIZE;
    static const AppRecordTraits& Record() { return kExchangeBackupExTraits; }
    static constexpr auto kStartSlot = &ICommandPack::StartExchangeMailBackup;  // 227
    static constexpr auto kSizeSlot = &ICommandPack::ExchangeMailOp230;
    static constexpr bool kPathQueryAtEnd = true;      // once, after every run or start
    static constexpr bool kNamesFromStrings = true;    // the texts of AddFilterString
    static constexpr bool kDefaultBlockToMixin = false;
    static constexpr DWORD kSizeOpType = QM_OPTYPE_EXCHANGE_CALC_SIZE;
    static constexpr const char* kCancelName = "CancelExchSizeProgress";
};

// The Outlook mail backup's rules: the mail client's fields in place of an
// account, the start through slot 242 with a 12-byte header, the size
// through slot 243 (type 38), no path query.
struct OutlookMailKind {
    template <class B>
    using Browse = CBrowseMailImpl<CUIImageImpl<B>>;
    static constexpr bool kMail = true;
    static constexpr DWORD kRecordSize = QM_EMAIL_BACKUP_SIZE;
    static const AppRecordTraits& Record() { return kEmailBackupTraits; }
    static constexpr bool kPathQueryAtEnd = false;
    static constexpr bool kNamesFromStrings = true;    // the texts of AddFilterString
    static constexpr bool kDefaultBlockToMixin = true;
    static constexpr DWORD kSizeOpType = QM_OPTYPE_MAIL_CALC_SIZE;
    static constexpr const char* kCancelName = "CancelMailSizeProgress";
};

template <class I, class K>
class CExchangeBackupImpl
    : public CUIBackupImpl<
          CBuildNetworkImpl<CExchangeFilter<typename K::template Browse<CUICommonImpl<I>>>>>,
      protected ICalcSizeOwner {
public:
    using Base = CUIBackupImpl<
        CBuildNetworkImpl<CExchangeFilter<typename K::template Browse<CUICommonImpl<I>>>>>;
    // The size thread of the object (the shared calculation loop).
    using CThreadCalcBackupSize = ::CThreadCalcBackupSize;

    DWORD GetType() override { return I::kTypeId; }  // slot 6
    // slot 7: StartBackup.
    DWORD Execute(DWORD, DWORD, void*) override { return StartBackup(); }
    DWORD FillTaskInfo(void* pTaskRecord) override;  // slot 8

    // --- The own slots the kinds share.
    DWORD GetTaskInfo(void* pInfo, DWORD* pSize) override;
    DWORD StartCalcBackupSize() override;
    DWORD ArmCalcSizeThread(void* lpContext, DWORD dwValue, DWORD dwSpare) override;
    DWORD QueryCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwStamp,
                                DWORD dwMsgId, void* lpContext) override;

    // The bodies of the slots the kinds name apart: the Exchange account
    // (kept for a request and the size calculation), stopping the size
    // calculation, and the mail options.
    DWORD SetAccount(const WCHAR* pszUser, const WCHAR* pszPassword, BYTE cFlag, DWORD dwStamp);
    DWORD CancelSizeProgress(DWORD dwStamp, DWORD dwMsgId, void* lpContext);
    void KeepExpressOption(DWORD dwValue);
    void KeepMailOption(DWORD dwValue);

    // --- IUIImageOperation slots 1 and 2.
    DWORD SetImageLocation(const WCHAR* pFolder, const WCHAR* pUser, const WCHAR* pPassword,
                           DWORD dwLocationKind) override;
    DWORD GetImagePath(WCHAR* pOut) override;

    // --- IUIBackup slots 2, 9 and 12.
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override;
    DWORD SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId, DWORD dwMode,
                             DWORD dwValue2, DWORD dwStamp, DWORD dwMsgId,
                             void* lpContext) override;
    DWORD SetScheduleBlock(const ScheduleBlock* pBlock) override;

    // Runs the stored task, or builds the request of a new one and sends it.
    DWORD StartBackup();

    // The request template, as the setters left it (K::kRecordSize bytes).
    const BYTE* Template() const { return m_Template; }
    // The last request built (record and filter blob), or null.
    const BYTE* LastRequest() const { return m_pLastRequest.get(); }

    CExchangeBackupImpl(const CExchangeBackupImpl&) = delete;
    CExchangeBackupImpl& operator=(const CExchangeBackupImpl&) = delete;

protected:
    using Base::m_filterLock;

    CExchangeBackupImpl();
    ~CExchangeBackupImpl() override;

    // First in the destructor of each object, before its table changes:
    // the size thread calls its slots.
    void StopSizeThread() { m_sizeThread.StopAndWait(); }

private:
    // ICalcSizeOwner, for the size thread: own slots 31, 33 and 34.
    DWORD StartCalcSize(DWORD) override { return StartCalcBackupSize(); }
    DWORD QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) override;
    DWORD CancelCalcSize() override { return CancelSizeProgress(QM_VERSION_STAMP, 0, nullptr); }
    DWORD NotifyCalcSize(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) override {
        return this->NotifyFromOwnThread(lpContext, dwMsgId, pData, dwSize);
    }

    // The queued name check: the name is the call's own copy; only the
    // result is posted (slot 9 kept the name).
    DWORD CheckTaskNameInThread(std::u16string name, DWORD dwStamp, DWORD dwMsgId,
                                void* lpContext, HANDLE);
    // Command-pack slot 169; its reply and result are not used.
    void PostQueryPath();
    // The new task's request: the template's copy, completed, the account
    // and the filter blob behind it, kept as the last request.
    DWORD BuildNewRequest(GUID* pTaskId, DWORD* pcbRequest);
    DWORD SendNewRequest(const GUID& taskId, DWORD cbRequest);
    DWORD FillNewTaskInfo(BYTE* pInfo);
    DWORD FillStoredTaskInfo(BYTE* pInfo);
    DWORD TaskMode() const { return this->m_dwTaskValueA; }
    // What a mail start and size request take: read under the filter lock.
    MailRecordStart MailStartLocked() const QM_REQUIRES(m_filterLock);

    std::unique_ptr<BYTE[]> m_pLastRequest;
    DWORD m_dwSpare = 0;  // slot 32's third value, kept without use
    alignas(8) BYTE m_Template[K::kRecordSize];
    WCHAR m_szExchangeUser[QM_NET_USER_CHARS] QM_GUARDED_BY(m_filterLock) = {};
    WCHAR m_szExchangePassword[QM_NET_PASSWORD_CHARS] QM_GUARDED_BY(m_filterLock) = {};
    DWORD m_dwExpressOption QM_GUARDED_BY(m_filterLock) = 0;
    DWORD m_dwMailOption QM_GUARDED_BY(m_filterLock) = 0;
    // Last: stopped and joined first, before the state it reads goes.
    CThreadCalcBackupSize m_sizeThread;
};

extern template class CExchangeBackupImpl<IUIExchangeBackup, ExchangeDatabaseKind>;
extern template class CExchangeBackupImpl<IUIExchangeMailBackup, ExchangeMailboxKind>;
extern template class CExchangeBackupImpl<IUIOutlookMailBackup, OutlookMailKind>;

// The Exchange objects' names for the slots they share with the mail
// object under other names.
template <class I, class K>
class CExchangeServerBackup : public CExchangeBackupImpl<I, K> {
public:
    DWORD SetExchangeAccount(const WCHAR* pszUser, const WCHAR* pszPassword, BYTE cFlag,
                             DWORD dwStamp) override {
        return this->SetAccount(pszUser, pszPassword, cFlag, dwStamp);
    }
    DWORD CancelExchSizeProgress(DWORD dwStamp, DWORD dwMsgId, void* lpContext) override {
        return this->CancelSizeProgress(dwStamp, dwMsgId, lpContext);
    }
};
