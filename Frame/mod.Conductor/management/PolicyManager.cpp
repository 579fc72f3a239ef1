/*
 * Keeps one view of the backup policies on this computer and on the hosts it is signed in to, and
 * passes changes to the command pack concerned. Construction loads the local settings, the manual
 * computers and the local policies; Init then connects to manual and discovered computers on a
 * thread pool and sets m_bHostsReady when they are done. Assigning and dismissing find the host by
 * key in m_hosts, act through its pack and change the list in memory only after the back end
 * agreed. m_lock guards the lists the pool's threads write to.
 */
#include "management/PolicyManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "IUILoginAndLogout.h"
#include "Platform.h"
#include "frame/CodeLog.h"
#include "frame/Executor.h"
#include "frame/Functor.h"
#include "management/FtpRequest.h"
#include "management/LoginAndLogout.h"
#include "management/ManualComputers.h"
#include "management/SavePathCheck.h"

namespace {

constexpr DWORD kAgentPortOffset = 204;  // the agent port in the common context
constexpr DWORD kWrongUserPassword = 0x2AD;
constexpr size_t kConnectionRecordBytes = 80;  // slot 14's buffer

void PutAgentPort(BYTE* pContext, DWORD dwPort) {
    // Copied bytewise, because a byte buffer gives no promise that a DWORD in it is aligned. The
    // context must reach at least to byte 208.
    std::memcpy(pContext + kAgentPortOffset, &dwPort, sizeof dwPort);
}

DWORD AgentPortOf(const BYTE* pContext) {
    DWORD dwPort = 0;
    std::memcpy(&dwPort, pContext + kAgentPortOffset, sizeof dwPort);
    return dwPort;
}

// A text into a narrow field: at most the field less one byte, no character
// cut in half, the rest zero.
template <size_t N>
void PutField(char (&field)[N], std::string_view text) {
    // In a 64-byte field at most 63 bytes are used, and 62 if byte 63 would be the first half of a
    // two-byte character. `text` must not point into `field`, which is cleared before the copy.
    const std::string_view cut = Utf8PrefixWhole(text, N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, cut.data(), cut.size());
}

template <size_t N>
std::string FieldString(const char (&field)[N]) {
    return std::string(NarrowFieldText(field, N));
}

// A key from the GUI, read within a record's key field.
std::string KeyText(const char* pszKey) {
    // Cut to the longest key a terminated record can hold, so that the look-up in m_hosts compares
    // keys of the same form. A caller's text without an end is not read past that.
    return std::string(pszKey, strnlen(pszKey, QM_COMPUTER_TEXT_BYTES - 1));
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    // Only A to Z are folded, 'A' (0x41) to 'a' (0x61). The bytes of longer UTF-8 characters lie
    // outside that range and must match exactly, whatever the locale.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return fold(x) == fold(y);
           });
}

}  // namespace

std::string ResolveHostAddress(const std::string& name) {
    if (name.empty()) return std::string();
    if (name.find('.') != std::string::npos) return name;
    HOSTENT* pEntry = gethostbyname(name.c_str());
    if (!pEntry || !pEntry->h_addr_list || !pEntry->h_addr_list[0]) return std::string();
    IN_ADDR address;
    std::memcpy(&address.s_addr, pEntry->h_addr_list[0], sizeof address.s_addr);
    // The text lies in a buffer that Winsock owns and uses again at the thread's next call, so it
    // is copied at once.
    const char* pszText = inet_ntoa(address);
    return pszText ? std::string(pszText) : std::string();
}

CPolicyManager::CPolicyManager() : CPolicyManager(DefaultPolicyManagerEngines()) {}

// The order matters: the default port is written before LoadLocalContext, so stored options may
// replace it and it stands when there are none. The local pack must exist before the last step,
// which reads the policies through it. An engine function may be null; the manager then does
// without that part.
CPolicyManager::CPolicyManager(const PolicyManagerEngines& engines) : m_engines(engines) {
    m_localPack = CPackRef(m_engines.pfnCommandPack ? m_engines.pfnCommandPack() : nullptr);
    PutAgentPort(m_LocalContext, QM_AGENT_PORT);
    LoadLocalContext();
    if (m_engines.pfnAccount) m_engines.pfnAccount(m_ConsoleAccount);
    LoadManualComputers(m_manual);
    if (m_localPack.Get()) LoadPoliciesFromLocal(*m_localPack.Get(), m_localPolicies);
}

