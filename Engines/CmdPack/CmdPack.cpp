// Factory of the simulated back end and its control export.
#include <algorithm>
#include <cstring>
#include <string>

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

// ISimControl::LoadMachineFile (at once) as a plain function, for the console
// host's --machine option: 1 when the fixture file's disks replaced the
// model's; 0 with the reason in pszError (at most cchError - 1 bytes and a
// terminator; none when pszError is null or cchError 0).
extern "C" QM_API int CmdPackLoadMachineFile(const char* pszPath, char* pszError, DWORD cchError) {
    std::string error = "no file named";
    bool loaded = pszPath && CSimBackend::Get().LoadMachineFile(pszPath, false, &error);
    if (!loaded && pszError && cchError) {
        size_t n = std::min<size_t>(error.size(), cchError - 1);
        std::memcpy(pszError, error.data(), n);
        pszError[n] = 0;
    }
    return loaded ? 1 : 0;
}

// ISimControl::ActivateManagedComputers as a plain function, for the console
// host's management roads.
extern "C" QM_API void CmdPackActivateManagedComputers() {
    CSimBackend::Get().ActivateManagedComputers();
}
