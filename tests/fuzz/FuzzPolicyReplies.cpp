// libFuzzer harness for what the policy manager reads from outside: the
// managed-computers file (any bytes, any count), the discovered list of
// slot 7 (records and a count of any size), each agent's record of slot 12,
// the console login's reply, the policy keys and counts of slots 196, 200
// and 204, and the GUI's name for a computer; then the policy slots (read,
// store, hand out, withdraw, delete) over what was read. Every pack answers
// from the input; the records the GUI gets must end inside their fields. Built by
// scripts/fuzz, not by CMake.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "FuzzBackEnd.h"
#include "management/ManualComputers.h"
#include "management/PolicyManager.h"

namespace {

using fuzz_backend::TheInput;

fuzz_backend::FuzzCommandPack& Pack() {
    static fuzz_backend::FuzzCommandPack pack;
    pack.m_bConsole = true;
    return pack;
}
ICommandPack* MakePack() {
    return &Pack();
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
}

void CheckRecord(const computer_info& r) {
    for (const char* field : {r.szName, r.szKey, r.szAddress})
        if (strnlen(field, QM_COMPUTER_TEXT_BYTES) >= QM_COMPUTER_TEXT_BYTES) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool bReady = [] {
        // Files go to the harness's folder; names never reach a real resolver.
        if (const char* dir = std::getenv("CONDUCTOR_FUZZ_DIR")) (void)!chdir(dir);
        SetHostFacts({{"ws02", {}, {"10.0.0.2"}}}, false);
        return true;
    }();
    (void)bReady;
    TheInput().Reset(data, size);
    {
        std::vector<char> file(TheInput().Number(2));
        file.resize(TheInput().Bytes(file.data(), file.size()));
        std::ofstream out(QM_MANUAL_COMPUTERS_FILE, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    auto* pm = new CPolicyManager({&MakePack, &NoOptions, &NoMail, &NoFtp, &NoAccount});
    pm->Init(nullptr, nullptr);
    computer_info list[8] = {};
    DWORD count = 8;
    const DWORD code = pm->GetComputers(list, &count);
    if (QMSucceeded(code) || QMErrorNumber(code) == QMERR_ARRAY_SMALL)
        for (DWORD i = 0; i < std::min<DWORD>(count, 8); ++i) CheckRecord(list[i]);
    char name[24] = {};
    TheInput().Bytes(name, sizeof name - 1);
    computer_info added;
    if (name[0]) {
        pm->InitHost(name, &added);
        CheckRecord(added);
    }
    PolicyKey keys[4];
    count = 4;
    pm->GetAllPolicies(keys, &count);
    count = 4;
    pm->GetComputerPolicies(name, keys, &count);
    // The policy slots over what the back ends answered: a policy read into
    // a buffer of the size its key gives, stored, handed out and withdrawn.
    count = 4;
    const DWORD listed = QMErrorNumber(pm->GetAllPolicies(keys, &count)) == 0 ? count : 0;
    std::vector<BYTE> policy(512, 0x5A);
    for (DWORD i = 0; i < std::min<DWORD>(listed, 4); ++i) {
        std::vector<BYTE> buffer(std::min<DWORD>(keys[i].dwSize, 1u << 16));
        PolicyKey key{static_cast<DWORD>(buffer.size()), keys[i].id};
        pm->GetPolicy(&key, buffer.data());
        DWORD answer = 0;
        pm->AssignPolicyToComputer(&keys[i].id, list[0].szKey);
        pm->IsPolicyOnComputer(&keys[i].id, list[0].szKey, &answer);
        pm->DismissPolicyOnComputer(&keys[i].id, list[0].szKey);
    }
    TheInput().Bytes(policy.data(), policy.size());
    pm->SavePolicy(policy.data(), static_cast<DWORD>(TheInput().Number(1) + 100));
    if (listed) pm->DeletePolicy(&keys[0].id);
    pm->DisconnectAllHosts();
    pm->Release();
    return 0;
}
