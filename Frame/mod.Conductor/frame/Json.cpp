#include "frame/Json.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "Platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define JSON_EIGHT_UNITS 1
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JSON_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define JSON_ASAN 1
#endif
#ifdef JSON_ASAN
#include <sanitizer/asan_interface.h>
// A piece given back to its chunk may not be touched again.
#define JSON_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#else
#define JSON_POISON(p, n) ((void)(p), (void)(n))
#endif

// ------------------------------------------------------------------ the pool

// The chunks a reader makes the objects, arrays and strings of its value in,
// so that a container or a string costs no heap allocation of its own. Each
// piece starts with the address of its chunk; a chunk counts its live pieces
// and goes with the last of them, on whichever thread that is. While the
// reader fills a chunk it holds a large count of its own (kReaderCount) and
// counts the pieces it hands out without atomics; when it leaves the chunk
// it gives back its count less those pieces.
struct JsonPoolChunk {
    std::atomic<size_t> refs;
    size_t bytes;  // room after the header
    size_t used;
    size_t handed;  // pieces handed out, the reader's own
    // The reader numbers its pieces in the order it hands them out: the
    // number of this chunk's first piece, and the chunk it filled before.
    uint64_t firstPiece;
    JsonPoolChunk* pPrevious;
};

// The run of pieces of a container the reader left untouched (itself the
// last of them), kept just before its piece's header.
struct JsonSealedRun {
    uint32_t first;
    uint32_t last;
};

namespace {

constexpr size_t kPieceHeader = sizeof(JsonPoolChunk*);
constexpr size_t kMinChunkBytes = 1024;
constexpr size_t kMaxChunkBytes = 256 * 1024;
// Larger pieces (objects of some hundred members) come from the heap.
constexpr size_t kMaxPieceBytes = kMaxChunkBytes / 8;
// Above the pieces any chunk can hold.
constexpr size_t kReaderCount = size_t(1) << 40;

// Drops `n` counts of a chunk; the last goes with the chunk.
void ReleaseChunk(JsonPoolChunk* pChunk, size_t n) noexcept {
    if (pChunk && n && pChunk->refs.fetch_sub(n, std::memory_order_acq_rel) == n) {
        pChunk->~JsonPoolChunk();
        ::operator delete(pChunk);
    }
}

}  // namespace

// The counts of the pieces a clearing walk gives back, gathered per chunk:
// a tree read in one go lies in a few chunks, so it costs a few atomic
// operations rather than one per piece.
struct JsonReleaseBatch {
    JsonPoolChunk* pChunk = nullptr;
    size_t count = 0;

    JsonReleaseBatch() noexcept = default;
    JsonReleaseBatch(const JsonReleaseBatch&) = delete;
    JsonReleaseBatch& operator=(const JsonReleaseBatch&) = delete;
    ~JsonReleaseBatch() { Flush(); }

    void Flush() noexcept {
        ReleaseChunk(pChunk, count);
        pChunk = nullptr;
        count = 0;
    }
    void Drop(JsonPoolChunk* pOf) noexcept {
        if (pOf != pChunk) {
            Flush();
            pChunk = pOf;
        }
        ++count;
    }
    void Drop(JsonPoolChunk* pOf, size_t n) noexcept {
        if (pOf != pChunk) {
            Flush();
            pChunk = pOf;
        }
        count += n;
    }
    // The count of the piece at p. A piece inside the chunk of the batch is
    // known by its address, without a look at its header (the chunk lives
    // while the batch holds counts of it).
    void DropPiece(const void* p) noexcept {
        auto at = reinterpret_cast<uintptr_t>(p);
        if (pChunk && at - reinterpret_cast<uintptr_t>(pChunk + 1) < pChunk->bytes) {
            ++count;
            return;
        }
        JsonPoolChunk* pOf;
        std::memcpy(&pOf, static_cast<const char*>(p) - kPieceHeader, sizeof pOf);
        Drop(pOf);
    }
};

namespace {

// The mark a clearing walk leaves on a pooled element buffer whose count it
// has taken: the array's own freeing of it then does nothing more.
JsonPoolChunk* const kCountTaken = reinterpret_cast<JsonPoolChunk*>(uintptr_t(1));

JsonPoolChunk* ChunkOfPiece(const void* p) noexcept {
    JsonPoolChunk* pChunk;
    std::memcpy(&pChunk, static_cast<const char*>(p) - kPieceHeader, sizeof pChunk);
    return pChunk;
}

// Gives back the counts of the run of pieces ending with the container at p,
// chunk by chunk from the last: every chunk the run reaches into lives until
// its counts go, and the batch holds them until it moves on.
void ReleaseSealedRun(const void* p, JsonReleaseBatch& batch) noexcept {
    JsonSealedRun run;
    std::memcpy(&run, static_cast<const char*>(p) - kPieceHeader - sizeof run, sizeof run);
    JsonPoolChunk* pChunk = ChunkOfPiece(p);
    uint64_t last = run.last;
    for (;;) {
        uint64_t chunkFirst = pChunk->firstPiece;
        JsonPoolChunk* pPrevious = pChunk->pPrevious;
        uint64_t from = std::max<uint64_t>(run.first, chunkFirst);
        batch.Drop(pChunk, static_cast<size_t>(last - from + 1));
        if (run.first >= chunkFirst) break;
        last = chunkFirst - 1;
        pChunk = pPrevious;
    }
}

// Frees an owned payload: a pooled piece is destroyed and its count goes
// to the batch; one from the heap is deleted.
template <class T>
void FreePayload(T* p, bool pooled, JsonReleaseBatch& batch) noexcept {
    if (!pooled) {
        delete p;
        return;
    }
    p->~T();
    batch.DropPiece(p);
    JSON_POISON(reinterpret_cast<char*>(p) - kPieceHeader, kPieceHeader + sizeof(T));
}

}  // namespace

void* JsonElementsAllocate(size_t bytes) {
    char* p = static_cast<char*>(::operator new(kPieceHeader + bytes));
    std::memset(p, 0, kPieceHeader);  // from the heap
    return p + kPieceHeader;
}

void JsonElementsFree(void* p, size_t bytes) noexcept {
    if (!p) return;
    JsonPoolChunk* pChunk = ChunkOfPiece(p);
    char* pHeader = static_cast<char*>(p) - kPieceHeader;
    if (!pChunk) {
        ::operator delete(pHeader);
        return;
    }
    JSON_POISON(pHeader, kPieceHeader + bytes);
    if (pChunk != kCountTaken) ReleaseChunk(pChunk, 1);
}

// --------------------------------------------------------------- JsonObject

namespace {

constexpr size_t AlignUp(size_t n, size_t align) {
    return (n + align - 1) & ~(align - 1);
}

// A member added after the object was made: the record and its key's units
// in one allocation.
JsonMember* NewMember(std::u16string_view key, JsonValue&& value) {
    void* p = ::operator new(sizeof(JsonMember) + key.size() * sizeof(char16_t));
    auto* pUnits = reinterpret_cast<char16_t*>(static_cast<char*>(p) + sizeof(JsonMember));
    if (!key.empty()) std::memcpy(pUnits, key.data(), key.size() * sizeof(char16_t));
    return ::new (p) JsonMember{std::u16string_view(pUnits, key.size()), std::move(value)};
}

bool KeyBelow(const JsonMember* a, const JsonMember* b) noexcept {
    int order = a->first.compare(b->first);
    // Records in a room lie in the order they were added.
    return order < 0 || (order == 0 && a < b);
}

}  // namespace

