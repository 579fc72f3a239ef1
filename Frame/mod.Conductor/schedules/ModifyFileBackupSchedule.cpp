/*
 * Loads a stored file backup task into the editor's mixins and writes the edited state back as one
 * record. Loading takes the fixed block first, then the selection, the filter and the exclusion
 * list, each found by the lengths of the parts before it; saving measures the same parts, lays
 * them down in the same order and sends the packed result through the command pack. The held
 * selection blob is the centre: the path list, the save and the size calculation all start from
 * it. The size calculation runs on its own thread, through the private callbacks near the end.
 */
#include "schedules/ModifyFileBackupSchedule.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileBackupRecords.h"
#include "IMatchFilter.h"
#include "base/ZeroedBuffer.h"
#include "files/FileBackupBlock.h"
#include "files/MatchFilterLoader.h"
#include "frame/RecordFields.h"
#include "schedules/FileTaskBlock.h"
#include "schedules/ScheduleEditorTail.h"

namespace {

constexpr size_t kScheduleAt = offsetof(_QM_FILE_BACKUP, schedule);
constexpr size_t kFlagsAt = offsetof(_QM_FILE_BACKUP, dwRequestFlags);
// With at least this much data, the selection's length fields can be read and subtracting the
// block size from the data length cannot wrap.
constexpr size_t kLeastTask = QM_FILE_BACKUP_SIZE + QM_SELECTION_BLOB_MIN;

constexpr BYTE kFileOptionABit = 1u << 6;  // of option byte 16
constexpr BYTE kFileOptionBBit = 1u << 7;
constexpr DWORD kCheckDestination = 1u << 1;

// The texts of an item the path list reads, within the item.
constexpr size_t kItemPathChars = (QM_SELECTION_ITEM_SIZE - QM_SELECTION_ITEM_PATH_AT) / 2;

using record_fields::PutU32;
DWORD U32At(const BYTE* p, size_t at) { return record_fields::GetU32(p, at); }
std::u16string TextWithin(const BYTE* p, size_t at, size_t cchField) {
    return record_fields::GetText(p, at, cchField);
}

}  // namespace

CModifyFileBackupSchedule::CModifyFileBackupSchedule(std::shared_ptr<CScheduleManagerLink> link)
    : Body(std::move(link), QM_FILE_BACKUP_SIZE) {
    m_sizeThread.SetOwner(this);
}

CModifyFileBackupSchedule::~CModifyFileBackupSchedule() {
    // Joined while the overrides the thread calls and the blobs they copy still exist; members and
    // bases are destroyed only after this body.
    m_sizeThread.StopAndWait();
}

ScheduleEditorParts MakeFileScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    auto* p = new (std::nothrow) CModifyFileBackupSchedule(std::move(link));
    if (!p) return {};
    // Both parts point at the same object, not at two; empty parts mean the allocation failed.
    return {p, p};
}

