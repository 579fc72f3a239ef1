/*
 * Brings the root object up and down and forwards the deployment slots. Init obtains the command
 * pack, connects it, registers the callback, fetches the common context and only then registers
 * the creators; a failure goes to the agent restart, except one in the creator registration. The
 * pack pointer is shared by these steps and outlives Uninit, which only disconnects. The
 * deployment slots pass their arguments to m_pDeployTask, and StartDeployTask also settles which
 * of two new objects the caller receives.
 */
#include "frame/Conductor.h"
#include "frame/Executor.h"

#include <cstring>
#include <new>
#include <string>

#include "IUIDiskBackup.h"
#include "IUIDiskRestore.h"
#include "Platform.h"
#include "bootmedia/DeployTask.h"
#include "disk/VirtualDisk.h"
#include "frame/CodeLog.h"
#include "frame/CommandPackLoader.h"
#include "frame/EngineLoader.h"
#include "frame/ErrorText.h"

namespace {

// The wait follows every failed attempt, the last one included, so a pack that cannot connect
// holds Init for at least 9 seconds.
constexpr DWORD kConnectAttempts = 3;
constexpr DWORD kConnectRetryMs = 3000;

typedef DWORD (*PFN_AGENT_START)(int);

}  // namespace

CConductor::CConductor() : m_pDeployTask(new CDeployTask) {
    // Feature objects run their background calls on the shared pool.
    CExecutorPool::GetShared().StartIfNotStarted(5);
}

CConductor::~CConductor() {
    // The deploy client's heartbeat is joined and what it holds let go first.
    m_pDeployTask.reset();
    // The GUI may have called Uninit already; the back end is told again.
    Uninit();
    // A question still on its way ends (unanswered) before the root it
    // belongs to goes away.
    m_questions.ShutAndWait();
    // Released last, because Uninit above still disconnects through it.
    if (ICommandPack* pPack = m_lpCommandPack.exchange(nullptr)) pPack->Release();
}

DWORD CConductor::Init(DWORD dwMode, const WCHAR* pszConnectName, DWORD dwConnectValue) {
    DWORD code;
    try {
        code = ConnectBackEnd(dwMode, pszConnectName, dwConnectValue);
        // Creators are registered only once the back end has answered. If one fails, the
        // connection and the rows already added are undone, and this return skips both the agent
        // restart and the disk reload.
        if (QMSucceeded(code) && !RegisterCreators()) {
            CommandPack()->Disconnect();
            m_creatorMap.Clear();
            return QM_ERROR(QMERR_REGISTER);
        }
    } catch (const std::bad_alloc&) {
        code = QM_ERROR(QMERR_ALLOC);
    }
    // Reached with a refused mode or name as well as with a failed connection.
    if (!QMSucceeded(code)) RestartAgentServices(code);
    // The process-wide disk list, made with this command pack on first use,
    // reloads once (its answer is not used). Mode 11 does not reload, and a
    // refused mode sends nothing at all.
    if (CVirtualDisk* pDiskList = DiskList()) {
        // The test looks at the mode and not at the code, so the reload is also asked for after a
        // failed connection.
        if (dwMode == CONDUCTOR_MODE_CONNECT || dwMode == CONDUCTOR_MODE_CONNECT_KIND4)
            pDiskList->ReloadDisks(0);
    }
    return code;
}

