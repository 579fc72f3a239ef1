// CConductor: the root object. It loads and connects the command pack (the
// back end), registers the back-end callback, keeps the common context that
// every feature object receives, holds the creator map and the GUI send
// function. Init, Uninit and the destructor run on the GUI's thread, which
// calls nothing else meanwhile; the GUI send function is guarded by m_lock
// (exclusive to replace it, shared to use or hand it on; a send replacing it
// does so under its shared hold).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "IConductor.h"
#include "ICommandPack.h"
#include "base/CInterfaceImpl.h"
#include "frame/CreatorMap.h"
#include "frame/CreatorTable.h"
#include "frame/QuestionRegistry.h"
#include "frame/RWLock.h"
#include "frame/Thread.h"

class CVirtualDisk;
class CVirtualDiskAgent;
class CDeployTask;
// Deletes the deploy client where its class is complete.
struct CDeployTaskDeleter {
    void operator()(CDeployTask* p) const;
};

// The back end's questions arrive here on the back end's threads; the
// context is the root object that registered it.
DWORD ConductorCallBackFunc(DWORD dwCommand, UINT64 u64Param1, DWORD dwParam2, void* lpContext,
                            UINT64 u64Param3, DWORD* pInOut);

class CConductor;
// The one place where the root object calls the GUI send function: under the
// root object's lock held shared, and only while a send function is set and
// the closing flag is clear (error 793 otherwise). A send function that
// throws answers error 793 too.
DWORD UISendMsg(CConductor* pRoot, UINT64 u64Context, DWORD dwMsgId, void* pPayload,
                DWORD dwPayloadSize);

class CConductor : public CInterfaceImpl<IConductor> {
public:
    CConductor();
    CConductor(const CConductor&) = delete;
    CConductor& operator=(const CConductor&) = delete;

    // slot 2
    // The last Release made from inside a back-end question on this thread
    // (the GUI letting the root go from its send function) cannot destroy
    // the object under that question: the open questions are released and
    // the question destroys the object once it has left it.
    DWORD Release() override;
    DWORD QueryInterface(DWORD dwTypeId, void** ppOut) override {
        return CreateObject(dwTypeId, ppOut);
    }
    DWORD CreateObject(DWORD dwTypeId, void** ppOut);

