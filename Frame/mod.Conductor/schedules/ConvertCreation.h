// How the scheduled-task manager makes the object that turns a backup into
// virtual-disk files (CConvertFileToVirtualDiskFile, id 17), for an image
// named by path (its slot 45) and for a stored task it found in its cache
// (its slot 46). The new object gets the manager's GUI callback, Init with
// the manager's command pack and no context (it fetches the common context
// itself), and its task record; a failing step releases it and answers
// that step's code. Plain functions, called on the caller's thread.
#pragma once

#include "IConvertFileToVirtualDiskFile.h"
#include "TaskInfo.h"

// Slot 45: a zeroed task record holding the GUID, the image path (at most
// 271 characters) and the password (at most 63; null for none). A null
// GUID, path or out pointer, no command pack, or a longer path or password:
// 0x46817009, nothing made. No memory for the object: 0x47317271.
DWORD CreateConvertToVirtualDisk(ICommandPack* pPack, PFN_UI_CALLBACK pfnCallback,
                                 const GUID* pImageGuid, const WCHAR* pszImagePath,
                                 const WCHAR* pszPassword, IConvertFileToVirtualDiskFile** ppOut);

// Slot 46, after the manager's lookup of the task (pTask null: the task is
// not cached): a null GUID or out pointer or no command pack 0x3E617009, no
// task 0x3ED17291, a task type (u32 at record byte 356) other than 4, 5, 6
// or 9 0x3F517356, no memory for the object 0x3FE17271.
DWORD CreateConvertToVirtualDiskForTask(ICommandPack* pPack, PFN_UI_CALLBACK pfnCallback,
                                        const GUID* pTaskId, const _QM_TASK_INFO_* pTask,
                                        IConvertFileToVirtualDiskFile** ppOut);
