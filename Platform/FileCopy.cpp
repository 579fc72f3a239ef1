/*
 * Reads, replaces, copies, moves and deletes whole files, turning Windows paths into Linux ones
 * and Linux errors into Windows codes. A copy reads the source fully into memory, writes it to a
 * temporary file, flushes it and lets a commit function put it in place; that function decides
 * whether an existing target may be replaced. Moves and shell renames share one helper that works
 * on the directory entries and copies no content. Most helpers report failure through the last
 * error, which the shell call then returns as its result.
 */
#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <new>

#include "FileIO.h"
#include "FolderOps.h"
#include "MachineFacts.h"
#include "Module.h"
#include "Paths.h"
#include "Sync.h"
#include "WideString.h"

namespace {

// Closes a file at the end of its scope.
class FileCloser {
public:
    // Owns the handle: a copy would close the same file twice, hence the deleted copy operations.
    explicit FileCloser(QMFILE h) : m_h(h) {}
    ~FileCloser() { QMCloseFile(m_h); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    QMFILE m_h;
};

bool WidePathOf(const char* pszPath, std::u16string& out) {
    if (!pszPath || !Utf8ToWideExact(pszPath, out)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

}  // namespace

// Reads in chunks of 64 KiB until one comes back short, which QMReadFile allows only at the end of
// the file. A file of exactly 65536 bytes therefore takes a second read that gets 0. The limit is
// tested after each chunk, so memory may pass cbMax by up to one chunk before the call fails. The
// data gathers in a local string, so a failure leaves out untouched.
bool QMReadWholeFile(const WCHAR* pszPath, size_t cbMax, std::string& out) {
    QMFILE h = QMOpenFileForRead(pszPath);
    if (!h) return false;
    FileCloser closer(h);
    std::string data;
    constexpr DWORD kChunk = 64 * 1024;
    try {
        for (;;) {
            const size_t at = data.size();
            data.resize(at + kChunk);
            DWORD got = 0;
            if (!QMReadFile(h, data.data() + at, kChunk, &got)) return false;
            data.resize(at + got);
            if (data.size() > cbMax) {
                SetLastError(ERROR_FILE_TOO_LARGE);
                return false;
            }
            if (got < kChunk) break;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    out.swap(data);
    return true;
}

namespace {

// The content in a temporary file beside the target, then moved into its
// place by `commit`.
bool WriteWhole(const WCHAR* pszPath, const void* pData, size_t cb, BOOL (*commit)(QMFILE)) {
    if (!pData && cb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    QMFILE h = QMCreateReplacement(pszPath);
    if (!h) return false;
    FileCloser closer(h);  // removes the temporary file unless committed
    const auto* p = static_cast<const BYTE*>(pData);
    while (cb) {
        // QMWriteFile counts in a DWORD, so larger content goes out in parts of at most 1 GiB: 2.5
        // GiB is written as 1, 1 and 0.5.
        const DWORD part = cb > 0x40000000u ? 0x40000000u : static_cast<DWORD>(cb);
        if (!QMWriteFile(h, p, part)) return false;
        p += part;
        cb -= part;
    }
    // The flush must come before the commit; otherwise a crash could leave the new name pointing
    // at content that never reached the disk.
    return QMFlushFile(h) && commit(h);
}

}  // namespace

bool QMReplaceWholeFile(const WCHAR* pszPath, const void* pData, size_t cb) {
    return WriteWhole(pszPath, pData, cb, QMCommitReplacement);
}

BOOL CopyFileA(const char* lpExistingFileName, const char* lpNewFileName, BOOL bFailIfExists) {
    std::u16string from, to;
    if (!WidePathOf(lpExistingFileName, from) || !WidePathOf(lpNewFileName, to)) return FALSE;
    // An early answer that spares reading the source. It does not settle the matter, since a
    // target may appear during the copy; QMCommitNewFile tests again in the same step as the move.
    if (bFailIfExists && PathFileExistsA(lpNewFileName)) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    std::string content;
    if (!QMReadWholeFile(from.c_str(), QM_COPY_FILE_MAX, content)) return FALSE;
    return WriteWhole(to.c_str(), content.data(), content.size(),
                      bFailIfExists ? QMCommitNewFile : QMCommitReplacement)
               ? TRUE
               : FALSE;
}

BOOL PathFileExistsA(const char* pszPath) {
    std::string linux;
    if (!pszPath || !WindowsToLinuxPath(pszPath, linux) || linux.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    struct stat st {};
    // Looks at the link itself, so a link whose target is gone still counts as existing.
    if (lstat(linux.c_str(), &st) == 0) return TRUE;
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL CopyFileW(const WCHAR* lpExistingFileName, const WCHAR* lpNewFileName, BOOL bFailIfExists) {
    std::string from, to;
    if (!lpExistingFileName || !lpNewFileName ||
        !WideToUtf8Exact(WideView(lpExistingFileName), from) ||
        !WideToUtf8Exact(WideView(lpNewFileName), to)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    return CopyFileA(from.c_str(), to.c_str(), bFailIfExists);
}

namespace {

// The error of a failed unlink or rename, as the system reports it.
void SetMoveError(int error) {
    switch (error) {
        case ENOENT:
            SetLastError(ERROR_FILE_NOT_FOUND);
            break;
        case ENOTDIR:
            SetLastError(ERROR_PATH_NOT_FOUND);
            break;
        case EXDEV:
            SetLastError(ERROR_NOT_SAME_DEVICE);
            break;
        case EEXIST:
            SetLastError(ERROR_ALREADY_EXISTS);
            break;
        default:
            SetLastError(ERROR_ACCESS_DENIED);
    }
}

// ENOENT of a file whose folder is missing reads as a missing path.
int MissingFolderError(const std::string& linux) {
    const size_t slash = linux.rfind('/');
    struct stat st {};
    if (slash != std::string::npos && slash > 0 && stat(linux.substr(0, slash).c_str(), &st) != 0)
        return ENOTDIR;
    return ENOENT;
}

// A regular file or a link may be moved or deleted; a folder not.
bool IsFolder(const std::string& linux) {
    struct stat st {};
    return lstat(linux.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MoveFile(const std::string& from, const std::string& to, bool bReplace) {
    // Tested first because rename would accept a folder as the source, and could even replace an
    // empty folder with another.
    if (IsFolder(from) || IsFolder(to)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    int moved = bReplace
                    ? rename(from.c_str(), to.c_str())
                    : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // For a file system without RENAME_NOREPLACE. A hard link also fails with EEXIST when the name
    // is taken, so no existing target is lost; once it succeeds, the old name is removed.
    if (moved != 0 && !bReplace && (errno == EINVAL || errno == ENOSYS)) {
        moved = link(from.c_str(), to.c_str());
        if (moved == 0) unlink(from.c_str());
    }
    if (moved != 0) {
        SetMoveError(errno == ENOENT ? MissingFolderError(from) : errno);
        return false;
    }
    return true;
}

// The one path of a shell list: the text, then an empty entry.
bool OnePathOf(const WCHAR* pList, std::string& linux) {
    if (!pList || !pList[0]) return false;
    const size_t n = WideLengthBounded(pList, 32768);
    // For the list "Z:\a" the length n is 4, entry 4 is its terminator and entry 5 must be the
    // empty entry; a second path would have its first character there. The length test comes
    // first, so that an unterminated text is not indexed past the bound.
    if (n >= 32768 || pList[n + 1] != 0) return false;
    return QMLinuxFilePath(pList, linux);
}

}  // namespace

BOOL DeleteFileW(const WCHAR* lpFileName) {
    std::string linux;
    if (lpFileName && lpFileName[0] == u'\\' && lpFileName[1] == u'\\') {
        // A share path reaches the folder behind the share while connected.
        if (!ResolveReachablePath(WideView(lpFileName), linux)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
    } else if (!QMLinuxFilePath(lpFileName, linux)) {
        return FALSE;
    }
    if (IsFolder(linux)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Removes a link itself, not the file it points to.
    if (unlink(linux.c_str()) != 0) {
        SetMoveError(errno == ENOENT ? MissingFolderError(linux) : errno);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(const WCHAR* lpExistingFileName, const WCHAR* lpNewFileName, DWORD dwFlags) {
    // Any bit besides the replace flag is refused before the paths are looked at: for flags 0x3
    // the mask leaves 0x2.
    if (dwFlags & ~MOVEFILE_REPLACE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from, to;
    if (!QMLinuxFilePath(lpExistingFileName, from) || !QMLinuxFilePath(lpNewFileName, to))
        return FALSE;
    return MoveFile(from, to, (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0) ? TRUE : FALSE;
}

int SHFileOperationW(SHFILEOPSTRUCTW* lpFileOp) {
    if (!lpFileOp || lpFileOp->wFunc != FO_RENAME) return static_cast<int>(ERROR_INVALID_PARAMETER);
    lpFileOp->fAnyOperationsAborted = FALSE;
    std::string from, to;
    if (!OnePathOf(lpFileOp->pFrom, from) || !OnePathOf(lpFileOp->pTo, to))
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    if (MoveFile(from, to, (lpFileOp->fFlags & FOF_NOCONFIRMATION) != 0)) return 0;
    // MoveFile has just set the last error, and this call hands it on as its result; nothing may
    // come between the two that could change it.
    return static_cast<int>(GetLastError());
}
