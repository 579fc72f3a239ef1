/*
 * Opens a stored SQL Server backup task for editing and writes it back. LoadTask keeps a copy of
 * the record in m_pStored and spreads its contents over the base levels, where the setters change
 * them. SaveTask goes the other way: it copies the record with the selection, lets BuildTask
 * rebuild the record from those levels, packs the result and sends it. UpdateDestination hands the
 * held location to MoveTaskDestination without a save. SaveTask, BuildTask and UpdateDestination
 * need m_pStored, so a LoadTask must have succeeded before them.
 */
#include "apps/SQLScheduleEx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "StringUtil.h"
#include "base/MultiPartBlob.h"
#include "frame/JSONBuf.h"
#include "frame/TaskConverters.h"

namespace {

constexpr size_t kRecordSize = QM_SQLEX_BACKUP_SIZE;
// BuildTask carries over the stored record up to this offset and fills in the part from here on
// itself.
constexpr size_t kRebuiltFrom = offsetof(_QM_SQLEX_BACKUP, imageLocation);  // 5720
constexpr size_t kImagePasswordChars = sizeof(_QM_SQLEX_BACKUP::szImagePassword) / sizeof(WCHAR);
constexpr DWORD kKindKeepFolder = 6;
constexpr DWORD kKindEight = 8;
constexpr DWORD kCheckDestination = 1u << 1;
constexpr DWORD kScheduleFlagClass0 = 1u << 2;  // of the schedule flag word at 352
constexpr DWORD kOtherScheduleKind = 38;

// The text of a record field, cut to what a field of its width holds.
std::u16string FieldText(const WCHAR* pField, size_t cchField) {
    // The bound keeps the read inside a field without a terminator: a field of 260 characters
    // gives at most 259.
    return std::u16string(pField, WideLengthBounded(pField, cchField - 1));
}
// Overwrites the characters in place and keeps the length. It has to run while the string still
// owns its buffer, so before a move or the end of its scope.
void Wipe(std::u16string& text) {
    std::fill(text.begin(), text.end(), u'\0');
}

// The backup type class (byte 9117) a schedule type stores, and whether it
// sets bit 2 of the flag word; a type not listed keeps both as built.
struct ScheduleClass {
    DWORD dwType;
    BYTE cClass;
    // True for the class 0 types only; BuildTask then sets kScheduleFlagClass0, which it has
    // cleared beforehand.
    bool bFlag;
};
// Grouped by class: 1, then 0, then 2. Type 30 gives class 0 with the flag, type 32 class 2
// without it, and type 26 is not listed.
constexpr ScheduleClass kScheduleClasses[] = {
    {10, 1, false}, {12, 1, false}, {14, 1, false}, {16, 1, false}, {18, 1, false},
    {20, 1, false}, {22, 1, false}, {24, 1, false}, {29, 1, false}, {31, 1, false},
    {11, 0, true},  {15, 0, true},  {19, 0, true},  {23, 0, true},  {30, 0, true},
    {13, 2, false}, {17, 2, false}, {21, 2, false}, {25, 2, false}, {32, 2, false},
};
const ScheduleClass* ClassOfScheduleType(DWORD dwType) {
    for (const ScheduleClass& c : kScheduleClasses)
        if (c.dwType == dwType) return &c;
    return nullptr;
}

// Wipes a buffer that held passwords when it goes.
struct WipeOnExit {
    // Not owned, only overwritten. The guard has to be declared after the buffer's owner: locals
    // go in reverse order, so the wipe then runs while the memory still exists.
    void* p;
    size_t cb;
    ~WipeOnExit() {
        if (p) SecureZeroMemory(p, cb);
    }
};

}  // namespace

CUISQLScheduleEx::CUISQLScheduleEx(std::shared_ptr<CScheduleManagerLink> link)
    : m_link(std::move(link)) {}

CUISQLScheduleEx::~CUISQLScheduleEx() {
    FreeStored();
}

// The record holds passwords, so it is overwritten before it is freed. Without a record this does
// nothing.
void CUISQLScheduleEx::FreeStored() {
    if (m_pStored) SecureZeroMemory(m_pStored.get(), sizeof *m_pStored);
    m_pStored.reset();
}

