// The field moves between a stored task record (the back end's) and the
// backup option record (the GUI's editing state) that every schedule editor
// shares, and a few helpers of the editors: the image file path, the
// compression level, the schedule bits and the re-sending of a task's
// network accounts. Records owned elsewhere are passed as raw bytes and
// reached at the offsets of TaskRecords.h; a null record makes a function do
// nothing. Texts are read within their fields and copied bounded and
// terminated, the rest of the receiving field zero-filled; nothing is logged.
// Plain functions: safe for concurrent use on separate records.
#pragma once

#include "ICommandPack.h"
#include "TaskRecords.h"

// Destination group: task's group record <-> option record.
void LoadTaskDestinationToEditState(const _TASK_DESTINATION_GROUP* pGroup, void* pOption);
void SaveEditStateDestinationToTask(const void* pOption, _TASK_DESTINATION_GROUP* pGroup);

// Location and the three extra texts: the task's location record <-> option
// record; the texts come from and go to the task's extra-info file. A failed
// read keeps the option record's texts; a failed write is not reported.
void LoadTaskOptionsToEditState(void* pOption, const void* pLocation, const GUID* pTaskId);
void LoadTaskOptions(void* pOption, const void* pLocation, const GUID* pTaskId);
void SaveEditStateOptionsToTask(void* pLocation, const void* pOption, const GUID* pTaskId);
void SaveTaskOptions(void* pLocation, const void* pOption, const GUID* pTaskId);
// The option record's second destination into a location record (the save
// above without the extra texts).
inline void BackupOptionToLocationRecord(const void* pOption, void* pLocation) {
    SaveEditStateOptionsToTask(pLocation, pOption, nullptr);
}

// Commands: task record <-> option record.
void LoadTaskCommandsToEditState(const void* pTask, void* pOption);
void SaveEditStateCommandsToTask(const void* pOption, void* pTask);

// Image options, one pair per editor family: file and no-stop file, SQL
// Server, applications (Outlook: the shifted layout), Exchange (database and
// mailbox: the option flag in the u8 at 9121, the other fields from 9717 on)
// and disk, and the phone tasks (their own places behind the phone record).
// The image password is loaded but never saved back.
void LoadFileTaskImageOptions(const void* pTask, void* pOption);
void LoadSqlTaskImageOptions(const void* pTask, void* pOption);
void LoadAppTaskImageOptions(const void* pTask, void* pOption);
void LoadDiskTaskImageOptions(const void* pTask, void* pOption);
void LoadPhoneScheduleImageOptions(const void* pTask, void* pOption);
void LoadExchangeScheduleImageOptions(const void* pTask, void* pOption);
void SaveFileTaskImageOptions(const void* pOption, void* pTask);
void SaveSqlTaskImageOptions(const void* pOption, void* pTask);
void SaveAppTaskImageOptions(const void* pOption, void* pTask);
void SaveDiskTaskImageOptions(const void* pOption, void* pTask);
void SavePhoneScheduleImageOptions(const void* pOption, void* pTask);
void SaveExchangeScheduleImageOptions(const void* pOption, void* pTask);

// Writes the option record's three extra texts to the task's file, unless
// all three are empty (an existing file then keeps its texts).
void SaveTaskExtraInfo(const GUID* pTaskId, const void* pOption);

// The image path's folder (`bFolderOnly`) or the folder above it (`bGoUp`;
// for a path beginning with '\' one level more). `pszOut` holds
// QM_NET_PATH_FIELD_CHARS characters; it is left as it was when the path has
// no backslash.
void GetImageParentPath(const WCHAR* pszImagePath, WCHAR* pszOut, BOOL bGoUp, BOOL bFolderOnly);
// folder + '\' (unless it ends with one) + name + ".kri" into `pszOut`
// (MAX_PATH characters); the empty string when that does not fit, never a
// cut path.
void BuildImageFilePath(const WCHAR* pszFolder, const WCHAR* pszName, WCHAR* pszOut);
// The image compression level of a task's compression option byte; on the
// destination kind codes the inverse of EncodeKindInHighNibble.
DWORD MapCompressionCode(BYTE cOption);
// A location kind as the destination kind code of a request (byte 9116):
// 1 0x10, 2 0x00, 3 and 4 0x20, 5 to 9 0x30 to 0x70; any other kind its low
// byte unchanged.
BYTE EncodeKindInHighNibble(DWORD dwLocationKind);
// The 20-byte schedule extra block from the flag word of a schedule block.
void DecodeScheduleBits(const void* pScheduleBlock, void* pScheduleExtra);
// Connects the folder of each of the task's two network locations whose
// account has a user name (command-pack slot 25); answers are ignored.
void UpdateTaskNetworkAccounts(const void* pTask, ICommandPack* pPack);
