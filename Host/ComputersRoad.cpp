#include "ComputersRoad.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "IPolicyManager.h"
#include "StepPrinter.h"

namespace {

typedef void (*PFN_CmdPackActivateManagedComputers)();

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
    dwResult = pManager->Init(nullptr, nullptr);
    out.Step("Init", dwResult);
    return pManager;
}

// The computers as a table (text) and as a JSON array.
std::string ShowComputers(IPolicyManager& manager, StepPrinter& out, DWORD& dwResult) {
    DWORD dwCount = 0;
    manager.GetComputers(nullptr, &dwCount);
    std::vector<computer_info> list(dwCount ? dwCount : 1);
    dwCount = static_cast<DWORD>(list.size());
    dwResult = manager.GetComputers(list.data(), &dwCount);
    out.Step("GetComputers", dwResult);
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
    DWORD dwOutcome = dwResult;
    std::string json;
    if (o.bAdd) {
        computer_info added{};
        dwOutcome = pManager->InitHost(o.add.c_str(), &added);
        out.Step("InitHost", dwOutcome);
        const DWORD dwNumber = QMErrorNumber(dwOutcome);
        if (dwNumber == 0x603 || dwNumber == 0x604) {
            out.Info("held by another console: " + FieldText(added.szName));
            json += ",\"heldBy\":" + JsonString(FieldText(added.szName));
        }
    } else if (o.bRemove) {
        dwOutcome = pManager->RemoveComputer(o.remove.c_str());
        out.Step("RemoveComputer", dwOutcome);
    }
    DWORD dwList = 0;
    json += ShowComputers(*pManager, out, dwList);
    pManager->DisconnectAllHosts();
    out.Step("DisconnectAllHosts", 0);
    pManager->Release();
    if (QMSucceeded(dwOutcome)) dwOutcome = dwList;
    out.FinalResult(dwOutcome, json);
    return dwOutcome;
}

DWORD RunPoliciesRoad(CHostSession& session, const HostPoliciesOptions& o) {
    StepPrinter out(session, "policies", o.bJson);
    DWORD dwResult = 0;
    IPolicyManager* pManager = ConnectComputers(session, out, dwResult);
    if (!pManager) return dwResult;
    auto ask = [&](PolicyKey* pKeys, DWORD* pCount) {
        return o.bComputer ? pManager->GetComputerPolicies(o.computer.c_str(), pKeys, pCount)
                           : pManager->GetAllPolicies(pKeys, pCount);
    };
    DWORD dwCount = 0;
    std::vector<PolicyKey> keys(1);
    dwResult = ask(keys.data(), &dwCount);
    if (QMErrorNumber(dwResult) == QMERR_ARRAY_SMALL) {
        keys.resize(dwCount);
        dwResult = ask(keys.data(), &dwCount);
    }
    out.Step(o.bComputer ? "GetComputerPolicies" : "GetAllPolicies", dwResult);
    std::string json;
    if (QMSucceeded(dwResult)) {
        keys.resize(std::min<size_t>(dwCount, keys.size()));
        for (const PolicyKey& key : keys) {
            out.Info(FormatNarrowString("%s %u bytes", GuidText(key.id).c_str(), key.dwSize));
            json += FormatNarrowString("%s{\"guid\":%s,\"size\":%u}", json.empty() ? "" : ",",
                                       JsonString(GuidText(key.id)).c_str(), key.dwSize);
        }
    }
    pManager->DisconnectAllHosts();
    pManager->Release();
    out.FinalResult(dwResult, ",\"policies\":[" + json + "]");
    return dwResult;
}
