// The deployment client's exchange with the server: connecting, the
// questions and their answers, progress, the heartbeat and the finish.
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Clock.h"
#include "Format.h"
#include "CommandLine.h"
#include "HostLookup.h"
#include "ITaskXML.h"
#include "IUIDiskBackup.h"
#include "IUIDiskRestore.h"
#include "Network.h"
#include "QMResult.h"
#include "Process.h"
#include "bootmedia/DeployTask.h"
#include "bootmedia/TaskXML.h"
#include "frame/CodeLog.h"
#include "frame/Conductor.h"
#include "frame/EngineLoader.h"
#include "imaging/DiskBackup.h"
#include "imaging/DiskRestore.h"

namespace {

// Runs the client's side of a deployment: it finds the server, asks which task this machine has,
// loads the task document and reports state and progress. StartDeployTask comes first and sets up
// what the other steps need. Ask sends a question and waits; the answer arrives on the transmit
// engine's thread, where OnRecvData stores it under m_answerLock and releases m_answerSemaphore.
// m_lock serialises starting and asking, while m_heldLock and m_docLock guard the held objects and
// the document. A heartbeat thread cancels the held task once its messages have failed for too
// long.
constexpr DWORD kLogLevel = 3;
constexpr UINT kSwHide = 0;
// The whole code of an engine module that cannot be loaded.
constexpr DWORD kModuleMissing = 0x12D17002;
// The heartbeat looks at its stop flag this often while it sleeps.
constexpr DWORD kHeartbeatStepMs = 100;

// Gets a creator from the module and has it make the object. *pdwCode reports on the creator
// alone, so a null result with a good code means that the creator was of another type or id, or
// made nothing.
template <class I>
I* LoadChannelObject(const char* pszModule, DWORD dwObjectId, DWORD* pdwCode) {
    IQmCreator* pCreator = nullptr;
    DWORD code = CallModuleFactory(pszModule, dwObjectId, &pCreator);
    // Just a not-found without a creator is replaced; other codes reach the caller as they are.
    if (QMErrorNumber(code) == QMERR_NOT_FOUND && !pCreator) code = kModuleMissing;
    if (pdwCode) *pdwCode = code;
    if (QMErrorNumber(code) != 0 || !pCreator) {
        QMWriteLog(1, QM_LOG_MODULE, u"Failed to Load lib (Err=0x%x) %S", code, pszModule);
        if (pCreator) pCreator->Release();
        return nullptr;
    }
    I* pObject = nullptr;
    // Both the interface type and the object id must match before the creator is used, so a
    // mismatch gives null instead of a wrongly typed pointer.
    if (auto* pTyped = dynamic_cast<CQmBaseCreator<I>*>(pCreator)) {
        if (pTyped->GetObjectId() == dwObjectId) pObject = pTyped->CreateObject();
    }
    pCreator->Release();
    return pObject;
}

bool Failed(DWORD code) {
    return QMErrorNumber(code) != 0;
}

// Copies text into a fixed field, cut and terminated.
void CopyField(WCHAR* pOut, size_t cchOut, const std::u16string& text) {
    // cchOut counts the terminator and must be at least 1, or the subtraction wraps around.
    const size_t n = std::min(text.size(), cchOut - 1);
    std::memcpy(pOut, text.data(), n * sizeof(WCHAR));
    pOut[n] = 0;
}

// Reads exactly six bytes, so the caller must have checked the length. 00 0C 29 01 02 03 becomes
// "00-0C-29-01-02-03", 17 characters.
std::u16string FormatMac(const BYTE* p) {
    WCHAR buf[32] = {};
    FormatWide(buf, 32, u"%02X-%02X-%02X-%02X-%02X-%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
    return buf;
}

// The length of a terminated text within cch characters; cch when there is
// no terminator inside.
size_t BoundedLength(const WCHAR* p, size_t cch) {
    size_t n = 0;
    while (n < cch && p[n]) ++n;
    return n;
}

}  // namespace

ITransmit* LoadTransmitObject(DWORD* pdwCode) {
    return LoadChannelObject<ITransmit>("Transmit", QM_TRANSMIT_OBJECT_ID, pdwCode);
}
ISecondControlPxe* LoadSecondControlPxeObject(DWORD* pdwCode) {
    return LoadChannelObject<ISecondControlPxe>("SecondControlPxe", QM_SECOND_CONTROL_PXE_OBJECT_ID,
                                                pdwCode);
}

// Defined where CDeployTask is a complete type, so that an owner which knows just its declaration
// can still delete it.
void CDeployTaskDeleter::operator()(CDeployTask* p) const {
    delete p;
}

CDeployTask::CDeployTask() = default;

CDeployTask::~CDeployTask() {
    // The heartbeat uses the held objects and this object's members, so its thread has to end
    // before anything is let go.
    StopHeartbeat();
    ReleaseHeld();
}

// The pointers are taken out under the lock and released outside it, so no foreign Release runs
// while m_heldLock is held. Other threads then find null or already hold references of their own.
void CDeployTask::ReleaseHeld() {
    IUIDiskRestore* pRestore;
    IUIDiskBackup* pBackup;
    ITransmit* pTransmit;
    {
        std::lock_guard<std::mutex> g(m_heldLock);
        pRestore = std::exchange(m_pHeldRestore, nullptr);
        pBackup = std::exchange(m_pHeldBackup, nullptr);
        pTransmit = std::exchange(m_lpTransmit, nullptr);
    }
    if (pTransmit) {
        // No answer may reach this client once the object is let go.
        pTransmit->SetRecvCallback(nullptr, nullptr);
        pTransmit->Release();
    }
    if (pRestore) {
        // m_pRestore is a second pointer to the same object. It is cleared when it matches, so
        // that it does not dangle after the Release.
        if (m_pRestore == pRestore) SetRestoreObject(nullptr);
        pRestore->Release();
    }
    if (pBackup) {
        if (m_pBackup == pBackup) SetBackupObject(nullptr);
        pBackup->Release();
    }
    // The document has its own lock because the receiving thread replaces it independently of the
    // held objects.
    ITaskXML* pDoc;
    {
        std::lock_guard<std::mutex> g(m_docLock);
        pDoc = std::exchange(m_pTaskDoc, nullptr);
    }
    if (pDoc) {
        if (m_pTaskXml == pDoc) SetTaskDocument(nullptr);
        pDoc->Release();
    }
}

void CDeployTask::KeepRestore(IUIDiskRestore* p) {
    // Taking the new reference before dropping the old one lets the same object be kept twice: the
    // count goes up by one and back down, without touching zero.
    p->AddRef();
    IUIDiskRestore* pOld;
    {
        std::lock_guard<std::mutex> g(m_heldLock);
        pOld = std::exchange(m_pHeldRestore, p);
    }
    SetRestoreObject(p);
    if (pOld) pOld->Release();
}

void CDeployTask::KeepBackup(IUIDiskBackup* p) {
    p->AddRef();
    IUIDiskBackup* pOld;
    {
        std::lock_guard<std::mutex> g(m_heldLock);
        pOld = std::exchange(m_pHeldBackup, p);
    }
    SetBackupObject(p);
    if (pOld) pOld->Release();
}

// The caller gets a reference of its own and must release it; null means none is held. Counting
// under the lock keeps ReleaseHeld from dropping the last reference between the read and the
// AddRef.
IUIDiskRestore* CDeployTask::HeldRestore() {
    std::lock_guard<std::mutex> g(m_heldLock);
    if (m_pHeldRestore) m_pHeldRestore->AddRef();
    return m_pHeldRestore;
}

IUIDiskBackup* CDeployTask::HeldBackup() {
    std::lock_guard<std::mutex> g(m_heldLock);
    if (m_pHeldBackup) m_pHeldBackup->AddRef();
    return m_pHeldBackup;
}

// The caller's reference keeps this document alive even when OnRecvTask puts a newer one in its
// place.
ITaskXML* CDeployTask::AcquireTaskDocument() {
    std::lock_guard<std::mutex> g(m_docLock);
    if (m_pTaskDoc) m_pTaskDoc->AddRef();
    return m_pTaskDoc;
}

// Tells what the last answer to the backup question said. Before such an answer the reply is
// zeroed, so the result is false.
bool CDeployTask::IsBackupTask() {
    std::lock_guard<std::mutex> g(m_answerLock);
    return m_backupReply.bFlag != 0;
}

// --- Connecting.

DWORD CDeployTask::GetPXEServerAddress() {
    ISecondControlPxe* pPxe = LoadSecondControlPxeObject();
    if (!pPxe) {
        QM_LOG(kLogLevel, "[Conductor] ISecondControlPxe null pointer\n");
        return QM_ERROR(QMERR_NO_PXE_OBJECT);
    }
    char szIp[DEPLOY_PXE_ADDRESS_CHARS + 1] = {};
    const DWORD code = pPxe->GetServerAddress(szIp);
    pPxe->Release();
    // The terminator is forced before the text is logged or converted, in case the answer filled
    // the whole field.
    szIp[DEPLOY_PXE_ADDRESS_CHARS - 1] = 0;
    QM_LOG(kLogLevel, "[Conductor] GetPXEServerAddress ip = %S, nRslt = 0x%x\n", szIp, code);
    if (Failed(code)) return code;
    m_strServer = Utf8ToWide(szIp);
    if (m_strServer.size() > DEPLOY_PXE_ADDRESS_CHARS - 1)
        m_strServer.resize(DEPLOY_PXE_ADDRESS_CHARS - 1);
    return code;
}

// The server's address is needed to initialise the channel, and the channel's local address to
// find this machine's MAC. Each step thus relies on the one before it.
DWORD CDeployTask::InitEnv() {
    CAutoCriticalSection lock(m_lock);
    DWORD code = GetPXEServerAddress();
    if (Failed(code)) return code;
    ITransmit* pTransmit = LoadTransmitObject();
    if (!pTransmit) return QM_ERROR(QMERR_NO_TRANSMIT);
    ITransmit* pOld;
    {
        std::lock_guard<std::mutex> g(m_heldLock);
        // The new object is held before Init runs, so a later failure needs no clean-up here:
        // StartDeployTask lets it go through ReleaseHeld.
        pOld = std::exchange(m_lpTransmit, pTransmit);
    }
    if (pOld) {
        // The replaced object must not call back into this client after it is released.
        pOld->SetRecvCallback(nullptr, nullptr);
        pOld->Release();
    }
    TransmitInitRecord init{};
    const std::string server = WideToUtf8(m_strServer);
    // The record is zeroed and at most size - 1 bytes are copied, which leaves the terminator in
    // place.
    std::memcpy(init.szServer, server.data(), std::min(server.size(), sizeof init.szServer - 1));
    init.dwPort = DEPLOY_SERVER_PORT;
    code = pTransmit->Init(&init);
    if (Failed(code)) return code;
    DeployPeerAddress local{};
    // This code is logged and not returned: if the address stays empty, GetMACAddressByIP turns to
    // NetBIOS instead.
    code = pTransmit->GetLoginConnection(&local);
    local.szAddress[sizeof local.szAddress - 1] = 0;
    QM_LOG(kLogLevel, "%S m_lpTransmit->GetLoginConnection nRslt = 0x%x, IP = %S, Port = %u",
           "InitEnv", code, local.szAddress, local.dwPort);
    code = GetMACAddressByIP(local.szAddress, m_strMac);
    if (code != 0) return code;
    // The callback goes in last, because a message may arrive at once and its handler reads
    // m_strMac from the receiving thread.
    return pTransmit->SetRecvCallback(&CDeployTask::RecvCallback, this);
}

DWORD CDeployTask::GetMACAddressByIP(const char* pszIp, std::u16string& mac) {
    mac.clear();
    if (pszIp && *pszIp) {
        DWORD cb = 0;
        // The first call has no buffer and is expected to fail with an overflow, which delivers
        // the size needed.
        if (GetAdaptersInfo(nullptr, &cb) == ERROR_BUFFER_OVERFLOW && cb != 0) {
            std::vector<BYTE> buffer;
            // A list that grew or lied about its size is not read.
            if (cb >= sizeof(IP_ADAPTER_INFO)) buffer.resize(cb);
            DWORD cbRead = cb;
            auto* pList = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
            if (!buffer.empty() && GetAdaptersInfo(pList, &cbRead) == 0) {
                // Addresses are compared as numbers, not as text, and an adapter with several
                // addresses matches on any of them.
                const DWORD wanted = inet_addr(pszIp);
                for (IP_ADAPTER_INFO* p = pList; p && mac.empty(); p = p->Next) {
                    for (IP_ADDR_STRING* a = &p->IpAddressList; a; a = a->Next) {
                        a->IpAddress[sizeof a->IpAddress - 1] = 0;
                        // FormatMac reads six bytes, so an adapter with a shorter hardware address
                        // is passed over.
                        if (inet_addr(a->IpAddress) == wanted && p->AddressLength >= 6) {
                            mac = FormatMac(p->Address);
                            break;
                        }
                    }
                }
                if (mac.empty()) QM_LOG(kLogLevel, "Can not find mac by ip<%S>", pszIp);
            }
        }
    }
    // An empty address, an unreadable list and an adapter that was not found all lead to the
    // NetBIOS lookup, whose code is then the result.
    return mac.empty() ? GetLocalMacByNetbios(mac) : 0;
}

DWORD CDeployTask::GetLocalMacByNetbios(std::u16string& mac) {
    LANA_ENUM lanas{};
    NCB ncb{};
    ncb.ncb_command = NCBENUM;
    ncb.ncb_buffer = reinterpret_cast<BYTE*>(&lanas);
    ncb.ncb_length = sizeof lanas;
    BYTE rc = Netbios(&ncb);
    if (rc != NRC_GOODRET) return rc;
    // The count comes from the call, so it is limited to the entries the array can hold.
    const size_t n = std::min<size_t>(lanas.length, MAX_LANA);
    if (n == 0) return NRC_BRIDGE;
    rc = NRC_BRIDGE;
    for (size_t i = 0; i < n && rc != NRC_GOODRET; ++i) {
        ncb = NCB{};
        ncb.ncb_command = NCBRESET;
        ncb.ncb_lana_num = lanas.lana[i];
        rc = Netbios(&ncb);
    }
    if (rc != NRC_GOODRET) return rc;
    BYTE status[600] = {};
    ncb = NCB{};
    ncb.ncb_command = NCBASTAT;
    ncb.ncb_lana_num = lanas.lana[0];
    // The name field takes 16 characters padded with blanks; an asterisk in first place asks for
    // the status of the local adapter itself.
    std::memcpy(ncb.ncb_callname, "*               ", NCBNAMSZ);
    ncb.ncb_buffer = status;
    ncb.ncb_length = sizeof status;
    rc = Netbios(&ncb);
    if (rc != NRC_GOODRET) return rc;
    // The status record begins with the six bytes of the adapter's address.
    mac = FormatMac(status);
    return 0;
}

// --- Sending.

DWORD CDeployTask::SendCommand(DWORD dwPacketCommand, const BYTE* pPayload, DWORD cbPayload) {
    // The reference taken here keeps the channel alive through Send, even if ReleaseHeld runs on
    // another thread. Each way out below has to give it back.
    ITransmit* pTransmit;
    {
        std::lock_guard<std::mutex> g(m_heldLock);
        pTransmit = m_lpTransmit;
        if (pTransmit) pTransmit->AddRef();
    }
    if (!pTransmit || !pPayload || cbPayload == 0) {
        if (pTransmit) pTransmit->Release();
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    }
    QueuedRequestHeader header{};
    header.dwMagic = CMBK_MAGIC;
    header.dwCommand = dwPacketCommand;
    header.dwHeaderSize = CMBK_HEADER_SIZE;
    header.dwTotalSize = CMBK_HEADER_SIZE + cbPayload;
    header.wHeaderVersion = 1;
    DeployPeerAddress peer{};
    const std::string server = WideToUtf8(m_strServer);
    std::memcpy(peer.szAddress, server.data(), std::min(server.size(), sizeof peer.szAddress - 1));
    peer.dwPort = DEPLOY_SERVER_PORT;
    std::memcpy(header.peerAddress, &peer, sizeof peer);
    std::vector<BYTE> packet;
    try {
        // The packet is zeroed at first, so header bytes not covered by the copy go out as zeros.
        // Running out of memory is caught here because the channel reference must still be
        // released.
        packet.assign(CMBK_HEADER_SIZE + size_t(cbPayload), 0);
    } catch (const std::bad_alloc&) {
        pTransmit->Release();
        return QM_ERROR(QMERR_ALLOC);
    }
    std::memcpy(packet.data(), &header, sizeof header);
    std::memcpy(packet.data() + CMBK_HEADER_SIZE, pPayload, cbPayload);
    // The reply serves the call alone and is not looked at; answers to questions come in through
    // the receive callback.
    QueuedRequestHeader reply{};
    reply.dwMagic = CMBK_MAGIC;
    DWORD dwReply = 0;
    const DWORD code = pTransmit->Send(packet.data(), DWORD(packet.size()), &reply, &dwReply);
    pTransmit->Release();
    return code;
}

// {command, data size, data, four zero bytes} with packet command 0xC00002.
DWORD CDeployTask::SendMacMessage(DWORD dwCommand) {
    // The size counts the terminator: a MAC of 17 characters gives 17 * 2 + 2 = 36 bytes. The
    // terminator and the four closing bytes come from the zeroed vector.
    const DWORD cbData = DWORD(m_strMac.size() * 2 + 2);
    std::vector<BYTE> msg(sizeof(DeployMessageHead) + cbData + 4, 0);
    const DeployMessageHead head{dwCommand, cbData};
    std::memcpy(msg.data(), &head, sizeof head);
    std::memcpy(msg.data() + sizeof head, m_strMac.data(), m_strMac.size() * 2);
    return SendCommand(DEPLOY_PACKET_MESSAGE, msg.data(), DWORD(msg.size()));
}

// One question runs at a time, since callers hold m_lock through the whole wait. The receiving
// thread must therefore deliver its answer without that lock, or the wait would run out each time.
DWORD CDeployTask::Ask(Question q) {
    // The answer of this question only: what an earlier one left behind (a
    // late answer, its release) is cleared first.
    {
        std::lock_guard<std::mutex> g(m_answerLock);
        switch (q) {
            case Question::Backup:
                m_backupReply = DeployReply{};
                m_bBackupAnswered = false;
                break;
            case Question::CanStart:
                m_canStartReply = DeployReply{};
                m_bCanStartAnswered = false;
                break;
            case Question::Task:
                m_dwServerResult = 0;
                m_bTaskAnswered = false;
                break;
        }
    }
    // Takes back a release left by an earlier answer, without waiting. Should more be left, the
    // loop below just wakes early and checks again.
    m_answerSemaphore.Wait(0);
    const DWORD dwCommand = q == Question::Backup     ? DEPLOY_CMD_IS_BACKUP
                            : q == Question::CanStart ? DEPLOY_CMD_CAN_START
                                                      : DEPLOY_CMD_GET_TASK;
    DWORD code;
    try {
        // Building the message can run out of memory outside the part that SendCommand guards
        // itself.
        code = SendMacMessage(dwCommand);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
    if (q == Question::CanStart)
        QM_LOG(kLogLevel, "[Conductor] eCommandIsCanStartRestoreTask SendCommand nRet = 0x%x\n", code);
    else
        QM_LOG(kLogLevel,
               "[Conductor] StartDeployTask SendCommand  CMD_GET_DEPLOY_TASK nRet = 0x%x\n", code);
    if (Failed(code)) return code;
    // Wait for this question's own answer; a release by another kind of
    // answer does not end the wait.
    const UINT64 start = GetTickCount64();
    bool bAnswered = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_answerLock);
            bAnswered = q == Question::Backup     ? m_bBackupAnswered
                        : q == Question::CanStart ? m_bCanStartAnswered
                                                  : m_bTaskAnswered;
        }
        // The flag is looked at before the first wait, because the answer can arrive while the
        // send is still returning.
        if (bAnswered) break;
        // The limit covers the whole wait: when another kind of answer wakes it after 400 ms, the
        // next wait gets DEPLOY_ANSWER_WAIT_MS - 400.
        const UINT64 waited = GetTickCount64() - start;
        if (waited >= DEPLOY_ANSWER_WAIT_MS) break;
        if (m_answerSemaphore.Wait(DWORD(DEPLOY_ANSWER_WAIT_MS - waited)) != 0) {
            // The time ran out, but the answer may have come in just then, so the flag is read
            // once more.
            std::lock_guard<std::mutex> g(m_answerLock);
            bAnswered = q == Question::Backup     ? m_bBackupAnswered
                        : q == Question::CanStart ? m_bCanStartAnswered
                                                  : m_bTaskAnswered;
            break;
        }
    }
    std::lock_guard<std::mutex> g(m_answerLock);
    switch (q) {
        case Question::Backup: {
            // The server's text may be longer: its start must be this MAC.
            const size_t n = m_strMac.size();
            // The length check keeps the comparison inside the field; a MAC of 17 characters
            // compares 34 bytes. A missing answer gives the same error as one meant for another
            // machine.
            if (!bAnswered || n > DEPLOY_MAC_FIELD_CHARS ||
                std::memcmp(m_backupReply.szMac, m_strMac.data(), n * 2) != 0)
                return QM_ERROR(QMERR_DEPLOY_OTHER_MACHINE);
            return 0;
        }
        case Question::CanStart: {
            // Here the whole text must equal this MAC. A result of 0 says that the answer arrived,
            // not that the restore may start: that is in bFlag.
            const size_t len = BoundedLength(m_canStartReply.szMac, DEPLOY_MAC_FIELD_CHARS);
            if (!bAnswered || std::u16string(m_canStartReply.szMac, len) != m_strMac)
                return QM_ERROR(QMERR_DEPLOY_OTHER_MACHINE);
            return 0;
        }
        case Question::Task:
            if (!bAnswered) return QM_ERROR(QMERR_DEPLOY_NO_TASK);
            // The result that OnRecvTask stored, so a task that cannot be read or parsed shows up
            // here.
            if (Failed(m_dwServerResult)) return m_dwServerResult;
            break;
    }
    // m_docLock is taken inside m_answerLock. OnRecvTask takes the two one after the other;
    // nesting them there in the opposite order could deadlock.
    std::lock_guard<std::mutex> d(m_docLock);
    return m_pTaskDoc ? 0 : QM_ERROR(QMERR_DEPLOY_NO_TASK);
}