DWORD CModifyFileBackupSchedule::LoadTask(const void* pData, DWORD cbData) {
    // Every length is the data's own, believed only within cbData.
    if (!pData || cbData < kLeastTask) return QM_ERROR(QMERR_INVALID);
    const auto* p = static_cast<const BYTE*>(pData);
    // Taken before anything else because the flags below are read from the held copy, Loaded(),
    // and not from the caller's data.
    if (DWORD dwCode = TakeBlock(p, [](BYTE* pBlock, const BYTE* pTask) {
            CopyBackupRequestBlock(pBlock, pTask);
        }))
        return dwCode;
    LoadBlockIntoMixins();
    const DWORD dwFlags = U32At(Loaded(), kFlagsAt);
    // Gives no code: a blob that does not fit leaves the load successful. Without a held
    // selection, though, SaveTask later refuses.
    LoadBlobs(p, cbData);
    SetSelectFlag((dwFlags & QM_FB_FLAG_SELECT) ? 1 : 0);
    // Needs the selection LoadBlobs has just set, so it cannot move above that call.
    if (GetSelectFlag() == 1) FillPathListFromSelection();
    return 0;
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
    // Compared with the bytes left instead of as a sum, which could wrap. With 100 bytes behind
    // the block and a selection of 60, a filter of 30 leaves 10 for the list; a filter of 41 is
    // refused, and the selection already set stays.
    if (cbFilter > cbLeft - cbSelection) return;
    if (cbFilter) SetFilterBlob(pSelection + cbSelection, cbFilter);
    const BYTE* pList = pSelection + cbSelection + cbFilter;
    const size_t cbList = cbLeft - cbSelection - cbFilter;
    // Zero bytes left simply means no list. The upper limit guards the narrowing to DWORD below.
    if (cbList < sizeof(_EXCLUDE_LIST) || cbList > 0xFFFFFFFFu) return;
    // Copied first: the blob lies at any byte offset of the data.
    std::unique_ptr<BYTE[]> pCopy = ZeroedBuffer(cbList);
    if (!pCopy) return;
    std::memcpy(pCopy.get(), pList, cbList);
    m_ExcludeFilter.SetList(reinterpret_cast<const _EXCLUDE_LIST*>(pCopy.get()),
                            static_cast<DWORD>(cbList));
}

// The path walk keeps the engine's item buffer across items (it is zeroed
// once) and ends at the first item the engine cannot give.
void CModifyFileBackupSchedule::FillPathListFromSelection() {
    // Emptied first, so that each early return leaves no paths of an earlier selection.
    SetPathList({});
    const BYTE* pSelection = GetSelectionBlobData();
    DWORD cbSelection = 0;
    if (!pSelection || HeldSelectionLength(&cbSelection)) return;
    IMatchFilter* pEngine = LoadMatchFilterObject(QM_MATCHSTR_MODULE);
    if (!pEngine) return;
    std::vector<std::u16string> paths;
    // The stored count is capped by the blob's byte length, which bounds the loop: a count of
    // 4000000000 in a selection of 500 bytes gives at most 500 turns.
    const DWORD dwCount = std::min(U32At(pSelection, QM_SELECTION_ITEM_COUNT_AT), cbSelection);
    std::unique_ptr<BYTE[]> pItem = ZeroedBuffer(QM_SELECTION_ITEM_SIZE);
    for (DWORD i = 0; pItem && i < dwCount; ++i) {
        if (QMErrorNumber(pEngine->GetSelectionItem(pSelection, i, pItem.get())) != 0) break;
        WORD wFlags;
        std::memcpy(&wFlags, pItem.get() + QM_SELECTION_ITEM_FLAGS_AT, sizeof wFlags);
        // An item without a path is skipped and does not end the walk, so the list can be shorter
        // than the count.
        if (!(wFlags & QM_SELECTION_ITEM_PATH)) continue;
        try {
            paths.push_back(TextWithin(pItem.get(), QM_SELECTION_ITEM_PATH_AT, kItemPathChars + 1));
        } catch (const std::bad_alloc&) {
            // Leaves the loop instead of the method: the engine object is still released and the
            // paths gathered so far are kept.
            break;
        }
    }
    ReleaseEngineObjectHolder(pEngine);
    SetPathList(paths);
}

