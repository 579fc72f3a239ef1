/*
 * Collects the settings of a phone backup in m_Held and turns them into a request for the command
 * pack. The setters write into that held area, except the content types and the device, which wait
 * in members of their own. Execute either runs a stored task, when TaskMode() is not 0, or has
 * BuildNewRequest copy m_Held and the selection into m_request, lets CompleteRequest finish that
 * copy and sends it. GetTaskInfo describes the task from the held choices or the stored task,
 * while FillTaskInfo reads m_request and so needs a request built by Execute.
 */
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
#include "frame/RecordFields.h"

namespace {

// Offsets are used instead of member names because the same fields are reached through byte
// pointers, both in m_Held (HeldText) and in the built request.
constexpr size_t kTaskNameAt = offsetof(_QM_ANDROID_BACKUP, szTaskName);
constexpr size_t kImagePathAt = offsetof(_QM_ANDROID_BACKUP, imageLocation.szPath);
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
constexpr DWORD kKindEight = 8;             // bit 0 at 9122
constexpr DWORD kNoTaskMode = 0xFFFFFFFFu;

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

// Pins the finished codes, so a change to QMMakeResult or to an error number stops the build. The
// first argument lands above the low 20 bits: 0x8A with QMERR_NO_COMMAND_PACK gives 0x8A17305.
static_assert(kExecuteNoPack == 0x8A17305 && kExecuteNoSelection == 0x9C1724E &&
              kExecuteNoMemory == 0xAF17008 && kFillTaskInfoNone == 0x49A17001 &&
              kTaskInfoNoMode == 0x2A17253 && kTaskInfoSmall == 0x371724C &&
              kTaskInfoNoPack == 0x6D17305 && kReserved30 == 0x1AB17006 &&
              kReserved31 == 0x1B117006 && kReserved32 == 0x1B617006 &&
              kLocationNull == 0x14B17245 && kLocationBad == 0x14F17245 &&
              kImagePathNull == 0x17B17245);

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

// A bounded copy of a text field of N characters between two places that
// need not be aligned.
template <size_t N>
void CopyTextField(BYTE* pTo, const BYTE* pFrom) {
    // Both ends go through aligned local arrays, because a WCHAR access at an odd address is not
    // allowed for. The forced terminator at N - 1 keeps the read inside the field, so at most N -
    // 1 characters survive.
    WCHAR in[N], out[N];
    std::memcpy(in, pFrom, sizeof in);
    in[N - 1] = 0;
    WStrCopyField(out, N, in);
    std::memcpy(pTo, out, sizeof out);
}

using record_fields::PutU32;

}  // namespace

CUIAndroidBackup::CUIAndroidBackup() {
    // m_Held has no initializer in the class, so it is cleared before the defaults below are set.
    std::memset(&m_Held, 0, sizeof m_Held);
    {
        // The base gets pointers into m_Held and writes the name and image location there itself.
        // They stay valid because the object cannot be copied.
        HeldFields fields;
        fields.pszTaskName = HeldText(kTaskNameAt);
        fields.pImageLocation = &m_Held.imageLocation;
        fields.dwLocationNull = kLocationNull;
        fields.dwLocationBad = kLocationBad;
        fields.dwImagePathNull = kImagePathNull;
        SetHeldFields(fields);
    }
    m_Held.cLevel = kLevelDefault;
    m_Held.schedule.dwValue0 = kScheduleKindNone;
    m_Held.schedule.dwKind = kBackupKindDefault;
    for (size_t at = 0; at < sizeof m_Held.schedule.cReserved596; at += sizeof(DWORD))
        PutU32(m_Held.schedule.cReserved596, at, kUnsetScheduleValue);
    SetGroupFileNames(g_szAndroidFileExtendFile, g_szAndroidFileExtendDefaultFile);
    ScheduleBlock block;
    std::memcpy(&block, &m_Held.schedule, sizeof block);
    // The qualified call hands the base the same starting block that m_Held has, without going
    // through this class's override.
    CUIAndroidBackupBase::SetScheduleBlock(&block);
}

// --- Execute and the summaries.

DWORD CUIAndroidBackup::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return kExecuteNoPack;
    // A stored task needs its mode and id only; m_request is not touched, so FillTaskInfo goes on
    // describing the last request that was built.
    if (TaskMode() != 0) {
        const StoredTaskRunRequest request{TaskMode(), m_TaskId};
        const DWORD dwCode = m_lpCommandPack->RunTask(QM_VERSION_STAMP, &request, 0);
        // No extra texts: the request buffer held (if any) is an earlier
        // task's, whose file they would overwrite.
        ClearSelectedGroups();
        return dwCode;
    }
    GUID taskId{};
    // taskId is filled here and used again below, so the flushed locations and the saved texts
    // belong to the id that was sent.
    if (DWORD dwCode = BuildNewRequest(&taskId)) {
        ClearSelectedGroups();
        return dwCode;
    }
    const DWORD dwCode =
        m_lpCommandPack->StartPhoneBackup(QM_VERSION_STAMP, m_request.Data(), m_request.Size(), 0);
    if (QMSucceeded(dwCode)) {
        // A failed flush is logged and does not change the result, since the backup has been
        // started by then.
        if (const DWORD dwFlush = FlushData2XmlFile(&taskId))
            QM_LOG(1, "[Conductor] AndroidBackup FlushData2XmlFile failed: 0x%x", dwFlush);
    }
    ClearSelectedGroups();
    // The extra texts are saved for a code of exactly 0, under the id of the task just started.
    if (dwCode == 0) SaveTaskExtraInfo(&taskId, &m_BackupOption);
    return dwCode;
}

