/*
 * Keeps one stored phone backup task as a byte copy of its record, spreads that copy over the
 * editor's mixins and builds a new record from both when the task is saved. LoadTask has to come
 * first: reading the record back, saving and moving the destination fail without the copy. A save
 * starts from the head of the copy, lays the mixins' state and the held phone over it, appends the
 * selection and filter blobs and sends the whole through the command pack. Renaming and moving the
 * destination go to the command pack by themselves, without a save.
 */
#include "schedules/ModifyAndroidBackupSchedule.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileBackupRecords.h"
#include "StringUtil.h"
#include "base/ScheduleJson.h"
#include "base/ZeroedBuffer.h"
#include "files/FileBackupBlock.h"
#include "files/FileExtendOperator.h"
#include "frame/RecordFields.h"
#include "frame/TaskConverters.h"
#include "schedules/ScheduleEditorTail.h"

namespace {

using Record = _QM_ANDROID_BACKUP;
constexpr size_t kRecordSize = QM_ANDROID_BACKUP_SIZE;
// The record is handled as raw bytes, so its fields are reached through offsets taken from the
// struct. They follow a change of the struct, and the static_assert below stops the build when one
// of the pinned places moves.
constexpr size_t kNameAt = offsetof(Record, szTaskName);
constexpr size_t kScheduleAt = offsetof(Record, schedule);
constexpr size_t kScheduleFlagsAt = offsetof(Record, schedule.dwFlags);
constexpr size_t kScheduleTypeAt = offsetof(Record, schedule.dwKind);
constexpr size_t kOptionRegionAt = offsetof(Record, location);
constexpr size_t kImagePathAt = offsetof(Record, imageLocation.szPath);
constexpr size_t kUserAt = offsetof(Record, imageLocation.szUserName);
constexpr size_t kPasswordAt = offsetof(Record, imageLocation.szPassword);
constexpr size_t kGroupAt = offsetof(Record, destination);
constexpr size_t kKindCodeAt = offsetof(Record, cLocationKindCode);
constexpr size_t kModeAt = offsetof(Record, cBackupKindCode);
constexpr size_t kKind8At = offsetof(Record, dwFlags);  // bit 0 of its first byte
constexpr size_t kContentTypeAt = offsetof(Record, dwContentTypeFlag);
constexpr size_t kDeviceAt = offsetof(Record, device);
constexpr size_t kImagePasswordAt = offsetof(Record, szImagePassword);
constexpr size_t kCommentAt = offsetof(Record, szComment);
// A save copies only the bytes below this offset from the loaded record. A field behind it that
// must survive a save has to be carried over by hand, as the content-type word is.
constexpr size_t kCopiedBytes = QM_TASK_IMAGE_PATH_AT;  // taken from the loaded record
constexpr size_t kImagePasswordChars = sizeof(Record::szImagePassword) / sizeof(WCHAR);
static_assert(kImagePasswordAt == 10392 && kCommentAt == 10520 && kContentTypeAt == 9132 &&
              kKind8At == 9122 && kCopiedBytes == 5720);

constexpr DWORD kScheduleFlagType34 = 1u << 2;
constexpr DWORD kKindKeepFolder = 6;
// Kind 8 has a flag bit of its own besides the kind byte; on loading, the bit wins over the byte.
constexpr DWORD kKindEight = 8;
// Bit 1 of SaveTask's flags: 2 or 3 asks for the destination check before the record is built, 0
// or 1 goes without it.
constexpr DWORD kCheckDestination = 1u << 1;

using record_fields::PutU32;
DWORD U32At(const BYTE* p, size_t at) { return record_fields::GetU32(p, at); }
// Overwrites the characters and keeps the length; clear() would not have to touch them.
void Wipe(std::u16string& text) { std::fill(text.begin(), text.end(), u'\0'); }

// The backup mode byte a phone schedule type stores; the byte as it was for
// the types that keep it (33 among them).
BYTE ModeOfScheduleType(DWORD dwType, BYTE cKept) {
    // Types 34, 35 and 36 force 0, 1 and 2 whatever was held; type 33 with a held 2 stays 2.
    if (dwType == 34) return 0;
    if (dwType == 35) return 1;
    if (dwType == 36) return 2;
    return cKept;
}

}  // namespace

