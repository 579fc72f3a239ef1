// The GUI message bridge: the back end's questions reach the GUI through its
// send function as message 0xDFFFFFFF; the asking thread waits until the GUI
// answers through a reply slot (8 to 14) or releases the question (slot 35).
// Questions run on the back end's threads, several at once; each has its own
// record and event, registered with the root object while it lives.
#include <new>

#include "frame/CodeLog.h"
#include "frame/Conductor.h"
#include "frame/EventHandle.h"
#include "frame/Executor.h"

namespace {

// What the back end gets for each reply code; three answers share error
// number 1 and differ in their line part only, so the whole codes are kept.
constexpr DWORD kReplyResults[] = {
    0x0521731C,  // 0: released without an answer (error 796)
    0,           // 1
    0x03A17029,  // 2: cancel (error 41)
    0,           // 3
    0x04017001,  // 4
    0x0431701F,  // 5 (error 31)
    0,           // 6
    0x04C17001,  // 7
    0x04917001,  // 8
    0x04F17112,  // 9 (error 274)
};

DWORD ReplyResult(DWORD dwReplyCode) {
    constexpr DWORD kCount = sizeof(kReplyResults) / sizeof(kReplyResults[0]);
    return kReplyResults[dwReplyCode < kCount ? dwReplyCode : 0];
}

// The questions the calling thread is asking, innermost first (a GUI may
// make the back end ask again from inside its send function).
struct AskFrame {
    const CConductor* pRoot;
    AskFrame* pOuter;
    bool bDestroyRoot;  // the root was let go inside this question
};
thread_local AskFrame* t_pAskFrames = nullptr;

}  // namespace

DWORD CConductor::Release() {
    if (!ReleaseReference()) return 0;
    if (DeferDestructionToQuestion()) {
        // Nothing will answer the open questions of an object let go.
        m_questions.Shut();
        return 0;
    }
    delete this;
    return 0;
}

bool CConductor::DeferDestructionToQuestion() {
    AskFrame* pOutermost = nullptr;
    for (AskFrame* p = t_pAskFrames; p; p = p->pOuter)
        if (p->pRoot == this) pOutermost = p;
    if (!pOutermost) return false;
    pOutermost->bDestroyRoot = true;
    return true;
}

DWORD ConductorCallBackFunc(DWORD dwCommand, UINT64 u64Param1, DWORD dwParam2, void* lpContext,
                            UINT64 u64Param3, DWORD* pInOut) {
    QM_LOG(1, "[Conductor] ConductorCallBackFunc entry , uCommand = 0x%x , lpContext = 0x%x\n",
           dwCommand, static_cast<DWORD>(reinterpret_cast<uintptr_t>(lpContext)));
    if (!lpContext) return QM_ERROR(QMERR_NO_CONTEXT);
    return static_cast<CConductor*>(lpContext)->AskGui(dwCommand, u64Param1, dwParam2, u64Param3,
                                                       pInOut);
}

DWORD CConductor::AskGui(DWORD dwCommand, UINT64 u64Param1, DWORD dwParam2, UINT64 u64Param3,
                         DWORD* pInOut) {
    CEventHandle event;
    if (!event.GetHandle()) return QM_ERROR(QMERR_NO_MEMORY);

    _QM_CONDUCTOR_MSG msg;
    msg.dwCommand = dwCommand;
    msg.dwReplyCode = QM_REPLY_NONE;
    msg.u64Param1 = u64Param1;
    msg.dwParam2 = dwParam2;
    msg.u64Param3 = u64Param3;
    msg.dwInOut = pInOut ? *pInOut : 0;
    msg.pEvent = &event;
    // The event starts signalled: cleared before the GUI can see the record.
    event.Wait();
    if (!m_questions.Add(&msg, &event)) return QM_ERROR(QMERR_CLOSING);

    QM_LOG(1, "[Conductor] ConductorCallBackFunc invoke UISendMsg \n");
    AskFrame frame{this, t_pAskFrames, false};
    t_pAskFrames = &frame;
    UINT64 u64Address = reinterpret_cast<UINT64>(&msg);
    DWORD result = UISendMsg(this, 0, QM_MSG_BACKEND_QUESTION, &u64Address, sizeof u64Address);
    // An answer given inside the send function left the event signalled.
    if (result == 0) event.Wait();
    // No reply reaches the record from here on; what the GUI wrote into it
    // before its reply is visible now.
    m_questions.Remove(&msg);
    t_pAskFrames = frame.pOuter;
    if (result == 0) result = ReplyResult(msg.dwReplyCode);
    event.Set();
    if (pInOut) *pInOut = msg.dwInOut;
    QM_LOG(1, "[Conductor] ConductorCallBackFunc leave\n");
    // Let go inside this question: destroyed now that the question has left
    // it (the other questions were released and are waited for).
    if (frame.bDestroyRoot) delete this;
    return result;
}

