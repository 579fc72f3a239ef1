// Factory of the simulated back end and its control export.
#include "CmdPack/SimCommandPack.h"
#include "StandIn.h"

namespace {
ICommandPack* MakeCommandPack() {
    return new CSimCommandPack();
}
CStandInCreator<ICommandPack, ICommandPack* (*)()> g_creator(CMDPACK_OBJECT_ID, &MakeCommandPack);
}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    if (!ppOut) return 9;
    if (dwVersion > QM_FACTORY_VERSION) return 2;
    if (dwObjectId != CMDPACK_OBJECT_ID) return 6;
    *ppOut = static_cast<IQmCreator*>(&g_creator);
    return 0;
}

extern "C" QM_API ISimControl* CmdPackControl() {
    return &CSimBackend::Get();
}

// ISimControl::AskQuestion as a plain function, for a program that drives
// the back end without building against the control interface (the console
// host asks its demonstration question through it).
extern "C" QM_API DWORD CmdPackAskQuestion(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3,
                                           DWORD* pInOut) {
    return CSimBackend::Get().AskQuestion(dwCommand, p1, p2, p3, pInOut);
}
