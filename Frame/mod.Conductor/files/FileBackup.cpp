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

constexpr size_t kTaskNameAt = offsetof(_QM_FILE_BACKUP, szTaskName);
constexpr size_t kImagePathAt = offsetof(_QM_FILE_BACKUP, imageLocation.szPath);
constexpr size_t kCommandsAt = offsetof(_QM_FILE_BACKUP, szCommands);
constexpr size_t kPasswordAt = offsetof(_QM_FILE_BACKUP, szImagePassword);
constexpr size_t kImagePasswordChars = sizeof(_QM_FILE_BACKUP::szImagePassword) / sizeof(WCHAR);

// The option texts in the order of the block's six fields.
constexpr size_t kOptionTextSources[6] = {1800, 3364, 2320, 3884, 2840, 4404};

constexpr DWORD kNoTaskMode = 0xFFFFFFFFu;
constexpr BYTE kOptionByte17Bit2 = 1u << 2;
constexpr BYTE kFileOptionABit = 1u << 6;  // of option byte 16
constexpr BYTE kFileOptionBBit = 1u << 7;

// The codes this object gives where they are fixed.
constexpr DWORD kExecuteNoPack = QMMakeResult(0x9F, QMERR_NO_COMMAND_PACK);
constexpr DWORD kExecuteNoSelection = QMMakeResult(0xB1, QMERR_NO_FILE_SELECTION);
constexpr DWORD kExecuteNoMemory = QMMakeResult(0xC9, QMERR_NO_MEMORY);
constexpr DWORD kFillTaskInfoNone = QMMakeResult(0x49A, QMERR_FAILED);
constexpr DWORD kTaskInfoNoMode = QMMakeResult(0x3E, QMERR_NO_TASK_CHOSEN);
constexpr DWORD kTaskInfoSmall = QMMakeResult(0x4B, QMERR_BUFFER_SMALL);
constexpr DWORD kTaskInfoNoPack = QMMakeResult(0x82, QMERR_NO_COMMAND_PACK);
constexpr DWORD kSizeNoPack = QMMakeResult(0x212, QMERR_NO_COMMAND_PACK);
constexpr DWORD kSizeNoMemory = QMMakeResult(0x218, QMERR_ALLOC);
constexpr DWORD kCancelSizeNoPack = QMMakeResult(0x230, QMERR_NO_COMMAND_PACK);
constexpr DWORD kLocationNull = QMMakeResult(0x1D4, QMERR_INVALID);
constexpr DWORD kLocationBad = QMMakeResult(0x1D8, QMERR_INVALID);
constexpr DWORD kImagePathNull = QMMakeResult(0x204, QMERR_INVALID);
constexpr DWORD kExcludeListNull = QMMakeResult(0x4D, QMERR_BAD_ARGUMENT);

static_assert(kExecuteNoSelection == 0xB11724E && kTaskInfoNoMode == 0x3E17253 &&
              kTaskInfoSmall == 0x4B1724C && kFillTaskInfoNone == 0x49A17001 &&
              kLocationBad == 0x1D817245 && kCancelSizeNoPack == 0x23017305);

DWORD WithBit(DWORD word, DWORD bit, bool set) {
    return set ? word | bit : word & ~bit;
}

}  // namespace

CUIFileBackup::CUIFileBackup() {
    SetFileBackupBlockDefaults(&m_Held);
    {
        HeldFields fields;
        fields.pszTaskName = HeldText(kTaskNameAt);
        fields.pImageLocation = &m_Held.imageLocation;
        fields.dwLocationNull = kLocationNull;
        fields.dwLocationBad = kLocationBad;
        fields.dwImagePathNull = kImagePathNull;
        SetHeldFields(fields);
    }
    ScheduleBlock block;
    std::memcpy(&block, &m_Held.schedule, sizeof block);
    CUIFileBackupBase::SetScheduleBlock(&block);
    m_sizeThread.SetOwner(this);
}

CUIFileBackup::~CUIFileBackup() {
    m_sizeThread.StopAndWait();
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
    if (dwCode == 0)
        dwCode = m_lpCommandPack->StartFileBackup(QM_VERSION_STAMP, pPacked, cbPacked, 0);
    if (QMSucceeded(dwCode)) {
        if (const DWORD dwFlush = FlushData2XmlFile(&taskId))
            QM_LOG(1, "[Conductor] FileBackup FlushData2XmlFile failed: 0x%x", dwFlush);
    }
    ClearSelectedGroups();
    if (dwCode == 0) SaveTaskExtraInfo(&taskId, &m_BackupOption);
    return dwCode;
}

