/*
 * Converts text between UTF-8 and UTF-16 one code point at a time and offers bounded helpers for
 * lengths, copies and prefixes. Both directions replace what they cannot decode with U+FFFD and
 * carry on, noting the loss in a flag. The lenient functions drop that flag and the exact ones
 * return it, so both forms produce the same text.
 */
#include "WideString.h"

#include <cstring>

size_t WideLength(const WCHAR* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

size_t WideLengthBounded(const WCHAR* s, size_t max) {
    if (!s) return 0;
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

std::u16string WideFoldCase(std::u16string_view s) {
    std::u16string out(s);
    // Only ASCII capitals change, by 0x20 ('A' 0x41 to 'a' 0x61); a letter such as U+00C9 stays as
    // it is.
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    return out;
}

DWORD CopySizedText(std::u16string_view text, WCHAR* buffer, DWORD size) {
    const DWORD len = static_cast<DWORD>(text.size());
    // "abc" needs size 4: with size 3 the answer is 4 and the buffer stays untouched, with size 4
    // it is 3.
    if (!buffer || size <= len) return len + 1;
    text.copy(buffer, len);
    buffer[len] = 0;
    return len;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns false for an invalid one.
bool DecodeUtf8(std::string_view s, size_t& i, char32_t& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F, extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F, extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07, extra = 3, min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // A sequence running past the end uses up the remaining input, so a final E2 82 gives one
    // U+FFFD.
    if (s.size() - i <= static_cast<size_t>(extra)) {
        i = s.size();
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            // Stops on the offending byte without consuming it, so E2 41 42 gives U+FFFD and then
            // "AB".
            i += k;
            return false;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    i += extra + 1;
    // `min` refuses overlong forms: C0 80 decodes to 0, below 0x80. The index has already moved
    // on, so the whole sequence counts as one error.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool AppendWide(std::string_view s, std::u16string& out) {
    bool exact = true;
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        if (!DecodeUtf8(s, i, cp)) {
            exact = false;
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair
            // D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return exact;
}

bool ToWide(std::string_view s, std::u16string& out) {
    out.clear();
    // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(s.size());
    return AppendWide(s, out);
}

bool ToUtf8(std::u16string_view s, std::string& out) {
    bool exact = true;
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate counts only with a low one right after it; both are then consumed
        // together.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            exact = false;
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return exact;
}

}  // namespace

std::u16string Utf8ToWide(std::string_view s) {
    std::u16string out;
    ToWide(s, out);
    return out;
}

void AppendUtf8ToWide(std::u16string& out, std::string_view s) { AppendWide(s, out); }

std::string WideToUtf8(std::u16string_view s) {
    std::string out;
    ToUtf8(s, out);
    return out;
}

// On false, `out` still holds the full text with its replacements.
bool Utf8ToWideExact(std::string_view s, std::u16string& out) { return ToWide(s, out); }
bool WideToUtf8Exact(std::u16string_view s, std::string& out) { return ToUtf8(s, out); }

std::string_view Utf8PrefixWhole(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t end = maxBytes;
    // Back over the continuation bytes to the lead byte of the last character.
    size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        const unsigned char c = static_cast<unsigned char>(s[lead - 1]);
        size_t need = 1;
        if (c >= 0xF0) need = 4;
        else if (c >= 0xE0) need = 3;
        else if (c >= 0xC0) need = 2;
        // With "a" and C3 A9 cut at 2 bytes, C3 needs 2 but has 1, so the end moves back to 1.
        if (need > 1 && end - (lead - 1) < need) end = lead - 1;
    }
    return s.substr(0, end);
}

std::string_view NarrowFieldText(const char* field, size_t cb) {
    if (!field || cb == 0) return {};
    // The last byte is never searched: without an earlier NUL the text is cb - 1 bytes long. The
    // view points into `field` and must not outlive it.
    const void* pNul = std::memchr(field, 0, cb - 1);
    return std::string_view(field, pNul ? static_cast<size_t>(static_cast<const char*>(pNul) - field)
                                        : cb - 1);
}
