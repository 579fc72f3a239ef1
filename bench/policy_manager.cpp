// The policy manager over the simulated back end with the most computers it
// takes from discovery (200), each carrying 10 policies (a third of them
// shared), and 200 computers in the managed-computers file: one Init (all
// hosts signed in on the private pool, the lists sorted), the list of all
// policies, the holders of each, letting the hosts go (their policies stored
// here first), and one construction reading the file.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "CmdPack/SimControl.h"
#include "StandIn.h"
#include "management/ManualComputers.h"
#include "management/PolicyManager.h"

namespace {

constexpr int kHosts = 200;
constexpr int kPoliciesPerHost = 10;

ICommandPack* SimPack() {
    auto factory = StandIn<PFN_QMCreateObject>("CmdPack", "QMCreateObject");
    void* p = nullptr;
    if (!factory || factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0) return nullptr;
    auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
    return creator ? creator->CreateObject() : nullptr;
}
IOptions* NoOptions() {
    return nullptr;
}
IEMail* NoMail() {
    return nullptr;
}
IFtp* NoFtp() {
    return nullptr;
}
void NoAccount(_UI_NET_ACCOUNT& account) {
    std::memset(&account, 0, sizeof account);
    std::memcpy(account.szUserName, u"admin", 10);
    std::memcpy(account.szPassword, u"Console#Pass1", 26);
}
const PolicyManagerEngines kEngines{&SimPack, &NoOptions, &NoMail, &NoFtp, &NoAccount};

// A folder of its own for the file, and the back end's model; without the
// simulated back end the benchmark is skipped.
ISimControl* Prepare(benchmark::State& state) {
    static std::string folder;
    if (folder.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "policybench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) {
            state.SkipWithError("no folder for the policy file");
            return nullptr;
        }
        folder = tmpl;
    }
    auto control = StandIn<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    ISimControl* ctl = control ? control() : nullptr;
    if (!ctl) {
        state.SkipWithError("no simulated back end");
        return nullptr;
    }
    ctl->Reset();
    SimManagedNetwork& managed = ctl->Machine().managed;
    managed.computers.clear();
    for (int i = 0; i < kHosts; ++i) {
        SimManagedComputer c;
        c.name = "host" + std::to_string(i);
        c.key = "KEY-" + c.name;
        c.address = "10.40." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        c.bDiscovered = true;
        for (int p = 0; p < kPoliciesPerHost; ++p)
            c.policies.push_back(SimMakePolicy(
                GUID{static_cast<DWORD>(p < 3 ? p : i * 100 + p), 1, 2, {3}}, 256));
        managed.computers.push_back(std::move(c));
    }
    ctl->ActivateManagedComputers();
    return ctl;
}

void BM_InitTwoHundredHosts(benchmark::State& state) {
    ISimControl* ctl = Prepare(state);
    if (!ctl) return;
    for (auto _ : state) {
        state.PauseTiming();
        ctl->ClearJournal();
        auto* pm = new CPolicyManager(kEngines);
        state.ResumeTiming();
        benchmark::DoNotOptimize(pm->Init(nullptr, nullptr));
        state.PauseTiming();
        pm->Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InitTwoHundredHosts)->Unit(benchmark::kMillisecond);

void BM_AllPoliciesOfTwoHundredHosts(benchmark::State& state) {
    ISimControl* ctl = Prepare(state);
    if (!ctl) return;
    auto* pm = new CPolicyManager(kEngines);
    pm->Init(nullptr, nullptr);
    std::vector<PolicyKey> keys(kHosts * kPoliciesPerHost);
    for (auto _ : state) {
        DWORD count = static_cast<DWORD>(keys.size());
        benchmark::DoNotOptimize(pm->GetAllPolicies(keys.data(), &count));
    }
    pm->Release();
}
BENCHMARK(BM_AllPoliciesOfTwoHundredHosts)->Unit(benchmark::kMicrosecond);

// Slot 46 after Init: every host policy not yet here stored through slot
// 205 (1,800 distinct ones), then the 200 hosts signed out.
void BM_LetTwoHundredHostsGo(benchmark::State& state) {
    ISimControl* ctl = Prepare(state);
    if (!ctl) return;
    for (auto _ : state) {
        state.PauseTiming();
        ctl->Machine().managed.localPolicies.clear();
        ctl->ClearJournal();
        auto* pm = new CPolicyManager(kEngines);
        pm->Init(nullptr, nullptr);
        state.ResumeTiming();
        pm->DisconnectAllHosts();
        state.PauseTiming();
        pm->Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LetTwoHundredHostsGo)->Unit(benchmark::kMillisecond);

// Which of the 200 hosts holds each of the 1,803 policies (slot 37), as the
// console's list of policies asks.
void BM_HoldersOfEveryPolicy(benchmark::State& state) {
    ISimControl* ctl = Prepare(state);
    if (!ctl) return;
    auto* pm = new CPolicyManager(kEngines);
    pm->Init(nullptr, nullptr);
    std::vector<PolicyKey> keys(kHosts * kPoliciesPerHost);
    DWORD count = static_cast<DWORD>(keys.size());
    pm->GetAllPolicies(keys.data(), &count);
    keys.resize(std::min<size_t>(count, keys.size()));
    std::vector<std::string> hostKeys;
    for (int i = 0; i < kHosts; ++i) hostKeys.push_back("KEY-host" + std::to_string(i));
    for (auto _ : state) {
        DWORD held = 0;
        for (const PolicyKey& key : keys)
            for (const std::string& host : hostKeys) {
                DWORD answer = 0;
                pm->IsPolicyOnComputer(&key.id, host.c_str(), &answer);
                held += answer == QM_POLICY_ASSIGNED;
            }
        benchmark::DoNotOptimize(held);
    }
    pm->Release();
}
BENCHMARK(BM_HoldersOfEveryPolicy)->Unit(benchmark::kMillisecond);

void BM_LoadTwoHundredManualComputers(benchmark::State& state) {
    ISimControl* ctl = Prepare(state);
    if (!ctl) return;
    std::vector<computer_info> list;
    for (int i = 0; i < kHosts; ++i) {
        computer_info r{};
        std::snprintf(r.szName, sizeof r.szName, "manual%03d", i);
        AddManualComputer(list, r);
    }
    SaveManualComputers(list);
    for (auto _ : state) {
        std::vector<computer_info> loaded;
        LoadManualComputers(loaded);
        benchmark::DoNotOptimize(loaded.data());
    }
}
BENCHMARK(BM_LoadTwoHundredManualComputers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