// Fills the room of an object just made: records, their keys and the array
// of pointers, in the order given; OrderMembers sorts them afterwards.
struct JsonObjectFiller {
    JsonObject* pObject;
    JsonMember* pNextMember;
    char16_t* pNextUnit;

    JsonObjectFiller(JsonObject* object, size_t members) noexcept
        : pObject(object),
          pNextMember(reinterpret_cast<JsonMember*>(object->m_pIndex + members)),
          pNextUnit(reinterpret_cast<char16_t*>(pNextMember + members)) {}

    // The caller keeps to the members and key units the room was made for.
    void Add(std::u16string_view key, JsonValue&& value) noexcept {
        if (!key.empty()) std::memcpy(pNextUnit, key.data(), key.size() * sizeof(char16_t));
        JsonMember* pMember =
            ::new (pNextMember++) JsonMember{std::u16string_view(pNextUnit, key.size()),
                                             std::move(value)};
        pNextUnit += key.size();
        pObject->m_pIndex[pObject->m_size++] = pMember;
    }
};

size_t JsonObject::BytesWithRoom(size_t members, size_t keyUnits) noexcept {
    static_assert(alignof(JsonMember) <= alignof(JsonMember*) &&
                  sizeof(JsonObject) % alignof(JsonMember*) == 0);
    return sizeof(JsonObject) + members * (sizeof(JsonMember*) + sizeof(JsonMember)) +
           AlignUp(keyUnits * sizeof(char16_t), alignof(JsonMember*));
}

JsonObject* JsonObject::MakeWithRoom(void* at, size_t members) noexcept {
    auto* pObject = ::new (at) JsonObject();
    if (members == 0) return pObject;  // no room: the array goes to the heap when needed
    pObject->m_pIndex = reinterpret_cast<JsonMember**>(pObject + 1);
    pObject->m_capacity = members;
    // The array and the records; the key units after them are never freed
    // on their own.
    pObject->m_roomEnd = reinterpret_cast<uintptr_t>(pObject->m_pIndex + members) +
                         members * sizeof(JsonMember);
    return pObject;
}

JsonObject* JsonObject::NewCopy(const JsonObject& other) {
    size_t keyUnits = 0;
    for (const JsonMember& member : other) keyUnits += member.first.size();
    std::unique_ptr<JsonObject> pCopy(
        MakeWithRoom(::operator new(BytesWithRoom(other.size(), keyUnits)), other.size()));
    JsonObjectFiller filler(pCopy.get(), other.size());
    for (const JsonMember& member : other) filler.Add(member.first, JsonValue(member.second));
    return pCopy.release();  // already in order
}

JsonObject::JsonObject(const JsonObject& other) : JsonObject() {
    *this = other;
}

JsonObject& JsonObject::operator=(const JsonObject& other) {
    if (this == &other) return *this;
    // Made aside first, so that a failed copy leaves this object as it was.
    JsonObject copy;
    copy.m_pIndex = static_cast<JsonMember**>(::operator new(other.size() * sizeof(JsonMember*)));
    copy.m_capacity = other.size();
    for (const JsonMember& member : other) {
        copy.m_pIndex[copy.m_size] = NewMember(member.first, JsonValue(member.second));
        ++copy.m_size;
    }
    FreeAll();
    m_pIndex = std::exchange(copy.m_pIndex, nullptr);
    m_size = std::exchange(copy.m_size, 0);
    m_capacity = std::exchange(copy.m_capacity, 0);
    m_roomEnd = 0;  // the room, if any, is left unused
    return *this;
}

JsonObject::~JsonObject() {
    FreeAll();
}

void JsonObject::FreeMember(JsonMember* pMember) noexcept {
    pMember->~JsonMember();
    if (!InRoom(pMember)) ::operator delete(pMember);
}

void JsonObject::FreeAll() noexcept {
    for (size_t k = 0; k < m_size; ++k) FreeMember(m_pIndex[k]);
    if (m_pIndex && !InRoom(m_pIndex)) ::operator delete(m_pIndex);
    m_pIndex = nullptr;
    m_size = m_capacity = 0;
}

void JsonObject::clear() noexcept {
    for (size_t k = 0; k < m_size; ++k) FreeMember(m_pIndex[k]);
    m_size = 0;
}

JsonObject::iterator JsonObject::lower_bound(std::u16string_view key) noexcept {
    JsonMember** p = m_pIndex;
    size_t n = m_size;
    while (n > 0) {
        size_t half = n / 2;
        if (p[half]->first.compare(key) < 0) {
            p += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return iterator(p);
}

JsonObject::iterator JsonObject::find(std::u16string_view key) noexcept {
    iterator it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
}

JsonValue& JsonObject::at(std::u16string_view key) {
    iterator it = find(key);
    if (it == end()) throw std::out_of_range("JsonObject::at: no such member");
    return it->second;
}

void JsonObject::GrowIndex() {
    size_t capacity = std::max<size_t>(4, m_capacity * 2);
    auto* pIndex = static_cast<JsonMember**>(::operator new(capacity * sizeof(JsonMember*)));
    if (m_size) std::memcpy(pIndex, m_pIndex, m_size * sizeof(JsonMember*));
    if (m_pIndex && !InRoom(m_pIndex)) ::operator delete(m_pIndex);
    m_pIndex = pIndex;
    m_capacity = capacity;
}

std::pair<JsonObject::iterator, bool> JsonObject::try_emplace(std::u16string_view key,
                                                              JsonValue&& value) {
    iterator it = lower_bound(key);
    if (it != end() && it->first == key) return {it, false};
    size_t at = static_cast<size_t>(it - begin());
    if (m_size == m_capacity) GrowIndex();
    JsonMember* pMember = NewMember(key, std::move(value));
    std::memmove(m_pIndex + at + 1, m_pIndex + at, (m_size - at) * sizeof(JsonMember*));
    m_pIndex[at] = pMember;
    ++m_size;
    return {iterator(m_pIndex + at), true};
}

JsonObject::iterator JsonObject::erase(const_iterator position) noexcept {
    size_t at = static_cast<size_t>(position.Slot() - m_pIndex);
    FreeMember(m_pIndex[at]);
    std::memmove(m_pIndex + at, m_pIndex + at + 1, (m_size - at - 1) * sizeof(JsonMember*));
    --m_size;
    return iterator(m_pIndex + at);
}

size_t JsonObject::erase(std::u16string_view key) noexcept {
    iterator it = find(key);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

void JsonObject::OrderMembers() noexcept {
    JsonMember** p = m_pIndex;
    size_t n = m_size;
    size_t k = 1;
    while (k < n && p[k - 1]->first.compare(p[k]->first) < 0) ++k;
    if (k >= n) return;  // already in order, each key once (the usual case)
    std::sort(p, p + n, KeyBelow);
    // Of a run of equal keys the last added stays.
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i + 1 < n && p[i]->first == p[i + 1]->first)
            FreeMember(p[i]);
        else
            p[kept++] = p[i];
    }
    m_size = kept;
}

// ---------------------------------------------------------------- JsonValue

JsonStringValue* JsonStringValue::New(std::u16string_view text) {
    auto* pString = MakeAt(::operator new(BytesFor(text.size())));
    if (!text.empty()) std::memcpy(pString->Units(), text.data(), text.size() * sizeof(char16_t));
    pString->SetLength(text.size());
    return pString;
}

JsonValue::JsonValue(std::u16string_view text) : m_uType(JSON_NULL) {
    m_payload.s = JsonStringValue::New(text);
    m_uType = JSON_STRING;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        // Taken out first: `other` may be a member of this value.
        JsonValue taken(std::move(other));
        Clear();
        TakeFrom(taken);
    }
    return *this;
}

