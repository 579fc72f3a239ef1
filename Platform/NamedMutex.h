// Global named mutexes: one mutex per name for every process of the
// installation's user, as a lock file (flock) in one folder. Recursive for
// the owning thread; threads of one process, and processes, exclude each
// other; a process that dies releases what it held. Safe for concurrent use.
//
// The lock folder is a setting: by default "Locks" in the installation (the
// host executable's folder), created with rights for its user only. A folder
// of another user, or one that others may enter, is refused, so that no other
// user's process can hold a mutex of ours. Lock files are never removed.
//
// Waits poll the lock on the replaceable clock (Clock.h), so a FakeClock
// makes a long timeout pass at once. A handle does not survive fork(): the
// child opens the mutex again. Handles are of this family only: they are
// closed with CloseGlobalMutex, not CloseHandle.
#pragma once

#include <string>
#include <string_view>

#include "Module.h"
#include "QMTypes.h"

// Creates the mutex, not owned, or opens it when it exists (a lock file that
// cannot be opened for writing is opened for reading). Null on failure with
// the reason in GetLastError: an empty or unmappable name, a refused folder.
QM_API HANDLE CreateGlobalMutex(const WCHAR* lpName);
// Opens a mutex whose lock file exists; null otherwise.
QM_API HANDLE OpenGlobalMutex(const WCHAR* lpName);
// WAIT_OBJECT_0 once the calling thread owns the mutex (again, when it owned
// it already), WAIT_TIMEOUT after `dwMilliseconds` (0 only tries, INFINITE
// waits without limit), WAIT_FAILED for a bad handle.
QM_API DWORD WaitForGlobalMutex(HANDLE hMutex, DWORD dwMilliseconds);
// Gives up one level of ownership; FALSE (ERROR_NOT_OWNER) for a thread that
// does not own it.
QM_API BOOL ReleaseGlobalMutex(HANDLE hMutex);
// Closes the handle; the lock is given up when the last handle of the name
// in this process is closed.
QM_API BOOL CloseGlobalMutex(HANDLE hMutex);

// The lock folder (a Linux path); empty restores the default.
QM_API void SetGlobalMutexFolder(std::string_view linuxFolder);
QM_API std::string GetGlobalMutexFolder();
// The lock file's name for a mutex name: letters, digits, '_' and '-' stand
// as they are, every other UTF-16 unit as "%XXXX", then ".lock", so no
// separator or ".." of a name reaches the path. False for an empty name or
// one whose file name would exceed 255 bytes.
QM_API bool GlobalMutexFileName(const WCHAR* lpName, std::string& fileName);
