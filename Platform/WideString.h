// UTF-16 text helpers: the one place where narrow (UTF-8) and wide (UTF-16)
// text are converted into each other. Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "QMTypes.h"

// Length of a terminated UTF-16 string; 0 for null.
size_t WideLength(const WCHAR* s);
// Length of a UTF-16 string within at most `max` units (no read past them).
size_t WideLengthBounded(const WCHAR* s, size_t max);

// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD; lone surrogates are
// written as U+FFFD in UTF-8. Neither throws on bad input.
std::u16string Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::u16string_view s);
// Appends the UTF-16 form of `s` to `out` (as Utf8ToWide, without a new string).
void AppendUtf8ToWide(std::u16string& out, std::string_view s);
// Strict forms: false when the input has a sequence the other side cannot
// hold exactly (bad UTF-8, lone surrogate).
bool Utf8ToWideExact(std::string_view s, std::u16string& out);
bool WideToUtf8Exact(std::u16string_view s, std::string& out);

// The text with A-Z folded to lower case: the key under which names that
// compare without letter case (environment variables, registry keys and
// values, folder paths) are kept.
std::u16string WideFoldCase(std::u16string_view s);

// Copies a text as the sized queries of the original system do: with room
// for the text and its terminator (size > length), copies both and returns
// the length; otherwise writes nothing and returns the size needed,
// terminator included.
DWORD CopySizedText(std::u16string_view text, WCHAR* buffer, DWORD size);

// The longest start of `s` within `maxBytes` bytes that cuts no UTF-8
// character in half (a sequence cut at the end is dropped whole).
std::string_view Utf8PrefixWhole(std::string_view s, size_t maxBytes);
// The text of a narrow field of `cb` bytes, read up to its first NUL and no
// further than `cb - 1` bytes (the last byte stands for the terminator).
std::string_view NarrowFieldText(const char* field, size_t cb);

inline std::u16string_view WideView(const WCHAR* s) {
    return s ? std::u16string_view(s, WideLength(s)) : std::u16string_view();
}