DWORD CDeployTask::QueryIsBackupTask() {
    return Ask(Question::Backup);
}
DWORD CDeployTask::QueryCanStartRestoreTask() {
    return Ask(Question::CanStart);
}
DWORD CDeployTask::GetDeployTask() {
    return Ask(Question::Task);
}

// --- Receiving, on the transmit engine's thread: no wait for the client's lock.

DWORD CDeployTask::RecvCallback(const BYTE* pPacket, DWORD cbPacket, uintptr_t, DWORD,
                                void* lpContext) {
    // The context is the pointer to this client that InitEnv registered along with the callback.
    if (!lpContext) return QM_ERROR(QMERR_BAD_ARGUMENT);
    return static_cast<CDeployTask*>(lpContext)->OnRecvData(pPacket, cbPacket);
}

// The first switch picks the name for the log and drops unknown commands with 0; the second does
// the work. A new command needs an entry in both, or it is ignored or treated as the can-start
// answer.
DWORD CDeployTask::OnRecvData(const BYTE* pPacket, DWORD cbPacket) {
    DeployMessageHead head{};
    const BYTE* pData = nullptr;
    if (!ParseDeployPacket(pPacket, cbPacket, head, pData)) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const char* pszName = nullptr;
    switch (head.dwCommand) {
        case DEPLOY_CMD_TASK: pszName = "OnRecvTask"; break;
        case DEPLOY_CMD_GET_PROGRESS: pszName = "OnGetProgress"; break;
        case DEPLOY_CMD_SHUTDOWN: pszName = "OnStopTask"; break;
        case DEPLOY_CMD_REBOOT: pszName = "OnReboot"; break;
        case DEPLOY_CMD_IS_BACKUP_ANSWER: pszName = "OnRecvIsBackupTaskResult"; break;
        case DEPLOY_CMD_CAN_START_ANSWER: pszName = "OnRecvIsCanStartRestoreTaskResult"; break;
        default: return 0;
    }
    QM_LOG(kLogLevel, "[Conductor] OnRecvData %S", pszName);
    switch (head.dwCommand) {
        case DEPLOY_CMD_TASK: return OnRecvTask(pData, head.dwDataSize);
        // The progress goes out from the receiving thread, so this path has to do without m_lock.
        case DEPLOY_CMD_GET_PROGRESS: return OnGetTaskExuteInfo(DEPLOY_CMD_PROGRESS);
        case DEPLOY_CMD_SHUTDOWN:
            QM_LOG(kLogLevel, "[Conductor] the server orders a shutdown");
            Shutdown();
            return 1;
        case DEPLOY_CMD_REBOOT:
            QM_LOG(kLogLevel, "[Conductor] the server orders a reboot");
            Reboot();
            return 0;
        case DEPLOY_CMD_IS_BACKUP_ANSWER: return OnRecvReply(pData, head.dwDataSize, true);
        // What remains after the first switch is the can-start answer.
        default: return OnRecvReply(pData, head.dwDataSize, false);
    }
}

