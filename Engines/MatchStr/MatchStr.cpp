// Stand-in of the file-match engine module ("MatchStr", object id 0x1C000):
// its objects lay out match filters of a form of their own (see
// MatchStrControl.h) and read the items of such a filter back. Refusals
// are scripted through the export "MatchStrControl".
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "FileRestoreRecords.h"
#include "FileSelectionBlob.h"
#include "IMatchFilter.h"
#include "MatchStr/MatchStrControl.h"
#include "StandIn.h"

namespace {

// Lays out match filters in a caller's buffer and reads single items back, with refusals a test
// can script. The factory export gives out a creator whose filters report to one shared state;
// adding and reading ask that state for a scripted code first and do their work only when it is 0.
// A filter is built by one call without an item, which writes the empty head, then one call per
// item on the same object and buffer. Reading takes that layout or the host's selection blob, told
// apart by the magic.
constexpr DWORD kMagic = 0x3146534D;  // "MSF1"
constexpr DWORD kLayoutVersion = 1;
constexpr DWORD kMoreData = 8;
constexpr DWORD kInvalidData = 13;
constexpr DWORD kBadParameter = 87;
constexpr size_t kItemSize = sizeof(_QM_FILTER_ITEM);

// The first 16 bytes of the filter head. It is copied to and from byte buffers as it stands, so
// the order and size of these fields are the layout itself.
struct Head {
    DWORD dwMagic;
    DWORD dwVersion;
    DWORD dwLength;
    DWORD dwCount;
};

class CMatchStrState : public IMatchStrControl {
public:
    // The alive count is not reset: filters made earlier still count down in Gone, and from 0 the
    // unsigned count would wrap.
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = false;
        m_faults.clear();
        m_cbFalseLength = 0;
        m_bWrongId = false;
        m_calls.clear();
        m_nMade = 0;
        m_itemFaults.clear();
        m_nItemCalls = 0;
    }
    void SetAbsent(bool bAbsent) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = bAbsent;
    }
    // A code set for an index already passed is never used, since Reset drops the faults together
    // with the calls.
    void FailCall(size_t nIndex, DWORD dwCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_faults[nIndex] = dwCode;
    }
    void SetFalseLength(DWORD cbLength) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_cbFalseLength = cbLength;
    }
    std::vector<MatchStrCall> Calls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    size_t ObjectsMade() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_nMade;
    }
    size_t ObjectsAlive() override { return m_nAlive.load(); }
    void SetWrongCreatorId(bool bWrong) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bWrongId = bWrong;
    }
    // The code is not used up: it answers each read of that item until it is cleared or Reset
    // runs.
    void FailItem(DWORD dwIndex, DWORD dwCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (dwCode)
            m_itemFaults[dwIndex] = dwCode;
        else
            m_itemFaults.erase(dwIndex);
    }
    size_t ItemCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_nItemCalls;
    }
    // Counts a slot-5 call; its scripted code (0: none).
    DWORD EnterItem(DWORD dwIndex) {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_nItemCalls;
        auto it = m_itemFaults.find(dwIndex);
        return it == m_itemFaults.end() ? 0 : it->second;
    }
    bool WrongCreatorId() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bWrongId;
    }

    bool Absent() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bAbsent;
    }
    void Made() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_nMade;
        ++m_nAlive;
    }
    // Runs without the lock, as ObjectsAlive does, which is why the count is atomic.
    void Gone() { --m_nAlive; }

    // Records a slot-4 call; its scripted code (0: none) and the false length.
    DWORD Enter(const void* pItem, DWORD cbBuffer, DWORD* pFalseLength) {
        std::lock_guard<std::mutex> g(m_lock);
        MatchStrCall call{pItem != nullptr, cbBuffer, {}};
        // The item is copied even when the call is then refused, so a non-null pItem must point to
        // kItemSize readable bytes.
        if (pItem)
            call.item.assign(static_cast<const uint8_t*>(pItem),
                             static_cast<const uint8_t*>(pItem) + kItemSize);
        // Taken before the push, so it is this call's own index, 0 for the first.
        const size_t nIndex = m_calls.size();
        m_calls.push_back(std::move(call));
        *pFalseLength = m_cbFalseLength;
        auto it = m_faults.find(nIndex);
        return it == m_faults.end() ? 0 : it->second;
    }

