/*
 * Hands the GUI's SQL Server backup blocks and task deletions to the command pack, whose result
 * code goes back unchanged. The methods share only the command-pack pointer, so no call depends on
 * an earlier one.
 */
#include "apps/UISQLBackup.h"

#include <cstring>

#include "ScheduleRecords.h"

DWORD CUISQLBackup::ForwardSlot164(const void* pBlock, DWORD cbBlock) {
    if (!pBlock || !cbBlock) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return m_lpCommandPack->SqlBackupOp164(QM_VERSION_STAMP, pBlock, cbBlock, 0);
}

DWORD CUISQLBackup::DeleteSqlTask(const GUID* pTaskId, DWORD dwFlag) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // Tested after the pack, unlike in the forwarders: with both missing, the pack's error wins
    // here.
    if (!pTaskId) return QM_ERROR(QMERR_INVALID);
    // Only bit 0 of the flag travels: 3 is sent as 1, 2 as 0.
    TASK_DELETE_REQUEST request{QM_TASK_DELETE_MARK, {}, dwFlag & 1};
    std::memcpy(&request.taskId, pTaskId, sizeof request.taskId);
    return m_lpCommandPack->DeleteTask(QM_VERSION_STAMP, &request, 0);
}

DWORD CUISQLBackup::ForwardSlot165(const void* pBlock, DWORD cbBlock) {
    if (!pBlock || !cbBlock) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return m_lpCommandPack->SqlBackupOp165(QM_VERSION_STAMP, pBlock, cbBlock, 0);
}