CPolicyManager::~CPolicyManager() {
    {
        CAutoCriticalSection guard(m_lock);
        LetHostsGo();
    }
    // SecureZeroMemory is not optimised away, as a plain memset on an object about to end may be.
    SecureZeroMemory(&m_ConsoleAccount, sizeof m_ConsoleAccount);
}

void CPolicyManager::LoadLocalContext() {
    IOptions* pOptions = m_engines.pfnOptions ? m_engines.pfnOptions() : nullptr;
    if (!pOptions) return;
    // If the options cannot be opened, the context keeps the port the constructor put there. The
    // options object is released either way.
    if (QMSucceeded(pOptions->OpenOptions(0))) pOptions->GetLocalContext(m_LocalContext);
    pOptions->Release();
}

DWORD CPolicyManager::Init(ICommandPack*, const void*) {
    // Goes in as the room in characters and comes back as the length without the terminator. A
    // failure counts as an empty name and does not stop the start.
    m_dwConsoleNameLength = static_cast<DWORD>(std::size(m_szConsoleName));
    if (!GetComputerNameW(m_szConsoleName, &m_dwConsoleNameLength)) m_dwConsoleNameLength = 0;
    return InitAllHosts();
}

void CPolicyManager::QueueHost(CExecutorPool& pool, const computer_info& record, bool bManual) {
    // No output record is passed, so a computer that cannot be reached shows only by its absence
    // from m_connected. Without memory for the call the computer is skipped.
    auto* pCall = NewFunctor(this, &CPolicyManager::InitOneHost, record, bManual,
                             static_cast<computer_info*>(nullptr));
    if (!pCall) return;
    pool.QueueCall(pCall, this);
    QM_LOG(1, "[CPolicyManager] found computer %S\n", FieldString(record.szName).c_str());
}

DWORD CPolicyManager::InitAllHosts() {
    CExecutorPool pool;
    if (!m_manual.empty()) {
        // One thread per computer up to five: 3 computers ask for 3 threads, 40 for 5.
        pool.Start(static_cast<unsigned>(std::min<size_t>(m_manual.size(), 5)));
        for (const computer_info& record : m_manual) QueueHost(pool, record, true);
    }

    DWORD dwResult = 0;
    {
        CAutoCriticalSection guard(m_lock);
        m_discovered.clear();
    }
    if (!m_localPack.Get()) {
        // Without this computer's back end nothing is discovered.
        dwResult = QM_ERROR(QMERR_NOT_FOUND);
    } else {
        std::vector<computer_info> found(QM_MAX_DISCOVERED);
        DWORD dwCount = QM_MAX_DISCOVERED;
        // The pointers travel as 64-bit numbers, so `found` and dwCount must stay in place until
        // the call returns. dwCount is the room on the way in and the number found on the way out.
        dwResult = m_localPack.Get()->ForwardCall(reinterpret_cast<UINT64>(found.data()),
                                                  reinterpret_cast<UINT64>(&dwCount));
        if (QMSucceeded(dwResult)) {
            found.resize(std::min<DWORD>(dwCount, QM_MAX_DISCOVERED));
            for (computer_info& record : found) TerminateComputerTexts(record);
            if (!found.empty() && pool.ThreadCount() < found.size())
                pool.Start(static_cast<unsigned>(std::min<size_t>(found.size(), 5)));
            for (const computer_info& record : found) QueueHost(pool, record, false);
            // Taken only for the hand-over, since the calls queued above need the same lock to
            // enter their hosts. `found` is moved last because the queueing loop reads it.
            CAutoCriticalSection guard(m_lock);
            m_discovered = std::move(found);
        }
    }

    // This thread works through the queue as well, then waits for this object's calls still
    // running on other threads. The lists may be sorted only after that, as running calls append
    // to them.
    while (pool.RunOne()) {
    }
    pool.WaitForOwner(this, false, nullptr);

    {
        CAutoCriticalSection guard(m_lock);
        // Hosts were entered in the order they answered; sorting makes the lists independent of
        // that. A GUID carried by two hosts stays once here, while each HostEntry keeps its own
        // copy.
        SortUniqueByGuid(m_hostPolicies);
        std::stable_sort(m_connected.begin(), m_connected.end(),
                         [](const computer_info& a, const computer_info& b) {
                             return CompareComputerNames(a, b) < 0;
                         });
    }
    // Set last, and also when the discovery failed, since computers from the manual list may be
    // connected all the same.
    m_bHostsReady = 1;
    return dwResult;
}

