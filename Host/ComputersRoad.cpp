/*
 * Drives the policy manager for two roads: RunComputersRoad adds or removes a managed computer,
 * RunPoliciesRoad makes one change to the policies. Both get a connected manager from
 * ConnectComputers, make the change, then print the current list even if the change failed, and
 * finally disconnect the hosts and release the manager. A failed change outranks the list's own
 * result. The Show functions print the text table and return a JSON fragment with a leading comma,
 * ready to follow other members in the final result.
 */
#include "ComputersRoad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "IPolicyManager.h"
#include "HostShares.h"
#include "StepPrinter.h"

namespace {

// The cast of the looked-up export relies on this signature, so the two must change together.
typedef void (*PFN_CmdPackActivateManagedComputers)();

// Reads at most QM_COMPUTER_TEXT_BYTES, so a field filled to the end without a terminator is not
// overrun. The field must be at least that long.
std::string FieldText(const char* field) {
    return std::string(field, strnlen(field, QM_COMPUTER_TEXT_BYTES));
}

// The policy manager with its computers connected; null (the result in
// dwResult, already printed) when it cannot be made.
IPolicyManager* ConnectComputers(CHostSession& session, StepPrinter& out, DWORD& dwResult) {
    // The simulated back end plays the console's network from here on.
    if (auto pfn = reinterpret_cast<PFN_CmdPackActivateManagedComputers>(
            session.ModuleExport("CmdPack.so", "CmdPackActivateManagedComputers")))
        pfn();
    auto* pManager = MakeFeature<IPolicyManager>(session, out, dwResult);
    if (!pManager) return nullptr;
    // A failed Init still hands back the manager, with the code in dwResult, because the caller
    // has to release it.
    dwResult = pManager->Init(nullptr, nullptr);
    out.Step("Init", dwResult);
    return pManager;
}

// The computers as a table (text) and as a JSON array.
std::string ShowComputers(IPolicyManager& manager, StepPrinter& out, DWORD& dwResult) {
    DWORD dwCount = 0;
    manager.GetComputers(nullptr, &dwCount);
    // The first call, without an array, asks for the count. At least one row is made, so the
    // second call gets a real pointer even when there are no computers.
    std::vector<computer_info> list(dwCount ? dwCount : 1);
    dwCount = static_cast<DWORD>(list.size());
    dwResult = manager.GetComputers(list.data(), &dwCount);
    out.Step("GetComputers", dwResult);
    // Cuts the list to what was filled. If the count rose from 3 to 5 between the calls, the list
    // stays at 3.
    list.resize(std::min<size_t>(dwCount, list.size()));
    out.Info(FormatNarrowString("%-20s %-24s %-16s %s", "name", "key", "address", "port"));
    std::string json;
    for (const computer_info& c : list) {
        const std::string name = FieldText(c.szName);
        const std::string key = FieldText(c.szKey);
        const std::string address = FieldText(c.szAddress);
        out.Info(FormatNarrowString("%-20s %-24s %-16s %u", name.c_str(), key.c_str(),
                                    address.c_str(), c.dwPort));
        json += FormatNarrowString("%s{\"name\":%s,\"key\":%s,\"address\":%s,\"port\":%u}",
                                   json.empty() ? "" : ",", JsonString(name).c_str(),
                                   JsonString(key).c_str(), JsonString(address).c_str(), c.dwPort);
    }
    return ",\"computers\":[" + json + "]";
}

}  // namespace

DWORD RunComputersRoad(CHostSession& session, const HostComputersOptions& o) {
    StepPrinter out(session, "computers", o.bJson);
    DWORD dwResult = 0;
    IPolicyManager* pManager = ConnectComputers(session, out, dwResult);
    if (!pManager) return dwResult;
    // Init's result is the outcome when neither an add nor a remove is asked; either of them
    // replaces it. An add wins when both are set.
    DWORD dwOutcome = dwResult;
    std::string json;
    if (o.bAdd) {
        computer_info added{};
        dwOutcome = pManager->InitHost(o.add.c_str(), &added);
        out.Step("InitHost", dwOutcome);
        const DWORD dwNumber = QMErrorNumber(dwOutcome);
        // For these two numbers the record's name is taken as that of the console holding the
        // computer. Other failures add no "heldBy" member.
        if (dwNumber == 0x603 || dwNumber == 0x604) {
            out.Info("held by another console: " + FieldText(added.szName));
            json += ",\"heldBy\":" + JsonString(FieldText(added.szName));
        }
    } else if (o.bRemove) {
        dwOutcome = pManager->RemoveComputer(o.remove.c_str());
        out.Step("RemoveComputer", dwOutcome);
    }
    // Kept apart from dwOutcome, so that a good listing cannot hide a failed add or remove.
    DWORD dwList = 0;
    json += ShowComputers(*pManager, out, dwList);
    pManager->DisconnectAllHosts();
    out.Step("DisconnectAllHosts", 0);
    pManager->Release();
    if (QMSucceeded(dwOutcome)) dwOutcome = dwList;
    out.FinalResult(dwOutcome, json);
    return dwOutcome;
}

