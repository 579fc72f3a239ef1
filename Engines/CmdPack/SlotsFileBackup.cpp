// The file backup's slot of the simulated command pack: a file backup's task
// container (slot 88) becomes a stored task of the file category and runs
// as operation type 2.
// The model is described in SimMachine.h.
#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimTasks.h"
#include "FileBackupRecords.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kFileBackupOperationType = 2;

}  // namespace

DWORD CSimCommandPack::StartFileBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                       DWORD dwZero) {
    auto s =
        B().Enter(88, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    if (s && s->bUseCode) return s->dwCode;
    const DWORD dwCode = sim_tasks::StoreTaskAndRun(pContainer, cbContainer, QM_FILE_BACKUP_SIZE,
                                                    kFileBackupOperationType);
    if (dwCode == 0) sim_tasks::SetStoredTaskCategory(pContainer, cbContainer, QM_TASK_CATEGORY_FILE);
    return dwCode;
}
