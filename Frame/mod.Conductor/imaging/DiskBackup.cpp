/*
 * Collects the settings of a disk backup in a fixed-size request template and turns them into a
 * task for the back end. The setters store their values at the level below and mirror what the
 * request needs into m_Template. ExecuteTask copies the template, adds the partition records, a
 * task id, a time stamp and the exclude list, then packs and sends the result; with a nonzero task
 * mode it sends just the stored task's id and run type. The task name has to be set before the
 * image location, because the image file is named after it. CreateDiskBackupObject runs the setup
 * in that order in one call, and the task-info methods report either the pending setup or a stored
 * task.
 */
#include "imaging/DiskBackup.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "IJsonRelay.h"
#include "StringUtil.h"
#include "TaskInfo.h"
#include "base/BackupTaskSummary.h"
#include "base/ScopedObject.h"
#include "frame/EngineLoader.h"
#include "frame/JSONBuf.h"
#include "frame/JsonDocument.h"
#include "frame/TaskConverters.h"
#include "frame/TaskStamp.h"
#include "schedules/ScheduleManager.h"

namespace {

// The kXxxAt values are byte offsets into the request, the form TemplateText takes; the kXxxChars
// values count characters. Mixing the two would address the wrong field or overrun one.
constexpr size_t kTaskNameAt = offsetof(DiskBackupRequest, szTaskName);
constexpr size_t kImagePathAt = offsetof(DiskBackupRequest, imageLocation.szPath);
constexpr size_t kImageUserAt = offsetof(DiskBackupRequest, imageLocation.szUserName);
constexpr size_t kImagePasswordAt = offsetof(DiskBackupRequest, imageLocation.szPassword);
constexpr size_t kCommentAt = offsetof(DiskBackupRequest, szComment);
constexpr size_t kPasswordAt = offsetof(DiskBackupRequest, szImagePassword);
constexpr size_t kImagePasswordChars = sizeof(DiskBackupRequest::szImagePassword) / sizeof(WCHAR);
constexpr size_t kDefaultGroupAt = offsetof(DiskBackupRequest, defaultGroup);
constexpr size_t kUnsetValuesAt = offsetof(DiskBackupRequest, schedule.cReserved596);
constexpr size_t kUnsetValueCount = sizeof(ScheduleBlock::cReserved596) / sizeof(DWORD);
constexpr size_t kOptionTextsAt = offsetof(DiskBackupRequest, szOptionTexts);

// The option texts in the order of the request's six fields.
constexpr size_t kOptionTextSources[6] = {1800, 3364, 2320, 3884, 2840, 4404};

constexpr DWORD kGroupOwn = 1;
constexpr DWORD kKindNetworkDefault = 6;  // destination type 2, the folder kept as it is
constexpr DWORD kKindSeven = 7;           // destination type 3
constexpr DWORD kKindEight = 8;           // option word bit 10
constexpr DWORD kKindResetA = 3;          // kinds 3 and 4 reset mode and run type
constexpr DWORD kKindResetB = 4;
constexpr BYTE kOptionByte17Bit2 = 1u << 2;
constexpr BYTE kOptionHigh = 0x80;

// The one-call setup.
constexpr size_t kOneCallNameChars = 40;  // the name is cut to this
// With the terminator included, a retry name holds at most 39 characters, one fewer than the 40 a
// first name may have.
constexpr size_t kRetryNameChars = 40;    // a retry name's buffer, its terminator included
constexpr size_t kRetrySuffixChars = 5;   // "(100)"
constexpr int kLastRetryNumber = 100;
constexpr DWORD kOneCallRunType = 1;

// The bool parameter lets callers pass a masked word directly: a nonzero result counts as set. The
// bit is cleared as well as set, so a value left over from the template cannot survive. Word 5
// with bit 2 gives 7 when set and stays 5 when not.
DWORD WithBit(DWORD word, DWORD bit, bool set) {
    return set ? word | bit : word & ~bit;
}

// The schedule class of a schedule type (request byte 9117).
BYTE ScheduleClassOf(DWORD dwScheduleType) {
    if (dwScheduleType == 4 || dwScheduleType == 6) return 1;
    if (dwScheduleType == 9) return 2;
    return 0;
}

// A task name that would move the image file to another folder.
bool NameLeavesFolder(const WCHAR* pszName) {
    // Needs a non-null, terminated name. An empty name passes, so callers that need a name have to
    // test for that themselves.
    for (const WCHAR* p = pszName; *p; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':') return true;
    return false;
}

// A text field of a record read into a string, within the field.
std::u16string FieldText(const BYTE* pRecord, size_t at, size_t cch) {
    std::u16string text;
    // Reads at most cch characters and stops early at a terminator, so a field filled to its last
    // character is still read within its bounds. Each character is copied out with memcpy because
    // the record is a plain byte buffer with no promise of WCHAR alignment.
    for (size_t i = 0; i < cch; ++i) {
        WCHAR c;
        std::memcpy(&c, pRecord + at + i * sizeof c, sizeof c);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

// The destination folder of an image file path, cut to the task record's
// field (GetImageParentPath works on the 272 characters of a path field).
void PutDestinationFolder(const WCHAR* pszImagePath, DWORD dwTaskMode, bool bKeepFolder,
                          WCHAR* pszFolder) {
    // The work is done in a local buffer of the full path-field size, because the caller's field
    // has room for just MAX_PATH characters. What the caller's field already held is handed in
    // first.
    WCHAR szFolder[QM_NET_PATH_FIELD_CHARS];
    WStrCopyN(szFolder, QM_NET_PATH_FIELD_CHARS, pszFolder);
    GetImageParentPath(pszImagePath, szFolder, dwTaskMode != 0, bKeepFolder);
    WStrCopyField(pszFolder, MAX_PATH, szFolder);
}

}  // namespace

CUIDiskBackup::CUIDiskBackup() {
    DiskBackupRequest& t = Template();
    t.schedule.dwValue0 = DBR_SCHEDULE_KIND_DEFAULT;
    t.schedule.dwKind = DBR_SCHEDULE_TYPE_DEFAULT;
    t.cOptionValueB = DBR_OPTION_VALUE_B;
    t.dwMaxImageFileSize = 0;
    t.dwOptionWord &= ~DBR_WORD_EXCLUDE_LIST;
    // The reserved schedule bytes are filled one DWORD at a time with the unset marker, so a
    // schedule that is never set differs from one whose values are zero.
    for (size_t i = 0; i < kUnsetValueCount; ++i)
        std::memcpy(m_Template + kUnsetValuesAt + i * sizeof(DWORD), &DBR_UNSET_SCHEDULE_VALUE,
                    sizeof(DWORD));
    // The level below gets the same default schedule as the template. The qualified call goes past
    // this class's own SetScheduleBlock, which would fold in the schedule extra and write the
    // template a second time.
    ScheduleBlock block;
    std::memcpy(&block, &t.schedule, sizeof block);
    CUIDiskBackupBase::SetScheduleBlock(&block);
}

CUIDiskBackup::~CUIDiskBackup() = default;

// --- Execute and the task summary.

DWORD CUIDiskBackup::Execute(DWORD, DWORD, void*) {
    return ExecuteTask();
}

// A failure before the finished buffer is moved into m_pLastRequest leaves that member empty, and
// FillTaskInfo then refuses. From the move on, the request stays available for the summary even
// when packing or sending fails. The stored-task path returns before the reset and so leaves an
// earlier request in place.
DWORD CUIDiskBackup::ExecuteTask() {
    DiskBackupRequest& t = Template();
    // This fixed value goes over whatever SetBackupOption stored in the byte, so the option
    // record's value does not reach a request built here.
    t.cOptionValueB = DBR_OPTION_VALUE_B;
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_BACKEND);
    if (TaskMode() != 0) return RunStoredTask();

    m_pLastRequest.reset();
    m_cbLastRequest = 0;
    const DWORD dwCount = GetSelectedCount();
    if (dwCount == 0) return QM_ERROR(QMERR_INVALID);
    _EXCLUDE_LIST* pList = nullptr;
    DWORD cbList = 0;
    m_ExcludeFilter.GetListAndSize(&pList, &cbList);
    // Without a list the size must be zero too, since it enters the request size and decides
    // whether the copy at the end takes place.
    if (!pList) cbList = 0;
    // The size is summed in 64 bits and refused above 32, because the request length is handed on
    // as a DWORD; a wrapped size would allocate too little for the copies below.
    const UINT64 u64Size = DiskBackupRequestSize(dwCount, cbList);
    if (u64Size > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
    const DWORD cbRequest = static_cast<DWORD>(u64Size);
    // Zeroed whole: the spare record behind the partitions is sent as zeros.
    std::unique_ptr<BYTE[]> pRequest(new (std::nothrow) BYTE[cbRequest]());
    if (!pRequest) return QM_ERROR(QMERR_NO_MEMORY);

    // The count, the schedule class and the name go into the template before it is copied; set
    // later, they would miss this request. The class is derived anew on each build, so it follows
    // the latest schedule.
    t.dwPartitionCount = dwCount;
    t.cScheduleClass = ScheduleClassOf(t.schedule.dwKind);
    WStrCopyField(TemplateText(kTaskNameAt), QM_TASK_NAME_CHARS, m_strTaskName.c_str());
    std::memcpy(pRequest.get(), m_Template, DBR_FIXED_SIZE);

    // A partition that cannot be fetched ends the build: no half-built
    // request is kept for the summary.
    if (DWORD dwCode = FetchPartitions(pRequest.get(), dwCount)) return dwCode;

    // From here on the changes go into this request and not into the template, so the task id, the
    // time stamp and the bits of this run do not carry over to the next one.
    auto& r = *reinterpret_cast<DiskBackupRequest*>(pRequest.get());
    GUID taskId;
    CreateTaskGuid(&taskId);
    std::memcpy(pRequest.get() + offsetof(DiskBackupRequest, taskId), &taskId, sizeof taskId);
    GetLocalTimeStamp(pRequest.get() + offsetof(DiskBackupRequest, cTimeStamp));

    const DWORD dwKind = GetLocationFlag();
    // Starts from the template's word, which keeps the bits SetBackupOption put there, such as the
    // exclude-list bit. The bits below come from the object's current state at the moment of the
    // run.
    DWORD dwWord = r.dwOptionWord;
    dwWord = WithBit(dwWord, DBR_WORD_SECTOR_BY_SECTOR, GetSelectionMode() & 1);
    dwWord = WithBit(dwWord, DBR_WORD_OPTION_FLAG3, GetOptionFlag3() & 1);
    dwWord |= DBR_WORD_ALWAYS;
    r.cKindCode = EncodeKindInHighNibble(dwKind);
    dwWord = WithBit(dwWord, DBR_WORD_KIND8, dwKind == kKindEight);
    dwWord = WithBit(dwWord, DBR_WORD_IGNORE_BAD_DATA, m_bIsIgnoreBadData & 1);
    dwWord = WithBit(dwWord, DBR_WORD_SYSTEM, m_dwBackupSystem & 1);
    r.dwOptionWord = dwWord;
    QM_LOG(1, "[Conductor] DiskBackup ignore bad data : %d, image path : %s, split size : %u",
           m_bIsIgnoreBadData & 1, TemplateText(kImagePathAt),
           static_cast<DWORD>(r.dwMaxImageFileSize));

    // The list sits at the very end, behind the partitions and the spare record, so its place is
    // counted back from the total: a request of 10000 bytes with a list of 300 has it at offset
    // 9700.
    if (cbList) std::memcpy(pRequest.get() + cbRequest - cbList, pList, cbList);

    m_pLastRequest = std::move(pRequest);
    m_cbLastRequest = cbRequest;
    // Declared in this scope so that it outlives the StartDiskBackup call, which takes the packed
    // pointer that comes out of the same packing step.
    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    // Slot 12 folded the schedule extra block into the section already.
    if (DWORD dwCode = PackTaskRecord(m_pLastRequest.get(), m_cbLastRequest, container, &pPacked,
                                      &cbPacked, false))
        return dwCode;
    const DWORD dwCode = m_lpCommandPack->StartDiskBackup(QM_VERSION_STAMP, pPacked, cbPacked, 0);
    // The extra information is filed under the id that went out in the request, and not at all
    // unless the back end answered exactly 0. The caller gets the back end's code.
    if (dwCode == 0) SaveTaskExtraInfo(&taskId, &m_BackupOption);
    return dwCode;
}

// Partitions, options and location are left out: the back end already holds the task, and
// m_TaskId, stored by SetTaskNameAndMode in mode 1 or 2, is enough to find it.
DWORD CUIDiskBackup::RunStoredTask() {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    StoredTaskRunRequest request{RunType(), m_TaskId};
    return m_lpCommandPack->RunTask(QM_VERSION_STAMP, &request, 0);
}

// Writes dwCount records one after another from DBR_FIXED_SIZE on. The buffer must already have
// room for them, and dwCount must not exceed the selection, which is indexed without a check. The
// first failure ends the loop and leaves the later records zero.
DWORD CUIDiskBackup::FetchPartitions(BYTE* pRequest, DWORD dwCount) {
    if (DWORD dwCode = CreateDiskAgent()) return dwCode;
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    const std::vector<_UI_PARTITION_INFO>& selected = SelectedPartitions();
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        DWORD dwCode = pAgent->GetPartitionInfo(selected[i].cDiskNo, selected[i].cPartNo, &pt);
        // An unallocated area is a legitimate entry, not a failure, so its code is cleared and the
        // record goes into the request as the agent left it.
        if (QMErrorNumber(dwCode) == QMERR_UNALLOCATED) dwCode = 0;
        if (pt.cFileSystem == FS_EXFAT || pt.cFileSystem == FS_REFS) {
            QM_LOG(1,
                   "[Conductor] ExFAT or ReFS file system detected, set sector by sector backup.");
            // The flag belongs to this one partition and is set whatever the selection mode says,
            // so other partitions of the same task can still be copied by their used data.
            pt.wFlags2 |= DBR_PT_SECTOR_COPY;
        }
        if (!QMSucceeded(dwCode)) return dwCode;
        std::memcpy(pRequest + DBR_FIXED_SIZE + static_cast<size_t>(i) * sizeof pt, &pt, sizeof pt);
    }
    return 0;
}

DWORD CUIDiskBackup::FillTaskInfo(void* pTaskRecord) {
    // Works from the request built by the last ExecuteTask of a new task, not from the current
    // settings; changes made since then do not show in the summary.
    if (!m_pLastRequest) return QM_ERROR(QMERR_FAILED);
    if (!pTaskRecord) return QM_ERROR(QMERR_INVALID);
    FillBackupTaskSummary(m_pLastRequest.get(), pTaskRecord, DBR_TEMPLATE_SIZE);
    return 0;
}

// --- The task record of slot 29.

DWORD CUIDiskBackup::GetTaskInfo(void* pRecord, DWORD* pSize) {
    // The checks run in a fixed order: the size pointer, the mode, the selection, the size, and
    // the record pointer last. A caller can therefore pass a null record with size 0 and get the
    // needed size back. On success *pSize is left alone.
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    if (TaskMode() == 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_TASK_CHOSEN);
    // A stored task is reported without partition entries, so its record is sized for none.
    const DWORD dwCount = TaskMode() == 0 ? GetSelectedCount() : 0;
    if (TaskMode() == 0 && dwCount == 0) return QM_ERROR(QMERR_NO_SELECTION);
    const UINT64 u64Needed = DiskBackupTaskInfoSize(dwCount);
    if (*pSize < u64Needed) {
        *pSize = static_cast<DWORD>(std::min<UINT64>(u64Needed, 0xFFFFFFFFu));
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    if (!pRecord) return QM_ERROR(QMERR_INVALID);
    auto* pInfo = static_cast<DiskBackupTaskInfo*>(pRecord);
    return TaskMode() == 0 ? FillNewTaskInfo(pInfo, dwCount) : FillStoredTaskInfo(pInfo);
}

// Describes the task as currently set up, before anything is sent. The record is not cleared
// first, so members not written here keep what the caller had in them, and a failure of
// GetOptionChanges leaves it partly filled.
DWORD CUIDiskBackup::FillNewTaskInfo(DiskBackupTaskInfo* pInfo, DWORD dwCount) {
    auto* pOut = reinterpret_cast<BYTE*>(pInfo);
    WStrCopyField(pInfo->szTaskName, QM_TASK_NAME_CHARS, TemplateText(kTaskNameAt));
    WStrCopyField(pInfo->szComment, QM_COMMENT_CHARS, m_strComment.c_str());
    const DWORD dwKind = GetLocationFlag();
    PutDestinationFolder(TemplateText(kImagePathAt), 0, dwKind == kKindNetworkDefault,
                         pInfo->szDestinationFolder);
    pInfo->dwScheduleKind = Template().schedule.dwValue0;
    // The change records pass through a local array in both directions. Copying the caller's
    // values in first means that an entry GetOptionChanges does not touch goes back unchanged.
    DWORD changes[QM_CHANGE_RECORD_COUNT];
    std::memcpy(changes, pOut + offsetof(DiskBackupTaskInfo, dwOptionChanges), sizeof changes);
    if (DWORD dwCode = GetOptionChanges(changes)) return dwCode;
    std::memcpy(pOut + offsetof(DiskBackupTaskInfo, dwOptionChanges), changes, sizeof changes);
    pInfo->dwSelectionMode = GetSelectionMode();
    pInfo->dwPartitionCount = dwCount;
    const std::vector<_UI_PARTITION_INFO>& selected = SelectedPartitions();
    for (DWORD i = 0; i < dwCount; ++i) {
        const _UI_PARTITION_INFO& p = selected[i];
        DiskBackupTaskPartition entry{};
        // The head is a raw copy of the leading bytes of _UI_PARTITION_INFO, so reordering the
        // first members of that struct would change this record as well.
        std::memcpy(entry.cHead, &p, sizeof entry.cHead);
        std::memcpy(&entry.wDriveLetter, &p.cDriveLetter, sizeof entry.wDriveLetter);
        std::memcpy(entry.szLabel, p.szLabel, sizeof entry.szLabel);
        std::memcpy(entry.szFileSystem, p.szFileSystem, sizeof entry.szFileSystem);
        entry.u64TotalBytes = p.u64TotalBytes;
        std::memcpy(pOut + offsetof(DiskBackupTaskInfo, partitions) + i * sizeof entry, &entry,
                    sizeof entry);
    }
    // Kinds 6 and 7 decide the type by themselves. Otherwise the folder written above decides:
    // \\server\share starts with a backslash and gives 0, D:\Backup gives 1. The folder must
    // therefore be filled in before this point.
    if (dwKind == kKindNetworkDefault)
        pInfo->dwDestinationType = 2;
    else if (dwKind == kKindSeven)
        pInfo->dwDestinationType = 3;
    else
        pInfo->dwDestinationType = pInfo->szDestinationFolder[0] == u'\\' ? 0 : 1;
    pInfo->dwLocationKind = dwKind;
    pInfo->dwOptionFlag3 = GetOptionFlag3() & 0xFF;
    return 0;
}

// Asks the back end for the task m_TaskId names and fills in name, comment, location kind and
// destination folder; the other members of the caller's record stay as they were.
DWORD CUIDiskBackup::FillStoredTaskInfo(DiskBackupTaskInfo* pInfo) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{QM_VERSION_STAMP, QM_TASK_INFO_SIZE};
    std::unique_ptr<BYTE[]> pTask(new (std::nothrow) BYTE[QM_TASK_INFO_SIZE]());
    if (!pTask) return QM_ERROR(QMERR_NO_MEMORY);
    const DWORD dwCode = m_lpCommandPack->GetTask(&header, &m_TaskId, pTask.get(), 0);
    if (!QMSucceeded(dwCode)) return dwCode;
    // The back end's texts are read within their fields, terminated or not.
    const BYTE* pIn = pTask.get();
    const std::u16string name =
        FieldText(pIn, offsetof(_QM_TASK_INFO_, szTaskName), QM_TASK_NAME_CHARS);
    const std::u16string comment =
        FieldText(pIn, offsetof(_QM_TASK_INFO_, szComment), QM_COMMENT_CHARS);
    const std::u16string path =
        FieldText(pIn, offsetof(_QM_TASK_INFO_, imageLocation.szPath), QM_NET_PATH_FIELD_CHARS);
    const BYTE cKindCode = pIn[offsetof(_QM_TASK_INFO_, cKindCode)];
    WStrCopyField(pInfo->szTaskName, QM_TASK_NAME_CHARS, name.c_str());
    WStrCopyField(pInfo->szComment, QM_COMMENT_CHARS, comment.c_str());
    pInfo->dwLocationKind = MapCompressionCode(cKindCode);
    // Whether the folder is kept is decided on the raw code from the back end, not on the mapped
    // kind stored just above.
    PutDestinationFolder(path.c_str(), TaskMode(), cKindCode == QM_TASK_KIND_CODE_KEEP_FOLDER,
                         pInfo->szDestinationFolder);
    return 0;
}

DWORD CUIDiskBackup::GetSystemBackupSize(UINT64* pBytes) {
    if (!pBytes) return QM_ERROR(QMERR_INVALID);
    *pBytes = 0;
    if (DWORD dwCode = CreateDiskAgent()) return dwCode;
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    DWORD dwDisks = 0;
    DWORD dwCode = pAgent->GetDiskNum(&dwDisks, QM_VERSION_STAMP, 0, nullptr);
    if (!QMSucceeded(dwCode)) return dwCode;
    // The sum is kept in a local and written out at the end, so a failure halfway leaves the
    // caller with 0 and not with a partial size.
    UINT64 u64Total = 0;
    for (DWORD i = 0; i < dwDisks; ++i) {
        _UI_DISK_INFO disk{};
        if (!QMSucceeded(dwCode = pAgent->GetUIDiskInfoByIndex(i, &disk))) return dwCode;
        DWORD dwParts = 0;
        dwCode = pAgent->GetPartitionNum(&dwParts, disk.cDiskNo, QM_VERSION_STAMP, 0, nullptr);
        if (!QMSucceeded(dwCode)) return dwCode;
        // Both marks start afresh for each disk. The scan ends early at a disk that has boot and
        // system, on one partition or on two; if they lie on different disks, every disk is
        // visited.
        bool bBoot = false, bSystem = false;
        for (DWORD j = 0; j < dwParts; ++j) {
            _UI_PARTITION_INFO part{};
            dwCode =
                pAgent->GetUIPartitionInfo(disk.cDiskNo, j, &part, QM_VERSION_STAMP, 0, nullptr);
            if (QMErrorNumber(dwCode) == QMERR_UNALLOCATED) continue;
            if (!QMSucceeded(dwCode)) return dwCode;
            // A partition that is both boot and system is added once. With 100 MB used on a system
            // partition and 40 GB on a separate boot partition, both amounts go into the total.
            if (part.dwBoot || part.dwSystem) u64Total += part.u64UsedBytes;
            bBoot = bBoot || part.dwBoot;
            bSystem = bSystem || part.dwSystem;
            if (part.dwBoot && part.dwSystem) break;
        }
        if (bBoot && bSystem) break;
    }
    *pBytes = u64Total;
    return 0;
}

// --- The one-call task setup.

DWORD CUIDiskBackup::CreateDiskBackupObject(const _UI_NET_PATH* pTarget, const DWORD* pLocationKind,
                                            BYTE cSelectionMode, BYTE cSystemBackup,
                                            const std::vector<_UI_PARTITION_INFO>& partitions) {
    // Whatever can refuse the call is looked at before anything changes:
    // the stored tasks are deleted further on, and a refusal after that
    // would leave the back end with no task at all.
    if (!pTarget || !pLocationKind) return QM_ERROR(QMERR_INVALID);
    OneCallTarget target;
    if (DWORD dwCode = SplitOneCallTarget(*pTarget, target)) return dwCode;
    // The language lets a compiler assume that a reference is never null and drop a plain
    // comparison of its address, hence the helper. An empty list is refused with the same code.
    if (IsNullAddress(&partitions) || partitions.empty()) return QM_ERROR(QMERR_INCOMPLETE_SETUP);
    const DWORD dwKind = *pLocationKind;

    // The extra is zeroed before a schedule is set, because SetScheduleBlock folds the current
    // extra into the block it stores; values from an earlier setup would otherwise be carried
    // along.
    const ScheduleExtra extra{};
    SetScheduleExtra(&extra);
    if (DWORD dwCode = SetPreparedSchedule(*this)) return dwCode;
    auto* pRelay = static_cast<IJsonRelay*>(LoadDllAndGetImp(QM_RELAY_MODULE, QM_RELAY_EXPORT));
    if (!pRelay) return QM_ERROR(QMERR_NO_CONVERTER);
    if (DWORD dwCode = TakeConvertedOptions(*this, pRelay, cSelectionMode != 0, cSystemBackup != 0))
        return dwCode;
    // The stored tasks are gone after this call and later returns do not bring them back, so a new
    // check that can refuse the setup belongs above it.
    DeleteAllStoredTasks();
    // The name comes before the location: SetImageLocation builds the image file path from the
    // task name in the template, including any retry number added here.
    if (DWORD dwCode = MakeUniqueTaskName(target.name)) return dwCode;
    if (DWORD dwCode = SetComment(u"")) return dwCode;
    if (DWORD dwCode = SetImageLocationTries(*this, target.folder.c_str(), target.user.c_str(),
                                             target.password.c_str(), dwKind,
                                             "CreateDiskBackupObject", "wStrImageFilePath", 1))
        return dwCode;
    m_dwBackupSystem = cSystemBackup ? 1 : 0;
    // Clears what an earlier setup selected, so that the task covers just the partitions passed
    // in.
    ClearSelection();
    // Each entry is offered as it comes; one refused does not stop the rest.
    for (const _UI_PARTITION_INFO& partition : partitions)
        if (partition.cFileSystem != FS_UNALLOCATED) SelectPartition(&partition);
    Template().dwTaskFlags |= DBR_TASK_FLAG_ONE_CALL;
    return 0;
}

DWORD CUIDiskBackup::SplitOneCallTarget(const _UI_NET_PATH& target, OneCallTarget& out) {
    // The lengths are measured within the fields. A length equal to the field size means there is
    // no terminator, and such a target is refused instead of being cut.
    const size_t cchPath = WideLengthBounded(target.szPath, QM_NET_PATH_FIELD_CHARS);
    const size_t cchUser = WideLengthBounded(target.szUserName, QM_NET_USER_CHARS);
    const size_t cchPassword = WideLengthBounded(target.szPassword, QM_NET_PASSWORD_CHARS);
    if (cchPath >= QM_NET_PATH_FIELD_CHARS || cchUser >= QM_NET_USER_CHARS ||
        cchPassword >= QM_NET_PASSWORD_CHARS)
        return QM_ERROR(QMERR_INVALID);
    const std::u16string path(target.szPath, cchPath);
    // Splits at the last separator of either sort and drops the last extension:
    // D:\Backups\disk.old.img gives the folder D:\Backups and the name disk.old. A dot in first
    // place does not count as an extension, so .img stays a whole name.
    const size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return QM_ERROR(QMERR_INCOMPLETE_SETUP);
    const std::u16string file = path.substr(slash + 1);
    const size_t dot = file.rfind(u'.');
    out.folder = path.substr(0, slash);
    out.name = dot == std::u16string::npos || dot == 0 ? file : file.substr(0, dot);
    if (out.folder.empty() || out.name.empty()) return QM_ERROR(QMERR_INCOMPLETE_SETUP);
    out.name = WStrCutWhole(out.name, kOneCallNameChars);
    // Both slashes were used up by the split, so what this can still find is a colon.
    if (NameLeavesFolder(out.name.c_str())) return QM_ERROR(QMERR_INVALID);
    // Every name the setup may try must make an image path that fits: the
    // longest is the name itself or, with a short one, the name with "(100)".
    const size_t cchLongest = std::max(
        out.name.size(), std::min(out.name.size() + kRetrySuffixChars, kRetryNameChars - 1));
    // A trial path made of filler characters tests the length, which is all that matters here. A
    // name of 10 characters is tried with 15, one of 38 with 39, and one of 40 with 40. An empty
    // result means the path does not fit.
    WCHAR szImagePath[MAX_PATH];
    BuildImageFilePath(out.folder.c_str(), std::u16string(cchLongest, u'n').c_str(), szImagePath);
    if (out.folder.size() >= MAX_PATH || !szImagePath[0]) return QM_ERROR(QMERR_INVALID);
    out.user.assign(target.szUserName, cchUser);
    out.password.assign(target.szPassword, cchPassword);
    return 0;
}

// Results are not looked at, so a task that cannot be deleted simply remains; if it holds the
// wanted name, MakeUniqueTaskName moves on to a numbered one. The records are loaded into a vector
// first, so deleting does not disturb the loop.
void CUIDiskBackup::DeleteAllStoredTasks() {
    CScopedObject<CScheduleManager> manager;
    manager.Init(m_lpCommandPack, nullptr);
    DWORD dwCount = 0;
    manager.GetTaskList(nullptr, &dwCount, 0);
    std::vector<_QM_TASK_INFO_> tasks;
    manager.LoadTaskRecords(tasks);
    for (const _QM_TASK_INFO_& task : tasks) manager.DeleteTask(&task.taskId, 0);
}

// Tries the plain name, then name(2) up to name(100). Message id 0 makes SetTaskNameAndMode check
// the name at once; a queued check would return before a taken name could be seen here. A code
// other than "name taken" ends the loop and is returned, as is that code after the last try.
DWORD CUIDiskBackup::MakeUniqueTaskName(const std::u16string& name) {
    const GUID noTask{};
    DWORD dwCode =
        SetTaskNameAndMode(name.c_str(), &noTask, 0, kOneCallRunType, QM_VERSION_STAMP, 0, nullptr);
    std::u16string previous = name;
    for (int n = 2; n <= kLastRetryNumber && QMErrorNumber(dwCode) == QMERR_TASK_NAME_TAKEN; ++n) {
        // The name part leaves room for the whole number and the terminator,
        // so that no two tries come out equal.
        const size_t cchSuffix = FormatWideString(u"(%d)", n).size();
        // For a name of 40 characters, (2) leaves 36 for the base, (10) leaves 35 and (100) leaves
        // 34, so each try comes to 39 characters at most.
        const std::u16string base = WStrCutWhole(name, kRetryNameChars - 1 - cchSuffix);
        WCHAR szTry[kRetryNameChars];
        FormatWide(szTry, kRetryNameChars, u"%s(%d)", base.c_str(), n);
        if (previous == szTry) break;
        previous = szTry;
        dwCode =
            SetTaskNameAndMode(szTry, &noTask, 0, kOneCallRunType, QM_VERSION_STAMP, 0, nullptr);
    }
    return dwCode;
}

// --- The image location.

DWORD CUIDiskBackup::SetImageLocation(const WCHAR* pFolder, const WCHAR* pUser,
                                      const WCHAR* pPassword, DWORD dwLocationKind) {
    // The task name must already be in the template, because the file path is built from it;
    // renaming the task later does not change a path stored here. The arguments and the built path
    // are checked before the level below is called, so a refusal up to there changes nothing.
    if (!pFolder || !pFolder[0] || WideLengthBounded(pFolder, MAX_PATH) >= MAX_PATH)
        return QM_ERROR(QMERR_INVALID);
    const WCHAR* pszName = TemplateText(kTaskNameAt);
    if (NameLeavesFolder(pszName)) return QM_ERROR(QMERR_INVALID);
    WCHAR szImagePath[MAX_PATH];
    BuildImageFilePath(pFolder, pszName, szImagePath);
    if (!szImagePath[0]) return QM_ERROR(QMERR_INVALID);

    // The level below connects the folders above the path it is given:
    // given the image file, the destination folder itself comes first.
    if (DWORD dwCode =
            CUIDiskBackupBase::SetImageLocation(szImagePath, pUser, pPassword, dwLocationKind))
        return dwCode;
    if (dwLocationKind == kKindResetA || dwLocationKind == kKindResetB) {
        m_dwTaskValueA = 0;
        m_dwTaskMode = 0;
    }
    // The template is written after the level below has accepted the location, so a refused one
    // leaves the previous path and account in the next request.
    WStrCopyField(TemplateText(kImagePathAt), QM_NET_PATH_FIELD_CHARS, szImagePath);
    // The account that connected the folder (none for a local one).
    const ImageLocationTexts location = CopyImageLocation();
    WStrCopyField(TemplateText(kImageUserAt), QM_NET_USER_CHARS, location.strAccountUser.c_str());
    WStrCopyField(TemplateText(kImagePasswordAt), QM_NET_PASSWORD_CHARS,
                  location.strAccountPassword.c_str());
    return 0;
}

DWORD CUIDiskBackup::GetImagePath(WCHAR* pOut) {
    // There is no size argument: the caller's buffer must hold MAX_PATH characters.
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    WStrCopyN(pOut, MAX_PATH, TemplateText(kImagePathAt));
    return 0;
}

// --- Options, comment, name and schedule.

DWORD CUIDiskBackup::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    // The level below takes the record first, and the rest reads its stored copy, not the
    // caller's. Steps done before a failure are not undone: if the default group cannot be
    // fetched, the stored record and the selection mode have already changed while the template
    // has not.
    if (DWORD dwCode = CUIDiskBackupBase::SetBackupOption(pOption)) return dwCode;
    const _UI_BACKUP_OPTION& o = m_BackupOption;
    SetSelectionMode((o.cFlags & QM_OPTION_SECTOR_BY_SECTOR) ? 1 : 0);
    if (DWORD dwCode = TakeDefaultGroup(o)) return dwCode;

