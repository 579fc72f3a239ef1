/*
 * Holds what the two backup objects instantiated at the end share: storing options and schedules
 * in the held block, describing a new or stored task, and calculating the selection's size. The
 * size thread and the GUI thread share the selection blob and the common context, so both are
 * copied under m_blobLock and the command pack is called without it. The codes that differ between
 * the objects come in through the constructor. Starting a task ends in FinishNewTaskStart, which
 * the derived class calls with the result of its send.
 */
#include "files/FileBackupCommon.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "IUINSBackup.h"
#include "StringUtil.h"
#include "TaskInfo.h"
#include "files/FileBackupSteps.h"
#include "frame/TaskConverters.h"

namespace {

constexpr size_t kTaskNameAt = offsetof(_QM_FILE_BACKUP, szTaskName);
constexpr size_t kImagePathAt = offsetof(_QM_FILE_BACKUP, imageLocation.szPath);
constexpr size_t kCommandsAt = offsetof(_QM_FILE_BACKUP, szCommands);
constexpr size_t kPasswordAt = offsetof(_QM_FILE_BACKUP, szImagePassword);
constexpr size_t kImagePasswordChars = sizeof(_QM_FILE_BACKUP::szImagePassword) / sizeof(WCHAR);

// The option texts in the order of the block's six fields.
constexpr size_t kOptionTextSources[6] = {1800, 3364, 2320, 3884, 2840, 4404};

// Mode 0 means a new task, this value that none is chosen, and any other mode a stored task.
constexpr DWORD kNoTaskMode = 0xFFFFFFFFu;

DWORD WithBit(DWORD word, DWORD bit, bool set) {
    return set ? word | bit : word & ~bit;
}

}  // namespace

template <class I>
CFileBackupCommon<I>::CFileBackupCommon(const FileBackupSlotCodes& codes) : m_codes(codes) {
    // The derived constructor puts its defaults in afterwards; here the block only gets a defined
    // content.
    std::memset(&m_Held, 0, sizeof m_Held);
    // The base receives pointers into m_Held, so its name and image location land directly in the
    // block. They hold only as long as the object stays where it is.
    typename Base::HeldFields fields;
    fields.pszTaskName = HeldText(kTaskNameAt);
    fields.pImageLocation = &m_Held.imageLocation;
    fields.dwLocationNull = codes.dwLocationNull;
    fields.dwLocationBad = codes.dwLocationBad;
    fields.dwImagePathNull = codes.dwImagePathNull;
    this->SetHeldFields(fields);
    m_sizeThread.SetOwner(this);
}

template <class I>
CFileBackupCommon<I>::~CFileBackupCommon() {
    // The members are destroyed after this body, so waiting here keeps the lock, the context and
    // the block alive until the thread has left.
    m_sizeThread.StopAndWait();
}

template <class I>
DWORD CFileBackupCommon<I>::FinishNewTaskStart(DWORD dwCode, const GUID& taskId) {
    if (QMSucceeded(dwCode)) {
        // The task is already started at this point, so a failed flush is logged and does not
        // change the returned code.
        if (const DWORD dwFlush = FlushData2XmlFile(&taskId))
            QM_LOG(1, "[Conductor] Backup object %u: FlushData2XmlFile failed: 0x%x", I::kTypeId,
                   dwFlush);
    }
    ClearSelectedGroups();
    if (dwCode == 0) SaveTaskExtraInfo(&taskId, &m_BackupOption);
    return dwCode;
}