DWORD CUIAndroidBackup::BuildNewRequest(GUID* pTaskId) {
    // A blob whose own length lies is refused before anything is freed or copied.
    if (!GetSelectionBlobData() || GetSelectionBlobSize() == 0) return kExecuteNoSelection;
    // A nonzero answer means the length stored in the blob does not agree with the size held.
    if (GetSelectionBlobLength(GetSelectionBlobData(), GetSelectionBlobSize(), nullptr))
        return kExecuteNoSelection;
    const BackupRequestParts parts = BackupRequestPartsOf(*this, &m_Held, QM_ANDROID_BACKUP_SIZE);
    // Build's own codes are folded into two: lack of memory keeps its meaning, and any other
    // failure is reported as a missing selection.
    if (DWORD dwCode = m_request.Build(parts))
        return QMErrorNumber(dwCode) == QMERR_NO_MEMORY ? kExecuteNoMemory : kExecuteNoSelection;
    CreateTaskGuid(pTaskId);
    // The completion works on the built copy and leaves m_Held as the setters left it, so Execute
    // can be called again from the same choices.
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
    // Replaces the level by its code in the sent copy. Done in m_Held instead, a second Execute
    // would encode a value that is already encoded.
    pRequest->cLevel = LevelCode(pRequest->cLevel);
    pRequest->cSentOne = 1;
    // Kinds 33 and 35 give 1, kind 36 gives 2 and others give 0; the constructor's default of 33
    // is therefore sent as 1.
    pRequest->cBackupKindCode = PhoneBackupKindCode(pRequest->schedule.dwKind);
    const DWORD dwKind = GetLocationFlag();
    // Only the low byte of the location flag goes into the code, but the test for dwFlags compares
    // the whole value: exactly 8 sets bit 0, while 0x108 would not.
    pRequest->cLocationKindCode = EncodeKindInHighNibble(dwKind & 0xFFu);
    pRequest->dwFlags = dwKind == kKindEight ? 1u : 0u;
    pRequest->dwContentTypeFlag = m_nContentTypeFlag;
    QM_LOG(1, "[Conductor] AndroidBackup content types: 0x%x", m_nContentTypeFlag);
    // The device is kept outside m_Held, so it enters the request here and HeldRequest() does not
    // show it.
    std::memcpy(&pRequest->device, &m_Device, sizeof m_Device);
}

DWORD CUIAndroidBackup::FillTaskInfo(void* pTaskRecord) {
    // The missing request is tested before the argument, so a null record before the first build
    // gives 0x49A17001 too.
    if (!m_request.Data()) return kFillTaskInfoNone;
    if (!pTaskRecord) return QM_ERROR(QMERR_INVALID);
    FillBackupTaskSummary(m_request.Data(), pTaskRecord, QM_ANDROID_BACKUP_SIZE);
    // The phone request keeps its password and comment further on; the
    // record's fields lie at odd offsets, so they are copied by bytes.
    auto* pOut = static_cast<BYTE*>(pTaskRecord);
    const BYTE* pIn = m_request.Data();
    // Must follow FillBackupTaskSummary: these two copies put the phone request's password and
    // comment over what the common summary left in those fields.
    CopyTextField<kPasswordChars>(pOut + offsetof(_QM_TASK_INFO_, szImagePassword),
                                  pIn + kPasswordAt);
    CopyTextField<QM_COMMENT_CHARS>(pOut + offsetof(_QM_TASK_INFO_, szComment), pIn + kCommentAt);
    return 0;
}

DWORD CUIAndroidBackup::GetTaskInfo(void* pSummary, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    if (TaskMode() == kNoTaskMode) return kTaskInfoNoMode;
    // Group names count towards the size for a new task only; for a stored task the summary is
    // sized with none.
    const size_t nGroups = TaskMode() == 0 ? GetSelectedGroupNames().size() : 0;
    const UINT64 u64Needed = AndroidBackupSummarySize(nGroups);
    const auto dwNeeded = static_cast<DWORD>(std::min<UINT64>(u64Needed, 0xFFFFFFFFu));
    // The comparison uses the 64-bit size, not the clamped one. A need above 0xFFFFFFFF can then
    // never be met by a DWORD size, and the code below never fills a buffer that is too short. A
    // null pSummary is the way to ask for the size.
    if (!pSummary || *pSize < u64Needed) {
        *pSize = dwNeeded;
        return kTaskInfoSmall;
    }
    *pSize = dwNeeded;
    std::memset(pSummary, 0, dwNeeded);
    auto* pInfo = static_cast<ANDROID_BACKUP_TASK_SUMMARY*>(pSummary);
    return TaskMode() == 0 ? FillNewTaskInfo(pInfo)
                           : FillStoredTaskSummary(m_lpCommandPack, m_TaskId, TaskMode(),
                                                   kTaskInfoNoPack, pInfo);
}

