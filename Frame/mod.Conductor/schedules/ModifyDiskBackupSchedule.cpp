/*
 * Loads a stored disk backup task into the editor's mixins, finds its partitions again on the live
 * disks and writes a new record on saving. The record has no fixed length: a fixed head is
 * followed by one entry for each partition and then by the exclusion list, so its size is worked
 * out from the count before anything is copied. LoadTask must run before a save or a move of the
 * destination, as both work from the loaded copy. Saving takes the head from that copy, the
 * settings from the mixins and the partitions freshly from the disk agent, then packs the result
 * before sending it. The exclusion list and the sector-by-sector mode are held apart from the
 * option record, so the option getter and setter translate between the two.
 */
#include "schedules/ModifyDiskBackupSchedule.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DiskBackupRecords.h"
#include "StringUtil.h"
#include "base/ZeroedBuffer.h"
#include "frame/CodeLog.h"
#include "frame/RecordFields.h"
#include "frame/TaskConverters.h"
#include "schedules/ScheduleEditorTail.h"

namespace {

// Fields are reached by offset because the record is a byte buffer of varying length; taking the
// offsets from the struct keeps them in step with its layout.
constexpr size_t kNameAt = offsetof(DiskBackupRequest, szTaskName);
constexpr size_t kScheduleAt = offsetof(DiskBackupRequest, schedule);
constexpr size_t kScheduleFlagsAt = offsetof(DiskBackupRequest, schedule.dwFlags);
constexpr size_t kScheduleTypeAt = offsetof(DiskBackupRequest, schedule.dwKind);
constexpr size_t kOptionRegionAt = offsetof(DiskBackupRequest, secondDestination);
constexpr size_t kImagePathAt = offsetof(DiskBackupRequest, imageLocation.szPath);
constexpr size_t kUserAt = offsetof(DiskBackupRequest, imageLocation.szUserName);
constexpr size_t kPasswordAt = offsetof(DiskBackupRequest, imageLocation.szPassword);
constexpr size_t kGroupAt = offsetof(DiskBackupRequest, defaultGroup);
constexpr size_t kKindCodeAt = offsetof(DiskBackupRequest, cKindCode);
constexpr size_t kModeAt = offsetof(DiskBackupRequest, cScheduleClass);
constexpr size_t kWordAt = offsetof(DiskBackupRequest, dwOptionWord);
constexpr size_t kImagePasswordAt = offsetof(DiskBackupRequest, szImagePassword);
constexpr size_t kCommentAt = offsetof(DiskBackupRequest, szComment);
constexpr size_t kCountAt = offsetof(DiskBackupRequest, dwPartitionCount);
// Bytes from this offset on do not come over with the head, so a save writes them anew or fetches
// them singly, like the system bit of the option word.
constexpr size_t kCopiedBytes = QM_TASK_IMAGE_PATH_AT;  // taken from the loaded record
constexpr size_t kImagePasswordChars = sizeof(DiskBackupRequest::szImagePassword) / sizeof(WCHAR);

// Of a stored partition record.
constexpr size_t kPtFlagsAt = offsetof(_PT_INFO, wFlags2);
// Only the first two bytes at this place are read, as the sector size.
constexpr size_t kPtBytesPerSectorAt = offsetof(_PT_INFO, dwSectorWord);
constexpr WORD kPtFindByGuid = 1u << 2;
constexpr UINT64 kDefaultBytesPerSector = 512;

constexpr DWORD kScheduleFlagType5 = 1u << 2;
constexpr DWORD kKindKeepFolder = 6;
// Stored as a bit of the option word besides the kind byte; on loading, the bit has the last word.
constexpr DWORD kKindEight = 8;
// Bit 1 of SaveTask's flags: 2 asks for the destination check, 1 does not.
constexpr DWORD kCheckDestination = 1u << 1;

using record_fields::PutU32;
DWORD U32At(const BYTE* p, size_t at) { return record_fields::GetU32(p, at); }
std::u16string FieldText(const BYTE* p, size_t at, size_t cchField) {
    return record_fields::GetText(p, at, cchField);
}
void PutField(BYTE* p, size_t at, size_t cchField, const std::u16string& text) {
    record_fields::PutText(p, at, cchField, text);
}
// Zeroes the characters in place and keeps the length, so the password does not stay in the
// string's buffer.
void Wipe(std::u16string& text) { std::fill(text.begin(), text.end(), u'\0'); }

// The backup mode byte a schedule type stores; the byte as it was for the
// types that keep it.
BYTE ModeOfScheduleType(DWORD dwType, BYTE cKept) {
    // Types 5, 6 and 9 force 0, 1 and 2. Another type, say 7 with a held byte of 1, keeps the 1.
    if (dwType == 5) return 0;
    if (dwType == 6) return 1;
    if (dwType == 9) return 2;
    return cKept;
}

}  // namespace

