// CPolicyManager: the feature object of object-type id 31. It holds a
// command pack of its own for this computer's back end and one per managed
// computer, connected to that computer's agent and signed in with the
// console's account. Init connects every manual and discovered computer on
// a private pool of workers; the workers change the host map and the lists
// only under m_lock. The other slots are called from the GUI's one thread
// after Init has returned and read the lists without the lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "IPolicyManager.h"
#include "base/CUICommonImpl.h"
#include "frame/Thread.h"
#include "management/ManagementEngines.h"
#include "management/Policies.h"

// A command-pack reference: a copy adds one, the end releases one.
class CPackRef {
public:
    CPackRef() = default;
    // Takes over a reference the caller holds.
    explicit CPackRef(ICommandPack* pPack) : m_pPack(pPack) {}
    CPackRef(const CPackRef& other) : m_pPack(other.m_pPack) {
        if (m_pPack) m_pPack->AddRef();
    }
    CPackRef& operator=(CPackRef other) {
        std::swap(m_pPack, other.m_pPack);
        return *this;
    }
    ~CPackRef() {
        if (m_pPack) m_pPack->Release();
    }
    ICommandPack* Get() const { return m_pPack; }

private:
    ICommandPack* m_pPack = nullptr;
};

// One connected host: its policies, its command pack and its own record.
struct HostEntry {
    std::vector<PolicyItem> policies;
    CPackRef pack;
    computer_info record{};
};

class CPolicyManager : public CUICommonImpl<IPolicyManager> {
public:
    CPolicyManager();
    // With makers of its own in place of the engine modules (tests).
    explicit CPolicyManager(const PolicyManagerEngines& engines);

    DWORD Init(ICommandPack* pCommandPack, const void* pCommonContext) override;  // slot 4
    DWORD GetType() override { return IPolicyManager::kTypeId; }                  // slot 6

    DWORD GetComputers(computer_info* pBuffer, DWORD* pCount) override;          // slot 29
    DWORD GetAllPolicies(PolicyKey* pBuffer, DWORD* pCount) override;            // slot 30
    DWORD GetComputerPolicies(const char* pszKey, PolicyKey* pBuffer,
                              DWORD* pCount) override;                            // slot 31
    DWORD GetPolicy(const PolicyKey* pKey, BYTE* pBuffer) override;              // slot 32
    DWORD SavePolicy(const BYTE* pData, DWORD dwSize) override;                  // slot 33
    DWORD DeletePolicy(const GUID* pId) override;                                // slot 34
    DWORD AssignPolicyToComputer(const GUID* pId, const char* pszKey) override;  // slot 35
    DWORD DismissPolicyOnComputer(const GUID* pId, const char* pszKey) override;  // slot 36
    DWORD IsPolicyOnComputer(const GUID* pId, const char* pszKey,
                             DWORD* pAnswer) override;                            // slot 37
    DWORD SendEMail(void* pFirst, void* pSecond, void* pThird, void* pFourth) override;  // 38
    DWORD RunFtpRequest(const _QM_FTP_SETTINGS* pSettings, DWORD dwUnused1,
                        DWORD dwUnused2) override;                                // slot 39
    DWORD InitHost(const char* pszName, computer_info* pOut) override;           // slot 40
    DWORD RemoveComputer(const char* pszKey) override;                           // slot 41
    DWORD CheckSavePath(const WCHAR* pPath, const _UI_NET_ACCOUNT* pAccount) override;  // 42
    DWORD GetLocalOptions(void* pBuffer) override;                               // slot 43
    DWORD PolicySlot44() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }      // slot 44
    DWORD PolicySlot45() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }      // slot 45
    void DisconnectAllHosts() override;                                          // slot 46

    CPolicyManager(const CPolicyManager&) = delete;
    CPolicyManager& operator=(const CPolicyManager&) = delete;

protected:
    ~CPolicyManager() override;

private:
    void LoadLocalContext();
    DWORD InitAllHosts();
    // Queues init_one_host for a computer on the pool and logs it as found.
    void QueueHost(CExecutorPool& pool, const computer_info& record, bool bManual);
    // Connects and signs in one computer (a copy of its record); `pOut`
    // receives what InitHost hands the GUI.
    DWORD InitOneHost(computer_info record, bool bManual, computer_info* pOut);
    DWORD InitOneCommandPack(const computer_info& record, ICommandPack* pPack, computer_info* pOut);
    // The console login refused: the other console's name (and its key when
    // it is connected) into `pOut`, the result as the GUI gets it.
    DWORD OnLoginRefused(DWORD dwResult, const computer_info& record, const WCHAR* pReply,
                         computer_info* pOut);
    // Signs out of a host and disconnects its pack; the result of slot 6.
    static DWORD DisconnectHost(const HostEntry& entry);
    // Steps 1 to 3 of slot 46 and of the destruction; the caller holds m_lock.
    void LetHostsGo();
    // Stores every host policy on this computer unless it is already; the
    // first failing result, else 0.
    DWORD SaveHostPoliciesLocally();
    // Withdraws a policy from one host (slots 199, then 202) and drops it
    // from the host's list; 0 when the host does not carry it.
    DWORD DismissPolicyOnHost(HostEntry& entry, const GUID& id);
    // A policy by GUID: the local ones first, then the hosts'.
    const PolicyItem* FindKnownPolicy(const GUID& id) const;
    // The connected host of a key from the GUI; null when unknown.
    HostEntry* FindHost(const char* pszKey);

    PolicyManagerEngines m_engines;
    BYTE m_bHostsReady = 0;
    // The console's account: every sign-in needs it, so it is held for the
    // object's life; never logged or shown, zeroed at the end.
    alignas(8) _UI_NET_ACCOUNT m_ConsoleAccount{};  // wide texts the account module writes
    BYTE m_LocalContext[QM_COMMON_CONTEXT_SIZE] = {};
    CPackRef m_localPack;
    // Written by the workers of Init under m_lock; read by the GUI's slots,
    // after Init, without it.
    std::vector<computer_info> m_discovered;
    std::vector<computer_info> m_manual;
    std::vector<computer_info> m_connected;
    std::vector<PolicyItem> m_hostPolicies;
    std::vector<PolicyItem> m_localPolicies;
    CCritSec m_lock;
    std::map<std::string, HostEntry> m_hosts;  // by the host's key, byte-wise
    WCHAR m_szConsoleName[32] = {};
    DWORD m_dwConsoleNameLength = 0;
};

// The address a managed computer's name is connected to: a name with a dot
// as it stands, otherwise its first IPv4 address; empty when unknown.
std::string ResolveHostAddress(const std::string& name);
