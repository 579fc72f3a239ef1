/*
 * Asks the back end for one folder's entries, keeps those whose names do not end in ".bak", and
 * serves them one at a time. Fill must succeed before the cursor calls have anything to answer; it
 * copies the reply into an array, which DropBackupFiles then replaces with the filtered one.
 * MoveFirst and MoveNext shift a shared cursor, and the getters read whatever entry it stands on
 * through Current.
 */
#include "files/FolderItemList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "Platform.h"
#include "QMResult.h"

namespace {

// The first argument supplies the top three hex digits, so failures that share an error number can
// still be told apart by the full code.
constexpr DWORD kNoPack = QMMakeResult(0x026, QMERR_NULL_PATH);                  // 0x02617306
constexpr DWORD kBadPath = QMMakeResult(0x02A, QMERR_FOLDER_PATH_TOO_LONG);      // 0x02A17075
constexpr DWORD kNoReply = QMMakeResult(0x046, QMERR_ALLOC);                     // 0x04617272
constexpr DWORD kEmptyFolder = QMMakeResult(0x05A, QMERR_TAPE_FOLDER_EMPTY);     // 0x05A17B8A
constexpr DWORD kNoArray = QMMakeResult(0x060, QMERR_ALLOC);                     // 0x06017272
constexpr DWORD kFilterNoArray = QMMakeResult(0x0FF, QMERR_TAPE_NOTHING_LEFT);   // 0x0FF17001
constexpr DWORD kFilterNoMemory = QMMakeResult(0x106, QMERR_TAPE_NOTHING_LEFT);  // 0x10617001
constexpr DWORD kFilterNoneLeft = QMMakeResult(0x109, QMERR_TAPE_NOTHING_LEFT);  // 0x10917001
constexpr DWORD kFirstNoArray = QMMakeResult(0x076, QMERR_NO_FOLDER_BATCH);      // 0x07617301
constexpr DWORD kFirstEmpty = QMMakeResult(0x07A, QMERR_FOLDER_END);             // 0x07A17302
constexpr DWORD kNextNoArray = QMMakeResult(0x084, QMERR_NO_FOLDER_BATCH);       // 0x08417301
constexpr DWORD kNextEnd = QMMakeResult(0x08A, QMERR_FOLDER_END);                // 0x08A17302

constexpr DWORD kFirstCapacity = 100;
// Tries of slot 182 in all: the first and as many again while the folder
// the back end names keeps growing.
constexpr int kMaxTries = 4;
constexpr DWORD kMoreEntries = 8;

// The reply comes from calloc, so it has to go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The view points into the item itself and must not outlive it. The bound keeps a name without a
// terminator from being read past its field.
std::u16string_view NameOf(const _FOLDER_ITEM& item) {
    return {item.szName, WideLengthBounded(item.szName, MAX_PATH)};
}

// The name's last '.' begins ".bak", whatever the letter case, and nothing
// follows it.
bool IsBackupFileName(std::u16string_view name) {
    // Only the last dot counts: "a.BAK" matches, "a.bak.txt" yields ".txt" and does not.
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return false;
    const std::u16string_view ext = name.substr(dot);
    constexpr std::u16string_view kBak = u".bak";
    if (ext.size() != kBak.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        const char16_t c = ext[i] >= u'A' && ext[i] <= u'Z' ? char16_t(ext[i] + 0x20) : ext[i];
        if (c != kBak[i]) return false;
    }
    return true;
}

}  // namespace

