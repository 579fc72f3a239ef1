/*
 * Turns the choices held in one task block into a backup request and sends it, or reruns a stored
 * task when the task mode is not 0. The option and schedule setters write into m_Held beforehand;
 * Execute builds m_request from it and the blobs, completes that copy, packs it and hands it to
 * the command pack. m_request outlives the call because the task summary is read from it, so
 * FillTaskInfo has an answer only after a successful build.
 */
#include "files/FileBackup.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DiskBackupRecords.h"
#include "StringUtil.h"
#include "TaskInfo.h"
#include "base/BackupTaskSummary.h"
#include "files/FileBackupSteps.h"
#include "frame/TaskConverters.h"
#include "frame/TaskStamp.h"

namespace {

constexpr BYTE kOptionByte17Bit2 = 1u << 2;
constexpr BYTE kFileOptionABit = 1u << 6;  // of option byte 16
constexpr BYTE kFileOptionBBit = 1u << 7;

// The codes this object gives where they are fixed.
constexpr DWORD kExecuteNoPack = QMMakeResult(0x9F, QMERR_NO_COMMAND_PACK);
constexpr DWORD kExecuteNoSelection = QMMakeResult(0xB1, QMERR_NO_FILE_SELECTION);
constexpr DWORD kExecuteNoMemory = QMMakeResult(0xC9, QMERR_NO_MEMORY);
constexpr DWORD kFillTaskInfoNone = QMMakeResult(0x49A, QMERR_FAILED);
constexpr DWORD kExcludeListNull = QMMakeResult(0x4D, QMERR_BAD_ARGUMENT);
constexpr FileBackupSlotCodes kCodes = {
    QMMakeResult(0x3E, QMERR_NO_TASK_CHOSEN),  QMMakeResult(0x4B, QMERR_BUFFER_SMALL),
    QMMakeResult(0x82, QMERR_NO_COMMAND_PACK), QMMakeResult(0x212, QMERR_NO_COMMAND_PACK),
    QMMakeResult(0x218, QMERR_ALLOC),          QMMakeResult(0x230, QMERR_NO_COMMAND_PACK),
    QMMakeResult(0x1D4, QMERR_INVALID),        QMMakeResult(0x1D8, QMERR_INVALID),
    QMMakeResult(0x204, QMERR_INVALID),
};

// Pins the composed codes at compile time. The first argument lands from bit 20 up and the error
// number in the low bits: 0xB1 with number 590 (0x24E) gives 0xB11724E. A changed number or
// packing then stops the build instead of silently changing what the object returns.
static_assert(kExecuteNoSelection == 0xB11724E && kCodes.dwTaskInfoNoMode == 0x3E17253 &&
              kCodes.dwTaskInfoSmall == 0x4B1724C && kFillTaskInfoNone == 0x49A17001 &&
              kCodes.dwLocationBad == 0x1D817245 && kCodes.dwCancelSizeNoPack == 0x23017305);

DWORD WithBit(DWORD word, DWORD bit, bool set) {
    return set ? word | bit : word & ~bit;
}

}  // namespace

CUIFileBackup::CUIFileBackup() : CFileBackupCommon(kCodes) {
    SetFileBackupBlockDefaults(&m_Held);
    // The default schedule goes to the base as well, so both start from the same one. The local
    // copy gives it a properly aligned object, which a member of the packed record does not
    // promise.
    ScheduleBlock block;
    std::memcpy(&block, &m_Held.schedule, sizeof block);
    Base::SetScheduleBlock(&block);
}

CUIFileBackup::~CUIFileBackup() {
    // The size thread calls back into this object, so it is stopped while the members of this
    // class still exist; the base destructor runs after they are gone.
    StopSizeThread();
}

// --- Execute and the summaries.

DWORD CUIFileBackup::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return kExecuteNoPack;
    if (TaskMode() != 0) {
        const StoredTaskRunRequest request{TaskMode(), m_TaskId};
        const DWORD dwCode = m_lpCommandPack->RunTask(QM_VERSION_STAMP, &request, 0);
        // No extra texts: the request buffer held (if any) is an earlier
        // task's, whose file they would overwrite.
        ClearSelectedGroups();
        return dwCode;
    }
    GUID taskId{};
    if (DWORD dwCode = BuildNewRequest(&taskId)) return dwCode;

    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    DWORD dwCode =
        PackTaskRecord(m_request.Data(), m_request.Size(), container, &pPacked, &cbPacked);
    // A packing failure skips the send but still reaches FinishNewTaskStart, which clears the
    // selected groups whatever the code. A failed build above returns earlier and leaves them
    // chosen.
    if (dwCode == 0)
        dwCode = m_lpCommandPack->StartFileBackup(QM_VERSION_STAMP, pPacked, cbPacked, 0);
    return FinishNewTaskStart(dwCode, taskId);
}