DWORD CModifyFileBackupSchedule::SaveTask(DWORD dwFlags) {
    // One code answers for four conditions: no selection, no command pack, no loaded block or no
    // link to the manager.
    if (!GetSelectionBlobData() || !m_lpCommandPack || !Loaded() || !IsLinked())
        return QM_ERROR(QMERR_MANAGER_GONE);
    DWORD cbSelection = 0;
    if (DWORD dwCode = HeldSelectionLength(&cbSelection)) return dwCode;
    std::u16string folder;
    if (DWORD dwCode = CheckNameAndPath(&folder)) return dwCode;
    // Tests bit 1 alone: flags of 2 or 3 run the destination check, 1 does not.
    if (dwFlags & kCheckDestination) {
        if (DWORD dwCode = CheckDestination(folder.c_str(), m_strTaskName.c_str())) return dwCode;
    }

    _EXCLUDE_LIST* pList = nullptr;
    DWORD cbList = 0;
    m_ExcludeFilter.GetListAndSize(&pList, &cbList);
    // Keeps the size computed below and the copy of the list in step when the filter has none.
    if (!pList) cbList = 0;
    const DWORD cbFilter = GetFilterBlobData() ? GetFilterBlobSize() : 0;
    const UINT64 u64Size = BackupRequestSize(QM_FILE_BACKUP_SIZE, cbSelection, cbFilter, cbList);
    // The sum is held in 64 bits so that a total beyond a DWORD is refused here and not cut short
    // by the cast.
    if (u64Size > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
    std::unique_ptr<BYTE[]> pRecord = ZeroedBuffer(u64Size);
    if (!pRecord) return QM_ERROR(QMERR_NO_MEMORY);
    const auto cbRecord = static_cast<DWORD>(u64Size);
    // The record holds passwords: wiped on every path.
    struct Wiper {
        BYTE* p;
        size_t cb;
        // The wiper is declared after the buffer's owner and so is destroyed before it: the bytes
        // are cleared while the memory is still held.
        ~Wiper() { SecureZeroMemory(p, cb); }
    } wiper{pRecord.get(), cbRecord};

    if (DWORD dwCode = BuildFileTaskRecord(pRecord.get(), cbRecord)) return dwCode;
    ScheduleBlock schedule;
    std::memcpy(&schedule, pRecord.get() + kScheduleAt, sizeof schedule);
    // Works on an aligned copy and changes only the outgoing record. It has to follow the build,
    // which writes the block, and precede the packing.
    PackScheduleExtraFlags(&schedule);
    std::memcpy(pRecord.get() + kScheduleAt, &schedule, sizeof schedule);
    // Placed from the end of the record: with 10000 bytes and a list of 300 it starts at 9700.
    // BuildFileTaskRecord does not write this part.
    if (cbList) std::memcpy(pRecord.get() + cbRecord - cbList, pList, cbList);
    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    // The trigger record, the schedule options and the JSON go with it.
    if (DWORD dwCode = PackTaskRecord(pRecord.get(), cbRecord, container, &pPacked, &cbPacked))
        return dwCode;
    GUID taskId;
    std::memcpy(&taskId, pRecord.get(), sizeof taskId);
    return FinishTaskSave(m_lpCommandPack, Link(), pRecord.get(), Loaded(), [&] {
        const DWORD dwCode =
            m_lpCommandPack->SaveFileBackupTask(QM_VERSION_STAMP, pPacked, cbPacked, 0);
        // The XML is flushed only once the command pack has taken the task; the code returned is
        // the save's own.
        if (QMErrorNumber(dwCode) == 0) FlushData2XmlFile(&taskId);
        return dwCode;
    });
}

DWORD CModifyFileBackupSchedule::BuildFileTaskRecord(BYTE* pRecord, size_t cbRecord) {
    if (!pRecord || !Loaded()) return 0;
    DWORD cbSelection = 0;
    if (DWORD dwCode = HeldSelectionLength(&cbSelection)) return dwCode;
    const BYTE* pFilter = GetFilterBlobData();
    const DWORD cbFilter = pFilter ? GetFilterBlobSize() : 0;
    // The list counts as 0 here because the caller adds it, so a larger buffer is accepted.
    if (cbRecord < BackupRequestSize(QM_FILE_BACKUP_SIZE, cbSelection, cbFilter, 0))
        return QM_ERROR(QMERR_INVALID);
    WriteBlockFields(pRecord, 0, true);

    BYTE* pSelection = pRecord + QM_FILE_BACKUP_SIZE;
    std::memcpy(pSelection, GetSelectionBlobData(), cbSelection);
    // Written after the copy, which brings the length stored in the selection. Were that left
    // after a change of filter, the next load would look for the exclusion list at the wrong
    // place.
    PutU32(pSelection, QM_SELECTION_FILTER_LENGTH_AT, cbFilter);
    if (cbFilter) std::memcpy(pSelection + cbSelection, pFilter, cbFilter);
    return 0;
}

DWORD CModifyFileBackupSchedule::ArmCalcSizeThread(void* lpContext, DWORD dwMsgValue,
                                                   DWORD dwSizeFlag) {
    return ::CalcBackupSize(m_sizeThread, this,
                            static_cast<UINT64>(reinterpret_cast<uintptr_t>(lpContext)), dwMsgValue,
                            dwSizeFlag);
}

DWORD CModifyFileBackupSchedule::StartCalcSize(DWORD dwFlag) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // Copies taken under the lock the blob setters take.
    std::vector<BYTE> selection;
    std::unique_ptr<BYTE[]> pContext(new (std::nothrow) BYTE[QM_COMMON_CONTEXT_SIZE]);
    if (!pContext) return QM_ERROR(QMERR_ALLOC);
    {
        // Held only for the two copies; building the request and the call to the command pack run
        // without the lock.
        CAutoCriticalSection guard(m_blobLock);
        if (!CopySelectionBlob(selection)) return QM_ERROR(QMERR_ALLOC);
        std::memcpy(pContext.get(), m_CommonContext, QM_COMMON_CONTEXT_SIZE);
    }
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    // Failures are narrowed to two codes: lack of memory becomes QMERR_ALLOC, anything else
    // QMERR_INVALID.
    if (DWORD dwCode = BuildFileSizeRequest(selection.data(), static_cast<DWORD>(selection.size()),
                                            pContext.get(), dwFlag, &pRequest, &cbRequest))
        return QMErrorNumber(dwCode) == QMERR_NO_MEMORY ? QM_ERROR(QMERR_ALLOC)
                                                        : QM_ERROR(QMERR_INVALID);
    return m_lpCommandPack->BackupQuery106(QM_VERSION_STAMP, pRequest.get(), cbRequest, nullptr);
}

