/*
 * Turns a printf-style format and its arguments into text. One template, FormatEngine, serves char
 * and char16_t: it parses a conversion, reads the argument, builds a body string and lets Pad
 * bring it to the field width in a Sink. FormatToString runs the engine on a copy of the argument
 * list; the buffer forms then pass the whole text to CopyOut, which cuts and terminates it, while
 * the string forms return it uncut. The variadic forms all end in the va_list forms.
 */
#include "Format.h"

#include <cstdio>
#include <cstring>

#include "WideString.h"

namespace {

// Collects output; stops storing at the limit but keeps formatting so that
// the unbounded forms and the bounded ones share one engine.
template <class C>
struct Sink {
    // Holds the full text whatever the caller's buffer size; CopyOut does the cutting.
    std::basic_string<C> text;
    void Put(C c) { text.push_back(c); }
    void Put(std::basic_string_view<C> s) { text.append(s); }
};

template <class C>
std::basic_string<C> FromNarrow(const char* s, size_t n) {
    // The same width is copied byte for byte; for wide output the bytes are read as UTF-8, so n
    // bytes may become fewer characters.
    if constexpr (sizeof(C) == 1) {
        return std::string(s, n);
    } else {
        return Utf8ToWide(std::string_view(s, n));
    }
}

template <class C>
std::basic_string<C> FromWide(const char16_t* s, size_t n) {
    if constexpr (sizeof(C) == 2) {
        return std::u16string(s, n);
    } else {
        return WideToUtf8(std::u16string_view(s, n));
    }
}

template <class C>
void Pad(Sink<C>& out, const std::basic_string<C>& body, int width, bool left, C fill) {
    // Width is counted in units of the output type, after any conversion. A body longer than the
    // width is never cut.
    int len = static_cast<int>(body.size());
    // Zeros go between the sign and the digits: "-42" in width 6 becomes "-00042", not "000-42".
    if (!left && fill == C('0') && len < width && !body.empty() &&
        (body[0] == C('-') || body[0] == C('+') || body[0] == C(' '))) {
        out.Put(body[0]);
        for (int i = len; i < width; ++i) out.Put(fill);
        out.Put(std::basic_string_view<C>(body).substr(1));
        return;
    }
    if (!left)
        for (int i = len; i < width; ++i) out.Put(fill);
    out.Put(std::basic_string_view<C>(body));
    if (left)
        for (int i = len; i < width; ++i) out.Put(C(' '));
}

template <class C>
void FormatEngine(Sink<C>& out, const C* f, va_list ap) {
    // A null format gives an empty text.
    if (!f) return;
    constexpr bool kWide = sizeof(C) == 2;
    while (*f) {
        if (*f != C('%')) {
            out.Put(*f++);
            continue;
        }
        const C* start = f++;
        if (*f == C('%')) {
            out.Put(C('%'));
            ++f;
            continue;
        }
        bool left = false, plus = false, space = false, alt = false, zero = false;
        // Flags may come in any order and repeat. A 0 counts as a flag only here, before the
        // width's first other digit, so "%010d" has the zero flag and width 10.
        for (;; ++f) {
            if (*f == C('-')) left = true;
            else if (*f == C('+')) plus = true;
            else if (*f == C(' ')) space = true;
            else if (*f == C('#')) alt = true;
            else if (*f == C('0')) zero = true;
            else break;
        }
        int width = 0;
        if (*f == C('*')) {
            width = va_arg(ap, int);
            // A negative width from the argument list means left-justified in its absolute value:
            // -8 acts as "-" with width 8.
            if (width < 0) left = true, width = -width;
            ++f;
        } else {
            while (*f >= C('0') && *f <= C('9')) width = width * 10 + (*f++ - C('0'));
        }
        // -1 means that no precision was given. A lone "." means 0, and a negative value taken for
        // "*" acts like none, because the uses below test the sign.
        int prec = -1;
        if (*f == C('.')) {
            ++f;
            prec = 0;
            if (*f == C('*')) {
                prec = va_arg(ap, int);
                ++f;
            } else {
                while (*f >= C('0') && *f <= C('9')) prec = prec * 10 + (*f++ - C('0'));
            }
        }
        // Length: 0 int, 1 64-bit, 2 pointer-sized, 3 short, 4 char; charWidth
        // -1 natural, 1 narrow (h), 2 wide (l / w).
        int len = 0, charWidth = -1;
        // Longer prefixes are tested before the shorter ones they begin with, or "I64" would be
        // taken as a bare "I" and "ll" as "l". Each test stops at the first mismatch, so none
        // reads past the terminator.
        if (f[0] == C('I') && f[1] == C('6') && f[2] == C('4')) len = 1, f += 3;
        else if (f[0] == C('I') && f[1] == C('3') && f[2] == C('2')) len = 0, f += 3;
        else if (f[0] == C('I')) len = 2, ++f;
        else if (f[0] == C('l') && f[1] == C('l')) len = 1, f += 2;
        else if (f[0] == C('l') || f[0] == C('w')) len = 0, charWidth = 2, ++f;
        else if (f[0] == C('h') && f[1] == C('h')) len = 4, f += 2;
        else if (f[0] == C('h')) len = 3, charWidth = 1, ++f;
        else if (f[0] == C('z') || f[0] == C('j') || f[0] == C('t')) len = 2, ++f;
        C conv = *f;
        if (!conv) {
            // A format that ends inside a conversion is written as it stands.
            out.Put(std::basic_string_view<C>(start, f - start));
            break;
        }
        // Stepped over before the switch, so that the default case copies the conversion letter
        // along with the rest.
        ++f;
        std::basic_string<C> body;
        // Left-justifying cancels the zero flag, as zeros after a number would change its value.
        C fill = (zero && !left) ? C('0') : C(' ');
        switch (conv) {
            case C('d'):
            case C('i'):
            case C('u'):
            case C('x'):
            case C('X'):
            case C('o'): {
                bool isSigned = conv == C('d') || conv == C('i');
                unsigned long long u;
                bool neg = false;
                if (isSigned) {
                    long long v;
                    if (len == 1) v = va_arg(ap, long long);
                    else if (len == 2) v = static_cast<long long>(va_arg(ap, ptrdiff_t));
                    else v = va_arg(ap, int);
                    // Short and char arguments arrive promoted to int and are cut back here: 65535
                    // under "%hd" prints -1.
                    if (len == 3) v = static_cast<short>(v);
                    if (len == 4) v = static_cast<signed char>(v);
                    neg = v < 0;
                    // Negated as unsigned, because the most negative 64-bit value has no positive
                    // signed counterpart.
                    u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
                } else {
                    if (len == 1) u = va_arg(ap, unsigned long long);
                    else if (len == 2) u = va_arg(ap, size_t);
                    else u = va_arg(ap, unsigned int);
                    if (len == 3) u = static_cast<unsigned short>(u);
                    if (len == 4) u = static_cast<unsigned char>(u);
                }
                unsigned base = (conv == C('x') || conv == C('X')) ? 16 : conv == C('o') ? 8 : 10;
                const char* digits = conv == C('X') ? "0123456789ABCDEF" : "0123456789abcdef";
                // Large enough for the longest case, a 64-bit value in octal with 22 digits.
                char tmp[32];
                int n = 0;
                // Digits are produced lowest first and read back in reverse below. Zero produces
                // none; its "0" comes from minDigits, so "%.0d" of 0 prints no digit.
                while (u) {
                    tmp[n++] = digits[u % base];
                    u /= base;
                }
                int minDigits = prec < 0 ? 1 : prec;
                // A precision switches zero filling off: "%08.3d" of 5 gives five spaces and
                // "005".
                if (prec >= 0) fill = C(' ');
                if (neg) body.push_back(C('-'));
                else if (isSigned && plus) body.push_back(C('+'));
                else if (isSigned && space) body.push_back(C(' '));
                // Zero gets no 0x prefix, since n is 0 for it.
                if (alt && base == 16 && n > 0) {
                    body.push_back(C('0'));
                    body.push_back(conv == C('X') ? C('X') : C('x'));
                }
                // Raises the digit count by one to force a leading zero: 8 has the digits "10", so
                // three are asked for and "010" results. Zero stays a single "0".
                if (alt && base == 8) minDigits = n + 1 > minDigits ? n + 1 : minDigits;
                for (int i = n; i < minDigits; ++i) body.push_back(C('0'));
                while (n) body.push_back(C(tmp[--n]));
                Pad(out, body, width, left, fill);
                break;
            }
            case C('p'): {
                void* p = va_arg(ap, void*);
                char tmp[32];
                // Pointers have a fixed form of 16 capital hexadecimal digits: 0x1A2B prints as
                // 0000000000001A2B. Precision and the zero flag have no effect.
                std::snprintf(tmp, sizeof tmp, "%016llX", static_cast<unsigned long long>(
                                                              reinterpret_cast<uintptr_t>(p)));
                body = FromNarrow<C>(tmp, std::strlen(tmp));
                Pad(out, body, width, left, C(' '));
                break;
            }
            case C('f'):
            case C('F'):
            case C('e'):
            case C('E'):
            case C('g'):
            case C('G'):
            case C('a'):
            case C('A'): {
                double v = va_arg(ap, double);
                // The C library formats the number from a rebuilt specification, without the
                // width, which Pad applies. With the precision capped at 400 the longest form, "%+
                // #.400f", takes 9 characters and a terminator.
                char spec[16];
                int k = 0;
                spec[k++] = '%';
                if (plus) spec[k++] = '+';
                if (space) spec[k++] = ' ';
                if (alt) spec[k++] = '#';
                if (prec >= 0) {
                    k += std::snprintf(spec + k, sizeof spec - k, ".%d", prec > 400 ? 400 : prec);
                }
                spec[k++] = static_cast<char>(conv);
                spec[k] = 0;
                // The first call only measures; the second writes into a string of that size, its
                // terminator landing on the string's own.
                int need = std::snprintf(nullptr, 0, spec, v);
                std::string tmp(need > 0 ? need : 0, '\0');
                if (need > 0) std::snprintf(tmp.data(), tmp.size() + 1, spec, v);
                body = FromNarrow<C>(tmp.data(), tmp.size());
                Pad(out, body, width, left, fill);
                break;
            }
            case C('c'):
            case C('C'): {
                int v = va_arg(ap, int);
                // Without a length prefix, lower case means the format's own width and upper case
                // the other: "%C" in a narrow format compares false with false and so takes a wide
                // character.
                bool wideArg = charWidth == 2 || (charWidth == -1 && ((conv == C('c')) == kWide));
                if (wideArg) {
                    char16_t w = static_cast<char16_t>(v);
                    body = FromWide<C>(&w, 1);
                } else {
                    char c = static_cast<char>(v);
                    body = FromNarrow<C>(&c, 1);
                }
                Pad(out, body, width, left, C(' '));
                break;
            }
            case C('s'):
            case C('S'): {
                // Picks the pointer type to read, by the same rule as for characters. The caller's
                // argument must match it, or memory is read with the wrong unit size.
                bool wideArg = charWidth == 2 || (charWidth == -1 && ((conv == C('s')) == kWide));
                if (wideArg) {
                    const char16_t* s = va_arg(ap, const char16_t*);
                    if (!s) {
                        // Null text is shown whole, whatever the precision.
                        body = FromNarrow<C>("(null)", 6);
                    } else {
                        size_t n = prec >= 0 ? WideLengthBounded(s, static_cast<size_t>(prec))
                                             : WideLength(s);
                        body = FromWide<C>(s, n);
                    }
                } else {
                    const char* s = va_arg(ap, const char*);
                    if (!s) {
                        body = FromNarrow<C>("(null)", 6);
                    } else {
                        // With a precision, at most that many bytes are looked at, so the text
                        // need not be terminated within them.
                        size_t n = prec >= 0 ? strnlen(s, static_cast<size_t>(prec)) : std::strlen(s);
                        body = FromNarrow<C>(s, n);
                    }
                }
                Pad(out, body, width, left, C(' '));
                break;
            }
            default:
                // An unknown conversion is written as it stands and takes no argument.
                out.Put(std::basic_string_view<C>(start, f - start));
                break;
        }
    }
}

template <class C>
size_t CopyOut(const std::basic_string<C>& text, C* pBuf, size_t cap) {
    // A capacity of 0 must be caught first, as cap - 1 below would wrap round. Otherwise a
    // capacity of 4 turns "hello" into "hel" and returns 3.
    if (!pBuf || cap == 0) return 0;
    size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
    std::memcpy(pBuf, text.data(), n * sizeof(C));
    pBuf[n] = 0;
    return n;
}

template <class C>
std::basic_string<C> FormatToString(const C* pFormat, va_list args) {
    Sink<C> sink;
    // The engine uses up the list it is given; the copy leaves the caller's own unread.
    va_list copy;
    va_copy(copy, args);
    FormatEngine(sink, pFormat, copy);
    va_end(copy);
    // A member of a local object is not moved by itself on return; without the move the text would
    // be copied.
    return std::move(sink.text);
}

}  // namespace

