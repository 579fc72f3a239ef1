/*
 * Copies, joins, compares and parses zero-terminated UTF-16 text in fixed buffers. Capacities
 * count characters including the terminator, not bytes. The plain copy and join cut text that is
 * too long, while the Checked ones refuse it and leave the target as it was.
 */
#include "StringUtil.h"

#include <climits>
#include <cstring>

#include "Platform.h"

// With capacity 4, "abc" fits and gives 4 (terminator counted); "abcd" is stored as "abc" and
// gives 3.
size_t WStrCopyN(WCHAR* dst, size_t capacity, const WCHAR* src) {
    if (!dst || !src || capacity == 0) return 0;
    size_t i = 0;
    for (; i + 1 < capacity && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    // src[i] lies within the capacity: either the terminator copied or the
    // first character that did not fit.
    return src[i] == 0 ? i + 1 : capacity - 1;
}

WCHAR* WStrCopy(WCHAR* dst, size_t capacity, const WCHAR* src) {
    if (!dst || !src) return nullptr;
    WStrCopyN(dst, capacity, src);
    return dst;
}

WCHAR* WStrCat(WCHAR* dst, size_t capacity, const WCHAR* src) {
    if (!dst || !src) return nullptr;
    if (capacity == 0) return dst;
    size_t len = WideLengthBounded(dst, capacity);
    // No terminator within the capacity: nothing is appended, and the last character is given up
    // to end the text.
    if (len == capacity) {
        dst[capacity - 1] = 0;
        return dst;
    }
    for (size_t i = 0; len + 1 < capacity && src[i]; ++i) dst[len++] = src[i];
    dst[len] = 0;
    return dst;
}

bool WStrCopyChecked(WCHAR* dst, size_t capacity, const WCHAR* src) {
    if (!dst || !src) return false;
    size_t len = WideLengthBounded(src, capacity);
    if (len >= capacity) return false;
    std::memcpy(dst, src, len * sizeof(WCHAR));
    dst[len] = 0;
    return true;
}

// len is below capacity here, so the copy gets room for at least the terminator.
bool WStrCatChecked(WCHAR* dst, size_t capacity, const WCHAR* src) {
    if (!dst || !src) return false;
    size_t len = WideLengthBounded(dst, capacity);
    if (len >= capacity) return false;
    return WStrCopyChecked(dst + len, capacity - len, src);
}

size_t WStrLen(const WCHAR* s) {
    return WideLength(s);
}

bool WStrFits(const WCHAR* s, size_t capacity) {
    return !s || WideLengthBounded(s, capacity) < capacity;
}

// Only A to Z are folded; other letters compare by code unit. A null on either side counts as
// equal.
int WStrICmp(const WCHAR* a, const WCHAR* b) {
    if (!a || !b) return 0;
    auto fold = [](WCHAR c) -> int { return (c >= u'A' && c <= u'Z') ? c + 0x20 : c; };
    for (size_t i = 0;; ++i) {
        int x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
}

const WCHAR* WStrRChr(const WCHAR* s, WCHAR c) {
    if (!s) return nullptr;
    const WCHAR* last = nullptr;
    for (;; ++s) {
        // Tested before the end check, so searching for 0 finds the terminator.
        if (*s == c) last = s;
        if (*s == 0) return last;
    }
}

bool WStrCopyIfValid(const WCHAR* src, WCHAR* dst) {
    if (!src || !dst) return false;
    WStrCopyRaw(dst, src);
    return true;
}

void WStrCopyRaw(WCHAR* dst, const WCHAR* src) {
    if (!dst || !src) return;
    // Knows no capacity: dst must hold the whole text and its terminator. memmove allows the two
    // to overlap.
    std::memmove(dst, src, (WideLength(src) + 1) * sizeof(WCHAR));
}

std::u16string WStrCutWhole(const std::u16string& text, size_t cchMax) {
    if (text.size() <= cchMax) return text;
    size_t n = cchMax;
    // Drops a high surrogate whose partner would be cut off: a limit of 3 on "ab" plus a pair
    // gives "ab".
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    return text.substr(0, n);
}

std::u16string MakeWString(const WCHAR* text, size_t size) {
    if (!text) return std::u16string();
    return std::u16string(text, WideLengthBounded(text, size));
}

std::u16string WStringOrEmpty(const WCHAR* text) {
    return std::u16string(WideView(text));
}

int WStrToInt(const WCHAR* s) {
    if (!s) return 0;
    while (*s == u' ' || (*s >= u'\t' && *s <= u'\r')) ++s;
    const bool bNegative = *s == u'-';
    if (*s == u'-' || *s == u'+') ++s;
    // Accumulated as a magnitude that stops growing once past the range.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    // One step past kLimit still fits 64 bits. "-2147483648" gives INT_MIN, "4294967296" gives
    // INT_MAX.
    long long value = 0;
    for (; *s >= u'0' && *s <= u'9'; ++s)
        if (value <= kLimit) value = value * 10 + (*s - u'0');
    if (bNegative) return value >= kLimit ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void WStrCopyField(WCHAR* dst, size_t cchField, const WCHAR* src) {
    if (!dst || cchField == 0) return;
    std::memset(dst, 0, cchField * sizeof(WCHAR));
    if (src) WStrCopyN(dst, cchField, src);
}
