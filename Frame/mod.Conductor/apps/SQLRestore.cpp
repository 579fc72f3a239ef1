/*
 * Builds and sends the request that restores SQL Server data out of a backup image. m_Block keeps
 * only what lasts between Executes, such as the continue flag of SetRestoreOptions. Execute copies
 * it together with the selection, and CompleteRequest adds the image's location, version and name
 * to that copy. SetRestoreVersion, SetRestoreImage and SetRestoreTargetPath talk to the back end
 * at once, and of these only the version is also kept here. The restore mode is stored and
 * reported but does not enter the request.
 */
#include "apps/SQLRestore.h"

#include <cstring>
#include <new>
#include <string>

#include "StringUtil.h"
#include "files/ImageSourceBlock.h"
#include "frame/JsonHelpers.h"
#include "frame/TaskConverters.h"

namespace {

constexpr char16_t kContinueOnError[] = u"Err_Continue";
// The bits of dwOptions below the elapsed time. With a shift of 3 this is 7: held bits of 1 and an
// elapsed time of 1000 ms give 8000 + 1 = 8001.
constexpr DWORD kLowFlagBits = (1u << QM_SQL_RESTORE_ELAPSED_SHIFT) - 1;

}  // namespace

CUISQLRestoreEx::CUISQLRestoreEx() = default;

CUISQLRestoreEx::~CUISQLRestoreEx() {
    DropRequest();
}

// The size is needed for the overwriting, so it is reset last. With no request held this does
// nothing, so a repeated call is harmless.
void CUISQLRestoreEx::DropRequest() {
    if (m_pLastRequest) std::memset(m_pLastRequest.get(), 0, m_cbLastRequest);
    m_pLastRequest.reset();
    m_cbLastRequest = 0;
}

DWORD CUISQLRestoreEx::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (SelectionLength() <= 0) return QM_ERROR(QMERR_NO_SQL_RESTORE_SELECTION);
    // Dropped before the new copy is made, so two requests are never held at once.
    DropRequest();
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    // The copy is completed and m_Block is not, so the image texts and passwords do not stay in
    // the held block.
    if (DWORD dwCode = CopyWithSelection(&m_Block, sizeof m_Block, &pRequest, &cbRequest)) {
        return QMErrorNumber(dwCode) == QMERR_NO_SQL_SELECTION
                   ? QM_ERROR(QMERR_NO_SQL_RESTORE_SELECTION)
                   : QM_ERROR(QMERR_NO_MEMORY);
    }
    // The head is completed in a properly typed local and copied back over the front of the byte
    // buffer; the selection behind it is not touched.
    _QM_SQLEX_RESTORE head;
    std::memcpy(&head, pRequest.get(), sizeof head);
    const bool bFilled = CompleteRequest(head);
    if (bFilled) std::memcpy(pRequest.get(), &head, sizeof head);
    // Cleared before the branch, so that the local copy with the passwords is overwritten on both
    // outcomes.
    std::memset(&head, 0, sizeof head);
    if (!bFilled) {
        std::memset(pRequest.get(), 0, cbRequest);
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // Moved into the member before the call: the back end reads the held buffer itself, and the
    // request stays held when the back end refuses it.
    m_pLastRequest = std::move(pRequest);
    m_cbLastRequest = cbRequest;
    return m_lpCommandPack->StartSqlRestore(QM_VERSION_STAMP, m_pLastRequest.get(),
                                            m_cbLastRequest, 0);
}

// Copying the location texts is the step that can report false. It comes first, so the request is
// still unchanged then.
bool CUISQLRestoreEx::CompleteRequest(_QM_SQLEX_RESTORE& request) {
    ImageLocationTexts location;
    try {
        location = CopyImageLocation();
    } catch (const std::bad_alloc&) {
        return false;
    }
    _QM_IMAGE_SOURCE_BLOCK& source = request.source;
    GUID imageGuid{};
    GetImageGuid(&imageGuid);
    // The name, the kind code and the options are written after this call, so they stand whatever
    // it puts into the block.
    FillImageSourceBlock(source, location, imageGuid, SelectedVersion(), m_CommonContext);
    WCHAR szName[QM_IMAGE_NAME_CHARS] = {};
    GetImageName(szName);
    PutTextField(source.szImageName, FieldView(szName));
    source.cKindCode = EncodeKindInHighNibble(location.dwLocationFlag);
    // The kind code above is the last use of the texts, so they are overwritten here.
    WipeImageLocation(location);
    // Bits 0-2 stay as the block holds them; the elapsed time wraps after
    // 2^29 ms of the object's life.
    source.dwOptions = (source.dwOptions & kLowFlagBits) |
                       ((GetElapsedTicks() & QM_SQL_RESTORE_ELAPSED_MASK)
                        << QM_SQL_RESTORE_ELAPSED_SHIFT);
    return true;
}