DWORD CUIFileBackup::BuildNewRequest(GUID* pTaskId) {
    // A blob whose own length lies is refused before anything is freed or copied.
    if (!GetSelectionBlobData() || GetSelectionBlobSize() == 0) return kExecuteNoSelection;
    // Any length error becomes the no-selection number: a blob stored with 100 bytes that claims
    // 120 ends here.
    if (GetSelectionBlobLength(GetSelectionBlobData(), GetSelectionBlobSize(), nullptr))
        return QM_ERROR(QMERR_NO_FILE_SELECTION);
    // From here until a build succeeds, FillTaskInfo reports that there is no request.
    m_request.Reset();
    _EXCLUDE_LIST* pList = nullptr;
    DWORD cbList = 0;
    m_ExcludeFilter.GetListAndSize(&pList, &cbList);
    BackupRequestParts parts = BackupRequestPartsOf(*this, &m_Held, QM_FILE_BACKUP_SIZE);
    parts.pExcludeList = pList;
    parts.cbExcludeList = pList ? cbList : 0;
    if (DWORD dwCode = m_request.Build(parts))
        return QMErrorNumber(dwCode) == QMERR_NO_MEMORY ? kExecuteNoMemory : dwCode;
    CreateTaskGuid(pTaskId);
    // Only the copy is completed. m_Held keeps the GUI's own values, so the next Execute starts
    // from them again.
    CompleteFileBackupBlock(m_request.Block(),
                            FileBlockCompletionOf(*this, *pTaskId, m_CommonContext));
    return 0;
}

DWORD CUIFileBackup::FillTaskInfo(void* pTaskRecord) {
    if (!m_request.Data()) return kFillTaskInfoNone;
    if (!pTaskRecord) return QM_ERROR(QMERR_INVALID);
    FillBackupTaskSummary(m_request.Data(), pTaskRecord, m_request.RecordedSize());
    return 0;
}

// --- Options.

DWORD CUIFileBackup::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = Base::SetBackupOption(pOption)) return dwCode;
    const _UI_BACKUP_OPTION& o = m_BackupOption;
    // Bits 6 and 7 of the flag byte are kept as separate 0 or 1 values: 0x40 gives A = 1 and B =
    // 0. GetBackupOption puts them back.
    SetFileOptionA((o.cFlags & kFileOptionABit) ? 1 : 0);
    SetFileOptionB((o.cFlags & kFileOptionBBit) ? 1 : 0);
    if (DWORD dwCode = StoreBackupOptionFields(o)) return dwCode;
    m_Held.dwTaskFlags = WithBit(m_Held.dwTaskFlags, task_offsets::kFlagOption,
                                 o.cReserved17[0] & kOptionByte17Bit2);

    // The holder copies the list; one it refuses (a wrong magic) leaves its
    // list as it was, and the refusal is not reported.
    const auto* pList = static_cast<const _EXCLUDE_LIST*>(o.pExcludeList);
    // Without a list the holder keeps its earlier one, while the flag below is cleared.
    if (pList) m_ExcludeFilter.SetList(pList);
    DWORD dwFlags = m_Held.dwRequestFlags;
    // The list is in use when the option asks for it and carries one.
    dwFlags = WithBit(dwFlags, QM_FB_FLAG_EXCLUDE_LIST,
                      (o.cFlags & QM_OPTION_EXCLUDE_LIST) && pList);
    dwFlags = WithBit(dwFlags, QM_FB_FLAG_OPTION_BIT5, o.cFlags & QM_OPTION_SECTOR_BY_SECTOR);
    m_Held.dwRequestFlags = dwFlags;
    return 0;
}

DWORD CUIFileBackup::GetBackupOption(_UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = Base::GetBackupOption(pOption)) return dwCode;
    _EXCLUDE_LIST* pList = nullptr;
    m_ExcludeFilter.GetList(&pList);
    if (pList) pOption->pExcludeList = pList;
    // Both bits are rebuilt from the slots, so a later SetFileOptionA or SetFileOptionB shows up
    // here.
    BYTE cFlags = pOption->cFlags & static_cast<BYTE>(~(kFileOptionABit | kFileOptionBBit));
    if (GetFileOptionA() & 1) cFlags |= kFileOptionABit;
    if (GetFileOptionB() & 1) cFlags |= kFileOptionBBit;
    pOption->cFlags = cFlags;
    return 0;
}

DWORD CUIFileBackup::GetDefaultExcludeList(void** ppBlob) {
    if (!ppBlob) return kExcludeListNull;
    _EXCLUDE_LIST* pList = nullptr;
    m_ExcludeFilter.GetDefaultList(&pList);
    // Without a default list the result is still 0 and *ppBlob stays untouched, so the caller must
    // initialise it.
    if (pList) *ppBlob = pList;
    return 0;
}
