// The library's own UTF-16 JSON: a value (JsonValue), a compact writer
// (JsonValue::Dump) and a reader (JsonParser). Schedule options, task
// descriptions and the SQL Server node tree travel in it. No locking: a value
// or a parser is used by one thread at a time.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "QMTypes.h"

class JsonValue;
class JsonObject;
struct JsonMember;
struct JsonPoolChunk;
struct JsonReleaseBatch;

// Element buffers of arrays. Each buffer is preceded by the address of the
// reader's pool chunk it lies in (null for one from the heap), so that any
// buffer can be freed by any allocator: arrays move and swap freely. A
// reader hands its array the buffer it made for the elements read
// (`pending`); every other buffer comes from the heap.
void* JsonElementsAllocate(size_t bytes);
void JsonElementsFree(void* p, size_t bytes) noexcept;

template <class T>
class JsonElementAllocator {
public:
    using value_type = T;
    using is_always_equal = std::true_type;

    JsonElementAllocator() noexcept = default;
    JsonElementAllocator(T* pending, size_t count) noexcept : m_pending(pending), m_count(count) {}
    template <class U>
    JsonElementAllocator(const JsonElementAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (m_pending && n <= m_count) return std::exchange(m_pending, nullptr);
        return static_cast<T*>(JsonElementsAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { JsonElementsFree(p, n * sizeof(T)); }
    size_t max_size() const noexcept { return (SIZE_MAX - 64) / sizeof(T); }
    JsonElementAllocator select_on_container_copy_construction() const noexcept {
        return JsonElementAllocator();
    }
    template <class U>
    bool operator==(const JsonElementAllocator<U>&) const noexcept {
        return true;
    }

private:
    T* m_pending = nullptr;
    size_t m_count = 0;
};

using JsonArray = std::vector<JsonValue, JsonElementAllocator<JsonValue>>;

// The text of a string value: its units (followed by a NUL, so that c_str
// holds) in the same allocation as this view of them. Not copied or
// assigned itself: a copy of the text is a std::u16string (or SetString).
class JsonStringValue : public std::u16string_view {
public:
    JsonStringValue(const JsonStringValue&) = delete;
    JsonStringValue& operator=(const JsonStringValue&) = delete;

    const char16_t* c_str() const noexcept { return data(); }
    operator std::u16string() const { return std::u16string(data(), size()); }

    // Unsized: the units follow the view in the same allocation.
    static void operator delete(void* p) { ::operator delete(p); }

private:
    friend class JsonValue;
    friend class JsonParser;

    explicit JsonStringValue(size_t length) noexcept
        : std::u16string_view(reinterpret_cast<const char16_t*>(this + 1), length) {}
    // Bytes of a string of `length` units, and one made (empty) at `at`.
    static size_t BytesFor(size_t length) noexcept {
        return sizeof(JsonStringValue) + (length + 1) * sizeof(char16_t);
    }
    static JsonStringValue* MakeAt(void* at) noexcept {
        auto* pString = ::new (at) JsonStringValue(0);
        pString->Units()[0] = 0;
        return pString;
    }
    // A string on the heap holding a copy of `text`.
    static JsonStringValue* New(std::u16string_view text);
    char16_t* Units() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
    // The first `length` units written at Units() are the text.
    void SetLength(size_t length) noexcept {
        Units()[length] = 0;
        static_cast<std::u16string_view&>(*this) = std::u16string_view(Units(), length);
    }
};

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
    void Clear() noexcept {
        if (m_uType >= JSON_OBJECT && m_uType <= JSON_STRING) ReleasePayload();
        m_uType = JSON_NULL;
        m_payload.raw = 0;
    }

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
    const JsonStringValue* GetString() const { return IsString() ? Own<JsonStringValue>() : nullptr; }
    JsonObject* GetObject() { return IsObject() ? Mutable<JsonObject>() : nullptr; }
    const JsonObject* GetObject() const { return IsObject() ? Own<JsonObject>() : nullptr; }
    JsonArray* GetArray() { return IsArray() ? Mutable<JsonArray>() : nullptr; }
    const JsonArray* GetArray() const { return IsArray() ? Own<JsonArray>() : nullptr; }
    // The members or the elements of an object or array; null for other values.
    const void* GetContainer() const { return IsObject() || IsArray() ? Own<void>() : nullptr; }

    // The value becomes a string (a copy of `text`, which may point into it).
    void SetString(std::u16string_view text);

    // A value that is not an object is cleared and becomes an empty one; an
    // object is emptied. MakeArray likewise.
    JsonObject& MakeObject();
    JsonArray& MakeArray();

    bool HasMember(std::u16string_view key) const;
    // The member, inserted as null when missing. A value that is not an
    // object becomes an empty object first.
    JsonValue& MemberAt(std::u16string_view key);
    // The element at `index`; the caller makes sure that this is an array and
    // that the index is below its size.
    JsonValue& ElementAt(size_t index) { return (*Mutable<JsonArray>())[index]; }

    // Compact JSON text of the value (no blanks or line breaks), replacing
    // the contents of `out`.
    void Dump(std::u16string& out) const;

private:
    friend class JsonWriter;
    friend class JsonParser;

    // Low payload bit of an object, array or string that a reader made in
    // its pool rather than in a heap allocation of its own.
    static constexpr uint64_t kPooledBit = 1;
    // Second payload bit of an object or array that a reader left untouched:
    // it and everything in it lie in the reader's pool, in one run of pieces
    // (kept before the container's piece), so that clearing it gives the run
    // back without a walk. Every access that may change the container clears
    // the bit first (Mutable); it is never set again.
    static constexpr uint64_t kSealedBit = 2;
    static constexpr uint64_t kPayloadBits = kPooledBit | kSealedBit;
    template <class T>
    T* Own() const {
        return reinterpret_cast<T*>(static_cast<uintptr_t>(m_payload.raw & ~kPayloadBits));
    }
    // The container of an object or array, for a change.
    template <class T>
    T* Mutable() noexcept {
        m_payload.raw &= ~kSealedBit;
        return Own<T>();
    }
    bool IsSealed() const noexcept {
        return (m_uType == JSON_OBJECT || m_uType == JSON_ARRAY) && (m_payload.raw & kSealedBit);
    }
    template <class T>
    void SetPooled(JsonType type, T* p) noexcept {
        m_payload.raw = reinterpret_cast<uintptr_t>(p) | kPooledBit;
        m_uType = type;
    }

    void TakeFrom(JsonValue& other) noexcept;
    // Frees the payload of an object, array or string.
    void ReleasePayload() noexcept;
    // Clear, the counts of pooled pieces given back through `batch`.
    void ClearInto(JsonReleaseBatch& batch) noexcept;
    template <class T>
    T& MakeOwned(JsonType type);

    uint32_t m_uType;
    union {
        int64_t i;
        double d;
        uint8_t b;
        JsonObject* o;
        JsonArray* a;
        JsonStringValue* s;
        void* p;
        uint64_t raw;
    } m_payload;
};
#pragma pack(pop)
static_assert(sizeof(JsonValue) == 12, "a JSON value is a 12-byte record");

// One member of an object: its key and its value. The key's units live
// with the member (or in the room of the object it was read or copied
// into). A member keeps its address while others are added or removed.
struct JsonMember {
    const std::u16string_view first;
    JsonValue second;
};

// Walks the members of an object in key order.
template <class Member>
class JsonMemberIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = JsonMember;
    using difference_type = std::ptrdiff_t;
    using pointer = Member*;
    using reference = Member&;

