// The continuous file backup's slot of the simulated command pack: a plain
// request (slot 283: the 12,390-byte held area, then the blobs) becomes the
// stored task under the fixed id at its start and runs as operation type
// 46; a second request replaces the task. The model is described in
// SimMachine.h.
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimTasks.h"
#include "IUINSBackup.h"

namespace {

constexpr DWORD kBadParameter = 87;

}  // namespace

DWORD CSimCommandPack::StartNSBackup(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                     void* pReserved) {
    auto s = B().Enter(283, {dwVersion, cbRequest, reinterpret_cast<UINT64>(pReserved)}, pRequest,
                       pRequest ? cbRequest : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest || cbRequest < QM_NS_BACKUP_HELD_SIZE ||
        std::memcmp(pRequest, &QM_NS_BACKUP_TASK_ID, sizeof(GUID)) != 0)
        return kBadParameter;
    return sim_tasks::StoreRequestAndRun(pRequest, cbRequest, QM_NS_BACKUP_HELD_SIZE,
                                         IUINSBackup::kTypeId);
}
