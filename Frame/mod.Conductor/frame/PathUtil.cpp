#include "frame/PathUtil.h"

#include <cstring>

#include "Platform.h"

bool GetModuleDirectory(WCHAR* pszBuffer, size_t cchCapacity) {
    if (!pszBuffer) return false;
    // UTF-8 takes at most 3 bytes per UTF-16 unit, so this holds any path of
    // MAX_PATH units; a full buffer may have been cut and is refused.
    char narrow[MAX_PATH * 3 + 1];
    DWORD n = GetModuleFileNameA(nullptr, narrow, sizeof narrow);
    if (n == 0 || n >= sizeof narrow - 1) return false;
    std::u16string path = Utf8ToWide(std::string_view(narrow, n));
    if (path.size() >= MAX_PATH) return false;
    size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos) return false;
    size_t len = slash + 1;
    if (len >= cchCapacity) return false;
    std::memcpy(pszBuffer, path.data(), len * sizeof(WCHAR));
    pszBuffer[len] = 0;
    return true;
}

namespace {

bool IsSeparator(WCHAR c) {
    return c == u'\\' || c == u'/';
}

// Index of the last character before the trailing separators, never below 2.
size_t SkipTrailingSeparators(std::u16string_view p) {
    size_t i = p.size() - 1;
    while (i > 2 && IsSeparator(p[i])) --i;
    return i;
}

}  // namespace

std::u16string GetParentFolder(std::u16string_view path) {
    if (path.empty()) return std::u16string();
    size_t i = SkipTrailingSeparators(path);
    while (i > 2 && path[i] != u'\\') --i;
    return std::u16string(path.substr(0, i + 1));
}

std::u16string GetParentFolder(const WCHAR* pszPath) {
    return GetParentFolder(WideView(pszPath));
}

std::u16string GetFileNameFromPath(std::u16string_view path) {
    if (path.find_first_of(u"\\/") == std::u16string_view::npos) return std::u16string(path);
    size_t i = SkipTrailingSeparators(path);
    while (i > 2 && !IsSeparator(path[i])) --i;
    return std::u16string(path.substr(i + 1));
}

std::u16string GetFileNameFromPath(const WCHAR* pszPath) {
    return GetFileNameFromPath(WideView(pszPath));
}

std::string WideToAnsiString(const WCHAR* pszText) {
    return WideToUtf8(WideView(pszText));
}

std::u16string AnsiToWStringMbs(const char* pszText) {
    return pszText ? Utf8ToWide(pszText) : std::u16string();
}

bool IsCloudPath(const WCHAR* pszPath) {
    if (!pszPath) return false;
    static constexpr char16_t kPrefix[] = u"cloud\\";
    for (size_t i = 0; i < 6; ++i) {
        WCHAR c = pszPath[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c + 0x20);
        // A shorter text stops at its terminator, which never matches.
        if (c != kPrefix[i]) return false;
    }
    return true;
}