private:
    std::mutex m_lock;
    bool m_bAbsent = false;
    std::map<size_t, DWORD> m_faults;
    DWORD m_cbFalseLength = 0;
    bool m_bWrongId = false;
    std::vector<MatchStrCall> m_calls;
    size_t m_nMade = 0;
    std::atomic<size_t> m_nAlive{0};
    std::map<DWORD, DWORD> m_itemFaults;
    size_t m_nItemCalls = 0;
};

CMatchStrState g_state;

class CMatchFilter final : public IMatchFilter {
public:
    CMatchFilter() { g_state.Made(); }
    ~CMatchFilter() override { g_state.Gone(); }

    // Answers 0 and not the count left. The count starts at 1 for the creator's caller, so one
    // Release without an AddRef destroys the object.
    DWORD Release() override {
        if (--m_refs == 0) delete this;
        return 0;
    }
    DWORD AddRef() override {
        ++m_refs;
        return 0;
    }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }

    DWORD AddFilterItem(void* pBuffer, DWORD cbBuffer, const void* pItem) override {
        DWORD cbFalse = 0;
        // Comes before the check of the buffer, so a call with a null buffer is recorded too and a
        // scripted code wins over 87.
        if (DWORD code = g_state.Enter(pItem, cbBuffer, &cbFalse)) return code;
        if (!pBuffer) return kBadParameter;
        auto* pBytes = static_cast<BYTE*>(pBuffer);
        Head head{};
        if (!pItem) {
            if (cbBuffer < QM_FILTER_HEAD_SIZE) return kMoreData;
            std::memset(pBytes, 0, QM_FILTER_HEAD_SIZE);
            head = {kMagic, kLayoutVersion, static_cast<DWORD>(QM_FILTER_HEAD_SIZE), 0};
        } else {
            if (!ReadHead(pBytes, cbBuffer, &head)) return kInvalidData;
            // ReadHead has made sure that the length is at most cbBuffer, so the subtraction
            // cannot wrap. After the 56-byte head a first item needs 3044 bytes in all; a buffer
            // of 3043 answers 8.
            if (cbBuffer - head.dwLength < kItemSize) return kMoreData;
            std::memcpy(pBytes + head.dwLength, pItem, kItemSize);
            head.dwLength += static_cast<DWORD>(kItemSize);
            ++head.dwCount;
        }
        // The true length is kept before a false one goes into the head, so that the next item
        // still lands right behind the last.
        m_cbTrueLength = head.dwLength;
        if (cbFalse) head.dwLength = cbFalse;
        std::memcpy(pBytes, &head, sizeof head);
        return 0;
    }

    DWORD GetSelectionItem(const void* pBlob, DWORD dwIndex, void* pItem) override {
        if (DWORD code = g_state.EnterItem(dwIndex)) return code;
        if (!pBlob || !pItem) return kBadParameter;
        // No size comes with the blob, so it must hold at least these 16 bytes, and as many as its
        // head claims.
        Head head;
        std::memcpy(&head, pBlob, sizeof head);
        if (head.dwMagic == QM_FILE_SELECTION_MAGIC) return SelectionItem(pBlob, dwIndex, pItem);
        if (head.dwMagic != kMagic || head.dwLength < QM_FILTER_HEAD_SIZE) return kInvalidData;
        // The count and the claimed length must both cover the item: a length of 3044 admits index
        // 0 alone, whatever the count says. The sum is done in 64 bits because a large index would
        // wrap in 32.
        if (dwIndex >= head.dwCount ||
            QM_FILTER_HEAD_SIZE + (UINT64{dwIndex} + 1) * kItemSize > head.dwLength)
            return kBadParameter;
        std::memcpy(
            pItem,
            static_cast<const BYTE*>(pBlob) + QM_FILTER_HEAD_SIZE + size_t{dwIndex} * kItemSize,
            kItemSize);
        return 0;
    }