DWORD FolderItemList::Fill(ICommandPack* pCommandPack, const WCHAR* pPath, DWORD dwVersion) {
    // These argument checks come before the reset, so a call refused here leaves the earlier list
    // as it was.
    if (!pCommandPack) return kNoPack;
    if (!pPath) return kBadPath;
    const size_t cchPath = WideLengthBounded(pPath, MAX_PATH);
    if (cchPath >= MAX_PATH) return kBadPath;

    m_pItems.reset();
    m_strFolder.assign(pPath, cchPath);
    m_strFolder.push_back(u'\\');
    m_nCursor = 0;
    m_nCount = 0;

    DWORD dwCapacity = kFirstCapacity;
    std::unique_ptr<BYTE, FreeDeleter> pReply;
    for (int tries = 1;; ++tries) {
        // Computed in 64 bits so that a large count named by the back end cannot wrap to a small
        // allocation.
        const UINT64 cbReply = UINT64{dwCapacity} * sizeof(_FOLDER_ITEM) + sizeof(DWORD);
        if (cbReply > 0xFFFFFFFFu || dwCapacity > QM_TAPE_MAX_ITEMS) return kNoReply;
        // Zeroed pages from the system: a large folder costs only what the
        // back end writes.
        pReply.reset(static_cast<BYTE*>(std::calloc(1, cbReply)));
        if (!pReply) return kNoReply;
        const CommandHeader header{dwVersion, cbReply};
        _FOLDER_ITEM_REQUEST request{};
        std::memcpy(request.szPath, pPath, cchPath * sizeof(WCHAR));
        request.dwCapacity = dwCapacity;
        request.dwOne = 1;
        const DWORD dwCode = pCommandPack->GetListWithRetry(&header, &request, pReply.get(), 0);
        if (dwCode == 0) break;
        if (QMErrorNumber(dwCode) != kMoreEntries) return dwCode;
        // More entries than the room: asked again for the count named, but
        // only while it grows, and a few times at most, so that a back end
        // repeating itself cannot keep the call going.
        DWORD dwNeeded = 0;
        std::memcpy(&dwNeeded, pReply.get(), sizeof dwNeeded);
        // With room for 100 and a need of 250, the second try has room for 250; if 250 is named
        // again, the code goes back to the caller.
        if (dwNeeded <= dwCapacity || tries >= kMaxTries) return dwCode;
        dwCapacity = dwNeeded;
    }

    DWORD dwCount = 0;
    std::memcpy(&dwCount, pReply.get(), sizeof dwCount);
    // The count is the back end's word; without this limit the copy below could read past the
    // reply.
    dwCount = std::min(dwCount, dwCapacity);
    if (dwCount == 0) return kEmptyFolder;
    m_pItems.reset(new (std::nothrow) _FOLDER_ITEM[dwCount]);
    if (!m_pItems) return kNoArray;
    std::memcpy(m_pItems.get(), pReply.get() + sizeof(DWORD),
                size_t{dwCount} * sizeof(_FOLDER_ITEM));
    m_nCount = dwCount;
    // A folder holding only ".bak" entries therefore makes Fill fail with kFilterNoneLeft.
    return DropBackupFiles();
}

DWORD FolderItemList::DropBackupFiles() {
    if (!m_pItems || m_nCount == 0) return kFilterNoArray;
    // Sized for the case that every entry stays, so the loop needs no bounds check; order is
    // preserved.
    std::unique_ptr<_FOLDER_ITEM[]> pKept(new (std::nothrow) _FOLDER_ITEM[m_nCount]);
    if (!pKept) {
        // Emptied so that an unfiltered list is never served.
        m_pItems.reset();
        m_nCount = 0;
        return kFilterNoMemory;
    }
    DWORD dwKept = 0;
    for (DWORD i = 0; i < m_nCount; ++i)
        if (!IsBackupFileName(NameOf(m_pItems[i]))) pKept[dwKept++] = m_pItems[i];
    m_pItems.reset();
    m_nCount = dwKept;
    if (dwKept == 0) return kFilterNoneLeft;
    m_pItems = std::move(pKept);
    return 0;
}

DWORD FolderItemList::MoveFirst() {
    if (!m_pItems) return kFirstNoArray;
    if (m_nCount == 0) return kFirstEmpty;
    m_nCursor = 0;
    return 0;
}

DWORD FolderItemList::MoveNext() {
    if (!m_pItems) return kNextNoArray;
    // With three entries the cursor goes 0, 1, 2; the third call returns kNextEnd with the cursor
    // at 0, so a loop must stop on the code.
    if (m_nCursor + 1 < m_nCount) {
        ++m_nCursor;
        return 0;
    }
    m_nCursor = 0;
    return kNextEnd;
}

const _FOLDER_ITEM* FolderItemList::Current() const {
    return m_pItems && m_nCursor < m_nCount ? &m_pItems[m_nCursor] : nullptr;
}

const WCHAR* FolderItemList::GetName() {
    const _FOLDER_ITEM* item = Current();
    if (!item) return nullptr;
    // The copy adds the terminator that the field may lack.
    m_strName.assign(NameOf(*item));
    return m_strName.c_str();
}

const WCHAR* FolderItemList::GetFullPath() {
    const _FOLDER_ITEM* item = Current();
    if (!item) return nullptr;
    // The entry's name alone; GetFolderPath gives the folder part.
    m_strFullPath.assign(NameOf(*item));
    return m_strFullPath.c_str();
}

UINT64 FolderItemList::GetSize() const {
    const _FOLDER_ITEM* item = Current();
    // 0 also stands for no current entry.
    return item ? item->u64Size : 0;
}

void FolderItemList::GetItemId(BYTE* pOut) const {
    const _FOLDER_ITEM* item = Current();
    // Without an entry pOut keeps its old bytes.
    if (item && pOut) std::memcpy(pOut, item->itemId, sizeof item->itemId);
}
