// Bounded UTF-16 string functions shared by the library's code. A capacity is
// counted in characters and is never written past; capacity 0 writes nothing.
// With a capacity, a function reads no more of its input than that capacity
// (an unterminated text is safe within it). Null pointers are answered as
// each function says. Plain functions: safe for concurrent use on separate
// buffers.
#pragma once

#include <cstddef>
#include <string>

#include "QMTypes.h"

// Copies src with its terminator. When it does not fit, copies capacity - 1
// characters and terminates. Returns the characters written including the
// terminator, capacity - 1 when cut (which a caller cannot tell from a text
// of capacity - 2 characters: use WStrCopyChecked where a cut matters), 0
// when a pointer is null or the capacity is 0.
size_t WStrCopyN(WCHAR* dst, size_t capacity, const WCHAR* src);
// The same copy; dst, or null when a pointer is null.
WCHAR* WStrCopy(WCHAR* dst, size_t capacity, const WCHAR* src);
// Appends src to the text in dst. When dst holds no terminator within the
// capacity, dst[capacity - 1] becomes one and nothing is appended; an append
// that does not fit is cut and terminated at capacity - 1. dst, or null when
// a pointer is null.
WCHAR* WStrCat(WCHAR* dst, size_t capacity, const WCHAR* src);

// Forms that refuse instead of cutting: true when the whole text with its
// terminator was written; false, with dst unchanged, when a pointer is null,
// dst holds no terminator (WStrCatChecked) or the result does not fit.
[[nodiscard]] bool WStrCopyChecked(WCHAR* dst, size_t capacity, const WCHAR* src);
[[nodiscard]] bool WStrCatChecked(WCHAR* dst, size_t capacity, const WCHAR* src);

// Length; 0 for null.
size_t WStrLen(const WCHAR* s);
// True when the text with its terminator fits `capacity` characters (null
// counts as empty); reads no more than the capacity.
bool WStrFits(const WCHAR* s, size_t capacity);
// Compares unit by unit, folding only A-Z to lower case: the difference of
// the first differing units, 0 when equal or when a pointer is null.
int WStrICmp(const WCHAR* a, const WCHAR* b);
// The last occurrence of c (c = 0 finds the terminator); null when there is
// none or s is null.
const WCHAR* WStrRChr(const WCHAR* s, WCHAR c);
inline WCHAR* WStrRChr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(WStrRChr(static_cast<const WCHAR*>(s), c));
}

// WStrCopyN when both pointers are set.
inline void WStrCopyBounded(WCHAR* dst, size_t capacity, const WCHAR* src) {
    if (dst && src) WStrCopyN(dst, capacity, src);
}
inline void WStrCopyBoundedFwd(WCHAR* dst, size_t capacity, const WCHAR* src) {
    WStrCopyBounded(dst, capacity, src);
}
inline void SafeWcsNCopy(WCHAR* dst, size_t capacity, const WCHAR* src) {
    WStrCopyBounded(dst, capacity, src);
}
inline void WStrCatFwd(WCHAR* dst, size_t capacity, const WCHAR* src) {
    WStrCat(dst, capacity, src);
}
inline size_t SafeWcsLen(const WCHAR* s) {
    return WStrLen(s);
}

// Unbounded copies: the caller guarantees room for src and its terminator.
// Note the order of the arguments of WStrCopyIfValid. False when a pointer is
// null.
bool WStrCopyIfValid(const WCHAR* src, WCHAR* dst);
void WStrCopyRaw(WCHAR* dst, const WCHAR* src);

// The text up to its terminator, reading at most `size` characters; empty
// for null, for an empty text and for size 0.
std::u16string MakeWString(const WCHAR* text, size_t size);
// The text; empty for null.
std::u16string WStringOrEmpty(const WCHAR* text);
// The first cchMax units of a text (all of a shorter one), one fewer where
// the cut would part a surrogate pair.
std::u16string WStrCutWhole(const std::u16string& text, size_t cchMax);

// A decimal integer at the start of a text, read the way the system's
// runtime reads one: leading blanks skipped, an optional sign, digits up to
// the first other character; 0 without digits or for null, INT_MAX or
// INT_MIN beyond the range of int.
int WStrToInt(const WCHAR* s);

// Fills a fixed text field of cchField characters: the text cut to
// cchField - 1 characters, its terminator, zeros to the end of the field.
// Reads no more than cchField characters of src (a source field of the same
// width may be unterminated); a null src leaves the field empty.
void WStrCopyField(WCHAR* dst, size_t cchField, const WCHAR* src);
