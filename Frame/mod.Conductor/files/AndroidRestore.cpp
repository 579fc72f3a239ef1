/*
 * Collects the settings of a phone restore in m_Held and sends them with the selected items to the
 * command pack. The setters fill in flags, target, device and select type, while the image's
 * location, name, GUID and version come from the base classes. Execute copies m_Held, has
 * CompleteRequestRecord add the image data to the copy and places the selection blob behind it in
 * one buffer. That buffer stays in m_pRequest until the next Execute that has a usable selection,
 * or until the object goes. GetTaskInfo works from the held settings and needs no Execute.
 */
#include "files/AndroidRestore.h"

#include <cstring>
#include <new>
#include <string>

#include "StringUtil.h"
#include "files/AndroidManager.h"
#include "files/FileExtendOperator.h"
#include "files/FileRestoreSummary.h"
#include "files/ImageSourceBlock.h"
#include "files/RestoreSlots.h"
#include "frame/TaskConverters.h"

namespace {

// The copy bound of the target path: at most 259 characters and the
// terminator, in a field of 272.
// The target path field holds 272 characters: a path of 260 keeps its
// terminator there.
constexpr size_t kTargetPathChars = 260;

}  // namespace

CUIAndroidRestore::CUIAndroidRestore() {
    // Replacing existing files is on from the start; SetReplaceExistFile changes it.
    m_Held.dwFlags = QM_PHONE_RESTORE_REPLACE;
    SetGroupFileNames(g_szAndroidFileExtendFile, g_szAndroidFileExtendDefaultFile);
}

CUIAndroidRestore::~CUIAndroidRestore() {
    DropRequest();
    std::memset(&m_Held, 0, sizeof m_Held);
}

void CUIAndroidRestore::DropRequest() {
    // Clearing needs both the pointer and the size, so it comes before the two are reset. They
    // change together: no buffer means a size of 0.
    if (m_pRequest) std::memset(m_pRequest.get(), 0, m_cbRequest);
    m_pRequest.reset();
    m_cbRequest = 0;
}

DWORD CUIAndroidRestore::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return QMMakeResult(0x031, QMERR_NO_COMMAND_PACK);
    const BYTE* pBlob = GetSelectionBlobData();
    // The blob names its own length; one that claims more than it holds
    // would be read past its end.
    DWORD cbBlob = 0;
    // cbBlob receives the length the blob states, once that is found to fit the size held. The
    // copy further down uses this length, not the size of the whole buffer.
    if (!pBlob || !SelectionBlobLength(pBlob, GetSelectionBlobSize(), &cbBlob))
        return QMMakeResult(0x036, QMERR_NO_RESTORE_SELECTION);

    // Comes after the checks, so a call without a usable selection leaves the last request in
    // place. From here on a failure leaves none.
    DropRequest();
    const size_t cbRequest = sizeof(_QM_ANDROID_RESTORE) + size_t{cbBlob};
    // The command pack takes the size as a DWORD, so a larger sum is refused instead of being cut.
    if (cbRequest > 0xFFFFFFFFu) return QMMakeResult(0x042, QMERR_NO_MEMORY);
    std::unique_ptr<BYTE[]> pRequest(new (std::nothrow) BYTE[cbRequest]());
    if (!pRequest) return QMMakeResult(0x042, QMERR_NO_MEMORY);

    // Completed on a copy, so that the image fields and the sent flag do not end up in m_Held and
    // the next Execute starts from the setters' values.
    auto record = std::make_unique<_QM_ANDROID_RESTORE>(m_Held);
    const bool bFilled = CompleteRequestRecord(*record);
    std::memcpy(pRequest.get(), record.get(), sizeof *record);
    std::memset(record.get(), 0, sizeof *record);
    // Both copies already hold the settings, so the part written to the buffer is cleared before
    // it is dropped.
    if (!bFilled) {
        std::memset(pRequest.get(), 0, sizeof *record);
        return QMMakeResult(0x042, QMERR_NO_MEMORY);
    }
    // The blob follows the fixed record directly: a blob of 100 bytes starts at
    // sizeof(_QM_ANDROID_RESTORE) and makes the request 100 bytes longer than the record.
    std::memcpy(pRequest.get() + sizeof *record, pBlob, cbBlob);
    m_pRequest = std::move(pRequest);
    m_cbRequest = static_cast<DWORD>(cbRequest);

    _QM_ANDROID_RESTORE sent;
    // A typed copy for the log line only; what is sent is the buffer itself.
    std::memcpy(&sent, m_pRequest.get(), sizeof sent);
    const AndroidDeviceTexts t = ReadAndroidDeviceTexts(sent.device);
    QM_LOG(1, "[Conductor] AndroidRestore device: %s, %S, select type %u, replace %u",
           t.name.c_str(), t.ipAddr.c_str(), sent.dwSelectType,
           (sent.dwFlags & QM_PHONE_RESTORE_REPLACE) ? 1u : 0u);
    std::memset(&sent, 0, sizeof sent);
    const DWORD dwCode =
        m_lpCommandPack->StartPhoneRestore(QM_VERSION_STAMP, m_pRequest.get(), m_cbRequest, 0);
    QM_LOG(1, "[Conductor] StartPhoneRestore size %u result 0x%x", m_cbRequest, dwCode);
    return dwCode;
}