DWORD CUISQLRestoreEx::GetTaskInfo(void* pInfo, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    // A null buffer or one too small gets the needed size back along with the error.
    if (!pInfo || *pSize < QM_SQLEX_RESTORE_INFO_SIZE) {
        *pSize = QM_SQLEX_RESTORE_INFO_SIZE;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    std::u16string path;
    try {
        path = CopyImagePath();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    *pSize = QM_SQLEX_RESTORE_INFO_SIZE;
    _UI_SQLEX_RESTORE_INFO info{};
    // Only the file name is shown: D:\img\a.x gives a.x. A path without a backslash is taken
    // whole, and one ending in a backslash gives an empty name.
    const size_t slash = path.rfind(u'\\');
    PutTextField(info.szImageFileName,
                 std::u16string_view(path).substr(slash == std::u16string::npos ? 0 : slash + 1));
    const _QM_VERSION version = SelectedVersion();
    // Pins the layout that the literal 24 below relies on: the stamp starts at wYear, with 8 bytes
    // left up to the end of the version.
    static_assert(offsetof(_QM_VERSION, wYear) == 24 && sizeof(_QM_VERSION) == 32);
    std::memcpy(info.cVersionStamp, reinterpret_cast<const BYTE*>(&version) + 24,
                sizeof info.cVersionStamp);
    info.dwRestoreMode = m_dwRestoreMode;
    // The answer is built apart and copied in one step, so pInfo needs no alignment and is left
    // alone by the failures above.
    std::memcpy(pInfo, &info, sizeof info);
    return 0;
}

DWORD CUISQLRestoreEx::GetRestoreMode(DWORD* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = m_dwRestoreMode;
    return 0;
}

DWORD CUISQLRestoreEx::SetRestoreMode(DWORD dwMode) {
    m_dwRestoreMode = dwMode;
    return 0;
}

DWORD CUISQLRestoreEx::SetRestoreVersion(const _QM_VERSION* pVersion) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pVersion) return QM_ERROR(QMERR_INVALID);
    // Stored before the submit, so the version stays selected for the next Execute even when the
    // back end answers with an error.
    StoreSelectedVersion(*pVersion);
    return m_lpCommandPack->SubmitImageBlock32(QM_VERSION_STAMP, pVersion, 0);
}

DWORD CUISQLRestoreEx::GetRestoreVersion(_QM_VERSION* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = SelectedVersion();
    return 0;
}

DWORD CUISQLRestoreEx::SetRestoreFlag(DWORD) {
    return 0;
}

DWORD CUISQLRestoreEx::GetRestoreFlag(DWORD* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = 1;
    return 0;
}

DWORD CUISQLRestoreEx::SetRestoreImage() {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    ImageLocationTexts location;
    try {
        location = CopyImageLocation();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // Starts as zeros, so what the texts do not fill goes out as 0.
    RestoreImageIdentBlock block{};
    GetImageGuid(&block.imageGuid);
    PutTextField(block.szImagePath, location.strImagePath);
    PutTextField(block.szImagePassword, location.strImagePassword);
    WipeImageLocation(location);
    const DWORD dwCode = m_lpCommandPack->SqlRestoreOp302(QM_VERSION_STAMP, &block, 0);
    // The back end has read the block by now. The password in it is overwritten before the answer
    // is returned, whatever that answer is.
    std::memset(&block, 0, sizeof block);
    return dwCode;
}

DWORD CUISQLRestoreEx::SetRestoreTargetPath(const WCHAR* pszPath) {
    if (!pszPath || !*pszPath) return QM_ERROR(QMERR_INVALID);
    // The record holds 259 characters and the terminator: a longer path
    // would reach the back end cut, naming another folder.
    if (!WStrFits(pszPath, QM_SQL_RESTORE_TARGET_CHARS)) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    WCHAR szRecord[QM_SQL_RESTORE_TARGET_CHARS];
    PutTextField(szRecord, pszPath);
    return m_lpCommandPack->SetRestoreTargetPath(QM_VERSION_STAMP, szRecord, 0);
}

DWORD CUISQLRestoreEx::SetRestoreOptions(IJSONBuf* pOptions) {
    if (!pOptions) return QM_ERROR(QMERR_INVALID);
    const void* pData = pOptions->GetData();
    const int cbData = pOptions->GetLength();
    if (!pData || cbData < 0) return QM_ERROR(QMERR_INVALID);
    DWORD dwValue = 0;
    try {
        // A copy: the GUI's bytes need not be aligned for UTF-16 or
        // terminated; an odd last byte is not read.
        std::u16string text(static_cast<size_t>(cbData) / sizeof(WCHAR), u'\0');
        // The size was halved rounding down, so 25 bytes give 12 characters. An empty text skips
        // the copy and is parsed with length 0.
        if (!text.empty()) std::memcpy(text.data(), pData, text.size() * sizeof(WCHAR));
        JsonDocument doc;
        ParseJsonText(doc, text.data(), static_cast<int>(text.size() * sizeof(WCHAR)));
        // A root that is not an object becomes an empty reference, so the name is looked up in an
        // object only.
        JsonNodeRef root = doc.Root().IsObject() ? JsonNodeRef(&doc.Root()) : JsonNodeRef();
        if (!ReadJsonNumberU32(root.Get() ? root[kContinueOnError] : JsonNodeRef(), &dwValue))
            return QM_ERROR(QMERR_INVALID);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // Reached only when the number could be read, so a bad text leaves the flag alone. Only bit 0
    // counts: 1 and 3 set the flag, 0 and 2 clear it. It is kept in m_Block, and later Executes
    // send it.
    DWORD& dwFlags = m_Block.source.dwOptions;
    dwFlags = (dwValue & 1) ? (dwFlags | QM_SQL_RESTORE_CONTINUE) : (dwFlags & ~QM_SQL_RESTORE_CONTINUE);
    return 0;
}