DWORD CPolicyManager::InitOneHost(computer_info record, bool bManual, computer_info* pOut) {
    TerminateComputerTexts(record);
    const std::string name = FieldString(record.szName);
    QM_LOG(1, "[CPolicyManager] init_one_host %S\n", name.c_str());
    // A manual computer is known by its name, so its address is looked up afresh for each
    // connection. A discovered one brings its address along.
    if (bManual) {
        const std::string address = ResolveHostAddress(name);
        if (address.empty()) return QM_ERROR(QMERR_HOST_UNRESOLVED);
        PutField(record.szAddress, address);
    }
    // A record without an address (a zero record past what the back end
    // filled) names no computer to connect to.
    if (!record.szAddress[0]) return QM_ERROR(QMERR_HOST_UNRESOLVED);
    ICommandPack* pPack = m_engines.pfnCommandPack ? m_engines.pfnCommandPack() : nullptr;
    if (!pPack) return QM_ERROR(QMERR_NOT_FOUND);

    _CONNECT_INFO info{};
    // The connection's szName carries the address, not the computer's name. As many bytes are read
    // as that field has, so szAddress must be no shorter.
    std::memcpy(info.szName, record.szAddress, sizeof info.szName);
    info.dwValue = AgentPortOf(m_LocalContext);
    const std::string address = FieldString(record.szAddress);
    DWORD dwResult = pPack->Connect(&info);
    if (!QMSucceeded(dwResult)) {
        if (pOut) PutField(pOut->szName, name);
        QM_LOG(1, "[CPolicyManager] connect to (%S) failed\n", address.c_str());
        pPack->Release();
        return dwResult;
    }
    dwResult = InitOneCommandPack(record, pPack, pOut);
    if (!QMSucceeded(dwResult)) {
        pPack->Disconnect();
        QM_LOG(1, "[CPolicyManager] init_one_cmdpacket (%S) failed\n", address.c_str());
    }
    // Gives up this method's own reference in every case. For a newly entered host the HostEntry
    // holds another, added in InitOneCommandPack, and so the connection lives on.
    pPack->Release();
    return dwResult;
}

DWORD CPolicyManager::OnLoginRefused(DWORD dwResult, const computer_info& record,
                                     const WCHAR* pReply, computer_info* pOut) {
    const std::string name = FieldString(record.szName);
    QM_LOG(3, "[CPolicyManager] console login of %S failed: 0x%x\n", name.c_str(), dwResult);
    const DWORD dwNumber = QMErrorNumber(dwResult);
    // The reply is taken as the name of the computer that holds the host's console. If that
    // computer is in m_connected, its key is handed back too; otherwise szKey stays as it was. The
    // error itself goes back unchanged.
    if ((dwNumber == QM_CONSOLE_HELD_ELSEWHERE || dwNumber == QM_CONSOLE_HELD_BY_OTHER) && pOut) {
        const std::string holder =
            WideToUtf8(std::u16string_view(pReply, WideLengthBounded(pReply, QM_CONSOLE_REPLY_CHARS)));
        PutField(pOut->szName, holder);
        CAutoCriticalSection guard(m_lock);
        for (const computer_info& connected : m_connected) {
            if (!SameTextIgnoringCase(FieldString(connected.szName), FieldString(pOut->szName)))
                continue;
            PutField(pOut->szKey, FieldString(connected.szKey));
            QM_LOG(3, "[CPolicyManager] %S is signed in by %S\n", name.c_str(),
                   FieldString(connected.szKey).c_str());
            break;
        }
    } else if (dwNumber == kWrongUserPassword) {
        QM_LOG(3, "[CPolicyManager] VR_ERR_XLN_WRONG_USER_PASSWORD\n");
        // A wrong password gets the manager's own number, so callers have one code to test for a
        // refused sign-in. Other numbers pass through.
        dwResult = QM_ERROR(QMERR_HOST_LOGIN_REFUSED);
    }
    return dwResult;
}

