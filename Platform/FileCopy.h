// Whole files by Z: path, over FileIO.h: reading one into memory within a
// limit, putting new content in a file's place in one step, and copying a
// file (CopyFileA). A file replaced or copied is never seen half written:
// the content goes to a temporary file beside it that takes its place once
// complete. Safe for concurrent use on distinct files.
#pragma once

#include <string>

#include "FileIO.h"
#include "QMTypes.h"

// The whole of a regular file of at most `cbMax` bytes. False, with the
// last error set, when it cannot be opened or read or is larger
// (ERROR_FILE_TOO_LARGE); `out` is then left as it was.
QM_API bool QMReadWholeFile(const WCHAR* pszPath, size_t cbMax, std::string& out);
// Puts `cb` bytes in the place of the file (made when missing; its folder
// must exist). False, with the last error set and the file as it was, on
// any failure.
QM_API bool QMReplaceWholeFile(const WCHAR* pszPath, const void* pData, size_t cb);

// Copies a regular file of at most QM_COPY_FILE_MAX bytes over another,
// narrow (UTF-8) Z: paths; with bFailIfExists, a target that exists (also one
// made while the copy is written) fails with ERROR_FILE_EXISTS and is left as
// it is. FALSE with the last error set on failure.
constexpr size_t QM_COPY_FILE_MAX = size_t{256} << 20;
QM_API BOOL CopyFileA(const char* lpExistingFileName, const char* lpNewFileName,
                      BOOL bFailIfExists);

// Whether anything (a file, a folder, a link) is at a narrow Z: path: TRUE;
// FALSE with ERROR_FILE_NOT_FOUND when nothing is, or with another error
// (ERROR_ACCESS_DENIED, ERROR_INVALID_NAME) when it cannot be told.
QM_API BOOL PathFileExistsA(const char* pszPath);

constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
