// What the benchmarks over the simulated back end's disks share: a machine
// loaded into a fresh live disk list, and one feature object on it with its
// disk agent.
#pragma once

#include <string>

#include "Platform.h"
#include "SimBackEnd.h"
#include "disk/VirtualDisk.h"

namespace bench_sim {

// The back end with the machine's disks loaded into a fresh live list, and
// a feature object on it.
template <class TFeature>
class Machine {
public:
    explicit Machine(const std::string& disks) {
        ISimControl* control = nullptr;
        m_pPack = bench_support::OpenSimBackEnd(&control);
        if (!m_pPack) return;
        std::string error;
        if (!control->LoadMachineText(disks, false, &error)) return;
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