DWORD CPolicyManager::InitOneCommandPack(const computer_info& record, ICommandPack* pPack,
                                         computer_info* pOut) {
    auto* pLogin = new (std::nothrow) CUILoginAndLogout;
    if (!pLogin) return QM_ERROR(QMERR_NO_MEMORY);
    // The login object serves only this sign-in; the guard releases it on every return from here
    // on.
    struct ReleaseAtEnd {
        CUILoginAndLogout* p;
        ~ReleaseAtEnd() { p->Release(); }
    } release{pLogin};
    // A zeroed context for this login alone, so that logins running side by side on the pool share
    // none.
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);
    DWORD dwResult = pLogin->Init(pPack, context.data());
    if (!QMSucceeded(dwResult)) return dwResult;

    WCHAR reply[QM_CONSOLE_REPLY_CHARS] = {};
    dwResult = pLogin->ConsoleUILogin(&m_ConsoleAccount, reply, QM_CONSOLE_STAMP);
    if (!QMSucceeded(dwResult)) return OnLoginRefused(dwResult, record, reply, pOut);

    char szAddress[QM_COMPUTER_TEXT_BYTES];
    // The query gets a copy of the address, so nothing it does to the text can reach `record`.
    std::memcpy(szAddress, record.szAddress, sizeof szAddress);
    computer_info host{};
    dwResult = pPack->ForwardEngineQuery(szAddress, &host, static_cast<int32_t>(QM_AGENT_PORT));
    if (!QMSucceeded(dwResult)) return dwResult;
    TerminateComputerTexts(host);
    // The address and port that led to the host replace what it reports of itself; its name and
    // key are kept as reported.
    PutField(host.szAddress, FieldString(record.szAddress));
    host.dwPort = record.dwPort;
    if (pOut) *pOut = host;

    HostEntry entry;
    // Read before the lock is taken, so a slow host does not hold up the others.
    entry.policies = GetHostPolicies(*pPack);
    // CPackRef takes over a reference instead of adding one, so one is added for it here; the
    // caller still releases its own.
    pPack->AddRef();
    entry.pack = CPackRef(pPack);
    entry.record = host;
    bool bKnown = false;
    {
        CAutoCriticalSection guard(m_lock);
        // emplace leaves an existing entry alone. When a computer is both in the manual list and
        // discovered, the first call to get here wins, and m_connected and m_hostPolicies receive
        // the host once. Testing and inserting must stay under one lock for that.
        auto [it, bInserted] = m_hosts.emplace(FieldString(host.szKey), entry);
        bKnown = !bInserted;
        if (bInserted) {
            m_connected.push_back(host);
            m_hostPolicies.insert(m_hostPolicies.end(), entry.policies.begin(),
                                  entry.policies.end());
        }
    }
    // A host connected already keeps its first connection and its sign-in:
    // this one is closed without a logout notice, which would end that too.
    if (bKnown) pPack->Disconnect();
    return 0;
}

DWORD CPolicyManager::DisconnectHost(const HostEntry& entry) {
    CPackRef pack = entry.pack;
    ICommandPack* pPack = pack.Get();
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    BYTE connection[kConnectionRecordBytes] = {};
    // The order counts: the connection record is fetched and the logout notice sent while the
    // connection is still open. Neither result is looked at; only that of Disconnect is returned.
    pPack->ConsoleQuery14(connection);
    pPack->ConsoleLogoutNotify(QM_CONSOLE_STAMP, connection, 0);
    return pPack->Disconnect();
}

void CPolicyManager::LetHostsGo() {
    // The caller holds m_lock. The entries stay in m_hosts afterwards: DisconnectAllHosts clears
    // them itself, so a later destructor finds no host to log out a second time.
    SaveManualComputers(m_manual);
    SaveHostPoliciesLocally();
    for (const auto& [key, entry] : m_hosts) DisconnectHost(entry);
}

