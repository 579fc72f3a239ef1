// CUIDiskInfoImpl: the mixin level that gives a feature object IUIDiskInfo,
// the machine's disks and partitions as the GUI sees them. It holds no list
// of its own: the object's one disk agent reads the process-wide live list,
// at once or, given a message id, on the shared pool with the answer posted
// through the callback the object holds at that moment.
//
// Base is the common mixin (CUICommonImpl) over a feature interface that
// derives from IUIDiskInfo. The mixins above this level use the agent
// directly (GetDiskAgent).
//
// Thread promises: the GUI's threads call the slots, from several threads at
// once if they like: the agent is made once, under a lock held only for
// that. Queued queries are calls of the object on the shared pool, so the
// object's destruction takes them out or waits for them before the agent
// goes. Lock order: the agent lock, then the shared pool's locks; the agent
// lock is never held while the back end or the GUI is called.
#pragma once

#include <atomic>
#include <new>

#include "DiskRecords.h"
#include "IUIDiskInfo.h"
#include "Platform.h"
#include "QMResult.h"
#include "disk/VirtualDisk.h"
#include "disk/VirtualDiskAgent.h"
#include "frame/CodeLog.h"
#include "frame/Thread.h"

template <class Base>
class CUIDiskInfoImpl : public Base, private IDiskAgentOwner {
public:
    CUIDiskInfoImpl() = default;

    // --- IUIDiskInfo. Slots 1 to 6 make the agent first and answer its
    // error when it cannot be made; then they forward to the agent.

    DWORD GetAllDiskInfos(_UI_DISK_INFO* pInfos, DWORD dwCount) override {  // slot 1
        CVirtualDiskAgent* pAgent = nullptr;
        if (DWORD code = ReadyAgent(&pAgent)) return code;
        return pAgent->GetAllDiskInfos(pInfos, dwCount);
    }
    DWORD GetDiskNum(DWORD* pCount, DWORD dwVersion, DWORD dwMsgId,
                     void* lpContext) override {  // slot 2
        CVirtualDiskAgent* pAgent = nullptr;
        if (DWORD code = ReadyAgent(&pAgent)) return code;
        return pAgent->GetDiskNum(pCount, dwVersion, dwMsgId, lpContext);
    }
    DWORD GetPartitionNum(DWORD* pCount, DWORD dwDiskNo, DWORD dwVersion, DWORD dwMsgId,
                          void* lpContext) override {  // slot 3
        CVirtualDiskAgent* pAgent = nullptr;
        if (DWORD code = ReadyAgent(&pAgent)) return code;
        return pAgent->GetPartitionNum(pCount, dwDiskNo, dwVersion, dwMsgId, lpContext);
    }
    DWORD GetDiskInfo(DWORD dwDiskNo, _UI_DISK_INFO* pOut, DWORD dwVersion, DWORD dwMsgId,
                      void* lpContext) override {  // slot 4
        CVirtualDiskAgent* pAgent = nullptr;
        if (DWORD code = ReadyAgent(&pAgent)) return code;
        return pAgent->GetUIDiskInfo(dwDiskNo, pOut, dwVersion, dwMsgId, lpContext);
    }
    DWORD GetPtInfo(DWORD dwDiskNo, DWORD dwPartNo, _PT_INFO* pOut) override {  // slot 5
        CVirtualDiskAgent* pAgent = nullptr;
        if (DWORD code = ReadyAgent(&pAgent)) return code;
        return pAgent->GetPartitionInfo(dwDiskNo, dwPartNo, pOut);
    }
    DWORD GetPartitionInfo(DWORD dwDiskNo, DWORD dwPartNo, _UI_PARTITION_INFO* pOut,
                           DWORD dwVersion, DWORD dwMsgId, void* lpContext) override {  // slot 6
        CVirtualDiskAgent* pAgent = nullptr;
        if (DWORD code = ReadyAgent(&pAgent)) return code;
        return pAgent->GetUIPartitionInfo(dwDiskNo, dwPartNo, pOut, dwVersion, dwMsgId, lpContext);
    }
    // slot 7: the list is made with the object's command pack on first use.
    // Without a list nothing is cached that could be stale: 0, nothing done.
    DWORD RefreshDiskAsync() override {
        CVirtualDisk* pList = CVirtualDisk::GetInstance(this->m_lpCommandPack);
        if (!pList) return 0;
        return pList->RefreshDiskAsync();
    }
    DWORD CreateDiskAgent() override {  // slot 8
        if (m_pDiskAgent.load(std::memory_order_acquire)) return 0;
        CAutoCriticalSection guard(m_agentLock);
        if (m_pDiskAgent.load(std::memory_order_relaxed)) return 0;
        auto* pAgent = new (std::nothrow) CVirtualDiskAgent(this->m_lpCommandPack, this);
        if (!pAgent) return QM_ERROR(QMERR_NO_MEMORY);
        m_pDiskAgent.store(pAgent, std::memory_order_release);
        return 0;
    }

    // --- IUICommon slot 16: the partition whose drive letter is exactly the
    // given byte. Error 797 when none carries it, and also before the agent
    // has met the live list (its first disk query does that).
    DWORD RefreshInfo(BYTE cDriveLetter, void* pPartitionOut) override {
        CVirtualDiskAgent* pAgent = nullptr;
        if (DWORD code = ReadyAgent(&pAgent)) return code;
        return pAgent->GetUIPartitionInfoByLetter(cDriveLetter,
                                                  static_cast<_UI_PARTITION_INFO*>(pPartitionOut));
    }

    // --- Own virtual operation.

    // Drive letters in use (bit 0 = A ... bit 25 = Z): the system's logical
    // drives and the letters the partitions of the live list carry; the
    // system's alone when the list cannot be had.
    virtual DWORD GetUsedDriveLetterMask() {
        DWORD dwMask = this->GetComputerLogicalDrives();
        if (CVirtualDisk* pList = CVirtualDisk::GetInstance(this->m_lpCommandPack))
            dwMask |= pList->GetUsedDriveLetterMask();
        return dwMask;
    }

    // The object's agent, null until the first disk query made it.
    CVirtualDiskAgent* GetDiskAgent() const { return m_pDiskAgent.load(std::memory_order_acquire); }

    CUIDiskInfoImpl(const CUIDiskInfoImpl&) = delete;
    CUIDiskInfoImpl& operator=(const CUIDiskInfoImpl&) = delete;

protected:
    // Reached through the object's Release, after its queued calls are gone.
    ~CUIDiskInfoImpl() override { delete m_pDiskAgent.exchange(nullptr); }

private:
    // --- IDiskAgentOwner: the agent asks these when it posts and queues.
    PFN_UI_CALLBACK GetAgentCallback() override {
        return this->m_pfnCallback.load(std::memory_order_acquire);
    }
    bool QueueAgentCall(FunctorExecutor<unsigned int>* pCall) override {
        // Without a map entry, as the agent's queries always were: the GUI's
        // WaitForAllThreadExit does not wait for them, the destruction does.
        return this->m_queuedCalls.Queue(pCall, nullptr);
    }

    DWORD ReadyAgent(CVirtualDiskAgent** ppAgent) {
        const DWORD code = CreateDiskAgent();
        if (code == 0) *ppAgent = GetDiskAgent();
        return code;
    }

    std::atomic<CVirtualDiskAgent*> m_pDiskAgent{nullptr};  // owned; made once
    CCritSec m_agentLock;                                   // serialises the making only
};