ScheduleEditorParts MakeSqlScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    auto* p = new (std::nothrow) CUISQLScheduleEx(std::move(link));
    if (!p) return {};
    // Both parts point to the same object. When the allocation fails, the caller gets empty parts.
    return {p, p};
}

// --- Loading.

DWORD CUISQLScheduleEx::LoadTask(const void* pData, DWORD cbData) {
    if (!pData || cbData < kRecordSize) return QM_ERROR(QMERR_INVALID);
    std::unique_ptr<_QM_SQLEX_BACKUP> pStored(new (std::nothrow) _QM_SQLEX_BACKUP);
    if (!pStored) return QM_ERROR(QMERR_NO_MEMORY);
    std::memcpy(pStored.get(), pData, kRecordSize);
    // The earlier record goes only after the new copy exists, so short data or lack of memory
    // leaves the earlier task loaded.
    FreeStored();
    m_pStored = std::move(pStored);
    const _QM_SQLEX_BACKUP& r = *m_pStored;

    ScheduleBlock block;
    std::memcpy(&block, &r.schedule, sizeof block);
    CUISQLScheduleExBackup::SetScheduleBlock(&block);
    SecureZeroMemory(&block, sizeof block);
    ScheduleExtra extra{};
    // The extra has no field of its own in the record; it is decoded from the bits of the stored
    // schedule.
    DecodeScheduleBits(&r.schedule, &extra);
    SetScheduleExtra(&extra);
    LoadTaskIntoBackupOption();
    // The stored kind code serves as the task mode. BuildTask fills the same byte from
    // m_dwTaskMode and may then replace it by the schedule's class.
    const BYTE cMode = r.cBackupKindCode;
    const std::u16string name = FieldText(r.szTaskName, QM_TASK_NAME_CHARS);
    CUISQLScheduleExBackup::SetTaskNameAndMode(name.c_str(), nullptr, cMode, cMode,
                                               QM_VERSION_STAMP, 0, nullptr);
    const std::u16string comment = FieldText(r.szComment, QM_COMMENT_CHARS);
    SetComment(comment.c_str());
    LoadDestination();
    // Takes the caller's data and not m_pStored, which ends with the record and has no selection
    // behind it. Neither this step nor LoadDestination changes the answer of the load.
    LoadSelection(static_cast<const BYTE*>(pData), cbData);
    return 0;
}

void CUISQLScheduleEx::LoadTaskIntoBackupOption() {
    _QM_SQLEX_BACKUP& r = *m_pStored;
    const GUID taskId = r.taskId;
    // Starts as zeros and collects the parts of four loaders before one SetBackupOption call.
    // BuildTask runs the four matching savers in the same order, so a field added to one side
    // needs its counterpart on the other.
    _UI_BACKUP_OPTION option{};
    LoadTaskDestinationToEditState(reinterpret_cast<const _TASK_DESTINATION_GROUP*>(&r.destination),
                                   &option);
    LoadTaskOptions(&option, &r.location, &taskId);
    LoadTaskCommandsToEditState(&r, &option);
    LoadSqlTaskImageOptions(&r, &option);
    CUISQLScheduleExBackup::SetBackupOption(&option);
    SecureZeroMemory(&option, sizeof option);
}

void CUISQLScheduleEx::LoadDestination() {
    const _QM_SQLEX_BACKUP& r = *m_pStored;
    const DWORD dwKindCode = MapCompressionCode(r.cLocationKindCode);
    WCHAR szPath[QM_NET_PATH_FIELD_CHARS] = {};
    WStrCopyField(szPath, QM_NET_PATH_FIELD_CHARS, r.imageLocation.szPath);
    WCHAR szFolder[QM_NET_PATH_FIELD_CHARS] = {};
    // The record names the image file, while the location level takes its folder. Saving puts the
    // task name back on with BuildImageFilePath.
    GetImageParentPath(szPath, szFolder, TRUE, dwKindCode == kKindKeepFolder);
    // Kind 8 has a request flag of its own, which wins over the kind decoded from the location
    // byte. BuildTask writes both again.
    const DWORD dwKind = (r.dwRequestFlags & QM_SQL_FLAG_KIND8) ? kKindEight : dwKindCode;
    std::u16string user = FieldText(r.imageLocation.szUserName, QM_NET_USER_CHARS);
    std::u16string password = FieldText(r.imageLocation.szPassword, QM_NET_PASSWORD_CHARS);
    std::u16string imagePassword = FieldText(r.szImagePassword, kImagePasswordChars);
    // A folder the location refuses leaves the load going.
    SetImageLocation(szFolder, user.c_str(), password.c_str(), dwKind);
    SetImagePassword(u"", imagePassword.c_str());
    Wipe(password);
    Wipe(imagePassword);
}

