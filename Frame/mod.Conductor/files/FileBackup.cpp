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
constexpr size_t kImageUserAt = offsetof(_QM_FILE_BACKUP, imageLocation.szUserName);
constexpr size_t kImagePasswordAt = offsetof(_QM_FILE_BACKUP, imageLocation.szPassword);
constexpr size_t kCommandsAt = offsetof(_QM_FILE_BACKUP, szCommands);
constexpr size_t kPasswordAt = offsetof(_QM_FILE_BACKUP, szImagePassword);
constexpr size_t kImagePasswordChars = sizeof(_QM_FILE_BACKUP::szImagePassword) / sizeof(WCHAR);

// The option texts in the order of the block's six fields.
constexpr size_t kOptionTextSources[6] = {1800, 3364, 2320, 3884, 2840, 4404};

constexpr DWORD kKindNetworkDefault = 6;  // summary class 2, the folder kept as it is
constexpr DWORD kKindSeven = 7;           // summary class 3
constexpr DWORD kKindResetA = 3;          // kinds 3 and 4 make the task a new one
constexpr DWORD kKindResetB = 4;
constexpr DWORD kNoTaskMode = 0xFFFFFFFFu;
constexpr BYTE kOptionByte17Bit2 = 1u << 2;
constexpr BYTE kFileOptionABit = 1u << 6;  // of option byte 16
constexpr BYTE kFileOptionBBit = 1u << 7;
constexpr DWORD kDestinationOwn = 1;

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
constexpr DWORD kRenameNoPack = QMMakeResult(0x261, QMERR_NO_COMMAND_PACK);
constexpr DWORD kRenameNoMemory = QMMakeResult(0x287, QMERR_NO_MEMORY);
constexpr DWORD kModeBadQueued = QMMakeResult(0x294, QMERR_BAD_TASK_MODE);
constexpr DWORD kModeBadNow = QMMakeResult(0x2BB, QMERR_BAD_TASK_MODE);
constexpr DWORD kNameNull = QMMakeResult(0x29F, QMERR_INVALID);

static_assert(kExecuteNoSelection == 0xB11724E && kTaskInfoNoMode == 0x3E17253 &&
              kTaskInfoSmall == 0x4B1724C && kFillTaskInfoNone == 0x49A17001 &&
              kLocationBad == 0x1D817245 && kModeBadQueued == 0x2941730C &&
              kModeBadNow == 0x2BB1730C && kCancelSizeNoPack == 0x23017305);

DWORD WithBit(DWORD word, DWORD bit, bool set) {
    return set ? word | bit : word & ~bit;
}

}  // namespace

CUIFileBackup::CUIFileBackup() {
    SetFileBackupBlockDefaults(&m_Held);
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
    return TaskMode() == 0 ? FillNewTaskInfo(pInfo, nGroups) : FillStoredTaskInfo(pInfo);
}

DWORD CUIFileBackup::FillNewTaskInfo(FILE_BACKUP_TASK_SUMMARY* pInfo, size_t nGroups) {
    auto* pOut = reinterpret_cast<BYTE*>(pInfo);
    WStrCopyField(pInfo->szTaskName, QM_TASK_NAME_CHARS, HeldText(kTaskNameAt));
    WStrCopyField(pInfo->szComment, QM_COMMENT_CHARS, m_strComment.c_str());
    const DWORD dwKind = GetLocationFlag();
    PutDestinationFolder(HeldText(kImagePathAt), 0, dwKind == kKindNetworkDefault,
                         pInfo->szDestinationFolder);
    pInfo->dwScheduleKind = m_Held.schedule.dwValue0;
    pInfo->dwGroupCount = static_cast<DWORD>(nGroups);
    const std::vector<std::u16string>& groups = GetSelectedGroupNames();
    for (size_t i = 0; i < nGroups; ++i) {
        // Each name in its own slot of 52 characters, cut to fit it.
        WCHAR slot[QM_FB_SUMMARY_GROUP_CHARS] = {};
        WStrCopyField(slot, QM_FB_SUMMARY_GROUP_CHARS, groups[i].c_str());
        std::memcpy(pOut + offsetof(FILE_BACKUP_TASK_SUMMARY, szGroups) + i * sizeof slot, slot,
                    sizeof slot);
    }
    DWORD changes[QM_FB_CHANGE_COUNT] = {};
    if (DWORD dwCode = GetOptionChanges(changes)) return dwCode;
    std::memcpy(pOut + offsetof(FILE_BACKUP_TASK_SUMMARY, dwOptionChanges), changes,
                sizeof changes);
    if (dwKind == kKindNetworkDefault)
        pInfo->dwDestinationClass = 2;
    else if (dwKind == kKindSeven)
        pInfo->dwDestinationClass = 3;
    else
        pInfo->dwDestinationClass = pInfo->szDestinationFolder[0] == u'\\' ? 0 : 1;
    pInfo->dwLocationKind = dwKind;
    pInfo->dwOptionFlag3 = GetOptionFlag3();
    pInfo->dwFileOptionA = GetFileOptionA();
    return 0;
}

