// A minimal file backup of the tests' own: the file backup chain with a held
// task block, an exclusion list and a size-calculation thread, whose
// "Execute" runs the shared steps and packs the request as the file backup
// sends it, and whose size operations go to command-pack slots 106, 96 and
// 97 with operation type 19. The fixture makes one over the simulated back
// end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IBuildNetwork.h"
#include "IUIBackup.h"
#include "IUIFileOperation.h"
#include "IUIImageOperation.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "base/CUIImageImpl.h"
#include "base/BackupFixture.h"
#include "base/CommonSlotsFixture.h"
#include "base/ExcludeFilter.h"
#include "base/MultiPartBlob.h"
#include "files/FileBackupBlock.h"
#include "files/ThreadCalcBackupSize.h"
#include "frame/TaskStamp.h"

namespace file_block_test {

using namespace common_test;

class IFileBlockFeature : public IUICommon,
                          public IUIImageOperation,
                          public IUIBackup,
                          public IUIFileOperation,
                          public IBuildNetwork {};

using FileChain = CUIBackupImpl<
    CBuildNetworkImpl<CUIFileOperationImpl<CUIImageImpl<CUICommonImpl<IFileBlockFeature>>>>>;

class CFileBlockOwner : public FileChain, public ICalcSizeOwner {
public:
    CFileBlockOwner() { SetFileBackupBlockDefaults(&m_held); }
    ~CFileBlockOwner() override { m_calc.StopAndWait(); }
    DWORD GetType() override { return 2; }

    // The file backup's SetScheduleBlock: the level's, then the held block.
    DWORD SetScheduleBlock(const ScheduleBlock* pBlock) override {
        const DWORD dwCode = FileChain::SetScheduleBlock(pBlock);
        if (dwCode == 0) {
            ScheduleExtra extra{};
            GetScheduleExtra(&extra);
            ApplyScheduleToFileBlock(&m_held, *pBlock, extra);
        }
        return dwCode;
    }

    // Execute's steps for a new task: the request built and completed, then
    // packed with the trigger record and the schedule JSON (the container
    // keeps the packed bytes).
    DWORD BuildRequest(bool bWithExcludeList = true) {
        BackupRequestParts parts = BackupRequestPartsOf(*this, &m_held, sizeof m_held);
        if (bWithExcludeList) {
            _EXCLUDE_LIST* pList = nullptr;
            DWORD cbList = 0;
            m_exclude.GetListAndSize(&pList, &cbList);
            parts.pExcludeList = pList;
            parts.cbExcludeList = cbList;
        }
        if (DWORD dwCode = m_request.Build(parts)) return dwCode;
        GUID taskId;
        CreateTaskGuid(&taskId);
        CompleteFileBackupBlock(m_request.Block(),
                                FileBlockCompletionOf(*this, taskId, m_CommonContext));
        return 0;
    }
    DWORD Pack(CMultiPartBlob& container, std::vector<uint8_t>* pPacked) {
        void* p = nullptr;
        DWORD cb = 0;
        if (DWORD dwCode = PackTaskRecord(m_request.Data(), m_request.Size(), container, &p, &cb))
            return dwCode;
        pPacked->assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + cb);
        return 0;
    }

    // The owner's CalcBackupSize slot.
    DWORD CalcBackupSize(UINT64 u64Context, DWORD dwTag, DWORD dwFlag) {
        return ::CalcBackupSize(m_calc, this, u64Context, dwTag, dwFlag);
    }

