// The library's three exports: the factory of the root object's creator, the
// unload test and the disk rescan. They may be called from any thread.
#include "Platform.h"
#include "QMResult.h"
#include "disk/VirtualDisk.h"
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
    // A new command pack every call: the process-wide disk list is made with
    // it (and keeps its own reference) only when none exists yet.
    ICommandPack* pCommandPack = CreateCommandPackObject("CmdPack");
    CVirtualDisk* pDiskList = CVirtualDisk::GetInstance(pCommandPack);
    if (pCommandPack) pCommandPack->Release();
    return pDiskList ? pDiskList->RefreshDisk(-1) : 0;
}
