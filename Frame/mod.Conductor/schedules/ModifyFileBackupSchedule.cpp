#include "schedules/ModifyFileBackupSchedule.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileBackupRecords.h"
#include "IMatchFilter.h"
#include "StringUtil.h"
#include "base/ZeroedBuffer.h"
#include "files/FileBackupBlock.h"
#include "files/MatchFilterLoader.h"
#include "frame/CodeLog.h"
#include "frame/RecordFields.h"
#include "frame/TaskConverters.h"
#include "schedules/FileTaskBlock.h"
#include "schedules/ScheduleEditorTail.h"

namespace {

constexpr size_t kNameAt = offsetof(_QM_FILE_BACKUP, szTaskName);
constexpr size_t kSourceFlagsAt = offsetof(_QM_FILE_BACKUP, dwTaskFlags);
constexpr size_t kScheduleAt = offsetof(_QM_FILE_BACKUP, schedule);
constexpr size_t kScheduleFlagsAt = offsetof(_QM_FILE_BACKUP, schedule.dwFlags);
constexpr size_t kScheduleTypeAt = offsetof(_QM_FILE_BACKUP, schedule.dwKind);
constexpr size_t kOptionRegionAt = offsetof(_QM_FILE_BACKUP, location);
constexpr size_t kImagePathAt = offsetof(_QM_FILE_BACKUP, imageLocation.szPath);
constexpr size_t kUserAt = offsetof(_QM_FILE_BACKUP, imageLocation.szUserName);
constexpr size_t kPasswordAt = offsetof(_QM_FILE_BACKUP, imageLocation.szPassword);
constexpr size_t kDestinationAt = offsetof(_QM_FILE_BACKUP, destination);
constexpr size_t kKindCodeAt = offsetof(_QM_FILE_BACKUP, cLocationKindCode);
constexpr size_t kModeAt = offsetof(_QM_FILE_BACKUP, cBackupKindCode);
constexpr size_t kFlagsAt = offsetof(_QM_FILE_BACKUP, dwRequestFlags);
constexpr size_t kImagePasswordAt = offsetof(_QM_FILE_BACKUP, szImagePassword);
constexpr size_t kCommentAt = offsetof(_QM_FILE_BACKUP, szComment);
constexpr size_t kCopiedBytes = offsetof(_QM_FILE_BACKUP, imageLocation);  // from the loaded block
constexpr size_t kImagePasswordChars = sizeof(_QM_FILE_BACKUP::szImagePassword) / sizeof(WCHAR);
constexpr size_t kLeastTask = QM_FILE_BACKUP_SIZE + QM_SELECTION_BLOB_MIN;

constexpr DWORD kSourceFromSelection = 1u << 0;
constexpr DWORD kSourceGroupFile = 1u << 3;
constexpr DWORD kScheduleFlagType2 = 1u << 2;
constexpr BYTE kFileOptionABit = 1u << 6;  // of option byte 16
constexpr BYTE kFileOptionBBit = 1u << 7;
constexpr DWORD kKindKeepFolder = 6;
constexpr DWORD kKindEight = 8;
constexpr DWORD kCheckDestination = 1u << 1;

// The texts of an item the lists read, within the item.
constexpr size_t kItemPathChars = (QM_SELECTION_ITEM_SIZE - QM_SELECTION_ITEM_PATH_AT) / 2;
constexpr size_t kItemExtensionChars =
    (QM_SELECTION_ITEM_SIZE - QM_SELECTION_ITEM_EXTENSION_AT) / 2;

using record_fields::PutU32;
DWORD U32At(const BYTE* p, size_t at) { return record_fields::GetU32(p, at); }
std::u16string TextWithin(const BYTE* p, size_t at, size_t cchField) {
    return record_fields::GetText(p, at, cchField);
}
void PutFieldText(BYTE* p, size_t at, size_t cchField, const std::u16string& text) {
    record_fields::PutText(p, at, cchField, text);
}
void Wipe(std::u16string& text) {
    std::fill(text.begin(), text.end(), u'\0');
}

// Equal, ignoring the letter case of A-Z only.
bool SameIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The backup mode byte a schedule type stores; the byte as it was for the
// types that keep it.
BYTE ModeOfScheduleType(DWORD dwType, BYTE cKept) {
    if (dwType == 2) return 0;
    if (dwType == 3) return 1;
    if (dwType == 8) return 2;
    return cKept;
}

}  // namespace