    // --- ICalcSizeOwner, as the file backup's slots 30, 32, 33 and 12.
    DWORD StartCalcSize(DWORD dwFlag) override {
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        std::unique_ptr<BYTE[]> pRequest;
        DWORD cbRequest = 0;
        if (DWORD dwCode = BuildFileSizeRequest(GetSelectionBlobData(), GetSelectionBlobSize(),
                                                m_CommonContext, dwFlag, &pRequest, &cbRequest))
            return dwCode;
        return m_lpCommandPack->BackupQuery106(QM_VERSION_STAMP, pRequest.get(), cbRequest,
                                               nullptr);
    }
    DWORD QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) override {
        {
            std::lock_guard<std::mutex> g(m_ticksLock);
            m_queryTicks.push_back(GetTickCount64());
        }
        const GUID none{};
        return QueryProgressOfType(none, *pRecord, QM_OPTYPE_CALC_SIZE, QM_VERSION_STAMP, 0, nullptr);
    }
    DWORD CancelCalcSize() override {
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return m_lpCommandPack->Stop(QM_VERSION_STAMP, QM_OPTYPE_CALC_SIZE, nullptr, 0);
    }
    DWORD NotifyCalcSize(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) override {
        const DWORD dwAnswer = NotifyCallback(lpContext, dwMsgId, pData, dwSize);
        if (m_onNotify) m_onNotify();
        return dwAnswer;
    }
    // Run on the loop's thread after each post (set before a calculation).
    void OnNotify(std::function<void()> fn) { m_onNotify = std::move(fn); }

    _QM_FILE_BACKUP& Held() { return m_held; }
    BYTE* Context() { return m_CommonContext; }
    CExcludeFilter& Exclude() { return m_exclude; }
    CBackupRequest& Request() { return m_request; }
    CThreadCalcBackupSize& Calc() { return m_calc; }
    std::vector<UINT64> QueryTicks() {
        std::lock_guard<std::mutex> g(m_ticksLock);
        return m_queryTicks;
    }

private:
    alignas(8) _QM_FILE_BACKUP m_held;
    CExcludeFilter m_exclude;
    CBackupRequest m_request;
    std::mutex m_ticksLock;
    std::vector<UINT64> m_queryTicks;
    std::function<void()> m_onNotify;
    CThreadCalcBackupSize m_calc;  // the last member: its thread ends first
};

// A selection blob of n bytes as the GUI builds one: its own length at byte
// 8, a marker at 20 that a request replaces, a pattern elsewhere.
inline std::vector<uint8_t> SelectionBlob(DWORD n, DWORD dwOwnLength) {
    std::vector<uint8_t> blob(n);
    for (DWORD i = 0; i < n; ++i) blob[i] = static_cast<uint8_t>(0x40 + i % 61);
    if (n >= 12) std::memcpy(blob.data() + 8, &dwOwnLength, 4);
    const DWORD dwMarker = 0xDEADBEEF;
    if (n >= 24) std::memcpy(blob.data() + 20, &dwMarker, 4);
    return blob;
}
inline std::vector<uint8_t> SelectionBlob(DWORD n) {
    return SelectionBlob(n, n);
}

// An exclusion list of `count` named items.
inline std::vector<uint8_t> ExcludeList(DWORD count) {
    std::vector<uint8_t> list(ExcludeListSize(count));
    const DWORD header[2] = {EXCLUDE_LIST_MAGIC, count};
    std::memcpy(list.data(), header, sizeof header);
    const std::u16string name = u"*.bak";
    for (DWORD i = 0; i < count; ++i)
        std::memcpy(list.data() + 8 + i * sizeof(_EXCLUDE_ITEM), name.data(), name.size() * 2);
    return list;
}

class FileBlockTest : public CommonSlotsTest {
protected:
    void SetUp() override {
        CommonSlotsTest::SetUp();
        if (HasFatalFailure()) return;
        owner_ = new CFileBlockOwner;
        owner_->SetCallBack(&Inbox::Callback);
        InitFeature(owner_);
        Log()->Clear();
    }
    void TearDown() override {
        ReleaseOwner();
        CommonSlotsTest::TearDown();
    }
    void ReleaseOwner() {
        if (!owner_) return;
        owner_->WaitForAllThreadExit();
        owner_->Release();
        owner_ = nullptr;
    }
    void SetSelection(DWORD n) {
        const std::vector<uint8_t> blob = SelectionBlob(n);
        ASSERT_EQ(owner_->SetSelectionBlob(blob.data(), n), 0u);
    }
    // The bytes of the last request.
    std::vector<uint8_t> Sent() const {
        const CBackupRequest& r = owner_->Request();
        if (!r.Data()) return {};
        return std::vector<uint8_t>(r.Data(), r.Data() + r.Size());
    }

    CFileBlockOwner* owner_ = nullptr;
};

}  // namespace file_block_test
