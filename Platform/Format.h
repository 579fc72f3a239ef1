// printf-style formatting with the Windows conventions the library's texts
// assume. In a wide format %s is a wide string and %S a narrow one (%c / %C
// likewise); in a narrow format the reverse. %I64d / %I64u / %I64x take 64-bit
// integers, %l is 32 bits as on Windows, %I and %z are pointer-sized.
// Output is always terminated and never longer than the buffer; the result is
// the number of characters written, without the terminator.
#pragma once

#include <cstdarg>
#include <string>

#include "QMTypes.h"

size_t FormatWideV(WCHAR* pBuf, size_t cchBuf, const WCHAR* pFormat, va_list args);
size_t FormatWide(WCHAR* pBuf, size_t cchBuf, const WCHAR* pFormat, ...);
size_t FormatNarrowV(char* pBuf, size_t cbBuf, const char* pFormat, va_list args);
size_t FormatNarrow(char* pBuf, size_t cbBuf, const char* pFormat, ...);

// Unbounded forms that return the whole text.
std::u16string FormatWideStringV(const WCHAR* pFormat, va_list args);
std::u16string FormatWideString(const WCHAR* pFormat, ...);
std::string FormatNarrowStringV(const char* pFormat, va_list args);
std::string FormatNarrowString(const char* pFormat, ...);
