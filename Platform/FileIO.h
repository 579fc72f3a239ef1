// Files the library itself reads and writes, named by Windows paths in the
// Z: form (Paths.h). A file is read only when it is a regular file; a file is
// replaced whole: the new content goes to a temporary file beside it, which
// takes the old one's place only once it is complete and flushed, so a
// failed write leaves the old content as it was. One object is used by one
// thread at a time; distinct objects are independent.
#pragma once

#include <string>

#include "QMTypes.h"

typedef struct QMFileObject* QMFILE;

constexpr DWORD ERROR_FILE_EXISTS = 80;

// The Linux path of a file named by a Z: path; false (ERROR_INVALID_NAME)
// for no path, text that does not convert, another drive or a folder path.
QM_API bool QMLinuxFilePath(const WCHAR* pszPath, std::string& linux);

// Opens an existing regular file for reading; null (last error set) otherwise.
QM_API QMFILE QMOpenFileForRead(const WCHAR* pszPath);
// Starts the replacement of a file: a new temporary file in the same folder,
// which must exist (it is not created). Null (last error set) on failure.
QM_API QMFILE QMCreateReplacement(const WCHAR* pszPath);
// Reads up to `cb` bytes, fewer only at the end of the file.
QM_API BOOL QMReadFile(QMFILE hFile, void* pBuffer, DWORD cb, DWORD* pcbRead);
// Writes all `cb` bytes or fails.
QM_API BOOL QMWriteFile(QMFILE hFile, const void* pData, DWORD cb);
// Flushes what was written to the disk.
QM_API BOOL QMFlushFile(QMFILE hFile);
// Puts a replacement in the named file's place (for a replacement only).
QM_API BOOL QMCommitReplacement(QMFILE hFile);
// Puts a replacement in the named file's place only when nothing is there:
// FALSE with ERROR_FILE_EXISTS, and nothing changed, when something is. The
// test and the move are one step, so a file made meanwhile is never replaced.
QM_API BOOL QMCommitNewFile(QMFILE hFile);
// Closes the file; a replacement not committed is removed. Null is ignored.
QM_API void QMCloseFile(QMFILE hFile);
