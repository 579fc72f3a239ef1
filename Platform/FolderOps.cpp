/*
 * Creates and removes folders and creates files with POSIX calls on a translated path. Each
 * operation goes through Reach, which resolves the Windows path or sets the last error, and a
 * failed system call has its errno turned into a Windows error code.
 */
#include "FolderOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileIO.h"
#include "Module.h"
#include "NetShares.h"
#include "Paths.h"
#include "WideString.h"

namespace {

// Bounds the search for the terminator in Reach.
constexpr size_t kMaxPathChars = 32767;

DWORD ErrorOf(int e) {
    switch (e) {
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// The Linux path of the argument; FALSE with the error set when none.
bool Reach(const WCHAR* p, std::string& linux) {
    if (!p) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!ResolveReachablePath(std::u16string_view(p, WideLengthBounded(p, kMaxPathChars)), linux)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// Has to follow the system call directly, since it reads errno.
BOOL Done(int rc) {
    if (rc == 0) return TRUE;
    SetLastError(ErrorOf(errno));
    return FALSE;
}

}  // namespace

bool ResolveReachablePath(std::u16string_view path, std::string& linuxPath) {
    // Two leading backslashes mark a share path; it never falls back to the drive translation.
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\')
        return ResolveConnectedSharePath(path, linuxPath);
    std::string narrow;
    if (!WideToUtf8Exact(path, narrow)) return false;
    return WindowsToLinuxPath(narrow, linuxPath);
}

BOOL CreateDirectoryW(const WCHAR* lpPathName, void*) {
    std::string linux;
    if (!Reach(lpPathName, linux)) return FALSE;
    return Done(mkdir(linux.c_str(), 0777));
}

BOOL RemoveDirectoryW(const WCHAR* lpPathName) {
    std::string linux;
    if (!Reach(lpPathName, linux)) return FALSE;
    return Done(rmdir(linux.c_str()));
}

BOOL CreateNewEmptyFileW(const WCHAR* lpFileName) {
    std::string linux;
    if (!Reach(lpFileName, linux)) return FALSE;
    // O_EXCL makes an existing name fail, a symbolic link included, even one that points nowhere.
    const int fd = open(linux.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        // An existing file has its own code here; ErrorOf gives ERROR_ALREADY_EXISTS, which is
        // what CreateDirectoryW reports.
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOf(errno));
        return FALSE;
    }
    close(fd);
    return TRUE;
}
