// Stand-in of the task-description converter ("JsonRelay.dll"): its export
// "GetImp" hands out one converter that writes backup option records and
// exclusion lists into members of the library's JSON document and reads
// them back, byte for byte but for the option record's list pointer (see
// JsonRelayControl.h for its members). Faults are scripted through the
// export "JsonRelayControl".
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BackupRecords.h"
#include "ExcludeList.h"
#include "IJsonRelay.h"
#include "JsonRelay/JsonRelayControl.h"
#include "frame/JsonDocument.h"

namespace {

// Turns option records and exclusion lists into members of a JSON document and back. Both
// conversions first pass through Enter, which records the call and may replace the result with a
// scripted code, and then branch by kind to a reader or a writer. The readers answer a null buffer
// with the size needed, so a caller asks twice: once for the size, once for the data. Scripts and
// recorded calls are shared by all users of the one global object; its mutex is held only to read
// or change them, not while a document is converted.
constexpr DWORD kMissing = 2;
constexpr DWORD kMoreData = 8;
constexpr DWORD kInvalidData = 13;
constexpr DWORD kNoMemory = 14;
constexpr DWORD kBadArgument = 87;
constexpr DWORD kNotUsed = 50;

constexpr size_t kOptionSize = sizeof(_UI_BACKUP_OPTION);
constexpr size_t kFlagsAt = offsetof(_UI_BACKUP_OPTION, cFlags);
constexpr size_t kPointerAt = offsetof(_UI_BACKUP_OPTION, pExcludeList);

const char16_t kDigits[] = u"0123456789abcdef";

// Two digits per byte, high half first: 0x3F gives "3f".
std::u16string Hex(const BYTE* p, size_t cb) {
    std::u16string text;
    text.reserve(cb * 2);
    for (size_t i = 0; i < cb; ++i) {
        text.push_back(kDigits[p[i] >> 4]);
        text.push_back(kDigits[p[i] & 15]);
    }
    return text;
}

// Takes capitals as well, although Hex writes small letters only. -1 cannot be mistaken for a
// digit, whose values run from 0 to 15.
int Nibble(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Exactly cb bytes from their hexadecimal text.
bool FromHex(std::u16string_view text, BYTE* pOut, size_t cb) {
    // A wrong length is refused before anything is written. A bad digit further on leaves the
    // bytes before it in pOut, so callers decode into a local record and drop it on failure.
    if (text.size() != cb * 2) return false;
    for (size_t i = 0; i < cb; ++i) {
        const int hi = Nibble(text[2 * i]), lo = Nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        pOut[i] = static_cast<BYTE>(hi << 4 | lo);
    }
    return true;
}

// Passes null through, so lookups can be nested and checked once at the end. A value that is not
// an object also gives null. The result points into the document and is not a copy.
const JsonValue* MemberOf(const JsonValue* pValue, std::u16string_view key) {
    const JsonObject* pObject = pValue ? pValue->GetObject() : nullptr;
    if (!pObject) return nullptr;
    auto it = pObject->find(key);
    return it == pObject->end() ? nullptr : &it->second;
}

// A flag member: an integer (not 0 is set) or a boolean.
std::optional<bool> FlagOf(const JsonValue* pValue) {
    if (pValue && pValue->IsBool()) return pValue->GetBool();
    if (pValue && pValue->IsInt()) return pValue->GetInt64() != 0;
    // Any other type counts as no flag, and ReadOption then keeps the bit from the record.
    return std::nullopt;
}

void SetBit(BYTE& cByte, BYTE cBit, bool bSet) {
    cByte = bSet ? static_cast<BYTE>(cByte | cBit) : static_cast<BYTE>(cByte & ~cBit);
}

// A text field read within its width, terminated or not.
std::u16string FieldText(const WCHAR* pField, size_t cch) {
    size_t n = 0;
    while (n < cch && pField[n]) ++n;
    return std::u16string(pField, n);
}

// A string member into a zeroed field of cch units (filling it whole needs
// no terminator); an absent member leaves it empty.
bool PutField(const JsonValue* pValue, WCHAR* pField, size_t cch) {
    if (!pValue) return true;
    const JsonStringValue* pText = pValue->GetString();
    // A text with a null unit inside is refused because FieldText would later cut it there, and it
    // would not survive the way back.
    if (!pText || pText->size() > cch || pText->find(u'\0') != std::u16string::npos) return false;
    std::memcpy(pField, pText->data(), pText->size() * sizeof(WCHAR));
    return true;
}

bool AllZero(const BYTE* p, size_t cb) {
    for (size_t i = 0; i < cb; ++i)
        if (p[i]) return false;
    return true;
}

class CJsonRelay final : public IJsonRelay, public IJsonRelayControl {
public:
    DWORD RelaySlot0() override { return kNotUsed; }
    DWORD RelaySlot1() override { return kNotUsed; }
    DWORD RelaySlot2() override { return kNotUsed; }

    DWORD JsonToRecord(DWORD dwKind, JsonDocument* pDocument, void* pBuffer,
                       DWORD* pSize) override {
        // Comes before the argument checks, so bad calls are recorded too and a script wins over
        // every other answer. A null pSize is recorded as 0.
        if (auto fault = Enter(3, dwKind, pSize ? *pSize : 0, pBuffer != nullptr)) return *fault;
        if (!pDocument || !pSize) return kBadArgument;
        // Keeps exceptions, such as a failed allocation, from crossing the interface; they are
        // answered as kNoMemory.
        try {
            if (dwKind == QM_RELAY_KIND_BACKUP_OPTION)
                return ReadOption(*pDocument, static_cast<BYTE*>(pBuffer), pSize);
            if (dwKind == QM_RELAY_KIND_EXCLUDE_LIST)
                return ReadList(*pDocument, static_cast<BYTE*>(pBuffer), pSize);
        } catch (const std::exception&) {
            return kNoMemory;
        }
        return kBadArgument;
    }

    DWORD RecordToJson(DWORD dwKind, const void* pRecord, DWORD dwSize,
                       JsonDocument* pDocument) override {
        if (auto fault = Enter(4, dwKind, dwSize, pRecord != nullptr)) return *fault;
        if (!pRecord || !pDocument) return kBadArgument;
        try {
            if (dwKind == QM_RELAY_KIND_BACKUP_OPTION)
                return WriteOption(static_cast<const BYTE*>(pRecord), dwSize, *pDocument);
            if (dwKind == QM_RELAY_KIND_EXCLUDE_LIST)
                return WriteList(static_cast<const BYTE*>(pRecord), dwSize, *pDocument,
                                 ExtraItems());
        } catch (const std::exception&) {
            return kNoMemory;
        }
        return kBadArgument;
    }

    // --- IJsonRelayControl.
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = false;
        m_faults.clear();
        m_falseSize.reset();
        m_falseHeader.reset();
        m_extraItems.clear();
        m_calls.clear();
    }
    void SetAbsent(bool bAbsent) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = bAbsent;
    }
    // One code per pair of slot and kind, the latest replacing the one before. A code of 0 is a
    // script as well: the call then reports success without converting anything.
    void FailSlot(DWORD dwSlot, DWORD dwKind, DWORD dwCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_faults[{dwSlot, dwKind}] = dwCode;
    }
    void SetFalseListSize(DWORD dwSize) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_falseSize = dwSize;
    }
    void SetFalseListHeader(DWORD dwMagic, DWORD dwCount) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_falseHeader = {dwMagic, dwCount};
    }
    void AddListItem(const _EXCLUDE_ITEM& item) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_extraItems.push_back(item);
    }
    std::vector<JsonRelayCall> Calls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }

    bool Absent() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bAbsent;
    }

