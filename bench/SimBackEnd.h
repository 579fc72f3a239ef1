// What the benchmark programs share: the simulated back end loaded from the
// folder of the program, as the library would load it, and a command-pack
// object of it on a reset machine model.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "CmdPack/SimControl.h"
#include "ICommandPack.h"
#include "frame/QmCreator.h"

namespace bench_support {

template <class F>
F CmdPackExport(const char* name) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/CmdPack.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

// A command-pack object on the reset default machine, and the back end's
// control in *ppControl; null when either cannot be had.
inline ICommandPack* OpenSimBackEnd(ISimControl** ppControl) {
    auto control = CmdPackExport<PFN_CmdPackControl>("CmdPackControl");
    auto factory = CmdPackExport<PFN_QMCreateObject>("QMCreateObject");
    void* p = nullptr;
    if (!control || !control() || !factory ||
        factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0)
        return nullptr;
    auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
    ICommandPack* pPack = creator ? creator->CreateObject() : nullptr;
    if (!pPack) return nullptr;
    control()->Reset();
    *ppControl = control();
    return pPack;
}

}  // namespace bench_support