DWORD CPolicyManager::GetComputers(computer_info* pBuffer, DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_NULL_OUT);
    const DWORD dwNumber = static_cast<DWORD>(m_connected.size());
    // Read before *pCount is overwritten with the total, which the caller receives with the errors
    // below as well.
    const DWORD dwRoom = *pCount;
    *pCount = dwNumber;
    if (!m_bHostsReady) return QM_ERROR(QMERR_HOSTS_NOT_READY);
    if (!pBuffer) return QM_ERROR(QMERR_NULL_OUT);
    // Copies as many as fit: with room for 2 of 5 computers, 2 are copied, the count says 5 and
    // the result is QMERR_ARRAY_SMALL. CopyPolicyKeys, by contrast, copies nothing when the room
    // is short.
    const DWORD dwCopied = std::min(dwRoom, dwNumber);
    std::copy_n(m_connected.begin(), dwCopied, pBuffer);
    return dwCopied < dwNumber ? QM_ERROR(QMERR_ARRAY_SMALL) : 0;
}

DWORD CPolicyManager::GetAllPolicies(PolicyKey* pBuffer, DWORD* pCount) {
    std::vector<PolicyItem> all = m_localPolicies;
    {
        CAutoCriticalSection guard(m_lock);
        all.insert(all.end(), m_hostPolicies.begin(), m_hostPolicies.end());
    }
    // The local policies stand first in the merged copy, so for a GUID found on both sides the
    // local key is the one kept.
    SortUniqueByGuid(all);
    const DWORD dwResult = CopyPolicyKeys(all, pBuffer, pCount);
    QM_LOG(1, "[CPolicyManager] GetAllPolicies %p %u\n", static_cast<void*>(pBuffer),
           static_cast<DWORD>(all.size()));
    return dwResult;
}

DWORD CPolicyManager::GetComputerPolicies(const char* pszKey, PolicyKey* pBuffer, DWORD* pCount) {
    if (!pszKey) return QM_ERROR(QMERR_NULL_OUT);
    // Answers from the host's own list, in the host's order, which also holds policies the merged
    // list dropped as repeated.
    const HostEntry* pEntry = FindHost(pszKey);
    if (!pEntry) return QM_ERROR(QMERR_BAD_ARGUMENT);
    return CopyPolicyKeys(pEntry->policies, pBuffer, pCount);
}

const PolicyItem* CPolicyManager::FindKnownPolicy(const GUID& id) const {
    // Local before host, as in GetAllPolicies, so the data found belongs to the key listed there.
    // The pointer holds only until either list changes.
    if (const PolicyItem* pItem = FindPolicyById(m_localPolicies, id)) return pItem;
    return FindPolicyById(m_hostPolicies, id);
}

HostEntry* CPolicyManager::FindHost(const char* pszKey) {
    auto it = m_hosts.find(KeyText(pszKey));
    return it == m_hosts.end() ? nullptr : &it->second;
}

DWORD CPolicyManager::GetPolicy(const PolicyKey* pKey, BYTE* pBuffer) {
    if (!pKey || !pBuffer) return QM_ERROR(QMERR_NULL_OUT);
    const PolicyItem* pItem = FindKnownPolicy(pKey->id);
    if (!pItem) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The caller's dwSize is the room in pBuffer, not a claim about the policy. More than needed
    // is fine; only the policy's own bytes are written.
    if (pKey->dwSize < pItem->key.dwSize) return QM_ERROR(QMERR_ARRAY_SMALL);
    std::copy(pItem->data.begin(), pItem->data.end(), pBuffer);
    return 0;
}