// The selection behind the record. The manager hands over the task's whole
// container: then only part 1 holds the record and its selection, and the
// schedule part, the index and the trailer behind it are not the
// selection's.
void CUISQLScheduleEx::LoadSelection(const BYTE* pData, DWORD cbData) {
    // A task stored without a selection leaves none from an earlier load.
    ClearSelection();
    CMultiPartBlob container;
    DWORD cbPart = 0;
    // The call without a buffer only asks for the part's size. A part shorter than a record is not
    // used, and the data is then read as a bare record.
    if (container.Load(pData, cbData) == 0 &&
        container.GetPart(MULTIPART_TAG_TASK, nullptr, &cbPart) && cbPart >= kRecordSize) {
        // Returns instead of falling through, since the code below would take the rest of the
        // container for a selection.
        if (cbPart == kRecordSize) return;
        std::unique_ptr<BYTE[]> pPart(new (std::nothrow) BYTE[cbPart]);
        if (!pPart || !container.GetPart(MULTIPART_TAG_TASK, pPart.get(), &cbPart)) return;
        // With a record of 11,832 bytes, a part of 12,000 bytes leaves 168 bytes of selection.
        SetFilterBuffer(pPart.get() + kRecordSize, static_cast<DWORD>(cbPart - kRecordSize));
        // The front of the part is a whole record with its passwords, so it is overwritten before
        // the part is freed.
        SecureZeroMemory(pPart.get(), kRecordSize);
        return;
    }
    if (cbData > kRecordSize)
        SetFilterBuffer(pData + kRecordSize, static_cast<DWORD>(cbData - kRecordSize));
}

// --- Own slots.

DWORD CUISQLScheduleEx::SetTaskName(const WCHAR* pszName) {
    if (!pszName || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!IsStorableTaskName(pszName)) return QM_ERROR(QMERR_INVALID);
    // The stored task is renamed at once, not with the next save. The held name follows only on
    // success, so the two stay the same.
    const DWORD dwCode = RenameStoredTask(m_lpCommandPack, pszName, m_strTaskName, nullptr);
    // Also a case-only rename: the next save writes the new spelling.
    if (QMErrorNumber(dwCode) == 0) m_strTaskName = pszName;
    return dwCode;
}

// szPath must have room for MAX_PATH characters, as both callers provide. The name is tested first
// because it becomes part of the file name, and an empty result counts as a failure.
DWORD CUISQLScheduleEx::HeldImagePath(const std::u16string& folder, WCHAR* szPath) const {
    if (!IsStorableTaskName(m_strTaskName.c_str())) return QM_ERROR(QMERR_INVALID);
    BuildImageFilePath(folder.c_str(), m_strTaskName.c_str(), szPath);
    return szPath[0] ? 0 : QM_ERROR(QMERR_INVALID);
}

