// Steps the file backup object shares with the backups built like it (the
// continuous and the phone backups), each given the caller's own result
// codes: the image file path of a destination folder and a task name, the
// name check of a new task with the back end, and the fields a summary
// takes from a stored task's record. Plain functions; safe for concurrent
// use on distinct buffers.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FileBackupRecords.h"
#include "ICommandPack.h"
#include "QMResult.h"
#include "QMTypes.h"
#include "StringUtil.h"
#include "TaskInfo.h"
#include "frame/TaskConverters.h"

// Whether a task name would put the image file into another folder: it
// holds '\', '/' or ':', or is "." or "..".
bool TaskNameMovesImage(const WCHAR* pszName);

// folder + '\' (unless it ends with one) + name + ".kri" into `pszOut`
// (MAX_PATH characters, zeroed first). False, with `pszOut` empty, for a
// null, empty or over-long folder, a name that moves the image, or a path
// that does not fit: nothing is ever cut.
bool ComposeImageFilePath(const WCHAR* pszFolder, const WCHAR* pszName, WCHAR* pszOut);

// The name check of a new task (command-pack slot 101): the name, cut to 79
// characters, in a zeroed 160-byte record, with renameArg as the first
// value. `dwNoPack` is answered without a command pack.
DWORD SendTaskNameCheck(ICommandPack* pPack, DWORD dwRenameArg, const std::u16string& name,
                        DWORD dwNoPack);

// What a summary shows of a stored task, read within the record's fields
// (terminated or not).
struct StoredTaskView {
    std::u16string name;
    std::u16string comment;
    std::u16string destinationFolder;  // GetImageParentPath of the image location
    DWORD dwScheduleKind = 0;
    DWORD dwLocationKind = 0;  // MapCompressionCode of the kind code
};
// The view of a 4,315-byte task record; `dwTaskMode` goes to
// GetImageParentPath (the folder above the image's for a non-zero mode).
StoredTaskView ReadStoredTaskView(const BYTE* pTaskRecord, DWORD dwTaskMode);

// The destination folder of an image file path as a summary shows it, into
// a field of MAX_PATH characters.
void PutDestinationFolder(const WCHAR* pszImagePath, DWORD dwTaskMode, bool bKeepFolder,
                          WCHAR* pszFolder);

// The destination record of a request (its second network location): the
// option's own when it carries one (u32 at 672 not 0), else the back end's
// default option's.
template <class Owner, class Destination>
DWORD TakeDestinationRecord(Owner& owner, const _UI_BACKUP_OPTION& option, Destination* pOut) {
    if (option.dwGroupOwn != 0) {
        SaveEditStateDestinationToTask(&option, pOut);
        return 0;
    }
    _UI_BACKUP_OPTION defaults{};
    const DWORD dwCode = owner.GetDefaultBackupOption(defaults, QM_VERSION_STAMP, 0, nullptr);
    if (!QMSucceeded(dwCode)) return dwCode;
    defaults.dwGroupOwn = 1;
    SaveEditStateDestinationToTask(&defaults, pOut);
    return 0;
}

// What a new task's summary shows of the held request.
struct NewTaskSummaryParts {
    const WCHAR* pszTaskName = nullptr;
    const WCHAR* pszComment = nullptr;
    const WCHAR* pszImagePath = nullptr;  // the held image file path
    DWORD dwScheduleKind = 0;
    // The selected groups, for a summary that lists them (not read otherwise).
    const std::vector<std::u16string>* pGroups = nullptr;
};

// The fields of a new task's summary that the file and phone backups share
// with the SQL Server backup's task view (their summaries differ in layout,
// not in field names; the view has no groups), into a zeroed summary with
// room for every group. A failure of GetOptionChanges is
// answered with the fields before it filled.
template <class Summary, class Owner>
DWORD FillNewTaskSummary(Owner& owner, const NewTaskSummaryParts& parts, Summary* pInfo) {
    constexpr DWORD kKindNetworkDefault = 6;  // class 2, the folder kept as it is
    constexpr DWORD kKindSeven = 7;           // class 3
    auto* pOut = reinterpret_cast<BYTE*>(pInfo);
    WStrCopyField(pInfo->szTaskName, QM_TASK_NAME_CHARS, parts.pszTaskName);
    WStrCopyField(pInfo->szComment, QM_COMMENT_CHARS, parts.pszComment);
    const DWORD dwKind = owner.GetLocationFlag();
    PutDestinationFolder(parts.pszImagePath, 0, dwKind == kKindNetworkDefault,
                         pInfo->szDestinationFolder);
    pInfo->dwScheduleKind = parts.dwScheduleKind;
    if constexpr (requires { pInfo->dwGroupCount; }) {
        const std::vector<std::u16string>& groups = *parts.pGroups;
        pInfo->dwGroupCount = static_cast<DWORD>(groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            // Each name in its own slot of 52 characters, cut to fit it.
            WCHAR slot[QM_FB_SUMMARY_GROUP_CHARS] = {};
            WStrCopyField(slot, QM_FB_SUMMARY_GROUP_CHARS, groups[i].c_str());
            std::memcpy(pOut + offsetof(Summary, szGroups) + i * sizeof slot, slot, sizeof slot);
        }
    }
    DWORD changes[QM_FB_CHANGE_COUNT] = {};
    if (DWORD dwCode = owner.GetOptionChanges(changes)) return dwCode;
    std::memcpy(pOut + offsetof(Summary, dwOptionChanges), changes, sizeof changes);
    if (dwKind == kKindNetworkDefault)
        pInfo->dwDestinationClass = 2;
    else if (dwKind == kKindSeven)
        pInfo->dwDestinationClass = 3;
    else
        pInfo->dwDestinationClass = pInfo->szDestinationFolder[0] == u'\\' ? 0 : 1;
    pInfo->dwLocationKind = dwKind;
    pInfo->dwOptionFlag3 = owner.GetOptionFlag3();
    return 0;
}

// The fields of a stored task's summary, from its record (command-pack slot
// 103); `dwNoPack` without a command pack, the back end's code when it fails.
template <class Summary>
DWORD FillStoredTaskSummary(ICommandPack* pPack, const GUID& taskId, DWORD dwTaskMode,
                            DWORD dwNoPack, Summary* pInfo) {
    if (!pPack) return dwNoPack;
    const CommandHeader header{QM_VERSION_STAMP, QM_TASK_INFO_SIZE};
    std::unique_ptr<BYTE[]> pTask(new (std::nothrow) BYTE[QM_TASK_INFO_SIZE]());
    if (!pTask) return QM_ERROR(QMERR_NO_MEMORY);
    const DWORD dwCode = pPack->GetTask(&header, &taskId, pTask.get(), 0);
    if (!QMSucceeded(dwCode)) return dwCode;
    const StoredTaskView view = ReadStoredTaskView(pTask.get(), dwTaskMode);
    WStrCopyField(pInfo->szTaskName, QM_TASK_NAME_CHARS, view.name.c_str());
    WStrCopyField(pInfo->szComment, QM_COMMENT_CHARS, view.comment.c_str());
    WStrCopyField(pInfo->szDestinationFolder, MAX_PATH, view.destinationFolder.c_str());
    pInfo->dwScheduleKind = view.dwScheduleKind;
    pInfo->dwLocationKind = view.dwLocationKind;
    return 0;
}