private:
    // Records the call; the scripted answer of its slot and kind, if any.
    std::optional<DWORD> Enter(DWORD dwSlot, DWORD dwKind, DWORD dwSize, bool bBuffer) {
        std::lock_guard<std::mutex> g(m_lock);
        m_calls.push_back({dwSlot, dwKind, dwSize, bBuffer});
        auto it = m_faults.find({dwSlot, dwKind});
        if (it == m_faults.end()) return std::nullopt;
        return it->second;
    }

    static DWORD WriteOption(const BYTE* pRecord, DWORD dwSize, JsonDocument& doc) {
        if (dwSize != kOptionSize) return kBadArgument;
        // Works on a copy, as the caller's record is const and its pointer has to be blanked
        // before the bytes become text.
        BYTE record[kOptionSize];
        std::memcpy(record, pRecord, kOptionSize);
        std::memset(record + kPointerAt, 0, sizeof(void*));  // a pointer means nothing in text
        const BYTE cFlags = record[kFlagsAt];
        const std::u16string hex = Hex(record, kOptionSize);
        // Each step runs only if the one before it succeeded. After a failure the members already
        // set stay in the document.
        bool bSet = doc[u"backupoption"][u"record"].SetString(hex.c_str());
        // Both flags are already in the hexadecimal text; they are repeated as plain members so
        // that a changed member takes effect in ReadOption.
        bSet = bSet && doc[u"performance"][u"useexcludefilter"].SetInt(
                           (cFlags & QM_OPTION_EXCLUDE_LIST) ? 1 : 0);
        bSet = bSet && doc[u"performance"][u"sectorbysector"].SetInt(
                           (cFlags & QM_OPTION_SECTOR_BY_SECTOR) ? 1 : 0);
        return bSet ? 0 : kNoMemory;
    }

    static DWORD ReadOption(const JsonDocument& doc, BYTE* pBuffer, DWORD* pSize) {
        const DWORD dwNeeded = kOptionSize;
        // Answered without a look at the document, so a missing or malformed record shows only in
        // the call that brings a buffer.
        if (!pBuffer) {
            *pSize = dwNeeded;
            return 0;
        }
        if (*pSize < dwNeeded) {
            *pSize = dwNeeded;
            return kMoreData;
        }
        const JsonValue* pText = MemberOf(MemberOf(&doc.Root(), u"backupoption"), u"record");
        if (!pText) return kMissing;
        // Decoded locally, so on kMissing or kInvalidData the caller's buffer and size stay as
        // they were.
        BYTE record[kOptionSize];
        if (!pText->GetString() || !FromHex(*pText->GetString(), record, kOptionSize))
            return kInvalidData;
        const JsonValue* pPerformance = MemberOf(&doc.Root(), u"performance");
        // The member outranks the bit in the text: if the text has the bit clear and
        // useexcludefilter is 1, the record comes out with it set. Without the member the bit
        // stays.
        if (auto bOn = FlagOf(MemberOf(pPerformance, u"useexcludefilter")))
            SetBit(record[kFlagsAt], QM_OPTION_EXCLUDE_LIST, *bOn);
        if (auto bOn = FlagOf(MemberOf(pPerformance, u"sectorbysector")))
            SetBit(record[kFlagsAt], QM_OPTION_SECTOR_BY_SECTOR, *bOn);
        // Cleared on this side too, since the text could carry other bytes here; the caller gets a
        // null list pointer.
        std::memset(record + kPointerAt, 0, sizeof(void*));
        std::memcpy(pBuffer, record, kOptionSize);
        *pSize = dwNeeded;
        return 0;
    }

    // Returns a copy, so that WriteList can run without the lock.
    std::vector<_EXCLUDE_ITEM> ExtraItems() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_extraItems;
    }

    static DWORD WriteList(const BYTE* pList, DWORD dwSize, JsonDocument& doc,
                           const std::vector<_EXCLUDE_ITEM>& extra) {
        _EXCLUDE_LIST head;
        if (dwSize < sizeof head) return kBadArgument;
        // Copies just the fields ahead of the items.
        std::memcpy(&head, pList, offsetof(_EXCLUDE_LIST, items));
        // The size must fit the count exactly. The loop below relies on this to stay inside pList.
        if (head.dwMagic != EXCLUDE_LIST_MAGIC || ExcludeListSize(head.dwCount) != dwSize)
            return kBadArgument;
        // Drops the old member first, or entries of a longer earlier list would remain behind the
        // new ones.
        doc.Root().MemberAt(u"excludefilter") = JsonValue();
        JsonNodeRef items = doc[u"excludefilter"][u"items"];
        if (!items) return kNoMemory;
        items.Get()->MakeArray();
        // With 2 items in the record and 1 extra, i runs from 0 to 2: 0 and 1 come from the
        // record, 2 takes extra[0].
        const size_t nAll = size_t{head.dwCount} + extra.size();
        for (size_t i = 0; i < nAll; ++i) {
            _EXCLUDE_ITEM item;
            if (i < head.dwCount)
                std::memcpy(&item, pList + offsetof(_EXCLUDE_LIST, items) + i * sizeof item,
                            sizeof item);
            else
                item = extra[i - head.dwCount];
            JsonNodeRef entry = items[static_cast<int>(i)];
            const std::u16string pattern = FieldText(item.szName, EXCLUDE_NAME_CHARS);
            const std::u16string folder = FieldText(item.szPath, EXCLUDE_PATH_CHARS);
            bool bSet = entry[u"pattern"].SetString(pattern.c_str()) &&
                        entry[u"folder"].SetString(folder.c_str());
            // Reserved bytes are written only if one of them is not 0. ReadList starts from a
            // zeroed item, so leaving them out loses nothing.
            if (bSet && !AllZero(item.cReserved, sizeof item.cReserved))
                bSet =
                    entry[u"spare"].SetString(Hex(item.cReserved, sizeof item.cReserved).c_str());
            // Entries written so far stay in the document.
            if (!bSet) return kNoMemory;
        }
        return 0;
    }

    DWORD ReadList(const JsonDocument& doc, BYTE* pBuffer, DWORD* pSize) {
        std::vector<_EXCLUDE_ITEM> items;
        const JsonValue* pItems = MemberOf(MemberOf(&doc.Root(), u"excludefilter"), u"items");
        // A missing or non-array member reads as an empty list, whereas ReadOption answers
        // kMissing for an absent record.
        if (pItems && pItems->GetArray()) {
            for (const JsonValue& entry : *pItems->GetArray()) {
                // Must be zeroed, because PutField writes neither a terminator nor anything for an
                // absent member.
                _EXCLUDE_ITEM item{};
                if (!PutField(MemberOf(&entry, u"pattern"), item.szName, EXCLUDE_NAME_CHARS) ||
                    !PutField(MemberOf(&entry, u"folder"), item.szPath, EXCLUDE_PATH_CHARS))
                    return kInvalidData;
                if (const JsonValue* pSpare = MemberOf(&entry, u"spare")) {
                    if (!pSpare->GetString() ||
                        !FromHex(*pSpare->GetString(), item.cReserved, sizeof item.cReserved))
                        return kInvalidData;
                }
                items.push_back(item);
            }
        }
        const UINT64 u64Needed = ExcludeListSize(items.size());
        // The size is handed back in 32 bits, so a list beyond that is refused before the cast
        // could shorten it.
        if (u64Needed > 0xFFFFFFFFu) return kNoMemory;
        const auto dwNeeded = static_cast<DWORD>(u64Needed);
        std::optional<DWORD> falseSize;
        std::optional<std::pair<DWORD, DWORD>> falseHeader;
        {
            // Both scripts are copied in one go, and the rest runs unlocked.
            std::lock_guard<std::mutex> g(m_lock);
            falseSize = m_falseSize;
            falseHeader = m_falseHeader;
        }
        // The false size goes out here only. A caller who allocates by one that is too small fails
        // the check below and gets kMoreData with the true size.
        if (!pBuffer) {
            *pSize = falseSize.value_or(dwNeeded);
            return 0;
        }
        if (*pSize < dwNeeded) {
            *pSize = dwNeeded;
            return kMoreData;
        }
        std::memset(pBuffer, 0, dwNeeded);
        // A false header changes only these two values; the items that follow and the size
        // reported remain the real ones. The magic has to come first and the count second, as they
        // are copied to the start of the list.
        const DWORD head[2] = {
            falseHeader ? falseHeader->first : EXCLUDE_LIST_MAGIC,
            falseHeader ? falseHeader->second : static_cast<DWORD>(items.size())};
        std::memcpy(pBuffer, head, sizeof head);
        for (size_t i = 0; i < items.size(); ++i)
            std::memcpy(pBuffer + offsetof(_EXCLUDE_LIST, items) + i * sizeof(_EXCLUDE_ITEM),
                        &items[i], sizeof(_EXCLUDE_ITEM));
        *pSize = dwNeeded;
        return 0;
    }

    std::mutex m_lock;
    bool m_bAbsent = false;
    std::map<std::pair<DWORD, DWORD>, DWORD> m_faults;  // by {slot, kind}
    std::optional<DWORD> m_falseSize;
    std::optional<std::pair<DWORD, DWORD>> m_falseHeader;  // {magic, count}
    std::vector<_EXCLUDE_ITEM> m_extraItems;               // appended to every list written
    std::vector<JsonRelayCall> m_calls;
};

CJsonRelay g_relay;

}  // namespace

// While absent is set, new callers get null, but a pointer handed out earlier goes on working, as
// the conversions do not check it. The object is global and must not be deleted.
extern "C" QM_API IJsonRelay* GetImp() {
    return g_relay.Absent() ? nullptr : &g_relay;
}

extern "C" QM_API IJsonRelayControl* JsonRelayControl() {
    return &g_relay;
}