DWORD CConductor::ConnectBackEnd(DWORD dwMode, const WCHAR* pszConnectName, DWORD dwConnectValue) {
    ICommandPack* pPack = EnsureCommandPack();
    if (!pPack) {
        DWORD code = QM_ERROR(QMERR_NO_CMDPACK_MODULE);
        WriteHistoryLog(u"%S %u RET=%X\n", SourceBaseName(__FILE__), static_cast<DWORD>(__LINE__), code);
        return code;
    }

    _CONNECT_INFO info;
    // Built before any state changes: a refused mode or name returns with the closing flag
    // untouched and no connection tried.
    DWORD code = BuildConnectInfo(dwMode, pszConnectName, dwConnectValue, info);
    if (!QMSucceeded(code)) return code;

    // A set closing flag makes UISendMsg refuse, so it is cleared before the back end can ask
    // questions.
    m_dwClosing.store(0);
    if (dwMode != CONDUCTOR_MODE_NO_CONNECT) {
        for (DWORD attempt = 0; attempt < kConnectAttempts; ++attempt) {
            code = pPack->Connect(&info);
            if (QMSucceeded(code)) break;
            Sleep(kConnectRetryMs);
        }
        if (!QMSucceeded(code)) return code;
        // The callback gets this object as its context and is registered only after a successful
        // connection.
        pPack->RegisterCallback(&ConductorCallBackFunc, this);
    }
    // The context is fetched in the mode without a connection too.
    return FetchContext();
}

DWORD CConductor::BuildConnectInfo(DWORD dwMode, const WCHAR* pszConnectName, DWORD dwConnectValue,
                                   _CONNECT_INFO& info) {
    std::memset(&info, 0, sizeof info);
    switch (dwMode) {
        case CONDUCTOR_MODE_CONNECT:
        case CONDUCTOR_MODE_NO_CONNECT:
            info.dwKind = 0;
            break;
        case CONDUCTOR_MODE_CONNECT_KIND4:
            info.dwKind = 4;
            break;
        default:
            return QM_ERROR(QMERR_BAD_MODE);
    }
    if (!pszConnectName) {
        // Without a name, dwValue and dwMode keep the zeros of the memset.
        info.dwNameFlag = 2;
        return 0;
    }
    // A name that cannot be held whole would connect to another name: refused.
    std::string narrow;
    // A length equal to the field size is refused too, since the copy below includes the
    // terminator.
    if (!WideToUtf8Exact(WideView(pszConnectName), narrow) || narrow.size() >= sizeof info.szName)
        return QM_ERROR(QMERR_INVALID);
    info.dwNameFlag = 0;
    std::memcpy(info.szName, narrow.c_str(), narrow.size() + 1);
    info.dwValue = dwConnectValue;
    info.dwMode = dwMode;
    return 0;
}

void CConductor::RestartAgentServices(DWORD dwCode) {
    QM_LOG(1, "[Conductor] CConductor::Init failed (0x%x), restarting the agent services\n",
           dwCode);
    // The function is looked up at run time, so a missing module or export just skips the restart.
    auto pfnStart = reinterpret_cast<PFN_AGENT_START>(GetProcFromModule("RODezid.dll", "Start"));
    if (pfnStart) pfnStart(0);
}

ICommandPack* CConductor::EnsureCommandPack() {
    // The first look avoids the lock once a pack exists; the second, under the lock, keeps two
    // callers from making one each.
    if (ICommandPack* pPack = CommandPack()) return pPack;
    CAutoCriticalSection guard(m_packLock);
    ICommandPack* pPack = CommandPack();
    if (!pPack) {
        pPack = CreateCommandPackObject("CmdPack");
        // A failed creation stores null, so a later call tries again.
        m_lpCommandPack.store(pPack, std::memory_order_release);
    }
    return pPack;
}

CVirtualDisk* CConductor::DiskList() {
    return CVirtualDisk::GetInstance(CommandPack());
}

DWORD CConductor::Uninit() {
    // The pack is disconnected but kept, so another Init connects the same object again.
    if (ICommandPack* pPack = CommandPack()) pPack->Disconnect();
    m_creatorMap.Clear();
    return 0;
}

DWORD CConductor::FetchContext() {
    return RequestContext(QM_CONTEXT_STAMP, m_CommonContext);
}

DWORD CConductor::RequestContext(DWORD dwStamp, void* pBuffer) {
    ICommandPack* pPack = CommandPack();
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // {version stamp, size of the context, 0}
    const DWORD header[3] = {dwStamp, QM_COMMON_CONTEXT_SIZE, 0};
    return pPack->GetCommonContext(header, pBuffer, 0);
}