DWORD CUISQLScheduleEx::SaveTask(DWORD dwFlags) {
    if (!m_lpCommandPack || !m_pStored || !m_link || !m_link->IsLinked() || SelectionLength() <= 0)
        return QM_ERROR(QMERR_MANAGER_GONE);
    const std::u16string folder = CopyImagePath();
    WCHAR szImagePath[MAX_PATH] = {};
    // Serves as a check only: it stops a save whose path cannot be built before anything is copied
    // or sent. BuildTask builds the path again for the record.
    if (DWORD dwCode = HeldImagePath(folder, szImagePath)) return dwCode;
    // Tests bit 1 alone, so flags of 2 and 3 ask for the check, while 0 and 1 skip it.
    if (dwFlags & kCheckDestination) {
        if (DWORD dwCode = CheckDestination(folder.c_str(), m_strTaskName.c_str())) return dwCode;
    }
    // The record and the selection come from one copy taken under the
    // filter level's lock: its length and its bytes cannot differ.
    std::unique_ptr<BYTE[]> pBuffer;
    DWORD cbBuffer = 0;
    if (DWORD dwCode = CopyWithSelection(m_pStored.get(), kRecordSize, &pBuffer, &cbBuffer)) {
        return QMErrorNumber(dwCode) == QMERR_NO_SQL_SELECTION ? QM_ERROR(QMERR_MANAGER_GONE)
                                                               : QM_ERROR(QMERR_NO_MEMORY);
    }
    // Covers every return below, as the buffer holds a full record with passwords.
    const WipeOnExit wiper{pBuffer.get(), cbBuffer};
    // Replaces the record at the front of the buffer; the selection behind it stays as copied.
    if (DWORD dwCode = BuildTask(pBuffer.get(), cbBuffer)) return dwCode;
    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    if (DWORD dwCode = PackTaskRecord(pBuffer.get(), cbBuffer, container, &pPacked, &cbPacked))
        return dwCode;
    if (!pPacked || !cbPacked) return QM_ERROR(QMERR_MANAGER_GONE);
    // The lambda refers to the locals by reference, so it can run only while SaveTask has not
    // returned.
    return FinishTaskSave(m_lpCommandPack, m_link.get(), pBuffer.get(), m_pStored.get(),
                          [&] { return SaveTaskBlob(pPacked, cbPacked); });
}

DWORD CUISQLScheduleEx::BuildTask(BYTE* pBuffer, size_t cbBuffer) {
    if (!pBuffer || cbBuffer < kRecordSize) return QM_ERROR(QMERR_INVALID);
    if (!m_pStored) return QM_ERROR(QMERR_MANAGER_GONE);
    const _QM_SQLEX_BACKUP& r = *m_pStored;
    // Built apart and copied in: the caller's buffer has no alignment.
    auto pRecord = std::make_unique<_QM_SQLEX_BACKUP>();
    _QM_SQLEX_BACKUP& w = *pRecord;
    const WipeOnExit wiper{pRecord.get(), sizeof w};
    // The new record starts as zeros, so a field from imageLocation on that nothing below writes
    // is saved as 0. Fields in front of it keep their stored values unless they are set below.
    std::memcpy(&w, &r, kRebuiltFrom);
    ImageLocationTexts location = CopyImageLocation();
    const DWORD dwKind = location.dwLocationFlag;
    w.cBackupKindCode = static_cast<BYTE>(m_dwTaskMode);
    w.cLocationKindCode = EncodeKindInHighNibble(dwKind & 0xFF);
    // The word is set as a whole and not merged, so the kind 8 flag of the stored task disappears
    // when the location has changed to another kind.
    w.dwRequestFlags = dwKind == kKindEight ? QM_SQL_FLAG_KIND8 : 0;

    std::memcpy(&w.schedule, &m_ScheduleBlock, sizeof w.schedule);
    // Cleared first because only class 0 sets it again: a task changed from type 30 to type 31
    // would otherwise keep the bit.
    w.schedule.dwFlags &= ~kScheduleFlagClass0;
    const DWORD dwType = w.schedule.dwKind;
    // Type 29, which is MapScheduleKind(0), is left out although the table lists it, so its kind
    // code stays the task mode. Type 31 gets code 1, and type 30 gets code 0 with the flag.
    const ScheduleClass* pClass =
        dwType == MapScheduleKind(0) ? nullptr : ClassOfScheduleType(dwType);
    if (pClass) {
        w.cBackupKindCode = pClass->cClass;
        if (pClass->bFlag) w.schedule.dwFlags |= kScheduleFlagClass0;
    }

    WStrCopyField(w.szTaskName, QM_TASK_NAME_CHARS, m_strTaskName.c_str());
    WStrCopyField(w.szComment, QM_COMMENT_CHARS, m_strComment.c_str());
    WStrCopyField(w.szImagePassword, kImagePasswordChars, location.strImagePassword.c_str());
    WCHAR szImagePath[MAX_PATH] = {};
    BuildImageFilePath(location.strImagePath.c_str(), m_strTaskName.c_str(), szImagePath);
    WStrCopyField(w.imageLocation.szPath, MAX_PATH, szImagePath);
    WStrCopyField(w.imageLocation.szUserName, QM_NET_USER_CHARS, location.strAccountUser.c_str());
    WStrCopyField(w.imageLocation.szPassword, QM_NET_PASSWORD_CHARS,
                  location.strAccountPassword.c_str());
    // The passwords are in the record now, so the copies in the texts are no longer needed.
    Wipe(location.strImagePassword);
    Wipe(location.strAccountPassword);
    // What the backup object took from the common context stays the task's.
    std::memcpy(w.cContext3548, r.cContext3548, sizeof w.cContext3548);

    // A separate copy, so that nothing SaveTaskOptions writes into the record can change the id it
    // is given.
    const GUID taskId = w.taskId;
    SaveEditStateDestinationToTask(&m_BackupOption,
                                   reinterpret_cast<_TASK_DESTINATION_GROUP*>(&w.destination));
    SaveTaskOptions(&w.location, &m_BackupOption, &taskId);
    SaveEditStateCommandsToTask(&m_BackupOption, &w);
    SaveSqlTaskImageOptions(&m_BackupOption, &w);
    // The caller's buffer changes only here, so the error returns above leave it as it was. Bytes
    // behind the record are not written.
    std::memcpy(pBuffer, &w, kRecordSize);
    return 0;
}