size_t FormatWideV(WCHAR* pBuf, size_t cchBuf, const WCHAR* pFormat, va_list args) {
    return CopyOut(FormatToString(pFormat, args), pBuf, cchBuf);
}

size_t FormatNarrowV(char* pBuf, size_t cbBuf, const char* pFormat, va_list args) {
    return CopyOut(FormatToString(pFormat, args), pBuf, cbBuf);
}

std::u16string FormatWideStringV(const WCHAR* pFormat, va_list args) {
    return FormatToString(pFormat, args);
}

std::string FormatNarrowStringV(const char* pFormat, va_list args) {
    return FormatToString(pFormat, args);
}

// The variadic forms only gather their arguments for the forms above.
#define QM_FORMAT_VARIADIC(Result, Call, ...) \
    va_list ap;                                \
    va_start(ap, pFormat);                     \
    Result r = Call(__VA_ARGS__, pFormat, ap); \
    va_end(ap);                                \
    return r

size_t FormatWide(WCHAR* pBuf, size_t cchBuf, const WCHAR* pFormat, ...) {
    QM_FORMAT_VARIADIC(size_t, FormatWideV, pBuf, cchBuf);
}

size_t FormatNarrow(char* pBuf, size_t cbBuf, const char* pFormat, ...) {
    QM_FORMAT_VARIADIC(size_t, FormatNarrowV, pBuf, cbBuf);
}

// The macro does not fit here: it puts a comma after its leading arguments, and this form has none
// before pFormat.
std::u16string FormatWideString(const WCHAR* pFormat, ...) {
    va_list ap;
    va_start(ap, pFormat);
    std::u16string s = FormatWideStringV(pFormat, ap);
    va_end(ap);
    return s;
}

std::string FormatNarrowString(const char* pFormat, ...) {
    va_list ap;
    va_start(ap, pFormat);
    std::string s = FormatNarrowStringV(pFormat, ap);
    va_end(ap);
    return s;
}
