// Opening a stored task in its schedule editor (slots 37-44) and the
// schedule type of a stored task (slot 32): the stored data fetched anew
// (command-pack slot 104), unpacked where allowed (203), handed to the
// editor with the destination path of the listed record and its schedule
// JSON (part 3 of the container).
#include <cstring>
#include <memory>
#include <new>

#include "IJSONBuf.h"
#include "ScheduleRecords.h"
#include "apps/ModifyExchBackupSchedule.h"
#include "apps/ModifyExchMailBackupSchedule.h"
#include "apps/ModifyOutlookMailBackupSchedule.h"
#include "apps/SQLScheduleEx.h"
#include "base/MultiPartBlob.h"
#include "frame/JSONBuf.h"
#include "frame/JsonHelpers.h"
#include "schedules/ModifyAndroidBackupSchedule.h"
#include "schedules/ModifyDiskBackupSchedule.h"
#include "schedules/ModifyFileBackupSchedule.h"
#include "schedules/ModifyFileNoStopBackupSchedule.h"
#include "schedules/ScheduleManager.h"

namespace {

// The categories whose unpacked data gets bit 0 of its flag word set.
constexpr BYTE kFlaggedCategories[] = {0, 1, 2, 4, 5, 7};

// The rows in slot order: maker, unpack, path written, size passed, JSON
// handed over, the error when the editor cannot be made.
constexpr ScheduleEditorRow kRows[kEditorRows] = {
    {37, &MakeDiskScheduleEditor, true, true, true, true, QMERR_DISK_EDITOR_NOT_MADE},    // disk
    {38, &MakeFileScheduleEditor, true, true, true, true, QMERR_EDITOR_NOT_MADE},  // file
    {39, &MakeExchScheduleEditor, false, true, true, true, QMERR_EDITOR_NOT_MADE},  // Exchange database
    {40, &MakeExchMailScheduleEditor, false, true, true, true, QMERR_EDITOR_NOT_MADE},  // Exchange mailbox
    {41, &MakeOutlookMailScheduleEditor, false, true, true, true, QMERR_EDITOR_NOT_MADE},  // Outlook mail
    {42, &MakePhoneScheduleEditor, true, true, true, false, QMERR_EDITOR_NOT_MADE},  // phone
    // The continuous row passes the size so that the editor's load bounds
    // the blobs behind its block by it.
    {43, &MakeFileNoStopScheduleEditor, true, false, true, false, QMERR_EDITOR_NOT_MADE},  // continuous file
    {44, &MakeSqlScheduleEditor, false, true, true, true, QMERR_EDITOR_NOT_MADE},  // SQL Server
};

std::unique_ptr<BYTE[]> BufferOf(size_t cb) {
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[cb ? cb : 1]());
}

bool IsPacked(const _QM_TASK_INFO_& record) {
    const DWORD dwFlags = record.dwFlags;
    return (dwFlags & QM_TASK_FLAG_PACKED) && !(dwFlags & QM_TASK_FLAG_BIT31);
}

// Part 3 of the container in (data, size); error 12 without one (an empty
// part counts as none), 626 when its copy cannot be had.
DWORD CopySchedulePart(const BYTE* pData, DWORD cbData, std::unique_ptr<BYTE[]>& pPart,
                       DWORD* pcbPart) {
    CMultiPartBlob blob;
    if (DWORD dwCode = blob.Load(pData, cbData)) return dwCode;
    DWORD cbPart = 0;
    if (!blob.GetPart(MULTIPART_TAG_EXTRA, nullptr, &cbPart) || cbPart == 0)
        return QM_ERROR(QMERR_NO_SCHEDULE_PART);
    pPart = BufferOf(cbPart);
    if (!pPart) return QM_ERROR(QMERR_ALLOC);
    if (!blob.GetPart(MULTIPART_TAG_EXTRA, pPart.get(), &cbPart))
        return QM_ERROR(QMERR_NO_SCHEDULE_PART);
    *pcbPart = cbPart;
    return 0;
}