    DiskBackupRequest& t = Template();
    BackupOptionToLocationRecord(&o, m_Template + offsetof(DiskBackupRequest, secondDestination));
    // The option texts are addressed by byte offset within the record, and their order there
    // differs from the request's. Text number i goes to field number i, each field being MAX_PATH
    // characters long: the second text comes from byte 3364 and lands 520 bytes after the first
    // field.
    const auto* pOptionBytes = reinterpret_cast<const BYTE*>(&o);
    for (size_t i = 0; i < std::size(kOptionTextSources); ++i)
        WStrCopyField(TemplateText(kOptionTextsAt + i * MAX_PATH * sizeof(WCHAR)), MAX_PATH,
                      reinterpret_cast<const WCHAR*>(pOptionBytes + kOptionTextSources[i]));
    DWORD dwFlags = t.dwTaskFlags;
    dwFlags = WithBit(dwFlags, DBR_TASK_FLAG_COMMANDS, o.dwCommandFlags & 1);
    dwFlags = WithBit(dwFlags, DBR_TASK_FLAG_OPTION, o.cReserved17[0] & kOptionByte17Bit2);
    t.dwTaskFlags = dwFlags;
    t.dwOptionValueA = o.dwValueA;
    // Just the low byte of the two DWORDs is kept, so 0x101 would be stored as 1.
    t.cOptionValueB = static_cast<BYTE>(o.dwValueB);
    t.cOptionValueC = static_cast<BYTE>(o.dwValueC);
    t.dwOptionValueD = o.dwValueD;
    const bool bSplit = (o.cFlags & QM_OPTION_SPLIT_IMAGE) != 0;
    QM_LOG(1, "[Conductor]UIBackup SetUserSelectOption split:%u, maxImgFileSize:%u",
           bSplit ? 1u : 0u, static_cast<DWORD>(o.dwMaxFileSize));
    // Zero stands for an image that is not split; a size left in the record while the split flag
    // is off is ignored.
    t.dwMaxImageFileSize = bSplit ? o.dwMaxFileSize : 0;
    WStrCopyField(TemplateText(kPasswordAt), kImagePasswordChars,
                  reinterpret_cast<const WCHAR*>(pOptionBytes + option_offsets::kImagePassword));