    JsonMemberIterator() noexcept = default;
    explicit JsonMemberIterator(JsonMember* const* at) noexcept : m_at(at) {}
    // A mutable iterator converts to a constant one.
    operator JsonMemberIterator<const JsonMember>() const noexcept {
        return JsonMemberIterator<const JsonMember>(m_at);
    }

    reference operator*() const noexcept { return **m_at; }
    pointer operator->() const noexcept { return *m_at; }
    reference operator[](difference_type n) const noexcept { return *m_at[n]; }
    JsonMemberIterator& operator++() noexcept { ++m_at; return *this; }
    JsonMemberIterator operator++(int) noexcept { return JsonMemberIterator(m_at++); }
    JsonMemberIterator& operator--() noexcept { --m_at; return *this; }
    JsonMemberIterator operator--(int) noexcept { return JsonMemberIterator(m_at--); }
    JsonMemberIterator& operator+=(difference_type n) noexcept { m_at += n; return *this; }
    JsonMemberIterator& operator-=(difference_type n) noexcept { m_at -= n; return *this; }
    friend JsonMemberIterator operator+(JsonMemberIterator it, difference_type n) noexcept {
        return it += n;
    }
    friend JsonMemberIterator operator+(difference_type n, JsonMemberIterator it) noexcept {
        return it += n;
    }
    friend JsonMemberIterator operator-(JsonMemberIterator it, difference_type n) noexcept {
        return it -= n;
    }
    friend difference_type operator-(JsonMemberIterator a, JsonMemberIterator b) noexcept {
        return a.m_at - b.m_at;
    }
    friend bool operator==(JsonMemberIterator a, JsonMemberIterator b) noexcept {
        return a.m_at == b.m_at;
    }
    friend auto operator<=>(JsonMemberIterator a, JsonMemberIterator b) noexcept {
        return a.m_at <=> b.m_at;
    }
    JsonMember* const* Slot() const noexcept { return m_at; }

private:
    JsonMember* const* m_at = nullptr;
};