DWORD CDeployTask::OnRecvReply(const BYTE* pData, DWORD cbData, bool bBackup) {
    DeployReply reply;
    if (!ReadDeployReply(pData, cbData, reply)) return QM_ERROR(QMERR_BAD_ARGUMENT);
    {
        std::lock_guard<std::mutex> g(m_answerLock);
        (bBackup ? m_backupReply : m_canStartReply) = reply;
        (bBackup ? m_bBackupAnswered : m_bCanStartAnswered) = true;
    }
    // Released after the flag is set: the woken Ask checks the flag and would go back to waiting
    // if it were still clear.
    m_answerSemaphore.Release();
    return 0;
}

// Parsing and loading happen outside the locks, and the held document is replaced after a complete
// load. A bad message leaves the earlier document in place and hands its error to the waiting Ask.
DWORD CDeployTask::OnRecvTask(const BYTE* pData, DWORD cbData) {
    std::u16string text;
    DWORD result = ReadDeployTaskText(pData, cbData, text);
    if (!Failed(result)) {
        CTaskXML* pDoc = new (std::nothrow) CTaskXML;
        if (!pDoc) {
            result = QM_ERROR(QMERR_ALLOC);
        } else {
            const DWORD code = pDoc->LoadXml(0xFFFFFFFF, 1, text.c_str());
            if (Failed(code)) {
                result = code;
                // The failed document was not shared with anyone, so this drops its one reference.
                pDoc->Release();
            } else {
                ITaskXML* pOld;
                {
                    std::lock_guard<std::mutex> g(m_docLock);
                    pOld = std::exchange(m_pTaskDoc, pDoc);
                }
                // Readers hold references of their own.
                if (pOld) pOld->Release();
            }
        }
    }
    {
        // The document is in place before the flag goes up, so an Ask that sees the answer also
        // finds the document.
        std::lock_guard<std::mutex> g(m_answerLock);
        m_dwServerResult = result;
        m_bTaskAnswered = true;
    }
    m_answerSemaphore.Release();
    return result;
}