    // The list in the record replaces the filter's; one the filter refuses
    // (a wrong magic, a count past 32 bits) leaves it as it was.
    DWORD dwCode = 0;
    // A refused list does not stop the call: the other options are still stored, the exclude bit
    // is cleared, and the filter's code is returned at the end. A nonzero result therefore does
    // not mean that nothing was changed. Without a list in the record the filter keeps the one it
    // has, and the bit is cleared too.
    const auto* pList = static_cast<const _EXCLUDE_LIST*>(o.pExcludeList);
    if (pList) dwCode = m_ExcludeFilter.SetList(pList);
    DWORD dwWord = t.dwOptionWord;
    dwWord = WithBit(dwWord, DBR_WORD_EXCLUDE_LIST,
                     (o.cFlags & QM_OPTION_EXCLUDE_LIST) && pList && dwCode == 0);
    dwWord = WithBit(dwWord, DBR_WORD_OPTION_BIT6, o.cFlags & QM_OPTION_DEFAULTS_READ);
    // For a byte, a value of 0x80 or more is the same as its top bit being set.
    dwWord = WithBit(dwWord, DBR_WORD_OPTION_HIGH, o.cFlags >= kOptionHigh);
    t.dwOptionWord = dwWord;
    return dwCode;
}

// The group 672 to 1799 into the template: the record's own, or else the
// back end's defaults.
DWORD CUIDiskBackup::TakeDefaultGroup(const _UI_BACKUP_OPTION& option) {
    auto* pGroup = reinterpret_cast<_TASK_DESTINATION_GROUP*>(m_Template + kDefaultGroupAt);
    if (option.dwGroupOwn != 0) {
        SaveEditStateDestinationToTask(&option, pGroup);
        return 0;
    }
    _UI_BACKUP_OPTION defaults{};
    const DWORD dwCode = GetDefaultBackupOption(defaults, QM_VERSION_STAMP, 0, nullptr);
    if (!QMSucceeded(dwCode)) return dwCode;
    // The defaults are marked as the record's own group before they are saved, so they take the
    // same form as a group the user has set.
    defaults.dwGroupOwn = kGroupOwn;
    SaveEditStateDestinationToTask(&defaults, pGroup);
    return 0;
}

