/*
 * Builds image file paths and reads stored task records for the backup objects, keeping no state
 * between calls. ComposeImageFilePath refuses a name that TaskNameMovesImage flags, while
 * SendTaskNameCheck passes a name to the back end without that test. ReadStoredTaskView takes a
 * raw record apart by field offset and sends its image path through PutDestinationFolder.
 */
#include "files/FileBackupSteps.h"

#include <cstring>

#include "DiskBackupRecords.h"
#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "TaskInfo.h"
#include "frame/TaskConverters.h"

namespace {

// Uses memcpy because a field in the byte record may lie at an odd address. Stops at the first
// null or after cch characters, so an unterminated field comes back whole.
std::u16string FieldText(const BYTE* pRecord, size_t at, size_t cch) {
    std::u16string text;
    for (size_t i = 0; i < cch; ++i) {
        WCHAR c;
        std::memcpy(&c, pRecord + at + i * sizeof c, sizeof c);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

}  // namespace

bool TaskNameMovesImage(const WCHAR* pszName) {
    if (!pszName) return false;
    // "." and ".." alone name the folder itself or its parent (the back end
    // may keep the image in a folder of the task's name).
    if (pszName[0] == u'.' && (!pszName[1] || (pszName[1] == u'.' && !pszName[2]))) return true;
    // Dots are refused only as the whole name: "..." and ".a" pass the test above and, having no
    // separator, are accepted here.
    for (const WCHAR* p = pszName; *p; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':') return true;
    return false;
}

bool ComposeImageFilePath(const WCHAR* pszFolder, const WCHAR* pszName, WCHAR* pszOut) {
    if (!pszOut) return false;
    std::memset(pszOut, 0, MAX_PATH * sizeof(WCHAR));
    // A bounded length of MAX_PATH means no terminator was found in 260 characters.
    if (!pszFolder || !pszFolder[0] || WideLengthBounded(pszFolder, MAX_PATH) >= MAX_PATH)
        return false;
    if (TaskNameMovesImage(pszName)) return false;
    BuildImageFilePath(pszFolder, pszName ? pszName : u"", pszOut);
    return pszOut[0] != 0;
}

DWORD SendTaskNameCheck(ICommandPack* pPack, DWORD dwRenameArg, const std::u16string& name,
                        DWORD dwNoPack) {
    if (!pPack) return dwNoPack;
    TaskNameCheckRequest request{};
    WStrCopyField(request.szName, QM_TASK_NAME_CHARS, name.c_str());
    return pPack->RenameTask(dwRenameArg, &request, 0, 0);
}

void PutDestinationFolder(const WCHAR* pszImagePath, DWORD dwTaskMode, bool bKeepFolder,
                          WCHAR* pszFolder) {
    // GetImageParentPath works on the 272 characters of a path field.
    WCHAR szFolder[QM_NET_PATH_FIELD_CHARS] = {};
    // The caller's buffer is input too: its present text seeds the work buffer, so it must be
    // initialised, as a zeroed field is.
    WStrCopyN(szFolder, QM_NET_PATH_FIELD_CHARS, pszFolder);
    GetImageParentPath(pszImagePath, szFolder, dwTaskMode != 0, bKeepFolder);
    WStrCopyField(pszFolder, MAX_PATH, szFolder);
}

StoredTaskView ReadStoredTaskView(const BYTE* pIn, DWORD dwTaskMode) {
    StoredTaskView view;
    view.name = FieldText(pIn, offsetof(_QM_TASK_INFO_, szTaskName), QM_TASK_NAME_CHARS);
    view.comment = FieldText(pIn, offsetof(_QM_TASK_INFO_, szComment), QM_COMMENT_CHARS);
    const std::u16string path =
        FieldText(pIn, offsetof(_QM_TASK_INFO_, imageLocation.szPath), QM_NET_PATH_FIELD_CHARS);
    const BYTE cKindCode = pIn[offsetof(_QM_TASK_INFO_, cKindCode)];
    WCHAR szFolder[MAX_PATH] = {};
    PutDestinationFolder(path.c_str(), dwTaskMode, cKindCode == QM_TASK_KIND_CODE_KEEP_FOLDER,
                         szFolder);
    view.destinationFolder = FieldText(reinterpret_cast<const BYTE*>(szFolder), 0, MAX_PATH);
    // The schedule's first four bytes are its kind.
    std::memcpy(&view.dwScheduleKind, pIn + offsetof(_QM_TASK_INFO_, schedule),
                sizeof view.dwScheduleKind);
    view.dwLocationKind = MapCompressionCode(cKindCode);
    return view;
}