void JsonValue::TakeFrom(JsonValue& other) noexcept {
    m_uType = other.m_uType;
    m_payload.raw = other.m_payload.raw;
    other.m_uType = JSON_NULL;
    other.m_payload.raw = 0;
}

void JsonValue::Assign(const JsonValue& other) {
    if (m_uType == other.m_uType && m_payload.raw == other.m_payload.raw) return;
    // The copy is made before the own payload goes, so that `other` may be a
    // part of this value, and a failed copy leaves this value as it was.
    JsonValue copy;
    switch (other.GetType()) {
        case JSON_OBJECT:
            copy.m_payload.o = JsonObject::NewCopy(*other.Own<JsonObject>());
            copy.m_uType = JSON_OBJECT;
            break;
        case JSON_ARRAY:
            copy.m_payload.a = new JsonArray(*other.Own<JsonArray>());
            copy.m_uType = JSON_ARRAY;
            break;
        case JSON_STRING:
            copy.m_payload.s = JsonStringValue::New(*other.Own<JsonStringValue>());
            copy.m_uType = JSON_STRING;
            break;
        case JSON_NULL:
            break;
        default:
            copy.m_uType = other.m_uType;
            copy.m_payload.raw = other.m_payload.raw;
            break;
    }
    Clear();
    TakeFrom(copy);
}

namespace {

// Clears the values of a container one by one (`clear`), fetching the
// payload of a value a few places ahead meanwhile: a large tree is mostly
// out of the cache by the time it goes.
template <class It, class Value, class Clear>
void ClearAhead(It begin, It end, Value value, Clear clear) noexcept {
    constexpr int kAhead = 2;
    It ahead = begin;
    for (int k = 0; k < kAhead && ahead != end; ++k, ++ahead) {
    }
    for (It it = begin; it != end; ++it) {
        if (ahead != end) {
            const JsonValue& next = value(*ahead);
            if (const void* p = next.GetContainer()) __builtin_prefetch(p);
            ++ahead;
        }
        clear(*it);
    }
}

}  // namespace

void JsonValue::ReleasePayload() noexcept {
    JsonReleaseBatch batch;
    ClearInto(batch);
}

void JsonValue::ClearInto(JsonReleaseBatch& batch) noexcept {
    bool pooled = (m_payload.raw & kPooledBit) != 0;
    if (IsSealed()) {
        // Owns nothing but its run of pieces: nothing in it to destroy.
        ReleaseSealedRun(Own<void>(), batch);
        m_uType = JSON_NULL;
        m_payload.raw = 0;
        return;
    }
    switch (m_uType) {
        case JSON_OBJECT: {
            // Each member goes in the same pass as its value.
            JsonObject* pObject = Own<JsonObject>();
            ClearAhead(
                pObject->m_pIndex, pObject->m_pIndex + pObject->m_size,
                [](JsonMember* pMember) -> JsonValue& { return pMember->second; },
                [&](JsonMember* pMember) {
                    pMember->second.ClearInto(batch);
                    if (!pObject->InRoom(pMember)) {
                        pMember->~JsonMember();
                        ::operator delete(pMember);
                    }
                });
            pObject->m_size = 0;
            FreePayload(pObject, pooled, batch);
            break;
        }
        case JSON_ARRAY: {
            JsonArray* pArray = Own<JsonArray>();
            ClearAhead(
                pArray->begin(), pArray->end(), [](JsonValue& v) -> JsonValue& { return v; },
                [&](JsonValue& v) { v.ClearInto(batch); });
            // A buffer in the pool gives its count to the batch.
            if (JsonValue* pBuffer = pArray->data()) {
                JsonPoolChunk* pChunk = ChunkOfPiece(pBuffer);
                if (pChunk && pChunk != kCountTaken) {
                    batch.Drop(pChunk);
                    std::memcpy(reinterpret_cast<char*>(pBuffer) - kPieceHeader, &kCountTaken,
                                sizeof kCountTaken);
                }
            }
            FreePayload(pArray, pooled, batch);
            break;
        }
        case JSON_STRING:
            FreePayload(Own<JsonStringValue>(), pooled, batch);
            break;
        default:
            break;
    }
    m_uType = JSON_NULL;
    m_payload.raw = 0;
}

void JsonValue::SetString(std::u16string_view text) {
    JsonStringValue* pText = JsonStringValue::New(text);
    Clear();
    m_payload.s = pText;
    m_uType = JSON_STRING;
}

// The payload pointers share one slot of the union, so a container made as
// T is read back through the member of its tag.
template <class T>
T& JsonValue::MakeOwned(JsonType type) {
    if (m_uType == type) {
        Mutable<T>()->clear();
    } else {
        T* pNew = new T;  // before Clear: a failed allocation changes nothing
        Clear();
        m_payload.p = pNew;
        m_uType = type;
    }
    return *Own<T>();
}

JsonObject& JsonValue::MakeObject() {
    return MakeOwned<JsonObject>(JSON_OBJECT);
}
JsonArray& JsonValue::MakeArray() {
    return MakeOwned<JsonArray>(JSON_ARRAY);
}

bool JsonValue::HasMember(std::u16string_view key) const {
    return IsObject() && Own<JsonObject>()->find(key) != Own<JsonObject>()->end();
}

JsonValue& JsonValue::MemberAt(std::u16string_view key) {
    if (!IsObject()) MakeObject();
    return Mutable<JsonObject>()->try_emplace(key, JsonValue()).first->second;
}

// ------------------------------------------------------------------- writer

