/*
 * Carries a stored file-backup task between the raw byte block it was loaded as and the editing
 * state of the base classes. LoadBlockIntoMixins spreads the block over the base's setters;
 * WriteBlockFields lays the edited state over a copy of the block's front part, so the block has
 * to stay loaded until saving is done. The file group and extension lists come from the base or
 * from walks of the selection blob, as the loaded task's flags decide. UpdateDestination and
 * SetTaskName go to the back end through the command pack.
 */
#include "schedules/FileScheduleEditorBody.h"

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
#include "schedules/ScheduleEditorTail.h"

namespace {

// The loaded block and the record being written are plain byte buffers, so their fields are
// reached by offset. The offsets follow the record's declaration: a changed layout there moves
// loading and saving together.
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

constexpr DWORD kSourceFromSelection = 1u << 0;
constexpr DWORD kSourceGroupFile = 1u << 3;
constexpr DWORD kScheduleFlagType2 = 1u << 2;
constexpr DWORD kKindKeepFolder = 6;
constexpr DWORD kKindEight = 8;

// The texts of an item the lists read, within the item.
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
    // Adding 32 takes 'A' (65) to 'a' (97). Other letters compare as they are, so two names that
    // differ only in the case of an accented letter count as different.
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

template <class Base>
CFileScheduleEditorBody<Base>::~CFileScheduleEditorBody() {
    // The block holds the account password and the image password as readable text.
    // SecureZeroMemory is used because the compiler may drop an ordinary fill just before the
    // memory is freed. m_cbBlock has to match the size of the held block.
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), m_cbBlock);
}

// --- Loading.

template <class Base>
void CFileScheduleEditorBody<Base>::LoadBlockIntoMixins() {
    const BYTE* r = m_pLoaded.get();
    if (!r) return;
    // Copied into a local because a byte buffer promises no alignment for this type at the
    // schedule's offset.
    ScheduleBlock block;
    std::memcpy(&block, r + kScheduleAt, sizeof block);
    Base::SetScheduleBlock(&block);
    LoadTaskIntoBackupOption();
    const BYTE cMode = r[kModeAt];
    const std::u16string name = TextWithin(r, kNameAt, QM_TASK_NAME_CHARS);
    Base::SetTaskNameAndMode(name.c_str(), nullptr, cMode, cMode, QM_VERSION_STAMP, 0, nullptr);
    const std::u16string comment = TextWithin(r, kCommentAt, QM_COMMENT_CHARS);
    this->SetComment(comment.c_str());
    const DWORD dwFlags = U32At(r, kFlagsAt);
    // Both options load as 0 or 1. Saving an unedited task therefore sets either the option A bit
    // or its "no" counterpart, not neither.
    this->SetFileOptionA((dwFlags & QM_FB_FLAG_FILE_OPTION_A) ? 1 : 0);
    this->SetFileOptionB((dwFlags & QM_FB_FLAG_FILE_OPTION_B) ? 1 : 0);
    ScheduleExtra extra{};
    DecodeScheduleBits(r + kScheduleAt, &extra);
    this->SetScheduleExtra(&extra);
    LoadDestination();
}

// Gathers the destination, options, commands and image options in one struct, so the base receives
// them complete rather than piece by piece. It needs a loaded block and does not test for one;
// LoadBlockIntoMixins has done so before the call.
template <class Base>
void CFileScheduleEditorBody<Base>::LoadTaskIntoBackupOption() {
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
    Base::SetBackupOption(&option);
    Base::SetBackupOption(&option);
    SecureZeroMemory(&option, sizeof option);
}

