#include "files/NSBackup.h"

#include <cstring>
#include <memory>
#include <new>

#include "Platform.h"
#include "TaskInfo.h"
#include "base/BackupTaskSummary.h"
#include "frame/TaskConverters.h"

namespace {

constexpr size_t kImagePathAt = offsetof(_QM_FILE_BACKUP, imageLocation.szPath);
constexpr size_t kCloudPrefixChars = 6;  // "Cloud\"

// The codes this object gives where they are fixed.
constexpr DWORD kExecuteNoPack = QMMakeResult(0x8D, QMERR_NO_COMMAND_PACK);
constexpr DWORD kExecuteNoSelection = QMMakeResult(0xA0, QMERR_NO_FILE_SELECTION);
constexpr DWORD kExecuteNoMemory = QMMakeResult(0xB5, QMERR_NO_MEMORY);
constexpr DWORD kFillTaskInfoNone = QMMakeResult(0x13A, QMERR_FAILED);
constexpr FileBackupSlotCodes kCodes = {
    QMMakeResult(0x28, QMERR_NO_TASK_CHOSEN),  QMMakeResult(0x35, QMERR_BUFFER_SMALL),
    QMMakeResult(0x6C, QMERR_NO_COMMAND_PACK), QMMakeResult(0x1CD, QMERR_NO_COMMAND_PACK),
    QMMakeResult(0x1D3, QMERR_ALLOC),          QMMakeResult(0x1EB, QMERR_NO_COMMAND_PACK),
    QMMakeResult(0x192, QMERR_INVALID),        QMMakeResult(0x196, QMERR_INVALID),
    QMMakeResult(0x1C2, QMERR_INVALID),
};

static_assert(kExecuteNoPack == 0x8D17305 && kExecuteNoSelection == 0xA01724E &&
              kExecuteNoMemory == 0xB517008 && kCodes.dwTaskInfoNoMode == 0x2817253 &&
              kCodes.dwTaskInfoSmall == 0x351724C && kCodes.dwTaskInfoNoPack == 0x6C17305 &&
              kCodes.dwSizeNoPack == 0x1CD17305 && kCodes.dwSizeNoMemory == 0x1D317272 &&
              kCodes.dwCancelSizeNoPack == 0x1EB17305 && kCodes.dwLocationNull == 0x19217245 &&
              kCodes.dwLocationBad == 0x19617245 && kCodes.dwImagePathNull == 0x1C217245);

// Whether an image path begins with "Cloud\", in any letter case.
bool IsCloudPath(const BYTE* pPath) {
    static constexpr char16_t kPrefix[] = u"cloud\\";
    for (size_t i = 0; i < kCloudPrefixChars; ++i) {
        WCHAR c;
        std::memcpy(&c, pPath + i * sizeof c, sizeof c);
        if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c + (u'a' - u'A'));
        if (c != kPrefix[i]) return false;
    }
    return true;
}

// A text of the request into a field of the task record at any offset:
// at most N - 1 characters, terminated, the rest of the field zero.
template <size_t N>
void CopyTextField(BYTE* pRecord, size_t recordAt, const BYTE* pRequest, size_t requestAt) {
    WCHAR text[N];
    std::memcpy(text, pRequest + requestAt, sizeof text);
    const size_t cch = WideLengthBounded(text, N - 1);
    std::memset(text + cch, 0, (N - cch) * sizeof(WCHAR));
    std::memcpy(pRecord + recordAt, text, sizeof text);
}

}  // namespace

CUINSBackup::CUINSBackup() : CFileBackupCommon(kCodes) {
    // The held block's own defaults; the level's schedule block is left as
    // the level starts it (until SetScheduleBlock).
    m_Held.schedule.dwValue0 = QM_NS_BACKUP_SCHEDULE_KIND;
    m_Held.schedule.dwKind = QM_NS_BACKUP_KIND;
    m_Held.cCompression = QM_NS_BACKUP_COMPRESSION;
    m_Held.location.dwValue = QM_FB_LOCATION_VALUE_DEFAULT;
}

CUINSBackup::~CUINSBackup() {
    StopSizeThread();
}

DWORD CUINSBackup::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return kExecuteNoPack;
    // Every Execute sends a new request, whatever task was chosen.
    m_dwTaskValueA = 0;
    m_dwTaskMode = 0;
    if (!GetSelectionBlobData() || GetSelectionBlobSize() == 0) return kExecuteNoSelection;
    // A blob whose own length lies is refused before anything is freed or
    // allocated.
    if (GetSelectionBlobLength(GetSelectionBlobData(), GetSelectionBlobSize(), nullptr))
        return kExecuteNoSelection;
    m_request.Reset();
    std::unique_ptr<BYTE[]> pArea(new (std::nothrow) BYTE[QM_NS_BACKUP_HELD_SIZE]());
    if (!pArea) return kExecuteNoMemory;
    std::memcpy(pArea.get(), &m_Held, sizeof m_Held);
    const BackupRequestParts parts =
        BackupRequestPartsOf(*this, pArea.get(), QM_NS_BACKUP_HELD_SIZE);
    if (DWORD dwCode = m_request.Build(parts))
        return QMErrorNumber(dwCode) == QMERR_NO_MEMORY ? kExecuteNoMemory : dwCode;
    const GUID taskId = QM_NS_BACKUP_TASK_ID;
    _QM_FILE_BACKUP* pBlock = m_request.Block();
    CompleteFileBackupBlock(pBlock, FileBlockCompletionOf(*this, taskId, m_CommonContext));
    // File option A does not count here; the request says it is continuous.
    pBlock->dwRequestFlags =
        (pBlock->dwRequestFlags | QM_FB_FLAG_FILE_OPTION_A | QM_FB_FLAG_CONTINUOUS) &
        ~QM_FB_FLAG_NO_FILE_OPTION_A;
    if (IsCloudPath(m_request.Data() + kImagePathAt))
        pBlock->dwSplitSize = QM_NS_BACKUP_CLOUD_SPLIT;

    const DWORD dwCode = m_lpCommandPack->StartNSBackup(QM_VERSION_STAMP, m_request.Data(),
                                                        m_request.Size(), nullptr);
    return FinishNewTaskStart(dwCode, taskId);
}

DWORD CUINSBackup::FillTaskInfo(void* pTaskRecord) {
    if (!m_request.Data()) return kFillTaskInfoNone;
    if (!pTaskRecord) return QM_ERROR(QMERR_INVALID);
    const BYTE* pRequest = m_request.Data();
    FillBackupTaskSummary(pRequest, pTaskRecord, m_request.RecordedSize());
    auto* pRecord = static_cast<BYTE*>(pTaskRecord);
    CopyTextField<sizeof(_QM_FILE_BACKUP::szImagePassword) / sizeof(WCHAR)>(
        pRecord, offsetof(_QM_TASK_INFO_, szImagePassword), pRequest,
        offsetof(_QM_FILE_BACKUP, szImagePassword));
    CopyTextField<QM_COMMENT_CHARS>(pRecord, offsetof(_QM_TASK_INFO_, szComment), pRequest,
                                    offsetof(_QM_FILE_BACKUP, szComment));
    return 0;
}

DWORD CUINSBackup::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    if (DWORD dwCode = Base::SetBackupOption(pOption)) return dwCode;
    return StoreBackupOptionFields(m_BackupOption);
}
