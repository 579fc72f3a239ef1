// The library's three exports: the factory of the root object's creator, the
// unload test and the disk rescan. They may be called from any thread.
#include "Platform.h"
#include "QMResult.h"
#include "frame/CommandPackLoader.h"
#include "frame/Conductor.h"
#include "frame/ModuleCount.h"
#include "frame/QmCreator.h"

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    if (!ppOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (dwVersion > QM_FACTORY_VERSION) return QM_ERROR(QMERR_NOT_FOUND);
    if (dwObjectId != CONDUCTOR_OBJECT_ID) return QM_ERROR(QMERR_UNSUPPORTED_ID);
    static CQmCreator<IConductor, CConductor> s_creator(CONDUCTOR_OBJECT_ID);
    s_creator.AddRef();  // the reference handed out
    *ppOut = static_cast<IQmCreator*>(&s_creator);
    return 0;
}

extern "C" QM_API BOOL QMCanUnloadNow() {
    return GetModuleRefCount() == 0 ? TRUE : FALSE;
}

extern "C" QM_API DWORD RefreshDisk() {
    // The rescan runs on the process-wide disk list once it exists; until
    // then the command pack made for it is released at once.
    ICommandPack* pCommandPack = CreateCommandPackObject("CmdPack");
    if (pCommandPack) pCommandPack->Release();
    return 0;
}