CModifyDiskBackupSchedule::CModifyDiskBackupSchedule(std::shared_ptr<CScheduleManagerLink> link)
    : m_link(std::move(link)) {}

CModifyDiskBackupSchedule::~CModifyDiskBackupSchedule() {
    // The length varies with the partition count, so the wipe relies on m_cbLoaded matching the
    // buffer; the passwords in the record are the reason for it.
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), m_cbLoaded);
}

ScheduleEditorParts MakeDiskScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    auto* p = new (std::nothrow) CModifyDiskBackupSchedule(std::move(link));
    if (!p) return {};
    // Both parts point to the same object, not to two.
    return {p, p};
}

// --- IUICommon.

DWORD CModifyDiskBackupSchedule::CancelTask(const GUID*, DWORD dwValue, DWORD dwMsgId,
                                            void* lpContext) {
    // The task GUID is dropped, as the editor works on a single task.
    return Cancel(dwValue, dwMsgId, lpContext);
}

DWORD CModifyDiskBackupSchedule::GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                                 DWORD dwVersion, DWORD dwMsgId,
                                                 void* lpContext) {
    return QueryProgress(taskId, info, dwVersion, dwMsgId, lpContext);
}

// --- Loading.

DWORD CModifyDiskBackupSchedule::LoadTask(const void* pData, DWORD cbData) {
    if (!pData) return QM_ERROR(QMERR_INVALID);
    const auto* p = static_cast<const BYTE*>(pData);
    // The record's own count gives its length; it must lie within the data.
    if (cbData < kCountAt + sizeof(DWORD)) return QM_ERROR(QMERR_INVALID);
    const DWORD dwCount = U32At(p, kCountAt);
    // Held in 64 bits so that the comparison with cbData sees the full length a large count asks
    // for. A count that claims more partitions than the data holds is refused here, before
    // anything of the editor changes.
    const UINT64 u64Length = DiskBackupRequestSize(dwCount, 0);
    if (u64Length > cbData) return QM_ERROR(QMERR_INVALID);
    std::unique_ptr<BYTE[]> pLoaded = ZeroedBuffer(u64Length);
    if (!pLoaded) return QM_ERROR(QMERR_NO_MEMORY);
    const auto cbLength = static_cast<size_t>(u64Length);
    std::memcpy(pLoaded.get(), p, cbLength);
    // The old buffer is wiped with its old length, so this has to happen before m_cbLoaded takes
    // the new one.
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), m_cbLoaded);
    m_pLoaded = std::move(pLoaded);
    m_cbLoaded = cbLength;
    const BYTE* r = m_pLoaded.get();

    ScheduleBlock block;
    std::memcpy(&block, r + kScheduleAt, sizeof block);
    // The qualified name bypasses virtual dispatch, so the stored value goes straight to the mixin
    // and no override in this class steps in.
    CModifyDiskBackupScheduleBase::SetScheduleBlock(&block);
    LoadTaskIntoBackupOption();
    // What follows the record is the exclusion list; cbLength was checked against cbData, so the
    // remainder cannot wrap.
    LoadExclusionList(p + cbLength, cbData - cbLength);
    const BYTE cMode = r[kModeAt];
    const std::u16string name = FieldText(r, kNameAt, QM_TASK_NAME_CHARS);
    CModifyDiskBackupScheduleBase::SetTaskNameAndMode(name.c_str(), nullptr, cMode, cMode,
                                                      QM_VERSION_STAMP, 0, nullptr);
    const std::u16string comment = FieldText(r, kCommentAt, QM_COMMENT_CHARS);
    CModifyDiskBackupScheduleBase::SetComment(comment.c_str());
    SetSelectionMode((U32At(r, kWordAt) & DBR_WORD_SECTOR_BY_SECTOR) ? 1 : 0);
    ScheduleExtra extra{};
    DecodeScheduleBits(r + kScheduleAt, &extra);
    SetScheduleExtra(&extra);
    LoadDestination();
    // By now the copy and the mixins are filled. A failure to create the disk agent is returned
    // all the same, with the task loaded but its partitions not selected.
    return SelectStoredPartitions(dwCount);
}