DWORD CUIDiskBackup::GetBackupOption(_UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = CUIDiskBackupBase::GetBackupOption(pOption)) return dwCode;
    _EXCLUDE_LIST* pList = nullptr;
    m_ExcludeFilter.GetList(&pList);
    pOption->pExcludeList = pList;
    // SetBackupOption turns this flag into the selection mode; here the mode is turned back into
    // the flag, so a mode changed in between shows up in the record.
    if (GetSelectionMode() & 1)
        pOption->cFlags |= QM_OPTION_SECTOR_BY_SECTOR;
    else
        pOption->cFlags &= static_cast<BYTE>(~QM_OPTION_SECTOR_BY_SECTOR);
    return 0;
}

DWORD CUIDiskBackup::SetComment(const WCHAR* pszComment) {
    // The comment is held twice: GetCommentText and the task record read the string of the level
    // below, while the request takes the template's field. Both have to be set together.
    if (DWORD dwCode = CUIDiskBackupBase::SetComment(pszComment)) return dwCode;
    WStrCopyField(TemplateText(kCommentAt), QM_COMMENT_CHARS, pszComment);
    return 0;
}

DWORD CUIDiskBackup::GetCommentText(std::u16string& comment) {
    if (IsNullAddress(&comment)) return QM_ERROR(QMERR_INVALID);
    comment.assign(m_strComment, 0, std::min<size_t>(m_strComment.size(), QM_COMMENT_CHARS));
    return 0;
}