// --- Starting and preparing.

void CDeployTask::StopHeartbeat() {
    // The flag stays set until StartDeployTask clears it. A call from the heartbeat thread itself
    // does not join, since a thread cannot wait for its own end.
    m_bStop.store(true);
    if (m_heartbeat.joinable() && m_heartbeat.get_id() != std::this_thread::get_id())
        m_heartbeat.join();
}

DWORD CDeployTask::StartDeployTask(IUIDiskRestore* pRestore, IUIDiskBackup* pBackup,
                                   bool* pbIsBackup) {
    if (!pRestore || !pBackup) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // A second start: the first one's heartbeat ends before anything else,
    // under the client's lock, so that a start on another thread cannot make
    // a heartbeat between the stop and the new one (the heartbeat only tries
    // the lock, and watches the stop flag).
    CAutoCriticalSection lock(m_lock);
    StopHeartbeat();
    ReleaseHeld();
    {
        std::lock_guard<std::mutex> g(m_answerLock);
        m_backupReply = DeployReply{};
        m_canStartReply = DeployReply{};
    }
    m_bServerLost.store(false);
    DWORD code = InitEnv();
    QM_LOG(kLogLevel, "%S InitEnv nRslt = 0x%x", "StartDeployTask", code);
    bool bKindKnown = false;
    if (!Failed(code)) {
        // Cleared after the old thread was joined and before the new one starts, which would
        // otherwise end at once.
        m_bStop.store(false);
        try {
            // The new thread cannot send yet: it has to get m_lock, which this call holds until it
            // returns.
            m_heartbeat = std::thread(&CDeployTask::HeartbeatThread, this);
        } catch (const std::exception&) {
            code = QM_ERROR(QMERR_ALLOC);
        }
    }
    if (!Failed(code)) code = QueryIsBackupTask();
    if (!Failed(code)) {
        bKindKnown = true;
        // A failure of this report does not end the start.
        UpdateClientState(DEPLOY_STATE_KIND_KNOWN);
        const bool bBackup = IsBackupTask();
        if (pbIsBackup) *pbIsBackup = bBackup;
        if (!bBackup) {
            // The restore object is kept before the question, so a failure there can still be
            // reported by FinishDeployTask. A backup object is kept once its task has arrived; if
            // that fails, nothing is held and no report goes out.
            KeepRestore(pRestore);
            code = QueryCanStartRestoreTask();
        } else {
            code = GetDeployTask();
            if (!Failed(code)) KeepBackup(pBackup);
        }
    }
    if (Failed(code)) {
        // The server hears of the failure only once the task's kind is known
        // and its object is held.
        if (bKindKnown) FinishDeployTask(code);
        // This follows the report because ReleaseHeld gives up the channel that the report is sent
        // through.
        StopHeartbeat();
        ReleaseHeld();
    }
    QM_LOG(kLogLevel, "%S nRslt = 0x%x", "StartDeployTask", code);
    return code;
}