// Hands part 3 of the container to the editor's IUIBackup slot 20: its
// result, 9 for a missing argument, 12 without a part 3, 626 when a buffer
// cannot be had, 1 when the JSON buffer keeps another length.
DWORD PassScheduleJson(IUIBackup* pBackup, const BYTE* pData, DWORD cbData) {
    if (!pBackup || !pData) return QM_ERROR(QMERR_BAD_ARGUMENT);
    std::unique_ptr<BYTE[]> pPart;
    DWORD cbPart = 0;
    if (DWORD dwCode = CopySchedulePart(pData, cbData, pPart, &cbPart)) return dwCode;
    if (cbPart > 0x7FFFFFFFu) return QM_ERROR(QMERR_ALLOC);
    IJSONBuf* pJson = CreateJSONBuf(0);
    if (!pJson) return QM_ERROR(QMERR_ALLOC);
    DWORD dwCode = 0;
    if (pJson->SetData(pPart.get(), static_cast<int>(cbPart)) != static_cast<int>(cbPart))
        dwCode = QM_ERROR(QMERR_FAILED);
    else
        dwCode = pBackup->SetScheduleJson(pJson);
    pJson->Release();
    return dwCode;
}

// wcsncpy of the record's 272-character path over the data's path field:
// the characters up to the first zero, the rest of the field zero.
void WriteDestinationPath(BYTE* pData, const _QM_TASK_INFO_& record) {
    BYTE* pField = pData + QM_TASK_DATA_PATH_OFFSET;
    const BYTE* pPath = reinterpret_cast<const BYTE*>(&record.imageLocation.szPath);
    std::memset(pField, 0, QM_TASK_DATA_PATH_CHARS * sizeof(WCHAR));
    for (DWORD i = 0; i < QM_TASK_DATA_PATH_CHARS; ++i) {
        WCHAR c;
        std::memcpy(&c, pPath + i * sizeof c, sizeof c);
        if (!c) break;
        std::memcpy(pField + i * sizeof c, &c, sizeof c);
    }
}

}  // namespace

const ScheduleEditorRow* ScheduleEditorRowOf(DWORD dwSlot) {
    if (dwSlot < kFirstEditorSlot || dwSlot >= kFirstEditorSlot + kEditorRows) return nullptr;
    return &kRows[dwSlot - kFirstEditorSlot];
}

std::array<ScheduleEditorMaker, kEditorRows> DefaultEditorMakers() {
    std::array<ScheduleEditorMaker, kEditorRows> makers{};
    for (DWORD i = 0; i < kEditorRows; ++i) makers[i] = kRows[i].pfnMake;
    return makers;
}

void CScheduleManager::SetEditorMaker(DWORD dwSlot, ScheduleEditorMaker pfnMake) {
    if (!ScheduleEditorRowOf(dwSlot)) return;
    CAutoCriticalSection guard(m_listLock);
    m_EditorMakers[dwSlot - kFirstEditorSlot] = pfnMake;
}

