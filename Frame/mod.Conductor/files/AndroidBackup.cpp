#include "files/AndroidBackup.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DiskBackupRecords.h"
#include "StringUtil.h"
#include "TaskInfo.h"
#include "base/BackupTaskSummary.h"
#include "base/ScheduleJson.h"
#include "files/FileBackupSteps.h"
#include "files/FileExtendOperator.h"
#include "frame/TaskConverters.h"
#include "frame/TaskStamp.h"

namespace {

constexpr size_t kTaskNameAt = offsetof(_QM_ANDROID_BACKUP, szTaskName);
constexpr size_t kImagePathAt = offsetof(_QM_ANDROID_BACKUP, imageLocation.szPath);
constexpr size_t kImageUserAt = offsetof(_QM_ANDROID_BACKUP, imageLocation.szUserName);
constexpr size_t kImagePasswordAt = offsetof(_QM_ANDROID_BACKUP, imageLocation.szPassword);
constexpr size_t kCommandsAt = offsetof(_QM_ANDROID_BACKUP, szCommands);
constexpr size_t kPasswordAt = offsetof(_QM_ANDROID_BACKUP, szImagePassword);
constexpr size_t kCommentAt = offsetof(_QM_ANDROID_BACKUP, szComment);
constexpr size_t kContextTextAt = offsetof(_QM_ANDROID_BACKUP, szContextText);
constexpr size_t kPasswordChars = sizeof(_QM_ANDROID_BACKUP::szImagePassword) / sizeof(WCHAR);

// The option texts in the order of the request's six fields.
constexpr size_t kOptionTextSources[6] = {1800, 3364, 2320, 3884, 2840, 4404};
constexpr size_t kContextU16At = 3548;  // two u16 of the common context

constexpr DWORD kScheduleKindNone = 8;
constexpr DWORD kBackupKindDefault = 33;
constexpr BYTE kLevelDefault = 1;
constexpr DWORD kUnsetScheduleValue = 255;  // the five u32 at 944-963
constexpr DWORD kKindNetworkDefault = 6;    // summary class 2, the folder kept as it is
constexpr DWORD kKindSeven = 7;             // summary class 3
constexpr DWORD kKindEight = 8;             // bit 0 at 9122
constexpr DWORD kKindResetA = 3;            // kinds 3 and 4 make the task a new one
constexpr DWORD kKindResetB = 4;
constexpr DWORD kNoTaskMode = 0xFFFFFFFFu;
constexpr DWORD kDestinationOwn = 1;

// The codes this object gives where they are fixed.
constexpr DWORD kExecuteNoPack = QMMakeResult(0x8A, QMERR_NO_COMMAND_PACK);
constexpr DWORD kExecuteNoSelection = QMMakeResult(0x9C, QMERR_NO_FILE_SELECTION);
constexpr DWORD kExecuteNoMemory = QMMakeResult(0xAF, QMERR_NO_MEMORY);
constexpr DWORD kFillTaskInfoNone = QMMakeResult(0x49A, QMERR_FAILED);
constexpr DWORD kTaskInfoNoMode = QMMakeResult(0x2A, QMERR_NO_TASK_CHOSEN);
constexpr DWORD kTaskInfoSmall = QMMakeResult(0x37, QMERR_BUFFER_SMALL);
constexpr DWORD kTaskInfoNoPack = QMMakeResult(0x6D, QMERR_NO_COMMAND_PACK);
constexpr DWORD kReserved30 = QMMakeResult(0x1AB, QMERR_UNSUPPORTED_ID);
constexpr DWORD kReserved31 = QMMakeResult(0x1B1, QMERR_UNSUPPORTED_ID);
constexpr DWORD kReserved32 = QMMakeResult(0x1B6, QMERR_UNSUPPORTED_ID);
constexpr DWORD kLocationNull = QMMakeResult(0x14B, QMERR_INVALID);
constexpr DWORD kLocationBad = QMMakeResult(0x14F, QMERR_INVALID);
constexpr DWORD kImagePathNull = QMMakeResult(0x17B, QMERR_INVALID);
constexpr DWORD kRenameNoPack = QMMakeResult(0x261, QMERR_NO_COMMAND_PACK);
constexpr DWORD kRenameNoMemory = QMMakeResult(0x287, QMERR_NO_MEMORY);
constexpr DWORD kModeBadQueued = QMMakeResult(0x294, QMERR_BAD_TASK_MODE);
constexpr DWORD kModeBadNow = QMMakeResult(0x2BB, QMERR_BAD_TASK_MODE);
constexpr DWORD kNameNull = QMMakeResult(0x29F, QMERR_INVALID);

static_assert(kExecuteNoPack == 0x8A17305 && kExecuteNoSelection == 0x9C1724E &&
              kExecuteNoMemory == 0xAF17008 && kFillTaskInfoNone == 0x49A17001 &&
              kTaskInfoNoMode == 0x2A17253 && kTaskInfoSmall == 0x371724C &&
              kTaskInfoNoPack == 0x6D17305 && kReserved30 == 0x1AB17006 &&
              kReserved31 == 0x1B117006 && kReserved32 == 0x1B617006 &&
              kLocationNull == 0x14B17245 && kLocationBad == 0x14F17245 &&
              kImagePathNull == 0x17B17245 && kRenameNoPack == 0x26117305 &&
              kRenameNoMemory == 0x28717008 && kModeBadQueued == 0x2941730C &&
              kModeBadNow == 0x2BB1730C && kNameNull == 0x29F17245);

// The level as a sent copy carries it.
BYTE LevelCode(BYTE cLevel) {
    return CompressionLevelCode(cLevel);
}

// The backup kind code of a phone task (byte 9117).
BYTE PhoneBackupKindCode(DWORD dwBackupKind) {
    if (dwBackupKind == 33 || dwBackupKind == 35) return 1;
    if (dwBackupKind == 36) return 2;
    return 0;
}

void PutU32(BYTE* p, size_t at, DWORD v) {
    std::memcpy(p + at, &v, sizeof v);
}

}  // namespace