CModifyFileBackupSchedule::CModifyFileBackupSchedule(std::shared_ptr<CScheduleManagerLink> link)
    : m_link(std::move(link)) {
    m_sizeThread.SetOwner(this);
}

CModifyFileBackupSchedule::~CModifyFileBackupSchedule() {
    m_sizeThread.StopAndWait();
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), QM_FILE_BACKUP_SIZE);
}

ScheduleEditorParts MakeFileScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    auto* p = new (std::nothrow) CModifyFileBackupSchedule(std::move(link));
    if (!p) return {};
    return {p, p};
}

DWORD CModifyFileBackupSchedule::GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                                 DWORD dwVersion, DWORD dwMsgId, void* lpContext) {
    return QueryProgress(taskId, info, dwVersion, dwMsgId, lpContext);
}

// --- Loading.

DWORD CModifyFileBackupSchedule::LoadTask(const void* pData, DWORD cbData) {
    // Every length is the data's own, believed only within cbData.
    if (!pData || cbData < kLeastTask) return QM_ERROR(QMERR_INVALID);
    const auto* p = static_cast<const BYTE*>(pData);
    std::unique_ptr<BYTE[]> pLoaded = ZeroedBuffer(QM_FILE_BACKUP_SIZE);
    if (!pLoaded) return QM_ERROR(QMERR_NO_MEMORY);
    CopyBackupRequestBlock(pLoaded.get(), p);
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), QM_FILE_BACKUP_SIZE);
    m_pLoaded = std::move(pLoaded);
    const BYTE* r = m_pLoaded.get();

    ScheduleBlock block;
    std::memcpy(&block, r + kScheduleAt, sizeof block);
    CModifyFileBackupScheduleBase::SetScheduleBlock(&block);
    LoadTaskIntoBackupOption();
    const BYTE cMode = r[kModeAt];
    const std::u16string name = TextWithin(r, kNameAt, QM_TASK_NAME_CHARS);
    CModifyFileBackupScheduleBase::SetTaskNameAndMode(name.c_str(), nullptr, cMode, cMode,
                                                      QM_VERSION_STAMP, 0, nullptr);
    const std::u16string comment = TextWithin(r, kCommentAt, QM_COMMENT_CHARS);
    SetComment(comment.c_str());
    const DWORD dwFlags = U32At(r, kFlagsAt);
    SetFileOptionA((dwFlags & QM_FB_FLAG_FILE_OPTION_A) ? 1 : 0);
    SetFileOptionB((dwFlags & QM_FB_FLAG_FILE_OPTION_B) ? 1 : 0);
    ScheduleExtra extra{};
    DecodeScheduleBits(r + kScheduleAt, &extra);
    SetScheduleExtra(&extra);
    LoadDestination();
    LoadBlobs(p, cbData);
    SetSelectFlag((dwFlags & QM_FB_FLAG_SELECT) ? 1 : 0);
    if (GetSelectFlag() == 1) FillPathListFromSelection();
    return 0;
}

void CModifyFileBackupSchedule::LoadTaskIntoBackupOption() {
    BYTE* r = m_pLoaded.get();
    GUID taskId;
    std::memcpy(&taskId, r, sizeof taskId);
    _UI_BACKUP_OPTION option{};
    LoadTaskDestinationToEditState(
        reinterpret_cast<const _TASK_DESTINATION_GROUP*>(r + kDestinationAt), &option);
    LoadTaskOptions(&option, r + kOptionRegionAt, &taskId);
    LoadTaskCommandsToEditState(r, &option);
    LoadFileTaskImageOptions(r, &option);
    // The level's own store, twice as the file backup's editor does: the
    // list and the file options come from the task's own places.
    CModifyFileBackupScheduleBase::SetBackupOption(&option);
    CModifyFileBackupScheduleBase::SetBackupOption(&option);
    SecureZeroMemory(&option, sizeof option);
}

