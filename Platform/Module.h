// Modules loaded by file name and their exports, over dlopen. A "X.dll"
// name maps to the file "X.so". Only absolute paths are loaded: a bare name
// is refused, so nothing on a search path is ever run in a module's place.
#pragma once

#include "QMTypes.h"

QM_API HMODULE LoadLibraryA(const char* lpFileName);
QM_API FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);
QM_API BOOL FreeLibrary(HMODULE hModule);

// For tests: an export that GetProcAddress is to miss in the module whose
// file has that name ("rescuekit.so"), as on a system where an older module
// lacks it. Cleared by ClearMissingExports.
QM_API void SetMissingExport(const char* pszModuleFile, const char* pszExport);
QM_API void ClearMissingExports();

// The calling thread's last error code (set by the calls of this layer).
QM_API DWORD GetLastError();
QM_API void SetLastError(DWORD dwError);

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
