/*
 * Keeps a SQL Server backup request in m_Record and turns it into a running task. The setters
 * store through the base levels and then bring the held block into line. Execute runs a stored
 * task by its id, or has BuildNewRequest copy the block with the selection and CompleteRequest
 * fill in that copy, then packs and starts it. The completed copy stays in m_pLastRequest, from
 * which FillTaskInfo answers, so a new task must have been built before that call. GetTaskInfo
 * depends on the task mode instead and needs no earlier Execute.
 */
#include "apps/SQLBackup.h"

#include <cstring>
#include <new>
#include <vector>

#include "DiskBackupRecords.h"
#include "StringUtil.h"
#include "TaskInfo.h"
#include "apps/AppBackupRecord.h"
#include "base/BackupTaskSummary.h"
#include "base/ScheduleJson.h"
#include "files/FileBackupSteps.h"
#include "frame/TaskConverters.h"
#include "frame/TaskStamp.h"

namespace {

constexpr DWORD kNoTaskMode = 0xFFFFFFFFu;
constexpr DWORD kKindEight = 8;
constexpr size_t kContextU16PairAt = 3548;  // two u16 of the common context
constexpr BYTE kOption17Bit0 = 1u << 0;
constexpr BYTE kOption17Bit1 = 1u << 1;

// Clears as well as sets, so a flag from an earlier call goes away once its option is off.
DWORD WithBit(DWORD word, DWORD bit, bool set) {
    return set ? word | bit : word & ~bit;
}

}  // namespace

CUISQLBackupEx::CUISQLBackupEx() {
    // The defaults go in first, because the schedule is read back out of the record further down.
    SetAppRecordDefaults(RecordBytes(), kSqlBackupTraits);
    HeldFields fields;
    // The held level gets the addresses of these fields. They stay valid as long as the object
    // does, since m_Record is a member and copying is deleted.
    fields.pszTaskName = m_Record.szTaskName;
    fields.pImageLocation = &m_Record.imageLocation;
    fields.dwLocationNull = QM_ERROR(QMERR_INVALID);
    fields.dwLocationBad = QM_ERROR(QMERR_INVALID);
    fields.dwImagePathNull = QM_ERROR(QMERR_INVALID);
    // The location kind does not choose the task; the queued name check
    // posts its result only.
    fields.bKindStartsNewTask = false;
    fields.bQueuedCheckStoresName = false;
    SetHeldFields(fields);
    ScheduleBlock block;
    std::memcpy(&block, &m_Record.schedule, sizeof block);
    // The qualified call gives the default schedule to the base level only. The class's own
    // SetScheduleBlock would also copy it back into the record and pack the schedule extra over
    // it.
    CUISQLBackupExBackup::SetScheduleBlock(&block);
}

// --- Execute and the summaries.

DWORD CUISQLBackupEx::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (TaskMode() != 0) {
        // Also before any mode was set: the all-zero id then. No extra
        // texts: a request held is an earlier new task's, whose file they
        // would overwrite.
        const StoredTaskRunRequest request{TaskMode(), m_TaskId};
        return m_lpCommandPack->RunTask(QM_VERSION_STAMP, &request, 0);
    }
    GUID taskId{};
    // This has to come before the packing, which reads the request that BuildNewRequest leaves in
    // the members.
    if (DWORD dwCode = BuildNewRequest(&taskId)) return dwCode;
    // Nothing here frees pPacked, and the container stays in scope until the start call has
    // returned.
    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    DWORD dwCode =
        PackTaskRecord(m_pLastRequest.get(), m_cbLastRequest, container, &pPacked, &cbPacked);
    if (dwCode == 0)
        dwCode = m_lpCommandPack->StartSqlBackup(QM_VERSION_STAMP, pPacked, cbPacked, 0);
    if (dwCode == 0) SaveTaskExtraInfo(&taskId, &m_BackupOption);
    return dwCode;
}