DWORD CDeployTask::IsCanStartRestoreTask(bool* pbCanStart) {
    if (!pbCanStart) return QM_ERROR(QMERR_INVALID);
    {
        std::lock_guard<std::mutex> g(m_answerLock);
        // A yes is remembered and answered without the client's lock or another message; a no is
        // asked again on the next call.
        if (m_canStartReply.bFlag) {
            *pbCanStart = true;
            return 0;
        }
    }
    CAutoCriticalSection lock(m_lock);
    const DWORD code = QueryCanStartRestoreTask();
    // Ask cleared the old reply before sending, so without a new answer this reads false.
    std::lock_guard<std::mutex> g(m_answerLock);
    *pbCanStart = m_canStartReply.bFlag != 0;
    return code;
}

DWORD CDeployTask::IsServerLost(bool* pbLost) {
    if (!pbLost) return QM_ERROR(QMERR_INVALID);
    *pbLost = m_bServerLost.load();
    return 0;
}

DWORD CDeployTask::StartDeployRestoreTask() {
    CAutoCriticalSection lock(m_lock);
    // The reference keeps the restore object alive while the task is fetched, which can take as
    // long as the answer wait.
    IUIDiskRestore* pRestore = HeldRestore();
    if (!pRestore) return QM_ERROR(QMERR_DEPLOY_NOT_HELD);
    DWORD code = GetDeployTask();
    QM_LOG(kLogLevel, "%S GetDeployTask nRslt = 0x%x", "StartDeployRestoreTask", code);
    if (!Failed(code)) {
        // The receiving thread may replace the document at any moment, so the work below uses a
        // counted reference of its own.
        ITaskXML* pDoc = AcquireTaskDocument();
        code = CreateDeployObject(pDoc);
        if (pDoc) pDoc->Release();
        QM_LOG(kLogLevel, "%S CreateDeployObject nRslt = 0x%x", "StartDeployRestoreTask", code);
    }
    if (!Failed(code)) code = UpdateClientState(DEPLOY_STATE_RESTORE_READY);
    pRestore->Release();
    return code;
}