CModifyAndroidBackupSchedule::CModifyAndroidBackupSchedule(
    std::shared_ptr<CScheduleManagerLink> link)
    : m_link(std::move(link)) {
    SetGroupFileNames(g_szAndroidFileExtendFile, g_szAndroidFileExtendDefaultFile);
}

CModifyAndroidBackupSchedule::~CModifyAndroidBackupSchedule() {
    // The record carries the account and image passwords, and freeing the buffer alone would leave
    // them in memory.
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), kRecordSize);
}

ScheduleEditorParts MakePhoneScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    auto* p = new (std::nothrow) CModifyAndroidBackupSchedule(std::move(link));
    if (!p) return {};
    return {p, nullptr};  // the row hands no schedule JSON over
}

// --- Loading.

DWORD CModifyAndroidBackupSchedule::LoadTask(const void* pData, DWORD cbData) {
    if (!pData) return QM_ERROR(QMERR_INVALID);
    // The record and the head of a selection blob must lie within the data
    // before anything of it is taken, the phone included.
    if (cbData < kRecordSize + QM_SELECTION_BLOB_MIN) return QM_ERROR(QMERR_INVALID);
    const auto* p = static_cast<const BYTE*>(pData);
    // The new copy is complete before the old one is given up, so a lack of memory leaves the
    // editor with the task it had.
    std::unique_ptr<BYTE[]> pLoaded = ZeroedBuffer(kRecordSize);
    if (!pLoaded) return QM_ERROR(QMERR_NO_MEMORY);
    std::memcpy(pLoaded.get(), p, kRecordSize);
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), kRecordSize);
    m_pLoaded = std::move(pLoaded);
    const BYTE* r = m_pLoaded.get();
    std::memcpy(&m_Device, r + kDeviceAt, sizeof m_Device);

    // Copied into a typed local, because the schedule sits at a byte offset inside a plain byte
    // buffer.
    ScheduleBlock block;
    std::memcpy(&block, r + kScheduleAt, sizeof block);
    SetScheduleBlock(&block);
    LoadTaskIntoBackupOption();
    const BYTE cMode = r[kModeAt];
    const std::u16string name = record_fields::GetText(r, kNameAt, QM_TASK_NAME_CHARS);
    SetTaskNameAndMode(name.c_str(), nullptr, cMode, cMode, QM_VERSION_STAMP, 0, nullptr);
    const std::u16string comment = record_fields::GetText(r, kCommentAt, QM_COMMENT_CHARS);
    SetComment(comment.c_str());
    // The extra values are read out of the bits of the schedule block itself; SaveTask packs them
    // back into the block it writes.
    ScheduleExtra extra{};
    DecodeScheduleBits(r + kScheduleAt, &extra);
    SetScheduleExtra(&extra);
    LoadDestination();
    // A blob that is turned away is not reported: the load still answers 0. If no selection is
    // held afterwards, SaveTask refuses.
    LoadBlobs(p + kRecordSize, cbData - kRecordSize);
    return 0;
}

// Collects the options in one zeroed local, each converter adding its part, and hands them to the
// mixin in a single call. Needs m_pLoaded to be set.
void CModifyAndroidBackupSchedule::LoadTaskIntoBackupOption() {
    BYTE* r = m_pLoaded.get();
    GUID taskId;
    // The record begins with the task's GUID, so its first 16 bytes are the id.
    std::memcpy(&taskId, r, sizeof taskId);
    _UI_BACKUP_OPTION option{};
    LoadTaskDestinationToEditState(reinterpret_cast<const _TASK_DESTINATION_GROUP*>(r + kGroupAt),
                                   &option);
    LoadTaskOptions(&option, r + kOptionRegionAt, &taskId);
    LoadTaskCommandsToEditState(r, &option);
    LoadPhoneScheduleImageOptions(r, &option);
    SetBackupOption(&option);
    SecureZeroMemory(&option, sizeof option);
}