CUIAndroidBackup::CUIAndroidBackup() {
    std::memset(&m_Held, 0, sizeof m_Held);
    m_Held.cLevel = kLevelDefault;
    m_Held.schedule.dwValue0 = kScheduleKindNone;
    m_Held.schedule.dwKind = kBackupKindDefault;
    for (size_t at = 0; at < sizeof m_Held.schedule.cReserved596; at += sizeof(DWORD))
        PutU32(m_Held.schedule.cReserved596, at, kUnsetScheduleValue);
    SetGroupFileNames(g_szAndroidFileExtendFile, g_szAndroidFileExtendDefaultFile);
    ScheduleBlock block;
    std::memcpy(&block, &m_Held.schedule, sizeof block);
    CUIAndroidBackupBase::SetScheduleBlock(&block);
}

// --- Execute and the summaries.

DWORD CUIAndroidBackup::Execute(DWORD, DWORD, void*) {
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
    if (DWORD dwCode = BuildNewRequest(&taskId)) {
        ClearSelectedGroups();
        return dwCode;
    }
    const DWORD dwCode =
        m_lpCommandPack->StartPhoneBackup(QM_VERSION_STAMP, m_request.Data(), m_request.Size(), 0);
    if (QMSucceeded(dwCode)) {
        if (const DWORD dwFlush = FlushData2XmlFile(&taskId))
            QM_LOG(1, "[Conductor] AndroidBackup FlushData2XmlFile failed: 0x%x", dwFlush);
    }
    ClearSelectedGroups();
    if (dwCode == 0) SaveTaskExtraInfo(&taskId, &m_BackupOption);
    return dwCode;
}

DWORD CUIAndroidBackup::BuildNewRequest(GUID* pTaskId) {
    // A blob whose own length lies is refused before anything is freed or copied.
    if (!GetSelectionBlobData() || GetSelectionBlobSize() == 0) return kExecuteNoSelection;
    if (GetSelectionBlobLength(GetSelectionBlobData(), GetSelectionBlobSize(), nullptr))
        return kExecuteNoSelection;
    const BackupRequestParts parts = BackupRequestPartsOf(*this, &m_Held, QM_ANDROID_BACKUP_SIZE);
    if (DWORD dwCode = m_request.Build(parts))
        return QMErrorNumber(dwCode) == QMERR_NO_MEMORY ? kExecuteNoMemory : kExecuteNoSelection;
    CreateTaskGuid(pTaskId);
    CompleteRequest(reinterpret_cast<_QM_ANDROID_BACKUP*>(m_request.Data()), *pTaskId);
    return 0;
}