bool CUIAndroidRestore::CompleteRequestRecord(_QM_ANDROID_RESTORE& record) {
    ImageLocationTexts location;
    try {
        // Copying the location's strings can run out of memory. The exception is turned into false
        // here, and Execute then answers with its no-memory code.
        location = CopyImageLocation();
    } catch (const std::bad_alloc&) {
        return false;
    }
    GUID imageGuid{};
    GetImageGuid(&imageGuid);
    // The image fields are those of the image-source block, at other places
    // from 6884 on.
    auto source = std::make_unique<_QM_IMAGE_SOURCE_BLOCK>();
    // The block is a stepping stone: it is filled by the shared image-source code, and its fields
    // are then moved one by one, because the phone record has them at other offsets.
    FillImageSourceBlock(*source, location, imageGuid, SelectedVersion(), m_CommonContext);
    WipeImageLocation(location);
    WCHAR szName[QM_IMAGE_NAME_CHARS] = {};
    GetImageName(szName);
    PutTextField(record.szImageName, FieldView(szName));
    record.imageGuid = source->imageGuid;
    // The sizes are those of the source fields, so the record's fields must be at least as large.
    std::memcpy(record.imageLocation.szPath, source->szImagePath, sizeof source->szImagePath);
    std::memcpy(record.imageLocation.szUserName, source->szUserName, sizeof source->szUserName);
    std::memcpy(record.imageLocation.szPassword, source->szPassword, sizeof source->szPassword);
    record.version = source->version;
    record.cKindCode = EncodeKindInHighNibble(location.dwLocationFlag & 0xFFu);
    // Added to the flags taken over from m_Held, so the replace choice and the restore flag are
    // sent along.
    record.dwFlags |= QM_PHONE_RESTORE_SENT;
    record.wContextValueA = source->wContextValueA;
    record.wContextValueB = source->wContextValueB;
    std::memcpy(record.szImagePassword, source->szImagePassword,
                sizeof source->szImagePassword);
    std::memcpy(record.szContextText, source->szContextPath, sizeof source->szContextPath);
    std::memset(source.get(), 0, sizeof *source);
    return true;
}

