// CModifyExchBackupScheduleBase<I, K>: the one body of the schedule editors
// of stored application backup tasks (Exchange databases, Exchange
// mailboxes; the Outlook mail editor can take it over its own record): it
// loads the stored record and its filter blob into the mixins of the
// backup object's chain, renames the stored task, moves its destination,
// follows and stops the back end's work (operation type 20) and saves the
// task rebuilt from the loaded record and the mixins (BuildTask), packed
// with the device trigger and the schedule JSON, through the class's save
// slot (SubmitTaskData) and the shared editor tail. The class supplies its
// type id, MapBackupType, SubmitTaskData and SetStoredFilter.
//
// I is the editor's interface (IScheduleEditor first); K names the browse
// level, the kind's own level over the backup mixin (K::Top; the Outlook
// editor's mail slots and size thread) and the record (K::Record(): its
// size and where its fields from 9,709 on lie, with the image-option pair of
// its kind).
//
// Chain: K::Top < CUIBackupImpl < CBuildNetworkImpl < CExchangeFilter < the
// browse level (with CUIImageImpl) < CUICommonImpl < I.
//
// Thread promises: one GUI thread drives the editor; the loaded record has
// no lock. The kept filter blob is copied once per save under the filter
// lock, so the save's size and the bytes it appends agree. Only the queued
// progress query and the class's size thread run elsewhere. Records hold
// passwords: the copies made here are wiped, nothing logs them.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ExchangeBackupRecords.h"
#include "StringUtil.h"
#include "apps/AppBackupRecord.h"
#include "apps/CExchangeFilter.h"
#include "apps/FilterBlobCopy.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"
#include "base/MultiPartBlob.h"
#include "base/ZeroedBuffer.h"
#include "files/FileBackupSteps.h"
#include "frame/TaskConverters.h"
#include "schedules/ScheduleEditorTail.h"
#include "schedules/ScheduleManagerLink.h"

// Where an application editor's record keeps what moved with its area.
struct AppEditorRecordTraits {
    DWORD cbRecord;          // the record without its filter blob
    size_t flagWordAt;       // u32, bit 0: location kind 8
    size_t imagePasswordAt;  // 64 characters
    size_t commentAt;        // 1,024 characters
    void (*pfnLoadImageOptions)(const void* pTask, void* pOption);
    void (*pfnSaveImageOptions)(const void* pOption, void* pTask);
};

inline constexpr AppEditorRecordTraits kExchangeEditorTraits = {
    QM_EXCHANGE_BACKUP_SIZE,
    offsetof(_QM_EXCHANGE_BACKUP, dwExchangeFlags),
    offsetof(_QM_EXCHANGE_BACKUP, szImagePassword),
    offsetof(_QM_EXCHANGE_BACKUP, szComment),
    &LoadExchangeScheduleImageOptions,
    &SaveExchangeScheduleImageOptions,
};
inline constexpr AppEditorRecordTraits kExchangeMailEditorTraits = {
    QM_EXCHANGE_BACKUP_EX_SIZE,
    kExchangeEditorTraits.flagWordAt,
    kExchangeEditorTraits.imagePasswordAt,
    kExchangeEditorTraits.commentAt,
    &LoadExchangeScheduleImageOptions,
    &SaveExchangeScheduleImageOptions,
};

// The byte 9117 and bit 2 of the schedule flag word a held backup type
// gives (the editors' one table): -1 where the class stays as it was.
int AppEditorTypeClass(DWORD dwType, bool* pbFlagBit2);

// The chain under the body of kind K over interface I.
template <class I, class K>
using AppEditorChain = typename K::template Top<
    CUIBackupImpl<CBuildNetworkImpl<CExchangeFilter<typename K::template Browse<CUICommonImpl<I>>>>>>;

// A kind with no level of its own over the backup mixin.
template <class B>
using NoEditorLevel = B;

template <class I, class K>
class CModifyExchBackupScheduleBase : public AppEditorChain<I, K> {
public:
    using Base = AppEditorChain<I, K>;

    DWORD GetType() override { return I::kTypeId; }  // slot 6
    // slot 7: UpdateDestination.
    DWORD Execute(DWORD, DWORD, void*) override { return UpdateDestination(); }
    // slot 15: QueryProgress.
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override {
        return QueryProgress(taskId, info, dwVersion, dwMsgId, lpContext);
    }