template <class Base>
void CFileScheduleEditorBody<Base>::LoadDestination() {
    const BYTE* r = m_pLoaded.get();
    const DWORD dwKindCode = MapCompressionCode(r[kKindCodeAt]);
    WCHAR szPath[QM_NET_PATH_FIELD_CHARS] = {};
    const std::u16string path = TextWithin(r, kImagePathAt, MAX_PATH);
    WStrCopyN(szPath, QM_NET_PATH_FIELD_CHARS, path.c_str());
    WCHAR szFolder[QM_NET_PATH_FIELD_CHARS] = {};
    // The record stores the path of the image file while the editor works with its folder.
    // WriteBlockFields joins folder and task name again when saving.
    GetImageParentPath(szPath, szFolder, TRUE, dwKindCode == kKindKeepFolder);
    // Kind 8 is told by a flag bit of its own, which wins over the kind byte. A byte that maps to
    // 6 with the flag set is shown as 8, while the folder above was still worked out by the 6.
    const DWORD dwKind = (U32At(r, kFlagsAt) & QM_FB_FLAG_KIND8) ? kKindEight : dwKindCode;
    std::u16string user = TextWithin(r, kUserAt, QM_NET_USER_CHARS);
    std::u16string password = TextWithin(r, kPasswordAt, QM_NET_PASSWORD_CHARS);
    std::u16string imagePassword = TextWithin(r, kImagePasswordAt, kImagePasswordChars);
    this->SetImageLocation(szFolder, user.c_str(), password.c_str(), dwKind);
    this->SetImagePassword(nullptr, imagePassword.c_str());
    Wipe(password);
    Wipe(imagePassword);
}

// --- Saving.

template <class Base>
void CFileScheduleEditorBody<Base>::WriteBlockFields(BYTE* pRecord, DWORD dwExtraFlags,
                                                     bool bModeByScheduleType) {
    // Gives no code back: without a record or a loaded block nothing is written and the caller is
    // not told, so the caller has to make sure of both.
    if (!pRecord || !m_pLoaded) return;
    const BYTE* r = m_pLoaded.get();
    BYTE* w = pRecord;
    ImageLocationTexts location = this->CopyImageLocation();
    const DWORD dwKind = location.dwLocationFlag;
    w[kModeAt] = static_cast<BYTE>(this->m_dwTaskMode);
    w[kKindCodeAt] = EncodeKindInHighNibble(dwKind & 0xFF);
    DWORD dwFlags = QM_FB_FLAG_SENT_2 | QM_FB_FLAG_SENT_4 | dwExtraFlags;
    if (dwKind == kKindEight) dwFlags |= QM_FB_FLAG_KIND8;
    // Option A has three outcomes: 0 sets the "no" bit, an odd value sets the option bit, and
    // another even value such as 2 sets neither. Option B has no "no" bit.
    if (this->GetFileOptionA() == 0) dwFlags |= QM_FB_FLAG_NO_FILE_OPTION_A;
    if (this->GetFileOptionA() & 1) dwFlags |= QM_FB_FLAG_FILE_OPTION_A;
    if (this->GetFileOptionB() & 1) dwFlags |= QM_FB_FLAG_FILE_OPTION_B;
    if (this->GetSelectFlag() == 1) dwFlags |= QM_FB_FLAG_SELECT;
    PutU32(w, kFlagsAt, dwFlags);
    std::memcpy(w, r, kCopiedBytes);

    // Follows the copy of the loaded block, so the edited schedule wins wherever the two cover the
    // same bytes.
    std::memcpy(w + kScheduleAt, &this->m_ScheduleBlock, sizeof this->m_ScheduleBlock);
    if (bModeByScheduleType) {
        // Read from the edited schedule just copied in, not from the loaded one. Type 3 stores
        // mode 1, while a type such as 4 keeps the mode byte already in the record.
        const DWORD dwType = U32At(w, kScheduleTypeAt);
        w[kModeAt] = ModeOfScheduleType(dwType, w[kModeAt]);
        // Cleared before it is set again, so a task changed from type 2 to another type does not
        // keep the bit.
        DWORD dwScheduleFlags = U32At(w, kScheduleFlagsAt) & ~kScheduleFlagType2;
        if (dwType == 2) dwScheduleFlags |= kScheduleFlagType2;
        PutU32(w, kScheduleFlagsAt, dwScheduleFlags);
    }

    PutFieldText(w, kNameAt, QM_TASK_NAME_CHARS, this->m_strTaskName);
    PutFieldText(w, kCommentAt, QM_COMMENT_CHARS, this->m_strComment);
    PutFieldText(w, kImagePasswordAt, kImagePasswordChars, location.strImagePassword);
    WCHAR szImagePath[MAX_PATH] = {};
    // The same join of folder and task name as in CheckNameAndPath. An empty result is not refused
    // here but written as an empty path, so that check belongs before a save.
    BuildImageFilePath(location.strImagePath.c_str(), this->m_strTaskName.c_str(), szImagePath);
    PutFieldText(w, kImagePathAt, MAX_PATH, szImagePath);
    PutFieldText(w, kUserAt, QM_NET_USER_CHARS, location.strAccountUser);
    PutFieldText(w, kPasswordAt, QM_NET_PASSWORD_CHARS, location.strAccountPassword);
    Wipe(location.strImagePassword);
    Wipe(location.strAccountPassword);

    GUID taskId;
    // The id lies in the record's first bytes and arrived with the copied front part, so this read
    // has to come after the copy.
    std::memcpy(&taskId, w, sizeof taskId);
    SaveEditStateDestinationToTask(&this->m_BackupOption,
                                   reinterpret_cast<_TASK_DESTINATION_GROUP*>(w + kDestinationAt));
    SaveTaskOptions(w + kOptionRegionAt, &this->m_BackupOption, &taskId);
    SaveEditStateCommandsToTask(&this->m_BackupOption, w);
    SaveFileTaskImageOptions(&this->m_BackupOption, w);
    // Read back from the record instead of reusing the local value, so bits the option savers
    // above may have stored in this word survive. The select bit is worked out afresh, and the
    // caller's extra flags are put in again in case they were lost on the way.
    dwFlags = U32At(w, kFlagsAt) & ~QM_FB_FLAG_SELECT;
    if (this->GetSelectFlag() == 1) dwFlags |= QM_FB_FLAG_SELECT;
    PutU32(w, kFlagsAt, dwFlags | dwExtraFlags);
}