    DWORD Init(DWORD dwMode, const WCHAR* pszConnectName, DWORD dwConnectValue) override;  // 4
    DWORD Uninit() override;                                                               // 5
    DWORD ForwardEngineCall(UINT64 a, UINT64 b) override;                                  // 6
    void SetSendMsgFunc(PFN_UI_CALLBACK pfnSendMsg) override;                              // 7
    DWORD SetReplyCode1(_QM_CONDUCTOR_MSG* pMsg) override;                                 // 8
    DWORD SetReplyCode9(_QM_CONDUCTOR_MSG* pMsg) override;                                 // 9
    DWORD SetReplyCode3(_QM_CONDUCTOR_MSG* pMsg) override;                                 // 10
    DWORD SetReplyCancel(_QM_CONDUCTOR_MSG* pMsg, IUICommon* pObject) override;            // 11
    DWORD SetReplyCode4Or5(_QM_CONDUCTOR_MSG* pMsg, DWORD dwFlag) override;                // 12
    DWORD SetReplyCode6Or7(_QM_CONDUCTOR_MSG* pMsg, DWORD dwFlag) override;                // 13
    DWORD SetReplyCode8(_QM_CONDUCTOR_MSG* pMsg) override;                                 // 14
    DWORD StartPreOSTask(IUICommon** ppObject, BYTE* pRequestCopy) override;               // 15
    DWORD ResolveHostName(const WCHAR* pszName, WCHAR* pszOut) override;                   // 16
    DWORD GetIPAddrByHostName(const WCHAR* pszName, WCHAR* pszOut) override;               // 17
    DWORD ForwardEngineQuery(void* a, void* b, int32_t n) override;                        // 18
    DWORD SendPathWithOption(const WCHAR* pszPath, DWORD dwOption) override;               // 19
    DWORD SendPath(const WCHAR* pszPath) override;                                         // 20
    DWORD GetContext(void* pContext) override;                                             // 21
    DWORD StartDeployTask(IUICommon** ppObject, bool* pbIsBackup) override;                // 22
    DWORD OnDeployTaskFinished() override;                                                 // 23
    DWORD QueryDeployState(bool* pbCanStartRestore) override;                              // 24
    DWORD GetDeployFlag(bool* pbServerLost) override;                                      // 25
    DWORD StartDeployRestoreTask() override;                                               // 26
    // slot 27
    DWORD StartDeployBackupTask(bool bOptionBit, bool bSystemBackup,
                                const std::vector<_UI_PARTITION_INFO>* pPartitions) override;
    DWORD SetBackupTaskImageFullPath(const WCHAR* pszPath) override;           // 28
    DWORD UpdateClientState(DWORD dwState) override;                           // 29
    DWORD GetDeployImageFile(_UI_NET_PATH* pImageFile) override;               // 30
    DWORD FinishDeployTask(DWORD dwResult) override;                           // 31
    DWORD RequestAndReloadContext() override;                                  // 32
    DWORD RequestNoData() override;                                            // 33
    DWORD Reserved34() override;                                               // 34
    DWORD ReleaseReply(_QM_CONDUCTOR_MSG* pMsg) override;                      // 35
    DWORD SetClosing() override;                                               // 36
    DWORD SubmitNamedRequest(const WCHAR* pszText) override;                   // 37
    DWORD SubmitNamedFlagRequest(const WCHAR* pszText, BYTE bFlag) override;   // 38
    DWORD RefreshDiskList() override;                                          // 39
    DWORD QueryDiskState(DWORD dwDiskNo, DWORD* pdwState) override;            // 40
    DWORD QueryEngineValueA() override;                                        // 41
    DWORD QueryEngineValueB() override;                                        // 42
    DWORD GetErrorText(DWORD dwCode, DWORD dwSize, char* pszBuffer) override;  // 43

    // --- The pre-OS task's steps (slot 15), on the caller's thread.
    // The boot-item engine's step (slots 4, 6 only after 4 succeeded, 5);
    // error 5 without the engine object.
    DWORD CallBootItem();
    // Writes the letter of the partition that now holds the image over the
    // image path's drive letter, when the request asks for it (option bit
    // 8) and the drive and the partition are found; else nothing changes.
    void CheckPreOSTargetDrive(BYTE* pRequest);
    // True when the restore's destination disk is in the live disk list.
    bool CheckRecoverDataValid(const BYTE* pRequest);
    // True when a disk of the agent's live list carries the signature.
    static bool IsDiskValid(CVirtualDiskAgent* pAgent, DWORD dwSignature);
    // True when the image's layout can be read, or the path is a network one.
    bool IsFileValid(const BYTE* pRequest);

    // Fetches the common context from the back end into the root object's
    // own copy (stamp 15000); error 773 without a command pack.
    DWORD FetchContext();

    // For the library's own code and its tests.
    ICommandPack* CommandPack() const { return m_lpCommandPack.load(std::memory_order_acquire); }
    const BYTE* CommonContext() const { return m_CommonContext; }
    size_t CreatorCount() const { return m_creatorMap.Size(); }
    bool IsClosing() const { return m_dwClosing.load() != 0; }
    const CCreatorMap& Creators() const { return m_creatorMap; }
    // Back-end questions registered now (on their way to the GUI or waiting).
    size_t PendingQuestions() const { return m_questions.Count(); }
    CDeployTask* DeployClient() const { return m_pDeployTask.get(); }
    // Tests only: a row that Init registers after the table's rows and that
    // CreateObject consults when the table has no row for the id.
    void AddCreatorRowForTest(const CreatorRow& row) { m_testRows.push_back(row); }

protected:
    ~CConductor() override;

private:
    friend DWORD UISendMsg(CConductor*, UINT64, DWORD, void*, DWORD);
    friend DWORD ConductorCallBackFunc(DWORD, UINT64, DWORD, void*, UINT64, DWORD*);

