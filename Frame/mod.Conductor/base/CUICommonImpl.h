// CUICommonImpl: the first mixin above CInterfaceImpl in every feature class.
// It holds what every feature object needs to talk to the back end and to
// the GUI (a reference to the command pack, the GUI callback, the common
// context, a cache of the last progress record) and implements the IUICommon
// slots, including the asynchronous convention: message id 0 runs a slot at
// once; any other id queues the work on the shared executor and reports its
// outcome later through the GUI callback.
//
// Every mixin queues its background calls through QueueTrackedCall or
// QueueUntrackedCall, never on the executor directly: CQueuedCalls then keeps
// each call from outliving the object (see QueuedCalls.h).
//
// Thread promises: the GUI's threads call the slots, the shared executor's
// workers run the bodies. Init is called before the other slots, not while
// they run. Locks, in the order they may be taken: the progress lock
// (serialises GetProgressInfo, also across its synchronous back-end query),
// then any one of the map lock, the executor's queue lock and the progress
// cache lock, never two of them together. Only the progress lock is ever
// held while the back end is called, none while the GUI is called. The
// drive-letter lists of slot 22 are rebuilt without a lock: one thread at a
// time calls slot 22 on an object.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "ICommandPack.h"
#include "IUICommon.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "UICommonRecords.h"
#include "base/CInterfaceImpl.h"
#include "base/CommonDrives.h"
#include "base/CommonNet.h"
#include "base/QueuedCalls.h"
#include "frame/CodeLog.h"
#include "frame/Executor.h"
#include "frame/Functor.h"

// True when the address of a reference parameter is null, as it is when a
// caller across the binary interface passed a null pointer for it. The
// compiler is kept from assuming that a reference is never null.
inline bool IsNullAddress(const void* p) {
    asm volatile("" : "+r"(p));
    return p == nullptr;
}

template <class I>
class CUICommonImpl : public CInterfaceImpl<I> {
public:
    CUICommonImpl() : m_queuedCalls(this, &CUICommonImpl::DestroyObject, this) {
        m_ProgressInfo.dwState = QM_PROGRESS_NOT_STARTED;
        m_dwCreationTick = GetTickCount();
    }

    // The last Release waits for the object's calls before any destructor
    // runs (or leaves that to the object's own call running on this thread).
    DWORD Release() override {
        if (this->ReleaseReference() && (RunLastReleaseHook(), true) &&
            m_queuedCalls.OnLastRelease() == CQueuedCalls::LastRelease::kDestroyNow)
            DestroyNow();
        return 0;
    }

    // --- Initialisation, type, callback, progress and cancel.

    // slot 4. The object keeps a reference of its own to the pack, to its
    // destruction: the root that handed it over may be released first.
    DWORD Init(ICommandPack* pCommandPack, const void* pCommonContext) override {
        if (!pCommandPack) return QM_ERROR(QMERR_NOTHING_HELD);
        pCommandPack->AddRef();
        if (ICommandPack* pOld = std::exchange(m_lpCommandPack, pCommandPack)) pOld->Release();
        if (!pCommonContext) return GetCommonContext();
        std::memcpy(m_CommonContext, pCommonContext, QM_COMMON_CONTEXT_SIZE);
        return 0;
    }
    DWORD SetMode(DWORD) override { return QM_ERROR(QMERR_NOT_SUPPORTED); }  // slot 5
    DWORD Execute(DWORD, DWORD, void*) override { return 0; }                // slot 7
    DWORD FillTaskInfo(void*) override { return 0; }                         // slot 8

    // slot 9. The cache shows the task cancelled before the back end answers.
    // (A feature interface may name another slot CancelTask too; it stays
    // visible.)
    using I::CancelTask;
    DWORD CancelTask(const GUID* pTaskId, DWORD dwVersion, DWORD dwMsgId,
                     void* lpContext) override {
        MarkProgressCancelled();
        DWORD dwType = this->GetType();
        // The body gets a copy: the caller's GUID need not outlive this call.
        const GUID taskId = pTaskId ? *pTaskId : GUID{};
        if (dwMsgId != 0)
            return QueueTrackedCall(&CUICommonImpl::CancelTaskInThread, dwType, taskId, dwVersion,
                                    dwMsgId, lpContext);
        if (pTaskId && taskId == QM_CONTINUOUS_BACKUP_TASK_ID) dwType = QM_OPTYPE_CONTINUOUS_BACKUP;
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return SendStop(dwVersion, dwType, taskId);
    }