template <class I>
DWORD CFileBackupCommon<I>::StoreBackupOptionFields(const _UI_BACKUP_OPTION& o) {
    // Comes first because it can refuse the option; the location, texts and values below are then
    // still the earlier ones.
    if (DWORD dwCode = TakeDestinationRecord(*this, o, &m_Held.destination)) return dwCode;
    BackupOptionToLocationRecord(&o, &m_Held.location);
    const auto* pOptionBytes = reinterpret_cast<const BYTE*>(&o);
    // The block's six texts lie one after another, 260 characters or 520 bytes each, while their
    // sources are scattered. For i = 2 the text at option byte 2320 goes 1,040 bytes behind the
    // first field. The order of the table is therefore the order of the fields.
    for (size_t i = 0; i < std::size(kOptionTextSources); ++i)
        WStrCopyField(HeldText(kCommandsAt + i * MAX_PATH * sizeof(WCHAR)), MAX_PATH,
                      reinterpret_cast<const WCHAR*>(pOptionBytes + kOptionTextSources[i]));
    m_Held.dwTaskFlags =
        WithBit(m_Held.dwTaskFlags, task_offsets::kFlagCommand, o.dwCommandFlags & 1);
    m_Held.dwOptionValueA = o.dwValueA;
    // Still the level as chosen, cut to its low byte; CompleteFileBackupBlock turns it into the
    // sent code.
    m_Held.cCompression = static_cast<BYTE>(o.dwValueB);
    m_Held.cOptionByte12 = static_cast<BYTE>(o.dwValueC);
    m_Held.dwOptionValueD = o.dwValueD;
    // A size left in the option while splitting is off is stored as 0.
    m_Held.dwSplitSize = (o.cFlags & QM_OPTION_SPLIT_IMAGE) ? o.dwMaxFileSize : 0;
    WStrCopyField(HeldText(kPasswordAt), kImagePasswordChars,
                  reinterpret_cast<const WCHAR*>(pOptionBytes + option_offsets::kImagePassword));
    return 0;
}

template <class I>
DWORD CFileBackupCommon<I>::GetTaskInfo(void* pSummary, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    if (TaskMode() == kNoTaskMode) return m_codes.dwTaskInfoNoMode;
    // Groups count only for a new task; a stored one needs just the fixed part.
    const size_t nGroups = TaskMode() == 0 ? GetSelectedGroupNames().size() : 0;
    const UINT64 u64Needed = FileBackupSummarySize(nGroups);
    const auto dwNeeded = static_cast<DWORD>(std::min<UINT64>(u64Needed, 0xFFFFFFFFu));
    // Callers can ask with a null buffer, allocate what *pSize then says and call again. If more
    // groups were chosen in between, the second call fails the same way with the new size. The
    // test uses the 64-bit size, so the capped value can never let a short buffer through.
    if (!pSummary || *pSize < u64Needed) {
        *pSize = dwNeeded;
        return m_codes.dwTaskInfoSmall;
    }
    *pSize = dwNeeded;
    std::memset(pSummary, 0, dwNeeded);
    auto* pInfo = static_cast<FILE_BACKUP_TASK_SUMMARY*>(pSummary);
    return TaskMode() == 0 ? FillNewTaskInfo(pInfo)
                           : FillStoredTaskSummary(m_lpCommandPack, m_TaskId, TaskMode(),
                                                   m_codes.dwTaskInfoNoPack, pInfo);
}

template <class I>
DWORD CFileBackupCommon<I>::FillNewTaskInfo(FILE_BACKUP_TASK_SUMMARY* pInfo) {
    NewTaskSummaryParts parts;
    parts.pszTaskName = HeldText(kTaskNameAt);
    parts.pszComment = m_strComment.c_str();
    parts.pszImagePath = HeldText(kImagePathAt);
    // In this section dwValue0 is the schedule kind; dwKind is the backup kind.
    parts.dwScheduleKind = m_Held.schedule.dwValue0;
    parts.pGroups = &GetSelectedGroupNames();
    if (DWORD dwCode = FillNewTaskSummary(*this, parts, pInfo)) return dwCode;
    pInfo->dwFileOptionA = GetFileOptionA();
    return 0;
}

template <class I>
DWORD CFileBackupCommon<I>::GetCommonContext() {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD header[3] = {QM_VERSION_STAMP, QM_COMMON_CONTEXT_SIZE, 0};
    std::unique_ptr<BYTE[]> pContext(new (std::nothrow) BYTE[QM_COMMON_CONTEXT_SIZE]());
    if (!pContext) return QM_ERROR(QMERR_NO_MEMORY);
    // The call fills a private buffer without the lock, so the size thread neither waits for the
    // command pack nor sees a half-written context.
    const DWORD dwCode = m_lpCommandPack->GetCommonContext(header, pContext.get(), 0);
    CAutoCriticalSection guard(m_blobLock);
    // Copied whatever the code was, so a failed call also replaces the earlier context.
    std::memcpy(m_CommonContext, pContext.get(), QM_COMMON_CONTEXT_SIZE);
    return dwCode;
}