namespace {

// The one-letter escapes of control units: \b \f \n \r \t.
constexpr char16_t kEscapeLetters[] = u"bfnrt";
constexpr char16_t kEscapedUnits[] = u"\b\f\n\r\t";
constexpr char16_t kHex[] = u"0123456789abcdef";
// "00" to "99".
constexpr auto kDigitPairTable = [] {
    std::array<char16_t, 200> pairs{};
    for (int k = 0; k < 100; ++k) {
        pairs[k * 2] = static_cast<char16_t>(u'0' + k / 10);
        pairs[k * 2 + 1] = static_cast<char16_t>(u'0' + k % 10);
    }
    return pairs;
}();
constexpr const char16_t* kDigitPairs = kDigitPairTable.data();

// The letter that escapes a control unit, or null.
const char16_t* ShortEscapeOf(char16_t unit) {
    const char16_t* p = std::char_traits<char16_t>::find(kEscapedUnits, 5, unit);
    return p ? kEscapeLetters + (p - kEscapedUnits) : nullptr;
}

// The unit an escape letter stands for: a control unit for b f n r t, the
// letter itself for the quotation mark, the backslash and the slash.
char16_t UnitOfEscape(char16_t letter) {
    const char16_t* p = std::char_traits<char16_t>::find(kEscapeLetters, 5, letter);
    return p ? kEscapedUnits[p - kEscapeLetters] : letter;
}

bool IsPlainUnit(char16_t c) {
    return c >= 0x20 && c != u'"' && c != u'\\';
}

// Four code units at once, one per 16-bit lane of a word (a lane matches
// exactly when the word as a whole reports a match).
constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
constexpr uint64_t kLaneHighs = 0x8000800080008000ull;

uint64_t LoadFourUnits(const char16_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
// A lane holding zero.
uint64_t ZeroLanes(uint64_t w) {
    return (w - kLaneOnes) & ~w & kLaneHighs;
}
// A lane holding the unit c.
uint64_t LanesOf(uint64_t w, char16_t c) {
    return ZeroLanes(w ^ (kLaneOnes * c));
}
// A lane that needs an escape: below 0x20, a quotation mark or a backslash.
bool FourPlainUnits(uint64_t w) {
    uint64_t below = (w - kLaneOnes * 0x20) & ~w & kLaneHighs;
    return !(below | LanesOf(w, u'"') | LanesOf(w, u'\\'));
}

#ifdef JSON_EIGHT_UNITS
// Eight code units at once: two bits of the mask per unit, set for a unit
// that matches.
__m128i LoadEightUnits(const char16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// A quotation mark, a backslash or a NUL: where a string token stops.
unsigned StopUnits(__m128i v) {
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi16(v, _mm_setzero_si128()));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
// A backslash.
unsigned BackslashUnits(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
}
// A unit that needs an escape: below 0x20, a quotation mark or a backslash.
unsigned EscapedUnits(__m128i v) {
    __m128i below = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
    __m128i quote = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                 _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, quote)));
}
#endif

constexpr size_t kMaxEscapeUnits = 6;

// The escape of a unit that is not plain, written at `p`; its length.
size_t EscapeUnit(char16_t c, char16_t* p) {
    p[0] = u'\\';
    if (c == u'"' || c == u'\\') {
        p[1] = c;
        return 2;
    }
    if (const char16_t* pLetter = ShortEscapeOf(c)) {
        p[1] = *pLetter;
        return 2;
    }
    p[1] = u'u';
    p[2] = u'0';
    p[3] = u'0';
    p[4] = kHex[c >> 4];
    p[5] = kHex[c & 0xF];
    return kMaxEscapeUnits;
}

// |v| in millionths, rounded half to even as "%f" rounds its sixth digit,
// worked out exactly on the double's integer significand; false when it
// does not fit in 64 bits (from about 1.8e13 on, left to the general form).
bool Millionths(double v, uint64_t& out) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    int biased = static_cast<int>(bits >> 52) & 0x7FF;
    uint64_t significand = bits & ((uint64_t(1) << 52) - 1);
    int exponent = -1074;
    if (biased == 0x7FF) return false;
    if (biased != 0) {
        significand |= uint64_t(1) << 52;
        exponent = biased - 1075;
    }
    unsigned __int128 scaled = static_cast<unsigned __int128>(significand) * 1000000u;
    if (exponent >= 0) {
        if (exponent > 11) return false;
        scaled <<= exponent;
    } else if (exponent < -100) {
        // Below 2^-27 millionths: rounds to zero.
        scaled = 0;
    } else {
        int shift = -exponent;
        unsigned __int128 whole = scaled >> shift;
        unsigned __int128 rest = scaled - (whole << shift);
        unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (whole & 1))) ++whole;
        scaled = whole;
    }
    if (scaled >> 64) return false;
    out = static_cast<uint64_t>(scaled);
    return true;
}

// The longest "%f" text of a double: 309 digits, sign, point and six more.
constexpr size_t kMaxFixedChars = 320;

// The text of a number with fraction into buf (kMaxFixedChars chars):
// "%f" when its text fits the 98 characters a number may take; beyond that
// (magnitudes from about 1e90) the shortest "%g" form that reads back as the
// same double. Infinities are written as numbers that read back as them,
// NaN, which no JSON number can hold, as null. Returns the length.
size_t FormatDouble(double v, char* buf) {
    constexpr size_t kMaxNumberChars = 98;
    auto literal = [buf](const char* text) {
        size_t n = std::strlen(text);
        std::memcpy(buf, text, n);
        return n;
    };
    if (std::isnan(v)) return literal("null");
    if (std::isinf(v)) return literal(v < 0 ? "-1e999" : "1e999");
    uint64_t millionths;
    if (Millionths(v, millionths)) {
        char* p = buf;
        if (std::signbit(v)) *p++ = '-';
        p = std::to_chars(p, p + 20, millionths / 1000000).ptr;
        *p++ = '.';
        uint64_t fraction = millionths % 1000000;
        for (int k = 5; k >= 0; --k, fraction /= 10) p[k] = static_cast<char>('0' + fraction % 10);
        return static_cast<size_t>(p + 6 - buf);
    }
    // The digits of "%f" under any locale, the point always '.'.
    auto result = std::to_chars(buf, buf + kMaxFixedChars, v, std::chars_format::fixed, 6);
    size_t n = static_cast<size_t>(result.ptr - buf);
    if (result.ec == std::errc() && n <= kMaxNumberChars) return n;
    char small[kMaxNumberChars + 2];
    int m = 0;
    for (int precision = 15; precision <= 17; ++precision) {
        m = FormatEnglish(small, sizeof small, "%.*g", precision, v);
        if (m > 0 && m < static_cast<int>(sizeof small) && StrToDoubleEnglish(small, nullptr) == v)
            break;
    }
    n = m < 0 ? 0 : std::min(static_cast<size_t>(m), sizeof small - 1);
    std::memcpy(buf, small, n);
    return n;
}

}  // namespace

void JsonEscapeString(std::u16string_view text, std::u16string& out) {
    const char16_t* p = text.data();
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && IsPlainUnit(p[run])) ++run;
        out.append(p + i, run - i);
        if (run == n) break;
        char16_t escape[kMaxEscapeUnits];
        out.append(escape, EscapeUnit(p[run], escape));
        i = run + 1;
    }
}

// Writes compact text straight into the output string, which serves as one
// buffer: grown by doubling, cut to the written length at the end.
class JsonWriter {
public:
    // The units already in `out` are written over, so that only growth
    // beyond them is filled in first (a step at a time, see Grow).
    explicit JsonWriter(std::u16string& out) : m_out(out) {
        if (m_out.size() < kFirstUnits)
            m_out.resize(std::clamp(m_out.capacity(), kFirstUnits, kStepUnits));
        m_p = m_out.data();
        m_end = m_p + m_out.size();
    }
    void Finish() { m_out.resize(static_cast<size_t>(m_p - m_out.data())); }

