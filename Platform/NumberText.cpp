#include "NumberText.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// The "C" conventions, made once for the process and never freed: a locale
// object is cheap to keep and costly to make per number.
locale_t EnglishLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the fixed conventions for one call.
class ScopedEnglish {
public:
    ScopedEnglish() : m_previous(EnglishLocale() ? uselocale(EnglishLocale()) : nullptr) {}
    ~ScopedEnglish() {
        if (m_previous) uselocale(m_previous);
    }
    ScopedEnglish(const ScopedEnglish&) = delete;
    ScopedEnglish& operator=(const ScopedEnglish&) = delete;

private:
    locale_t m_previous;
};

}  // namespace

double StrToDoubleEnglish(const char* s, char** end) {
    if (locale_t loc = EnglishLocale()) return strtod_l(s, end, loc);
    return std::strtod(s, end);
}

int FormatEnglish(char* buf, size_t cap, const char* format, ...) {
    ScopedEnglish english;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, cap, format, ap);
    va_end(ap);
    return n;
}