// The record stores the path of the image file, while the mixin holds a folder to which a save
// adds the task name again. The path is therefore reduced to its folder here; without that, saving
// would build a path on top of a path.
void CModifyAndroidBackupSchedule::LoadDestination() {
    const BYTE* r = m_pLoaded.get();
    const DWORD dwKindCode = MapCompressionCode(r[kKindCodeAt]);
    WCHAR szPath[QM_NET_PATH_FIELD_CHARS] = {};
    const std::u16string path = record_fields::GetText(r, kImagePathAt, QM_NET_PATH_FIELD_CHARS);
    WStrCopyN(szPath, QM_NET_PATH_FIELD_CHARS, path.c_str());
    WCHAR szFolder[QM_NET_PATH_FIELD_CHARS] = {};
    GetImageParentPath(szPath, szFolder, TRUE, dwKindCode == kKindKeepFolder);
    // A kind byte that decodes to 3 loads as 3 with the bit clear and as 8 with it set. The folder
    // above was cut by the decoded byte alone.
    const DWORD dwKind = (r[kKind8At] & 1u) ? kKindEight : dwKindCode;
    std::u16string user = record_fields::GetText(r, kUserAt, QM_NET_USER_CHARS);
    std::u16string password = record_fields::GetText(r, kPasswordAt, QM_NET_PASSWORD_CHARS);
    std::u16string imagePassword = record_fields::GetText(r, kImagePasswordAt, kImagePasswordChars);
    SetImageLocation(szFolder, user.c_str(), password.c_str(), dwKind);
    SetImagePassword(u"", imagePassword.c_str());
    // Only after both setters have run, since they read these very buffers.
    Wipe(password);
    Wipe(imagePassword);
}

// The selection blob behind the record and the filter blob behind it, each
// taken only when its own length lies within what is left of the data.
void CModifyAndroidBackupSchedule::LoadBlobs(const BYTE* pBlobs, size_t cbBlobs) {
    // LoadTask has made sure that at least QM_SELECTION_BLOB_MIN bytes stand here, so the head of
    // the blob can be read before its length is tested.
    const DWORD cbSelection = U32At(pBlobs, QM_SELECTION_LENGTH_AT);
    if (cbSelection < QM_SELECTION_BLOB_MIN || cbSelection > cbBlobs) return;
    if (SetSelectionBlob(pBlobs, cbSelection) != 0) return;
    const DWORD cbFilter = U32At(pBlobs, QM_SELECTION_FILTER_LENGTH_AT);
    // The subtraction cannot wrap, as cbSelection was found to be no larger than cbBlobs. After a
    // selection of 700 out of 1000 bytes, a filter of 400 is passed over because 300 are left, and
    // the selection stays.
    if (cbFilter == 0 || cbFilter > cbBlobs - cbSelection) return;
    SetFilterBlob(pBlobs + cbSelection, cbFilter);
}

// --- Own slots.

DWORD CModifyAndroidBackupSchedule::GetTaskRecord(void* pRecord) {
    if (!pRecord) return QM_ERROR(QMERR_INVALID);
    if (!m_pLoaded) return QM_ERROR(QMERR_EDITOR_NOT_LOADED);
    // The caller's buffer must have room for kRecordSize bytes, as no length is passed. It
    // receives the held copy, not the edits waiting in the mixins.
    std::memcpy(pRecord, m_pLoaded.get(), kRecordSize);
    return 0;
}

DWORD CModifyAndroidBackupSchedule::SetTaskName(const WCHAR* pszName) {
    if (!pszName || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!IsStorableTaskName(pszName)) return QM_ERROR(QMERR_INVALID);
    DWORD dwAnswer = 0;
    const DWORD dwCode = RenameStoredTask(m_lpCommandPack, pszName, m_strTaskName, &dwAnswer);
    if (dwCode == 0) m_strTaskName = pszName;
    return dwCode;
}

void CModifyAndroidBackupSchedule::SetPhoneDevice(const ANDROID_DEVICE_INFO* pDevice) {
    // Replaces the phone in memory only, until SaveTask writes it into the record; null keeps the
    // present one.
    if (pDevice) std::memcpy(&m_Device, pDevice, sizeof m_Device);
}