    void Value(const JsonValue& value) {
        switch (value.GetType()) {
            case JSON_NULL:
                Ascii("null", 4);
                break;
            case JSON_BOOL:
                if (value.m_payload.b)
                    Ascii("true", 4);
                else
                    Ascii("false", 5);
                break;
            case JSON_INT:
                Int(value.m_payload.i);
                break;
            case JSON_DOUBLE:
                Double(value.m_payload.d);
                break;
            case JSON_STRING:
                String(*value.Own<JsonStringValue>());
                break;
            case JSON_OBJECT: {
                Put(u'{');
                const JsonObject& object = *value.Own<JsonObject>();
                size_t n = object.size();
                JsonMember* const* pIndex = object.begin().Slot();
                for (size_t k = 0; k < n; ++k) {
                    if (k + 2 < n) Prefetch(pIndex[k + 2]->second);
                    if (k) Put(u',');
                    String(pIndex[k]->first);
                    Put(u':');
                    Value(pIndex[k]->second);
                }
                Put(u'}');
                break;
            }
            case JSON_ARRAY: {
                Put(u'[');
                const JsonArray& array = *value.Own<JsonArray>();
                size_t n = array.size();
                for (size_t k = 0; k < n; ++k) {
                    if (k + 1 < n) PrefetchElement(array[k + 1]);
                    if (k) Put(u',');
                    Value(array[k]);
                }
                Put(u']');
                break;
            }
        }
    }

private:
    // A large tree lies mostly outside the cache when it is written, and
    // each value is reached through a pointer: the memory of values a
    // little ahead is asked for while this one is written. A member's
    // payload two members ahead; the next element's payload, for an object
    // its header, pointers, records and keys (up to 1 KB).
    static void Prefetch(const JsonValue& value) {
        if (value.m_uType >= JSON_OBJECT && value.m_uType <= JSON_STRING)
            __builtin_prefetch(value.Own<char>());
    }
    static void PrefetchElement(const JsonValue& value) {
        if (value.m_uType != JSON_OBJECT) {
            Prefetch(value);
            return;
        }
        constexpr size_t kMostBytes = 1024;
        constexpr size_t kLine = 64;
        // A pointer, a record and about eight key units a member.
        constexpr size_t kMemberBytes = sizeof(JsonMember*) + sizeof(JsonMember) + 16;
        const JsonObject* pObject = value.Own<JsonObject>();
        const char* p = reinterpret_cast<const char*>(pObject);
        size_t bytes = std::min(sizeof(JsonObject) + pObject->size() * kMemberBytes, kMostBytes);
        for (size_t at = 0; at < bytes; at += kLine) __builtin_prefetch(p + at);
    }
    // Room for n more units at m_p.
    void Room(size_t n) {
        if (static_cast<size_t>(m_end - m_p) < n) Grow(n);
    }
    // Within the string's capacity it grows a step at a time, so that the
    // units it fills in are written while they are still in the cache;
    // beyond, by doubling.
    [[gnu::noinline]] void Grow(size_t n) {
        size_t used = static_cast<size_t>(m_p - m_out.data());
        size_t size = m_out.size();
        size_t want = used + n;
        if (want <= m_out.capacity())
            m_out.resize(std::min(m_out.capacity(), std::max(want, size + kStepUnits)));
        else
            m_out.resize(std::max(size * 2, want));
        m_p = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }
    static constexpr size_t kFirstUnits = 256;
    static constexpr size_t kStepUnits = 16384;
    void Put(char16_t c) {
        Room(1);
        *m_p++ = c;
    }
    void Ascii(const char* text, size_t n) {
        Room(n);
        for (size_t k = 0; k < n; ++k) m_p[k] = static_cast<char16_t>(text[k]);
        m_p += n;
    }
    // Out of line: its buffer stays off the frame of every nested value.
    [[gnu::noinline]] void Double(double v) {
        char buf[kMaxFixedChars];
        Ascii(buf, FormatDouble(v, buf));
    }
    void Int(int64_t v) {
        constexpr size_t kDigits = 20;
        char16_t digits[kDigits];
        size_t k = kDigits;
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        // Two digits a step.
        while (magnitude >= 100) {
            const char16_t* pair = kDigitPairs + (magnitude % 100) * 2;
            magnitude /= 100;
            digits[--k] = pair[1];
            digits[--k] = pair[0];
        }
        do {
            digits[--k] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        size_t n = kDigits - k;
        Room(n + 1);
        if (v < 0) *m_p++ = u'-';
        std::memcpy(m_p, digits + k, n * sizeof(char16_t));
        m_p += n;
    }
    // A quotation mark, the escaped text, a quotation mark. Room is made
    // for the text as it stands, and again at each escape.
    void String(std::u16string_view text) {
        const char16_t* p = text.data();
        size_t n = text.size();
        Room(n + 2);
        char16_t* out = m_p;
        *out++ = u'"';
        for (size_t i = 0; i < n; ++i) {
#ifdef JSON_EIGHT_UNITS
            // Eight units are stored as they stand, the room holding all
            // of the rest of the text; only the plain ones count.
            while (i + 8 <= n) {
                __m128i v = LoadEightUnits(p + i);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
                unsigned escaped = EscapedUnits(v);
                if (escaped) {
                    size_t plain = static_cast<size_t>(__builtin_ctz(escaped)) / 2;
                    i += plain;
                    out += plain;
                    break;
                }
                i += 8;
                out += 8;
            }
#endif
            for (; i + 4 <= n; i += 4, out += 4) {
                uint64_t w = LoadFourUnits(p + i);
                if (!FourPlainUnits(w)) break;
                std::memcpy(out, &w, sizeof w);
            }
            if (i == n) break;
            char16_t c = p[i];
            if (IsPlainUnit(c)) {
                *out++ = c;
                continue;
            }
            m_p = out;
            Room(kMaxEscapeUnits + (n - i) + 1);
            out = m_p + EscapeUnit(c, m_p);
        }
        *out++ = u'"';
        m_p = out;
    }

    std::u16string& m_out;
    char16_t* m_p;
    char16_t* m_end;
};

void JsonValue::Dump(std::u16string& out) const {
    JsonWriter writer(out);
    writer.Value(*this);
    writer.Finish();
}

// ------------------------------------------------------------------- reader

namespace {

[[noreturn]] void Fail(const char* message) {
    throw std::invalid_argument(message);
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Four hexadecimal digits already checked by the scanner.
char16_t Hex4(const char16_t* p) {
    return static_cast<char16_t>((HexDigit(p[0]) << 12) | (HexDigit(p[1]) << 8) |
                                 (HexDigit(p[2]) << 4) | HexDigit(p[3]));
}

// The text at p starts with the literal; stops at the first difference, so
// never reads past a terminator.
bool StartsWith(const char16_t* p, const char16_t* literal) {
    for (; *literal; ++p, ++literal)
        if (*p != *literal) return false;
    return true;
}

}  // namespace

namespace {

// The first chunk grows with the text: a short text takes a small one.
size_t FirstChunkBytes(size_t textUnits) {
    return std::clamp(textUnits * sizeof(char16_t) * 2, kMinChunkBytes, kMaxChunkBytes);
}

}  // namespace

JsonParser::JsonParser(std::u16string&& text)
    : m_owned(std::move(text)),
      m_text(m_owned.c_str()),
      m_length(m_owned.size()),
      m_nextChunkBytes(FirstChunkBytes(m_owned.size())) {}

JsonParser::JsonParser(const std::u16string& text)
    : m_text(text.c_str()), m_length(text.size()), m_nextChunkBytes(FirstChunkBytes(text.size())) {}

JsonParser::~JsonParser() {
    LeaveChunk();
}

void JsonParser::LeaveChunk() noexcept {
    if (m_pChunk) ReleaseChunk(m_pChunk, kReaderCount - m_pChunk->handed);
    m_pChunk = nullptr;
}

namespace {

// The reader moves on to a fresh chunk with room for `need` bytes.
[[gnu::noinline]] void FreshChunk(JsonPoolChunk*& pChunk, size_t& nextChunkBytes,
                                  uint64_t nextPiece, size_t need) {
    size_t size = std::max(nextChunkBytes, need);
    void* pMemory = ::operator new(sizeof(JsonPoolChunk) + size);
    auto* pFresh = new (pMemory) JsonPoolChunk{{kReaderCount}, size, 0, 0, nextPiece, pChunk};
    if (pChunk) ReleaseChunk(pChunk, kReaderCount - pChunk->handed);
    pChunk = pFresh;
    nextChunkBytes = std::min(nextChunkBytes * 2, kMaxChunkBytes);
}

// Takes `need` bytes of the reader's chunk, making a fresh one when they do
// not fit; the address of the piece's header, `before` bytes in.
inline char* TakePiece(JsonPoolChunk*& pChunk, size_t& nextChunkBytes, uint64_t& nextPiece,
                       size_t need, size_t before) {
    if (!pChunk || pChunk->bytes - pChunk->used < need)
        FreshChunk(pChunk, nextChunkBytes, nextPiece, need);
    char* pHeader = reinterpret_cast<char*>(pChunk + 1) + pChunk->used + before;
    std::memcpy(pHeader, &pChunk, sizeof pChunk);
    pChunk->used += need;
    ++pChunk->handed;
    ++nextPiece;
    return pHeader;
}

}  // namespace

void* JsonParser::PoolTake(size_t bytes) {
    size_t need = kPieceHeader + AlignUp(bytes, alignof(void*));
    if (need > kMaxPieceBytes) return nullptr;
    return TakePiece(m_pChunk, m_nextChunkBytes, m_nextPiece, need, 0) + kPieceHeader;
}

void* JsonParser::PoolTakeContainer(size_t bytes) {
    constexpr size_t kRun = sizeof(JsonSealedRun);
    static_assert(kRun % alignof(void*) == 0);
    size_t need = kRun + kPieceHeader + AlignUp(bytes, alignof(void*));
    if (need > kMaxPieceBytes) return nullptr;
    return TakePiece(m_pChunk, m_nextChunkBytes, m_nextPiece, need, kRun) + kPieceHeader;
}

void JsonParser::Seal(JsonValue& out, uint64_t firstPiece) noexcept {
    // The container's piece is the last one taken; numbers beyond 32 bits
    // are left to the walk.
    uint64_t last = m_nextPiece - 1;
    if (last > UINT32_MAX) return;
    JsonSealedRun run{static_cast<uint32_t>(firstPiece), static_cast<uint32_t>(last)};
    std::memcpy(reinterpret_cast<char*>(out.Own<void>()) - kPieceHeader - sizeof run, &run,
                sizeof run);
    out.m_payload.raw |= JsonValue::kSealedBit;
}

JsonValue JsonParser::Parse() {
    m_elements.clear();
    m_members.clear();
    m_keyUnits.clear();
    // Enough for the texts the library exchanges without growing.
    constexpr size_t kFirstStack = 64;
    m_elements.reserve(kFirstStack);
    m_members.reserve(kFirstStack);
    JsonValue value;
    SkipBlanks();
    ParseValue(value, 0);
    if (m_text[m_pos] != 0) Fail(kUnexpectedToken);
    return value;
}

// The text always has a terminator after its last unit (std::u16string), and
// every look ahead below stops at a unit that does not fit, a NUL included.
inline void JsonParser::SkipBlanks() noexcept {
    const char16_t* p = m_text;
    size_t pos = m_pos;
    auto blank = [](char16_t c) {
        return c <= u' ' && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r');
    };
    while (blank(p[pos])) ++pos;
    m_pos = pos;
}

bool JsonParser::ScanString(size_t pos) {
    const char16_t* p = m_text;
    m_tokenStart = pos;
    m_bTokenEscaped = false;
    size_t i = pos + 1;
    for (;;) {
        // Several units at a time up to a quotation mark, a backslash or a NUL.
#ifdef JSON_EIGHT_UNITS
        while (i + 8 <= m_length) {
            unsigned stop = StopUnits(LoadEightUnits(p + i));
            if (stop) {
                i += static_cast<size_t>(__builtin_ctz(stop)) / 2;
                break;
            }
            i += 8;
        }
#endif
        while (i + 4 <= m_length) {
            uint64_t w = LoadFourUnits(p + i);
            if (ZeroLanes(w) | LanesOf(w, u'"') | LanesOf(w, u'\\')) break;
            i += 4;
        }
        char16_t c = p[i];
        if (c == u'"') break;
        if (c == 0) return false;
        if (c != u'\\') {
            ++i;
            continue;
        }
        m_bTokenEscaped = true;
        switch (p[i + 1]) {
            case u'"':
            case u'\\':
            case u'/':
            case u'b':
            case u'f':
            case u'n':
            case u'r':
            case u't':
                i += 2;
                break;
            case u'u':
                if (HexDigit(p[i + 2]) < 0 || HexDigit(p[i + 3]) < 0 || HexDigit(p[i + 4]) < 0 ||
                    HexDigit(p[i + 5]) < 0)
                    return false;
                i += 6;
                break;
            default:
                return false;
        }
    }
    m_tokenEnd = i + 1;
    return true;
}

bool JsonParser::ScanNumber(size_t pos) {
    const char16_t* p = m_text;
    size_t i = pos;
    m_tokenStart = pos;
    if (p[i] == u'-') ++i;
    if (p[i] == u'0') {
        ++i;
    } else if (IsDigit(p[i])) {
        while (IsDigit(p[i])) ++i;
    } else {
        return false;
    }
    bool integer = true;
    // An incomplete fraction or exponent is not part of the number.
    if (p[i] == u'.' && IsDigit(p[i + 1])) {
        i += 2;
        while (IsDigit(p[i])) ++i;
        integer = false;
    }
    if (p[i] == u'e' || p[i] == u'E') {
        size_t j = i + 1;
        if (p[j] == u'+' || p[j] == u'-') ++j;
        if (IsDigit(p[j])) {
            i = j + 1;
            while (IsDigit(p[i])) ++i;
            integer = false;
        }
    }
    m_tokenEnd = i;
    m_bTokenInteger = integer;
    return true;
}

// Reads the value at m_pos (blanks skipped) and the blanks after it.
void JsonParser::ParseValue(JsonValue& out, int depth) {
    const char16_t* p = m_text;
    size_t pos = m_pos;
    switch (p[pos]) {
        case u't':
        case u'f':
        case u'n': {
            static const char16_t* const kLiterals[] = {u"true", u"false", u"null"};
            int k = p[pos] == u't' ? 0 : p[pos] == u'f' ? 1 : 2;
            if (!StartsWith(p + pos, kLiterals[k])) Fail(kUnexpectedToken);
            if (k == 2)
                out.Clear();
            else
                out = JsonValue(k == 0);
            m_pos = pos + std::char_traits<char16_t>::length(kLiterals[k]);
            break;
        }
        case u'"': {
            if (!ScanString(pos)) Fail(kUnexpectedToken);
            // Made (empty) before the units are read, so that a failure
            // there leaves nothing behind but a value that goes with it.
            size_t bytes = JsonStringValue::BytesFor(m_tokenEnd - m_tokenStart - 2);
            JsonStringValue* pText;
            out.Clear();
            if (void* at = PoolTake(bytes)) {
                pText = JsonStringValue::MakeAt(at);
                out.SetPooled(JSON_STRING, pText);
            } else {
                pText = JsonStringValue::MakeAt(::operator new(bytes));
                out.m_payload.s = pText;
                out.m_uType = JSON_STRING;
            }
            pText->SetLength(StringValue(pText->Units()));
            m_pos = m_tokenEnd;
            break;
        }
        case u'[':
            if (depth >= kMaxDepth) Fail(kUnexpectedToken);
            ParseArray(out, depth + 1);
            break;
        case u'{':
            if (depth >= kMaxDepth) Fail(kUnexpectedToken);
            ParseObject(out, depth + 1);
            break;
        default:
            if (!(p[pos] == u'-' || IsDigit(p[pos])) || !ScanNumber(pos)) Fail(kUnexpectedToken);
            NumberValue(out);
            m_pos = m_tokenEnd;
            break;
    }
    // Compact text has no blanks after a value.
    if (m_text[m_pos] <= u' ') SkipBlanks();
}

// A value owning nothing outside the reader's pool: one owning nothing, a
// string in the pool, or a container sealed by the reader.
bool JsonParser::OnlyInPool(const JsonValue& value) noexcept {
    switch (value.GetType()) {
        case JSON_OBJECT:
        case JSON_ARRAY:
            return (value.m_payload.raw & JsonValue::kSealedBit) != 0;
        case JSON_STRING:
            return (value.m_payload.raw & JsonValue::kPooledBit) != 0;
        default:
            return true;
    }
}

// Ends on the closing bracket; ParseValue scans past it. The elements
// gather on m_elements (nested containers stack theirs above) and move into
// an array of their exact number at the end.
void JsonParser::ParseArray(JsonValue& out, int depth) {
    size_t first = m_elements.size();
    uint64_t firstPiece = m_nextPiece;
    bool bAllPooled = true;
    ++m_pos;
    SkipBlanks();
    if (m_text[m_pos] != u']') {
        for (;;) {
            // A comma right after the bracket is skipped like the others.
            if (m_text[m_pos] == u',' && m_text[++m_pos] <= u' ') SkipBlanks();
            JsonValue element;
            ParseValue(element, depth);
            bAllPooled = bAllPooled && OnlyInPool(element);
            m_elements.push_back(std::move(element));
            if (m_text[m_pos] != u',') break;
        }
        if (m_text[m_pos] != u']') Fail(kUnexpectedToken);
    }
    ++m_pos;
    auto begin = m_elements.begin() + static_cast<std::ptrdiff_t>(first);
    size_t count = m_elements.size() - first;
    out.Clear();
    // The elements' buffer, unless it is too large for the pool, then the
    // array: the last piece of the run.
    void* pBuffer = count ? PoolTake(count * sizeof(JsonValue)) : nullptr;
    if (void* at = PoolTakeContainer(sizeof(JsonArray))) {
        out.SetPooled(JSON_ARRAY, new (at) JsonArray(JsonElementAllocator<JsonValue>(
                                      static_cast<JsonValue*>(pBuffer), count)));
    } else {
        out.m_payload.a = new JsonArray(
            JsonElementAllocator<JsonValue>(static_cast<JsonValue*>(pBuffer), count));
        out.m_uType = JSON_ARRAY;
    }
    JsonArray* pArray = out.Own<JsonArray>();
    pArray->reserve(count);
    pArray->assign(std::make_move_iterator(begin), std::make_move_iterator(m_elements.end()));
    m_elements.resize(first);
    if (bAllPooled && out.m_payload.raw & JsonValue::kPooledBit && (pBuffer || count == 0))
        Seal(out, firstPiece);
}

// Members gather on m_members the same way; the object is made with room
// for all of them and their keys, in one piece.
void JsonParser::ParseObject(JsonValue& out, int depth) {
    size_t first = m_members.size();
    size_t firstKeyUnit = m_keyUnits.size();
    size_t keyUnits = 0;
    uint64_t firstPiece = m_nextPiece;
    bool bAllPooled = true;
    ++m_pos;
    SkipBlanks();
    if (m_text[m_pos] != u'}') {
        for (;;) {
            // A comma right after the brace is skipped like the others.
            if (m_text[m_pos] == u',' && m_text[++m_pos] <= u' ') SkipBlanks();
            if (m_text[m_pos] != u'"' || !ScanString(m_pos)) Fail(kUnexpectedToken);
            size_t keyStart = m_tokenStart + 1;
            size_t keyLength = m_tokenEnd - 1 - keyStart;
            bool bDecoded = m_bTokenEscaped;
            if (bDecoded) {
                keyStart = m_keyUnits.size();
                m_keyUnits.resize(keyStart + keyLength);
                keyLength = StringValue(m_keyUnits.data() + keyStart);
                m_keyUnits.resize(keyStart + keyLength);
            }
            keyUnits += keyLength;
            m_pos = m_tokenEnd;
            if (m_text[m_pos] != u':') {
                SkipBlanks();
                if (m_text[m_pos] != u':') Fail(kUnexpectedToken);
            }
            if (m_text[++m_pos] <= u' ') SkipBlanks();
            JsonValue value;
            ParseValue(value, depth);
            bAllPooled = bAllPooled && OnlyInPool(value);
            m_members.push_back({keyStart, keyLength, bDecoded, std::move(value)});
            if (m_text[m_pos] != u',') break;
        }
        if (m_text[m_pos] != u'}') Fail(kUnexpectedToken);
    }
    ++m_pos;
    size_t count = m_members.size() - first;
    size_t bytes = JsonObject::BytesWithRoom(count, keyUnits);
    out.Clear();
    bool bPooled = false;
    if (void* at = PoolTakeContainer(bytes)) {
        out.SetPooled(JSON_OBJECT, JsonObject::MakeWithRoom(at, count));
        bPooled = true;
    } else {
        out.m_payload.o = JsonObject::MakeWithRoom(::operator new(bytes), count);
        out.m_uType = JSON_OBJECT;
    }
    JsonObject* pObject = out.Own<JsonObject>();
    JsonObjectFiller filler(pObject, count);
    for (size_t k = first; k < m_members.size(); ++k) {
        PendingMember& member = m_members[k];
        const char16_t* pKey = member.bKeyDecoded ? m_keyUnits.data() : m_text;
        filler.Add(std::u16string_view(pKey + member.keyStart, member.keyLength),
                   std::move(member.value));
    }
    // Texts mostly hold their keys in order (this writer's do); a later
    // member of a repeated key wins.
    pObject->OrderMembers();
    m_members.resize(first);
    m_keyUnits.resize(firstKeyUnit);
    // A repeated key has freed the pieces of the values it replaced.
    if (bAllPooled && bPooled && pObject->size() == count) Seal(out, firstPiece);
}

namespace {

// Copies n units; the short keys and strings of a record without a call.
inline void CopyUnits(char16_t* to, const char16_t* from, size_t n) {
    auto copy = [](void* t, const void* f, auto word) {
        std::memcpy(&word, f, sizeof word);
        std::memcpy(t, &word, sizeof word);
    };
    if (n >= 4 && n <= 8) {
        // Two words that overlap when there are fewer than eight.
        copy(to, from, uint64_t{});
        copy(to + n - 4, from + n - 4, uint64_t{});
    } else if (n < 4) {
        for (size_t k = 0; k < n; ++k) to[k] = from[k];
    } else {
        std::memcpy(to, from, n * sizeof(char16_t));
    }
}

}  // namespace

size_t JsonParser::StringValue(char16_t* out) const {
    const char16_t* p = m_text;
    size_t i = m_tokenStart + 1;
    size_t end = m_tokenEnd - 1;
    if (!m_bTokenEscaped) {
        CopyUnits(out, p + i, end - i);
        return end - i;
    }
    // An escape is longer than the unit it stands for, so the units never
    // outgrow the token.
    char16_t* q = out;
    while (i < end) {
        size_t run = i;
        bool bBackslash = false;
#ifdef JSON_EIGHT_UNITS
        // Eight units are stored as they stand while they lie in the token;
        // only those before a backslash count.
        while (run + 8 <= end) {
            __m128i v = LoadEightUnits(p + run);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (run - i)), v);
            if (unsigned found = BackslashUnits(v)) {
                run += static_cast<size_t>(__builtin_ctz(found)) / 2;
                bBackslash = true;
                break;
            }
            run += 8;
        }
#endif
        if (!bBackslash) {
            size_t stored = run;
            while (run < end && p[run] != u'\\') ++run;
            CopyUnits(q + (stored - i), p + stored, run - stored);
        }
        q += run - i;
        if (run == end) break;
        // The scanner has checked every escape of the token.
        char16_t c = p[run + 1];
        i = run + 2;
        if (c != u'u') {
            *q++ = UnitOfEscape(c);
            continue;
        }
        char16_t unit = Hex4(p + i);
        i += 4;
        *q++ = unit;
        if (unit < 0xD800 || unit > 0xDBFF) continue;
        if (i + 1 >= end || p[i] != u'\\' || p[i + 1] != u'u') Fail(kMissingLowSurrogate);
        char16_t low = Hex4(p + i + 2);
        if (low < 0xDC00 || low > 0xDFFF) Fail(kWrongLowSurrogate);
        *q++ = low;
        i += 6;
    }
    return static_cast<size_t>(q - out);
}

