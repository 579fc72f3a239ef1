/*
 * Builds a JSON tree through non-owning handles and turns it into UTF-16 text, and reads received
 * text back into a value. Each lookup creates what is missing on its path, so a chain of lookups
 * ends at a node ready to be set. Exceptions caught on the way become a null reference or false.
 * Serialising prunes the tree itself, so take handles afresh afterwards.
 */
#include "frame/JsonDocument.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "Platform.h"

JsonNodeRef JsonNodeRef::Member(JsonNodeRef node, const WCHAR* key) {
    JsonValue* pValue = node.m_pValue;
    if (!pValue || !key || !*key) return JsonNodeRef();
    try {
        if (pValue->IsNull()) pValue->MakeObject();
        if (!pValue->IsObject()) return JsonNodeRef();
        return JsonNodeRef(&pValue->MemberAt(WideView(key)));
    } catch (const std::exception&) {
        return JsonNodeRef();
    }
}

// Growing the array may move its elements, so handles to them or to values held directly in them
// must not be kept across a call that appends.
JsonNodeRef JsonNodeRef::Element(JsonNodeRef node, size_t index) {
    JsonValue* pValue = node.m_pValue;
    if (!pValue) return JsonNodeRef();
    try {
        if (pValue->IsNull()) pValue->MakeArray();
        JsonArray* pElements = pValue->GetArray();
        // Tested before index + 1 is formed: for SIZE_MAX the sum would wrap to 0 and the resize
        // would empty the array.
        if (!pElements || index >= pElements->max_size()) return JsonNodeRef();
        if (index >= pElements->size()) pElements->resize(index + 1);
        return JsonNodeRef(&(*pElements)[index]);
    } catch (const std::exception&) {  // an index too large to hold
        return JsonNodeRef();
    }
}

bool JsonNodeRef::SetString(const WCHAR* text) const {
    if (!m_pValue || !text) return false;
    try {
        m_pValue->SetString(WideView(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool JsonNodeRef::SetInt(int32_t value) const {
    if (!m_pValue) return false;
    *m_pValue = JsonValue(value);
    return true;
}

void PruneNullMembers(JsonValue& value) {
    if (JsonArray* pElements = value.GetArray()) {
        size_t kept = 0;
        for (size_t i = 0; i < pElements->size(); ++i) {
            JsonValue& element = (*pElements)[i];
            if (element.IsNull()) continue;
            PruneNullMembers(element);
            // Closes gaps in place: for [1,null,2], the 2 at index 2 moves to slot 1 and the
            // resize keeps 2 elements.
            if (kept != i) (*pElements)[kept] = std::move(element);
            ++kept;
        }
        pElements->resize(kept);
    } else if (JsonObject* pMembers = value.GetObject()) {
        for (auto it = pMembers->begin(); it != pMembers->end();) {
            if (it->second.IsNull()) {
                it = pMembers->erase(it);
            } else {
                PruneNullMembers(it->second);
                ++it;
            }
        }
    }
}

bool JsonDocument::Serialize() {
    m_text.clear();
    m_dwByteLength = 0;
    PruneNullMembers(m_root);
    if (m_root.IsNull()) return true;
    try {
        m_root.Dump(m_text);
    } catch (const std::bad_alloc&) {
        m_text.clear();
        return false;
    }
    // Counts the terminator: "{}" has 2 units, giving (2 + 1) * 2 = 6 bytes.
    m_dwByteLength = static_cast<DWORD>((m_text.size() + 1) * sizeof(WCHAR));
    return true;
}

void JsonDocument::Reset() {
    m_root.Clear();
    m_text.clear();
    m_dwByteLength = 0;
}

void TryParseJsonText(JsonValue& target, const WCHAR* text, size_t count) {
    try {
        // Copied bytewise: a received text need not be aligned for char16_t.
        std::u16string copy(text ? count : 0, u'\0');
        if (!copy.empty()) std::memcpy(copy.data(), text, count * sizeof(WCHAR));
        JsonParser parser(std::move(copy));
        // Parsed into a local first, so a throw leaves the target untouched.
        JsonValue value = parser.Parse();
        target = std::move(value);
    } catch (const std::invalid_argument& failure) {
        OutputDebugStringA(failure.what());
    } catch (...) {
        target.Clear();
    }
}