    DWORD LoadTask(const void* pData, DWORD cbData) override;  // slot 29
    DWORD SetTaskName(const WCHAR* pszName) override;          // slot 30
    DWORD SaveTask(DWORD dwFlags) override;                    // slot 31
    DWORD UpdateDestination() override;                        // slot 32
    DWORD QueryProgress(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion, DWORD dwMsgId,
                        void* lpContext) override {  // slot 33
        return this->QueryProgressOfType(taskId, info, QM_OPTYPE_SCHEDULE_EDITOR, dwVersion,
                                         dwMsgId, lpContext);
    }
    DWORD Cancel(DWORD dwValue) override {  // slot 34
        if (!this->m_lpCommandPack) return kCancelNoPack;
        return StopEditorWork(this->m_lpCommandPack, dwValue);
    }

    // The class's hooks: the backup type of a variant (0-3; any other 38),
    // the save slot, the setter the stored filter goes to.
    virtual DWORD MapBackupType(DWORD dwVariant) = 0;
    virtual DWORD SubmitTaskData(const void* pData, DWORD cbData) = 0;
    virtual DWORD SetStoredFilter(BYTE* pBlob, DWORD cbBlob) = 0;
    // The saved record in `pRecord` (zeroed by the caller, room for the
    // record and the kept filter): the loaded record's bytes 0-5719, the
    // mixins' state, then the filter. Nothing happens without a buffer or a
    // loaded record.
    void BuildTask(BYTE* pRecord) {
        std::vector<BYTE> filter;
        if (!CopyKeptFilter(filter)) return;
        BuildTaskWith(pRecord, filter);
        SecureZeroMemory(filter.data(), filter.size());
    }

    // The record as loaded (null before LoadTask).
    const BYTE* LoadedRecord() const { return m_pLoaded.get(); }

    CModifyExchBackupScheduleBase(const CModifyExchBackupScheduleBase&) = delete;
    CModifyExchBackupScheduleBase& operator=(const CModifyExchBackupScheduleBase&) = delete;

protected:
    static constexpr DWORD kCancelNoPack = 0x0F117245;

    explicit CModifyExchBackupScheduleBase(std::shared_ptr<CScheduleManagerLink> link)
        : m_link(std::move(link)) {}
    ~CModifyExchBackupScheduleBase() override {
        if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), K::Record().cbRecord);
    }

    // BuildTask with the filter given (a copy of the kept one): an editor
    // whose record carries more of the loaded record overrides it.
    virtual void BuildTaskWith(BYTE* pRecord, const std::vector<BYTE>& filter);
    // The loaded record for the class's own slots to change (null before
    // LoadTask).
    BYTE* EditedRecord() { return m_pLoaded.get(); }
    // A copy of the kept filter blob, as kept (empty without one); false
    // when no room can be had.
    bool CopyKeptFilter(std::vector<BYTE>& out) const {
        CAutoCriticalSection guard(this->m_filterLock);
        return this->CopyFilterBlob(out);
    }

private:
    void LoadTaskIntoBackupOption();
    void LoadDestination();
    void LoadStoredFilter(const BYTE* pBlob, DWORD cbLeft);

    std::shared_ptr<CScheduleManagerLink> m_link;  // the opening manager; not owned
    std::unique_ptr<BYTE[]> m_pLoaded;             // K::Record().cbRecord bytes; owned
};