std::shared_ptr<CScheduleManagerLink> CScheduleManager::EditorLink() {
    CAutoCriticalSection guard(m_listLock);
    if (!m_pEditorLink) {
        try {
            m_pEditorLink = std::make_shared<CScheduleManagerLink>(this);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return m_pEditorLink;
}

DWORD CScheduleManager::UnpackTaskContainer(const BYTE* pData, DWORD cbData,
                                            const _QM_TASK_INFO_& record,
                                            std::unique_ptr<BYTE[]>& pOut, DWORD* pcbOut) {
    std::unique_ptr<BYTE[]> pWork = BufferOf(QM_TASK_UNPACK_WORK_SIZE);
    if (!pWork) return QM_ERROR(QMERR_ALLOC);
    const DWORD dwCode = m_lpCommandPack->ScheduleOp203(pData, cbData, pWork.get(),
                                                        QM_TASK_UNPACK_WORK_SIZE, QM_VERSION_STAMP);
    if (dwCode != 0) return dwCode;
    DWORD dwLength;
    std::memcpy(&dwLength, pWork.get(), sizeof dwLength);
    // The length is the back end's word: never more than its work buffer holds.
    if (dwLength > QM_TASK_MOST_UNPACKED) return QM_ERROR(QMERR_INVALID);
    pOut = BufferOf(dwLength);
    if (!pOut) return QM_ERROR(QMERR_ALLOC);
    std::memcpy(pOut.get(), pWork.get() + sizeof dwLength, dwLength);
    const BYTE cCategory = record.cCategory;
    bool bFlagged = false;
    for (BYTE c : kFlaggedCategories) bFlagged |= c == cCategory;
    if (bFlagged && dwLength >= QM_TASK_DATA_FLAGS_OFFSET + sizeof(DWORD))
        pOut[QM_TASK_DATA_FLAGS_OFFSET] |= 1;
    *pcbOut = dwLength;
    return 0;
}

DWORD CScheduleManager::FetchTaskData(const _QM_TASK_INFO_& record, bool bUnpack,
                                      std::unique_ptr<BYTE[]>& pData, DWORD* pcb) {
    // The stored size is the back end's word: bounded before anything is fetched.
    const DWORD dwStored = record.dwContainerSize;
    if (dwStored < QM_STORED_TASK_HEADER_SIZE || dwStored > QM_MOST_STORED_TASK_SIZE)
        return QM_ERROR(QMERR_INVALID);
    pData = BufferOf(dwStored);
    if (!pData) return QM_ERROR(QMERR_ALLOC);
    const CommandHeader header{QM_VERSION_STAMP, dwStored};
    const DWORD dwCode = m_lpCommandPack->OpenTaskForEdit(&header, &record, pData.get(), 0);
    if (dwCode != 0) return dwCode;
    *pcb = dwStored - QM_STORED_TASK_HEADER_SIZE;
    if (!bUnpack || !IsPacked(record)) return 0;
    std::unique_ptr<BYTE[]> pUnpacked;
    DWORD cbUnpacked = 0;
    if (DWORD dwUnpack = UnpackTaskContainer(pData.get(), *pcb, record, pUnpacked, &cbUnpacked))
        return dwUnpack;
    pData = std::move(pUnpacked);
    *pcb = cbUnpacked;
    return 0;
}

DWORD CScheduleManager::OpenEditor(DWORD dwSlot, const GUID* pTaskId, IScheduleEditor** ppEditor) {
    if (!pTaskId || !ppEditor || !m_lpCommandPack) return QM_ERROR(QMERR_BAD_ARGUMENT);
    *ppEditor = nullptr;
    const ScheduleEditorRow& row = *ScheduleEditorRowOf(dwSlot);
    ScheduleEditorMaker pfnMake;
    {
        CAutoCriticalSection guard(m_listLock);
        pfnMake = m_EditorMakers[dwSlot - kFirstEditorSlot];
    }
    if (!pfnMake) return NotBuilt();
    auto pRecord = std::make_unique<_QM_TASK_INFO_>();
    if (DWORD dwCode = CopyTaskRecord(pTaskId, pRecord.get())) return dwCode;

    std::unique_ptr<BYTE[]> pData;
    DWORD cbData = 0;
    if (DWORD dwCode = FetchTaskData(*pRecord, row.bUnpack, pData, &cbData)) return dwCode;
    // The editor reads its fixed layout from the data: refused when shorter.
    const DWORD cbLeast =
        row.bWritePath ? QM_TASK_DATA_LEAST : QM_TASK_DATA_LEAST_CONTINUOUS;
    if (cbData < cbLeast) return QM_ERROR(QMERR_INVALID);

    std::shared_ptr<CScheduleManagerLink> link = EditorLink();
    const ScheduleEditorParts parts = link ? pfnMake(std::move(link)) : ScheduleEditorParts{};
    if (!parts.pEditor) return QMMakeResult(__LINE__, row.dwMakeError);
    DWORD dwCode = parts.pEditor->Init(m_lpCommandPack, nullptr);
    if (dwCode == 0) {
        if (PFN_UI_CALLBACK pfn = m_pfnCallback.load(std::memory_order_acquire))
            parts.pEditor->SetCallBack(pfn);
        if (row.bWritePath) WriteDestinationPath(pData.get(), *pRecord);
        dwCode = parts.pEditor->LoadTask(pData.get(), row.bPassSize ? cbData : 0);
    }
    if (dwCode != 0) {
        parts.pEditor->Release();
        return dwCode;
    }
    // A schedule that cannot be handed over leaves the editor's own.
    if (row.bPassJson) PassScheduleJson(parts.pBackup, pData.get(), cbData);
    *ppEditor = parts.pEditor;
    return 0;
}

DWORD CScheduleManager::OpenModifyDiskBackupSchedule(const GUID* pTaskId,
                                                     IScheduleEditor** ppEditor) {
    return OpenEditor(37, pTaskId, ppEditor);
}
DWORD CScheduleManager::OpenModifyFileBackupSchedule(const GUID* pTaskId,
                                                     IScheduleEditor** ppEditor) {
    return OpenEditor(38, pTaskId, ppEditor);
}
DWORD CScheduleManager::OpenModifyExchBackupSchedule(const GUID* pTaskId,
                                                     IScheduleEditor** ppEditor) {
    return OpenEditor(39, pTaskId, ppEditor);
}
DWORD CScheduleManager::OpenModifyExchMailBackupSchedule(const GUID* pTaskId,
                                                         IScheduleEditor** ppEditor) {
    return OpenEditor(40, pTaskId, ppEditor);
}
DWORD CScheduleManager::OpenModifyOutlookMailBackupSchedule(const GUID* pTaskId,
                                                            IScheduleEditor** ppEditor) {
    return OpenEditor(41, pTaskId, ppEditor);
}
DWORD CScheduleManager::OpenModifyAndroidBackupSchedule(const GUID* pTaskId,
                                                        IScheduleEditor** ppEditor) {
    return OpenEditor(42, pTaskId, ppEditor);
}
DWORD CScheduleManager::OpenModifyFileNoStopBackupSchedule(const GUID* pTaskId,
                                                           IScheduleEditor** ppEditor) {
    return OpenEditor(43, pTaskId, ppEditor);
}
DWORD CScheduleManager::OpenModifySQLExSchedule(const GUID* pTaskId, IScheduleEditor** ppEditor) {
    return OpenEditor(44, pTaskId, ppEditor);
}

DWORD CScheduleManager::GetTaskScheduleType(const GUID* pTaskId) {
    if (!pTaskId || !m_lpCommandPack) return 0;
    auto pRecord = std::make_unique<_QM_TASK_INFO_>();
    if (CopyTaskRecord(pTaskId, pRecord.get()) != 0) return 0;
    std::unique_ptr<BYTE[]> pData;
    DWORD cbData = 0;
    if (FetchTaskData(*pRecord, true, pData, &cbData) != 0) return 0;
    std::unique_ptr<BYTE[]> pPart;
    DWORD cbPart = 0;
    if (CopySchedulePart(pData.get(), cbData, pPart, &cbPart) != 0 || cbPart > 0x7FFFFFFFu)
        return 0;
    JsonDocument doc;
    ParseJsonText(doc, reinterpret_cast<const WCHAR*>(pPart.get()), static_cast<int>(cbPart));
    DWORD dwType = 0;
    if (!JsonGetInt(doc[u"scheme"][0][u"scheduletype"], &dwType)) return 0;
    return dwType;
}