// Members in ascending code-unit order of their keys, each key once: a
// sorted array of pointers to the member records, searched by halving.
// Lives on the heap (a value's payload) and is used through pointers and
// references. An object read or copied holds its records, their keys and
// the array in the one allocation it was made in (its room); members added
// later are allocations of their own, as is an array that outgrows the room.
class JsonObject {
public:
    using key_type = std::u16string_view;
    using mapped_type = JsonValue;
    using value_type = JsonMember;
    using size_type = size_t;
    using iterator = JsonMemberIterator<JsonMember>;
    using const_iterator = JsonMemberIterator<const JsonMember>;

    JsonObject() noexcept = default;
    JsonObject(const JsonObject& other);
    JsonObject& operator=(const JsonObject& other);
    ~JsonObject();

    size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    iterator begin() noexcept { return iterator(m_pIndex); }
    iterator end() noexcept { return iterator(m_pIndex + m_size); }
    const_iterator begin() const noexcept { return const_iterator(m_pIndex); }
    const_iterator end() const noexcept { return const_iterator(m_pIndex + m_size); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    // The first member whose key is not below `key`.
    iterator lower_bound(std::u16string_view key) noexcept;
    const_iterator lower_bound(std::u16string_view key) const noexcept {
        return const_cast<JsonObject*>(this)->lower_bound(key);
    }
    iterator find(std::u16string_view key) noexcept;
    const_iterator find(std::u16string_view key) const noexcept {
        return const_cast<JsonObject*>(this)->find(key);
    }
    size_t count(std::u16string_view key) const noexcept { return find(key) != end() ? 1 : 0; }
    bool contains(std::u16string_view key) const noexcept { return find(key) != end(); }
    // The value of `key`; std::out_of_range when there is none.
    JsonValue& at(std::u16string_view key);
    const JsonValue& at(std::u16string_view key) const {
        return const_cast<JsonObject*>(this)->at(key);
    }

    // Adds the member unless the key is there; the member of the key, and
    // whether it was added (`value` is moved only then).
    std::pair<iterator, bool> try_emplace(std::u16string_view key, JsonValue&& value);
    // Removes a member; the member after it.
    iterator erase(const_iterator position) noexcept;
    size_t erase(std::u16string_view key) noexcept;
    void clear() noexcept;

    // Unsized, so that one with room goes the same way as a plain one.
    static void* operator new(size_t bytes) { return ::operator new(bytes); }
    static void operator delete(void* p) { ::operator delete(p); }

private:
    friend class JsonParser;
    friend class JsonValue;
    friend struct JsonObjectFiller;

    // Bytes of an object with room for `members` records and `keyUnits`
    // units of their keys, and such an object made (empty) at `at`.
    static size_t BytesWithRoom(size_t members, size_t keyUnits) noexcept;
    static JsonObject* MakeWithRoom(void* at, size_t members) noexcept;
    // A deep copy with room for all of its members.
    static JsonObject* NewCopy(const JsonObject& other);

    bool InRoom(const void* p) const noexcept {
        auto at = reinterpret_cast<uintptr_t>(p);
        return at >= reinterpret_cast<uintptr_t>(this + 1) && at < m_roomEnd;
    }
    // Puts the members added to the room in key order; of members with
    // the same key the one added last stays.
    void OrderMembers() noexcept;
    void FreeMember(JsonMember* pMember) noexcept;
    void FreeAll() noexcept;
    // Room in the array for one more pointer.
    void GrowIndex();

    JsonMember** m_pIndex = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    uintptr_t m_roomEnd = 0;  // the room is [this + 1, m_roomEnd)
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

    // Keeps the text (a copy, or the string moved in).
    explicit JsonParser(std::u16string&& text);
    // Reads the string in place: it must outlive the parser unchanged.
    explicit JsonParser(const std::u16string& text);
    ~JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    // The value of the whole text: one value and nothing after it.
    JsonValue Parse();

private:
    // Moves m_pos past blanks (space, tab, line feed, carriage return).
    void SkipBlanks() noexcept;
    // The string or number token at `pos`: its bounds and kind go to the
    // token fields below; false for one that is not well formed.
    bool ScanString(size_t pos);
    bool ScanNumber(size_t pos);
    void ParseValue(JsonValue& out, int depth);
    void ParseArray(JsonValue& out, int depth);
    void ParseObject(JsonValue& out, int depth);
    // Writes the units of the string token at `out` (room for the token's
    // length); how many.
    size_t StringValue(char16_t* out) const;
    void NumberValue(JsonValue& out) const;

    std::u16string m_owned;
    const char16_t* m_text;  // NUL-terminated: m_owned or the caller's string
    size_t m_length;         // units before the terminator
    // Elements and members read so far of the open arrays and objects, so
    // that each container is made once at its full size.
    std::vector<JsonValue> m_elements;
    // A member read: its key is in the text as it stands, or (escaped) in
    // m_keyUnits, which the keys of the open objects share.
    struct PendingMember {
        size_t keyStart;
        size_t keyLength;
        bool bKeyDecoded;
        JsonValue value;
    };
    std::vector<PendingMember> m_members;
    std::u16string m_keyUnits;
    // The pool chunk the containers and strings read come from.
    JsonPoolChunk* m_pChunk = nullptr;
    size_t m_nextChunkBytes;

    // Memory for a piece of `bytes` in the pool; null for one too large.
    void* PoolTake(size_t bytes);
    // A piece for an object or array: room for its run before the header.
    void* PoolTakeContainer(size_t bytes);
    // Marks the container just made in its last piece as untouched, its
    // pieces numbered from `firstPiece` on.
    void Seal(JsonValue& out, uint64_t firstPiece) noexcept;
    static bool OnlyInPool(const JsonValue& value) noexcept;
    // Numbers the next piece handed out.
    uint64_t m_nextPiece = 0;
    // Gives back the reader's count of its chunk.
    void LeaveChunk() noexcept;
    size_t m_pos = 0;  // where reading goes on
    size_t m_tokenStart = 0;
    size_t m_tokenEnd = 0;
    bool m_bTokenEscaped = false;  // string token holding a backslash
    bool m_bTokenInteger = false;  // number token without point or exponent
};
