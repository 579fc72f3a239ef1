// How the console host reads a number from its command line or its terminal:
// "0x" (or "0X") and hexadecimal digits, or decimal digits, and nothing else:
// no blanks, signs or other prefixes. Values up to 0xFFFFFFFF.
#pragma once

#include <string_view>

#include "QMTypes.h"

inline bool ParseHostNumber(std::string_view text, DWORD& value) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    unsigned long long v = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a') + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A') + 10;
        else
            return false;
        v = v * base + digit;
        if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<DWORD>(v);
    return true;
}
