// The u32 and text fields of byte records, read and written by offset
// whatever their alignment (records are packed and their buffers come from
// the caller).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "QMTypes.h"

namespace record_fields {

inline DWORD GetU32(const void* rec, size_t at) {
    DWORD v;
    std::memcpy(&v, static_cast<const BYTE*>(rec) + at, sizeof v);
    return v;
}

inline void PutU32(void* rec, size_t at, DWORD v) {
    std::memcpy(static_cast<BYTE*>(rec) + at, &v, sizeof v);
}

// A text field of `cchField` characters read within it: up to its first
// zero, and at most what a field of its width holds (cchField - 1).
inline std::u16string GetText(const void* rec, size_t at, size_t cchField) {
    const BYTE* p = static_cast<const BYTE*>(rec) + at;
    std::u16string text;
    for (size_t i = 0; i + 1 < cchField; ++i) {
        WCHAR c;
        std::memcpy(&c, p + i * sizeof c, sizeof c);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

// Writes a text field whole: the text cut to cchField - 1 characters, the
// rest of the field zero. The copy it is built in is wiped (texts may be
// passwords).
inline void PutText(void* rec, size_t at, size_t cchField, const std::u16string& text) {
    std::u16string field(cchField, u'\0');
    std::copy_n(text.begin(), std::min(text.size(), cchField - 1), field.begin());
    std::memcpy(static_cast<BYTE*>(rec) + at, field.data(), cchField * sizeof(WCHAR));
    std::fill(field.begin(), field.end(), u'\0');
}

}  // namespace record_fields