DWORD CUIAndroidBackup::FillNewTaskInfo(ANDROID_BACKUP_TASK_SUMMARY* pInfo) {
    // The parts point into this object and are read from the held choices, so a new task can be
    // described before Execute has built anything. The groups must be the same list that
    // GetTaskInfo counted for the size.
    NewTaskSummaryParts parts;
    parts.pszTaskName = HeldText(kTaskNameAt);
    parts.pszComment = m_strComment.c_str();
    parts.pszImagePath = HeldText(kImagePathAt);
    parts.dwScheduleKind = m_Held.schedule.dwValue0;
    parts.pGroups = &GetSelectedGroupNames();
    return FillNewTaskSummary(*this, parts, pInfo);
}

// --- Own slots.

DWORD CUIAndroidBackup::Reserved30() {
    // The three reserved slots answer the same error, QMERR_UNSUPPORTED_ID; only the upper part of
    // the code tells which one was called.
    return kReserved30;
}
DWORD CUIAndroidBackup::Reserved31() {
    return kReserved31;
}
DWORD CUIAndroidBackup::Reserved32() {
    return kReserved32;
}

DWORD CUIAndroidBackup::SetSelectType(DWORD dwFlags) {
    // The whole value replaces the last one, so a caller passes all wanted bits at once.
    // CompleteRequest puts it into the request.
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

// --- Options, name, schedule and groups.

DWORD CUIAndroidBackup::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    // The base checks and takes the option first; a refusal leaves m_Held without the new values.
    // What follows reads the base's m_BackupOption, not the caller's pointer.
    if (DWORD dwCode = CUIAndroidBackupBase::SetBackupOption(pOption)) return dwCode;
    const _UI_BACKUP_OPTION& o = m_BackupOption;
    if (DWORD dwCode = TakeDestinationRecord(*this, o, &m_Held.destination)) return dwCode;
    BackupOptionToLocationRecord(&o, &m_Held.location);
    const auto* pOptionBytes = reinterpret_cast<const BYTE*>(&o);
    // The fields lie one after another in the request, 520 bytes apart, but the option keeps them
    // in two runs of three. Text 0 comes from 1800, text 1 from 3364 and goes to kCommandsAt +
    // 520, text 2 from 2320 and goes to kCommandsAt + 1040.
    for (size_t i = 0; i < std::size(kOptionTextSources); ++i)
        WStrCopyField(HeldText(kCommandsAt + i * MAX_PATH * sizeof(WCHAR)), MAX_PATH,
                      reinterpret_cast<const WCHAR*>(pOptionBytes + kOptionTextSources[i]));
    // Assigned rather than combined, so an option without bit 0 takes the command flag away again.
    m_Held.dwTaskFlags = (o.dwCommandFlags & 1u) ? task_offsets::kFlagCommand : 0u;
    m_Held.dwOptionValueA = o.dwValueA;
    m_Held.cLevel = static_cast<BYTE>(o.dwValueB);
    m_Held.cOptionByte12 = static_cast<BYTE>(o.dwValueC);
    m_Held.dwOptionValueD = o.dwValueD;
    // The size counts only with the split flag set; otherwise 0 is stored, whatever dwMaxFileSize
    // holds.
    m_Held.dwSplitSize = (o.cFlags & QM_OPTION_SPLIT_IMAGE) ? o.dwMaxFileSize : 0;
    WStrCopyField(HeldText(kPasswordAt), kPasswordChars,
                  reinterpret_cast<const WCHAR*>(pOptionBytes + option_offsets::kImagePassword));
    return 0;
}

DWORD CUIAndroidBackup::SetScheduleBlock(const ScheduleBlock* pBlock) {
    // The base goes first, so a block it refuses does not reach m_Held.
    if (DWORD dwCode = CUIAndroidBackupBase::SetScheduleBlock(pBlock)) return dwCode;
    ScheduleBlock block;
    std::memcpy(&block, pBlock, sizeof block);
    if (block.dwValue0 != kScheduleKindNone) m_Held.cScheduled = 1;
    ScheduleExtra extra;
    GetScheduleExtra(&extra);
    // The extra values are packed into a local copy, as the caller's block is const, and this must
    // come before the copy into m_Held or the request would lack them.
    PackScheduleExtraInto(extra, &block);
    std::memcpy(&m_Held.schedule, &block, sizeof block);
    return 0;
}

DWORD CUIAndroidBackup::AddFileGroup(const FILE_EXT_GROUP_ENTRY* pGroup) {
    // The group files need their default file too.
    SetGroupFileNames(g_szAndroidFileExtendFile, g_szAndroidFileExtendDefaultFile);
    return CUIAndroidBackupBase::AddFileGroup(pGroup);
}
