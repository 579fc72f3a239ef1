// JsonDocument: builds a request text by setting members and elements through
// JsonNodeRef handles, then serialises the whole value (null members pruned)
// into UTF-16 text with its byte length. TryParseJsonText reads a received
// text into a value and lets no failure out. No locking: a document is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "frame/Json.h"

// A non-owning handle on one value inside a document; the null reference
// (no value) makes every operation do nothing and report failure. Copying
// a reference copies the pointer.
class JsonNodeRef {
public:
    JsonNodeRef() = default;
    explicit JsonNodeRef(JsonValue* pValue) : m_pValue(pValue) {}

    JsonValue* Get() const { return m_pValue; }
    explicit operator bool() const { return m_pValue != nullptr; }

    // The member `key` (created as null when missing); a null node becomes an
    // empty object first. The null reference for a null or empty key, a node
    // that is not an object, or memory running out.
    static JsonNodeRef Member(JsonNodeRef node, const WCHAR* key);
    // Element `index`, null elements appended up to it; a null node becomes
    // an empty array first. The null reference for a node that is not an
    // array, or memory running out.
    static JsonNodeRef Element(JsonNodeRef node, size_t index);

    // node[u"key"], node[0]: Member and Element.
    JsonNodeRef operator[](const WCHAR* key) const { return Member(*this, key); }
    JsonNodeRef operator[](int index) const {
        return index < 0 ? JsonNodeRef() : Element(*this, static_cast<size_t>(index));
    }

    // False for the null reference or a null text; else the node becomes a
    // string holding a copy of the text.
    bool SetString(const WCHAR* text) const;
    // False for the null reference; else the node becomes the integer.
    bool SetInt(int32_t value) const;

private:
    JsonValue* m_pValue = nullptr;
};

// Removes, depth first, every null element of an array and every null
// member of an object; containers that become empty stay.
void PruneNullMembers(JsonValue& value);

class JsonDocument {
public:
    JsonDocument() = default;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    JsonNodeRef operator[](const WCHAR* key) {
        return JsonNodeRef::Member(JsonNodeRef(&m_root), key);
    }
    JsonValue& Root() { return m_root; }
    const JsonValue& Root() const { return m_root; }

    // Prunes the null members, then writes the compact text of the root;
    // a null root gives no text and a byte length of 0. False when memory
    // ran out (no text then).
    bool Serialize();
    // The last serialised text; null when there is none.
    const WCHAR* GetText() const { return m_text.empty() ? nullptr : m_text.c_str(); }
    // Bytes of that text with its terminator.
    DWORD GetByteLength() const { return m_dwByteLength; }

    // Back to a null root, no text, byte length 0.
    void Reset();

private:
    JsonValue m_root;
    std::u16string m_text;
    DWORD m_dwByteLength = 0;
};

// Reads the first `count` units of `text` (a NUL among them ends the input;
// no terminator is needed after them) into `target`. A text that does not
// parse leaves the target as it was and sends the reader's message to the
// debugger output; any other failure leaves the target null.
void TryParseJsonText(JsonValue& target, const WCHAR* text, size_t count);