// Mode 0 names a new task and has the name checked, at once with message id 0 and on a worker
// otherwise. Modes 1 and 2 choose a stored task by its id and skip the check. The level below has
// taken its values by the time a missing id, a bad mode or a taken name is reported, so an error
// here does not restore the earlier name.
DWORD CUIDiskBackup::SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId, DWORD dwMode,
                                        DWORD dwRunType, DWORD dwVersion, DWORD dwMsgId,
                                        void* lpContext) {
    if (!pszName) return QM_ERROR(QMERR_INVALID);
    if (DWORD dwCode = CUIDiskBackupBase::SetTaskNameAndMode(pszName, pTaskId, dwMode, dwRunType,
                                                             dwVersion, dwMsgId, lpContext))
        return dwCode;
    DWORD dwCode = 0;
    if (dwMode == 1 || dwMode == 2) {
        if (!pTaskId) return QM_ERROR(QMERR_INVALID);
        m_TaskId = *pTaskId;
    } else if (dwMode != 0) {
        return QM_ERROR(QMERR_BAD_TASK_MODE);
    } else if (dwMsgId == 0) {
        dwCode = CheckTaskName(pszName, dwVersion);
    } else {
        // The name is the mixin's already: the worker only posts the answer.
        try {
            // The worker gets its own copy of the name, as the caller's buffer may be gone by the
            // time it runs.
            dwCode = QueueTrackedCall(&CUIDiskBackup::CheckTaskNameInThread,
                                      std::u16string(m_strTaskName), dwVersion, dwMsgId, lpContext);
        } catch (const std::bad_alloc&) {
            dwCode = QM_ERROR(QMERR_NO_MEMORY);
        }
    }
    // In the queued case 0 means that the check was queued, so the name enters the template before
    // the answer is known. A name refused at once leaves the template's earlier one.
    if (dwCode == 0) WStrCopyField(TemplateText(kTaskNameAt), QM_TASK_NAME_CHARS, pszName);
    return dwCode;
}