namespace {

// The keys of every policy, or of one computer's; the result of the list.
DWORD ListPolicyKeys(IPolicyManager& manager, const HostPoliciesOptions& o,
                     std::vector<PolicyKey>& keys) {
    // One place chooses between the two calls, so the first try and the retry always ask the same
    // question.
    auto ask = [&](PolicyKey* pKeys, DWORD* pCount) {
        return o.bComputer ? manager.GetComputerPolicies(o.computer.c_str(), pKeys, pCount)
                           : manager.GetAllPolicies(pKeys, pCount);
    };
    // A count of 0 offers no room, so the first call serves to learn the size. With three policies
    // it answers "too small" and 3, and the second call fills them; with none it succeeds at once
    // and the list is cut to empty.
    DWORD dwCount = 0;
    keys.assign(1, PolicyKey{});
    DWORD dwResult = ask(keys.data(), &dwCount);
    if (QMErrorNumber(dwResult) == QMERR_ARRAY_SMALL) {
        keys.resize(dwCount);
        dwResult = ask(keys.data(), &dwCount);
    }
    keys.resize(QMSucceeded(dwResult) ? std::min<size_t>(dwCount, keys.size()) : 0);
    return dwResult;
}

// Each policy with the keys of the computers holding it (slot 37).
std::string ShowPolicies(IPolicyManager& manager, const HostPoliciesOptions& o, StepPrinter& out,
                         DWORD& dwResult) {
    std::vector<PolicyKey> keys;
    dwResult = ListPolicyKeys(manager, o, keys);
    out.Step(o.bComputer ? "GetComputerPolicies" : "GetAllPolicies", dwResult);
    DWORD dwCount = 0;
    manager.GetComputers(nullptr, &dwCount);
    std::vector<computer_info> computers(dwCount ? dwCount : 1);
    dwCount = static_cast<DWORD>(computers.size());
    // A failure here only leaves the holders out: the policies are still shown, and dwResult keeps
    // the result of the policy list.
    if (!QMSucceeded(manager.GetComputers(computers.data(), &dwCount))) dwCount = 0;
    computers.resize(std::min<size_t>(dwCount, computers.size()));
    std::string json;
    for (const PolicyKey& key : keys) {
        std::string holders, holdersJson;
        for (const computer_info& c : computers) {
            DWORD dwAnswer = 0;
            // A computer whose query fails is passed over like one without the policy, and the
            // loop goes on to the next.
            if (!QMSucceeded(manager.IsPolicyOnComputer(&key.id, c.szKey, &dwAnswer)) ||
                dwAnswer != QM_POLICY_ASSIGNED)
                continue;
            const std::string computerKey = FieldText(c.szKey);
            holders += " " + computerKey;
            holdersJson += (holdersJson.empty() ? "" : ",") + JsonString(computerKey);
        }
        // Each holder brings its own leading space, so two of them read " on pc1 pc2", and a
        // policy held nowhere ends after "bytes".
        out.Info(FormatNarrowString("%s %u bytes%s%s", GuidText(key.id).c_str(), key.dwSize,
                                    holders.empty() ? "" : " on", holders.c_str()));
        json += FormatNarrowString("%s{\"guid\":%s,\"size\":%u,\"computers\":[%s]}",
                                   json.empty() ? "" : ",", JsonString(GuidText(key.id)).c_str(),
                                   key.dwSize, holdersJson.c_str());
    }
    return ",\"policies\":[" + json + "]";
}

// Reads a policy file whole (at most 16 MiB); false when it cannot be read.
bool ReadPolicyFile(const std::string& path, std::vector<BYTE>& data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    data.clear();
    BYTE chunk[4096];
    size_t n;
    // The size is tested after each read, so data can pass the limit by at most one chunk before
    // the loop stops. A file of exactly 16 MiB is accepted; one byte more makes the result false.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && data.size() <= (16u << 20))
        data.insert(data.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, and ferror tells them apart. After false,
    // data may hold part of the file.
    const bool bOk = !std::ferror(f) && data.size() <= (16u << 20);
    std::fclose(f);
    return bOk;
}

// The check account's password from its file into the installation's
// setting; false when the file cannot be read.
bool PutCheckAccountSetting(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string line;
    // Takes the first line only, up to 256 characters, without carriage returns: "ab\r\n" gives
    // "ab". The int keeps EOF distinct from a 0xFF byte.
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n' && line.size() < 256;)
        if (c != '\r') line.push_back(static_cast<char>(c));
    std::fclose(f);
    // The present facts are fetched, extended and set again as one list, so the existing ones stay
    // beside the new value.
    std::vector<RegistryValueFact> facts = GetRegistryFacts();
    facts.push_back({HKEY_LOCAL_MACHINE, u"SOFTWARE\\Luumora\\Management", u"CheckAccountPassword",
                     REG_SZ, RegistryTextBytes(Utf8ToWide(line))});
    SecureZeroMemory(line.data(), line.size());
    SetRegistryFacts(facts);
    return true;
}

// The one change the options ask for; its result, or 0 when none is asked.
DWORD RunPolicyChange(IPolicyManager& manager, const HostPoliciesOptions& o, StepPrinter& out,
                      std::string& json) {
    GUID id{};
    // The same precedence as the branches below: delete, assign, dismiss. The other changes need
    // no id and leave this null.
    const std::string* pId = o.bDelete    ? &o.deleteId
                             : o.bAssign  ? &o.assignId
                             : o.bDismiss ? &o.dismissId
                                          : nullptr;
    // A malformed id ends the change before the manager is called.
    if (pId && !ParseGuidText(*pId, id)) {
        out.Info("not a GUID: " + *pId);
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    }
    DWORD dwResult = 0;
    // At most one change runs, the first in this order whose flag is set. With none set the 0
    // stands, and the result of the list decides the run.
    if (o.bSave) {
        std::vector<BYTE> data;
        if (!ReadPolicyFile(o.saveFile, data)) {
            out.Info("cannot read " + o.saveFile);
            return QM_ERROR(QMERR_BAD_ARGUMENT);
        }
        dwResult = manager.SavePolicy(data.data(), static_cast<DWORD>(data.size()));
        out.Step("SavePolicy", dwResult);
    } else if (o.bDelete) {
        dwResult = manager.DeletePolicy(&id);
        out.Step("DeletePolicy", dwResult);
    } else if (o.bAssign) {
        dwResult = manager.AssignPolicyToComputer(&id, o.to.c_str());
        out.Step("AssignPolicyToComputer", dwResult);
    } else if (o.bDismiss) {
        dwResult = manager.DismissPolicyOnComputer(&id, o.from.c_str());
        out.Step("DismissPolicyOnComputer", dwResult);
    } else if (o.bCheckPath) {
        _UI_NET_ACCOUNT account{};
        // Bound to the record before the password goes in, so its scope covers the whole time the
        // record holds it.
        ScopedWipe<_UI_NET_ACCOUNT> wipe(account);
        const std::u16string user = Utf8ToWide(o.user);
        std::u16string password = Utf8ToWide(o.password);
        // Both copies stop one short of the field, and the zeroed record supplies the terminator.
        // A name of QM_NET_USER_CHARS characters therefore loses its last one.
        std::copy_n(user.begin(), std::min<size_t>(user.size(), QM_NET_USER_CHARS - 1),
                    account.szUserName);
        std::copy_n(password.begin(), std::min<size_t>(password.size(), QM_NET_PASSWORD_CHARS - 1),
                    account.szPassword);
        // The wide copy is no longer needed once the record is filled. The size is in bytes, hence
        // the factor.
        SecureZeroMemory(password.data(), password.size() * sizeof(char16_t));
        const std::u16string path = Utf8ToWide(o.checkPath);
        dwResult = manager.CheckSavePath(path.c_str(), &account);
        out.Step("CheckSavePath", dwResult);
        json += ",\"writable\":" + std::string(QMSucceeded(dwResult) ? "true" : "false");
    }
    return dwResult;
}

}  // namespace

DWORD RunPoliciesRoad(CHostSession& session, const HostPoliciesOptions& o) {
    StepPrinter out(session, "policies", o.bJson);
    // The shares, and the check account's setting after them, are put in place before the manager
    // is made and connected. A failure in either ends the run with no manager to release.
    if (!AddRunShares(o.shares, o.user, o.password, out)) {
        out.FinalResult(QM_ERROR(QMERR_BAD_ARGUMENT), "");
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    }
    if (o.bCheckAccountFile && !PutCheckAccountSetting(o.checkAccountFile)) {
        out.Info("cannot read " + o.checkAccountFile);
        out.FinalResult(QM_ERROR(QMERR_BAD_ARGUMENT), "");
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    }
    DWORD dwResult = 0;
    IPolicyManager* pManager = ConnectComputers(session, out, dwResult);
    if (!pManager) return dwResult;
    std::string json;
    // Comes before the listing, so that the policies shown include its effect.
    const DWORD dwChange = RunPolicyChange(*pManager, o, out, json);
    DWORD dwList = 0;
    json += ShowPolicies(*pManager, o, out, dwList);
    pManager->DisconnectAllHosts();
    pManager->Release();
    const DWORD dwOutcome = QMSucceeded(dwChange) ? dwList : dwChange;
    out.FinalResult(dwOutcome, json);
    return dwOutcome;
}
