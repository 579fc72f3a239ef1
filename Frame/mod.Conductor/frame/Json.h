// The library's own UTF-16 JSON: a value (JsonValue), a compact writer
// (JsonValue::Dump) and a reader (JsonParser). Schedule options, task
// descriptions and the SQL Server node tree travel in it. No locking: a value
// or a parser is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "QMTypes.h"

class JsonValue;

// Members in ascending code-unit order of their keys, each key once.
using JsonObject = std::map<std::u16string, JsonValue, std::less<>>;
using JsonArray = std::vector<JsonValue>;

enum JsonType : uint32_t {
    JSON_NULL = 0,
    JSON_OBJECT = 1,
    JSON_ARRAY = 2,
    JSON_STRING = 3,
    JSON_INT = 4,     // signed 64-bit integer
    JSON_DOUBLE = 5,  // number with fraction
    JSON_BOOL = 6,
};

#pragma pack(push, 1)
// A type tag followed by an 8-byte payload, 12 bytes in all. Only objects,
// arrays and strings own heap memory; a tag above 6 counts as null and owns
// nothing. Copies are deep; moves hand the payload over and leave null.
class JsonValue {
public:
    JsonValue() noexcept : m_uType(JSON_NULL) { m_payload.raw = 0; }
    explicit JsonValue(int32_t v) noexcept : JsonValue(static_cast<int64_t>(v)) {}
    explicit JsonValue(int64_t v) noexcept : m_uType(JSON_INT) { m_payload.i = v; }
    explicit JsonValue(double v) noexcept : m_uType(JSON_DOUBLE) { m_payload.d = v; }
    explicit JsonValue(bool v) noexcept : m_uType(JSON_BOOL) {
        m_payload.raw = 0;
        m_payload.b = v ? 1 : 0;
    }
    explicit JsonValue(std::u16string_view text);
    // A string holding a copy of the text; a null pointer gives null. (Also
    // keeps a literal from choosing the bool constructor.)
    explicit JsonValue(const WCHAR* text) : JsonValue() {
        if (text) SetString(text);
    }

    static JsonValue FromInt(int32_t v) { return JsonValue(v); }
    static JsonValue FromString(const WCHAR* text) { return JsonValue(text); }

    JsonValue(const JsonValue& other) : JsonValue() { Assign(other); }
    JsonValue(JsonValue&& other) noexcept : m_uType(other.m_uType) {
        m_payload.raw = other.m_payload.raw;
        other.m_uType = JSON_NULL;
        other.m_payload.raw = 0;
    }
    JsonValue& operator=(const JsonValue& other) {
        Assign(other);
        return *this;
    }
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue() { Clear(); }

    // Deep copy. A value already equal in tag and payload (itself, or an
    // alias of its payload) is left alone; `other` may live inside this one.
    void Assign(const JsonValue& other);
    // Frees an owned payload; the value becomes null.
    void Clear() noexcept;

    JsonType GetType() const { return m_uType > JSON_BOOL ? JSON_NULL : JsonType(m_uType); }
    bool IsNull() const { return GetType() == JSON_NULL; }
    bool IsObject() const { return m_uType == JSON_OBJECT; }
    bool IsArray() const { return m_uType == JSON_ARRAY; }
    bool IsString() const { return m_uType == JSON_STRING; }
    bool IsInt() const { return m_uType == JSON_INT; }
    bool IsDouble() const { return m_uType == JSON_DOUBLE; }
    bool IsNumber() const { return IsInt() || IsDouble(); }
    bool IsBool() const { return m_uType == JSON_BOOL; }

    // Typed reads: the payload when the value has that type, else 0 / null.
    int64_t GetInt64() const { return IsInt() ? m_payload.i : 0; }
    double GetDouble() const {
        return IsDouble() ? m_payload.d : IsInt() ? static_cast<double>(m_payload.i) : 0.0;
    }
    bool GetBool() const { return IsBool() && m_payload.b != 0; }
    const std::u16string* GetString() const { return IsString() ? m_payload.s : nullptr; }
    JsonObject* GetObject() { return IsObject() ? m_payload.o : nullptr; }
    const JsonObject* GetObject() const { return IsObject() ? m_payload.o : nullptr; }
    JsonArray* GetArray() { return IsArray() ? m_payload.a : nullptr; }
    const JsonArray* GetArray() const { return IsArray() ? m_payload.a : nullptr; }
    // The map or the sequence of an object or array; null for other values.
    void* GetContainer() const { return IsObject() || IsArray() ? m_payload.p : nullptr; }