// The back end's RenameTask slot does the checking. Its code goes back unchanged, and
// MakeUniqueTaskName relies on that to recognise a taken name.
DWORD CUIDiskBackup::CheckTaskName(const WCHAR* pszName, DWORD dwVersion) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    TaskNameCheckRequest request;
    WStrCopyField(request.szName, QM_TASK_NAME_CHARS, pszName);
    return m_lpCommandPack->RenameTask(dwVersion, &request, 0, 0);
}

// Runs on the worker and leaves the template alone; the result reaches the GUI through the message
// id and context given to SetTaskNameAndMode.
DWORD CUIDiskBackup::CheckTaskNameInThread(std::u16string name, DWORD dwVersion, DWORD dwMsgId,
                                           void* lpContext, HANDLE) {
    const DWORD dwCode = CheckTaskName(name.c_str(), dwVersion);
    return NotifyResult(lpContext, dwMsgId, dwCode, nullptr, 0);
}

// The level below gets the caller's block as it is, while the template gets a copy with the
// schedule extra folded in. The extra must be set beforehand, since a later change does not reach
// the template by itself. ExecuteTask counts on the folding done here and tells PackTaskRecord not
// to repeat it.
DWORD CUIDiskBackup::SetScheduleBlock(const ScheduleBlock* pBlock) {
    if (DWORD dwCode = CUIDiskBackupBase::SetScheduleBlock(pBlock)) return dwCode;
    ScheduleBlock block;
    std::memcpy(&block, pBlock, sizeof block);
    ScheduleExtra extra;
    GetScheduleExtra(&extra);
    PackScheduleExtraInto(extra, &block);
    std::memcpy(m_Template + offsetof(DiskBackupRequest, schedule), &block, sizeof block);
    return 0;
}

DWORD CUIDiskBackup::GetDefaultExcludeList(void** ppBlob) {
    // A null pointer gives QMERR_BAD_ARGUMENT here, not the QMERR_INVALID used by the other
    // getters above.
    if (!ppBlob) return QM_ERROR(QMERR_BAD_ARGUMENT);
    return m_ExcludeFilter.GetDefaultList(reinterpret_cast<_EXCLUDE_LIST**>(ppBlob));
}
