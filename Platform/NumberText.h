// Number text in the fixed numeric conventions the library's texts assume
// (the decimal point is always '.', no digit grouping), whatever locale the
// process runs under. Narrow text only; callers widen the result themselves.
// Safe for concurrent use.
#pragma once

#include <cstddef>

// strtod with those conventions.
double StrToDoubleEnglish(const char* s, char** end);
// snprintf with those conventions: output is cut to the buffer and always
// terminated (when cap > 0); the result is the length the whole text needs,
// without the terminator, or a negative value for a bad format.
int FormatEnglish(char* buf, size_t cap, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