DWORD CUISQLBackupEx::BuildNewRequest(GUID* pTaskId) {
    // Tested before the old request is dropped, so an empty selection leaves the last request and
    // its summary in place.
    const int cbSelection = SelectionLength();
    if (cbSelection <= 0) return QM_ERROR(QMERR_NO_SQL_BACKUP_SELECTION);
    // From here on a failure leaves no request held, and FillTaskInfo then answers QMERR_FAILED.
    m_pLastRequest.reset();
    m_cbLastRequest = 0;
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    if (DWORD dwCode =
            CopyWithSelection(RecordBytes(), QM_SQLEX_BACKUP_SIZE, &pRequest, &cbRequest)) {
        // The length check above and this copy are separate calls, so a missing selection is
        // handled here once more. Other errors are reported as lack of memory.
        return QMErrorNumber(dwCode) == QMERR_NO_SQL_SELECTION
                   ? QM_ERROR(QMERR_NO_SQL_BACKUP_SELECTION)
                   : QM_ERROR(QMERR_NO_MEMORY);
    }
    CreateTaskGuid(pTaskId);
    CompleteRequest(reinterpret_cast<_QM_SQLEX_BACKUP*>(pRequest.get()), *pTaskId);
    // Held only once complete. If packing or starting fails later, it stays, and FillTaskInfo
    // answers from it.
    m_pLastRequest = std::move(pRequest);
    m_cbLastRequest = cbRequest;
    return 0;
}

// The copy's fields taken at start; the held block keeps its own.
void CUISQLBackupEx::CompleteRequest(_QM_SQLEX_BACKUP* pCopy, const GUID& taskId) {
    pCopy->taskId = taskId;
    GetLocalTimeStamp(pCopy->cStartStamp);
    WStrCopyField(pCopy->szComment, QM_COMMENT_CHARS, m_strComment.c_str());
    std::memcpy(pCopy->cContext3548, m_CommonContext + kContextU16PairAt,
                sizeof pCopy->cContext3548);
    // The context's text need not be terminated or aligned.
    WCHAR szText[MAX_PATH];
    std::memcpy(szText, m_CommonContext + QM_CTX_TASK_TEXT, sizeof szText);
    // Ends the text inside szText whatever the context held; a text filling all 260 characters
    // loses its last one.
    szText[MAX_PATH - 1] = 0;
    WStrCopyField(pCopy->szContextText, MAX_PATH, szText);
    const DWORD dwKind = GetLocationFlag();
    // Only two bits are worked out anew. The two option bits that SetBackupOption put into the
    // held block come along with the copy.
    DWORD dwFlags = pCopy->dwRequestFlags;
    dwFlags = WithBit(dwFlags, QM_SQL_FLAG_OPTION_FLAG3, GetOptionFlag3() != 0);
    dwFlags = WithBit(dwFlags, QM_SQL_FLAG_KIND8, dwKind == kKindEight);
    pCopy->dwRequestFlags = dwFlags;
    // Taken from the copied schedule, so a schedule set after Execute counts for the next new task
    // only.
    pCopy->cBackupKindCode = SqlBackupTypeClass(pCopy->schedule.dwKind);
    pCopy->cLocationKindCode = EncodeKindInHighNibble(dwKind);
}

DWORD CUISQLBackupEx::FillTaskInfo(void* pTaskRecord) {
    if (!m_pLastRequest) return QM_ERROR(QMERR_FAILED);
    if (!pTaskRecord) return QM_ERROR(QMERR_INVALID);
    FillBackupTaskSummary(m_pLastRequest.get(), pTaskRecord, QM_SQLEX_BACKUP_SIZE);
    return 0;
}