void CModifyDiskBackupSchedule::LoadTaskIntoBackupOption() {
    BYTE* r = m_pLoaded.get();
    GUID taskId;
    // The first 16 bytes of the record are the task's GUID.
    std::memcpy(&taskId, r, sizeof taskId);
    _UI_BACKUP_OPTION option{};
    LoadTaskDestinationToEditState(reinterpret_cast<const _TASK_DESTINATION_GROUP*>(r + kGroupAt),
                                   &option);
    LoadTaskOptions(&option, r + kOptionRegionAt, &taskId);
    LoadTaskCommandsToEditState(r, &option);
    LoadDiskTaskImageOptions(r, &option);
    // The mixin's own store: the list and the selection mode come from the
    // record's own places, not from the option record.
    CModifyDiskBackupScheduleBase::SetBackupOption(&option);
    SecureZeroMemory(&option, sizeof option);
}

// The list behind the record, when its count fits the bytes left; else the
// default list stays.
void CModifyDiskBackupSchedule::LoadExclusionList(const BYTE* pBlob, size_t cbLeft) {
    if (cbLeft < sizeof(_EXCLUDE_LIST)) return;
    // The second DWORD of the list is its count, and the test above guarantees that it can be
    // read. The size worked out from it must fit the bytes left, or a damaged count would read
    // past the data.
    const UINT64 u64Size = ExcludeListSize(U32At(pBlob, sizeof(DWORD)));
    if (u64Size > cbLeft) return;
    // Copied first: the blob lies at any byte offset of the data.
    std::unique_ptr<BYTE[]> pCopy = ZeroedBuffer(u64Size);
    if (!pCopy) return;
    std::memcpy(pCopy.get(), pBlob, static_cast<size_t>(u64Size));
    m_ExcludeFilter.SetList(reinterpret_cast<const _EXCLUDE_LIST*>(pCopy.get()),
                            static_cast<DWORD>(u64Size));
}

// Turns the stored image file path back into the folder the mixin works with; saving adds the task
// name to that folder again. The decoded kind byte decides how the folder is cut, even where the
// kind handed on is 8.
void CModifyDiskBackupSchedule::LoadDestination() {
    const BYTE* r = m_pLoaded.get();
    const DWORD dwKindCode = MapCompressionCode(r[kKindCodeAt]);
    WCHAR szPath[QM_NET_PATH_FIELD_CHARS] = {};
    const std::u16string path = FieldText(r, kImagePathAt, QM_NET_PATH_FIELD_CHARS);
    WStrCopyN(szPath, QM_NET_PATH_FIELD_CHARS, path.c_str());
    WCHAR szFolder[QM_NET_PATH_FIELD_CHARS] = {};
    GetImageParentPath(szPath, szFolder, TRUE, dwKindCode == kKindKeepFolder);
    const DWORD dwKind = (U32At(r, kWordAt) & DBR_WORD_KIND8) ? kKindEight : dwKindCode;
    std::u16string user = FieldText(r, kUserAt, QM_NET_USER_CHARS);
    std::u16string password = FieldText(r, kPasswordAt, QM_NET_PASSWORD_CHARS);
    std::u16string imagePassword = FieldText(r, kImagePasswordAt, kImagePasswordChars);
    SetImageLocation(szFolder, user.c_str(), password.c_str(), dwKind);
    SetImagePassword(u"", imagePassword.c_str());
    // The setters above read from these strings, so they are wiped last.
    Wipe(password);
    Wipe(imagePassword);
}

