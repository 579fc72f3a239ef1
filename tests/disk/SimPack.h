// The simulated back end as the disk suites drive it: its control export and
// command-pack objects made through the stand-in's own factory.
#pragma once

#include "CmdPack/SimControl.h"
#include "ICommandPack.h"
#include "TestSupport.h"

namespace disk_test {

inline ISimControl* Ctl() {
    static auto fn =
        testing_support::StandInExport<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    return fn ? fn() : nullptr;
}

// A new command-pack object (one reference, the caller's).
inline ICommandPack* MakePack() {
    auto factory = testing_support::StandInExport<PFN_QMCreateObject>("CmdPack", "QMCreateObject");
    if (!factory) return nullptr;
    void* p = nullptr;
    if (factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0) return nullptr;
    auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
    return creator ? creator->CreateObject() : nullptr;
}

}  // namespace disk_test
