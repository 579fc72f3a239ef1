/*
 * Gathers a file restore's settings over several calls and turns them into one request for the
 * back end. The setters write the target and option bits into m_Held, while the image, version and
 * selection come from the base levels. Execute completes a copy of m_Held, appends the selection
 * blob and sends both as one buffer. GetTaskInfo reads the same held state, so it does not depend
 * on an earlier Execute.
 */
#include "files/FileRestore.h"

#include <cstring>
#include <new>
#include <string>

#include "ProgressInfo.h"
#include "StringUtil.h"
#include "files/FileRestoreSummary.h"
#include "files/ImageSourceBlock.h"
#include "files/RestoreSlots.h"

namespace {

// The target path field holds 272 characters: a path of 260 keeps its
// terminator there.
constexpr size_t kTargetPathChars = 260;
// Keeps the low 23 bits of the tick count, which so starts again at zero after 8,388,607: 0x800005
// becomes 5.
constexpr DWORD kElapsedMask = 0x7FFFFF;

}  // namespace

CUIFileRestore::~CUIFileRestore() {
    DropRequest();
}

void CUIFileRestore::DropRequest() {
    // Needs m_cbRequest to still hold the buffer's size, so that field is zeroed last.
    if (m_pRequest) std::memset(m_pRequest.get(), 0, m_cbRequest);
    m_pRequest.reset();
    m_cbRequest = 0;
}

DWORD CUIFileRestore::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return QMMakeResult(0x052, QMERR_NO_COMMAND_PACK);
    const BYTE* pBlob = GetSelectionBlobData();
    if (!pBlob) return QMMakeResult(0x056, QMERR_NO_RESTORE_SELECTION);
    // The blob names its own length; one that claims more than it holds
    // would be read past its end.
    DWORD cbBlob = 0;
    if (!SelectionBlobLength(pBlob, GetSelectionBlobSize(), &cbBlob)) {
        QM_LOG(1, "[Conductor] FileRestore Execute: selection blob length refused");
        return QM_ERROR(QMERR_INVALID);
    }

    // The checks above come first so that a refusal keeps the earlier request; from here on it is
    // gone, even if the allocation fails.
    DropRequest();
    const size_t cbRequest = sizeof(_QM_FILE_RESTORE) + size_t{cbBlob};
    if (cbRequest > 0xFFFFFFFFu) return QMMakeResult(0x061, QMERR_NO_MEMORY);
    std::unique_ptr<BYTE[]> pRequest(new (std::nothrow) BYTE[cbRequest]());
    if (!pRequest) return QMMakeResult(0x061, QMERR_NO_MEMORY);

    // Working on a copy keeps the image fields, elapsed ticks and derived bits out of m_Held, so
    // the next Execute starts from the setters' values.
    _QM_FILE_RESTORE record = m_Held;
    const bool bFilled = CompleteRequestRecord(record);
    std::memcpy(pRequest.get(), &record, sizeof record);
    std::memset(&record, 0, sizeof record);
    // The unfinished record is already in the buffer, target password included, so that copy is
    // zeroed as well.
    if (!bFilled) {
        std::memset(pRequest.get(), 0, sizeof record);
        return QMMakeResult(0x061, QMERR_NO_MEMORY);
    }
    // Copies only the length the blob names for itself; bytes held beyond it are not sent.
    std::memcpy(pRequest.get() + sizeof record, pBlob, cbBlob);
    m_pRequest = std::move(pRequest);
    m_cbRequest = static_cast<DWORD>(cbRequest);
    QM_LOG(1, "[Conductor] StartFileRestore size %u", m_cbRequest);
    const DWORD dwCode =
        m_lpCommandPack->StartFileRestore(QM_VERSION_STAMP, m_pRequest.get(), m_cbRequest, 0);
    QM_LOG(1, "[Conductor] StartFileRestore result 0x%x", dwCode);
    return dwCode;
}

