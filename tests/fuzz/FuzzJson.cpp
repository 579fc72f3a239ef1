// libFuzzer harness for the JSON reader: arbitrary UTF-16 text through the
// three entry points, and the round trip of whatever parses (what Dump writes
// must read back to the same text). Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "frame/Json.h"
#include "frame/JsonDocument.h"
#include "frame/JsonHelpers.h"

namespace {

// The dump of the value read from `text`; aborts when its own writer's text
// does not read back.
std::u16string Redump(const std::u16string& text) {
    JsonValue value;
    try {
        JsonParser parser(text);
        value = parser.Parse();
    } catch (const std::invalid_argument&) {
        std::abort();
    }
    std::u16string out;
    value.Dump(out);
    return out;
}

// Whether the value holds a number with fraction anywhere.
bool HasDouble(const JsonValue& value) {
    if (value.IsDouble()) return true;
    if (const JsonArray* pElements = value.GetArray())
        for (const JsonValue& element : *pElements)
            if (HasDouble(element)) return true;
    if (const JsonObject* pMembers = value.GetObject())
        for (const auto& member : *pMembers)
            if (HasDouble(member.second)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const WCHAR* text = reinterpret_cast<const WCHAR*>(data);  // unaligned on purpose
    size_t count = size / sizeof(WCHAR);

    JsonValue target;
    TryParseJsonText(target, text, count);

    JsonDocument doc;
    ParseJsonText(doc, text, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    JsonNodeRef root(&doc.Root());
    JsonGetCount(root);
    DWORD dw = 0;
    JsonGetInt(root, &dw);
    WCHAR small[8];
    JsonGetString(root, small, 8);
    if (const JsonArray* pElements = doc.Root().GetArray()) {
        for (size_t i = 0; i < pElements->size() && i < 8; ++i) {
            JsonNodeRef element(&doc.Root().ElementAt(i));
            JsonGetInt(element, &dw);
            JsonGetString(element, small, 8);
            BYTE b;
            JsonGetBool(element, &b);
        }
    }

    std::u16string copy(count, u'\0');
    if (count) std::memcpy(copy.data(), data, count * sizeof(WCHAR));
    const WCHAR* pEnd = nullptr;
    ParseDoubleEnglish(copy.c_str(), &pEnd);
    if (pEnd < copy.c_str() || pEnd > copy.c_str() + copy.size()) std::abort();
    // The base from the first unit, so that every base (and bad ones) is met.
    ParseUnsignedEnglish(copy.c_str(), &pEnd, count ? static_cast<int>(copy[0] % 40) - 1 : 10);
    if (pEnd < copy.c_str() || pEnd > copy.c_str() + copy.size()) std::abort();
    JsonValue parsed;
    try {
        JsonParser parser(copy);
        parsed = parser.Parse();
    } catch (const std::invalid_argument&) {
        return 0;
    }

    // Round trip: the dump of a parsed value parses again. Numbers with a
    // fraction are written with six digits after the point, so the first
    // pass may round them (0.0000001 reads back as 0); from then on the text
    // must stay the same.
    std::u16string first;
    parsed.Dump(first);
    std::u16string second = Redump(first);
    if (Redump(second) != second) std::abort();
    // Without such numbers nothing may change at all.
    if (!HasDouble(parsed) && second != first) std::abort();
    return 0;
}