// --- The selection walks.

template <class Base>
DWORD CFileScheduleEditorBody<Base>::HeldSelectionLength(DWORD* pcbLength) const {
    if (DWORD dwCode = GetSelectionBlobLength(this->GetSelectionBlobData(),
                                              this->GetSelectionBlobSize(), pcbLength)) {
        // Only a missing blob keeps its own code; other failures to get the length are all told as
        // QMERR_INVALID.
        return QMErrorNumber(dwCode) == QMERR_NO_SELECTION_BLOB ? dwCode : QM_ERROR(QMERR_INVALID);
    }
    return 0;
}

// Calls `visit` once per item, in the blob's order, and stops at the first item the engine fails
// to give. The visitor is handed one buffer that is reused for the next item, so it has to copy
// what it wants to keep. Items visited before a failure stay visited: a list gathered that way may
// be partial when the result is not 0.
template <class Base>
template <class Visit>
DWORD CFileScheduleEditorBody<Base>::WalkSelection(Visit&& visit) {
    const BYTE* pSelection = this->GetSelectionBlobData();
    if (!pSelection) return QM_ERROR(QMERR_INVALID);
    DWORD cbSelection = 0;
    if (HeldSelectionLength(&cbSelection)) return QM_ERROR(QMERR_INVALID);
    IMatchFilter* pEngine = LoadMatchFilterObject(QM_MATCHSTR_MODULE);
    if (!pEngine) return QM_ERROR(QMERR_NO_SELECTION_ENGINE);
    // No item takes less than a byte of the blob: a larger count lies.
    const DWORD dwCount = std::min(U32At(pSelection, QM_SELECTION_ITEM_COUNT_AT), cbSelection);
    // The engine object is held from here on and has to be released at the end, so a failure sets
    // the result and leaves the loop instead of returning.
    std::unique_ptr<BYTE[]> pItem = ZeroedBuffer(QM_SELECTION_ITEM_SIZE);
    DWORD dwResult = pItem ? 0 : QM_ERROR(QMERR_NO_MEMORY);
    for (DWORD i = 0; dwResult == 0 && i < dwCount; ++i) {
        // Cleared for each item, so a shorter text is not followed by remains of the item before
        // it.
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

// Lists each group name once, in the order of first appearance and in the spelling met first:
// items with "Docs", "DOCS" and "Music" give "Docs" and "Music". Items without a group name are
// passed over.
template <class Base>
DWORD CFileScheduleEditorBody<Base>::ListSelectionGroups(std::vector<std::u16string>& groups) {
    groups.clear();
    bool bNoRoom = false;
    const DWORD dwCode = WalkSelection([&](const BYTE* pItem) {
        std::u16string name =
            TextWithin(pItem, QM_SELECTION_ITEM_GROUP_AT, QM_SELECTION_ITEM_GROUP_CHARS);
        if (name.empty() || bNoRoom) return;
        for (const std::u16string& known : groups)
            if (SameIgnoringAsciiCase(known, name)) return;
        try {
            // A failing push_back is caught inside the visitor and only noted, since an exception
            // leaving it would bypass the engine's release at the end of WalkSelection. Later
            // items are then skipped.
            groups.push_back(std::move(name));
        } catch (const std::bad_alloc&) {
            bNoRoom = true;
        }
    });
    if (dwCode) return dwCode;
    return bNoRoom ? QM_ERROR(QMERR_NO_MEMORY) : 0;
}

template <class Base>
DWORD CFileScheduleEditorBody<Base>::ListSelectionExtends(const WCHAR* pszGroup,
                                                      std::vector<std::u16string>& extends) {
    extends.clear();
    if (!pszGroup) return QM_ERROR(QMERR_INVALID);
    // Cut to the longest name an item's group field can hold with its terminator, which also
    // bounds the read of the caller's text.
    const std::u16string group(pszGroup,
                               WideLengthBounded(pszGroup, QM_SELECTION_ITEM_GROUP_CHARS - 1));
    bool bNoRoom = false;
    const DWORD dwCode = WalkSelection([&](const BYTE* pItem) {
        if (bNoRoom) return;
        const std::u16string name =
            TextWithin(pItem, QM_SELECTION_ITEM_GROUP_AT, QM_SELECTION_ITEM_GROUP_CHARS);
        if (!SameIgnoringAsciiCase(name, group)) return;
        try {
            // Unlike the group names, extensions are not compared with those already listed: one
            // that occurs twice in the group appears twice.
            extends.push_back(
                TextWithin(pItem, QM_SELECTION_ITEM_EXTENSION_AT, kItemExtensionChars + 1));
        } catch (const std::bad_alloc&) {
            bNoRoom = true;
        }
    });
    if (dwCode) return dwCode;
    return bNoRoom ? QM_ERROR(QMERR_NO_MEMORY) : 0;
}

// The selection is the source only when bit 0 of the task flags is set and bit 3 is clear. Flags
// of 1 choose the selection; 0, 8 and 9 leave the lists to the base, as does having no loaded
// block.
template <class Base>
bool CFileScheduleEditorBody<Base>::ListsFromSelection() const {
    if (!m_pLoaded) return false;
    const DWORD dwSource = U32At(m_pLoaded.get(), kSourceFlagsAt);
    return (dwSource & kSourceFromSelection) && !(dwSource & kSourceGroupFile);
}

template <class Base>
DWORD CFileScheduleEditorBody<Base>::GetFileGroups(DWORD* pCount, FILE_EXT_GROUP_ENTRY* pGroups) {
    QM_LOG(1, "[Conductor] ModifyFileBackupSchedule GetFileExtGroups entry");
    if (!ListsFromSelection()) {
        QM_LOG(1, "[Conductor] ModifyFileBackupSchedule GetFileExtGroups from the group file");
        return Base::GetFileGroups(pCount, pGroups);
    }
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    if (!this->GetSelectionBlobData()) return QM_ERROR(QMERR_INVALID);
    std::vector<std::u16string> groups;
    // One walk to count; a second, with an engine object of its own, to fill.
    DWORD dwCode = ListSelectionGroups(groups);
    // Null entries ask for the number. With 3 groups and room for 2, *pCount becomes 3 and the
    // answer is the buffer-small code, with no entry written.
    if (dwCode == 0 && (!pGroups || *pCount < groups.size())) {
        *pCount = static_cast<DWORD>(groups.size());
        dwCode = QM_ERROR(QMERR_BUFFER_SMALL);
    } else if (dwCode == 0) {
        dwCode = ListSelectionGroups(groups);
        // Tested again because the second walk's list, not the first one's, decides how many
        // entries are written.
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

template <class Base>
DWORD CFileScheduleEditorBody<Base>::GetFileExtends(const WCHAR* pszGroup, DWORD* pCount,
                                                FILE_EXT_ITEM* pItems) {
    if (!ListsFromSelection())
        return Base::GetFileExtends(pszGroup, pCount, pItems);
    if (!pszGroup || !pCount) return QM_ERROR(QMERR_INVALID);
    if (!this->GetSelectionBlobData()) return QM_ERROR(QMERR_INVALID);
    std::vector<std::u16string> extends;
    const DWORD dwWalk = ListSelectionExtends(pszGroup, extends);
    // Only these two codes end the call at once. After another failure, such as an item the engine
    // could not give, the extensions gathered so far are still handed out and the walk's code is
    // returned with them.
    if (QMErrorNumber(dwWalk) == QMERR_NO_SELECTION_ENGINE ||
        QMErrorNumber(dwWalk) == QMERR_INVALID)
        return dwWalk;
    const auto dwFound = static_cast<DWORD>(extends.size());
    // A group without extensions is a success with the number 0, even when the caller passed no
    // entries.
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

// Renames the stored task in the back end. RenameStoredTask gives two codes: the held name follows
// dwAnswer and changes only when its error number is 0, while the caller receives the returned
// one.
template <class Base>
DWORD CFileScheduleEditorBody<Base>::SetTaskName(const WCHAR* pszName) {
    if (!pszName || !this->m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!IsStorableTaskName(pszName)) return QM_ERROR(QMERR_INVALID);
    DWORD dwAnswer = 0;
    const DWORD dwCode = RenameStoredTask(this->m_lpCommandPack, pszName, this->m_strTaskName, &dwAnswer);
    if (QMErrorNumber(dwAnswer) == 0) this->m_strTaskName = pszName;
    return dwCode;
}

template <class Base>
DWORD CFileScheduleEditorBody<Base>::CheckNameAndPath(std::u16string* pFolder) const {
    // The name becomes the image file's name: one that names another folder
    // or a path that does not fit would move the image.
    if (!IsStorableTaskName(this->m_strTaskName.c_str())) return QM_ERROR(QMERR_INVALID);
    const std::u16string folder = this->CopyImagePath();
    WCHAR szImagePath[MAX_PATH] = {};
    BuildImageFilePath(folder.c_str(), this->m_strTaskName.c_str(), szImagePath);
    // An empty buffer after the join means there is no usable image path. *pFolder is written only
    // once both tests have passed.
    if (!szImagePath[0]) return QM_ERROR(QMERR_INVALID);
    if (pFolder) *pFolder = folder;
    return 0;
}

// Sends only the destination of the task, built from the loaded block together with the edited
// folder, name and account. Name and path are checked first, so a refused name never reaches the
// back end.
template <class Base>
DWORD CFileScheduleEditorBody<Base>::UpdateDestination() {
    if (!m_pLoaded || !this->m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    if (DWORD dwCode = CheckNameAndPath(nullptr)) return dwCode;
    ImageLocationTexts location = this->CopyImageLocation();
    DestinationUpdateRequest request;
    DWORD dwCode = BuildDestinationUpdate(
        m_pLoaded.get(), m_cbBlock, location.strImagePath, this->m_strTaskName,
        location.strAccountUser, location.strAccountPassword, &request);
    // Done before the result is tested, so the failing return passes through here as well.
    Wipe(location.strAccountPassword);
    Wipe(location.strImagePassword);
    if (dwCode) return dwCode;
    // SendDestinationUpdate is a plain function, so the lambda lends it this object's own account
    // handling for the request.
    return SendDestinationUpdate(this->m_lpCommandPack, request,
                                 [this](void* pRequest) { this->DealFileCopyNetPathAccount(pRequest); });
}

// Adds the schedule editor's operation type to the common query; the other arguments pass through
// unchanged.
template <class Base>
DWORD CFileScheduleEditorBody<Base>::QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                               DWORD dwVersion, DWORD dwMsgId, void* lpContext) {
    return this->QueryProgressOfType(taskId, info, QM_OPTYPE_SCHEDULE_EDITOR, dwVersion, dwMsgId,
                               lpContext);
}

// Only the first argument counts: it goes to StopEditorWork, and the other two are ignored.
template <class Base>
DWORD CFileScheduleEditorBody<Base>::Cancel(DWORD dwValue, DWORD, void*) {
    if (!this->m_lpCommandPack) return QM_ERROR(QMERR_INVALID);
    return StopEditorWork(this->m_lpCommandPack, dwValue);
}

// The template's bodies are in this .cpp, so other sources can link only against the
// instantiations named here. A further editor interface needs its own line.
template class CFileScheduleEditorBody<FileEditorChain<IModifyFileBackupSchedule>>;
template class CFileScheduleEditorBody<FileEditorChain<IModifyFileNoStopBackupSchedule>>;