    // The value becomes a string (a copy of `text`, which may point into it).
    void SetString(std::u16string_view text);

    // A value that is not an object is cleared and becomes an empty one; an
    // object is emptied. MakeArray and MakeString likewise.
    JsonObject& MakeObject();
    JsonArray& MakeArray();
    std::u16string& MakeString();

    bool HasMember(std::u16string_view key) const;
    // The member, inserted as null when missing. A value that is not an
    // object becomes an empty object first.
    JsonValue& MemberAt(std::u16string_view key);
    // The element at `index`; the caller makes sure that this is an array and
    // that the index is below its size.
    JsonValue& ElementAt(size_t index) { return (*m_payload.a)[index]; }

    // Compact JSON text of the value (no blanks or line breaks), replacing
    // the contents of `out`.
    void Dump(std::u16string& out) const;

private:
    void AppendTo(std::u16string& out) const;
    void TakeFrom(JsonValue& other) noexcept;
    template <class T>
    T& MakeOwned(JsonType type);

    uint32_t m_uType;
    union {
        int64_t i;
        double d;
        uint8_t b;
        JsonObject* o;
        JsonArray* a;
        std::u16string* s;
        void* p;
        uint64_t raw;
    } m_payload;
};
#pragma pack(pop)
static_assert(sizeof(JsonValue) == 12, "a JSON value is a 12-byte record");

// Appends `text` escaped for a JSON string (without the quotation marks):
// ", \ and the control units below 0x20 are escaped, every other unit (the
// slash and non-ASCII units included) is written as it stands.
void JsonEscapeString(std::u16string_view text, std::u16string& out);

// Reads one JSON value from UTF-16 text. Parse throws std::invalid_argument
// with one of the messages below; callers catch it. The text ends at its
// first NUL; nesting deeper than kMaxDepth arrays and objects is refused.
class JsonParser {
public:
    static constexpr int kMaxDepth = 512;

    static constexpr const char* kUnexpectedToken = "parse error - unexpected token";
    static constexpr const char* kNotANumber = "parse error. is not a number.";
    static constexpr const char* kMissingLowSurrogate = "missing low surrogate";
    static constexpr const char* kWrongLowSurrogate = "missing or wrong low surrogate";

    // Keeps the text (a copy, or the string moved in) and scans the first token.
    explicit JsonParser(std::u16string text);
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    // The value of the whole text: one value and nothing after it.
    JsonValue Parse();

private:
    enum Token : uint32_t {
        TOKEN_NONE = 0,
        TOKEN_TRUE = 1,
        TOKEN_FALSE = 2,
        TOKEN_NULL = 3,
        TOKEN_STRING = 4,
        TOKEN_NUMBER = 5,
        TOKEN_ARRAY_BEGIN = 6,
        TOKEN_OBJECT_BEGIN = 7,
        TOKEN_ARRAY_END = 8,
        TOKEN_OBJECT_END = 9,
        TOKEN_COLON = 10,
        TOKEN_COMMA = 11,
        TOKEN_ERROR = 12,
        TOKEN_END = 13,
    };

    void Scan();
    Token ScanString(size_t pos);
    Token ScanNumber(size_t pos);
    void ExpectToken(Token token);
    void ParseValue(JsonValue& out, int depth);
    void ParseArray(JsonValue& out, int depth);
    void ParseObject(JsonValue& out, int depth);
    void StringValue(std::u16string& out) const;
    void NumberValue(JsonValue& out) const;

    std::u16string m_text;
    size_t m_tokenStart = 0;
    size_t m_tokenEnd = 0;
    Token m_token = TOKEN_NONE;
    bool m_bTokenEscaped = false;  // string token holding a backslash
    bool m_bTokenInteger = false;  // number token without point or exponent
};