namespace app_editor {

constexpr size_t kNameAt = offsetof(_QM_EXCHANGE_BACKUP, szTaskName);
constexpr size_t kScheduleAt = offsetof(_QM_EXCHANGE_BACKUP, schedule);
constexpr size_t kScheduleFlagsAt = offsetof(_QM_EXCHANGE_BACKUP, schedule.dwFlags);
constexpr size_t kBackupTypeAt = offsetof(_QM_EXCHANGE_BACKUP, schedule.dwKind);
constexpr size_t kLocationAt = offsetof(_QM_EXCHANGE_BACKUP, location);
constexpr size_t kImagePathAt = offsetof(_QM_EXCHANGE_BACKUP, imageLocation.szPath);
constexpr size_t kUserAt = offsetof(_QM_EXCHANGE_BACKUP, imageLocation.szUserName);
constexpr size_t kPasswordAt = offsetof(_QM_EXCHANGE_BACKUP, imageLocation.szPassword);
constexpr size_t kGroupAt = offsetof(_QM_EXCHANGE_BACKUP, destination);
constexpr size_t kKindCodeAt = offsetof(_QM_EXCHANGE_BACKUP, cLocationKindCode);
constexpr size_t kClassAt = offsetof(_QM_EXCHANGE_BACKUP, cTypeClass);
constexpr size_t kCopiedBytes = QM_TASK_IMAGE_PATH_AT;  // taken from the loaded record
constexpr size_t kImagePasswordChars = 64;
constexpr DWORD kFlagKind8 = 1u << 0;
constexpr DWORD kScheduleFlagBit2 = 1u << 2;
constexpr DWORD kKindKeepFolder = 6;
constexpr DWORD kKindEight = 8;
constexpr DWORD kCheckDestination = 1u << 1;

// A text field read within it, cut to what a field of its width holds.
inline std::u16string FieldText(const BYTE* p, size_t at, size_t cchField) {
    return RecordText(p, at, cchField - 1);
}
inline void Wipe(std::u16string& text) {
    std::fill(text.begin(), text.end(), u'\0');
}

}  // namespace app_editor

// --- Loading.

template <class I, class K>
DWORD CModifyExchBackupScheduleBase<I, K>::LoadTask(const void* pData, DWORD cbData) {
    using namespace app_editor;
    const DWORD cbRecord = K::Record().cbRecord;
    if (!pData) return 0x02717245;
    // The record is read whole: shorter data is no task of this kind.
    if (cbData < cbRecord) return QM_ERROR(QMERR_INVALID);
    const auto* p = static_cast<const BYTE*>(pData);
    std::unique_ptr<BYTE[]> pLoaded(new (std::nothrow) BYTE[cbRecord]);
    if (!pLoaded) return 0x02E17008;
    std::memcpy(pLoaded.get(), p, cbRecord);
    if (m_pLoaded) SecureZeroMemory(m_pLoaded.get(), cbRecord);
    m_pLoaded = std::move(pLoaded);
    const BYTE* r = m_pLoaded.get();

    ScheduleBlock block;
    std::memcpy(&block, r + kScheduleAt, sizeof block);
    Base::SetScheduleBlock(&block);
    LoadTaskIntoBackupOption();
    const BYTE cClass = r[kClassAt];
    const std::u16string name = FieldText(r, kNameAt, QM_TASK_NAME_CHARS);
    Base::SetTaskNameAndMode(name.c_str(), nullptr, cClass, cClass, QM_VERSION_STAMP, 0, nullptr);
    const std::u16string comment = FieldText(r, K::Record().commentAt, QM_COMMENT_CHARS);
    Base::SetComment(comment.c_str());
    ScheduleExtra extra{};
    DecodeScheduleBits(r + kScheduleAt, &extra);
    this->SetScheduleExtra(&extra);
    LoadDestination();
    LoadStoredFilter(p + cbRecord, cbData - cbRecord);
    return 0;
}

template <class I, class K>
void CModifyExchBackupScheduleBase<I, K>::LoadTaskIntoBackupOption() {
    using namespace app_editor;
    const BYTE* r = m_pLoaded.get();
    GUID taskId;
    std::memcpy(&taskId, r, sizeof taskId);
    auto option = std::make_unique<_UI_BACKUP_OPTION>();
    LoadTaskDestinationToEditState(reinterpret_cast<const _TASK_DESTINATION_GROUP*>(r + kGroupAt),
                                   option.get());
    LoadTaskOptions(option.get(), r + kLocationAt, &taskId);
    LoadTaskCommandsToEditState(r, option.get());
    K::Record().pfnLoadImageOptions(r, option.get());
    Base::SetBackupOption(option.get());
    SecureZeroMemory(option.get(), sizeof *option);
}

