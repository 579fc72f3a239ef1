// Windows paths inside the library, Linux paths on disk. The Linux file
// system is drive Z: ("Z:\" is "/"); this is the one place that translates.
#pragma once

#include <string>
#include <string_view>

#include "QMTypes.h"

// "Z:\opt\app" -> "/opt/app"; false for a path on any other drive or a
// relative path, which the library never opens itself.
QM_API bool WindowsToLinuxPath(std::string_view windowsPath, std::string& linuxPath);
// "/opt/app" -> "Z:\opt\app".
QM_API std::string LinuxToWindowsPath(std::string_view linuxPath);

// The host executable's full path in Z: form (from /proc/self/exe, or the
// path set for tests). Like GetModuleFileNameA(NULL, ...): copies at most
// nSize - 1 bytes and a terminator; returns the length copied.
QM_API DWORD GetModuleFileNameA(HMODULE hModule, char* lpFilename, DWORD nSize);
QM_API std::string GetHostExecutablePath();
// Points the host executable's path at another Linux file (empty restores).
QM_API void SetHostExecutablePath(std::string_view linuxPath);

// The Linux folder of the shared object (or executable) that holds `address`.
QM_API std::string GetModuleFolderOf(const void* address);