DWORD CUISQLBackupEx::GetTaskInfo(void* pView, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    // Execute lets this mode through as a stored task, since it only tests for 0; here it is an
    // error.
    if (TaskMode() == kNoTaskMode) return QM_ERROR(QMERR_NO_TASK_CHOSEN);
    // A call with a null view is the way to ask for the size: the needed size is stored along with
    // the error.
    if (!pView || *pSize < QM_SQL_TASK_VIEW_SIZE) {
        *pSize = QM_SQL_TASK_VIEW_SIZE;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    *pSize = QM_SQL_TASK_VIEW_SIZE;
    // Cleared before either summary is filled in, so fields that stay unwritten read as 0, also
    // after an error.
    std::memset(pView, 0, QM_SQL_TASK_VIEW_SIZE);
    auto* pInfo = static_cast<SQL_BACKUP_TASK_VIEW*>(pView);
    if (TaskMode() != 0)
        return FillStoredTaskSummary(m_lpCommandPack, m_TaskId, TaskMode(),
                                     QM_ERROR(QMERR_NO_COMMAND_PACK), pInfo);
    NewTaskSummaryParts parts;
    parts.pszTaskName = m_Record.szTaskName;
    parts.pszComment = m_strComment.c_str();
    parts.pszImagePath = m_Record.imageLocation.szPath;
    // The summary takes dwValue0 of the schedule, not the dwKind that CompleteRequest classifies.
    parts.dwScheduleKind = m_Record.schedule.dwValue0;
    return FillNewTaskSummary(*this, parts, pInfo);
}

// --- Options, name and schedule.

DWORD CUISQLBackupEx::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    // The base call comes first: the steps below read m_BackupOption and not pOption, and a
    // refused option leaves the record as it was.
    if (DWORD dwCode = CUISQLBackupExBase::SetBackupOption(pOption)) return dwCode;
    if (DWORD dwCode =
            ApplyAppRecordOptionOf(*this, RecordBytes(), kSqlBackupTraits, m_BackupOption))
        return dwCode;
    // Each of the two bits drives its own flag: a byte of 2 clears the first flag and sets the
    // second.
    const BYTE c17 = m_BackupOption.cReserved17[0];
    DWORD dwFlags = m_Record.dwRequestFlags;
    dwFlags = WithBit(dwFlags, QM_SQL_FLAG_OPTION17_0, c17 & kOption17Bit0);
    dwFlags = WithBit(dwFlags, QM_SQL_FLAG_OPTION17_1, c17 & kOption17Bit1);
    m_Record.dwRequestFlags = dwFlags;
    return 0;
}

DWORD CUISQLBackupEx::SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId, DWORD dwMode,
                                         DWORD dwValue2, DWORD dwRenameArg, DWORD dwMsgId,
                                         void* lpContext) {
    if (dwMsgId != 0 && dwMode == 0 && !pszName) {
        // The mode is stored as for any call; there is no name to check.
        CAutoCriticalSection guard(m_nameLock);
        // Goes past the CHeldRequestImpl level to the backup level below it; its answer is
        // replaced by QMERR_INVALID.
        CUISQLBackupExBackup::SetTaskNameAndMode(pszName, pTaskId, dwMode, dwValue2, dwRenameArg,
                                                 dwMsgId, lpContext);
        return QM_ERROR(QMERR_INVALID);
    }
    return CUISQLBackupExBase::SetTaskNameAndMode(pszName, pTaskId, dwMode, dwValue2, dwRenameArg,
                                                  dwMsgId, lpContext);
}

DWORD CUISQLBackupEx::SetScheduleBlock(const ScheduleBlock* pBlock) {
    // The record's schedule changes only after the base level has accepted the block.
    if (DWORD dwCode = CUISQLBackupExBase::SetScheduleBlock(pBlock)) return dwCode;
    std::memcpy(&m_Record.schedule, pBlock, sizeof m_Record.schedule);
    ScheduleExtra extra;
    GetScheduleExtra(&extra);
    // Packed after the copy, which overwrites the whole schedule and with it the bits of an extra
    // packed earlier.
    PackScheduleExtraInto(extra, &m_Record.schedule);
    return 0;
}
