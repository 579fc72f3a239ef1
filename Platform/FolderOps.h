// Folders and files the library makes and removes itself (CreateDirectoryW,
// RemoveDirectoryW, a new empty file made only where none is; DeleteFileW
// is FileCopy.h's). Z: paths are the Linux file system (Paths.h); a UNC path reaches the
// Linux folder behind its share while a connection covers it (NetShares.h);
// any other path fails with ERROR_PATH_NOT_FOUND. Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "FileCopy.h"
#include "MachineFacts.h"
#include "QMTypes.h"
#include "Sync.h"

constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;

// The Linux path of a Z: path, or of a UNC path while it is connected.
QM_API bool ResolveReachablePath(std::u16string_view path, std::string& linuxPath);

// Makes one folder (its parent must exist); ERROR_ALREADY_EXISTS when
// something of that name is there. The security attributes are not used.
QM_API BOOL CreateDirectoryW(const WCHAR* lpPathName, void* lpSecurityAttributes);
// Removes an empty folder.
QM_API BOOL RemoveDirectoryW(const WCHAR* lpPathName);
// Makes an empty file only when nothing of that name is there (one step, so
// a file made meanwhile is never replaced): FALSE with ERROR_FILE_EXISTS
// when something is.
QM_API BOOL CreateNewEmptyFileW(const WCHAR* lpFileName);