template <class I>
DWORD CFileBackupCommon<I>::RequestCalcBackupSize(DWORD dwFlag) {
    if (!m_lpCommandPack) return m_codes.dwSizeNoPack;
    // The size thread calls this too: it works on copies taken under the
    // lock the setters take.
    std::vector<BYTE> selection;
    std::unique_ptr<BYTE[]> pContext(new (std::nothrow) BYTE[QM_COMMON_CONTEXT_SIZE]);
    if (!pContext) return m_codes.dwSizeNoMemory;
    {
        // Selection and context are taken under one lock, so the request combines values that were
        // current together.
        CAutoCriticalSection guard(m_blobLock);
        if (!CopySelectionBlob(selection)) return m_codes.dwSizeNoMemory;
        std::memcpy(pContext.get(), m_CommonContext, QM_COMMON_CONTEXT_SIZE);
    }
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    if (DWORD dwCode = BuildFileSizeRequest(selection.data(), static_cast<DWORD>(selection.size()),
                                            pContext.get(), dwFlag, &pRequest, &cbRequest)) {
        // Apart from lack of memory, a build error here means an absent or malformed selection, so
        // it is reported as no file selection. An empty blob, error 822 from the length check,
        // ends up there too.
        const DWORD dwNumber = QMErrorNumber(dwCode);
        return dwNumber == QMERR_NO_MEMORY ? m_codes.dwSizeNoMemory
                                           : QM_ERROR(QMERR_NO_FILE_SELECTION);
    }
    return m_lpCommandPack->BackupQuery106(QM_VERSION_STAMP, pRequest.get(), cbRequest, nullptr);
}

template <class I>
DWORD CFileBackupCommon<I>::CalcBackupSize(UINT64 u64Context, DWORD dwTag, DWORD dwFlag) {
    // The leading colons are needed: inside the class the plain name finds this member and hides
    // the free function.
    return ::CalcBackupSize(m_sizeThread, this, u64Context, dwTag, dwFlag);
}

template <class I>
DWORD CFileBackupCommon<I>::GetCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                                DWORD dwVersion, DWORD dwMsgId, void* lpContext) {
    // Without the progress lock (the size thread polls while the GUI asks
    // for the backup's own progress); the cache is written under its lock.
    return QueryProgressOfType(taskId, info, QM_OPTYPE_CALC_SIZE, dwVersion, dwMsgId, lpContext);
}

template <class I>
DWORD CFileBackupCommon<I>::QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) {
    const GUID none{};
    return GetCalcSizeProgress(none, *pRecord, QM_VERSION_STAMP, 0, nullptr);
}

template <class I>
DWORD CFileBackupCommon<I>::CancelFileSizeProgress(DWORD dwVersion, DWORD dwMsgId,
                                                   void* lpContext) {
    // The helper is not given lpContext, so the lambda adds it to each notification. It captures
    // by reference and is valid only until this method returns.
    return CancelSizeCalculation(
        m_lpCommandPack, "CancelFileSizeProgress", m_codes.dwCancelSizeNoPack, dwVersion,
        QM_OPTYPE_CALC_SIZE, dwMsgId, [&](DWORD dwId, const void* pData, DWORD cb) {
            return NotifyCallback(lpContext, dwId, pData, cb);
        });
}

template <class I>
DWORD CFileBackupCommon<I>::SetScheduleBlock(const ScheduleBlock* pBlock) {
    // When the base refuses the block, the held one keeps its earlier schedule.
    if (DWORD dwCode = Base::SetScheduleBlock(pBlock)) return dwCode;
    ScheduleBlock block;
    std::memcpy(&block, pBlock, sizeof block);
    ScheduleExtra extra;
    // The extra is read as it stands now and folded into the new section, which replaces the old
    // one whole.
    GetScheduleExtra(&extra);
    ApplyScheduleToFileBlock(&m_Held, block, extra);
    return 0;
}

// The template bodies are visible only here, so a further interface needs its own line or its
// users will not link.
template class CFileBackupCommon<IUIFileBackup>;
template class CFileBackupCommon<IUINSBackup>;