template <class I, class K>
void CModifyExchBackupScheduleBase<I, K>::LoadDestination() {
    using namespace app_editor;
    const BYTE* r = m_pLoaded.get();
    const DWORD dwKindCode = MapCompressionCode(r[kKindCodeAt]);
    const std::u16string path = RecordText(r, kImagePathAt, QM_NET_PATH_FIELD_CHARS - 1);
    WCHAR szFolder[QM_NET_PATH_FIELD_CHARS] = {};
    GetImageParentPath(path.c_str(), szFolder, TRUE, dwKindCode == kKindKeepFolder);
    const bool bKind8 = (AppRecordU32(r, K::Record().flagWordAt) & kFlagKind8) != 0;
    const DWORD dwKind = bKind8 ? kKindEight : dwKindCode;
    std::u16string user = FieldText(r, kUserAt, QM_NET_USER_CHARS);
    std::u16string password = FieldText(r, kPasswordAt, QM_NET_PASSWORD_CHARS);
    std::u16string imagePassword = FieldText(r, K::Record().imagePasswordAt, kImagePasswordChars);
    this->SetImageLocation(szFolder, user.c_str(), password.c_str(), dwKind);
    this->SetImagePassword(u"", imagePassword.c_str());
    Wipe(password);
    Wipe(imagePassword);
}

// The blob behind the record, when its header and its end offset lie within
// the data; else no filter is kept and a save waits for the GUI's.
template <class I, class K>
void CModifyExchBackupScheduleBase<I, K>::LoadStoredFilter(const BYTE* pBlob, DWORD cbLeft) {
    if (!FilterBlobFits(pBlob, cbLeft)) return;
    const DWORD cbBlob = ReadFilterHeader(pBlob).dwEnd;
    // A copy: the setter writes the count and the magic into its argument.
    std::vector<BYTE> copy;
    try {
        copy.assign(pBlob, pBlob + cbBlob);
    } catch (const std::bad_alloc&) {
        return;
    }
    SetStoredFilter(copy.data(), cbBlob);
}

// --- Own slots.

