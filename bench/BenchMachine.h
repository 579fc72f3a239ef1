// What the benchmarks over the simulated back end share: its command pack
// loaded from CmdPack.so beside the program, a machine loaded into a fresh
// live disk list, and one feature object on it with its disk agent.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "CmdPack/SimControl.h"
#include "ICommandPack.h"
#include "Platform.h"
#include "disk/VirtualDisk.h"

namespace bench_sim {

template <class F>
F CmdPackExport(const char* name) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/CmdPack.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

// The back end with the machine's disks loaded into a fresh live list, and
// a feature object on it.
template <class TFeature>
class Machine {
public:
    explicit Machine(const std::string& disks) {
        auto control = CmdPackExport<PFN_CmdPackControl>("CmdPackControl");
        auto factory = CmdPackExport<PFN_QMCreateObject>("QMCreateObject");
        void* p = nullptr;
        if (!control || !factory || factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0) return;
        auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
        m_pPack = creator ? creator->CreateObject() : nullptr;
        if (!m_pPack) return;
        control()->Reset();
        std::string error;
        if (!control()->LoadMachineText(disks, false, &error)) return;
        CVirtualDisk::ResetForTests();
        CVirtualDisk* list = CVirtualDisk::GetInstance(m_pPack);
        if (!list || list->ReloadDisks(0) != 0) return;
        m_pFeature = new TFeature();
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        if (m_pFeature->Init(m_pPack, context) != 0 || m_pFeature->CreateDiskAgent() != 0) return;
        m_bReady = true;
    }
    ~Machine() {
        if (m_pFeature) m_pFeature->Release();
        CVirtualDisk::ResetForTests();
        if (m_pPack) m_pPack->Release();
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    bool Ready() const { return m_bReady; }
    TFeature& Feature() { return *m_pFeature; }

private:
    FakeClock m_clock;
    ScopedClock m_scoped{&m_clock};
    ICommandPack* m_pPack = nullptr;
    TFeature* m_pFeature = nullptr;
    bool m_bReady = false;
};

}  // namespace bench_sim
