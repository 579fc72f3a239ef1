/*
 * Reads INI text into maps of section, key and value, and answers profile lookups from them. Load
 * reduces a file to plain lines and hands them to Parse, which walks them once, character by
 * character, and fills the maps that Find and GetString read. The two GetPrivateProfile functions
 * build a CIniFile of their own for each call, so they share nothing between calls and read the
 * whole file each time; a name that cannot be converted or a file that cannot be loaded gives the
 * caller's default. Nothing here locks, so one CIniFile must not be loaded and read at the same
 * time.
 */
#include "frame/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "Platform.h"

namespace {

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Folds ASCII letters only, independent of the locale; the bytes of other UTF-8 characters stay as
// they are and so compare exactly.
unsigned char Lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// End of [begin, end) less the blanks just before `end`.
size_t TrimRight(const char* text, size_t begin, size_t end) {
    while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return end;
}

}  // namespace

// Orders by the first differing folded byte, then by length, so "Key" and "KEY" are equivalent and
// "ab" sorts before "abc". The bytes compare as unsigned, which puts non-ASCII ones after all
// ASCII.
bool CIniFile::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = Lower(static_cast<unsigned char>(a[i]));
        unsigned char y = Lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

void CIniFile::Clear() {
    m_sections.clear();
    m_fileName.clear();
}

// The old content goes first, so the object is empty whenever this answers false.
bool CIniFile::Load(const std::string& path) {
    Clear();
    // Only a regular file: opening a pipe put in the file's place would wait
    // for a writer without end.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    // Until fdopen succeeds the descriptor is closed by hand; from then on it belongs to `f`, and
    // fclose closes it too.
    if (!f) {
        close(fd);
        return false;
    }
    std::vector<char> buf;
    bool ok = false;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // A failed seek or ftell leaves -1, which must be ruled out before the cast would turn it into
    // a huge size.
    if (size >= 0 && static_cast<unsigned long>(size) <= kMaxFileSize &&
        std::fseek(f, 0, SEEK_SET) == 0) {
        try {
            // The extra byte keeps the buffer non-empty for an empty file, which then loads as a
            // valid file without entries.
            buf.assign(static_cast<size_t>(size) + 1, 0);
            ok = true;
        } catch (const std::bad_alloc&) {
        }
    }
    size_t got = 0;
    if (ok) {
        // Read in text mode as the file's home system would: CR LF arrives as LF.
        size_t raw = std::fread(buf.data(), 1, static_cast<size_t>(size), f);
        for (size_t i = 0; i < raw; ++i) {
            // Dropping the CR compacts the buffer in place: `got` never passes `i`, so no unread
            // byte is overwritten. A CR not followed by LF is kept.
            if (buf[i] == '\r' && i + 1 < raw && buf[i + 1] == '\n') continue;
            buf[got++] = buf[i];
        }
        ok = !std::ferror(f);
    }
    std::fclose(f);
    if (!ok) return false;
    try {
        ok = Parse(buf.data(), got);
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    // Set only now, because Parse begins with Clear, which empties the name.
    if (ok) m_fileName = path;
    return ok;
}

// Malformed lines are skipped, not reported: a header without ']' leaves the previous section in
// force, and a key without '=' is dropped. There is no comment syntax, so "; a=b" is stored under
// the key "; a". Entries before the first header go to the section with the empty name.
bool CIniFile::Parse(const char* text, size_t length) {
    Clear();
    if (!text) return length == 0;

    enum class State { LineStart, Header, Key, AfterEquals, Value };
    State state = State::LineStart;
    std::string section;
    std::string key;
    size_t start = 0;  // first character of the name, key or value being read
    bool nameStarted = false;

    auto store = [&](size_t valueEnd) {
        Section& entries = m_sections.emplace(section, Section()).first->second;
        std::string value(text + start, valueEnd - start);
        auto slot = entries.emplace(key, value);
        // The last duplicate wins: "k=1" then "k=2" leaves "2". emplace was given a copy, so
        // `value` is still whole here.
        if (!slot.second) slot.first->second = std::move(value);
    };

    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            if (state == State::Value) {
                size_t end = i;
                // Load has already reduced CR LF, so this matters for text passed in directly.
                // Other trailing blanks stay part of the value.
                if (end > start && text[end - 1] == '\r') --end;
                store(end);
            }
            state = State::LineStart;
            continue;
        }
        switch (state) {
            case State::LineStart:
                if (IsBlank(c)) break;
                if (c == '[') {
                    state = State::Header;
                    nameStarted = false;
                } else if (c == '=') {
                    key.clear();
                    state = State::AfterEquals;
                } else {
                    start = i;
                    state = State::Key;
                }
                break;
            case State::Header:
                if (c == ']') {
                    section = nameStarted
                                  ? std::string(text + start, TrimRight(text, start, i) - start)
                                  : std::string();
                    // Records the section even when no entry follows; a repeated header continues
                    // the existing one.
                    m_sections.emplace(section, Section());
                    state = State::LineStart;  // text behind the header reads as a new line
                } else if (!nameStarted && !IsBlank(c)) {
                    start = i;
                    nameStarted = true;
                }
                break;
            case State::Key:
                if (c == '=') {
                    key.assign(text + start, TrimRight(text, start, i) - start);
                    state = State::AfterEquals;
                }
                break;
            case State::AfterEquals:
                // Further '=' signs are skipped like blanks, so "k==v" stores "v". A line that
                // ends in this state stores nothing: "k=" leaves the key missing, or with its
                // earlier value.
                if (IsBlank(c) || c == '=') break;
                start = i;
                state = State::Value;
                break;
            case State::Value:
                break;
        }
    }
    // The last line may end without a newline.
    if (state == State::Value) store(length);
    return true;
}