void CModifyFileBackupSchedule::LoadDestination() {
    const BYTE* r = m_pLoaded.get();
    const DWORD dwKindCode = MapCompressionCode(r[kKindCodeAt]);
    WCHAR szPath[QM_NET_PATH_FIELD_CHARS] = {};
    const std::u16string path = TextWithin(r, kImagePathAt, MAX_PATH);
    WStrCopyN(szPath, QM_NET_PATH_FIELD_CHARS, path.c_str());
    WCHAR szFolder[QM_NET_PATH_FIELD_CHARS] = {};
    GetImageParentPath(szPath, szFolder, TRUE, dwKindCode == kKindKeepFolder);
    const DWORD dwKind = (U32At(r, kFlagsAt) & QM_FB_FLAG_KIND8) ? kKindEight : dwKindCode;
    std::u16string user = TextWithin(r, kUserAt, QM_NET_USER_CHARS);
    std::u16string password = TextWithin(r, kPasswordAt, QM_NET_PASSWORD_CHARS);
    std::u16string imagePassword = TextWithin(r, kImagePasswordAt, kImagePasswordChars);
    SetImageLocation(szFolder, user.c_str(), password.c_str(), dwKind);
    SetImagePassword(nullptr, imagePassword.c_str());
    Wipe(password);
    Wipe(imagePassword);
}

// The selection behind the block when its own length (24 or more) fits the
// data, the filter behind it when its length (at 20 of the selection) fits
// too, then the exclusion list when it fits whole with its magic. A blob
// that does not fit is not taken.
void CModifyFileBackupSchedule::LoadBlobs(const BYTE* pData, size_t cbData) {
    const BYTE* pSelection = FileTaskSelectionBlob(pData);
    const size_t cbLeft = cbData - QM_FILE_BACKUP_SIZE;
    const DWORD cbSelection = U32At(pSelection, QM_SELECTION_LENGTH_AT);
    if (cbSelection < QM_SELECTION_BLOB_MIN || cbSelection > cbLeft) return;
    SetSelectionBlob(pSelection, cbSelection);
    const DWORD cbFilter = U32At(pSelection, QM_SELECTION_FILTER_LENGTH_AT);
    if (cbFilter > cbLeft - cbSelection) return;
    if (cbFilter) SetFilterBlob(pSelection + cbSelection, cbFilter);
    const BYTE* pList = pSelection + cbSelection + cbFilter;
    const size_t cbList = cbLeft - cbSelection - cbFilter;
    if (cbList < sizeof(_EXCLUDE_LIST) || cbList > 0xFFFFFFFFu) return;
    // Copied first: the blob lies at any byte offset of the data.
    std::unique_ptr<BYTE[]> pCopy = ZeroedBuffer(cbList);
    if (!pCopy) return;
    std::memcpy(pCopy.get(), pList, cbList);
    m_ExcludeFilter.SetList(reinterpret_cast<const _EXCLUDE_LIST*>(pCopy.get()),
                            static_cast<DWORD>(cbList));
}

// --- The selection walks.

DWORD CModifyFileBackupSchedule::HeldSelectionLength(DWORD* pcbLength) const {
    if (DWORD dwCode =
            GetSelectionBlobLength(GetSelectionBlobData(), GetSelectionBlobSize(), pcbLength)) {
        return QMErrorNumber(dwCode) == QMERR_NO_SELECTION_BLOB ? dwCode : QM_ERROR(QMERR_INVALID);
    }
    return 0;
}

template <class Visit>
DWORD CModifyFileBackupSchedule::WalkSelection(Visit&& visit) {
    const BYTE* pSelection = GetSelectionBlobData();
    if (!pSelection) return QM_ERROR(QMERR_INVALID);
    DWORD cbSelection = 0;
    if (DWORD dwCode = HeldSelectionLength(&cbSelection)) return QM_ERROR(QMERR_INVALID);
    IMatchFilter* pEngine = LoadMatchFilterObject(QM_MATCHSTR_MODULE);
    if (!pEngine) return QM_ERROR(QMERR_NO_SELECTION_ENGINE);
    // No item takes less than a byte of the blob: a larger count lies.
    const DWORD dwCount = std::min(U32At(pSelection, QM_SELECTION_ITEM_COUNT_AT), cbSelection);
    std::unique_ptr<BYTE[]> pItem = ZeroedBuffer(QM_SELECTION_ITEM_SIZE);
    DWORD dwResult = pItem ? 0 : QM_ERROR(QMERR_NO_MEMORY);
    for (DWORD i = 0; dwResult == 0 && i < dwCount; ++i) {
        std::memset(pItem.get(), 0, QM_SELECTION_ITEM_SIZE);
        const DWORD dwCode = pEngine->GetSelectionItem(pSelection, i, pItem.get());
        if (QMErrorNumber(dwCode) != 0) {
            dwResult = dwCode;
            break;
        }
        visit(pItem.get());
    }
    ReleaseEngineObjectHolder(pEngine);
    return dwResult;
}