DWORD CUIFileBackup::FillStoredTaskInfo(FILE_BACKUP_TASK_SUMMARY* pInfo) {
    if (!m_lpCommandPack) return kTaskInfoNoPack;
    const CommandHeader header{QM_VERSION_STAMP, QM_TASK_INFO_SIZE};
    std::unique_ptr<BYTE[]> pTask(new (std::nothrow) BYTE[QM_TASK_INFO_SIZE]());
    if (!pTask) return QM_ERROR(QMERR_NO_MEMORY);
    const DWORD dwCode = m_lpCommandPack->GetTask(&header, &m_TaskId, pTask.get(), 0);
    if (!QMSucceeded(dwCode)) return dwCode;
    const StoredTaskView view = ReadStoredTaskView(pTask.get(), TaskMode());
    WStrCopyField(pInfo->szTaskName, QM_TASK_NAME_CHARS, view.name.c_str());
    WStrCopyField(pInfo->szComment, QM_COMMENT_CHARS, view.comment.c_str());
    WStrCopyField(pInfo->szDestinationFolder, MAX_PATH, view.destinationFolder.c_str());
    pInfo->dwScheduleKind = view.dwScheduleKind;
    pInfo->dwLocationKind = view.dwLocationKind;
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

// --- The image location.

DWORD CUIFileBackup::SetImageLocation(const WCHAR* pFolder, const WCHAR* pUser,
                                      const WCHAR* pPassword, DWORD dwLocationKind) {
    if (!pFolder) return kLocationNull;
    WCHAR szImagePath[MAX_PATH];
    if (!ComposeImageFilePath(pFolder, HeldText(kTaskNameAt), szImagePath)) return kLocationBad;
    // The level below connects the folders above the path it is given:
    // given the image file, the destination folder itself comes first.
    if (DWORD dwCode =
            CUIFileBackupBase::SetImageLocation(szImagePath, pUser, pPassword, dwLocationKind))
        return dwCode;
    if (dwLocationKind == kKindResetA || dwLocationKind == kKindResetB) {
        m_dwTaskValueA = 0;
        m_dwTaskMode = 0;
    }
    WStrCopyField(HeldText(kImagePathAt), QM_NET_PATH_FIELD_CHARS, szImagePath);
    if (pUser) WStrCopyField(HeldText(kImageUserAt), QM_NET_USER_CHARS, pUser);
    if (pPassword) WStrCopyField(HeldText(kImagePasswordAt), QM_NET_PASSWORD_CHARS, pPassword);
    return 0;
}

DWORD CUIFileBackup::GetImagePath(WCHAR* pOut) {
    if (!pOut) return kImagePathNull;
    WStrCopyN(pOut, MAX_PATH, HeldText(kImagePathAt));
    return 0;
}

// --- Options, name and schedule.

DWORD CUIFileBackup::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = CUIFileBackupBase::SetBackupOption(pOption)) return dwCode;
    const _UI_BACKUP_OPTION& o = m_BackupOption;
    SetFileOptionA((o.cFlags & kFileOptionABit) ? 1 : 0);
    SetFileOptionB((o.cFlags & kFileOptionBBit) ? 1 : 0);
    if (DWORD dwCode = TakeDestinationRecord(o)) return dwCode;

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