void CUIAndroidBackup::CompleteRequest(_QM_ANDROID_BACKUP* pRequest, const GUID& taskId) {
    auto* p = reinterpret_cast<BYTE*>(pRequest);
    std::memcpy(&pRequest->taskId, &taskId, sizeof taskId);
    GetLocalTimeStamp(pRequest->cStartStamp);
    std::u16string comment;
    GetCommentString(comment);
    WStrCopyField(reinterpret_cast<WCHAR*>(p + kCommentAt), QM_COMMENT_CHARS, comment.c_str());
    std::memcpy(&pRequest->wContext3548, m_CommonContext + kContextU16At, 2 * sizeof(WORD));
    // The context's text need not be terminated within its field.
    WCHAR szText[MAX_PATH];
    std::memcpy(szText, m_CommonContext + QM_CTX_TASK_TEXT, sizeof szText);
    WStrCopyField(reinterpret_cast<WCHAR*>(p + kContextTextAt), MAX_PATH, szText);
    pRequest->cLevel = LevelCode(pRequest->cLevel);
    pRequest->cSentOne = 1;
    pRequest->cBackupKindCode = PhoneBackupKindCode(pRequest->schedule.dwKind);
    const DWORD dwKind = GetLocationFlag();
    pRequest->cLocationKindCode = EncodeKindInHighNibble(dwKind & 0xFFu);
    pRequest->dwFlags = dwKind == kKindEight ? 1u : 0u;
    pRequest->dwContentTypeFlag = m_nContentTypeFlag;
    QM_LOG(1, "[Conductor] AndroidBackup content types: 0x%x", m_nContentTypeFlag);
    std::memcpy(&pRequest->device, &m_Device, sizeof m_Device);
}

DWORD CUIAndroidBackup::FillTaskInfo(void* pTaskRecord) {
    if (!m_request.Data()) return kFillTaskInfoNone;
    if (!pTaskRecord) return QM_ERROR(QMERR_INVALID);
    FillBackupTaskSummary(m_request.Data(), pTaskRecord, QM_ANDROID_BACKUP_SIZE);
    // The phone request keeps its password and comment further on.
    auto* pOut = static_cast<BYTE*>(pTaskRecord);
    const BYTE* pIn = m_request.Data();
    WCHAR szPassword[kPasswordChars];
    std::memcpy(szPassword, pIn + kPasswordAt, sizeof szPassword);
    WStrCopyField(reinterpret_cast<WCHAR*>(pOut + offsetof(_QM_TASK_INFO_, szImagePassword)),
                  kPasswordChars, szPassword);
    WStrCopyField(reinterpret_cast<WCHAR*>(pOut + offsetof(_QM_TASK_INFO_, szComment)),
                  QM_COMMENT_CHARS, reinterpret_cast<const WCHAR*>(pIn + kCommentAt));
    return 0;
}

DWORD CUIAndroidBackup::GetTaskInfo(void* pSummary, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    if (TaskMode() == kNoTaskMode) return kTaskInfoNoMode;
    const size_t nGroups = TaskMode() == 0 ? GetSelectedGroupNames().size() : 0;
    const UINT64 u64Needed = AndroidBackupSummarySize(nGroups);
    const auto dwNeeded = static_cast<DWORD>(std::min<UINT64>(u64Needed, 0xFFFFFFFFu));
    if (!pSummary || *pSize < u64Needed) {
        *pSize = dwNeeded;
        return kTaskInfoSmall;
    }
    *pSize = dwNeeded;
    std::memset(pSummary, 0, dwNeeded);
    auto* pInfo = static_cast<ANDROID_BACKUP_TASK_SUMMARY*>(pSummary);
    return TaskMode() == 0 ? FillNewTaskInfo(pInfo, nGroups) : FillStoredTaskInfo(pInfo);
}