private:
    // Item dwIndex of a host selection blob, read within its own length.
    static DWORD SelectionItem(const void* pBlob, DWORD dwIndex, void* pItem) {
        Head head;
        std::memcpy(&head, pBlob, sizeof head);
        std::vector<std::u16string> paths;
        std::vector<FileSelectionType> types;
        if (!ParseFileSelectionBlob(static_cast<const uint8_t*>(pBlob), head.dwLength, paths,
                                    &types))
            return kInvalidData;
        auto* p = static_cast<BYTE*>(pItem);
        // The zeros end each text that put copies and leave the flags of a file-type item at 0.
        std::memset(p, 0, kItemSize);
        auto put = [&](size_t at, size_t cchField, const std::u16string& text) {
            // One unit stays free for the terminator: the path field from byte 940 to 2988 has
            // 1024 units, so a path is cut to 1023.
            const size_t cch = std::min(text.size(), cchField - 1);
            if (cch) std::memcpy(p + at, text.data(), cch * sizeof(char16_t));
        };
        // Indexes run through the paths first and then the file types: with 2 paths and 3 types,
        // index 4 is the last type and index 5 answers 87.
        if (dwIndex < paths.size()) {
            const WORD wFlags = QM_SELECTION_ITEM_PATH;
            std::memcpy(p + QM_SELECTION_ITEM_FLAGS_AT, &wFlags, sizeof wFlags);
            put(QM_SELECTION_ITEM_PATH_AT, (kItemSize - QM_SELECTION_ITEM_PATH_AT) / 2,
                paths[dwIndex]);
            return 0;
        }
        const size_t nType = dwIndex - paths.size();
        if (nType >= types.size()) return kBadParameter;
        put(QM_SELECTION_ITEM_GROUP_AT, QM_SELECTION_ITEM_GROUP_CHARS, types[nType].group);
        put(QM_SELECTION_ITEM_EXTENSION_AT, (kItemSize - QM_SELECTION_ITEM_EXTENSION_AT) / 2,
            types[nType].extension);
        return 0;
    }

    // A head of the stand-in's own layout within the buffer; a length this
    // object wrote falsely is read as the true one.
    bool ReadHead(const BYTE* pBytes, DWORD cbBuffer, Head* pHead) const {
        if (cbBuffer < QM_FILTER_HEAD_SIZE) return false;
        std::memcpy(pHead, pBytes, sizeof *pHead);
        // The kept length belongs to the object, not to the buffer, so an object should build one
        // filter at a time; another object would take a false length in the head at its word. It
        // is 0 until this object has laid out a head.
        if (m_cbTrueLength) pHead->dwLength = m_cbTrueLength;
        return pHead->dwMagic == kMagic && pHead->dwLength >= QM_FILTER_HEAD_SIZE &&
               pHead->dwLength <= cbBuffer;
    }

    std::atomic<int> m_refs{1};
    DWORD m_cbTrueLength = 0;
};

IMatchFilter* MakeFilter() {
    // Gives null when memory runs out; no constructor runs then, so the counts of objects stay as
    // they were.
    return new (std::nothrow) CMatchFilter;
}
CStandInCreator<IMatchFilter, IMatchFilter* (*)()> g_creator(QM_MATCHSTR_OBJECT_ID, &MakeFilter);
// The creator a confused module hands out: another object id.
CStandInCreator<IMatchFilter, IMatchFilter* (*)()> g_otherCreator(QM_MATCHSTR_OBJECT_ID + 1,
                                                                  &MakeFilter);

}  // namespace

// The checks run in this order, so an absent module answers 2 even for a foreign object id. *ppOut
// is written only on success, and as an IQmCreator pointer, the type a caller must read it back
// as.
extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    if (!ppOut) return 9;
    if (g_state.Absent() || dwVersion > QM_FACTORY_VERSION) return 2;
    if (dwObjectId != QM_MATCHSTR_OBJECT_ID) return 6;
    *ppOut = static_cast<IQmCreator*>(g_state.WrongCreatorId() ? &g_otherCreator : &g_creator);
    return 0;
}

extern "C" QM_API IMatchStrControl* MatchStrControl() {
    return &g_state;
}
