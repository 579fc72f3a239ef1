#include "FileCopy.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "FileIO.h"
#include "MachineFacts.h"
#include "Module.h"
#include "Paths.h"
#include "Sync.h"
#include "WideString.h"

namespace {

// Closes a file at the end of its scope.
class FileCloser {
public:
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
        const DWORD part = cb > 0x40000000u ? 0x40000000u : static_cast<DWORD>(cb);
        if (!QMWriteFile(h, p, part)) return false;
        p += part;
        cb -= part;
    }
    return QMFlushFile(h) && commit(h);
}

}  // namespace

bool QMReplaceWholeFile(const WCHAR* pszPath, const void* pData, size_t cb) {
    return WriteWhole(pszPath, pData, cb, QMCommitReplacement);
}

BOOL CopyFileA(const char* lpExistingFileName, const char* lpNewFileName, BOOL bFailIfExists) {
    std::u16string from, to;
    if (!WidePathOf(lpExistingFileName, from) || !WidePathOf(lpNewFileName, to)) return FALSE;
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
    if (lstat(linux.c_str(), &st) == 0) return TRUE;
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
}