DWORD CConductor::GetErrorText(DWORD dwCode, DWORD dwSize, char* pszBuffer) {
    // Answers 1 or 0 for success or failure, unlike the result codes of the other slots, where 0
    // is success.
    return ::GetErrorText(dwCode, dwSize, pszBuffer) ? 1 : 0;
}

// The deployment client's slots (22 to 31): forwards to the client, which
// the root object holds for its whole life. The reserved slot 34.
DWORD CConductor::StartDeployTask(IUICommon** ppObject, bool* pbIsBackup) {
    if (!ppObject || !pbIsBackup) return QM_ERROR(QMERR_INVALID);
    *ppObject = nullptr;
    void* pRestore = nullptr;
    void* pBackup = nullptr;
    // Both objects are made up front because the deploy client decides which kind the task needs.
    // The codes are not looked at; a creation that sets no object leaves its pointer null.
    CreateObject(3, &pRestore);  // the disk restore object
    CreateObject(1, &pBackup);   // the disk backup object
    auto* pRestoreObj = static_cast<IUIDiskRestore*>(pRestore);
    auto* pBackupObj = static_cast<IUIDiskBackup*>(pBackup);
    *pbIsBackup = false;
    const DWORD code = m_pDeployTask->StartDeployTask(pRestoreObj, pBackupObj, pbIsBackup);
    // On failure the caller gets no object: both are released and *ppObject stays null.
    if (QMErrorNumber(code) != 0) {
        if (pRestoreObj) pRestoreObj->Release();
        if (pBackupObj) pBackupObj->Release();
        return code;
    }
    // The chosen object's reference passes to the caller and the other one is released here.
    if (*pbIsBackup) {
        *ppObject = pBackupObj;
        if (pRestoreObj) pRestoreObj->Release();
    } else {
        *ppObject = pRestoreObj;
        if (pBackupObj) pBackupObj->Release();
    }
    return code;
}
DWORD CConductor::OnDeployTaskFinished() {
    return m_pDeployTask->OnDeployTaskFinished();
}
DWORD CConductor::QueryDeployState(bool* pbCanStartRestore) {
    return m_pDeployTask->IsCanStartRestoreTask(pbCanStartRestore);
}
DWORD CConductor::GetDeployFlag(bool* pbServerLost) {
    return m_pDeployTask->IsServerLost(pbServerLost);
}
DWORD CConductor::StartDeployRestoreTask() {
    return m_pDeployTask->StartDeployRestoreTask();
}
DWORD CConductor::StartDeployBackupTask(bool bOptionBit, bool bSystemBackup,
                                        const std::vector<_UI_PARTITION_INFO>* pPartitions) {
    // Stands in for a null list, so the client gets a valid reference; being static, it stays
    // valid after the call.
    static const std::vector<_UI_PARTITION_INFO> kNone;
    return m_pDeployTask->StartDeployBackupTask(bOptionBit, bSystemBackup,
                                                pPartitions ? *pPartitions : kNone, this);
}
DWORD CConductor::SetBackupTaskImageFullPath(const WCHAR* pszPath) {
    return m_pDeployTask->SetBackupTaskImageFullPath(pszPath);
}
DWORD CConductor::UpdateClientState(DWORD dwState) {
    return m_pDeployTask->UpdateClientState(dwState);
}
DWORD CConductor::GetDeployImageFile(_UI_NET_PATH* pImageFile) {
    return m_pDeployTask->GetTaskImageFile(pImageFile);
}
DWORD CConductor::FinishDeployTask(DWORD dwResult) {
    return m_pDeployTask->FinishDeployTask(dwResult);
}
DWORD CConductor::Reserved34() {
    return QM_ERROR(QMERR_NOT_SUPPORTED);
}