DWORD CUIAndroidBackup::FillNewTaskInfo(ANDROID_BACKUP_TASK_SUMMARY* pInfo, size_t nGroups) {
    auto* pOut = reinterpret_cast<BYTE*>(pInfo);
    {
        CAutoCriticalSection guard(m_nameLock);
        WStrCopyField(pInfo->szTaskName, QM_TASK_NAME_CHARS, HeldText(kTaskNameAt));
    }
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
        std::memcpy(pOut + offsetof(ANDROID_BACKUP_TASK_SUMMARY, szGroups) + i * sizeof slot,
                    slot, sizeof slot);
    }
    DWORD changes[QM_FB_CHANGE_COUNT] = {};
    if (DWORD dwCode = GetOptionChanges(changes)) return dwCode;
    std::memcpy(pOut + offsetof(ANDROID_BACKUP_TASK_SUMMARY, dwOptionChanges), changes,
                sizeof changes);
    if (dwKind == kKindNetworkDefault)
        pInfo->dwDestinationClass = 2;
    else if (dwKind == kKindSeven)
        pInfo->dwDestinationClass = 3;
    else
        pInfo->dwDestinationClass = pInfo->szDestinationFolder[0] == u'\\' ? 0 : 1;
    pInfo->dwLocationKind = dwKind;
    pInfo->dwOptionFlag3 = GetOptionFlag3();
    return 0;
}

DWORD CUIAndroidBackup::FillStoredTaskInfo(ANDROID_BACKUP_TASK_SUMMARY* pInfo) {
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

// --- Own slots.

DWORD CUIAndroidBackup::Reserved30() {
    return kReserved30;
}
DWORD CUIAndroidBackup::Reserved31() {
    return kReserved31;
}
DWORD CUIAndroidBackup::Reserved32() {
    return kReserved32;
}

DWORD CUIAndroidBackup::SetSelectType(DWORD dwFlags) {
    m_nContentTypeFlag = dwFlags;
    QM_LOG(1, "[Conductor] AndroidBackup SetSelectType: 0x%x", dwFlags);
    return 0;
}

DWORD CUIAndroidBackup::SetSelectAndroidDevice(const ANDROID_DEVICE_INFO* pDevice) {
    if (!pDevice) return QM_ERROR(QMERR_BAD_ARGUMENT);
    std::memcpy(&m_Device, pDevice, sizeof m_Device);
    const AndroidDeviceTexts t = ReadAndroidDeviceTexts(m_Device);
    QM_LOG(1, "[Conductor] AndroidBackup device: %s, %S", t.name.c_str(), t.ipAddr.c_str());
    return 0;
}

// --- The image location.

DWORD CUIAndroidBackup::SetImageLocation(const WCHAR* pFolder, const WCHAR* pUser,
                                         const WCHAR* pPassword, DWORD dwLocationKind) {
    if (!pFolder) return kLocationNull;
    WCHAR szImagePath[MAX_PATH];
    bool bComposed;
    {
        CAutoCriticalSection guard(m_nameLock);
        bComposed = ComposeImageFilePath(pFolder, HeldText(kTaskNameAt), szImagePath);
    }
    if (!bComposed) return kLocationBad;
    // The level below connects the folders above the path it is given:
    // given the image file, the destination folder itself comes first.
    if (DWORD dwCode =
            CUIAndroidBackupBase::SetImageLocation(szImagePath, pUser, pPassword, dwLocationKind))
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

DWORD CUIAndroidBackup::GetImagePath(WCHAR* pOut) {
    if (!pOut) return kImagePathNull;
    WStrCopyN(pOut, MAX_PATH, HeldText(kImagePathAt));
    return 0;
}

// --- Options, name, schedule and groups.

DWORD CUIAndroidBackup::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = CUIAndroidBackupBase::SetBackupOption(pOption)) return dwCode;
    const _UI_BACKUP_OPTION& o = m_BackupOption;
    if (DWORD dwCode = TakeDestinationRecord(o)) return dwCode;
    BackupOptionToLocationRecord(&o, &m_Held.location);
    const auto* pOptionBytes = reinterpret_cast<const BYTE*>(&o);
    for (size_t i = 0; i < std::size(kOptionTextSources); ++i)
        WStrCopyField(HeldText(kCommandsAt + i * MAX_PATH * sizeof(WCHAR)), MAX_PATH,
                      reinterpret_cast<const WCHAR*>(pOptionBytes + kOptionTextSources[i]));
    m_Held.dwTaskFlags = (o.dwCommandFlags & 1u) ? task_offsets::kFlagCommand : 0u;
    m_Held.dwOptionValueA = o.dwValueA;
    m_Held.cLevel = static_cast<BYTE>(o.dwValueB);
    m_Held.cOptionByte12 = static_cast<BYTE>(o.dwValueC);
    m_Held.dwOptionValueD = o.dwValueD;
    m_Held.dwSplitSize = (o.cFlags & QM_OPTION_SPLIT_IMAGE) ? o.dwMaxFileSize : 0;
    WStrCopyField(HeldText(kPasswordAt), kPasswordChars,
                  reinterpret_cast<const WCHAR*>(pOptionBytes + option_offsets::kImagePassword));
    return 0;
}