namespace {

// A number token of at most 15 digits and a power of ten up to 22 either
// way: both are exact doubles, so one multiplication or division gives the
// correctly rounded value, the one the general reading gives. False for
// any other token.
bool FewDigits(const char16_t* p, size_t n, double& v) noexcept {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kMostPower = 22;
    size_t k = p[0] == u'-' ? 1 : 0;
    uint64_t digits = 0;
    int count = 0;
    int scale = 0;
    for (; k < n && IsDigit(p[k]); ++k, ++count)
        digits = digits * 10 + static_cast<uint64_t>(p[k] - u'0');
    if (k < n && p[k] == u'.')
        for (++k; k < n && IsDigit(p[k]); ++k, ++count, --scale)
            digits = digits * 10 + static_cast<uint64_t>(p[k] - u'0');
    if (count > 15) return false;
    if (k < n) {
        // The exponent, of at most three digits.
        ++k;
        bool negative = p[k] == u'-';
        if (p[k] == u'-' || p[k] == u'+') ++k;
        if (n - k > 3) return false;
        int exponent = 0;
        for (; k < n; ++k) exponent = exponent * 10 + (p[k] - u'0');
        scale += negative ? -exponent : exponent;
    }
    if (scale < -kMostPower || scale > kMostPower) return false;
    double d = static_cast<double>(digits);
    d = scale < 0 ? d / kPowers[-scale] : d * kPowers[scale];
    v = p[0] == u'-' ? -d : d;
    return true;
}

// Any number token, through a narrow copy.
void ReadDouble(const char16_t* p, size_t n, double& v) {
    // The token is ASCII; its narrow copy goes to the C library.
    char small[64];
    std::string large;
    char* text = small;
    if (n >= sizeof small) {
        large.assign(n, '\0');
        text = large.data();
    }
    for (size_t k = 0; k < n; ++k) text[k] = static_cast<char>(p[k]);
    text[n] = 0;
    // Correctly rounded like the C library's reading, and the same under any
    // locale; out of range (overflow, underflow) goes to the C library.
    auto result = std::from_chars(text, text + n, v);
    if (result.ec != std::errc() || result.ptr != text + n) {
        char* end = nullptr;
        v = StrToDoubleEnglish(text, &end);
        if (end == text || std::isnan(v)) Fail(JsonParser::kNotANumber);
    }
}

}  // namespace

