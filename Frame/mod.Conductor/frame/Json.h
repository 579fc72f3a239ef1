// The library's own UTF-16 JSON: a value (JsonValue), a compact writer
// (JsonValue::Dump) and a reader (JsonParser). Schedule options, task
// descriptions and the SQL Server node tree travel in it. No locking: a value
// or a parser is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "QMTypes.h"

class JsonValue;
class JsonObject;
struct JsonPoolChunk;

// The room an object keeps for the nodes of its members: a bump region in
// the same allocation as the object itself. An object read from a text or
// copied has room for all its members, so its nodes cost no allocation of
// their own; members added later come from the heap one by one.
class JsonMemberRoom {
public:
    JsonMemberRoom() noexcept = default;
    JsonMemberRoom(char* begin, size_t bytes) noexcept
        : m_begin(begin), m_next(begin), m_end(begin + bytes) {}
    JsonMemberRoom(const JsonMemberRoom&) = delete;
    JsonMemberRoom& operator=(const JsonMemberRoom&) = delete;

    void* Take(size_t bytes, size_t align) noexcept {
        auto at = (reinterpret_cast<uintptr_t>(m_next) + (align - 1)) & ~uintptr_t(align - 1);
        char* p = reinterpret_cast<char*>(at);
        if (!m_next || p > m_end || static_cast<size_t>(m_end - p) < bytes) return nullptr;
        m_next = p + bytes;
        return p;
    }
    bool Holds(const void* p) const noexcept {
        auto* c = static_cast<const char*>(p);
        return c >= m_begin && c < m_end;
    }

private:
    char* m_begin = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
};

// Node allocator of an object's map: from the object's room while it lasts,
// else the heap. A node given back to the room stays there unused until the
// object goes.
template <class T>
class JsonMemberAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::false_type;

    explicit JsonMemberAllocator(JsonMemberRoom* room = nullptr) noexcept : m_room(room) {}
    template <class U>
    JsonMemberAllocator(const JsonMemberAllocator<U>& other) noexcept : m_room(other.m_room) {}

    T* allocate(size_t n) {
        if (m_room)
            if (void* p = m_room->Take(n * sizeof(T), alignof(T))) return static_cast<T*>(p);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (!m_room || !m_room->Holds(p)) std::allocator<T>().deallocate(p, n);
    }
    // A copied map gets the room of the object it is made in, not this one.
    JsonMemberAllocator select_on_container_copy_construction() const noexcept {
        return JsonMemberAllocator();
    }
    template <class U>
    bool operator==(const JsonMemberAllocator<U>& other) const noexcept {
        return m_room == other.m_room;
    }

private:
    template <class U>
    friend class JsonMemberAllocator;
    JsonMemberRoom* m_room;
};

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
    const std::u16string* GetString() const { return IsString() ? Own<std::u16string>() : nullptr; }
    JsonObject* GetObject() { return IsObject() ? Own<JsonObject>() : nullptr; }
    const JsonObject* GetObject() const { return IsObject() ? Own<JsonObject>() : nullptr; }
    JsonArray* GetArray() { return IsArray() ? Own<JsonArray>() : nullptr; }
    const JsonArray* GetArray() const { return IsArray() ? Own<JsonArray>() : nullptr; }
    // The map or the sequence of an object or array; null for other values.
    void* GetContainer() const { return IsObject() || IsArray() ? Own<void>() : nullptr; }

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
    JsonValue& ElementAt(size_t index) { return (*Own<JsonArray>())[index]; }

    // Compact JSON text of the value (no blanks or line breaks), replacing
    // the contents of `out`.
    void Dump(std::u16string& out) const;

private:
    friend class JsonWriter;
    friend class JsonParser;

    // Low payload bit of an object, array or string that a reader made in
    // its pool rather than in a heap allocation of its own.
    static constexpr uint64_t kPooledBit = 1;
    template <class T>
    T* Own() const {
        return reinterpret_cast<T*>(static_cast<uintptr_t>(m_payload.raw & ~kPooledBit));
    }
    template <class T>
    void SetPooled(JsonType type, T* p) noexcept {
        m_payload.raw = reinterpret_cast<uintptr_t>(p) | kPooledBit;
        m_uType = type;
    }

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

using JsonMemberMap = std::map<std::u16string, JsonValue, std::less<>,
                               JsonMemberAllocator<std::pair<const std::u16string, JsonValue>>>;

// Members in ascending code-unit order of their keys, each key once. Lives
// on the heap (a value's payload) and is used through pointers and
// references; members keep their addresses while others are added.
class JsonObject : private JsonMemberRoom, public JsonMemberMap {
public:
    JsonObject() : JsonMemberMap(JsonMemberMap::allocator_type(nullptr)) {}
    JsonObject(const JsonObject& other);
    JsonObject& operator=(const JsonObject& other) {
        JsonMemberMap::operator=(other);
        return *this;
    }
    ~JsonObject() = default;
    void swap(JsonObject&) = delete;  // the nodes may live in this object's room

    // An empty object with room for `members` nodes, in one allocation.
    static JsonObject* NewWithRoom(size_t members);
    // The same in `bytes` (BytesWithRoom) of memory at `at`.
    static size_t BytesWithRoom(size_t members);
    static JsonObject* MakeWithRoom(void* at, size_t members);
    // A deep copy with room for all of its members.
    static JsonObject* NewCopy(const JsonObject& other);

    // Unsized, so that one with room goes the same way as a plain one.
    static void* operator new(size_t bytes) { return ::operator new(bytes); }
    static void operator delete(void* p) { ::operator delete(p); }

private:
    JsonObject(char* room, size_t bytes);
};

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
    explicit JsonParser(std::u16string&& text);
    // Reads the string in place: it must outlive the parser unchanged.
    explicit JsonParser(const std::u16string& text);
    ~JsonParser();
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

    std::u16string m_owned;
    const char16_t* m_text;  // NUL-terminated: m_owned or the caller's string
    size_t m_length;         // units before the terminator
    // Elements and members read so far of the open arrays and objects, so
    // that each container is made once at its full size.
    std::vector<JsonValue> m_elements;
    std::vector<std::pair<std::u16string, JsonValue>> m_members;
    // The pool chunk the containers and strings read come from.
    JsonPoolChunk* m_pChunk = nullptr;
    size_t m_nextChunkBytes;

    // Memory for a piece of `bytes` in the pool; null for one too large.
    void* PoolTake(size_t bytes);
    size_t m_tokenStart = 0;
    size_t m_tokenEnd = 0;
    Token m_token = TOKEN_NONE;
    bool m_bTokenEscaped = false;  // string token holding a backslash
    bool m_bTokenInteger = false;  // number token without point or exponent
};