DWORD UISendMsg(CConductor* pRoot, UINT64 u64Context, DWORD dwMsgId, void* pPayload,
                DWORD dwPayloadSize) {
    CSharedLockGuard guard(pRoot->m_lock);
    const PFN_UI_CALLBACK pfnSendMsg = pRoot->m_pfnSendMsg.load(std::memory_order_acquire);
    if (!pfnSendMsg || pRoot->m_dwClosing.load() != 0) return QM_ERROR(QMERR_CLOSING);
    try {
        return pfnSendMsg(reinterpret_cast<void*>(u64Context), dwMsgId, pPayload, dwPayloadSize);
    } catch (...) {
        // The GUI could not take the message.
        return QM_ERROR(QMERR_CLOSING);
    }
}

void CConductor::SetSendMsgFunc(PFN_UI_CALLBACK pfnSendMsg) {
    // Called from inside a send (the GUI calling back into the root object),
    // the function is replaced at once: waiting for the other threads' sends
    // would hang when one of them does the same. Those sends go on with the
    // function they had. Any other caller waits until no send is running.
    if (m_lock.IsHeldByThisThread()) {
        m_pfnSendMsg.store(pfnSendMsg, std::memory_order_release);
        return;
    }
    CExclusiveLockGuard guard(m_lock);
    m_pfnSendMsg.store(pfnSendMsg, std::memory_order_release);
}

DWORD CConductor::SetClosing() {
    m_dwClosing.store(1);
    return 0;
}

DWORD CConductor::Reply(_QM_CONDUCTOR_MSG* pMsg, bool bSetCode, DWORD dwReplyCode) {
    if (!pMsg || !m_questions.Answer(pMsg, bSetCode, dwReplyCode)) return QM_ERROR(QMERR_INVALID);
    return 0;
}

DWORD CConductor::SetReplyCode1(_QM_CONDUCTOR_MSG* pMsg) {
    return Reply(pMsg, true, QM_REPLY_CODE1);
}
DWORD CConductor::SetReplyCode9(_QM_CONDUCTOR_MSG* pMsg) {
    return Reply(pMsg, true, QM_REPLY_CODE9);
}
DWORD CConductor::SetReplyCode3(_QM_CONDUCTOR_MSG* pMsg) {
    return Reply(pMsg, true, QM_REPLY_CODE3);
}
DWORD CConductor::SetReplyCode4Or5(_QM_CONDUCTOR_MSG* pMsg, DWORD dwFlag) {
    return Reply(pMsg, true, dwFlag ? QM_REPLY_CODE5 : QM_REPLY_CODE4);
}
DWORD CConductor::SetReplyCode6Or7(_QM_CONDUCTOR_MSG* pMsg, DWORD dwFlag) {
    return Reply(pMsg, true, dwFlag ? QM_REPLY_CODE7 : QM_REPLY_CODE6);
}
DWORD CConductor::SetReplyCode8(_QM_CONDUCTOR_MSG* pMsg) {
    return Reply(pMsg, true, QM_REPLY_CODE8);
}
DWORD CConductor::ReleaseReply(_QM_CONDUCTOR_MSG* pMsg) {
    return Reply(pMsg, false, 0);
}

DWORD CConductor::SetReplyCancel(_QM_CONDUCTOR_MSG* pMsg, IUICommon* pObject) {
    if (!pMsg || !m_questions.IsOpen(pMsg)) return QM_ERROR(QMERR_INVALID);
    // Without an object nothing leaves the queue: a feature object's calls
    // may leave it only together with their entries in its own map.
    if (pObject) CancelQueuedCallsOf(pObject);
    return Reply(pMsg, true, QM_REPLY_CANCEL);
}

void CConductor::CancelQueuedCallsOf(IUICommon* pObject) {
    // A feature object tags its queued calls with its own address; the
    // address of its IUICommon part is the same in a chain of single bases,
    // and both are accepted.
    const void* pCommon = pObject;
    const void* pWhole = dynamic_cast<const void*>(pObject);
    CExecutorPool::Selection selection = [pCommon, pWhole](const FunctorExecutor<unsigned int>*,
                                                           const void* pOwner) {
        return pOwner && (pOwner == pCommon || pOwner == pWhole);
    };
    // The calls are deleted only after the object has forgotten them: until
    // then no other call can be given one of their addresses, which the
    // object would take for one of these and forget instead.
    std::vector<FunctorExecutor<unsigned int>*> taken;
    try {
        CExecutorPool::GetShared().TakeQueued(&taken, &selection);
    } catch (const std::bad_alloc&) {
        // Nothing was taken out: the queue is as it was.
        taken.clear();
    }
    std::vector<void*> removed;
    try {
        removed.assign(taken.begin(), taken.end());
    } catch (const std::bad_alloc&) {
        // Each call forgets its own entry as it is deleted.
        removed.clear();
    }
    pObject->RemoveExecutorList(removed);
    for (FunctorExecutor<unsigned int>* pCall : taken) delete pCall;
}
