// IPolicyManager: the feature object of object-type id 31, the management
// console's view of the computers it manages. It connects to the agent of
// every managed computer, signs in with the console's account, lists the
// computers it reached and the backup policies they carry, and passes
// e-mail and FTP requests to this computer's engines. The root object makes
// it without Init; the GUI's Init connects the computers, slot 46 lets them
// go. Slots are called from the GUI's one thread; Init works on its own
// workers.
#pragma once

#include <cstddef>

#include "IUICommon.h"
#include "IUIFtp.h"
#include "UICommonRecords.h"

constexpr size_t QM_COMPUTER_TEXT_BYTES = 64;  // each text field of computer_info
constexpr size_t QM_COMPUTER_AGENT_BYTES = 20;
constexpr DWORD QM_AGENT_PORT = 6864;          // an agent's port unless the options give another
constexpr DWORD QM_CONSOLE_STAMP = 10000;      // requests from the console to an agent
constexpr DWORD QM_MAX_DISCOVERED = 200;       // computers the back end reports at most
// A name the GUI adds is kept whole up to 16 bytes, else cut to 15.
constexpr size_t QM_MANUAL_NAME_WHOLE = 16;
constexpr size_t QM_MANUAL_NAME_CUT = 15;
// The answers of IsPolicyOnComputer.
constexpr DWORD QM_POLICY_ASSIGNED = 1;
constexpr DWORD QM_POLICY_NOT_ASSIGNED = 2;

#pragma pack(push, 1)
// One managed computer (also the record of the managed-computers file and
// of command-pack slots 7 and 12). Narrow texts, NUL-terminated.
struct computer_info {
    char szName[QM_COMPUTER_TEXT_BYTES];     // 0
    char szKey[QM_COMPUTER_TEXT_BYTES];      // 64: the agent's own identifier
    char szAddress[QM_COMPUTER_TEXT_BYTES];  // 128: dotted IPv4 text or a name with a dot
    DWORD dwPort;                            // 192
    BYTE agentData[QM_COMPUTER_AGENT_BYTES];  // 196: the agent's, carried unchanged
};
// A policy's size and GUID, as exchanged with the back ends and the GUI.
struct PolicyKey {
    DWORD dwSize;  // 0: bytes of policy data
    GUID id;       // 4
};
#pragma pack(pop)
static_assert(sizeof(computer_info) == 216);
static_assert(offsetof(computer_info, szKey) == 64);
static_assert(offsetof(computer_info, szAddress) == 128);
static_assert(offsetof(computer_info, dwPort) == 192);
static_assert(offsetof(computer_info, agentData) == 196);
static_assert(sizeof(PolicyKey) == 20);
static_assert(offsetof(PolicyKey, id) == 4);

class QM_API IPolicyManager : public IUICommon {
public:
    static constexpr DWORD kTypeId = 31;

    // slot 29: the connected computers; *pCount in: room in records, out:
    // the number connected. Error 5 before Init, 10 without a buffer, 771
    // (0x303) with the first records that fit.
    virtual DWORD GetComputers(computer_info* pBuffer, DWORD* pCount) = 0;
    // slot 30: every policy known (local and on the hosts), one per GUID in
    // the order of their GUID texts; 10 without a buffer, 771 without room.
    virtual DWORD GetAllPolicies(PolicyKey* pBuffer, DWORD* pCount) = 0;
    // slot 31: the policies of one connected computer, by its key; 9 for an
    // unknown key.
    virtual DWORD GetComputerPolicies(const char* pszKey, PolicyKey* pBuffer, DWORD* pCount) = 0;
    // slot 32: a policy's data by its GUID (local first, then the hosts');
    // pKey->dwSize is the room in pBuffer. 9 for an unknown GUID, 771 without
    // room (nothing copied).
    virtual DWORD GetPolicy(const PolicyKey* pKey, BYTE* pBuffer) = 0;
    // slot 33: stores a policy on this computer with this console's name at
    // byte 116; a GUID stored already is kept as it is (0, nothing sent).
    // 10 for data under 166 bytes, 773 without this computer's back end.
    virtual DWORD SavePolicy(const BYTE* pData, DWORD dwSize) = 0;
    // slot 34: withdraws the policy from every host and deletes it here; the
    // result is this computer's (a host that refused keeps it).
    virtual DWORD DeletePolicy(const GUID* pId) = 0;
    // slots 35 to 37: one host's policies, by the host's key (9 unknown).
    // 35 hands it the policy (0 when it has it), 36 withdraws it, 37 answers
    // QM_POLICY_ASSIGNED or QM_POLICY_NOT_ASSIGNED. Slots 34 to 37 answer 5
    // before Init.
    virtual DWORD AssignPolicyToComputer(const GUID* pId, const char* pszKey) = 0;  // slot 35
    virtual DWORD DismissPolicyOnComputer(const GUID* pId, const char* pszKey) = 0;  // slot 36
    virtual DWORD IsPolicyOnComputer(const GUID* pId, const char* pszKey,
                                     DWORD* pAnswer) = 0;  // slot 37
    // slot 38: an e-mail through the "EMail" engine; its arguments go on
    // unread. Error 540 (0x21C) without the engine.
    virtual DWORD SendEMail(void* pFirst, void* pSecond, void* pThird, void* pFourth) = 0;
    // slot 39: an FTP request through the "Ftp" engine, built from the
    // settings as the FTP object builds it; the two numbers are not used.
    virtual DWORD RunFtpRequest(const _QM_FTP_SETTINGS* pSettings, DWORD dwUnused1,
                                DWORD dwUnused2) = 0;
    // slot 40: connects a computer by name and, when that works, keeps it
    // in the managed-computers list; `pOut` receives the computer's record
    // (on a refusal by another console, that console's name). Error 9 for
    // a null or empty name or a null record.
    virtual DWORD InitHost(const char* pszName, computer_info* pOut) = 0;
    // slot 41: lets one connected computer go (9 for an unknown key); the
    // managed-computers list keeps it.
    virtual DWORD RemoveComputer(const char* pszKey) = 0;
    // slot 42: whether the folder can be written with the account, tried as
    // the local check account (0: it can). 9 for a null path or account or
    // texts that do not end in their fields; 1 without the check account's
    // password setting or its logon; the share's refusals as 685, 617, 1538
    // or 618; 617 for a folder that is not writable or a path refused.
    virtual DWORD CheckSavePath(const WCHAR* pPath, const _UI_NET_ACCOUNT* pAccount) = 0;
    // slot 43: this computer's 4716-byte common context; 10 without a buffer.
    virtual DWORD GetLocalOptions(void* pBuffer) = 0;
    virtual DWORD PolicySlot44() = 0;  // slot 44, reserved
    virtual DWORD PolicySlot45() = 0;  // slot 45, reserved
    // slot 46: saves the managed-computers list, stores the hosts' policies
    // here and lets every host go.
    virtual void DisconnectAllHosts() = 0;
};