bool CUIFileRestore::CompleteRequestRecord(_QM_FILE_RESTORE& record) {
    // Read before FillImageSource gets the record: the options are rebuilt from this value,
    // whatever the fill leaves in the field.
    const DWORD dwHeld = record.source.dwOptions;
    DWORD dwKind = 0;
    if (!FillImageSource(record.source, &dwKind)) return false;
    WCHAR szName[QM_IMAGE_NAME_CHARS] = {};
    GetImageName(szName);
    PutTextField(record.source.szImageName, FieldView(szName));
    record.source.cKindCode = EncodeKindInHighNibble(dwKind & 0xFFu);
    DWORD dwOptions = dwHeld | QM_FILE_RESTORE_BIT3;
    if (GetSelectFlag() != 0) dwOptions |= QM_FILE_RESTORE_SELECTED;
    // The image's id decides this bit both ways, so its held value does not count; the id must be
    // filled in by now.
    if (std::memcmp(&record.source.imageGuid, &QM_CONTINUOUS_BACKUP_TASK_ID, sizeof(GUID)) == 0)
        dwOptions |= QM_FILE_RESTORE_CONTINUOUS;
    else
        dwOptions &= ~QM_FILE_RESTORE_CONTINUOUS;
    constexpr DWORD kLowBits = (1u << QM_FILE_RESTORE_ELAPSED_SHIFT) - 1;
    // Comes after the flags, because it replaces everything from the shift upwards with the
    // elapsed ticks.
    dwOptions = (dwOptions & kLowBits) |
                ((GetElapsedTicks() & kElapsedMask) << QM_FILE_RESTORE_ELAPSED_SHIFT);
    record.source.dwOptions = dwOptions;
    return true;
}

DWORD CUIFileRestore::GetTaskInfo(void* pOut, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    const std::vector<std::u16string>& groups = GetSelectedGroupNames();
    const UINT64 cbNeeded = DiskFileRestoreInfoSize(groups.size());
    if (cbNeeded > 0xFFFFFFFFu) return QM_ERROR(QMERR_INVALID);
    if (!pOut || *pSize < cbNeeded) {
        *pSize = static_cast<DWORD>(cbNeeded);
        return QMMakeResult(0x031, QMERR_BUFFER_SMALL);
    }
    std::u16string path;
    try {
        // Copied before any output is written, so running out of memory leaves pOut and *pSize
        // untouched.
        path = CopyImagePath();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    *pSize = static_cast<DWORD>(cbNeeded);
    const DWORD dwOptions = m_Held.source.dwOptions;
    const std::u16string_view target = (dwOptions & QM_FILE_RESTORE_BIT2)
                                           ? std::u16string_view()
                                           : FieldView(m_Held.target.szPath);
    WriteFileRestoreSummary(static_cast<BYTE*>(pOut), path, SelectedVersion(), target,
                            (dwOptions & QM_FILE_RESTORE_BIT4) != 0, groups);
    return 0;
}

DWORD CUIFileRestore::SetRestoreTarget(const WCHAR* pszPath, const WCHAR* pszUser,
                                       const WCHAR* pszPassword, DWORD dwKind) {
    // Stored before the check, so the kind stays set even when the target is refused.
    StoreLocationFlag(dwKind);
    // A path of 260 characters keeps its terminator in the 272-character field.
    if (DWORD dwCode = CheckRestoreTarget(
            pszPath, pszUser, pszPassword, kTargetPathChars + 1,
            {QMMakeResult(0x0A8, QMERR_INVALID), QMMakeResult(0x0AC, QMERR_INVALID),
             QMMakeResult(0x0B0, QMERR_INVALID)}))
        return dwCode;
    _UI_NET_PATH& target = m_Held.target;
    PutTextField(target.szPath, pszPath, kTargetPathChars + 1);
    // A null user name or password leaves the one held from an earlier call.
    if (pszUser) PutTextField(target.szUserName, pszUser);
    if (pszPassword) PutTextField(target.szPassword, pszPassword);
    return 0;
}

DWORD CUIFileRestore::QueryImagePath(WCHAR* pOut, DWORD* pSize) {
    return QueryImagePathInto(pOut, pSize, QMMakeResult(0x0C3, QMERR_BUFFER_SMALL));
}

DWORD CUIFileRestore::SetRestoreTargetPath(const WCHAR* pszPath) {
    // Does not touch m_Held, so a path sent this way does not appear in GetTaskInfo.
    return SendRestoreTargetPath(m_lpCommandPack, pszPath, QMMakeResult(0x0E3, QMERR_INVALID),
                                 QMMakeResult(0x0E7, QMERR_INVALID),
                                 QMMakeResult(0x0EB, QMERR_NO_COMMAND_PACK));
}

DWORD CUIFileRestore::SetRestoreVersion(const _QM_VERSION* pVersion) {
    return SubmitRestoreVersion(pVersion, QMMakeResult(0x0F8, QMERR_NO_COMMAND_PACK));
}

DWORD CUIFileRestore::GetRestoreVersion(_QM_VERSION* pOut) {
    return CopySelectedVersion(pOut);
}

DWORD CUIFileRestore::GetImagePath(WCHAR* pOut) {
    return CopyImagePathBounded(pOut, QMMakeResult(0x0D9, QMERR_INVALID));
}
