// COutlookMailEditorLevel<Base>: what the Outlook mail schedule editor
// adds to its mixin chain (CUIBackupImpl at its top, the item filter and
// mail browse levels below it), under the application editors' body: the
// mail kind the GUI declares (slots 35, 36), the Express and mail options of
// the loaded record (slots 37-39, through EditedMailRecord, which the class
// supplies from the record its body loaded), and the size estimate (slot
// 40): the level owns the editor's size thread (the shared calculation
// loop) and supplies the steps the loop calls: the start (command-pack slot
// 243 with the editor's MailSizeRequest), the progress query and the stop
// (operation type 38).
//
// Thread promises: slots 35-39 run on the GUI thread, one call at a time
// (the loop reads none of their state). ArmCalcSizeThread may be called
// from any thread; the
// loop runs on the level's own thread. The start copies the kept filter
// blob under the filter level's lock, under which the GUI's filter slots
// replace it, and reads the open mail client's kind (atomic) there too, so
// a GUI change meanwhile is either wholly in the request or not at all. The
// thread is stopped and joined first in this level's destructor; a level
// above must keep no state the loop reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ICommandPack.h"
#include "MailBrowseRecords.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "apps/OutlookScheduleRecord.h"
#include "files/ThreadCalcBackupSize.h"
#include "frame/Thread.h"

template <class Base>
class COutlookMailEditorLevel : public Base, protected ICalcSizeOwner {
public:
    // slot 35: a null pointer leaves the kind.
    void SetMailType(const DWORD* pdwMailType) override {
        if (pdwMailType) m_nMailType = *pdwMailType;
    }
    DWORD GetMailType() override { return m_nMailType; }  // slot 36
    // slots 37-39: on the loaded record; before a load 37 answers 0 and 38
    // and 39 do nothing.
    DWORD GetExpressOption() override { return OutlookExpressOptionOf(EditedMailRecord()); }
    void SetExpressOption(DWORD dwOn) override { SetOutlookExpressOption(EditedMailRecord(), dwOn); }
    void SetMailOption(DWORD dwOn) override { SetOutlookMailOption(EditedMailRecord(), dwOn); }

    // slot 40: keeps the context, value and spare, then starts the thread or
    // has the running estimate stopped and started again. Answers 0.
    DWORD ArmCalcSizeThread(void* lpContext, DWORD dwValue, DWORD dwSpare) override {
        m_dwSpare = dwSpare;
        return CalcBackupSize(m_sizeThread, this, reinterpret_cast<uintptr_t>(lpContext), dwValue,
                              0);
    }

    // The loop's start: 0x09C17305 (773) without a command pack, 0x0A817272
    // (626) when the request cannot be had; else slot 243's answer.
    DWORD StartCalcBackupSize() {
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return kStartNoPack;
        std::vector<BYTE> blob;
        DWORD dwBrowseMailType;
        {
            CAutoCriticalSection guard(this->m_filterLock);
            if (!this->CopyFilterBlob(blob)) return kStartNoRequest;
            dwBrowseMailType = this->GetBrowseMailType();
        }
        std::unique_ptr<BYTE[]> pRequest;
        DWORD cbRequest = 0;
        if (!QMSucceeded(BuildOutlookEditorSizeRequest(
                dwBrowseMailType, blob.empty() ? nullptr : blob.data(), &pRequest, &cbRequest)))
            return kStartNoRequest;
        return pPack->OutlookMailOp243(QM_VERSION_STAMP, pRequest.get(), cbRequest, 0);
    }
    // The estimate's progress (operation type 38) through the common
    // level's worker, at once or with a message id on the shared pool.
    DWORD QueryCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwStamp,
                                DWORD dwMsgId, void* lpContext) {
        return this->QueryProgressOfType(taskId, info, QM_OPTYPE_MAIL_CALC_SIZE, dwStamp, dwMsgId,
                                         lpContext);
    }
    // Stops the estimate (slot 97, type 38); with a message id {u32 stop
    // result, u32 0} is posted and that answer returned. 0x0D917305 (773)
    // without a command pack.
    DWORD CancelMailSizeProgress(DWORD dwStamp, DWORD dwMsgId, void* lpContext) {
        return CancelSizeCalculation(this->m_lpCommandPack, "CancelMailSizeProgress",
                                     kCancelNoPack, dwStamp, QM_OPTYPE_MAIL_CALC_SIZE, dwMsgId,
                                     [&](DWORD dwId, const void* pData, DWORD cb) {
                                         return this->NotifyCallback(lpContext, dwId, pData, cb);
                                     });
    }

    // The third value of the last arming, kept without use.
    DWORD SizeSpare() const { return m_dwSpare; }

    COutlookMailEditorLevel(const COutlookMailEditorLevel&) = delete;
    COutlookMailEditorLevel& operator=(const COutlookMailEditorLevel&) = delete;

protected:
    COutlookMailEditorLevel() = default;
    ~COutlookMailEditorLevel() override {
        m_sizeThread.StopAndWait();
        m_nMailType = QM_MAIL_CLIENT_NONE;
    }
    // First in the destructor of each class above this level, before its
    // table changes: the size thread calls this object's slots.
    void StopSizeThread() { m_sizeThread.StopAndWait(); }

    // The loaded _QM_EMAIL_BACKUP (12,431 bytes), or null before a load.
    virtual BYTE* EditedMailRecord() = 0;
    // The kind slot 35 declared (QM_MAIL_CLIENT_*), or 4: what the backup
    // type and the client code of a save follow.
    DWORD MailType() const { return m_nMailType; }

private:
    static constexpr DWORD kStartNoPack = QMMakeResult(0x09C, QMERR_NO_COMMAND_PACK);    // 0x09C17305
    static constexpr DWORD kStartNoRequest = QMMakeResult(0x0A8, QMERR_ALLOC);           // 0x0A817272
    static constexpr DWORD kCancelNoPack = QMMakeResult(0x0D9, QMERR_NO_COMMAND_PACK);   // 0x0D917305

    // ICalcSizeOwner, for the loop.
    DWORD StartCalcSize(DWORD) final { return StartCalcBackupSize(); }
    DWORD QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) final {
        const GUID none{};
        return QueryCalcSizeProgress(none, *pRecord, QM_VERSION_STAMP, 0, nullptr);
    }
    DWORD CancelCalcSize() final { return CancelMailSizeProgress(QM_VERSION_STAMP, 0, nullptr); }
    DWORD NotifyCalcSize(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) final {
        return this->NotifyFromOwnThread(lpContext, dwMsgId, pData, dwSize);
    }

    DWORD m_nMailType = QM_MAIL_CLIENT_NONE;
    DWORD m_dwSpare = 0;
    // Last: stopped and joined first, before the state it reads goes.
    CThreadCalcBackupSize m_sizeThread;
};
