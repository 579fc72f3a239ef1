// CThreadCalcBackupSize: the background size calculation of a backup's
// selection. The GUI asks the owner (CalcBackupSize); the object's own
// thread starts the back end's calculation through the owner, polls its
// progress every 100 ms on the platform clock and, when it has finished,
// posts GUI message 4672 {u64 size, u32 tag} with the GUI's context. A
// request while a calculation runs cancels it at every poll until it ends
// (state 2 or 5), posts nothing for it, and starts again with the new
// settings.
//
// Thread promises: CalcBackupSize may be called from any thread, also from
// inside the owner's 4672 callback. The calculation state (restart flag,
// flag, context, tag), the owner and whether the loop runs are kept under
// one lock, so a request is never lost: it either restarts the running loop
// or starts a new thread once the loop has decided to end. No lock is held
// while the owner is called. The destructor (or StopAndWait, which an owner
// calls first in its own destructor, before its other state goes) asks the
// loop to stop: at its next poll the loop cancels the calculation and
// leaves; then the thread is joined. An owner released from inside its own
// 4672 callback is destroyed on the loop's thread, which cannot wait for
// itself: the loop then leaves without touching the object again, and its
// thread object is deleted once the thread has ended.
#pragma once

#include <memory>

#include "ICommandPack.h"
#include "ProgressInfo.h"
#include "QMTypes.h"
#include "frame/CodeLog.h"
#include "frame/Thread.h"

// What a size calculation needs of its owner: the file and continuous
// backups, and later the application backups and schedule editors,
// implement it over their own slots.
class ICalcSizeOwner {
public:
    // Starts the back end's calculation; an owner whose start takes no
    // flag ignores it. A failed start ends the calculation without a
    // message (nothing is polled).
    virtual DWORD StartCalcSize(DWORD dwFlag) = 0;
    // The calculation's progress (header 6000000, no message), at once.
    virtual DWORD QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) = 0;
    // Cancels the calculation (6000000, no message).
    virtual DWORD CancelCalcSize() = 0;
    // The owner's NotifyCallback: the GUI callback with these values.
    virtual DWORD NotifyCalcSize(void* lpContext, DWORD dwMsgId, const void* pData,
                                 DWORD dwSize) = 0;

protected:
    ~ICalcSizeOwner() = default;
};

class CThreadCalcBackupSize : public Runnable {
public:
    static constexpr DWORD kPollIntervalMs = 100;
    // Progress queries that fail in a row before a calculation is given up
    // (without a message, as state 2 ends it): 5 s of polling.
    static constexpr DWORD kMaxFailedPolls = 50;

    CThreadCalcBackupSize();
    // StopAndWait, then the thread is deleted.
    ~CThreadCalcBackupSize() override;

    void SetOwner(ICalcSizeOwner* pOwner);
    // Keeps a request: restart flag 1, the flag, the context and the tag.
    void SetRequest(UINT64 u64Context, DWORD dwTag, DWORD dwFlag);
    // Lets a running loop take the request up, or starts the thread (after
    // the previous one has ended) when none runs. True when a loop runs or
    // was started; false once stopped or when no thread can be made.
    bool Start();
    // slot 1: the calculation loop for the owner; returns at once without one.
    void Run() override;
    // Asks the loop to leave at its next poll (cancelling the calculation)
    // and waits for the thread; later requests start nothing.
    void StopAndWait();
    // True while a loop runs or is about to.
    bool IsCalculating() const;

    CThreadCalcBackupSize(const CThreadCalcBackupSize&) = delete;
    CThreadCalcBackupSize& operator=(const CThreadCalcBackupSize&) = delete;

private:
    struct Request {
        bool bRestart = false;
        UINT64 u64Context = 0;
        DWORD dwTag = 0;
    };
    // One calculation: false when it ended because of the stop request.
    bool Calculate(ICalcSizeOwner* pOwner);
    Request Snapshot() const;

    mutable CCritSec m_lock;
    ICalcSizeOwner* m_pOwner QM_GUARDED_BY(m_lock) = nullptr;
    BYTE m_bRestart QM_GUARDED_BY(m_lock) = 0;
    DWORD m_dwFlag QM_GUARDED_BY(m_lock) = 0;
    UINT64 m_u64Context QM_GUARDED_BY(m_lock) = 0;
    DWORD m_dwTag QM_GUARDED_BY(m_lock) = 0;
    bool m_bLoopActive QM_GUARDED_BY(m_lock) = false;
    bool m_bStopped QM_GUARDED_BY(m_lock) = false;
    // Made with this object as its target, not started; handed over to be
    // deleted later when this object goes on the loop's own thread.
    std::unique_ptr<CThread> m_thread;
};

// The owner's CalcBackupSize slot, the same body in every owner: the owner
// and the request into the thread object, then Start. Always 0.
DWORD CalcBackupSize(CThreadCalcBackupSize& thread, ICalcSizeOwner* pOwner, UINT64 u64Context,
                     DWORD dwTag, DWORD dwFlag);

// The body of an owner's cancel slot, the same in every owner: command-pack
// slot 97 for the calculation's operation type; with a message id,
// {u32 stop result, u32 0} posted through `notify` (the owner's
// NotifyCallback), whose answer is then the slot's. Each step is logged at
// level 1 under the slot's name; `dwNoPack` without a command pack.
template <class Notify>
DWORD CancelSizeCalculation(ICommandPack* pPack, const char* pszSlot, DWORD dwNoPack,
                            DWORD dwVersion, DWORD dwOperationType, DWORD dwMsgId,
                            Notify&& notify) {
    QM_LOG(1, "[Conductor] %S entry", pszSlot);
    if (!pPack) return dwNoPack;
    const DWORD dwStop = pPack->Stop(dwVersion, dwOperationType, nullptr, 0);
    QM_LOG(1, "[Conductor] %S Stop: 0x%x", pszSlot, dwStop);
    DWORD dwResult = dwStop;
    if (dwMsgId != 0) {
        const DWORD payload[2] = {dwStop, 0};
        dwResult = notify(dwMsgId, payload, static_cast<DWORD>(sizeof payload));
        QM_LOG(1, "[Conductor] %S NotifyCallback: 0x%x", pszSlot, dwResult);
    }
    QM_LOG(1, "[Conductor] %S exit", pszSlot);
    return dwResult;
}