    // slot 10: a null callback keeps the one set before.
    void SetCallBack(PFN_UI_CALLBACK pfnCallback) override {
        if (pfnCallback) m_pfnCallback.store(pfnCallback, std::memory_order_release);
    }
    DWORD SetOptionFlag(DWORD) override { return 0; }  // slot 11
    // slot 12: the callback's answer, 0 without a callback.
    DWORD NotifyCallback(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) override {
        PFN_UI_CALLBACK pfn = m_pfnCallback.load(std::memory_order_acquire);
        return pfn ? pfn(lpContext, dwMsgId, pData, dwSize) : 0;
    }

    // slot 15: the progress of the object's own operation type.
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override {
        CAutoCriticalSection progress(m_progressLock);
        return QueryProgressInto(&info, this->GetType(), dwVersion, dwMsgId, lpContext);
    }
    DWORD RefreshInfo(BYTE, void*) override {  // slot 16
        return QM_ERROR(QMERR_REFRESH_UNSUPPORTED);
    }

    // slot 17: this object's queued calls are taken out unrun (those of other
    // objects stay queued in their order; running calls finish), then the
    // back end stops every operation. The GUI hears nothing of the calls
    // taken out.
    DWORD CancelAllTasks() override {
        std::vector<FunctorExecutor<unsigned int>*> taken;
        const CExecutorPool::Selection mine = CExecutorPool::SelectOwner(this);
        try {
            CExecutorPool::GetShared().TakeQueued(&taken, &mine);
        } catch (const std::bad_alloc&) {
            taken.clear();  // nothing has left the queue
        }
        const DWORD dwResult = m_lpCommandPack ? m_lpCommandPack->StopAll() : 0;
        // The sizes before the removal; each call taken out forgets its own
        // map entry and closes its event as it is deleted, before its address
        // can be reused for another.
        m_queuedCalls.LogRemoval(taken.size());
        for (FunctorExecutor<unsigned int>* pCall : taken) delete pCall;
        return dwResult;
    }
    // slot 18: returns once no call queued with a map entry is left, but for
    // a call asking from its own thread and, asked from inside a queued call,
    // calls whose answer is under way (so that answers that wait do not wait
    // for each other); no overall time limit.
    void WaitForAllThreadExit() override {
        QM_LOG(1, "WaitForAllThreadExit start");
        m_queuedCalls.WaitUntilEmpty();
        QM_LOG(1, "WaitForAllThreadExit End");
    }
    void RemoveExecutorList(const std::vector<void*>& calls) override {  // slot 19
        if (!IsNullAddress(&calls)) RemoveExecutorFromMap(calls);
    }

    // --- Own virtual operations.

    // The common context from the back end (slot 129) into the object's copy.
    virtual DWORD GetCommonContext() {
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const DWORD header[3] = {QM_VERSION_STAMP, QM_COMMON_CONTEXT_SIZE, 0};
        return m_lpCommandPack->GetCommonContext(header, m_CommonContext, 0);
    }

    // --- Drive letters, mounted images, network paths and accounts, system
    // information (bodies in CUICommonImplNet.inl).

