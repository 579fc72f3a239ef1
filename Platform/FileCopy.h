// Whole files by Z: path, over FileIO.h: reading one into memory within a
// limit, putting new content in a file's place in one step, copying a file
// (CopyFileA, CopyFileW), deleting one (DeleteFileW), moving one in its
// folder or over another (MoveFileExW) and the shell's rename
// (SHFileOperationW with FO_RENAME). A file replaced, copied or moved is
// never seen half written: the content goes to a temporary file beside it
// (or the file itself is renamed) that takes its place once complete. Safe
// for concurrent use on distinct files.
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

QM_API BOOL CopyFileW(const WCHAR* lpExistingFileName, const WCHAR* lpNewFileName,
                      BOOL bFailIfExists);

// Deletes a file (never a folder: ERROR_ACCESS_DENIED), by Z: path or by a
// share path while its share is connected (NetShares.h). FALSE with
// ERROR_FILE_NOT_FOUND when nothing is there, ERROR_PATH_NOT_FOUND when its
// folder is missing, ERROR_ACCESS_DENIED when it cannot be removed.
QM_API BOOL DeleteFileW(const WCHAR* lpFileName);

// Moves a file (a folder is refused: ERROR_ACCESS_DENIED). With
// MOVEFILE_REPLACE_EXISTING an existing target is replaced in one step (one
// rename over it: the target is the old file or the new one, never
// missing); without it a target that exists fails with ERROR_ALREADY_EXISTS.
// Both paths must lie on one file system (else ERROR_NOT_SAME_DEVICE);
// other flags are refused with ERROR_INVALID_PARAMETER.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
QM_API BOOL MoveFileExW(const WCHAR* lpExistingFileName, const WCHAR* lpNewFileName, DWORD dwFlags);

// The shell's file operation; only the rename of one file is offered. pFrom
// and pTo are lists ending with an empty entry (two terminators): both must
// hold exactly one path. With FOF_NOCONFIRMATION a target that exists is
// replaced, in one step as MoveFileExW does; without it the rename is
// refused (no question can be asked). 0 on success, else a system error
// code (ERROR_INVALID_PARAMETER for another operation or list).
constexpr UINT FO_RENAME = 0x0004;
constexpr WORD FOF_SILENT = 0x0004;
constexpr WORD FOF_NOCONFIRMATION = 0x0010;
constexpr WORD FOF_NOCONFIRMMKDIR = 0x0200;
constexpr WORD FOF_NOERRORUI = 0x0400;
struct SHFILEOPSTRUCTW {
    void* hwnd;
    UINT wFunc;
    const WCHAR* pFrom;
    const WCHAR* pTo;
    WORD fFlags;
    BOOL fAnyOperationsAborted;
    void* hNameMappings;
    const WCHAR* lpszProgressTitle;
};
QM_API int SHFileOperationW(SHFILEOPSTRUCTW* lpFileOp);

// Whether anything (a file, a folder, a link) is at a narrow Z: path: TRUE;
// FALSE with ERROR_FILE_NOT_FOUND when nothing is, or with another error
// (ERROR_ACCESS_DENIED, ERROR_INVALID_NAME) when it cannot be told.
QM_API BOOL PathFileExistsA(const char* pszPath);

constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