// Each stored partition matched against the live disks: by its GUID when
// its flags say so, else by disk key and start sector, selected only when
// start and size still agree.
DWORD CModifyDiskBackupSchedule::SelectStoredPartitions(DWORD dwCount) {
    if (DWORD dwCode = CreateDiskAgent()) return dwCode;
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    pAgent->PreloadDisks();
    const BYTE* r = m_pLoaded.get();
    for (DWORD i = 0; i < dwCount; ++i) {
        // LoadTask sized the buffer from this same count, which keeps each entry inside it. The
        // index is widened before the multiplication.
        const BYTE* q = r + DBR_FIXED_SIZE + static_cast<size_t>(i) * sizeof(_PT_INFO);
        _PT_INFO pt;
        // Copied out because an entry may lie at an address that does not suit the struct's
        // alignment.
        std::memcpy(&pt, q, sizeof pt);
        WORD wFlags, wBytesPerSector;
        std::memcpy(&wFlags, q + kPtFlagsAt, sizeof wFlags);
        std::memcpy(&wBytesPerSector, q + kPtBytesPerSectorAt, sizeof wBytesPerSector);
        _UI_PARTITION_INFO live{};
        GUID partitionGuid;
        std::memcpy(&partitionGuid, &pt.id.partitionGuid, sizeof partitionGuid);
        // A zero GUID names no partition (an MBR partition has none): it
        // would match whichever partition lacks one, so key and start decide.
        if ((wFlags & kPtFindByGuid) && partitionGuid != GUID{}) {
            if (QMErrorNumber(pAgent->GetUIPartitionInfoByGuid(partitionGuid, &live)) == 0)
                SelectPartition(&live);
            // No second attempt by key and start sector: a GUID that is not found leaves the
            // partition unselected.
            continue;
        }
        if (pAgent->GetUIPartitionInfoBySignature(pt.dwDiskSignature, pt.u64StartSector, &live))
            continue;
        // The live size is in bytes and the stored one in sectors. 2048 sectors with a stored
        // sector size of 0 count as 2048 * 512 = 1,048,576 bytes; with 4096 they make 8,388,608.
        const UINT64 u64BytesPerSector = wBytesPerSector ? wBytesPerSector : kDefaultBytesPerSector;
        const UINT64 u64Start = pt.u64StartSector;
        const UINT64 u64Expected = pt.u64TotalSectors * u64BytesPerSector;
        const UINT64 u64LiveStart = live.u64StartSector, u64LiveSize = live.u64TotalBytes;
        // A partition that starts at the same place but has another size is no longer the one
        // backed up, so it is only logged.
        if (u64LiveStart == u64Start && u64LiveSize == u64Expected) {
            SelectPartition(&live);
            continue;
        }
        QM_LOG(1,
               "-------------lpDiskBackup->Volume[i].u64StartSector =%I64d uiPtInfo.nStartPostion "
               "=%I64d || uiPtInfo.nPartitionSize =%I64d nPartitionSize=%I64d",
               u64Start, u64LiveStart, u64LiveSize, u64Expected);
    }
    // Partitions that were not found are not reported to the caller. When none was selected,
    // SaveTask refuses until the user picks one.
    return 0;
}

// --- Own slots.