    // slot 13: the mounted images into room for *pCount records; *pCount
    // becomes the number the back end reports, which may exceed the room.
    DWORD GetMountInfo(_UI_MOUNT_INFO* pInfo, DWORD* pCount, DWORD dwVersion, DWORD dwMsgId,
                       void* lpContext) override;
    // slot 14: answers 0; *pCount is the number of mounted images (0 when it
    // cannot be had).
    DWORD GetMountCount(DWORD* pCount, DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 20: keeps the account of a network path in the back end.
    DWORD SetPathAccount(const WCHAR* pPath, const WCHAR* pUser, const WCHAR* pPassword) override;
    // slot 21: the account the back end keeps for a path.
    DWORD GetPathAccount(const WCHAR* pPath, _UI_NET_ACCOUNT* pOut) override;
    // slot 22: the drive letters free for a new mount, 2 bytes each, no
    // terminator; a size probe with a null or short buffer.
    DWORD GetImageMountDrivers(WCHAR* pLetters, DWORD* pByteLength, DWORD dwRefresh) override;
    void SetFlag23() override { m_dwFlag23 = 1; }                     // slot 23
    DWORD ForwardSlot162(void* pRequest) override;                    // slot 24
    DWORD ForwardSlot168(DWORD dwValue) override;                     // slot 25
    DWORD QueryDeviceState(DWORD* pState, DWORD dwVersion) override;  // slot 26
    DWORD ForwardSlot163(void* pRequest) override;                    // slot 27
    DWORD GetSystemInfo(_UI_SYSTEM_INFO* pOut) override;              // slot 28

    // Own virtual operations, in this order after GetCommonContext.

    // Connects the folders above a network path with an account, nearest
    // first, down to the server (see ConnectParentFolders). 0 without
    // connecting when there is no user name.
    virtual DWORD ConnectNetworkPath(const WCHAR* pPath, const WCHAR* pUser, const WCHAR* pPassword,
                                     BYTE cFlag);
    virtual bool IsNetworkPath(const WCHAR* pPath) { return IsNetworkPathText(pPath); }
    // Connects the two network locations of a stored task record (at least
    // QM_TASK_NET_LOCATIONS_END bytes) with their saved accounts.
    virtual DWORD DealFileCopyNetPathAccount(void* pTaskRecord);
    // Connects with the given account and, when that fails, with the one the
    // back end keeps for the path, which then replaces the given one.
    virtual DWORD ConnectWithSavedAccount(const WCHAR* pPath, _UI_NET_ACCOUNT* pAccount,
                                          BYTE cFlag);

    // --- Helpers of the features (not virtual).

    // Milliseconds since the object was made; wraps like the tick count.
    DWORD GetElapsedTicks() const { return GetTickCount() - m_dwCreationTick; }
    // Asks the back end for the Exchange folder (slot 169); the reply and the
    // result are dropped. The Exchange restores call it after starting.
    void PostQueryPath() {
        if (!m_lpCommandPack) return;
        const _QM_REQ_HEADER header{QM_VERSION_STAMP, MAX_PATH * sizeof(WCHAR)};
        WCHAR reply[MAX_PATH] = {};
        m_lpCommandPack->QueryExchangePath(&header, reply, 0);
    }
    // A copy of the last progress record this object saw.
    void CopyProgressCache(_QM_PROGRESS_INFO* pOut) const {
        CAutoCriticalSection guard(m_progressCacheLock);
        *pOut = m_ProgressInfo;
    }
    // Erases the map entries of the given calls (pointer values) and closes
    // their events.
    void RemoveExecutorFromMap(const std::vector<void*>& calls) {
        m_queuedCalls.RemoveCalls(calls);
    }

protected:
    ~CUICommonImpl() override {
        // Reached through Release, PrepareDestroy has already run; an object
        // deleted some other way still waits here for its calls.
        m_dwDestroyed.store(1, std::memory_order_release);
        m_queuedCalls.PrepareDestroy();
        if (ICommandPack* pPack = std::exchange(m_lpCommandPack, nullptr)) pPack->Release();
    }

    // Executor bodies. The progress body reads neither the task id nor the
    // caller's record (the back end reports by operation type, and the record
    // travels in the packet), so it keeps neither. `hEvent` keys the call's
    // map entry, which CQueuedCalls forgets when the body returns.
    DWORD GetProgressInfoInThread(DWORD dwOperationType, DWORD dwVersion, DWORD dwMsgId,
                                  void* lpContext, HANDLE hEvent) {
        QM_LOG(1, "[Conductor] GetProgressInfoInThread entry\n");
        _QM_PROGRESS_INFO record{};
        const DWORD dwCode = AskProgress(dwVersion, dwOperationType, &record);
        if (QMSucceeded(dwCode)) StoreProgressCache(record);
        if (dwCode != 0) {
            std::memcpy(record.szMagic, QM_PROGRESS_MAGIC, sizeof record.szMagic);
            record.dwResult = dwCode;
            record.dwState = QM_PROGRESS_FINISHED;
            QM_LOG(3, "[Conductor] GetProgressInfoInThread nRslt = 0x%x\n", dwCode);
        }
        if (m_dwDestroyed.load(std::memory_order_acquire)) return dwCode;
        return NotifyResult(lpContext, dwMsgId, dwCode, &record, sizeof record);
    }
    // The asynchronous cancel: the object's own type, no fixed-id exception.
    DWORD CancelTaskInThread(DWORD dwOperationType, GUID taskId, DWORD dwVersion, DWORD dwMsgId,
                             void* lpContext, HANDLE hEvent) {
        DWORD dwCode = QM_ERROR(QMERR_NO_COMMAND_PACK);
        if (m_lpCommandPack) {
            dwCode = SendStop(dwVersion, dwOperationType, taskId);
            QM_LOG(1, "[Conductor]CancelTaskInThread result=%d", dwCode);
        }
        return NotifyResult(lpContext, dwMsgId, dwCode, nullptr, 0);
    }

    // Workers of the drive-letter and mount slots. The letter lists are
    // rebuilt without a lock by the thread that calls slot 22.
    DWORD QueryMountInfo(DWORD dwVersion, _UI_MOUNT_INFO* pInfo, DWORD* pCount,
                         DWORD* pConverted = nullptr);
    DWORD GetMountInfoInThread(_UI_MOUNT_INFO* pInfo, DWORD dwCount, DWORD dwVersion, DWORD dwMsgId,
                               void* lpContext, HANDLE hEvent);
    DWORD GetMountCountInThread(DWORD dwVersion, DWORD dwMsgId, void* lpContext, HANDLE hEvent);
    DWORD GetAlreadyMountedLetters();
    void GetUsedDriveLetters();
    bool IsMountedLetter(WCHAR cLetter) const {
        return HasDriveLetter(m_szMountedLetters, m_dwMountedLetterCount, cLetter);
    }
    bool IsUsedLetter(WCHAR cLetter) const {
        return HasDriveLetter(m_szUsedLetters, m_dwUsedLetterCount, cLetter);
    }
    DWORD GetComputerLogicalDrives();
    // True where missing drives A and B leave their letters free for a mount.
    bool GetOSMainVer();

    // Error codes a queue helper answers when the event or the bound call
    // cannot be made.
    struct QueueFailureCodes {
        DWORD dwNoEvent;
        DWORD dwNoCall;
    };

    // Queues (self->*pfnBody)(values..., hEvent) on the shared executor as a
    // call of this object, where self is this object as a C and hEvent a new
    // manual-reset event that keys the call's entry in the map of queued
    // calls: WaitForAllThreadExit waits for the call. Arguments are copied
    // (a reference parameter keeps its object's address, which must then
    // outlive the call). Answers 0, or error 8 when out of memory.
    template <class C, class... Params, class... Values>
    DWORD QueueTrackedCall(DWORD (C::*pfnBody)(Params...), Values&&... values) {
        return QueueTrackedCallOr(
            QueueFailureCodes{QM_ERROR(QMERR_NO_MEMORY), QM_ERROR(QMERR_NO_MEMORY)}, pfnBody,
            std::forward<Values>(values)...);
    }
    template <class C, class... Params, class... Values>
    DWORD QueueTrackedCallOr(QueueFailureCodes codes, DWORD (C::*pfnBody)(Params...),
                             Values&&... values) {
        static_assert(std::is_base_of_v<CUICommonImpl, C>, "a body of this object");
        HANDLE hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        if (!hEvent) return codes.dwNoEvent;
        auto* pBody =
            NewFunctor(static_cast<C*>(this), pfnBody, std::forward<Values>(values)..., hEvent);
        if (!pBody) {
            CloseHandle(hEvent);
            return codes.dwNoCall;
        }
        return m_queuedCalls.Queue(pBody, hEvent) ? 0 : codes.dwNoCall;
    }
    // The same without event or map entry: WaitForAllThreadExit does not wait
    // for the call, but the object's destruction still does.
    template <class C, class... Params, class... Values>
    DWORD QueueUntrackedCall(DWORD (C::*pfnBody)(Params...), Values&&... values) {
        static_assert(std::is_base_of_v<CUICommonImpl, C>, "a body of this object");
        auto* pBody = NewFunctor(static_cast<C*>(this), pfnBody, std::forward<Values>(values)...);
        if (!pBody) return QM_ERROR(QMERR_NO_MEMORY);
        return m_queuedCalls.Queue(pBody, nullptr) ? 0 : QM_ERROR(QMERR_NO_MEMORY);
    }

    // Whether the GUI has given a callback (slot 10).
    bool HasCallback() const { return m_pfnCallback.load(std::memory_order_acquire) != nullptr; }

    // The outcome of a back-end call made on the caller's thread, as the GUI
    // asked for it: message id 0, the result; otherwise the payload {result,
    // 0} goes to the GUI callback and its answer is returned. Without a
    // callback the result itself, so that a refusal does not pass as success.
    DWORD ReportOnCallerThread(DWORD dwResult, DWORD dwMsgId, void* lpContext) {
        if (dwMsgId == 0 || !HasCallback()) return dwResult;
        const _QM_CALL_RESULT payload{dwResult, 0};
        return NotifyCallback(lpContext, dwMsgId, &payload, sizeof payload);
    }

    // Hands the GUI the packet {code, payload size, payload} with the message
    // id; a packet that cannot be made reaches it as null data of size 0.
    // Answers the callback's answer. Called by a queued call, its answer is
    // under way from here on: a WaitForAllThreadExit asked from inside a
    // queued call (another answer) no longer waits for it.
    DWORD NotifyResult(void* lpContext, DWORD dwMsgId, DWORD dwCode, const void* pPayload,
                       DWORD cbPayload) {
        m_queuedCalls.AnswerUnderWay();
        constexpr DWORD cbHeader = sizeof(_QM_NOTIFY_HEADER);
        if (cbPayload > 0xFFFFFFFFu - cbHeader)
            return NotifyCallback(lpContext, dwMsgId, nullptr, 0);
        std::unique_ptr<BYTE[]> pPacket(new (std::nothrow) BYTE[cbHeader + cbPayload]);
        if (!pPacket) return NotifyCallback(lpContext, dwMsgId, nullptr, 0);
        const _QM_NOTIFY_HEADER header{dwCode, cbPayload};
        std::memcpy(pPacket.get(), &header, cbHeader);
        if (cbPayload) std::memcpy(pPacket.get() + cbHeader, pPayload, cbPayload);
        return NotifyCallback(lpContext, dwMsgId, pPacket.get(), cbHeader + cbPayload);
    }

    // The GUI callback from a thread of the object's own (not a queued
    // call): the GUI may drop its last reference inside it; the object is
    // then destroyed on the shared pool once the callback has returned.
    DWORD NotifyFromOwnThread(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
        COwnThreadCall call(&m_queuedCalls);
        return NotifyCallback(lpContext, dwMsgId, pData, dwSize);
    }

    // The progress query of slot 15 for any operation type (features with
    // an operation of their own pass its type), without the progress lock.
    // The task id is not sent: the back end reports by operation type.
    // (Named apart from the schedule editors' slot 33, QueryProgress.)
    DWORD QueryProgressOfType(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwOperationType,
                        DWORD dwVersion, DWORD dwMsgId, void* lpContext) {
        return QueryProgressInto(&info, dwOperationType, dwVersion, dwMsgId, lpContext);
    }

    void StoreProgressCache(const _QM_PROGRESS_INFO& info) {
        CAutoCriticalSection guard(m_progressCacheLock);
        m_ProgressInfo = info;
    }

    ICommandPack* m_lpCommandPack = nullptr;  // own reference, from Init to the destructor
    std::atomic<PFN_UI_CALLBACK> m_pfnCallback{nullptr};
    BYTE m_CommonContext[QM_COMMON_CONTEXT_SIZE] = {};
    DWORD m_dwFlag23 = 0;
    CQueuedCalls m_queuedCalls;  // the map of queued calls and its lock
    WCHAR m_szUsedLetters[26] = {};
    DWORD m_dwUsedLetterCount = 0;
    WCHAR m_szMountedLetters[26] = {};
    DWORD m_dwMountedLetterCount = 0;
    DWORD m_dwHasDriveA = 0;
    DWORD m_dwHasDriveB = 0;
    std::atomic<DWORD> m_dwDestroyed{0};  // 1 once destruction has begun
    // Run by the last Release before the object's calls are waited for: a
    // feature whose call waits on something ends that wait here.
    void (*m_pfnLastReleaseHook)(void* pObject) = nullptr;

private:
    void RunLastReleaseHook() {
        if (m_pfnLastReleaseHook) m_pfnLastReleaseHook(this);
    }
    static void DestroyObject(void* pObject) { static_cast<CUICommonImpl*>(pObject)->DestroyNow(); }
    void DestroyNow() {
        m_dwDestroyed.store(1, std::memory_order_release);
        m_queuedCalls.PrepareDestroy();
        delete this;
    }

    // The progress query into the caller's record, taken by its address.
    DWORD QueryProgressInto(_QM_PROGRESS_INFO* pInfo, DWORD dwOperationType, DWORD dwVersion,
                            DWORD dwMsgId, void* lpContext) {
        if (!m_lpCommandPack) return QMMakeResult(0x2AA, QMERR_NO_COMMAND_PACK);
        if (dwMsgId != 0)
            return QueueTrackedCallOr(QueueFailureCodes{QMMakeResult(0x2B0, QMERR_NO_MEMORY),
                                                        QMMakeResult(0x2C0, QMERR_NO_MEMORY)},
                                      &CUICommonImpl::GetProgressInfoInThread, dwOperationType,
                                      dwVersion, dwMsgId, lpContext);
        if (IsNullAddress(pInfo)) return QM_ERROR(QMERR_INVALID);
        const DWORD dwCode = AskProgress(dwVersion, dwOperationType, pInfo);
        if (QMSucceeded(dwCode)) StoreProgressCache(*pInfo);
        return dwCode;
    }
    DWORD AskProgress(DWORD dwVersion, DWORD dwOperationType, _QM_PROGRESS_INFO* pRecord) {
        const _QM_REQ_HEADER header{dwVersion, QM_PROGRESS_INFO_SIZE};
        return m_lpCommandPack->GetProgressInfo(&header, dwOperationType, pRecord, 0);
    }
    DWORD SendStop(DWORD dwVersion, DWORD dwOperationType, const GUID& taskId) {
        const _QM_CANCEL_REQUEST request{0, taskId};
        return m_lpCommandPack->Stop(dwVersion, dwOperationType, &request, 0);
    }
    void MarkProgressCancelled() {
        CAutoCriticalSection guard(m_progressCacheLock);
        m_ProgressInfo.dwResult = QM_ERROR(QMERR_CANCELLED);
        m_ProgressInfo.dwState = QM_PROGRESS_FINISHED;
    }

    _QM_PROGRESS_INFO m_ProgressInfo QM_GUARDED_BY(m_progressCacheLock) = {};
    mutable CCritSec m_progressCacheLock;  // guards the cache only; a leaf lock
    CCritSec m_progressLock;
    DWORD m_dwCreationTick = 0;
};

#include "base/CUICommonImplNet.inl"