DWORD CDeployTask::StartDeployBackupTask(bool bOptionBit, bool bSystemBackup,
                                         const std::vector<_UI_PARTITION_INFO>& partitions,
                                         IConductor* pRoot) {
    CAutoCriticalSection lock(m_lock);
    IUIDiskBackup* pBackup = HeldBackup();
    if (!pBackup) return QM_ERROR(QMERR_DEPLOY_NOT_HELD);
    ITaskXML* pDoc = AcquireTaskDocument();
    // The preparation reads the image record from m_pTaskXml, which therefore has to be set first.
    // StartDeployTask already fetched the document, so no question is sent here.
    SetTaskDocument(pDoc);
    DWORD code = CreateDeployDiskBackupObject(pBackup, bOptionBit, bSystemBackup, partitions, pRoot);
    QM_LOG(kLogLevel, "%S CreateDeployDiskBackupObject nRslt = 0x%x", "StartDeployBackupTask", code);
    if (pDoc) pDoc->Release();
    if (!Failed(code)) code = UpdateClientState(DEPLOY_STATE_BACKUP_READY);
    pBackup->Release();
    return code;
}

// --- Progress and plain messages.

DWORD CDeployTask::OnGetTaskExuteInfo(DWORD dwCommand) {
    // Also called on the receiving thread: it takes the small locks briefly and leaves m_lock
    // alone, which an Ask may be holding.
    _QM_PROGRESS_INFO info{};
    DWORD code;
    if (IsBackupTask()) {
        IUIDiskBackup* p = HeldBackup();
        // With no backup held the pointer is null, which CopyBackupProgress answers with an error;
        // no message is sent then.
        code = CopyBackupProgress(p, &info);
        if (p) p->Release();
    } else {
        IUIDiskRestore* p = HeldRestore();
        code = CopyRestoreProgress(p, &info);
        if (p) p->Release();
    }
    if (QMErrorNumber(code) == QMERR_FAILED)
        QM_LOG(kLogLevel, "[Conductor] CDeployTask::OnGetTaskExuteInfo null pointer.");
    if (Failed(code)) return code;
    // The highest percentage sent so far is never gone back on.
    DWORD highest = m_dwHighestPercent.load();
    // With 40 already sent, a reading of 35 goes out as 40, while 55 is stored as the new highest.
    // If another thread stores 60 in between, the exchange fails, reloads 60 and the next round
    // sends 60.
    for (;;) {
        if (highest > info.dwPercent) {
            info.dwPercent = highest;
            break;
        }
        if (m_dwHighestPercent.compare_exchange_weak(highest, info.dwPercent)) break;
    }
    return SendTaskProgress(dwCommand, info);
}

DWORD CDeployTask::SendTaskProgress(DWORD dwCommand, const _QM_PROGRESS_INFO& info) {
    // The message is head, data and four zero bytes; the size in the head counts the data alone.
    std::vector<BYTE> msg(sizeof(DeployMessageHead) + sizeof(DeployProgressData) + 4, 0);
    const DeployMessageHead head{dwCommand, DWORD(sizeof(DeployProgressData))};
    DeployProgressData data{};
    CopyField(data.szMac, DEPLOY_MAC_FIELD_CHARS, m_strMac);
    data.progress = info;
    std::memcpy(msg.data(), &head, sizeof head);
    std::memcpy(msg.data() + sizeof head, &data, sizeof data);
    const DWORD code = SendCommand(DEPLOY_PACKET_PROGRESS, msg.data(), DWORD(msg.size()));
    QM_LOG(kLogLevel, "[Conductor] SendTaskProgress eCommand = %d, nRslt = %d, nErrorCode = %d",
           dwCommand, code, info.dwResult);
    return code;
}

DWORD CDeployTask::UpdateClientState(DWORD dwState) {
    // StartDeployTask calls this with m_lock already held, so the lock has to be one that its
    // owner can take again.
    CAutoCriticalSection lock(m_lock);
    std::vector<BYTE> msg(sizeof(DeployMessageHead) + sizeof(DeployStateData) + 4, 0);
    const DeployMessageHead head{DEPLOY_CMD_CLIENT_STATE, DWORD(sizeof(DeployStateData))};
    DeployStateData data{};
    CopyField(data.szMac, DEPLOY_MAC_FIELD_CHARS, m_strMac);
    data.dwState = dwState;
    std::memcpy(msg.data(), &head, sizeof head);
    std::memcpy(msg.data() + sizeof head, &data, sizeof data);
    const DWORD code = SendCommand(DEPLOY_PACKET_MESSAGE, msg.data(), DWORD(msg.size()));
    QM_LOG(kLogLevel, "[Conductor] UpdateClientState nRslt = %d", code);
    return code;
}