// The result points into the maps and is valid only until the next Clear, Load or Parse.
const std::string* CIniFile::Find(const char* section, const char* key) const {
    if (!section || !key) return nullptr;
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

size_t CIniFile::GetString(const char* section, const char* key, const char* def,
                           std::string& out) const {
    if (const std::string* v = Find(section, key))
        out = *v;
    else
        out = def ? def : "";
    return out.size();
}

namespace {

// A profile value as a number: what the system's text-to-integer conversion
// with base 0 makes of it (arithmetic modulo 2^32).
UINT ProfileInteger(const std::string& value) {
    size_t i = 0;
    while (i < value.size() && IsBlank(static_cast<unsigned char>(value[i]))) ++i;
    bool bNegative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) bNegative = value[i++] == '-';
    UINT base = 10;
    if (i + 1 < value.size() && value[i] == '0') {
        const char c = static_cast<char>(Lower(static_cast<unsigned char>(value[i + 1])));
        // A leading zero alone does not mean octal: "0x1F" gives 31 and "0o17" gives 15, but "012"
        // gives 12.
        base = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 10;
        if (base != 10) i += 2;
    }
    UINT n = 0;
    for (; i < value.size(); ++i) {
        const unsigned char c = Lower(static_cast<unsigned char>(value[i]));
        const UINT digit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'z' ? c - 'a' + 10
                                                  : 99;
        // Stops at the first character that is no digit of the base, so "12abc" gives 12 and "abc"
        // gives 0; the 99 above exceeds every base.
        if (digit >= base) break;
        n = n * base + digit;
    }
    // Unsigned negation wraps: "-1" gives 4294967295.
    return bNegative ? 0u - n : n;
}

}  // namespace

// The default stands in for a missing entry only; a value that is present but not numeric gives 0.
UINT GetPrivateProfileIntW(const WCHAR* lpAppName, const WCHAR* lpKeyName, int nDefault,
                           const WCHAR* lpFileName) {
    const UINT dwDefault = static_cast<UINT>(nDefault);
    std::string section, key, windowsPath, linuxPath;
    if (!lpAppName || !lpKeyName || !lpFileName || !WideToUtf8Exact(WideView(lpAppName), section) ||
        !WideToUtf8Exact(WideView(lpKeyName), key) ||
        !WideToUtf8Exact(WideView(lpFileName), windowsPath) ||
        !WindowsToLinuxPath(windowsPath, linuxPath))
        return dwDefault;
    CIniFile ini;
    if (!ini.Load(linuxPath)) return dwDefault;
    const std::string* pValue = ini.Find(section.c_str(), key.c_str());
    if (!pValue || pValue->empty()) return dwDefault;
    return ProfileInteger(*pValue);
}

DWORD GetPrivateProfileStringW(const WCHAR* lpAppName, const WCHAR* lpKeyName,
                               const WCHAR* lpDefault, WCHAR* lpReturnedString, DWORD nSize,
                               const WCHAR* lpFileName) {
    // Also keeps `nSize - 1` below from wrapping around at 0.
    if (!lpReturnedString || nSize == 0) return 0;
    std::u16string value = lpDefault ? std::u16string(lpDefault) : std::u16string();
    std::string section, key, windowsPath, linuxPath;
    if (lpAppName && lpKeyName && lpFileName && WideToUtf8Exact(WideView(lpAppName), section) &&
        WideToUtf8Exact(WideView(lpKeyName), key) &&
        WideToUtf8Exact(WideView(lpFileName), windowsPath) &&
        WindowsToLinuxPath(windowsPath, linuxPath)) {
        CIniFile ini;
        if (ini.Load(linuxPath)) {
            if (const std::string* pValue = ini.Find(section.c_str(), key.c_str()))
                value = Utf8ToWide(*pValue);
        }
    }
    // The size counts characters including the terminator: with nSize 4, "hello" is cut to "hel"
    // and 3 is returned.
    const size_t n = std::min<size_t>(value.size(), nSize - 1);
    std::memcpy(lpReturnedString, value.data(), n * sizeof(WCHAR));
    lpReturnedString[n] = 0;
    return static_cast<DWORD>(n);
}
