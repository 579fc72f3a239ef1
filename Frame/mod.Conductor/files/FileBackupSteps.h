// Steps the file backup object shares with the backups built like it (the
// continuous and the phone backups), each given the caller's own result
// codes: the image file path of a destination folder and a task name, the
// name check of a new task with the back end, and the fields a summary
// takes from a stored task's record. Plain functions; safe for concurrent
// use on distinct buffers.
#pragma once

#include <string>

#include "ICommandPack.h"
#include "QMTypes.h"

// Whether a task name would put the image file into another folder: it
// holds '\', '/', ':' or "..".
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
