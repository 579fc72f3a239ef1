// The process-wide state of the simulated back end, shared by every
// command-pack object: machine model, journal, scripts, the registered
// callback. Safe for concurrent use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "CmdPack/SimControl.h"
#include "CmdPack/SimQuestions.h"

// The managed computer the slots of this thread answer for, while a pack
// connected to one runs a slot; its address goes into the journal.
class SimPeerScope {
public:
    explicit SimPeerScope(const std::string& peer);
    ~SimPeerScope();
    static const std::string& Current();
    SimPeerScope(const SimPeerScope&) = delete;
    SimPeerScope& operator=(const SimPeerScope&) = delete;

private:
    const std::string* m_pPrevious;
};

class CSimBackend : public ISimControl {
public:
    static CSimBackend& Get();

    // Entry of every slot: journals the call, then applies a scripted answer
    // (delay, block) and hands it back when there is one.
    std::optional<SimScript> Enter(DWORD dwSlot, std::vector<UINT64> args,
                                   const void* pBytes = nullptr, size_t cbBytes = 0);
    // Copies a scripted reply into a reply buffer of cb bytes.
    static void CopyReply(const SimScript& s, void* pBuf, size_t cb);

    void SetCallback(PFN_CONDUCTOR_CALLBACK pfn, void* ctx);
    // Holds a connect of a computer with `bConnectBlocks` until released.
    void HoldConnect();
    std::mutex& ModelLock() { return m_modelLock; }
    void ObjectMade() { ++m_live; }
    void ObjectGone() { --m_live; }

    // ISimControl
    void Reset() override;
    SimMachine& Machine() override { return m_machine; }
    std::vector<SimCall> Journal() override;
    std::vector<SimCall> CallsOf(DWORD dwSlot) override;
    size_t CountOf(DWORD dwSlot) override;
    void ClearJournal() override;
    void Script(DWORD dwSlot, const SimScript& script) override;
    void SetFault(DWORD dwSlot, const SimScript& script) override;
    void ClearFault(DWORD dwSlot) override;
    void Unblock(DWORD dwSlot) override;
    size_t BlockedIn(DWORD dwSlot) override;
    bool HasCallback() override;
    DWORD AskQuestion(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3, DWORD* pInOut) override;
    UINT64 StartQuestion(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3,
                         const DWORD* pInOut) override;
    bool WaitQuestion(UINT64 hQuestion, DWORD* pResult, DWORD* pInOut) override;
    bool QuestionEnded(UINT64 hQuestion) override;
    int LiveObjects() override { return m_live; }
    bool LoadMachineText(const std::string& text, bool bOnNextRescan,
                         std::string* pError) override;  // SimDisks.cpp
    bool LoadMachineFile(const std::string& path, bool bOnNextRescan,
                         std::string* pError) override;  // SimDisks.cpp
    void ActivateManagedComputers() override;  // SlotsManaged.cpp
    void ReleaseConnects() override;
    size_t BlockedConnects() override;
    void SetSqlInstances(std::vector<SimSqlInstance> instances) override;  // SlotsSql.cpp

private:
    CSimBackend();

    std::mutex m_lock;  // journal, scripts, callback
    std::condition_variable m_unblocked;
    std::vector<SimCall> m_journal;
    std::map<DWORD, std::deque<SimScript>> m_scripts;
    std::map<DWORD, SimScript> m_faults;
    std::map<DWORD, size_t> m_blocked;
    std::map<DWORD, uint64_t> m_releases;
    PFN_CONDUCTOR_CALLBACK m_pfnCallback = nullptr;
    void* m_pCallbackContext = nullptr;

    CSimQuestions m_questions;

    std::condition_variable m_connectReleased;  // with m_lock
    uint64_t m_connectReleases = 0;
    size_t m_connectsHeld = 0;

    std::mutex m_modelLock;  // the machine model
    SimMachine m_machine;
    std::atomic<int> m_live{0};
};