// The destination record (7976-9115): the option's own, or else the back
// end's defaults.
DWORD CUIFileBackup::TakeDestinationRecord(const _UI_BACKUP_OPTION& option) {
    if (option.dwGroupOwn != 0) {
        SaveEditStateDestinationToTask(&option, &m_Held.destination);
        return 0;
    }
    _UI_BACKUP_OPTION defaults{};
    const DWORD dwCode = GetDefaultBackupOption(defaults, QM_VERSION_STAMP, 0, nullptr);
    if (!QMSucceeded(dwCode)) return dwCode;
    defaults.dwGroupOwn = kDestinationOwn;
    SaveEditStateDestinationToTask(&defaults, &m_Held.destination);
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

DWORD CUIFileBackup::SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId, DWORD dwMode,
                                        DWORD dwValue2, DWORD dwRenameArg, DWORD dwMsgId,
                                        void* lpContext) {
    {
        CAutoCriticalSection guard(m_nameLock);
        if (DWORD dwCode = CUIFileBackupBase::SetTaskNameAndMode(pszName, pTaskId, dwMode, dwValue2,
                                                                 dwRenameArg, dwMsgId, lpContext))
            return dwCode;
    }
    DWORD dwCode = 0;
    if (dwMsgId != 0) {
        if (dwMode == 0) {
            // The bound call has its own copy: the caller's text may be gone
            // before the worker runs.
            try {
                std::u16string name = pszName ? std::u16string(WideView(pszName)) : u"";
                dwCode = QueueTrackedCallOr(QueueFailureCodes{kRenameNoMemory, kRenameNoMemory},
                                            &CUIFileBackup::RenameInThread, std::move(name),
                                            dwRenameArg, dwMsgId, lpContext);
            } catch (const std::bad_alloc&) {
                dwCode = kRenameNoMemory;
            }
        } else if (dwMode == 1 || dwMode == 2) {
            if (!pTaskId) return QM_ERROR(QMERR_INVALID);
            m_TaskId = *pTaskId;
        } else {
            return kModeBadQueued;
        }
    } else {
        if (!pszName) return kNameNull;
        if (dwMode == 0) {
            try {
                dwCode = SendTaskNameCheck(m_lpCommandPack, dwRenameArg,
                                           std::u16string(WideView(pszName)), kRenameNoPack);
            } catch (const std::bad_alloc&) {
                return QM_ERROR(QMERR_NO_MEMORY);
            }
        } else if (dwMode == 1 || dwMode == 2) {
            if (!pTaskId) return QM_ERROR(QMERR_INVALID);
            m_TaskId = *pTaskId;
        } else {
            return kModeBadNow;
        }
    }
    if (QMSucceeded(dwCode)) {
        CAutoCriticalSection guard(m_nameLock);
        WStrCopyField(HeldText(kTaskNameAt), QM_TASK_NAME_CHARS, m_strTaskName.c_str());
    }
    return dwCode;
}

DWORD CUIFileBackup::RenameInThread(std::u16string name, DWORD dwRenameArg, DWORD dwMsgId,
                                    void* lpContext, HANDLE) {
    const DWORD dwCode = SendTaskNameCheck(m_lpCommandPack, dwRenameArg, name, kRenameNoPack);
    if (dwCode == 0) StoreTaskName(name);
    const DWORD payload[2] = {dwCode, 0};
    m_queuedCalls.AnswerUnderWay();
    return NotifyCallback(lpContext, dwMsgId, payload, sizeof payload);
}

void CUIFileBackup::StoreTaskName(const std::u16string& name) {
    CAutoCriticalSection guard(m_nameLock);
    try {
        m_strTaskName = name;
    } catch (const std::bad_alloc&) {
        // The name stored by the slot itself stays.
    }
}

DWORD CUIFileBackup::GetTaskName(WCHAR* pBuffer, DWORD* pValueA) {
    CAutoCriticalSection guard(m_nameLock);
    return CUIFileBackupBase::GetTaskName(pBuffer, pValueA);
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