DWORD CModifyDiskBackupSchedule::SetTaskName(const WCHAR* pszName) {
    if (!pszName || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Tested before the request, so an unusable name never reaches the back end.
    if (!IsStorableTaskName(pszName)) return QM_ERROR(QMERR_INVALID);
    DWORD dwAnswer = 0;
    const DWORD dwCode = RenameStoredTask(m_lpCommandPack, pszName, m_strTaskName, &dwAnswer);
    // Only a name the back end took is held; its 642 for the held name in
    // other letter case is success that keeps the held spelling.
    if (QMErrorNumber(dwAnswer) == 0) m_strTaskName = pszName;
    return dwCode;
}

DWORD CModifyDiskBackupSchedule::SaveTask(DWORD dwFlags) {
    if (GetSelectedCount() == 0 || !m_lpCommandPack || !m_pLoaded || !m_link ||
        !m_link->IsLinked())
        return QM_ERROR(QMERR_MANAGER_GONE);
    // The name becomes the image file's name: refused, as the disk backup
    // object refuses it, before anything is sent.
    if (!IsStorableTaskName(m_strTaskName.c_str())) return QM_ERROR(QMERR_INVALID);
    const std::u16string folder = CopyImagePath();
    WCHAR szImagePath[MAX_PATH] = {};
    BuildImageFilePath(folder.c_str(), m_strTaskName.c_str(), szImagePath);
    // The path serves only as a test here; BuildDiskTaskRecord forms its own from the same folder
    // and name.
    if (!szImagePath[0]) return QM_ERROR(QMERR_INVALID);
    if (dwFlags & kCheckDestination) {
        if (DWORD dwCode = CheckDestination(folder.c_str(), m_strTaskName.c_str())) return dwCode;
    }

    _EXCLUDE_LIST* pList = nullptr;
    DWORD cbList = 0;
    m_ExcludeFilter.GetListAndSize(&pList, &cbList);
    // Keeps the size and the copy below in agreement: without a list, no bytes are reserved for
    // one.
    if (!pList) cbList = 0;
    const UINT64 u64Size = DiskBackupRequestSize(GetSelectedCount(), cbList);
    // The lengths passed on are DWORDs, so a larger total would be cut short: 4,294,967,297 would
    // become 1.
    if (u64Size > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
    std::unique_ptr<BYTE[]> pRecord = ZeroedBuffer(u64Size);
    if (!pRecord) return QM_ERROR(QMERR_NO_MEMORY);
    const auto cbRecord = static_cast<DWORD>(u64Size);
    // The record holds passwords: wiped on every path.
    struct Wiper {
        BYTE* p;
        size_t cb;
        // Runs before pRecord frees the buffer, because locals are destroyed in reverse order of
        // declaration.
        ~Wiper() { SecureZeroMemory(p, cb); }
    } wiper{pRecord.get(), cbRecord};

    // Comes before the packing, so a partition that cannot be read ends the save with nothing
    // sent.
    if (DWORD dwCode = BuildDiskTaskRecord(pRecord.get(), cbRecord)) return dwCode;
    // The list takes the last cbList bytes; LoadTask looks for it directly behind the partition
    // entries.
    if (cbList) std::memcpy(pRecord.get() + cbRecord - cbList, pList, cbList);
    // Declared out here rather than in the lambda, so that it is still alive when pPacked is sent.
    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    // The schedule extra block goes into the flag word with the trigger and
    // the schedule JSON's options.
    if (DWORD dwCode = PackTaskRecord(pRecord.get(), cbRecord, container, &pPacked, &cbPacked))
        return dwCode;
    // The packed form is what gets sent, while the shared tail works with the plain record and the
    // loaded copy. The lambda captures locals by reference and must not outlive this call.
    return FinishTaskSave(m_lpCommandPack, m_link.get(), pRecord.get(), m_pLoaded.get(), [&] {
        return m_lpCommandPack->SaveDiskBackupTask(QM_VERSION_STAMP, pPacked, cbPacked, 0);
    });
}

DWORD CModifyDiskBackupSchedule::BuildDiskTaskRecord(BYTE* pRecord, size_t cbRecord) {
    if (!pRecord || !m_pLoaded) return 0;
    const DWORD dwCount = GetSelectedCount();
    // Room is required for the head and the partition entries only; the caller adds the exclusion
    // list afterwards.
    if (cbRecord < DiskBackupRequestSize(dwCount, 0)) return QM_ERROR(QMERR_INVALID);
    const BYTE* r = m_pLoaded.get();
    BYTE* w = pRecord;
    // Goes first, because the writes that follow are laid over it. The task id at the start comes
    // along and so stays the same.
    std::memcpy(w, r, kCopiedBytes);
    PutU32(w, kCountAt, dwCount);
    ImageLocationTexts location = CopyImageLocation();
    const DWORD dwKind = location.dwLocationFlag;
    // Of the stored word only the system bit is kept. The sector-by-sector and kind 8 bits come
    // from the present state, so switching either off really clears it in the saved task.
    DWORD dwWord = DBR_WORD_ALWAYS | (U32At(r, kWordAt) & DBR_WORD_SYSTEM);
    if (GetSelectionMode() & 1) dwWord |= DBR_WORD_SECTOR_BY_SECTOR;
    if (dwKind == kKindEight) dwWord |= DBR_WORD_KIND8;
    PutU32(w, kWordAt, dwWord);
    w[kKindCodeAt] = EncodeKindInHighNibble(dwKind & 0xFF);

    std::memcpy(w + kScheduleAt, &m_ScheduleBlock, sizeof m_ScheduleBlock);
    // Read from the schedule just copied in, so the mode byte fits the edited schedule even when
    // the loaded one had another type.
    const DWORD dwType = U32At(w, kScheduleTypeAt);
    w[kModeAt] = ModeOfScheduleType(dwType, static_cast<BYTE>(m_dwTaskMode));
    // The held schedule may still carry the bit from an earlier type. Changing from type 5 to 6
    // turns flags 5 into 1; under type 5, flags 1 become 5.
    DWORD dwScheduleFlags = U32At(w, kScheduleFlagsAt) & ~kScheduleFlagType5;
    if (dwType == 5) dwScheduleFlags |= kScheduleFlagType5;
    PutU32(w, kScheduleFlagsAt, dwScheduleFlags);

    PutField(w, kNameAt, QM_TASK_NAME_CHARS, m_strTaskName);
    PutField(w, kCommentAt, QM_COMMENT_CHARS, m_strComment);
    PutField(w, kImagePasswordAt, kImagePasswordChars, location.strImagePassword);
    WCHAR szImagePath[MAX_PATH] = {};
    // Uses the current name and folder, so a rename or a new destination shows in the stored path.
    BuildImageFilePath(location.strImagePath.c_str(), m_strTaskName.c_str(), szImagePath);
    PutField(w, kImagePathAt, MAX_PATH, szImagePath);
    PutField(w, kUserAt, QM_NET_USER_CHARS, location.strAccountUser);
    PutField(w, kPasswordAt, QM_NET_PASSWORD_CHARS, location.strAccountPassword);
    Wipe(location.strImagePassword);
    Wipe(location.strAccountPassword);

    GUID taskId;
    std::memcpy(&taskId, w, sizeof taskId);
    // The reverse of LoadTaskIntoBackupOption, over the same places of the record; the two must be
    // changed together.
    SaveEditStateDestinationToTask(&m_BackupOption,
                                   reinterpret_cast<_TASK_DESTINATION_GROUP*>(w + kGroupAt));
    SaveTaskOptions(w + kOptionRegionAt, &m_BackupOption, &taskId);
    SaveEditStateCommandsToTask(&m_BackupOption, w);
    SaveDiskTaskImageOptions(&m_BackupOption, w);

    // A partition that cannot be had would be saved as zeros: the save ends.
    if (DWORD dwCode = CreateDiskAgent()) return dwCode;
    CVirtualDiskAgent* pAgent = GetDiskAgent();
    const std::vector<_UI_PARTITION_INFO>& selected = SelectedPartitions();
    for (DWORD i = 0; i < dwCount; ++i) {
        _PT_INFO pt{};
        // Asked for again by disk and partition number, so the saved entry describes the partition
        // as it is at the time of saving, not as it was loaded.
        const DWORD dwCode = pAgent->GetPartitionInfo(selected[i].cDiskNo, selected[i].cPartNo, &pt);
        if (QMErrorNumber(dwCode) != 0) return dwCode;
        // The same start and stride that SelectStoredPartitions reads with.
        std::memcpy(w + DBR_FIXED_SIZE + static_cast<size_t>(i) * sizeof pt, &pt, sizeof pt);
    }
    return 0;
}

DWORD CModifyDiskBackupSchedule::UpdateDestination() {
    if (!m_pLoaded || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Passes m_cbLoaded, as the length of this record depends on its partitions. The lambda gives
    // the shared helper access to this editor's account handling.
    return MoveTaskDestination(m_lpCommandPack, m_pLoaded.get(), m_cbLoaded, CopyImageLocation(),
                               m_strTaskName,
                               [this](void* pRequest) { DealFileCopyNetPathAccount(pRequest); });
}

DWORD CModifyDiskBackupSchedule::QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                               DWORD dwVersion, DWORD dwMsgId, void* lpContext) {
    return QueryProgressOfType(
        taskId, info, QM_OPTYPE_SCHEDULE_EDITOR, dwVersion, dwMsgId, lpContext);
}

DWORD CModifyDiskBackupSchedule::Cancel(DWORD dwValue, DWORD, void*) {
    return StopEditorWork(m_lpCommandPack, dwValue);
}

// --- IUIBackup.

DWORD CModifyDiskBackupSchedule::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    if (!pOption) return QM_ERROR(QMERR_INVALID);
    // A list the filter refuses leaves the one it has.
    if (const auto* pList = static_cast<const _EXCLUDE_LIST*>(pOption->pExcludeList))
        m_ExcludeFilter.SetList(pList);
    // The flag bit is turned into a mode of 1 or 0, so an option record without the bit switches
    // the mode off.
    SetSelectionMode((pOption->cFlags & QM_OPTION_SECTOR_BY_SECTOR) ? 1 : 0);
    return CModifyDiskBackupScheduleBase::SetBackupOption(pOption);
}

DWORD CModifyDiskBackupSchedule::GetBackupOption(_UI_BACKUP_OPTION* pOption) {
    // The base fills the record first; the list and the mode bit are then put over what it wrote.
    if (DWORD dwCode = CModifyDiskBackupScheduleBase::GetBackupOption(pOption)) return dwCode;
    _EXCLUDE_LIST* pList = nullptr;
    m_ExcludeFilter.GetList(&pList);
    pOption->pExcludeList = pList;
    // Both branches write the bit, so a value left in the mixin's option record cannot show
    // through; the other flags stay untouched.
    if (GetSelectionMode() & 1)
        pOption->cFlags |= QM_OPTION_SECTOR_BY_SECTOR;
    else
        pOption->cFlags &= static_cast<BYTE>(~QM_OPTION_SECTOR_BY_SECTOR);
    return 0;
}