void JsonParser::NumberValue(JsonValue& out) const {
    const char16_t* p = m_text + m_tokenStart;
    size_t n = m_tokenEnd - m_tokenStart;
    if (m_bTokenInteger) {
        // Read exactly when it fits in 64 bits; a longer one lies outside
        // the range and becomes a number with fraction below.
        bool negative = p[0] == u'-';
        uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
        uint64_t magnitude = 0;
        size_t k = negative ? 1 : 0;
        if (n - k <= 18) {
            // Eighteen digits cannot overflow.
            for (; k < n; ++k) magnitude = magnitude * 10 + static_cast<uint64_t>(p[k] - u'0');
            out = JsonValue(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
            return;
        }
        for (; k < n; ++k) {
            uint64_t digit = p[k] - u'0';
            if (magnitude > (limit - digit) / 10) break;
            magnitude = magnitude * 10 + digit;
        }
        if (k == n) {
            out = JsonValue(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
            return;
        }
    }
    double v = 0;
    if (!FewDigits(p, n, v)) ReadDouble(p, n, v);
    // Range checked before the conversion to an integer, which is undefined
    // outside it.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!m_bTokenInteger && v >= -kTwoTo63 && v < kTwoTo63 && v == std::trunc(v))
        out = JsonValue(static_cast<int64_t>(v));
    else
        out = JsonValue(v);
}
