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
    const std::u16string* pText = pValue ? pValue->GetString() : nullptr;
    if (!pText) return false;
    out = *pText;
    return true;
}

bool JsonGetString(JsonNodeRef node, WCHAR* pBuffer, int capacity) {
    const JsonValue* pValue = node.Get();
    const std::u16string* pText = pValue ? pValue->GetString() : nullptr;
    if (!pText || !pBuffer || capacity <= 0 || pText->size() >= static_cast<size_t>(capacity))
        return false;
    std::memcpy(pBuffer, pText->c_str(), (pText->size() + 1) * sizeof(WCHAR));
    return true;
}

bool JsonGetInt(JsonNodeRef node, DWORD* pOut) {
    const JsonValue* pValue = node.Get();
    if (!pValue || !pValue->IsNumber() || !pOut) return false;
    int64_t v = 0;
    if (pValue->IsInt()) {
        v = pValue->GetInt64();
    } else {
        double d = pValue->GetDouble();
        constexpr double kTwoTo63 = 9223372036854775808.0;
        if (d >= -kTwoTo63 && d < kTwoTo63) v = static_cast<int64_t>(d);
    }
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

double ParseDoubleEnglish(const WCHAR* text, const WCHAR** ppEnd) {
    if (ppEnd) *ppEnd = text;
    if (!text) return 0.0;
    // Leading blanks as wcstod skips them, then the run of units that may
    // belong to a number (digits, signs, point, exponent, hexadecimal, inf,
    // nan and its parenthesised tag); strtod decides how much of it counts.
    size_t start = 0;
    while (text[start] == u' ' || (text[start] >= u'\t' && text[start] <= u'\r')) ++start;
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