DWORD CUIFileBackup::BuildNewRequest(GUID* pTaskId) {
    // A blob whose own length lies is refused before anything is freed or copied.
    if (!GetSelectionBlobData() || GetSelectionBlobSize() == 0) return kExecuteNoSelection;
    if (GetSelectionBlobLength(GetSelectionBlobData(), GetSelectionBlobSize(), nullptr))
        return QM_ERROR(QMERR_NO_FILE_SELECTION);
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

DWORD CUIFileBackup::GetTaskInfo(void* pSummary, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    if (TaskMode() == kNoTaskMode) return kTaskInfoNoMode;
    const size_t nGroups = TaskMode() == 0 ? GetSelectedGroupNames().size() : 0;
    const UINT64 u64Needed = FileBackupSummarySize(nGroups);
    const auto dwNeeded = static_cast<DWORD>(std::min<UINT64>(u64Needed, 0xFFFFFFFFu));
    if (!pSummary || *pSize < u64Needed) {
        *pSize = dwNeeded;
        return kTaskInfoSmall;
    }
    *pSize = dwNeeded;
    std::memset(pSummary, 0, dwNeeded);
    auto* pInfo = static_cast<FILE_BACKUP_TASK_SUMMARY*>(pSummary);
    return TaskMode() == 0 ? FillNewTaskInfo(pInfo)
                           : FillStoredTaskSummary(m_lpCommandPack, m_TaskId, TaskMode(),
                                                   kTaskInfoNoPack, pInfo);
}

DWORD CUIFileBackup::FillNewTaskInfo(FILE_BACKUP_TASK_SUMMARY* pInfo) {
    NewTaskSummaryParts parts;
    parts.pszTaskName = HeldText(kTaskNameAt);
    parts.pszComment = m_strComment.c_str();
    parts.pszImagePath = HeldText(kImagePathAt);
    parts.dwScheduleKind = m_Held.schedule.dwValue0;
    parts.pGroups = &GetSelectedGroupNames();
    if (DWORD dwCode = FillNewTaskSummary(*this, parts, pInfo)) return dwCode;
    pInfo->dwFileOptionA = GetFileOptionA();
    return 0;
}

// --- The size of the selection.

DWORD CUIFileBackup::GetCommonContext() {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD header[3] = {QM_VERSION_STAMP, QM_COMMON_CONTEXT_SIZE, 0};
    std::unique_ptr<BYTE[]> pContext(new (std::nothrow) BYTE[QM_COMMON_CONTEXT_SIZE]());
    if (!pContext) return QM_ERROR(QMERR_NO_MEMORY);
    const DWORD dwCode = m_lpCommandPack->GetCommonContext(header, pContext.get(), 0);
    CAutoCriticalSection guard(m_blobLock);
    std::memcpy(m_CommonContext, pContext.get(), QM_COMMON_CONTEXT_SIZE);
    return dwCode;
}

DWORD CUIFileBackup::RequestCalcBackupSize(DWORD dwFlag) {
    if (!m_lpCommandPack) return kSizeNoPack;
    // The size thread calls this too: it works on copies taken under the
    // lock the setters take.
    std::vector<BYTE> selection;
    std::unique_ptr<BYTE[]> pContext(new (std::nothrow) BYTE[QM_COMMON_CONTEXT_SIZE]);
    if (!pContext) return kSizeNoMemory;
    {
        CAutoCriticalSection guard(m_blobLock);
        if (!CopySelectionBlob(selection)) return kSizeNoMemory;
        std::memcpy(pContext.get(), m_CommonContext, QM_COMMON_CONTEXT_SIZE);
    }
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    if (DWORD dwCode = BuildFileSizeRequest(selection.data(), static_cast<DWORD>(selection.size()),
                                            pContext.get(), dwFlag, &pRequest, &cbRequest)) {
        const DWORD dwNumber = QMErrorNumber(dwCode);
        return dwNumber == QMERR_NO_MEMORY ? kSizeNoMemory : QM_ERROR(QMERR_NO_FILE_SELECTION);
    }
    return m_lpCommandPack->BackupQuery106(QM_VERSION_STAMP, pRequest.get(), cbRequest, nullptr);
}

DWORD CUIFileBackup::CalcBackupSize(UINT64 u64Context, DWORD dwTag, DWORD dwFlag) {
    return ::CalcBackupSize(m_sizeThread, this, u64Context, dwTag, dwFlag);
}

DWORD CUIFileBackup::GetCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                         DWORD dwVersion, DWORD dwMsgId, void* lpContext) {
    // Without the progress lock (the size thread polls while the GUI asks
    // for the backup's own progress); the cache is written under its lock.
    return QueryProgress(taskId, info, QM_OPTYPE_CALC_SIZE, dwVersion, dwMsgId, lpContext);
}

DWORD CUIFileBackup::QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) {
    const GUID none{};
    return GetCalcSizeProgress(none, *pRecord, QM_VERSION_STAMP, 0, nullptr);
}

