/*
 * Loads and saves a file backup task whose record is marked QM_FB_FLAG_CONTINUOUS. A load with a
 * length takes the block and the blobs behind it, one with length zero the block alone. Saving
 * builds a new record from the held block and blobs, writes the edited fields over it and submits
 * it.
 */
#include "schedules/ModifyFileNoStopBackupSchedule.h"

#include <cstring>
#include <new>

#include "FileBackupRecords.h"
#include "files/FileBackupBlock.h"
#include "frame/RecordFields.h"
#include "schedules/NoStopTaskRecord.h"

namespace {

// Offsets of the file backup record, used here on the no-stop block: both must keep the same
// layout for these two fields.
constexpr size_t kScheduleAt = offsetof(_QM_FILE_BACKUP, schedule);
constexpr size_t kFlagsAt = offsetof(_QM_FILE_BACKUP, dwRequestFlags);
constexpr DWORD kCheckDestination = 1u << 1;

}  // namespace

CModifyFileNoStopBackupSchedule::CModifyFileNoStopBackupSchedule(
    std::shared_ptr<CScheduleManagerLink> link)
    : Body(std::move(link), QM_NOSTOP_TASK_BLOCK_SIZE) {}

ScheduleEditorParts MakeFileNoStopScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    auto* p = new (std::nothrow) CModifyFileNoStopBackupSchedule(std::move(link));
    if (!p) return {};
    return {p, p};
}

// Shared by both ways of loading. It gets no length, so the caller must have made sure that a
// whole block is there.
DWORD CModifyFileNoStopBackupSchedule::LoadBlock(const void* pData) {
    if (DWORD dwCode = TakeBlock(pData, [](BYTE* pBlock, const BYTE* pTask) {
            CopyNoStopTaskBlock(pBlock, pTask);
        }))
        return dwCode;
    LoadBlockIntoMixins();
    return 0;
}

DWORD CModifyFileNoStopBackupSchedule::LoadTask(const void* pData, DWORD cbData) {
    // Zero means that no length is known, so no blobs are looked for; a save then needs a
    // selection set by other means.
    if (cbData) return LoadSizedTask(pData, cbData);
    if (!pData) return QM_ERROR(QMERR_INVALID);
    if (DWORD dwCode = LoadBlock(pData)) return dwCode;
    SetSelectFlag((record_fields::GetU32(Loaded(), kFlagsAt) & QM_FB_FLAG_SELECT) ? 1 : 0);
    return 0;
}

DWORD CModifyFileNoStopBackupSchedule::LoadSizedTask(const void* pData, DWORD cbData) {
    // Every length is the data's own, believed only within cbData.
    const auto* p = static_cast<const BYTE*>(pData);
    NoStopTaskBlobs blobs;
    const DWORD dwBlobs = NoStopTaskSelectionBlob(p, cbData, &blobs);
    // Data of exactly the block's size is refused too, since nothing would be left for a
    // selection.
    if (!p || cbData <= QM_NOSTOP_TASK_BLOCK_SIZE) return QM_ERROR(QMERR_INVALID);
    if (DWORD dwCode = LoadBlock(p)) return dwCode;
    // Blobs that cannot be read do not fail the load; the block's settings are kept without them.
    if (dwBlobs == 0) {
        SetSelectionBlob(blobs.pSelection, blobs.cbSelection);
        if (blobs.pFilter) SetFilterBlob(blobs.pFilter, blobs.cbFilter);
    }
    SetSelectFlag((record_fields::GetU32(Loaded(), kFlagsAt) & QM_FB_FLAG_SELECT) ? 1 : 0);
    return 0;
}

DWORD CModifyFileNoStopBackupSchedule::SaveTask(DWORD dwFlags) {
    if (!GetSelectionBlobData() || !m_lpCommandPack || !Loaded() || !IsLinked())
        return QM_ERROR(QMERR_MANAGER_GONE);
    DWORD cbSelection = 0;
    // Called for its verdict only: the length is not used again, but a selection that fails the
    // check stops the save.
    if (DWORD dwCode = HeldSelectionLength(&cbSelection)) return dwCode;
    std::u16string folder;
    if (DWORD dwCode = CheckNameAndPath(&folder)) return dwCode;
    if (dwFlags & kCheckDestination) {
        if (DWORD dwCode = CheckDestination(folder.c_str(), m_strTaskName.c_str())) return dwCode;
    }

    CBackupRequest request;
    const BYTE* pFilter = GetFilterBlobData();
    // Lays down the stored block and the blobs; WriteBlockFields must come later to put the edits
    // over them.
    if (DWORD dwCode = BuildNoStopTaskRecord(Loaded(), GetSelectionBlobData(),
                                             GetSelectionBlobSize(), pFilter,
                                             pFilter ? GetFilterBlobSize() : 0, &request))
        return dwCode;
    BYTE* pRecord = request.Data();
    const DWORD cbRecord = request.Size();
    // The record holds passwords: wiped on every path.
    struct Wiper {
        BYTE* p;
        size_t cb;
        // Runs before the request that owns the bytes is destroyed, as the wiper is declared after
        // it.
        ~Wiper() { SecureZeroMemory(p, cb); }
    } wiper{pRecord, cbRecord};
    // The held schedule block goes as it is: no mode by schedule type.
    WriteBlockFields(pRecord, QM_FB_FLAG_CONTINUOUS, false);
    ScheduleBlock schedule;
    std::memcpy(&schedule, pRecord + kScheduleAt, sizeof schedule);
    // Follows WriteBlockFields so that the flags are packed into the schedule that is really sent.
    PackScheduleExtraFlags(&schedule);
    std::memcpy(pRecord + kScheduleAt, &schedule, sizeof schedule);
    return SubmitNoStopTask(m_lpCommandPack, Link(), pRecord, cbRecord, [this](BYTE* pSaved) {
        GUID taskId;
        // The id is taken from the record handed to the callback, not from the one built above.
        std::memcpy(&taskId, pSaved, sizeof taskId);
        FlushData2XmlFile(&taskId);
    });
}