DWORD CDeployTask::SetBackupTaskImageFullPath(const WCHAR* pszPath) {
    if (!pszPath) return QM_ERROR(QMERR_INVALID);
    // A path the field cannot hold whole is refused, never cut.
    if (BoundedLength(pszPath, DEPLOY_IMAGE_PATH_CHARS) >= DEPLOY_IMAGE_PATH_CHARS)
        return QM_ERROR(QMERR_INVALID);
    std::vector<BYTE> msg(sizeof(DeployMessageHead) + sizeof(DeployImagePathData) + 4, 0);
    const DeployMessageHead head{DEPLOY_CMD_IMAGE_PATH, DWORD(sizeof(DeployImagePathData))};
    DeployImagePathData data{};
    CopyField(data.szMac, DEPLOY_MAC_FIELD_CHARS, m_strMac);
    // The length was checked above, so CopyField has nothing to cut from the path.
    CopyField(data.szPath, DEPLOY_IMAGE_PATH_CHARS, pszPath);
    std::memcpy(msg.data(), &head, sizeof head);
    std::memcpy(msg.data() + sizeof head, &data, sizeof data);
    return SendCommand(DEPLOY_PACKET_MESSAGE, msg.data(), DWORD(msg.size()));
}

DWORD CDeployTask::SendKeepAlive() {
    // This waits for the lock, so the heartbeat must not use it: StopHeartbeat runs with the lock
    // held and would wait for a thread that waits for that lock.
    CAutoCriticalSection lock(m_lock);
    return SendMacMessage(DEPLOY_CMD_KEEP_ALIVE);
}

DWORD CDeployTask::GetTaskImageFile(_UI_NET_PATH* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    ITaskXML* pDoc = AcquireTaskDocument();
    if (!pDoc) return QM_ERROR(QMERR_FAILED);
    // The record is read into a local first, so *pOut keeps its content when the call fails. An
    // empty path counts as a failure too.
    _UI_NET_PATH path{};
    const BOOL bOk = pDoc->GetImageFile(&path);
    pDoc->Release();
    if (!bOk || !path.szPath[0]) return QM_ERROR(QMERR_FAILED);
    *pOut = path;
    return 0;
}

// --- The heartbeat.