DWORD CPolicyManager::SavePolicy(const BYTE* pData, DWORD dwSize) {
    // The console's name goes into the data, which must hold its field.
    if (!pData || dwSize < QM_POLICY_MIN_BYTES) return QM_ERROR(QMERR_NULL_OUT);
    PolicyItem item;
    item.key.dwSize = dwSize;
    std::memcpy(&item.key.id, pData, sizeof item.key.id);
    // An existing policy is not replaced.
    if (HoldsPolicy(m_localPolicies, item.key.id)) return 0;
    ICommandPack* pPack = m_localPack.Get();
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    try {
        item.data.assign(pData, pData + dwSize);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // Built in a zeroed array and copied whole, so the name has at most 24 characters, is
    // terminated, and leaves nothing of an earlier name in bytes 116 to 165. Only the item's copy
    // changes, not the caller's data.
    WCHAR szName[QM_POLICY_CONSOLE_NAME_CHARS] = {};
    std::copy_n(m_szConsoleName,
                std::min<size_t>(WideLengthBounded(m_szConsoleName, std::size(m_szConsoleName)),
                                 QM_POLICY_CONSOLE_NAME_CHARS - 1),
                szName);
    std::memcpy(item.data.data() + QM_POLICY_CONSOLE_NAME_OFFSET, szName, sizeof szName);
    const DWORD dwResult = pPack->PolicyOp205(item.data.data(), dwSize);
    // Joins the list only after the back end stored it, so that memory does not show a policy the
    // store refused.
    if (QMSucceeded(dwResult)) m_localPolicies.push_back(std::move(item));
    return dwResult;
}

DWORD CPolicyManager::SaveHostPoliciesLocally() {
    // SavePolicy answers 0 for a GUID already held locally, so this walk stores just what is
    // missing. It adds to m_localPolicies, not to the list walked here.
    for (const PolicyItem& item : m_hostPolicies) {
        // A host's policy too short for the console's name cannot be stored
        // here; it must not keep the others from being stored.
        if (item.data.size() < QM_POLICY_MIN_BYTES) continue;
        const DWORD dwResult = SavePolicy(item.data.data(), static_cast<DWORD>(item.data.size()));
        if (!QMSucceeded(dwResult)) return dwResult;
    }
    return 0;
}

DWORD CPolicyManager::DismissPolicyOnHost(HostEntry& entry, const GUID& id) {
    // A host without the policy counts as done, which lets DeletePolicy call this for all hosts.
    if (!HoldsPolicy(entry.policies, id)) return 0;
    ICommandPack* pPack = entry.pack.Get();
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{QM_CONSOLE_STAMP, 0};
    DWORD dwResult = pPack->DismissPolicy(&header, &id, 0);
    if (!QMSucceeded(dwResult)) {
        QM_LOG(1, "[CPolicyManager] DismissPolicy %S failed: 0x%x\n", GuidText(id).c_str(),
               dwResult);
        return dwResult;
    }
    // Deleted only once it has been dismissed. If this fails the policy stays in the host's list,
    // so a later call passes the test at the top and tries both steps again.
    dwResult = pPack->DeleteRemotePolicy(&header, &id, 0);
    if (!QMSucceeded(dwResult)) {
        QM_LOG(1, "[CPolicyManager] DeleteRemotePolicy %S failed: 0x%x\n", GuidText(id).c_str(),
               dwResult);
        return dwResult;
    }
    ErasePolicyById(entry.policies, id);
    return 0;
}

DWORD CPolicyManager::DeletePolicy(const GUID* pId) {
    if (!pId) return QM_ERROR(QMERR_NULL_OUT);
    if (!m_bHostsReady) return QM_ERROR(QMERR_HOSTS_NOT_READY);
    ICommandPack* pPack = m_localPack.Get();
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const GUID id = *pId;
    // The hosts come first and their results are not looked at; the value returned speaks of the
    // local deletion alone.
    for (auto& [key, entry] : m_hosts) DismissPolicyOnHost(entry, id);
    const DWORD dwResult = pPack->PolicyOp206(&id);
    if (QMSucceeded(dwResult)) {
        // Both lists must lose it: left in m_hostPolicies, the policy would still be listed by
        // GetAllPolicies and be stored locally again by SaveHostPoliciesLocally.
        ErasePolicyById(m_localPolicies, id);
        ErasePolicyById(m_hostPolicies, id);
    }
    // A host that refused keeps the policy; its own list shows it.
    return dwResult;
}

DWORD CPolicyManager::AssignPolicyToComputer(const GUID* pId, const char* pszKey) {
    if (!pId || !pszKey) return QM_ERROR(QMERR_NULL_OUT);
    if (!m_bHostsReady) return QM_ERROR(QMERR_HOSTS_NOT_READY);
    HostEntry* pEntry = FindHost(pszKey);
    if (!pEntry) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const GUID id = *pId;
    // A policy the host already has is a success without a second transfer.
    if (HoldsPolicy(pEntry->policies, id)) return 0;
    const PolicyItem* pItem = FindKnownPolicy(id);
    if (!pItem) return QM_ERROR(QMERR_BAD_ARGUMENT);
    ICommandPack* pPack = pEntry->pack.Get();
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{QM_CONSOLE_STAMP, 0};
    const DWORD dwSize = static_cast<DWORD>(pItem->data.size());
    DWORD dwResult = pPack->PolicyOp201(&header, pItem->data.data(), dwSize, 0);
    if (!QMSucceeded(dwResult)) return dwResult;
    dwResult = pPack->PolicyOp198(&header, pItem->data.data(), dwSize, 0);
    if (!QMSucceeded(dwResult)) {
        // The host received the policy but did not take it: it is removed again.
        pPack->DeleteRemotePolicy(&header, &id, 0);
        return dwResult;
    }
    try {
        // pItem leads into m_localPolicies or m_hostPolicies, never into the vector growing here,
        // so it stays valid during the copy. The merged list needs no change, as the policy was
        // found there or among the local ones.
        pEntry->policies.push_back(*pItem);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

DWORD CPolicyManager::DismissPolicyOnComputer(const GUID* pId, const char* pszKey) {
    if (!pId || !pszKey) return QM_ERROR(QMERR_NULL_OUT);
    if (!m_bHostsReady) return QM_ERROR(QMERR_HOSTS_NOT_READY);
    HostEntry* pEntry = FindHost(pszKey);
    if (!pEntry) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Takes the policy from this one host; the local store and m_hostPolicies keep it.
    return DismissPolicyOnHost(*pEntry, *pId);
}

DWORD CPolicyManager::IsPolicyOnComputer(const GUID* pId, const char* pszKey, DWORD* pAnswer) {
    if (!pId || !pszKey || !pAnswer) return QM_ERROR(QMERR_NULL_OUT);
    if (!m_bHostsReady) return QM_ERROR(QMERR_HOSTS_NOT_READY);
    const HostEntry* pEntry = FindHost(pszKey);
    if (!pEntry) return QM_ERROR(QMERR_BAD_ARGUMENT);
    *pAnswer = HoldsPolicy(pEntry->policies, *pId) ? QM_POLICY_ASSIGNED : QM_POLICY_NOT_ASSIGNED;
    return 0;
}

DWORD CPolicyManager::SendEMail(void* pFirst, void* pSecond, void* pThird, void* pFourth) {
    IEMail* pMail = m_engines.pfnEMail ? m_engines.pfnEMail() : nullptr;
    if (!pMail) return QM_ERROR(QMERR_NO_MAIL_ENGINE);
    DWORD dwResult = pMail->PrepareMail(pFirst);
    // Sent only if the preparation returned 0; the engine is released either way, and the first
    // failure is the result.
    if (dwResult == 0) dwResult = pMail->SendMail(pSecond, pThird, pFourth, 0);
    pMail->Release();
    return dwResult;
}

DWORD CPolicyManager::RunFtpRequest(const _QM_FTP_SETTINGS* pSettings, DWORD, DWORD) {
    if (!pSettings) return QM_ERROR(QMERR_NULL_OUT);
    IFtp* pFtp = m_engines.pfnFtp ? m_engines.pfnFtp() : nullptr;
    if (!pFtp) return QM_ERROR(QMERR_NO_MAIL_ENGINE);
    _QM_FTP_REQUEST request;
    // Declared before the request is filled and destroyed before it, so it acts on every way out
    // while the request still exists.
    ScopedWipe<_QM_FTP_REQUEST> wipe(request);
    BuildFtpRequest(*pSettings, request);
    const DWORD dwResult = pFtp->RunRequest(&request);
    pFtp->Release();
    return dwResult;
}

DWORD CPolicyManager::InitHost(const char* pszName, computer_info* pOut) {
    if (!pszName || !*pszName || !pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The GUI's name is read no further than the byte after the kept ones.
    const size_t cbName = strnlen(pszName, QM_MANUAL_NAME_WHOLE + 1);
    const std::string_view given(pszName, cbName);
    // A name of up to QM_MANUAL_NAME_WHOLE bytes is kept whole. A longer one is cut to at most
    // QM_MANUAL_NAME_CUT bytes, without splitting a character.
    const std::string_view kept = cbName <= QM_MANUAL_NAME_WHOLE
                                      ? given
                                      : Utf8PrefixWhole(given, QM_MANUAL_NAME_CUT);
    computer_info record{};
    PutField(record.szName, kept);
    record.dwPort = QM_AGENT_PORT;
    // Cleared only after the name was copied into `record`, so pszName may point into *pOut.
    std::memset(pOut, 0, sizeof *pOut);

    // Only a computer that could be signed in to joins the manual list. InitOneHost works on its
    // own copy, so the record kept has the name as given and no address.
    const DWORD dwResult = InitOneHost(record, true, pOut);
    if (QMSucceeded(dwResult)) {
        CAutoCriticalSection guard(m_lock);
        AddManualComputer(m_manual, record);
    }
    return dwResult;
}

DWORD CPolicyManager::RemoveComputer(const char* pszKey) {
    if (!pszKey) return QM_ERROR(QMERR_NULL_OUT);
    const std::string key = KeyText(pszKey);
    auto it = m_hosts.find(key);
    if (it == m_hosts.end()) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Logged out while the entry still holds the pack. The entry goes whatever the result, so a
    // computer that no longer answers can be removed as well.
    const DWORD dwResult = DisconnectHost(it->second);
    m_hosts.erase(it);
    auto connected = std::find_if(m_connected.begin(), m_connected.end(),
                                  [&](const computer_info& record) {
                                      return SameTextIgnoringCase(FieldString(record.szKey), key);
                                  });
    if (connected != m_connected.end()) m_connected.erase(connected);
    return dwResult;
}

DWORD CPolicyManager::CheckSavePath(const WCHAR* pPath, const _UI_NET_ACCOUNT* pAccount) {
    if (!pPath || !pAccount) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Texts that do not end inside their fields are not tried at all.
    _UI_NET_ACCOUNT account;
    ScopedWipe<_UI_NET_ACCOUNT> wipe(account);
    // Everything below uses this copy, so the texts tested for a terminator are the very ones
    // tried later, even if the caller's record changes meanwhile.
    std::memcpy(&account, pAccount, sizeof account);
    if (WideLengthBounded(account.szUserName, QM_NET_USER_CHARS) >= QM_NET_USER_CHARS ||
        WideLengthBounded(account.szPassword, QM_NET_PASSWORD_CHARS) >= QM_NET_PASSWORD_CHARS)
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    // A path the folder test refuses is refused before anything is tried.
    WCHAR szPath[MAX_PATH] = {};
    // MAX_PATH as the length means no terminator was found within reach, so at most 259 characters
    // pass. szPath starts zeroed, which terminates the copy.
    const size_t cchPath = WideLengthBounded(pPath, MAX_PATH);
    if (cchPath >= MAX_PATH || !IsSavePathShapeAccepted(std::u16string_view(pPath, cchPath)))
        return QM_ERROR(QMERR_SAVE_PATH_NOT_WRITABLE);
    std::copy_n(pPath, cchPath, szPath);
    return CheckSavePathAsLocalUser(szPath, account.szUserName, account.szPassword);
}

DWORD CPolicyManager::GetLocalOptions(void* pBuffer) {
    if (!pBuffer) return QM_ERROR(QMERR_NULL_OUT);
    // No size is passed, so the caller's buffer must have room for the whole context.
    std::memcpy(pBuffer, m_LocalContext, sizeof m_LocalContext);
    return 0;
}

void CPolicyManager::DisconnectAllHosts() {
    CAutoCriticalSection guard(m_lock);
    // Must come before the clearing, since it saves and logs out from these lists.
    LetHostsGo();
    m_connected.clear();
    m_hostPolicies.clear();
    m_discovered.clear();
    m_hosts.clear();
    // Back to the state before Init: methods that test the flag refuse until InitAllHosts has run
    // again. The manual computers and local policies stay loaded for that.
    m_bHostsReady = 0;
}
