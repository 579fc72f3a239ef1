/*
 * Wraps Linux file descriptors in handles for reading a regular file or for building a replacement
 * beside its target. A replacement goes through create, write, flush, commit and close; the caller
 * must flush before committing, as the commit does not flush the content itself. The handle
 * remembers its temporary name until a commit succeeds, and closing it deletes whatever that name
 * still refers to. Closing is needed after success and failure alike, since a commit leaves the
 * descriptor open.
 */
#include "FileIO.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "MachineFacts.h"
#include "Module.h"
#include "Paths.h"
#include "Sync.h"
#include "WideString.h"

// Owns its descriptor. A temporary name that is not empty means an uncommitted replacement: both
// commit functions require it, and QMCloseFile removes the file it names.
struct QMFileObject {
    int fd = -1;
    std::string target;     // a replacement's file, empty for a file read
    std::string temporary;  // a replacement's temporary file until committed
};

namespace {

// Shared by all threads, so that two replacements of one target in this process get different
// temporary names.
std::atomic<unsigned> g_replacementCount{0};

// Must run before another call can change errno. ENOENT reads as a missing path because creating a
// file reports it when the folder is absent; QMOpenFileForRead maps it to a missing file instead.
void SetErrorFromErrno() {
    switch (errno) {
        case ENOENT:
            SetLastError(ERROR_PATH_NOT_FOUND);
            break;
        case EACCES:
        case EPERM:
        case EISDIR:
            SetLastError(ERROR_ACCESS_DENIED);
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
    }
}

}  // namespace

bool QMLinuxFilePath(const WCHAR* pszPath, std::string& linux) {
    std::string narrow;
    if (!pszPath || !WideToUtf8Exact(WideView(pszPath), narrow) ||
        !WindowsToLinuxPath(narrow, linux) || linux.empty() || linux.back() == '/') {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

namespace {

// Takes over the descriptor and closes it when memory runs out, so callers must not close it
// again.
QMFILE NewObject(int fd) {
    auto* f = new (std::nothrow) QMFileObject;
    if (!f) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    f->fd = fd;
    return f;
}

// A rename changes the folder, so the folder needs its own flush for the new name to survive a
// crash. Failures are ignored, because the file is already in place by then.
void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For "/a.txt" the part before the slash is empty, so the root is named outright; "/srv/a.txt"
    // gives "/srv".
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

QMFILE QMOpenFileForRead(const WCHAR* pszPath) {
    std::string path;
    if (!QMLinuxFilePath(pszPath, path)) return nullptr;
    // Non-blocking, so that opening a FIFO in a file's place cannot hang.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat st {};
    // Checks the opened descriptor and not the path, so the file tested is the one that will be
    // read even if the name changes meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return NewObject(fd);
}

QMFILE QMCreateReplacement(const WCHAR* pszPath) {
    std::string path;
    if (!QMLinuxFilePath(pszPath, path)) return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Process id 1234 and count 7 turn "/srv/a.txt" into "/srv/a.txt.1234.7.tmp". Staying in
        // the target's folder keeps both names on one file system, which rename needs. O_EXCL
        // refuses a name already in use, for instance one left by an earlier process, and the loop
        // tries the next count.
        std::string temporary = path + "." + std::to_string(getpid()) + "." +
                                std::to_string(g_replacementCount.fetch_add(1)) + ".tmp";
        const int fd =
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            SetErrorFromErrno();
            return nullptr;
        }
        QMFILE f = NewObject(fd);
        if (!f) {
            // NewObject closed the descriptor, but the new file still has its name.
            unlink(temporary.c_str());
            return nullptr;
        }
        f->target = std::move(path);
        f->temporary = std::move(temporary);
        return f;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

BOOL QMReadFile(QMFILE hFile, void* pBuffer, DWORD cb, DWORD* pcbRead) {
    if (!hFile || (!pBuffer && cb) || !pcbRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD got = 0;
    // One read may return less than asked, so the loop goes on until the buffer is full or a read
    // gives 0. QMReadWholeFile relies on this to take a short count as the end of the file.
    while (got < cb) {
        const ssize_t n = read(hFile->fd, static_cast<char*>(pBuffer) + got, cb - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetErrorFromErrno();
            return FALSE;
        }
        if (n == 0) break;
        got += static_cast<DWORD>(n);
    }
    *pcbRead = got;
    return TRUE;
}

BOOL QMWriteFile(QMFILE hFile, const void* pData, DWORD cb) {
    if (!hFile || (!pData && cb)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < cb) {
        const ssize_t n = write(hFile->fd, static_cast<const char*>(pData) + done, cb - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, as trying again could loop forever.
        if (n <= 0) {
            SetErrorFromErrno();
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    return TRUE;
}

BOOL QMFlushFile(QMFILE hFile) {
    if (!hFile || fsync(hFile->fd) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL QMCommitReplacement(QMFILE hFile) {
    if (!hFile || hFile->temporary.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Replaces the target in one step. On failure the temporary name is kept, so that closing the
    // handle still removes the file.
    if (rename(hFile->temporary.c_str(), hFile->target.c_str()) != 0) {
        SetErrorFromErrno();
        return FALSE;
    }
    hFile->temporary.clear();
    SyncFolderOf(hFile->target);
    return TRUE;
}

BOOL QMCommitNewFile(QMFILE hFile) {
    if (!hFile || hFile->temporary.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int moved = renameat2(AT_FDCWD, hFile->temporary.c_str(), AT_FDCWD, hFile->target.c_str(),
                          RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a hard link fails just as well
        // when the name is taken.
        moved = link(hFile->temporary.c_str(), hFile->target.c_str());
        // After the link both names refer to the same file; dropping the temporary one leaves just
        // the target.
        if (moved == 0) unlink(hFile->temporary.c_str());
    }
    if (moved != 0) {
        if (errno == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetErrorFromErrno();
        return FALSE;
    }
    // Without this, QMCloseFile would try to delete a name that the handle no longer owns.
    hFile->temporary.clear();
    SyncFolderOf(hFile->target);
    return TRUE;
}

void QMCloseFile(QMFILE hFile) {
    if (!hFile) return;
    close(hFile->fd);
    if (!hFile->temporary.empty()) unlink(hFile->temporary.c_str());
    delete hFile;
}
