#include "frame/JsonHelpers.h"

#include <cmath>
#include <cstring>

#include "Platform.h"

bool JsonGetBool(JsonNodeRef node, BYTE* pOut) {
    const JsonValue* pValue = node.Get();
    if (!pValue || !pValue->IsBool() || !pOut) return false;
    *pOut = pValue->GetBool() ? 1 : 0;
    return true;
}

bool JsonGetWString(JsonNodeRef node, std::u16string& out) {
    const JsonValue* pValue = node.Get();
    const JsonStringValue* pText = pValue ? pValue->GetString() : nullptr;
    if (!pText) return false;
    out = *pText;
    return true;
}

bool JsonGetString(JsonNodeRef node, WCHAR* pBuffer, int capacity) {
    const JsonValue* pValue = node.Get();
    const JsonStringValue* pText = pValue ? pValue->GetString() : nullptr;
    if (!pText || !pBuffer || capacity <= 0 || pText->size() >= static_cast<size_t>(capacity))
        return false;
    std::memcpy(pBuffer, pText->c_str(), (pText->size() + 1) * sizeof(WCHAR));
    return true;
}

namespace {

// The number's integer part (a double truncated toward zero); false for a
// double outside the 64-bit range or NaN.
bool IntegerPart(const JsonValue& value, int64_t* pOut) {
    if (value.IsInt()) {
        *pOut = value.GetInt64();
        return true;
    }
    const double d = value.GetDouble();
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!(d >= -kTwoTo63 && d < kTwoTo63)) return false;
    *pOut = static_cast<int64_t>(d);
    return true;
}

}  // namespace

bool JsonGetInt(JsonNodeRef node, DWORD* pOut) {
    const JsonValue* pValue = node.Get();
    if (!pValue || !pValue->IsNumber() || !pOut) return false;
    int64_t v = 0;
    if (!IntegerPart(*pValue, &v)) v = 0;
    *pOut = static_cast<DWORD>(static_cast<uint64_t>(v));
    return true;
}

bool ReadJsonNumberU32(JsonNodeRef node, DWORD* pOut) {
    const JsonValue* pValue = node.Get();
    if (!pValue || !pValue->IsNumber() || !pOut) return false;
    int64_t v = 0;
    if (!IntegerPart(*pValue, &v)) return false;
    *pOut = static_cast<DWORD>(static_cast<uint64_t>(v));
    return true;
}

bool JsonGetValue(JsonNodeRef node, JsonValue* pOut) {
    const JsonValue* pValue = node.Get();
    if (!pValue || pValue->IsNull() || !pOut) return false;
    try {
        // Assign copies before it lets go of the old content, so the node may
        // lie inside *pOut, and a failed copy leaves *pOut as it was.
        pOut->Assign(*pValue);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

DWORD JsonGetCount(JsonNodeRef node) {
    const JsonValue* pValue = node.Get();
    if (!pValue || pValue->IsNull()) return 0;
    if (const JsonArray* pElements = pValue->GetArray())
        return static_cast<DWORD>(pElements->size());
    if (const JsonObject* pMembers = pValue->GetObject())
        return static_cast<DWORD>(pMembers->size());
    return 1;
}

bool JsonRefHasKey(JsonNodeRef node, const WCHAR* key) {
    return node.Get() && key && node.Get()->HasMember(WideView(key));
}

bool JsonHasKey(JsonValue& value, const WCHAR* key) {
    JsonNodeRef node;
    return JsonRefHasKey(JsonMakeNodeRef(value, node), key);
}

JsonDocument& ParseJsonText(JsonDocument& doc, const WCHAR* text, int byteLength) {
    doc.Reset();
    size_t count = byteLength > 0 ? static_cast<size_t>(byteLength) / sizeof(WCHAR) : 0;
    TryParseJsonText(doc.Root(), text, count);
    return doc;
}

namespace {

// The first unit after the blanks the C library's number readers skip.
size_t SkipNumberBlanks(const WCHAR* text) {
    size_t i = 0;
    while (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')) ++i;
    return i;
}

// The value of a digit in bases up to 36, or 36 for a unit that is none.
unsigned DigitValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return static_cast<unsigned>(c - u'0');
    if (c >= u'a' && c <= u'z') return static_cast<unsigned>(c - u'a') + 10;
    if (c >= u'A' && c <= u'Z') return static_cast<unsigned>(c - u'A') + 10;
    return 36;
}

}  // namespace

DWORD ParseUnsignedEnglish(const WCHAR* text, const WCHAR** ppEnd, int base) {
    if (ppEnd) *ppEnd = text;
    if (!text || base < 0 || base == 1 || base > 36) return 0;
    size_t i = SkipNumberBlanks(text);
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
    // "0x" counts as a prefix only when a hexadecimal digit follows it;
    // otherwise the "0" alone is the number.
    const bool hexPrefix = text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
                           DigitValue(text[i + 2]) < 16;
    if (base == 0) base = hexPrefix ? 16 : (text[i] == u'0' ? 8 : 10);
    if (base == 16 && hexPrefix) i += 2;
    const size_t firstDigit = i;
    uint64_t value = 0;
    bool overflow = false;
    for (unsigned d; (d = DigitValue(text[i])) < static_cast<unsigned>(base); ++i) {
        value = value * static_cast<unsigned>(base) + d;
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;  // keeps the product in range; digits still count
        }
    }
    if (i == firstDigit) return 0;
    if (ppEnd) *ppEnd = text + i;
    if (overflow) return 0xFFFFFFFFu;
    DWORD result = static_cast<DWORD>(value);
    return negative ? 0u - result : result;
}

double ParseDoubleEnglish(const WCHAR* text, const WCHAR** ppEnd) {
    if (ppEnd) *ppEnd = text;
    if (!text) return 0.0;
    // Leading blanks as wcstod skips them, then the run of units that may
    // belong to a number (digits, signs, point, exponent, hexadecimal, inf,
    // nan and its parenthesised tag); strtod decides how much of it counts.
    size_t start = SkipNumberBlanks(text);
    std::string narrow;
    for (size_t i = start;; ++i) {
        char16_t c = text[i];
        bool numeric = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                       (c >= u'A' && c <= u'Z') || c == u'+' || c == u'-' || c == u'.' ||
                       c == u'(' || c == u')' || c == u'_';
        if (!numeric) break;
        narrow += static_cast<char>(c);
    }
    char* end = nullptr;
    double v = StrToDoubleEnglish(narrow.c_str(), &end);
    size_t used = static_cast<size_t>(end - narrow.c_str());
    if (ppEnd && used > 0) *ppEnd = text + start + used;
    return v;
}