DWORD CModifyAndroidBackupSchedule::SaveTask(DWORD dwFlags) {
    const BYTE* pSelection = GetSelectionBlobData();
    if (!m_lpCommandPack || !pSelection || !m_pLoaded || !m_link || !m_link->IsLinked())
        return QM_ERROR(QMERR_MANAGER_GONE);
    // A held blob whose own length passes what it holds would be sent with
    // bytes from behind it.
    DWORD cbSelection = 0;
    if (GetSelectionBlobLength(pSelection, GetSelectionBlobSize(), &cbSelection))
        return QM_ERROR(QMERR_INVALID);
    // The name becomes the image file's name: refused, as the phone backup
    // object refuses it, before anything is sent.
    if (!IsStorableTaskName(m_strTaskName.c_str())) return QM_ERROR(QMERR_INVALID);
    const std::u16string folder = CopyImagePath();
    WCHAR szImagePath[MAX_PATH] = {};
    BuildImageFilePath(folder.c_str(), m_strTaskName.c_str(), szImagePath);
    // An empty result means no path could be formed. The path itself is not used here:
    // BuildPhoneTaskRecord forms it again from the same folder and name.
    if (!szImagePath[0]) return QM_ERROR(QMERR_INVALID);
    if (dwFlags & kCheckDestination) {
        if (DWORD dwCode = CheckDestination(folder.c_str(), m_strTaskName.c_str())) return dwCode;
    }

    const BYTE* pFilter = GetFilterBlobData();
    const DWORD cbFilter = pFilter ? GetFilterBlobSize() : 0;
    const UINT64 u64Size = UINT64{kRecordSize} + cbSelection + cbFilter;
    // Summed in 64 bits because the command takes a DWORD length: a total of 4,294,967,296 would
    // arrive as 0.
    if (u64Size > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
    std::unique_ptr<BYTE[]> pRecord = ZeroedBuffer(u64Size);
    if (!pRecord) return QM_ERROR(QMERR_NO_MEMORY);
    const auto cbRecord = static_cast<DWORD>(u64Size);
    // The record holds passwords: wiped on every path.
    struct Wiper {
        BYTE* p;
        size_t cb;
        // The wiper is declared after pRecord and so destroyed before it, while the buffer still
        // exists.
        ~Wiper() { SecureZeroMemory(p, cb); }
    } wiper{pRecord.get(), cbRecord};
    BYTE* w = pRecord.get();

    // Must come before the steps below, which build on the schedule and replace the phone it
    // writes.
    BuildPhoneTaskRecord(w);
    ScheduleBlock block;
    // Read back from the new record rather than from m_ScheduleBlock, so that the flag bit just
    // set for type 34 is kept when the extra values are packed in.
    std::memcpy(&block, w + kScheduleAt, sizeof block);
    ScheduleExtra extra{};
    GetScheduleExtra(&extra);
    PackScheduleExtraInto(extra, &block);
    std::memcpy(w + kScheduleAt, &block, sizeof block);
    std::memcpy(w + kDeviceAt, &m_Device, sizeof m_Device);
    // The blobs behind the record; the selection names the filter's length,
    // 0 without one (a length left from the stored blob would name bytes
    // that are not there).
    BYTE* pSelectionCopy = w + kRecordSize;
    std::memcpy(pSelectionCopy, pSelection, cbSelection);
    PutU32(pSelectionCopy, QM_SELECTION_FILTER_LENGTH_AT, cbFilter);
    if (cbFilter) std::memcpy(pSelectionCopy + cbSelection, pFilter, cbFilter);

    return FinishTaskSave(m_lpCommandPack, m_link.get(), w, m_pLoaded.get(), [&] {
        const DWORD dwCode = m_lpCommandPack->SavePhoneBackupTask(QM_VERSION_STAMP, w, cbRecord, 0);
        // The XML file is flushed only once the store has taken the task.
        if (QMErrorNumber(dwCode) == 0) {
            GUID taskId;
            std::memcpy(&taskId, w, sizeof taskId);
            FlushData2XmlFile(&taskId);  // its answer is not used
        }
        return dwCode;
    });
}

void CModifyAndroidBackupSchedule::BuildPhoneTaskRecord(BYTE* pRecord) {
    if (!pRecord || !m_pLoaded) return;
    const BYTE* r = m_pLoaded.get();
    BYTE* w = pRecord;
    std::memcpy(w, r, kCopiedBytes);
    // The word lies at 9132, behind the copied head, so the stored value is fetched here. An
    // editor value of 0 means "keep", which is why 0 cannot clear stored flags.
    PutU32(w, kContentTypeAt, m_dwContentTypeFlag ? m_dwContentTypeFlag : U32At(r, kContentTypeAt));
    ImageLocationTexts location = CopyImageLocation();
    const DWORD dwKind = location.dwLocationFlag;
    w[kKindCodeAt] = EncodeKindInHighNibble(dwKind & 0xFF);
    w[kKind8At] = dwKind == kKindEight ? 1 : 0;

    std::memcpy(w + kScheduleAt, &m_ScheduleBlock, sizeof m_ScheduleBlock);
    // Taken from the schedule just written, so mode and flag bit follow the edited schedule, not
    // the loaded one.
    const DWORD dwType = U32At(w, kScheduleTypeAt);
    w[kModeAt] = ModeOfScheduleType(dwType, static_cast<BYTE>(m_dwTaskMode));
    // Cleared first because the held schedule may carry the bit from an earlier type: flags 5
    // become 1 under type 35, and flags 1 become 5 under type 34.
    DWORD dwScheduleFlags = U32At(w, kScheduleFlagsAt) & ~kScheduleFlagType34;
    if (dwType == 34) dwScheduleFlags |= kScheduleFlagType34;
    PutU32(w, kScheduleFlagsAt, dwScheduleFlags);

    record_fields::PutText(w, kNameAt, QM_TASK_NAME_CHARS, m_strTaskName);
    record_fields::PutText(w, kCommentAt, QM_COMMENT_CHARS, m_strComment);
    record_fields::PutText(w, kImagePasswordAt, kImagePasswordChars, location.strImagePassword);
    WCHAR szImagePath[MAX_PATH] = {};
    // Built from the present name, so a renamed task also gets a new image path.
    BuildImageFilePath(location.strImagePath.c_str(), m_strTaskName.c_str(), szImagePath);
    record_fields::PutText(w, kImagePathAt, MAX_PATH, szImagePath);
    record_fields::PutText(w, kUserAt, QM_NET_USER_CHARS, location.strAccountUser);
    record_fields::PutText(w, kPasswordAt, QM_NET_PASSWORD_CHARS, location.strAccountPassword);
    Wipe(location.strImagePassword);
    Wipe(location.strAccountPassword);
    // A default for callers that use this method alone; SaveTask puts the held phone over it.
    std::memcpy(w + kDeviceAt, r + kDeviceAt, sizeof(ANDROID_DEVICE_INFO));

    GUID taskId;
    std::memcpy(&taskId, w, sizeof taskId);
    // The counterparts of the four converters in LoadTaskIntoBackupOption, over the same places of
    // the record; an option added to one side needs the other too.
    SaveEditStateDestinationToTask(&m_BackupOption,
                                   reinterpret_cast<_TASK_DESTINATION_GROUP*>(w + kGroupAt));
    SaveTaskOptions(w + kOptionRegionAt, &m_BackupOption, &taskId);
    SaveEditStateCommandsToTask(&m_BackupOption, w);
    SavePhoneScheduleImageOptions(&m_BackupOption, w);
}

DWORD CModifyAndroidBackupSchedule::UpdateDestination() {
    if (!m_pLoaded || !m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    // The lambda lends the shared helper this editor's own account handling for the request.
    return MoveTaskDestination(m_lpCommandPack, m_pLoaded.get(), kRecordSize, CopyImageLocation(),
                               m_strTaskName,
                               [this](void* pRequest) { DealFileCopyNetPathAccount(pRequest); });
}

DWORD CModifyAndroidBackupSchedule::QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                                  DWORD dwVersion, DWORD dwMsgId,
                                                  void* lpContext) {
    return QueryProgressOfType(taskId, info, QM_OPTYPE_SCHEDULE_EDITOR, dwVersion, dwMsgId,
                               lpContext);
}

DWORD CModifyAndroidBackupSchedule::Cancel(DWORD dwValue, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    // Only the value counts; message id and context are ignored.
    return StopEditorWork(m_lpCommandPack, dwValue);
}