DWORD CUISQLScheduleEx::UpdateDestination() {
    if (!m_pStored || !m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    ImageLocationTexts location = CopyImageLocation();
    WCHAR szImagePath[MAX_PATH] = {};
    if (DWORD dwCode = HeldImagePath(location.strImagePath, szImagePath)) {
        // This return does not reach the move below, so the passwords are overwritten here.
        Wipe(location.strAccountPassword);
        Wipe(location.strImagePassword);
        return dwCode;
    }
    // The texts, passwords included, are moved into the call and must not be used here afterwards.
    // The stored record is passed as const bytes, so the task as loaded remains the base of a
    // later save.
    return MoveTaskDestination(m_lpCommandPack, reinterpret_cast<const BYTE*>(m_pStored.get()),
                               kRecordSize, std::move(location), m_strTaskName,
                               [this](void* pRequest) { DealFileCopyNetPathAccount(pRequest); });
}

// --- Class operations.

DWORD CUISQLScheduleEx::MapScheduleKind(DWORD dwIndex) {
    // Indexes 0 to 3 give 29 to 32, so 2 gives 31. The index is unsigned, so a negative number
    // passed in also ends up as 38.
    return dwIndex <= 3 ? 29 + dwIndex : kOtherScheduleKind;
}

DWORD CUISQLScheduleEx::SaveTaskBlob(const void* pPacked, DWORD cbPacked) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_MANAGER_GONE);
    return m_lpCommandPack->SaveSqlBackupTask(QM_VERSION_STAMP, pPacked, cbPacked, 0);
}

DWORD CUISQLScheduleEx::SetFilterBuffer(const void* pData, DWORD cbData) {
    // SetData takes an int, and a larger size would turn negative in the cast below.
    if (!pData || cbData == 0 || cbData > 0x7FFFFFFFu) return QM_ERROR(QMERR_INVALID);
    IJSONBuf* pBuffer = CreateJSONBuf(0);
    if (!pBuffer) return QM_ERROR(QMERR_ALLOC);
    // Remains the answer when SetData takes fewer bytes than it was given, so a cut selection
    // never becomes the filter.
    DWORD dwCode = QM_ERROR(QMERR_ALLOC);
    if (pBuffer->SetData(pData, static_cast<int>(cbData)) == static_cast<int>(cbData))
        dwCode = SetFilter(pBuffer);
    // Gives back the reference from CreateJSONBuf on success and on failure alike.
    pBuffer->Release();
    return dwCode;
}