DWORD CUIAndroidRestore::GetTaskInfo(void* pOut, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    if (!pOut || *pSize < QM_ANDROID_RESTORE_SUMMARY_SIZE) {
        *pSize = QM_ANDROID_RESTORE_SUMMARY_SIZE;
        // A null pOut or a short buffer gets the needed size in *pSize with this code, so a caller
        // can ask first and call again.
        return QMMakeResult(0x01C, QMERR_BUFFER_SMALL);
    }
    std::u16string path;
    try {
        // If this copy fails, neither *pSize nor pOut has been written.
        path = CopyImagePath();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    *pSize = QM_ANDROID_RESTORE_SUMMARY_SIZE;
    ANDROID_RESTORE_TASK_SUMMARY summary{};
    // Only the part after the last backslash is shown. In D:\Backups\phone.img it is at index 10,
    // so the name starts at 11; a path without a backslash is used whole.
    const size_t slash = path.rfind(u'\\');
    PutTextField(summary.szImageFileName,
                 std::u16string_view(path).substr(slash == std::u16string::npos ? 0 : slash + 1));
    const _QM_VERSION version = SelectedVersion();
    // Takes the date bytes from offset 24 of the version, so this depends on the layout of
    // _QM_VERSION.
    std::memcpy(summary.cVersionDate, reinterpret_cast<const BYTE*>(&version) + 24,
                sizeof summary.cVersionDate);
    PutTextField(summary.szDeviceName, FieldView(m_Held.device.Name));
    summary.dwSelectType = m_Held.dwSelectType;
    summary.dwReplaceExisting = (m_Held.dwFlags & QM_PHONE_RESTORE_REPLACE) ? 1 : 0;
    std::memcpy(pOut, &summary, sizeof summary);
    return 0;
}

DWORD CUIAndroidRestore::SetRestoreTarget(const WCHAR* pszPath, const WCHAR* pszUser,
                                          const WCHAR* pszPassword, DWORD dwKind) {
    StoreLocationFlag(dwKind);
    // The copy keeps at most 259 characters: a longer path, user or
    // password is refused rather than cut.
    if (DWORD dwCode = CheckRestoreTarget(
            pszPath, pszUser, pszPassword, kTargetPathChars + 1,
            {QMMakeResult(0x06A, QMERR_INVALID), QMMakeResult(0x06E, QMERR_INVALID),
             QMMakeResult(0x072, QMERR_INVALID)}))
        return dwCode;
    _UI_NET_PATH& target = m_Held.target;
    // Uses the same bound as the check above. The two must change together, or a path could pass
    // the check and then be cut.
    PutTextField(target.szPath, pszPath, kTargetPathChars + 1);
    // User and password are optional: a null one skips its copy and leaves the held field as it
    // is.
    if (pszUser) PutTextField(target.szUserName, pszUser);
    if (pszPassword) PutTextField(target.szPassword, pszPassword);
    return 0;
}

DWORD CUIAndroidRestore::QueryImagePath(WCHAR* pOut, DWORD* pSize) {
    return QueryImagePathInto(pOut, pSize, QMMakeResult(0x085, QMERR_BUFFER_SMALL));
}

DWORD CUIAndroidRestore::SetRestoreTargetPath(const WCHAR* pszPath) {
    // Unlike SetRestoreTarget, this hands the path to the command pack at once and does not write
    // m_Held.target. The three codes keep this slot's failures apart from those of other slots.
    return SendRestoreTargetPath(m_lpCommandPack, pszPath, QMMakeResult(0x099, QMERR_INVALID),
                                 QMMakeResult(0x09D, QMERR_INVALID),
                                 QMMakeResult(0x0A1, QMERR_NO_COMMAND_PACK));
}

DWORD CUIAndroidRestore::SetRestoreVersion(const _QM_VERSION* pVersion) {
    return SubmitRestoreVersion(pVersion, QMMakeResult(0x0AE, QMERR_NO_COMMAND_PACK));
}

DWORD CUIAndroidRestore::GetRestoreVersion(_QM_VERSION* pOut) {
    return CopySelectedVersion(pOut);
}

DWORD CUIAndroidRestore::SetRestoreFlag(DWORD dwOn) {
    // Shares dwFlags with the replace flag, so one bit is changed and the others must stay.
    // GetRestoreFlag reports it as 0 or 1, not as the bit's value.
    SetFlag(QM_PHONE_RESTORE_FLAG, dwOn);
    return 0;
}

DWORD CUIAndroidRestore::GetRestoreFlag(DWORD* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = (m_Held.dwFlags & QM_PHONE_RESTORE_FLAG) ? 1 : 0;
    return 0;
}

DWORD CUIAndroidRestore::SetSelectType(DWORD dwType) {
    QM_LOG(1, "[Conductor] AndroidRestore SetSelectType: %u", dwType);
    m_Held.dwSelectType = dwType;
    return 0;
}

DWORD CUIAndroidRestore::SetSelectAndroidDevice(const ANDROID_DEVICE_INFO* pDevice) {
    if (!pDevice) return QM_ERROR(QMERR_INVALID);
    // The device is part of m_Held here, so it goes out with the copy in Execute and also gives
    // GetTaskInfo its device name.
    std::memcpy(&m_Held.device, pDevice, sizeof m_Held.device);
    const AndroidDeviceTexts t = ReadAndroidDeviceTexts(m_Held.device);
    QM_LOG(1, "[Conductor] AndroidRestore device: %s, %S", t.name.c_str(), t.ipAddr.c_str());
    return 0;
}

DWORD CUIAndroidRestore::SetReplaceExistFile(DWORD dwReplace) {
    SetFlag(QM_PHONE_RESTORE_REPLACE, dwReplace);
    QM_LOG(1, "[Conductor] AndroidRestore SetReplaceExistFile: %u", dwReplace);
    return 0;
}

DWORD CUIAndroidRestore::GetImagePath(WCHAR* pOut) {
    // No buffer size is passed, unlike in QueryImagePath, so the caller's buffer must have room
    // for the bound that CopyImagePathBounded keeps.
    return CopyImagePathBounded(pOut, QMMakeResult(0x08F, QMERR_INVALID));
}
