/*
 * Sets or removes one key, or removes a whole section, in an INI file by rewriting its full text.
 * The file is read into content and split into lines that are views of it, then each line is
 * copied, replaced or dropped on the way to out, and a key not met is inserted afterwards. The
 * file is replaced only once out is complete. Lines the request does not concern keep their bytes
 * and line ends.
 */
#include "ProfileWrite.h"

#include <string>
#include <string_view>
#include <vector>

#include "FileCopy.h"
#include "MachineFacts.h"
#include "Module.h"
#include "WideString.h"

namespace {

constexpr size_t kMaxProfileFile = size_t{4} << 20;

bool IsBlank(char c) {
    // '\n' is not needed here, since SplitLines has already cut lines at it.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds only A to Z; other bytes, such as those of UTF-8 letters outside ASCII, must match
// exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// One line of the file: its text without the line end, and the end itself.
struct Line {
    // Both views point into the content given to SplitLines, which must outlive the lines
    // unchanged.
    std::string_view text;
    std::string_view end;
};

// Text and end joined in order give back the content exactly: "a\r\nb" becomes "a" with "\r\n" and
// "b" with no end. Empty content gives no lines.
std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    while (!content.empty()) {
        const size_t nl = content.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back({content, {}});
            break;
        }
        size_t textEnd = nl;
        if (textEnd > 0 && content[textEnd - 1] == '\r') --textEnd;
        lines.push_back({content.substr(0, textEnd), content.substr(textEnd, nl + 1 - textEnd)});
        content.remove_prefix(nl + 1);
    }
    return lines;
}

// The section a header line names; false for any other line.
bool HeaderName(std::string_view text, std::string_view& name) {
    std::string_view t = Trim(text);
    if (t.empty() || t.front() != '[') return false;
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    // Text after the bracket is ignored, so "[ a ] x" names section "a".
    name = Trim(t.substr(1, close - 1));
    return true;
}

// The key of a key line; false for a line without '='.
bool KeyName(std::string_view text, std::string_view& key) {
    // The first '=' ends the key: "a=b=c" has key "a". A line ";a=1" has key ";a" and so never
    // matches "a".
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(text.substr(0, eq));
    return true;
}

bool HasLineEnd(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

bool NarrowOf(const WCHAR* p, std::string& out) {
    return p && WideToUtf8Exact(WideView(p), out);
}

}  // namespace

// A null key removes the section, and a null string with a key removes that key.
BOOL WritePrivateProfileStringW(const WCHAR* lpAppName, const WCHAR* lpKeyName,
                                const WCHAR* lpString, const WCHAR* lpFileName) {
    std::string section, key, value;
    // A ']' in the section, a '=' in the key or a line end in any of them would read back as
    // something else, so they are refused before the file is touched.
    if (!NarrowOf(lpAppName, section) || (lpKeyName && !NarrowOf(lpKeyName, key)) ||
        (lpString && !NarrowOf(lpString, value)) || !lpFileName || HasLineEnd(section) ||
        HasLineEnd(key) || HasLineEnd(value) || section.find(']') != std::string::npos ||
        key.find('=') != std::string::npos || (lpKeyName && Trim(key).empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string content;
    if (!QMReadWholeFile(lpFileName, kMaxProfileFile, content)) {
        const DWORD dwError = GetLastError();
        // A missing file counts as empty, so the first write creates it. After any other read
        // error the call stops, since going on would replace content it never saw.
        if (dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND) return FALSE;
        content.clear();
    }
    const std::vector<Line> lines = SplitLines(content);
    // New lines take the first line end found in the file, and CRLF when it has none.
    std::string_view newline = "\r\n";
    for (const Line& l : lines) {
        if (!l.end.empty()) {
            newline = l.end;
            break;
        }
    }
    const std::string_view wantedSection = Trim(section);
    const std::string_view wantedKey = Trim(key);
    const std::string entry = std::string(wantedKey) + "=" + value;

    std::string out;
    out.reserve(content.size() + entry.size() + section.size() + 8);
    bool bInSection = false;  // in a section of the name
    bool bInFirst = false;    // in the first one, where a new key goes
    bool bSeenFirst = false;
    bool bWritten = false;
    size_t insertAt = std::string::npos;  // after the first section's last non-empty line
    for (const Line& l : lines) {
        std::string_view name;
        if (HeaderName(l.text, name)) {
            bInSection = SameNoCase(name, wantedSection);
            bInFirst = bInSection && !bSeenFirst;
            bSeenFirst = bSeenFirst || bInSection;
            // Drops the header here and the lines below it in the next branch, for every section
            // of that name.
            if (bInSection && !lpKeyName) continue;
        } else if (bInSection) {
            if (!lpKeyName) continue;
            std::string_view k;
            if (KeyName(l.text, k) && SameNoCase(k, wantedKey)) {
                // When setting, the first match gets the new value in its old place and later
                // duplicates vanish, also those in a repeated section. When removing, all matches
                // go.
                if (!lpString || bWritten) continue;
                out += entry;
                out += l.end;
                bWritten = true;
                continue;
            }
        }
        out += l.text;
        out += l.end;
        // Blank lines do not move the mark, so a new key lands before the gap to the next section:
        // for "[a]\r\nx=1\r\n\r\n[b]" it is 10, right after "x=1\r\n".
        if (bInFirst && !Trim(l.text).empty()) insertAt = out.size();
    }
    if (lpKeyName && lpString && !bWritten) {
        std::string line = entry + std::string(newline);
        // A section's header is itself a non-blank line and sets the mark, so npos means that the
        // file lacks the section and it is added at the end.
        if (insertAt == std::string::npos) {
            line = "[" + std::string(wantedSection) + "]" + std::string(newline) + line;
            insertAt = out.size();
        }
        // A last line without its end gets one before the new text.
        if (insertAt == out.size() && !out.empty() && out.back() != '\n')
            line = std::string(newline) + line;
        out.insert(insertAt, line);
    }
    if (!QMReplaceWholeFile(lpFileName, out.data(), out.size())) return FALSE;
    return TRUE;
}