DWORD CModifyFileBackupSchedule::QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) {
    const GUID none{};
    // Asks by operation type with an empty id. The record pointer must not be null, as it is
    // dereferenced at once.
    return QueryProgressOfType(none, *pRecord, QM_OPTYPE_CALC_SIZE, QM_VERSION_STAMP, 0, nullptr);
}

DWORD CModifyFileBackupSchedule::CancelCalcSize() {
    return CancelSizeCalculation(m_lpCommandPack, "CancelFileSizeProgress",
                                 QM_ERROR(QMERR_NO_COMMAND_PACK), QM_VERSION_STAMP,
                                 QM_OPTYPE_CALC_SIZE, 0,
                                 [](DWORD, const void*, DWORD) { return DWORD{0}; });
}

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
    // The base fills the record first, and the list and the two option bits are then laid over it.
    if (DWORD dwCode = CModifyFileBackupScheduleBase::GetBackupOption(pOption)) return dwCode;
    _EXCLUDE_LIST* pList = nullptr;
    m_ExcludeFilter.GetList(&pList);
    if (pList) pOption->pExcludeList = pList;
    // Both bits are cleared before being set from the held options: 0xC1 with A on and B off
    // becomes 0x41.
    BYTE cFlags = pOption->cFlags & static_cast<BYTE>(~(kFileOptionABit | kFileOptionBBit));
    if (GetFileOptionA() & 1) cFlags |= kFileOptionABit;
    if (GetFileOptionB() & 1) cFlags |= kFileOptionBBit;
    pOption->cFlags = cFlags;
    return 0;
}