// The destination record (7976-9115): the option's own, or else the back
// end's defaults.
DWORD CUIAndroidBackup::TakeDestinationRecord(const _UI_BACKUP_OPTION& option) {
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

DWORD CUIAndroidBackup::SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId,
                                           DWORD dwMode, DWORD dwValue2, DWORD dwRenameArg,
                                           DWORD dwMsgId, void* lpContext) {
    {
        CAutoCriticalSection guard(m_nameLock);
        if (DWORD dwCode = CUIAndroidBackupBase::SetTaskNameAndMode(
                pszName, pTaskId, dwMode, dwValue2, dwRenameArg, dwMsgId, lpContext))
            return dwCode;
    }
    if (dwMsgId == 0 && !pszName) return kNameNull;
    DWORD dwCode = 0;
    if (dwMode == 1 || dwMode == 2) {
        if (!pTaskId) return QM_ERROR(QMERR_INVALID);
        m_TaskId = *pTaskId;
    } else if (dwMode != 0) {
        return dwMsgId != 0 ? kModeBadQueued : kModeBadNow;
    } else if (dwMsgId != 0) {
        // The bound call has its own copy: the caller's text may be gone
        // before the worker runs.
        try {
            std::u16string name = pszName ? std::u16string(WideView(pszName)) : u"";
            dwCode = QueueTrackedCallOr(QueueFailureCodes{kRenameNoMemory, kRenameNoMemory},
                                        &CUIAndroidBackup::RenameInThread, std::move(name),
                                        dwRenameArg, dwMsgId, lpContext);
        } catch (const std::bad_alloc&) {
            dwCode = kRenameNoMemory;
        }
    } else {
        try {
            dwCode = SendTaskNameCheck(m_lpCommandPack, dwRenameArg,
                                       std::u16string(WideView(pszName)), kRenameNoPack);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
    }
    if (QMSucceeded(dwCode)) {
        CAutoCriticalSection guard(m_nameLock);
        WStrCopyField(HeldText(kTaskNameAt), QM_TASK_NAME_CHARS, m_strTaskName.c_str());
    }
    return dwCode;
}

DWORD CUIAndroidBackup::RenameInThread(std::u16string name, DWORD dwRenameArg, DWORD dwMsgId,
                                       void* lpContext, HANDLE) {
    const DWORD dwCode = SendTaskNameCheck(m_lpCommandPack, dwRenameArg, name, kRenameNoPack);
    if (dwCode == 0) StoreTaskName(name);
    const DWORD payload[2] = {dwCode, 0};
    m_queuedCalls.AnswerUnderWay();
    return NotifyCallback(lpContext, dwMsgId, payload, sizeof payload);
}

void CUIAndroidBackup::StoreTaskName(const std::u16string& name) {
    CAutoCriticalSection guard(m_nameLock);
    try {
        m_strTaskName = name;
    } catch (const std::bad_alloc&) {
        // The name stored by the slot itself stays.
    }
}

DWORD CUIAndroidBackup::GetTaskName(WCHAR* pBuffer, DWORD* pValueA) {
    CAutoCriticalSection guard(m_nameLock);
    return CUIAndroidBackupBase::GetTaskName(pBuffer, pValueA);
}

DWORD CUIAndroidBackup::SetScheduleBlock(const ScheduleBlock* pBlock) {
    if (DWORD dwCode = CUIAndroidBackupBase::SetScheduleBlock(pBlock)) return dwCode;
    ScheduleBlock block;
    std::memcpy(&block, pBlock, sizeof block);
    if (block.dwValue0 != kScheduleKindNone) m_Held.cScheduled = 1;
    ScheduleExtra extra;
    GetScheduleExtra(&extra);
    PackScheduleExtraInto(extra, &block);
    std::memcpy(&m_Held.schedule, &block, sizeof block);
    return 0;
}

DWORD CUIAndroidBackup::AddFileGroup(const FILE_EXT_GROUP_ENTRY* pGroup) {
    // The group files need their default file too.
    SetGroupFileNames(g_szAndroidFileExtendFile, g_szAndroidFileExtendDefaultFile);
    return CUIAndroidBackupBase::AddFileGroup(pGroup);
}