// The path walk keeps the engine's item buffer across items (it is zeroed
// once) and ends at the first item the engine cannot give.
void CModifyFileBackupSchedule::FillPathListFromSelection() {
    SetPathList({});
    const BYTE* pSelection = GetSelectionBlobData();
    DWORD cbSelection = 0;
    if (!pSelection || HeldSelectionLength(&cbSelection)) return;
    IMatchFilter* pEngine = LoadMatchFilterObject(QM_MATCHSTR_MODULE);
    if (!pEngine) return;
    std::vector<std::u16string> paths;
    const DWORD dwCount = std::min(U32At(pSelection, QM_SELECTION_ITEM_COUNT_AT), cbSelection);
    std::unique_ptr<BYTE[]> pItem = ZeroedBuffer(QM_SELECTION_ITEM_SIZE);
    for (DWORD i = 0; pItem && i < dwCount; ++i) {
        if (QMErrorNumber(pEngine->GetSelectionItem(pSelection, i, pItem.get())) != 0) break;
        WORD wFlags;
        std::memcpy(&wFlags, pItem.get() + QM_SELECTION_ITEM_FLAGS_AT, sizeof wFlags);
        if (!(wFlags & QM_SELECTION_ITEM_PATH)) continue;
        try {
            paths.push_back(TextWithin(pItem.get(), QM_SELECTION_ITEM_PATH_AT, kItemPathChars + 1));
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    ReleaseEngineObjectHolder(pEngine);
    SetPathList(paths);
}

DWORD CModifyFileBackupSchedule::ListSelectionGroups(std::vector<std::u16string>& groups) {
    groups.clear();
    bool bNoRoom = false;
    const DWORD dwCode = WalkSelection([&](const BYTE* pItem) {
        std::u16string name =
            TextWithin(pItem, QM_SELECTION_ITEM_GROUP_AT, QM_SELECTION_ITEM_GROUP_CHARS);
        if (name.empty() || bNoRoom) return;
        for (const std::u16string& known : groups)
            if (SameIgnoringAsciiCase(known, name)) return;
        try {
            groups.push_back(std::move(name));
        } catch (const std::bad_alloc&) {
            bNoRoom = true;
        }
    });
    if (dwCode) return dwCode;
    return bNoRoom ? QM_ERROR(QMERR_NO_MEMORY) : 0;
}

DWORD CModifyFileBackupSchedule::ListSelectionExtends(const WCHAR* pszGroup,
                                                      std::vector<std::u16string>& extends) {
    extends.clear();
    if (!pszGroup) return QM_ERROR(QMERR_INVALID);
    const std::u16string group(pszGroup,
                               WideLengthBounded(pszGroup, QM_SELECTION_ITEM_GROUP_CHARS - 1));
    bool bNoRoom = false;
    const DWORD dwCode = WalkSelection([&](const BYTE* pItem) {
        if (bNoRoom) return;
        const std::u16string name =
            TextWithin(pItem, QM_SELECTION_ITEM_GROUP_AT, QM_SELECTION_ITEM_GROUP_CHARS);
        if (!SameIgnoringAsciiCase(name, group)) return;
        try {
            extends.push_back(
                TextWithin(pItem, QM_SELECTION_ITEM_EXTENSION_AT, kItemExtensionChars + 1));
        } catch (const std::bad_alloc&) {
            bNoRoom = true;
        }
    });
    if (dwCode) return dwCode;
    return bNoRoom ? QM_ERROR(QMERR_NO_MEMORY) : 0;
}

bool CModifyFileBackupSchedule::ListsFromSelection() const {
    if (!m_pLoaded) return false;
    const DWORD dwSource = U32At(m_pLoaded.get(), kSourceFlagsAt);
    return (dwSource & kSourceFromSelection) && !(dwSource & kSourceGroupFile);
}

DWORD CModifyFileBackupSchedule::GetFileGroups(DWORD* pCount, FILE_EXT_GROUP_ENTRY* pGroups) {
    QM_LOG(1, "[Conductor] ModifyFileBackupSchedule GetFileExtGroups entry");
    if (!ListsFromSelection()) {
        QM_LOG(1, "[Conductor] ModifyFileBackupSchedule GetFileExtGroups from the group file");
        return CModifyFileBackupScheduleBase::GetFileGroups(pCount, pGroups);
    }
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    if (!GetSelectionBlobData()) return QM_ERROR(QMERR_INVALID);
    std::vector<std::u16string> groups;
    // One walk to count; a second, with an engine object of its own, to fill.
    DWORD dwCode = ListSelectionGroups(groups);
    if (dwCode == 0 && (!pGroups || *pCount < groups.size())) {
        *pCount = static_cast<DWORD>(groups.size());
        dwCode = QM_ERROR(QMERR_BUFFER_SMALL);
    } else if (dwCode == 0) {
        dwCode = ListSelectionGroups(groups);
        if (dwCode == 0 && *pCount < groups.size()) {
            *pCount = static_cast<DWORD>(groups.size());
            dwCode = QM_ERROR(QMERR_BUFFER_SMALL);
        }
        for (size_t i = 0; dwCode == 0 && i < groups.size(); ++i) {
            pGroups[i].group.dwDefault = 0;
            PutFieldText(reinterpret_cast<BYTE*>(pGroups[i].group.szName), 0,
                         FILE_EXT_GROUP_NAME_CHARS, groups[i]);
        }
    }
    QM_LOG(1, "[Conductor] ModifyFileBackupSchedule GetFileExtGroups from the selection: 0x%x",
           dwCode);
    return dwCode;
}

DWORD CModifyFileBackupSchedule::GetFileExtends(const WCHAR* pszGroup, DWORD* pCount,
                                                FILE_EXT_ITEM* pItems) {
    if (!ListsFromSelection())
        return CModifyFileBackupScheduleBase::GetFileExtends(pszGroup, pCount, pItems);
    if (!pszGroup || !pCount) return QM_ERROR(QMERR_INVALID);
    if (!GetSelectionBlobData()) return QM_ERROR(QMERR_INVALID);
    std::vector<std::u16string> extends;
    const DWORD dwWalk = ListSelectionExtends(pszGroup, extends);
    if (QMErrorNumber(dwWalk) == QMERR_NO_SELECTION_ENGINE ||
        QMErrorNumber(dwWalk) == QMERR_INVALID)
        return dwWalk;
    const auto dwFound = static_cast<DWORD>(extends.size());
    if (dwFound == 0 && dwWalk == 0) {
        *pCount = 0;
        return 0;
    }
    // Too little room is told as for null entries: the number and 588.
    if (!pItems || *pCount < dwFound) {
        *pCount = dwFound;
        return dwWalk ? dwWalk : QM_ERROR(QMERR_BUFFER_SMALL);
    }
    for (DWORD i = 0; i < dwFound; ++i) {
        pItems[i].dwDefault = 0;
        PutFieldText(reinterpret_cast<BYTE*>(pItems[i].szName), 0, FILE_EXT_ITEM_NAME_CHARS,
                     extends[i]);
    }
    return dwWalk;
}

// --- Own slots.

DWORD CModifyFileBackupSchedule::SetTaskName(const WCHAR* pszName) {
    if (!pszName || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!IsStorableTaskName(pszName)) return QM_ERROR(QMERR_INVALID);
    DWORD dwAnswer = 0;
    const DWORD dwCode = RenameStoredTask(m_lpCommandPack, pszName, m_strTaskName, &dwAnswer);
    if (QMErrorNumber(dwAnswer) == 0) m_strTaskName = pszName;
    return dwCode;
}

DWORD CModifyFileBackupSchedule::CheckNameAndPath(std::u16string* pFolder) const {
    // The name becomes the image file's name: one that names another folder
    // or a path that does not fit would move the image.
    if (!IsStorableTaskName(m_strTaskName.c_str())) return QM_ERROR(QMERR_INVALID);
    const std::u16string folder = CopyImagePath();
    WCHAR szImagePath[MAX_PATH] = {};
    BuildImageFilePath(folder.c_str(), m_strTaskName.c_str(), szImagePath);
    if (!szImagePath[0]) return QM_ERROR(QMERR_INVALID);
    if (pFolder) *pFolder = folder;
    return 0;
}

DWORD CModifyFileBackupSchedule::SaveTask(DWORD dwFlags) {
    if (!GetSelectionBlobData() || !m_lpCommandPack || !m_pLoaded || !m_link || !m_link->IsLinked())
        return QM_ERROR(QMERR_MANAGER_GONE);
    DWORD cbSelection = 0;
    if (DWORD dwCode = HeldSelectionLength(&cbSelection)) return dwCode;
    std::u16string folder;
    if (DWORD dwCode = CheckNameAndPath(&folder)) return dwCode;
    if (dwFlags & kCheckDestination) {
        if (DWORD dwCode = CheckDestination(folder.c_str(), m_strTaskName.c_str())) return dwCode;
    }

    _EXCLUDE_LIST* pList = nullptr;
    DWORD cbList = 0;
    m_ExcludeFilter.GetListAndSize(&pList, &cbList);
    if (!pList) cbList = 0;
    const DWORD cbFilter = GetFilterBlobData() ? GetFilterBlobSize() : 0;
    const UINT64 u64Size = BackupRequestSize(QM_FILE_BACKUP_SIZE, cbSelection, cbFilter, cbList);
    if (u64Size > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
    std::unique_ptr<BYTE[]> pRecord = ZeroedBuffer(u64Size);
    if (!pRecord) return QM_ERROR(QMERR_NO_MEMORY);
    const auto cbRecord = static_cast<DWORD>(u64Size);
    // The record holds passwords: wiped on every path.
    struct Wiper {
        BYTE* p;
        size_t cb;
        ~Wiper() { SecureZeroMemory(p, cb); }
    } wiper{pRecord.get(), cbRecord};

    if (DWORD dwCode = BuildFileTaskRecord(pRecord.get(), cbRecord)) return dwCode;
    ScheduleBlock schedule;
    std::memcpy(&schedule, pRecord.get() + kScheduleAt, sizeof schedule);
    PackScheduleExtraFlags(&schedule);
    std::memcpy(pRecord.get() + kScheduleAt, &schedule, sizeof schedule);
    if (cbList) std::memcpy(pRecord.get() + cbRecord - cbList, pList, cbList);
    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    // The trigger record, the schedule options and the JSON go with it.
    if (DWORD dwCode = PackTaskRecord(pRecord.get(), cbRecord, container, &pPacked, &cbPacked))
        return dwCode;
    GUID taskId;
    std::memcpy(&taskId, pRecord.get(), sizeof taskId);
    return FinishTaskSave(m_lpCommandPack, m_link.get(), pRecord.get(), m_pLoaded.get(), [&] {
        const DWORD dwCode =
            m_lpCommandPack->SaveFileBackupTask(QM_VERSION_STAMP, pPacked, cbPacked, 0);
        if (QMErrorNumber(dwCode) == 0) FlushData2XmlFile(&taskId);
        return dwCode;
    });
}

DWORD CModifyFileBackupSchedule::BuildFileTaskRecord(BYTE* pRecord, size_t cbRecord) {
    if (!pRecord || !m_pLoaded) return 0;
    DWORD cbSelection = 0;
    if (DWORD dwCode = HeldSelectionLength(&cbSelection)) return dwCode;
    const BYTE* pFilter = GetFilterBlobData();
    const DWORD cbFilter = pFilter ? GetFilterBlobSize() : 0;
    if (cbRecord < BackupRequestSize(QM_FILE_BACKUP_SIZE, cbSelection, cbFilter, 0))
        return QM_ERROR(QMERR_INVALID);
    const BYTE* r = m_pLoaded.get();
    BYTE* w = pRecord;
    ImageLocationTexts location = CopyImageLocation();
    const DWORD dwKind = location.dwLocationFlag;
    w[kModeAt] = static_cast<BYTE>(m_dwTaskMode);
    w[kKindCodeAt] = EncodeKindInHighNibble(dwKind & 0xFF);
    DWORD dwFlags = QM_FB_FLAG_SENT_2 | QM_FB_FLAG_SENT_4;
    if (dwKind == kKindEight) dwFlags |= QM_FB_FLAG_KIND8;
    if (GetFileOptionA() == 0) dwFlags |= QM_FB_FLAG_NO_FILE_OPTION_A;
    if (GetFileOptionA() & 1) dwFlags |= QM_FB_FLAG_FILE_OPTION_A;
    if (GetFileOptionB() & 1) dwFlags |= QM_FB_FLAG_FILE_OPTION_B;
    if (GetSelectFlag() == 1) dwFlags |= QM_FB_FLAG_SELECT;
    PutU32(w, kFlagsAt, dwFlags);
    std::memcpy(w, r, kCopiedBytes);

    std::memcpy(w + kScheduleAt, &m_ScheduleBlock, sizeof m_ScheduleBlock);
    const DWORD dwType = U32At(w, kScheduleTypeAt);
    w[kModeAt] = ModeOfScheduleType(dwType, w[kModeAt]);
    DWORD dwScheduleFlags = U32At(w, kScheduleFlagsAt) & ~kScheduleFlagType2;
    if (dwType == 2) dwScheduleFlags |= kScheduleFlagType2;
    PutU32(w, kScheduleFlagsAt, dwScheduleFlags);

    PutFieldText(w, kNameAt, QM_TASK_NAME_CHARS, m_strTaskName);
    PutFieldText(w, kCommentAt, QM_COMMENT_CHARS, m_strComment);
    PutFieldText(w, kImagePasswordAt, kImagePasswordChars, location.strImagePassword);
    WCHAR szImagePath[MAX_PATH] = {};
    BuildImageFilePath(location.strImagePath.c_str(), m_strTaskName.c_str(), szImagePath);
    PutFieldText(w, kImagePathAt, MAX_PATH, szImagePath);
    PutFieldText(w, kUserAt, QM_NET_USER_CHARS, location.strAccountUser);
    PutFieldText(w, kPasswordAt, QM_NET_PASSWORD_CHARS, location.strAccountPassword);
    Wipe(location.strImagePassword);
    Wipe(location.strAccountPassword);

    GUID taskId;
    std::memcpy(&taskId, w, sizeof taskId);
    SaveEditStateDestinationToTask(&m_BackupOption,
                                   reinterpret_cast<_TASK_DESTINATION_GROUP*>(w + kDestinationAt));
    SaveTaskOptions(w + kOptionRegionAt, &m_BackupOption, &taskId);
    SaveEditStateCommandsToTask(&m_BackupOption, w);
    SaveFileTaskImageOptions(&m_BackupOption, w);
    dwFlags = U32At(w, kFlagsAt) & ~QM_FB_FLAG_SELECT;
    if (GetSelectFlag() == 1) dwFlags |= QM_FB_FLAG_SELECT;
    PutU32(w, kFlagsAt, dwFlags);

    BYTE* pSelection = w + QM_FILE_BACKUP_SIZE;
    std::memcpy(pSelection, GetSelectionBlobData(), cbSelection);
    PutU32(pSelection, QM_SELECTION_FILTER_LENGTH_AT, cbFilter);
    if (cbFilter) std::memcpy(pSelection + cbSelection, pFilter, cbFilter);
    return 0;
}

DWORD CModifyFileBackupSchedule::UpdateDestination() {
    if (!m_pLoaded || !m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    if (DWORD dwCode = CheckNameAndPath(nullptr)) return dwCode;
    ImageLocationTexts location = CopyImageLocation();
    DestinationUpdateRequest request;
    DWORD dwCode = BuildDestinationUpdate(
        m_pLoaded.get(), QM_FILE_BACKUP_SIZE, location.strImagePath, m_strTaskName,
        location.strAccountUser, location.strAccountPassword, &request);
    Wipe(location.strAccountPassword);
    Wipe(location.strImagePassword);
    if (dwCode) return dwCode;
    return SendDestinationUpdate(m_lpCommandPack, request,
                                 [this](void* pRequest) { DealFileCopyNetPathAccount(pRequest); });
}

DWORD CModifyFileBackupSchedule::QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                               DWORD dwVersion, DWORD dwMsgId, void* lpContext) {
    return QueryProgressOfType(taskId, info, QM_OPTYPE_SCHEDULE_EDITOR, dwVersion, dwMsgId,
                               lpContext);
}

DWORD CModifyFileBackupSchedule::Cancel(DWORD dwValue, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    return StopEditorWork(m_lpCommandPack, dwValue);
}

DWORD CModifyFileBackupSchedule::ArmCalcSizeThread(void* lpContext, DWORD dwMsgValue,
                                                   DWORD dwSizeFlag) {
    return ::CalcBackupSize(m_sizeThread, this,
                            static_cast<UINT64>(reinterpret_cast<uintptr_t>(lpContext)), dwMsgValue,
                            dwSizeFlag);
}

// --- The size calculation (on the size thread).

DWORD CModifyFileBackupSchedule::StartCalcSize(DWORD dwFlag) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // Copies taken under the lock the blob setters take.
    std::vector<BYTE> selection;
    std::unique_ptr<BYTE[]> pContext(new (std::nothrow) BYTE[QM_COMMON_CONTEXT_SIZE]);
    if (!pContext) return QM_ERROR(QMERR_ALLOC);
    {
        CAutoCriticalSection guard(m_blobLock);
        if (!CopySelectionBlob(selection)) return QM_ERROR(QMERR_ALLOC);
        std::memcpy(pContext.get(), m_CommonContext, QM_COMMON_CONTEXT_SIZE);
    }
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    if (DWORD dwCode = BuildFileSizeRequest(selection.data(), static_cast<DWORD>(selection.size()),
                                            pContext.get(), dwFlag, &pRequest, &cbRequest))
        return QMErrorNumber(dwCode) == QMERR_NO_MEMORY ? QM_ERROR(QMERR_ALLOC)
                                                        : QM_ERROR(QMERR_INVALID);
    return m_lpCommandPack->BackupQuery106(QM_VERSION_STAMP, pRequest.get(), cbRequest, nullptr);
}

DWORD CModifyFileBackupSchedule::QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) {
    const GUID none{};
    return QueryProgressOfType(none, *pRecord, QM_OPTYPE_CALC_SIZE, QM_VERSION_STAMP, 0, nullptr);
}

DWORD CModifyFileBackupSchedule::CancelCalcSize() {
    return CancelSizeCalculation(m_lpCommandPack, "CancelFileSizeProgress",
                                 QM_ERROR(QMERR_NO_COMMAND_PACK), QM_VERSION_STAMP,
                                 QM_OPTYPE_CALC_SIZE, 0,
                                 [](DWORD, const void*, DWORD) { return DWORD{0}; });
}

// --- IUIBackup.

DWORD CModifyFileBackupSchedule::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    if (!pOption) return QM_ERROR(QMERR_INVALID);
    // A list the filter refuses leaves the one it has.
    if (const auto* pList = static_cast<const _EXCLUDE_LIST*>(pOption->pExcludeList))
        m_ExcludeFilter.SetList(pList);
    SetFileOptionA((pOption->cFlags & kFileOptionABit) ? 1 : 0);
    SetFileOptionB((pOption->cFlags & kFileOptionBBit) ? 1 : 0);
    return CModifyFileBackupScheduleBase::SetBackupOption(pOption);
}

DWORD CModifyFileBackupSchedule::GetBackupOption(_UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = CModifyFileBackupScheduleBase::GetBackupOption(pOption)) return dwCode;
    _EXCLUDE_LIST* pList = nullptr;
    m_ExcludeFilter.GetList(&pList);
    if (pList) pOption->pExcludeList = pList;
    BYTE cFlags = pOption->cFlags & static_cast<BYTE>(~(kFileOptionABit | kFileOptionBBit));
    if (GetFileOptionA() & 1) cFlags |= kFileOptionABit;
    if (GetFileOptionB() & 1) cFlags |= kFileOptionBBit;
    pOption->cFlags = cFlags;
    return 0;
}