DWORD CUIFileBackup::CancelFileSizeProgress(DWORD dwVersion, DWORD dwMsgId, void* lpContext) {
    QM_LOG(1, "[Conductor] CancelFileSizeProgress entry");
    if (!m_lpCommandPack) return kCancelSizeNoPack;
    const DWORD dwStop = m_lpCommandPack->Stop(dwVersion, QM_OPTYPE_CALC_SIZE, nullptr, 0);
    QM_LOG(1, "[Conductor] CancelFileSizeProgress Stop: 0x%x", dwStop);
    DWORD dwResult = dwStop;
    if (dwMsgId != 0) {
        const DWORD payload[2] = {dwStop, 0};
        dwResult = NotifyCallback(lpContext, dwMsgId, payload, sizeof payload);
        QM_LOG(1, "[Conductor] CancelFileSizeProgress NotifyCallback: 0x%x", dwResult);
    }
    QM_LOG(1, "[Conductor] CancelFileSizeProgress exit");
    return dwResult;
}

// --- Options, name and schedule.

DWORD CUIFileBackup::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = CUIFileBackupBase::SetBackupOption(pOption)) return dwCode;
    const _UI_BACKUP_OPTION& o = m_BackupOption;
    SetFileOptionA((o.cFlags & kFileOptionABit) ? 1 : 0);
    SetFileOptionB((o.cFlags & kFileOptionBBit) ? 1 : 0);
    if (DWORD dwCode = TakeDestinationRecord(*this, o, &m_Held.destination)) return dwCode;

    BackupOptionToLocationRecord(&o, &m_Held.location);
    const auto* pOptionBytes = reinterpret_cast<const BYTE*>(&o);
    for (size_t i = 0; i < std::size(kOptionTextSources); ++i)
        WStrCopyField(HeldText(kCommandsAt + i * MAX_PATH * sizeof(WCHAR)), MAX_PATH,
                      reinterpret_cast<const WCHAR*>(pOptionBytes + kOptionTextSources[i]));
    DWORD dwTaskFlags = m_Held.dwTaskFlags;
    dwTaskFlags = WithBit(dwTaskFlags, task_offsets::kFlagCommand, o.dwCommandFlags & 1);
    dwTaskFlags =
        WithBit(dwTaskFlags, task_offsets::kFlagOption, o.cReserved17[0] & kOptionByte17Bit2);
    m_Held.dwTaskFlags = dwTaskFlags;
    m_Held.dwOptionValueA = o.dwValueA;
    m_Held.cCompression = static_cast<BYTE>(o.dwValueB);
    m_Held.cOptionByte12 = static_cast<BYTE>(o.dwValueC);
    m_Held.dwOptionValueD = o.dwValueD;
    m_Held.dwSplitSize = (o.cFlags & QM_OPTION_SPLIT_IMAGE) ? o.dwMaxFileSize : 0;
    WStrCopyField(HeldText(kPasswordAt), kImagePasswordChars,
                  reinterpret_cast<const WCHAR*>(pOptionBytes + option_offsets::kImagePassword));

    // The holder copies the list; one it refuses (a wrong magic) leaves its
    // list as it was, and the refusal is not reported.
    const auto* pList = static_cast<const _EXCLUDE_LIST*>(o.pExcludeList);
    if (pList) m_ExcludeFilter.SetList(pList);
    DWORD dwFlags = m_Held.dwRequestFlags;
    dwFlags = WithBit(dwFlags, QM_FB_FLAG_EXCLUDE_LIST, o.cFlags & QM_OPTION_EXCLUDE_LIST);
    dwFlags = WithBit(dwFlags, QM_FB_FLAG_OPTION_BIT5, o.cFlags & QM_OPTION_SECTOR_BY_SECTOR);
    m_Held.dwRequestFlags = dwFlags;
    return 0;
}

DWORD CUIFileBackup::GetBackupOption(_UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = CUIFileBackupBase::GetBackupOption(pOption)) return dwCode;
    _EXCLUDE_LIST* pList = nullptr;
    m_ExcludeFilter.GetList(&pList);
    if (pList) pOption->pExcludeList = pList;
    BYTE cFlags = pOption->cFlags & static_cast<BYTE>(~(kFileOptionABit | kFileOptionBBit));
    if (GetFileOptionA() & 1) cFlags |= kFileOptionABit;
    if (GetFileOptionB() & 1) cFlags |= kFileOptionBBit;
    pOption->cFlags = cFlags;
    return 0;
}

DWORD CUIFileBackup::SetScheduleBlock(const ScheduleBlock* pBlock) {
    if (DWORD dwCode = CUIFileBackupBase::SetScheduleBlock(pBlock)) return dwCode;
    ScheduleBlock block;
    std::memcpy(&block, pBlock, sizeof block);
    ScheduleExtra extra;
    GetScheduleExtra(&extra);
    ApplyScheduleToFileBlock(&m_Held, block, extra);
    return 0;
}

DWORD CUIFileBackup::GetDefaultExcludeList(void** ppBlob) {
    if (!ppBlob) return kExcludeListNull;
    _EXCLUDE_LIST* pList = nullptr;
    m_ExcludeFilter.GetDefaultList(&pList);
    if (pList) *ppBlob = pList;
    return 0;
}
