// CModifyExchScheduleImpl<I, K>: what the Exchange database and mailbox
// schedule editors add to the application editor template: the size of the
// kept items computed on the editor's own thread (the shared calculation
// loop, operation type 29, GUI message 4672) and the class's hooks. K names
// the type id's interface, the record, the save and size slots, the filter
// setter and the whole codes of each kind.
//
// Thread promises: those of the template; the size thread builds its
// request from copies of the destination account (taken under the image
// level's lock, which its setter takes) and of the kept blob (under the
// filter lock, which the filter setters take), so nothing it reads is freed
// under it. The thread is stopped and joined first in the destructor.
#pragma once

#include <cstdint>

#include "IModifyExchBackupSchedule.h"
#include "apps/CBrowseExchangeImpl.h"
#include "apps/ModifyExchBackupScheduleBase.h"
#include "files/ThreadCalcBackupSize.h"

// The database editor's rules.
struct ExchangeDatabaseEditorKind {
    template <class B>
    using Browse = CBrowseExchangeImpl<B>;
    template <class B>
    using Top = NoEditorLevel<B>;
    static constexpr const AppEditorRecordTraits& Record() { return kExchangeEditorTraits; }
    static constexpr DWORD kFirstBackupType = 10;  // MapBackupType(0)
    static constexpr auto kSaveSlot = &ICommandPack::ExchangeScheduleOp173;
    static constexpr auto kSizeSlot = &ICommandPack::ExchangeOp174;
    static constexpr bool kCountedFilter = false;  // SetFilter
    static constexpr DWORD kSubmitRefused = 0x03D172A6;
    static constexpr DWORD kSizeNoPack = 0x04F17305;
    static constexpr DWORD kSizeNoMemory = 0x05A17272;
    static constexpr DWORD kCancelNoPack = 0x07A17305;
};

// The mailbox editor's rules.
struct ExchangeMailboxEditorKind {
    template <class B>
    using Browse = CBrowseExchangeImpl<B>;
    template <class B>
    using Top = NoEditorLevel<B>;
    static constexpr const AppEditorRecordTraits& Record() { return kExchangeMailEditorTraits; }
    static constexpr DWORD kFirstBackupType = 14;
    static constexpr auto kSaveSlot = &ICommandPack::ExchangeMailScheduleOp229;
    static constexpr auto kSizeSlot = &ICommandPack::ExchangeMailOp230;
    static constexpr bool kCountedFilter = true;  // SetFilterCounted
    static constexpr DWORD kSubmitRefused = 0x030172A6;
    static constexpr DWORD kSizeNoPack = 0x04217305;
    static constexpr DWORD kSizeNoMemory = 0x04D17272;
    static constexpr DWORD kCancelNoPack = 0x06D17305;
};

template <class I, class K>
class CModifyExchScheduleImpl : public CModifyExchBackupScheduleBase<I, K>,
                                protected ICalcSizeOwner {
public:
    using EditorBase = CModifyExchBackupScheduleBase<I, K>;
    // The size thread of the editor (the shared calculation loop).
    using CThreadCalcBackupSize = ::CThreadCalcBackupSize;

    // slot 35
    DWORD ArmCalcSizeThread(void* lpContext, DWORD dwValue, DWORD dwSpare) override {
        m_dwSpare = dwSpare;
        return CalcBackupSize(m_sizeThread, this, reinterpret_cast<uintptr_t>(lpContext), dwValue,
                              0);
    }
    // 0-3 give the kind's four backup types, any other 38.
    DWORD MapBackupType(DWORD dwVariant) override {
        return dwVariant <= 3 ? K::kFirstBackupType + dwVariant : kOtherBackupType;
    }
    DWORD SubmitTaskData(const void* pData, DWORD cbData) override;
    DWORD SetStoredFilter(BYTE* pBlob, DWORD cbBlob) override {
        if constexpr (K::kCountedFilter)
            return this->SetFilterCounted(pBlob, cbBlob);
        else
            return this->SetFilter(pBlob, cbBlob);
    }

    // The size thread's steps: the request of the kept items sent (the
    // kind's size slot), its progress (type 29), its stop.
    DWORD StartCalcBackupSize();
    DWORD QueryCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwStamp,
                                DWORD dwMsgId, void* lpContext) {
        return this->QueryProgressOfType(taskId, info, QM_OPTYPE_EXCHANGE_CALC_SIZE, dwStamp,
                                         dwMsgId, lpContext);
    }
    DWORD CancelExchSizeProgress(DWORD dwStamp, DWORD dwMsgId, void* lpContext);

    CModifyExchScheduleImpl(const CModifyExchScheduleImpl&) = delete;
    CModifyExchScheduleImpl& operator=(const CModifyExchScheduleImpl&) = delete;

protected:
    static constexpr DWORD kOtherBackupType = 38;

    explicit CModifyExchScheduleImpl(std::shared_ptr<CScheduleManagerLink> link)
        : EditorBase(std::move(link)) {
        m_sizeThread.SetOwner(this);
    }
    ~CModifyExchScheduleImpl() override { m_sizeThread.StopAndWait(); }
    // First in the destructor of each class, before its table changes: the
    // size thread calls its slots.
    void StopSizeThread() { m_sizeThread.StopAndWait(); }

private:
    // ICalcSizeOwner, for the size thread.
    DWORD StartCalcSize(DWORD) override { return StartCalcBackupSize(); }
    DWORD QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) override {
        const GUID none{};
        return QueryCalcSizeProgress(none, *pRecord, QM_VERSION_STAMP, 0, nullptr);
    }
    DWORD CancelCalcSize() override { return CancelExchSizeProgress(QM_VERSION_STAMP, 0, nullptr); }
    DWORD NotifyCalcSize(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) override {
        return this->NotifyFromOwnThread(lpContext, dwMsgId, pData, dwSize);
    }

    DWORD m_dwSpare = 0;  // slot 35's third value, kept without use
    // Last: stopped and joined first, before the state it reads goes.
    CThreadCalcBackupSize m_sizeThread;
};

extern template class CModifyExchBackupScheduleBase<IModifyExchBackupSchedule,
                                                    ExchangeDatabaseEditorKind>;
extern template class CModifyExchBackupScheduleBase<IModifyExchMailBackupSchedule,
                                                    ExchangeMailboxEditorKind>;
extern template class CModifyExchScheduleImpl<IModifyExchBackupSchedule,
                                              ExchangeDatabaseEditorKind>;
extern template class CModifyExchScheduleImpl<IModifyExchMailBackupSchedule,
                                              ExchangeMailboxEditorKind>;
