#include "FileCopy.h"

#include <new>

#include "FileIO.h"
#include "MachineFacts.h"
#include "Module.h"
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

bool QMReplaceWholeFile(const WCHAR* pszPath, const void* pData, size_t cb) {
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
    return QMFlushFile(h) && QMCommitReplacement(h);
}

BOOL CopyFileA(const char* lpExistingFileName, const char* lpNewFileName, BOOL bFailIfExists) {
    std::u16string from, to;
    if (!WidePathOf(lpExistingFileName, from) || !WidePathOf(lpNewFileName, to)) return FALSE;
    if (bFailIfExists) {
        if (QMFILE h = QMOpenFileForRead(to.c_str())) {
            QMCloseFile(h);
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
    }
    std::string content;
    if (!QMReadWholeFile(from.c_str(), QM_COPY_FILE_MAX, content)) return FALSE;
    return QMReplaceWholeFile(to.c_str(), content.data(), content.size()) ? TRUE : FALSE;
}