// A start or finish holding the client's lock may be waiting for the
// heartbeat to end: the lock is only tried, and the stop flag watched.
DWORD CDeployTask::TryKeepAlive(bool& bStopped) QM_NO_THREAD_SAFETY_ANALYSIS {
    // When bStopped comes back true, nothing was sent and the 0 returned is not a success of the
    // message.
    bStopped = false;
    while (!m_lock.TryLock()) {
        if (m_bStop.load()) {
            bStopped = true;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DWORD code;
    // An exception that left this function would skip the Unlock and, with no handler in the
    // thread, end the process.
    try {
        code = SendMacMessage(DEPLOY_CMD_KEEP_ALIVE);
    } catch (const std::bad_alloc&) {
        code = QM_ERROR(QMERR_ALLOC);
    }
    m_lock.Unlock();
    return code;
}

void CDeployTask::HeartbeatThread() {
    // Counting starts at the thread's start, so the server gets the full grace period even when no
    // message has gone through yet.
    UINT64 lastSuccess = GetTickCount64() / 1000;
    while (!m_bStop.load()) {
        bool bStopped = false;
        const DWORD code = TryKeepAlive(bStopped);
        if (bStopped) break;
        const UINT64 now = GetTickCount64() / 1000;
        if (Failed(code)) {
            // Measured in whole seconds since the last success: a success at second 100 and a
            // failure at second 130 make 30. One message that gets through starts the count again.
            if (now - lastSuccess >= DEPLOY_SERVER_LOST_SECONDS) {
                // This sets the stop flag, so the loop ends after this round and a new heartbeat
                // needs a new start.
                OnServerLost();
                m_bServerLost.store(true);
            }
        } else {
            lastSuccess = now;
        }
        // The pause is cut into short steps so that StopHeartbeat need not wait out a whole
        // interval.
        for (DWORD slept = 0; slept < DEPLOY_HEARTBEAT_MS && !m_bStop.load();
             slept += kHeartbeatStepMs) {
            Sleep(kHeartbeatStepMs);
            std::this_thread::yield();
        }
    }
}

void CDeployTask::OnServerLost() {
    // Runs on the heartbeat thread, so it sets the flag without joining.
    m_bStop.store(true);
    // The object found is cancelled through a counted reference, since another thread may let go
    // of it meanwhile; a restore is looked for first.
    if (IUIDiskRestore* p = HeldRestore()) {
        p->CancelTask(nullptr, 6000000, 0, nullptr);
        p->Release();
    } else if (IUIDiskBackup* b = HeldBackup()) {
        b->CancelTask(nullptr, 6000000, 0, nullptr);
        b->Release();
    }
}

// --- Finishing.

// The power tool of the rescue environment, not waited for; nothing is
// done with its answer.
void CDeployTask::Reboot() {
    WinExec("wpeutil reboot", kSwHide);
}

void CDeployTask::Shutdown() {
    WinExec("wpeutil shutdown", kSwHide);
}

void CDeployTask::RunAfterFinish(DWORD dwAction) {
    // Other values leave the machine running.
    if (dwAction == DEPLOY_AFTER_REBOOT) Reboot();
    else if (dwAction == DEPLOY_AFTER_SHUTDOWN) Shutdown();
}

DWORD CDeployTask::OnDeployTaskFinished() {
    // The heartbeat is told to stop but not waited for; the join is left to StopHeartbeat.
    m_bStop.store(true);
    // Sends the progress that the task object itself last recorded, whereas FinishDeployTask makes
    // up a record from the caller's result.
    const DWORD code = OnGetTaskExuteInfo(DEPLOY_CMD_FINAL_PROGRESS);
    DWORD dwAction = DEPLOY_AFTER_NOTHING;
    if (ITaskXML* pDoc = AcquireTaskDocument()) {
        dwAction = pDoc->GetAfterFinish();
        pDoc->Release();
    }
    QM_LOG(kLogLevel, "[Conductor] CDeployTask::OnDeployTaskFinished operation = %d", dwAction);
    // After a backup the machine keeps running, whatever the document asks for.
    if (!IsBackupTask()) RunAfterFinish(dwAction);
    return code;
}

std::u16string CDeployTask::BuildDriverLine(WCHAR cLetter, const std::u16string& driverPath) {
    const bool bLetter = (cLetter >= u'A' && cLetter <= u'Z') || (cLetter >= u'a' && cLetter <= u'z');
    if (!bLetter) {
        QM_LOG(kLogLevel, "[Conductor] a boot partition without a drive letter gets no drivers");
        return std::u16string();
    }
    for (WCHAR c : driverPath) {
        // A quote would close the quoted folder early and turn the rest of the path into further
        // arguments.
        if (c == u'"' || c < 0x20 || c == 0x7F) {
            QM_LOG(kLogLevel, "[Conductor] the driver path may not enter a command line");
            return std::u16string();
        }
    }
    std::u16string line = u"\"Dism.exe\" /Image:";
    line += cLetter;
    line += u":\\ /Add-driver /Driver:\"";
    line += driverPath;
    // Backslashes before the closing quote are doubled, so that the tool
    // reads them as written and the quote still ends the folder ("D:\").
    for (auto it = driverPath.rbegin(); it != driverPath.rend() && *it == u'\\'; ++it)
        line += u'\\';
    line += u"\" /recurse";
    // The limit includes the terminator. A line that is too long is dropped whole, since a cut one
    // would name another folder.
    if (line.size() > DEPLOY_DRIVER_LINE_CHARS - 1) {
        QM_LOG(kLogLevel, "[Conductor] the driver command line is longer than %d characters",
               int(DEPLOY_DRIVER_LINE_CHARS - 1));
        return std::u16string();
    }
    return line;
}

// Starts the driver injector from the system folder (never from wherever a
// search would find a tool of that name) with handle inheritance, waits for
// it without limit and reads its exit code. False when it could not start.
bool CDeployTask::RunDriverTool(const std::u16string& line, DWORD* pdwExitCode) {
    WCHAR szFolder[MAX_PATH];
    const UINT cch = GetSystemDirectoryW(szFolder, MAX_PATH);
    // For a buffer that is too small the call returns the size it needs, so a value of MAX_PATH or
    // more is a failure as well. The error is set by hand because InjectDrivers logs GetLastError.
    if (cch == 0 || cch >= MAX_PATH) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const std::u16string application = std::u16string(szFolder, cch) + u"\\Dism.exe";
    // CreateProcessW may write into its command line, so it gets a writable, terminated copy.
    std::vector<WCHAR> commandLine(line.begin(), line.end());
    commandLine.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;  // a hidden window: nothing here has one
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    *pdwExitCode = 0;
    // If the exit code cannot be read, the caller sees the 0 set before.
    GetExitCodeProcess(process.hProcess, pdwExitCode);
    CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    return true;
}

// Each boot partition of the final layout gets its own run of the tool. A refused line, a failed
// start or a bad exit code is at most logged, and the next partition follows.
void CDeployTask::InjectDrivers(const std::u16string& driverPath) {
    for (const _UI_PARTITION_INFO& entry : m_finalLayout) {
        if (!entry.dwBoot) continue;
        const std::u16string line = BuildDriverLine(WCHAR(entry.cDriveLetter), driverPath);
        if (line.empty()) continue;
        QM_LOG(kLogLevel, "[Conductor] %s", line.c_str());
        DWORD dwExit = 0;
        if (!RunDriverTool(line, &dwExit)) {
            QM_LOG(kLogLevel, "%s, CreateProcess failed, lasterr: %d", line.c_str(), GetLastError());
            continue;
        }
        QM_LOG(kLogLevel, "%s, ExitCode: %d", line.c_str(), dwExit);
    }
}

DWORD CDeployTask::FinishDeployTask(DWORD dwResult) {
    const bool bBackup = IsBackupTask();
    {
        std::lock_guard<std::mutex> g(m_heldLock);
        // Needs the channel and the object that fits the task's kind; a restore object does not
        // count for a backup task.
        if (!m_lpTransmit || !(bBackup ? static_cast<void*>(m_pHeldBackup)
                                       : static_cast<void*>(m_pHeldRestore)))
            return QM_ERROR(QMERR_DEPLOY_NOT_STARTED);
    }
    // Only the flag is set, so this returns without waiting for the heartbeat to finish its round.
    m_bStop.store(true);
    _QM_PROGRESS_INFO info{};
    // A failed task is reported with 100 percent too; dwResult is what tells the server how it
    // ended.
    info.dwPercent = 100;
    info.dwState = DEPLOY_FINAL_STATE;
    info.dwResult = dwResult;
    const DWORD code = SendTaskProgress(DEPLOY_CMD_FINAL_PROGRESS, info);
    DWORD dwAction = DEPLOY_AFTER_NOTHING;
    std::u16string driverPath;
    if (ITaskXML* pDoc = AcquireTaskDocument()) {
        dwAction = pDoc->GetAfterFinish();
        _UI_NET_PATH path{};
        if (pDoc->GetDriverPath(&path))
            driverPath.assign(path.szPath, BoundedLength(path.szPath, QM_NET_PATH_FIELD_CHARS));
        // The record may carry an account next to the path, so it is cleared once the path has
        // been copied out.
        std::memset(&path, 0, sizeof path);
        pDoc->Release();
    }
    QM_LOG(kLogLevel, "[Conductor] CDeployTask::OnDeployTaskFinished operation = %d", dwAction);
    // After a failure or a backup nothing more is done to the machine; the server has been told by
    // then.
    if (Failed(dwResult) || bBackup) return code;
    // The drivers go in before the restart, which ends the rescue environment that the tool runs
    // in.
    if (!driverPath.empty()) InjectDrivers(driverPath);
    RunAfterFinish(dwAction);
    return code;
}