template <class I, class K>
DWORD CModifyExchBackupScheduleBase<I, K>::SetTaskName(const WCHAR* pszName) {
    if (!pszName || !this->m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The name becomes the image file's: one that cannot be is not sent.
    if (!IsStorableTaskName(pszName)) return QM_ERROR(QMERR_INVALID);
    DWORD dwAnswer = 0;
    const DWORD dwCode =
        RenameStoredTask(this->m_lpCommandPack, pszName, this->m_strTaskName, &dwAnswer);
    // A rename in other letter case is taken too: the next save writes it.
    if (QMErrorNumber(dwCode) == 0) this->m_strTaskName = pszName;
    return dwCode;
}

template <class I, class K>
DWORD CModifyExchBackupScheduleBase<I, K>::SaveTask(DWORD dwFlags) {
    using namespace app_editor;
    std::vector<BYTE> filter;
    if (!this->m_lpCommandPack || !m_link || !m_link->IsLinked() || !m_pLoaded ||
        !this->GetFilterBlob())
        return 0x073172A6;
    // The name and the folder make the image path: refused before anything
    // is sent when they would put the image elsewhere or do not fit.
    const std::u16string folder = this->CopyImagePath();
    WCHAR szImagePath[MAX_PATH];
    if (!ComposeImageFilePath(folder.c_str(), this->m_strTaskName.c_str(), szImagePath))
        return QM_ERROR(QMERR_INVALID);
    if (dwFlags & kCheckDestination) {
        if (DWORD dwCode = this->CheckDestination(folder.c_str(), this->m_strTaskName.c_str()))
            return dwCode;
    }
    // One copy of the blob gives both the size and the bytes appended.
    if (!CopyKeptFilter(filter)) return 0x08417008;
    const UINT64 u64Size = UINT64{K::Record().cbRecord} + KeptFilterLength(filter.data());
    std::unique_ptr<BYTE[]> pRecord = ZeroedBuffer(u64Size);
    if (!pRecord) return 0x08417008;
    const auto cbRecord = static_cast<DWORD>(u64Size);
    // The record holds passwords: wiped on every path.
    struct Wiper {
        BYTE* p;
        size_t cb;
        ~Wiper() { SecureZeroMemory(p, cb); }
    } wiper{pRecord.get(), cbRecord};
    BuildTaskWith(pRecord.get(), filter);
    SecureZeroMemory(filter.data(), filter.size());

    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    if (DWORD dwCode =
            this->PackTaskRecord(pRecord.get(), cbRecord, container, &pPacked, &cbPacked))
        return dwCode;
    return FinishTaskSave(this->m_lpCommandPack, m_link.get(), pRecord.get(), m_pLoaded.get(),
                          [&] { return SubmitTaskData(pPacked, cbPacked); });
}

template <class I, class K>
void CModifyExchBackupScheduleBase<I, K>::BuildTaskWith(BYTE* pRecord,
                                                        const std::vector<BYTE>& filter) {
    using namespace app_editor;
    if (!pRecord || !m_pLoaded) return;
    const AppEditorRecordTraits& traits = K::Record();
    const BYTE* r = m_pLoaded.get();
    BYTE* w = pRecord;
    ImageLocationTexts location = this->CopyImageLocation();
    w[kClassAt] = static_cast<BYTE>(this->m_dwTaskMode);
    w[kKindCodeAt] = EncodeKindInHighNibble(location.dwLocationFlag & 0xFF);
    SetAppRecordU32(w, traits.flagWordAt, location.dwLocationFlag == kKindEight ? kFlagKind8 : 0);
    std::memcpy(w, r, kCopiedBytes);
    std::memcpy(w + kScheduleAt, &this->m_ScheduleBlock, sizeof this->m_ScheduleBlock);

    const DWORD dwType = AppRecordU32(w, kBackupTypeAt);
    DWORD dwScheduleFlags = AppRecordU32(w, kScheduleFlagsAt) & ~kScheduleFlagBit2;
    if (dwType != MapBackupType(0)) {
        bool bBit2 = false;
        const int nClass = AppEditorTypeClass(dwType, &bBit2);
        if (nClass >= 0) w[kClassAt] = static_cast<BYTE>(nClass);
        if (bBit2) dwScheduleFlags |= kScheduleFlagBit2;
    }
    SetAppRecordU32(w, kScheduleFlagsAt, dwScheduleFlags);

    PutRecordText(w, kNameAt, QM_TASK_NAME_CHARS, this->m_strTaskName.c_str());
    PutRecordText(w, traits.commentAt, QM_COMMENT_CHARS, this->m_strComment.c_str());
    PutRecordText(w, traits.imagePasswordAt, kImagePasswordChars,
                  location.strImagePassword.c_str());
    WCHAR szImagePath[MAX_PATH] = {};
    BuildImageFilePath(location.strImagePath.c_str(), this->m_strTaskName.c_str(), szImagePath);
    PutRecordText(w, kImagePathAt, MAX_PATH, szImagePath);
    PutRecordText(w, kUserAt, QM_NET_USER_CHARS, location.strAccountUser.c_str());
    PutRecordText(w, kPasswordAt, QM_NET_PASSWORD_CHARS, location.strAccountPassword.c_str());
    Wipe(location.strImagePassword);
    Wipe(location.strAccountPassword);

    GUID taskId;
    std::memcpy(&taskId, w, sizeof taskId);
    SaveEditStateDestinationToTask(&this->m_BackupOption,
                                   reinterpret_cast<_TASK_DESTINATION_GROUP*>(w + kGroupAt));
    SaveTaskOptions(w + kLocationAt, &this->m_BackupOption, &taskId);
    SaveEditStateCommandsToTask(&this->m_BackupOption, w);
    traits.pfnSaveImageOptions(&this->m_BackupOption, w);
    AppendKeptFilter(filter.empty() ? nullptr : filter.data(), w + traits.cbRecord);
}

template <class I, class K>
DWORD CModifyExchBackupScheduleBase<I, K>::UpdateDestination() {
    using namespace app_editor;
    if (!m_pLoaded || !this->m_lpCommandPack) return 0x0D017245;
    ImageLocationTexts location = this->CopyImageLocation();
    WCHAR szImagePath[MAX_PATH];
    DWORD dwCode = 0;
    DestinationUpdateRequest request;
    if (!ComposeImageFilePath(location.strImagePath.c_str(), this->m_strTaskName.c_str(),
                              szImagePath))
        dwCode = QM_ERROR(QMERR_INVALID);
    else
        dwCode = BuildDestinationUpdate(
            m_pLoaded.get(), K::Record().cbRecord, location.strImagePath, this->m_strTaskName,
            location.strAccountUser, location.strAccountPassword, &request);
    Wipe(location.strAccountPassword);
    Wipe(location.strImagePassword);
    if (dwCode) return dwCode;
    return SendDestinationUpdate(this->m_lpCommandPack, request, [this](void* pRequest) {
        this->DealFileCopyNetPathAccount(pRequest);
    });
}