    // The question of ConductorCallBackFunc, from its record on: sent to the
    // GUI, waited for, answered as a result code for the back end.
    DWORD AskGui(DWORD dwCommand, UINT64 u64Param1, DWORD dwParam2, UINT64 u64Param3,
                 DWORD* pInOut);
    // A reply slot: answers a registered, open question with a reply code
    // (none for bSetCode false); error 581 for any other record.
    DWORD Reply(_QM_CONDUCTOR_MSG* pMsg, bool bSetCode, DWORD dwReplyCode);
    // Leaves the destruction to the outermost question of this object asked
    // on the calling thread; false when there is none.
    bool DeferDestructionToQuestion();
    // Takes the object's queued calls out of the shared queue and hands
    // them to its slot 19, which forgets them.
    void CancelQueuedCallsOf(IUICommon* pObject);
    // The row of an id: the table's, else a test row; null without one.
    const CreatorRow* FindRow(DWORD dwTypeId) const;
    // Slot 15 after the data was fetched: the task of that kind handed to
    // the back end, and the object that follows it made into *ppMade.
    DWORD RunPreOSTask(BYTE* pData, DWORD cbData, DWORD dwKind, BYTE* pRequestCopy,
                       IUICommon** ppMade);
    // The walk of a batch of restore requests: each corrected and checked.
    DWORD CheckPreOSBatch(BYTE* pData, DWORD cbData, BYTE* pRequestCopy);
    // A feature object of interface I made through CreateObject.
    template <class I>
    DWORD CreateFeature(IUICommon** ppMade);
    // Id 31: the policy manager, made without a creator.
    DWORD CreatePolicyManager(void** ppOut);
    // Slot 4's steps up to the registration; the code they end with.
    DWORD ConnectBackEnd(DWORD dwMode, const WCHAR* pszConnectName, DWORD dwConnectValue);
    // Fills the connect record; error 522 for an unknown mode, 581 for a
    // name that does not fit its field exactly.
    DWORD BuildConnectInfo(DWORD dwMode, const WCHAR* pszConnectName, DWORD dwConnectValue,
                           _CONNECT_INFO& info);
    // Registers the creators of every object-type id; false on the first
    // that fails.
    bool RegisterCreators();
    // Asks the back end for the common context into pBuffer (4716 bytes).
    DWORD RequestContext(DWORD dwStamp, void* pBuffer);
    // Logs the failure and asks the agent services to restart.
    void RestartAgentServices(DWORD dwCode);
    // The command pack, made from "CmdPack" (not connected) when none is
    // held yet; null when it cannot be made. Concurrent callers make one.
    ICommandPack* EnsureCommandPack();
    // The process-wide disk list, made with this root's command pack when
    // none exists yet; null without either.
    CVirtualDisk* DiskList();

    CRWLock m_lock;
    // Owned. Set once (by Init or slot 6, under m_packLock) and kept until
    // the destructor; read without a lock.
    std::atomic<ICommandPack*> m_lpCommandPack{nullptr};
    CCritSec m_packLock;
    CCreatorMap m_creatorMap;
    BYTE m_CommonContext[QM_COMMON_CONTEXT_SIZE] = {};
    // Replaced under m_lock held exclusively, or by a send that holds it
    // shared; read under m_lock held shared.
    std::atomic<PFN_UI_CALLBACK> m_pfnSendMsg{nullptr};
    std::atomic<DWORD> m_dwClosing{0};
    CQuestionRegistry m_questions;
    // The network deployment client (slots 22-31), made and destroyed with
    // the root object.
    std::unique_ptr<CDeployTask, CDeployTaskDeleter> m_pDeployTask;
    std::vector<CreatorRow> m_testRows;
};

// A new object of interface I made by the root object's creator of dwTypeId
// (I's own id for 0) into pOut, and returned; null when there is none.
template <class I>
I* GetTypedCreatorObject(const CConductor& root, I*& pOut, DWORD dwTypeId) {
    FindCreator<I>(root.Creators(), pOut, dwTypeId);
    return pOut;
}
