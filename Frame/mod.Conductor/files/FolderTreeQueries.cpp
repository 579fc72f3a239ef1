// The folder tree's single questions of the pickers: drives, path lists,
// accounts, the event manager's data, three small requests and the item
// collection of a library or folder. Each builds one request, calls the
// command pack and turns the reply into the GUI's record; nothing a reply
// says is trusted beyond the buffer that holds it.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "Platform.h"
#include "UICommonRecords.h"
#include "files/Win32FolderTree.h"
#include "frame/JSONBuf.h"
#include "frame/JsonDocument.h"
#include "frame/JsonHelpers.h"

namespace {

constexpr DWORD kDrivesNoPack = QMMakeResult(0x0A3, QMERR_NULL_PATH);           // 0x0A317306
constexpr DWORD kDrivesNoArray = QMMakeResult(0x0A6, QMERR_NULL_PATH);          // 0x0A617306
constexpr DWORD kDrivesNoBuffer = QMMakeResult(0x0AF, QMERR_NO_MEMORY);         // 0x0AF17008
constexpr DWORD kDrivesTooSmall = QMMakeResult(0x0B7, QMERR_ARRAY_SMALL);       // 0x0B717303
constexpr DWORD kValueNoPack = QMMakeResult(0x0D3, QMERR_NULL_PATH);            // 0x0D317306
constexpr DWORD kRootsNoArray = QMMakeResult(0x31B, QMERR_NULL_PATH);           // 0x31B17306
constexpr DWORD kRootsNoPack = QMMakeResult(0x320, QMERR_NO_COMMAND_PACK);      // 0x32017305
constexpr DWORD kRootsNoBuffer = QMMakeResult(0x327, QMERR_NO_MEMORY);          // 0x32717008
constexpr DWORD kNamesNoArray = QMMakeResult(0x33A, QMERR_NULL_PATH);           // 0x33A17306
constexpr DWORD kNamesNullPath = QMMakeResult(0x33B, QMERR_NULL_PATH);          // 0x33B17306
constexpr DWORD kNamesNoPack = QMMakeResult(0x340, QMERR_NO_COMMAND_PACK);      // 0x34017305
constexpr DWORD kNamesNoBuffer = QMMakeResult(0x349, QMERR_NO_MEMORY);          // 0x34917008
constexpr DWORD kEventNoPack = QMMakeResult(0x361, QMERR_NO_COMMAND_PACK);      // 0x36117305
constexpr DWORD kEventNoCopy = QMMakeResult(0x365, QMERR_ALLOC);                // 0x36517272
constexpr DWORD kEventNoDefault = QMMakeResult(0x36F, QMERR_ALLOC);             // 0x36F17272
constexpr DWORD kEventNoReply = QMMakeResult(0x375, QMERR_ALLOC);               // 0x37517272
constexpr DWORD kSizeNoPack = QMMakeResult(0x38A, QMERR_NO_COMMAND_PACK);       // 0x38A17305
constexpr DWORD kSizeNullRequest = QMMakeResult(0x38B, QMERR_BAD_ARGUMENT);     // 0x38B17009
constexpr DWORD kSizeNoRequest = QMMakeResult(0x391, QMERR_ALLOC);              // 0x39117272
constexpr DWORD kSizeNoReply = QMMakeResult(0x395, QMERR_ALLOC);                // 0x39517272
constexpr DWORD kSizeNoDataRequest = QMMakeResult(0x3AB, QMERR_ALLOC);          // 0x3AB17272
constexpr DWORD kSizeNoGrow = QMMakeResult(0x3B1, QMERR_ALLOC);                 // 0x3B117272
constexpr DWORD kOpenAccountNull = QMMakeResult(0x3C5, QMERR_NULL_PATH);        // 0x3C517306
constexpr DWORD kOpenAccountNoPack = QMMakeResult(0x3C9, QMERR_NO_COMMAND_PACK);  // 0x3C917305
constexpr DWORD kSubmitNullPath = QMMakeResult(0x3F0, QMERR_BAD_ARGUMENT);      // 0x3F017009
constexpr DWORD kSubmitTooLong = QMMakeResult(0x3FC, QMERR_TOO_LONG);           // 0x3FC1700D
constexpr DWORD kTranslateNullText = QMMakeResult(0x404, QMERR_NULL_PATH);      // 0x40417306
constexpr DWORD kTranslateNullOut = QMMakeResult(0x405, QMERR_NULL_PATH);       // 0x40517306
constexpr DWORD kTranslateNoPack = QMMakeResult(0x40D, QMERR_NO_COMMAND_PACK);  // 0x40D17305
constexpr DWORD kResolveNull = QMMakeResult(0x428, QMERR_BAD_ARGUMENT);         // 0x42817009
constexpr DWORD kResolveNoPack = QMMakeResult(0x42C, QMERR_BAD_ARGUMENT);       // 0x42C17009
constexpr DWORD kPathAccountNull = QMMakeResult(0x442, QMERR_NULL_PATH);        // 0x44217306
constexpr DWORD kPathAccountNoPack = QMMakeResult(0x446, QMERR_NO_COMMAND_PACK);  // 0x44617305
constexpr DWORD kItemsNoPack = QMMakeResult(0x4A8, QMERR_NO_COMMAND_PACK);      // 0x4A817305
constexpr DWORD kItemsTooSmall = QMMakeResult(0x4DF, QMERR_BACK_END_ROOM);      // 0x4DF1726B

// Characters a short text of TranslatePath may have.
constexpr size_t kTranslateChars = 3;
// The event reply buffer grows to the data size + this much.
constexpr UINT64 kEventSlack = 2048;
// Largest event reply buffer, whatever size the back end names.
constexpr UINT64 kEventReplyCap = 256u << 20;
// Pages of items one collection takes at most: a back end that keeps
// answering full pages cannot make the library take all memory.
constexpr DWORD kMaxItemPages = 256;

// Copies at most N - 1 characters of `text` into `field` and ends it.
template <size_t N>
void CopyField(WCHAR (&field)[N], std::u16string_view text) {
    const size_t n = std::min(text.size(), N - 1);
    if (n) std::memcpy(field, text.data(), n * sizeof(WCHAR));
    field[n] = 0;
}

// A text of a reply field, read no further than its width.
template <size_t N>
std::u16string_view FieldView(const WCHAR (&field)[N]) {
    return {field, WideLengthBounded(field, N)};
}

// Copies a reply field to the caller's buffer with the field's width as the
// bound: at most N - 1 characters and the terminator.
template <size_t N>
void CopyOut(WCHAR* pOut, const WCHAR (&field)[N]) {
    const std::u16string_view text = FieldView(field).substr(0, N - 1);
    if (!text.empty()) std::memcpy(pOut, text.data(), text.size() * sizeof(WCHAR));
    pOut[text.size()] = 0;
}

// A zeroed buffer on the C heap, freed on scope exit.
struct HeapBuffer {
    explicit HeapBuffer(size_t cb) : p(static_cast<BYTE*>(std::calloc(cb ? cb : 1, 1))) {}
    ~HeapBuffer() { std::free(p); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    DWORD CountWord() const {
        DWORD n = 0;
        std::memcpy(&n, p, sizeof n);
        return n;
    }
    void SetCountWord(DWORD n) { std::memcpy(p, &n, sizeof n); }
    BYTE* p;
};

// An IJSONBuf released on scope exit unless taken.
struct JsonBufHolder {
    explicit JsonBufHolder(IJSONBuf* buf = nullptr) : p(buf) {}
    ~JsonBufHolder() {
        if (p) p->Release();
    }
    JsonBufHolder(const JsonBufHolder&) = delete;
    JsonBufHolder& operator=(const JsonBufHolder&) = delete;
    IJSONBuf* p;
};

// The serialised document in a new buffer; null when either fails.
IJSONBuf* SerializedBuffer(JsonDocument& doc) {
    if (!doc.Serialize() || !doc.GetText()) return nullptr;
    IJSONBuf* buf = CreateJSONBuf(0);
    if (!buf) return nullptr;
    if (buf->SetData(doc.GetText(), static_cast<int>(doc.GetByteLength())) <= 0) {
        buf->Release();
        return nullptr;
    }
    return buf;
}

// Releases the reply buffer the pointer holds (the back end may have put
// another in its place) and clears the pointer.
void DropReply(IJSONBuf** ppReply) {
    if (*ppReply) (*ppReply)->Release();
    *ppReply = nullptr;
}

// The account request of slots 35 and 37.
DWORD SendAccount(ICommandPack* pPack, std::u16string_view path, const WCHAR* pUser,
                  const WCHAR* pPassword, DWORD dwVersion) {
    _UI_NET_CONNECT_REQUEST request{};
    request.dwReserved = dwVersion;
    CopyField(request.netPath.szPath, path);
    CopyField(request.netPath.szUserName, pUser);
    CopyField(request.netPath.szPassword, pPassword);
    const DWORD dwCode = pPack->ConnectFolder(dwVersion, &request, 0);
    // The password does not stay behind on the stack.
    volatile BYTE* p = reinterpret_cast<volatile BYTE*>(&request);
    for (size_t i = 0; i < sizeof request; ++i) p[i] = 0;
    return dwCode;
}

}  // namespace

DWORD CWin32FolderTree::GetRootPathList(WCHAR (*pOut)[MAX_PATH], DWORD* pCount,
                                        DWORD dwVersion) {
    if (!pOut || !pCount) return kRootsNoArray;
    if (!m_lpCommandPack) return kRootsNoPack;
    const DWORD dwRoom = *pCount;
    constexpr size_t cbEntry = MAX_PATH * sizeof(WCHAR);
    const size_t cbBuffer = size_t{dwRoom} * cbEntry + cbEntry + sizeof(DWORD);
    HeapBuffer buffer(cbBuffer);
    if (!buffer.p) return kRootsNoBuffer;
    buffer.SetCountWord(dwRoom);
    const CommandHeader header{dwVersion, cbBuffer};
    const DWORD dwCode = m_lpCommandPack->BrowseFolderOp23(&header, buffer.p, 0);
    const DWORD dwWord = buffer.CountWord();
    if (!QMSucceeded(dwCode)) {
        *pCount = dwWord;  // the need, when the back end reports too small
        return dwCode;
    }
    // No more than the caller has room for, nor than the buffer holds.
    const DWORD n = std::min(dwWord, dwRoom);
    for (DWORD i = 0; i < n; ++i) {
        WCHAR entry[MAX_PATH];
        std::memcpy(entry, buffer.p + sizeof(DWORD) + size_t{i} * cbEntry, sizeof entry);
        CopyField(pOut[i], FieldView(entry));
    }
    *pCount = n;
    return dwCode;
}

DWORD CWin32FolderTree::GetNameList(const WCHAR* pPath, WCHAR (*pOut)[MAX_PATH], DWORD* pCount,
                                    DWORD dwVersion) {
    if (!pOut || !pCount) return kNamesNoArray;
    if (!pPath) return kNamesNullPath;
    if (!m_lpCommandPack) return kNamesNoPack;
    WCHAR request[MAX_PATH]{};
    CopyField(request, {pPath, WideLengthBounded(pPath, MAX_PATH)});
    const DWORD dwRoom = *pCount;
    constexpr size_t cbEntry = QM_NAME_LIST_ENTRY_CHARS * sizeof(WCHAR);
    const size_t cbBuffer = size_t{dwRoom} * cbEntry + sizeof(DWORD);
    HeapBuffer buffer(cbBuffer);
    if (!buffer.p) return kNamesNoBuffer;
    buffer.SetCountWord(dwRoom);
    const CommandHeader header{dwVersion, cbBuffer};
    const DWORD dwCode = m_lpCommandPack->BrowseFolderOp24(&header, request, buffer.p, 0);
    const DWORD dwWord = buffer.CountWord();
    if (!QMSucceeded(dwCode)) {
        *pCount = dwWord;
        return dwCode;
    }
    const DWORD n = std::min(dwWord, dwRoom);
    for (DWORD i = 0; i < n; ++i) {
        WCHAR entry[QM_NAME_LIST_ENTRY_CHARS];
        std::memcpy(entry, buffer.p + sizeof(DWORD) + size_t{i} * cbEntry, sizeof entry);
        CopyField(pOut[i], FieldView(entry));
    }
    *pCount = n;
    return dwCode;
}

DWORD CWin32FolderTree::QueryEventManagerData(IJSONBuf* pRequest, IJSONBuf** ppReply) {
    if (!ppReply) return QM_ERROR(QMERR_NULL_OUT);
    *ppReply = nullptr;
    if (!m_lpCommandPack) return kEventNoPack;
    JsonBufHolder request;
    if (pRequest) {
        request.p = CreateJSONBuf(0);
        if (!request.p) return kEventNoCopy;
        const int cb = pRequest->GetLength();
        if (cb > 0 && (!pRequest->GetData() || request.p->SetData(pRequest->GetData(), cb) <= 0))
            return kEventNoCopy;
    } else {
        JsonDocument doc;
        doc.Root().MemberAt(u"EventMgrNeedReData") = JsonValue(false);
        request.p = SerializedBuffer(doc);
        if (!request.p) return kEventNoDefault;
    }
    *ppReply = CreateJSONBuf(512);
    if (!*ppReply) return kEventNoReply;
    const DWORD dwCode =
        m_lpCommandPack->FolderTreeEventData(request.p, ppReply, QM_VERSION_STAMP, 0);
    if (!QMSucceeded(dwCode)) DropReply(ppReply);
    return dwCode;
}

DWORD CWin32FolderTree::QueryEventManagerDataSize(IJSONBuf* pRequest, IJSONBuf** ppReply) {
    if (!ppReply) return QM_ERROR(QMERR_NULL_OUT);
    *ppReply = nullptr;
    if (!m_lpCommandPack) return kSizeNoPack;
    if (!pRequest) return kSizeNullRequest;
    JsonDocument doc;
    const int cbRequest = pRequest->GetData() ? std::max(pRequest->GetLength(), 0) : 0;
    ParseJsonText(doc, static_cast<const WCHAR*>(pRequest->GetData()), cbRequest);
    doc.Root().MemberAt(u"EventMgrIsGetDataSize") = JsonValue(true);
    JsonBufHolder sizeRequest(SerializedBuffer(doc));
    if (!sizeRequest.p) return kSizeNoRequest;
    *ppReply = CreateJSONBuf(sizeof(_EVENT_DATA_SIZE));
    if (!*ppReply) return kSizeNoReply;

    // The size pass; its result is not examined, the reply is.
    m_lpCommandPack->FolderTreeEventQuery(sizeRequest.p, ppReply, QM_VERSION_STAMP, 0);
    _EVENT_DATA_SIZE size{};
    if (*ppReply && (*ppReply)->GetData() &&
        (*ppReply)->GetLength() >= static_cast<int>(sizeof size))
        std::memcpy(&size, (*ppReply)->GetData(), sizeof size);
    if (!*ppReply) *ppReply = CreateJSONBuf(sizeof(_EVENT_DATA_SIZE));
    if (!*ppReply) return kSizeNoReply;

    // A negative count asks for all, a positive one is lowered to what is
    // available, 0 stays 0; a key not asked for stays absent.
    const struct {
        const WCHAR* pszKey;
        int32_t nAvailable;
    } counts[] = {{u"EventMgrGrDataNumber", size.nGrAvailable},
                  {u"EventMgrPCDataNumber", size.nPcAvailable}};
    for (const auto& c : counts) {
        if (!doc.Root().HasMember(c.pszKey) || c.nAvailable < 0) continue;
        JsonValue& v = doc.Root().MemberAt(c.pszKey);
        if (!v.IsInt()) continue;
        const int64_t asked = v.GetInt64();
        if (asked < 0 || (asked > 0 && asked >= c.nAvailable)) v = JsonValue(c.nAvailable);
    }
    doc.Root().MemberAt(u"EventMgrIsGetDataSize") = JsonValue(false);
    JsonBufHolder dataRequest(SerializedBuffer(doc));
    if (!dataRequest.p) {
        DropReply(ppReply);
        return kSizeNoDataRequest;
    }
    // The size comes from the back end: held to a bound and to int.
    const UINT64 u64Grow = UINT64{size.dwDataSize} + kEventSlack;
    if (u64Grow > kEventReplyCap || u64Grow > INT_MAX ||
        (*ppReply)->Resize(static_cast<int>(u64Grow)) == 0) {
        DropReply(ppReply);
        return kSizeNoGrow;
    }
    const DWORD dwCode =
        m_lpCommandPack->FolderTreeEventQuery(dataRequest.p, ppReply, QM_VERSION_STAMP, 0);
    if (!QMSucceeded(dwCode)) DropReply(ppReply);
    return dwCode;
}

DWORD CWin32FolderTree::SendOpenFolderAccount(const WCHAR* pUser, const WCHAR* pPassword,
                                              DWORD dwVersion) {
    if (!pUser || !pPassword) return kOpenAccountNull;
    if (!m_lpCommandPack) return kOpenAccountNoPack;
    return SendAccount(m_lpCommandPack, m_strOpenPath, pUser, pPassword, dwVersion);
}

DWORD CWin32FolderTree::ResolvePathAccount(const WCHAR* pPath, WCHAR* pUser, WCHAR* pPassword,
                                           DWORD dwVersion) {
    if (!pPath || !pUser || !pPassword) return kResolveNull;
    if (!m_lpCommandPack) return kResolveNoPack;
    WCHAR request[QM_NET_PATH_FIELD_CHARS]{};
    CopyField(request, {pPath, WideLengthBounded(pPath, QM_NET_PATH_FIELD_CHARS)});
    const CommandHeader header{dwVersion, sizeof(_UI_NET_ACCOUNT)};
    _UI_NET_ACCOUNT reply{};
    const DWORD dwCode = m_lpCommandPack->GetPathAccount(&header, request, &reply, 0);
    if (QMErrorNumber(dwCode) == 0) {
        // The user name field holds 32 characters, whatever the caller's room.
        CopyOut(pUser, reply.szUserName);
        CopyOut(pPassword, reply.szPassword);
    }
    volatile BYTE* p = reinterpret_cast<volatile BYTE*>(&reply);
    for (size_t i = 0; i < sizeof reply; ++i) p[i] = 0;
    return dwCode;
}

DWORD CWin32FolderTree::SendPathAccount(const WCHAR* pPath, const WCHAR* pUser,
                                        const WCHAR* pPassword, DWORD dwVersion) {
    if (!pPath || !pUser || !pPassword) return kPathAccountNull;
    if (!m_lpCommandPack) return kPathAccountNoPack;
    return SendAccount(m_lpCommandPack, pPath, pUser, pPassword, dwVersion);
}

DWORD CWin32FolderTree::GetRootItems(DWORD* pCount, _UI_DRIVE_ITEM* pOut, DWORD dwVersion) {
    if (!m_lpCommandPack) return kDrivesNoPack;
    if (!pCount || *pCount == 0 || !pOut) return kDrivesNoArray;
    const DWORD dwRoom = *pCount;
    const size_t cbBuffer = size_t{dwRoom} * sizeof(_DRIVE_ITEM) + 160;
    HeapBuffer buffer(cbBuffer);
    if (!buffer.p) return kDrivesNoBuffer;
    buffer.SetCountWord(dwRoom);
    const CommandHeader header{dwVersion, cbBuffer};
    const DWORD dwCode = m_lpCommandPack->BrowseFolderOpen(&header, buffer.p, 0);
    if (!QMSucceeded(dwCode)) {
        if (QMErrorNumber(dwCode) != QMERR_BACK_END_ROOM) return dwCode;
        *pCount = buffer.CountWord();
        return kDrivesTooSmall;
    }
    const DWORD n = std::min(buffer.CountWord(), dwRoom);
    for (DWORD i = 0; i < n; ++i) {
        _DRIVE_ITEM d;
        std::memcpy(&d, buffer.p + sizeof(DWORD) + size_t{i} * sizeof d, sizeof d);
        _UI_DRIVE_ITEM& out = pOut[i];
        // The letter in the narrow code page: ASCII, else '?'.
        out.cLetter = d.szRoot[0] < 0x80 ? static_cast<BYTE>(d.szRoot[0]) : BYTE{'?'};
        CopyField(out.szLabel, FieldView(d.szLabel).substr(0, 63));
        out.u64Total = d.u64Total;
        out.u64Free = d.u64Total >= d.u64Used ? d.u64Total - d.u64Used : 0;
        out.dwDriveKind = d.dwDriveKind;
    }
    *pCount = n;
    return 0;
}

DWORD CWin32FolderTree::QueryFolderValue(DWORD* pOut, DWORD dwVersion) {
    if (!m_lpCommandPack) return kValueNoPack;
    if (!pOut) return QM_ERROR(QMERR_NULL_OUT);
    const CommandHeader header{dwVersion, sizeof(DWORD)};
    return m_lpCommandPack->BrowseFolderOp37(&header, pOut, 0);
}

DWORD CWin32FolderTree::SubmitFolderPath(const WCHAR* pPath, DWORD dwVersion) {
    if (!pPath) return kSubmitNullPath;
    const size_t cch = WideLengthBounded(pPath, QM_FOLDER_PATH_CHARS);
    if (cch >= QM_FOLDER_PATH_CHARS) return kSubmitTooLong;
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    std::u16string path(pPath, cch);
    // A library path without a drive is sent as the empty text.
    if (!ToRealPath(path)) path.clear();
    FOLDER_CLOSE_REQUEST request{};
    CopyField(request.szPath, path);
    return m_lpCommandPack->BrowseFolderOp28(dwVersion, &request, 0);
}

DWORD CWin32FolderTree::TranslatePath(const WCHAR* pText, WCHAR* pOut, DWORD dwVersion) {
    if (!pText) return kTranslateNullText;
    if (!pOut) return kTranslateNullOut;
    if (!m_lpCommandPack) return kTranslateNoPack;
    // A longer text would be sent cut and answered for another one.
    const size_t cch = WideLengthBounded(pText, kTranslateChars + 1);
    if (cch > kTranslateChars) return kTranslateNullText;
    WCHAR record[kTranslateChars + 1]{};
    std::memcpy(record, pText, cch * sizeof(WCHAR));
    const CommandHeader header{dwVersion, QM_FOLDER_PATH_CHARS * sizeof(WCHAR)};
    WCHAR reply[QM_FOLDER_PATH_CHARS]{};
    const DWORD dwCode = m_lpCommandPack->BrowseFolderOp29(&header, record, reply, 0);
    if (QMSucceeded(dwCode)) {
        CopyOut(pOut, reply);
    }
    return dwCode;
}

// --- The item collection.

DWORD CWin32FolderTree::GetLibraryItems(_UI_LIB_ITEM* pOut, DWORD* pCount, DWORD dwVersion) {
    return CollectItems(u"Lib\\", pOut, pCount, dwVersion);
}

DWORD CWin32FolderTree::GetFolderItems(const WCHAR* pPath, _UI_LIB_ITEM* pOut, DWORD* pCount,
                                       DWORD dwVersion) {
    return CollectItems(pPath, pOut, pCount, dwVersion);
}

DWORD CWin32FolderTree::AppendItems(const BYTE* pReply) {
    DWORD dwCount = 0;
    std::memcpy(&dwCount, pReply, sizeof dwCount);
    dwCount = std::min(dwCount, QM_ITEM_PAGE_ENTRIES);
    for (DWORD i = 0; i < dwCount; ++i) {
        _LIB_ITEM r;
        std::memcpy(&r, pReply + sizeof(DWORD) + size_t{i} * sizeof r, sizeof r);
        _UI_LIB_ITEM item{};
        CopyField(item.szName, FieldView(r.szName));
        CopyField(item.szLocation, FieldView(r.szLocation));
        item.i64Time = FolderEntryTime(r.ftTime);
        item.u64Size = (UINT64{r.dwSizeHigh} << 32) | r.dwSizeLow;
        m_vecItems.push_back(item);
    }
    m_nItemCount = static_cast<DWORD>(m_vecItems.size());
    return dwCount;
}

DWORD CWin32FolderTree::CollectItems(const WCHAR* pPath, _UI_LIB_ITEM* pOut, DWORD* pCount,
                                     DWORD dwVersion) {
    if (!m_lpCommandPack) return kItemsNoPack;
    if (!pPath || !pCount) return QM_ERROR(QMERR_NULL_PATH);
    const size_t cchPath = WideLengthBounded(pPath, QM_FOLDER_PATH_CHARS);
    if (cchPath >= QM_FOLDER_PATH_CHARS) return QM_ERROR(QMERR_FOLDER_PATH_TOO_LONG);
    const std::u16string_view path(pPath, cchPath);
    // Waiting items are another path's: they are not this one's answer.
    if (m_nItemCount != 0 && path != m_strItemPath) {
        m_vecItems.clear();
        m_nItemCount = 0;
    }
    if (m_nItemCount == 0) {
        m_vecItems.clear();
        m_strItemPath.assign(path);
        const CommandHeader header{dwVersion, QM_ITEM_REPLY_SIZE};
        FOLDER_OPEN_REQUEST open{};
        CopyField(open.szPath, path);
        open.dwBatchSize = QM_ITEM_PAGE_ENTRIES;
        HeapBuffer reply(QM_ITEM_REPLY_SIZE);
        if (!reply.p) return QM_ERROR(QMERR_NO_MEMORY);
        reply.SetCountWord(QM_ITEM_PAGE_ENTRIES);
        DWORD dwCode =
            m_lpCommandPack->FolderTreeOp305(m_nBrowseMode, &header, &open, reply.p, 0, 0);
        DWORD dwLast = 0;
        if (dwCode == 0 || QMErrorNumber(dwCode) == QM_FOLDER_LAST_BATCH)
            dwLast = AppendItems(reply.p);
        FOLDER_NEXT_REQUEST next{};
        CopyField(next.szPath, path);
        next.dwBatchSize = QM_ITEM_PAGE_ENTRIES;
        for (DWORD page = 1; QMErrorNumber(dwCode) == 0 && dwLast == QM_ITEM_PAGE_ENTRIES;
             ++page) {
            if (page >= kMaxItemPages) {
                dwCode = QM_ERROR(QMERR_NO_MEMORY);
                break;
            }
            std::memset(reply.p, 0, QM_ITEM_REPLY_SIZE);
            reply.SetCountWord(QM_ITEM_PAGE_ENTRIES);
            dwCode = m_lpCommandPack->FolderTreeOp306(m_nBrowseMode, &header, &next, reply.p, 0);
            dwLast = 0;
            if (dwCode == 0 || QMErrorNumber(dwCode) == QM_FOLDER_LAST_BATCH)
                dwLast = AppendItems(reply.p);
        }
        FOLDER_CLOSE_REQUEST close{};
        CopyField(close.szPath, path);
        m_lpCommandPack->FolderTreeOp307(m_nBrowseMode, dwVersion, &close, 0);
        if (dwCode != 0 && QMErrorNumber(dwCode) != QM_FOLDER_LAST_BATCH) {
            // A part of a folder is not handed out later as if it were all.
            m_vecItems.clear();
            m_nItemCount = 0;
            return dwCode;
        }
    }
    if (*pCount < m_nItemCount) {
        *pCount = m_nItemCount;
        return kItemsTooSmall;
    }
    if (m_nItemCount != 0 && !pOut) return QM_ERROR(QMERR_NULL_PATH);
    if (m_nItemCount != 0) std::memcpy(pOut, m_vecItems.data(), m_vecItems.size() * sizeof(_UI_LIB_ITEM));
    *pCount = m_nItemCount;
    m_vecItems.clear();
    m_vecItems.shrink_to_fit();
    m_nItemCount = 0;
    return 0;
}
