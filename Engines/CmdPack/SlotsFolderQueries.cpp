// The pickers' single questions of the simulated command pack (SimFolders.h):
// drives (16), the root path list (23), names below a path (24), a path
// submitted (28), a short text translated (29), the folder value (37), the
// event manager's data (293, 294) and the item collection of a folder
// (305, 306, 307). A reply is never written beyond the room its header or
// buffer names.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "DiskRecords.h"
#include "FolderQueryRecords.h"
#include "FolderTreeRecords.h"
#include "IJSONBuf.h"

namespace {

using namespace sim_slots;

// Answers the folder pickers' questions from the shared folder model. Each slot first offers the
// call to EnterCall or, for the event slots, Enter, and returns that code if it is answered there.
// Otherwise it checks its pointers, copies the request into a local, takes the model lock and
// looks the path up with FindPath. Whole lists go through AnswerList, which delivers everything or
// only the count. Item collections are paged instead: 305 sets a cursor in itemCollections, 306
// continues from it and 307 removes it, so 306 depends on an earlier 305.
constexpr DWORD kPathNotFound = 3;
constexpr DWORD kNoCollection = 6;
constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kTooSmall = 0x26B;
constexpr DWORD kFolderExists = 0x2AF;  // slot 28: a folder the model holds
constexpr UINT64 kSectorBytes = 512;

template <size_t N>
void PutText(WCHAR (&field)[N], std::u16string_view text) {
    // One unit is kept for the terminator: with N = 4, a text of five units is cut to three plus
    // the zero. The n test below skips the copy for an empty text.
    const size_t n = std::min(text.size(), N - 1);
    if (n) std::memcpy(field, text.data(), n * sizeof(WCHAR));
    field[n] = 0;
}

// The drives: the model's list, else one per lettered partition. Called
// under the model lock.
std::vector<SimDrive> DrivesOf(const SimMachine& m) {
    // A list set in the model wins even when it is empty; the partitions are then not looked at.
    if (m.folders.drives) return *m.folders.drives;
    std::vector<SimDrive> drives;
    for (const SimDisk& disk : m.disks)
        for (const SimPartition& p : disk.partitions) {
            // Unallocated space and partitions without a letter have no root path to offer, so
            // they are left out.
            if (!p.info.cAllocated || !p.info.cDriveLetter) continue;
            SimDrive d;
            d.root = {char16_t(p.info.cDriveLetter), u':', u'\\'};
            // The record is packed: its label is read by copy.
            WCHAR label[PT_LABEL_USABLE_CHARS];
            std::memcpy(label, p.info.id.szLabelHead, sizeof label);
            d.label = FieldText(label);
            // The partition record counts sectors while the drive reply wants bytes: 2048 sectors
            // become 1048576.
            d.u64Total = p.info.u64TotalSectors * kSectorBytes;
            d.u64Used = p.info.u64UsedSectors * kSectorBytes;
            drives.push_back(std::move(d));
        }
    return drives;
}

// A list reply {u32 count (the room on entry), entries of cbEntry bytes}
// within `room` bytes; the count of entries wanted is in the count word.
template <class Put>
DWORD AnswerList(void* pBuffer, size_t room, size_t cbEntry, size_t nEntries, Put put) {
    // Without room for the count word nothing is read or written, and the subtraction further down
    // cannot wrap.
    if (room < sizeof(DWORD)) return kMoreData;
    BYTE* out = static_cast<BYTE*>(pBuffer);
    DWORD dwRoom = 0;
    // The count word is both input and output, so the caller's value must be read before it is
    // overwritten.
    std::memcpy(&dwRoom, out, sizeof dwRoom);
    const DWORD dwCount = static_cast<DWORD>(nEntries);
    // The count is stored before the fit test, so a caller that gets 0x26B learns how many entries
    // to make room for. With a count word of 2 and three entries, the word becomes 3 and no entry
    // is written.
    std::memcpy(out, &dwCount, sizeof dwCount);
    // The caller's count and the byte room are checked separately, because either may be the
    // smaller. Dividing the room, rather than multiplying the count, keeps the test free of
    // overflow.
    if (nEntries > dwRoom || nEntries > (room - sizeof(DWORD)) / cbEntry) return kTooSmall;
    for (size_t i = 0; i < nEntries; ++i) put(out + sizeof(DWORD) + i * cbEntry, i);
    return 0;
}

size_t CommandRoom(const void* pHeader) {
    if (!pHeader) return 0;
    // The header's size is 64 bits wide. Where size_t has 32 bits, a plain cast would turn
    // 0x100000010 into 16; the clamp keeps it at the largest value instead.
    return static_cast<size_t>(std::min<UINT64>(CommandSizeOf(pHeader), SIZE_MAX));
}

_LIB_ITEM RecordOf(const SimLibItem& item) {
    _LIB_ITEM r{};
    // The 64-bit time and size are split into low and high halves: 0x100000002 gives low 2 and
    // high 1.
    r.ftTime = {static_cast<DWORD>(item.u64Time), static_cast<DWORD>(item.u64Time >> 32)};
    r.dwSizeLow = static_cast<DWORD>(item.u64Size);
    r.dwSizeHigh = static_cast<DWORD>(item.u64Size >> 32);
    PutText(r.szName, item.name);
    PutText(r.szLocation, item.location);
    return r;
}

// A page of slot 305 (the collection starts anew) or 306 (it must be open).
template <class Request>
DWORD ItemPage(DWORD dwSlot, std::vector<UINT64> args, const void* pHeader, const void* pRequest,
               void* pReply) {
    DWORD code = 0;
    const size_t room = CommandRoom(pHeader);
    // EnterCall sees the call before the pointers are checked, so calls with null arguments reach
    // it as well.
    if (EnterCall(dwSlot, std::move(args),
                  {CommandHeaderPiece(pHeader), {pRequest, sizeof(Request)}}, pReply, room, code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    if (room < sizeof(DWORD)) return kMoreData;
    Request request;
    // The request is copied out in full, so pRequest must point to a whole Request; the copy also
    // removes any need for alignment.
    std::memcpy(&request, pRequest, sizeof request);
    CSimBackend& backend = CSimBackend::Get();
    std::lock_guard<std::mutex> g(backend.ModelLock());
    SimFolderModel& model = backend.Machine().folders;
    auto folder = FindPath(model.items, FieldText(request.szPath));
    if (folder == model.items.end()) return kPathNotFound;
    // Only slot 305 instantiates this branch. It creates the cursor, or sets an existing one back
    // to 0, so opening a folder twice starts over. The key is the model's own folder->first, not
    // the request's text, so both slots reach the same cursor for one folder.
    if constexpr (std::is_same_v<Request, FOLDER_OPEN_REQUEST>) model.itemCollections[folder->first] = 0;
    auto open = model.itemCollections.find(folder->first);
    // Slot 306 gets here without a cursor if the folder was not opened or was closed by 307.
    if (open == model.itemCollections.end()) return kNoCollection;
    const auto& items = folder->second;
    // The cursor is capped at the list's size, since an unsigned subtraction would wrap to a huge
    // count if the list became shorter than the cursor.
    const size_t left = items.size() - std::min(open->second, items.size());
    // The page is the smallest of four limits: items left, batch size asked, the fixed page limit
    // and the records that fit behind the count word.
    const size_t n = std::min({left, size_t{request.dwBatchSize}, size_t{QM_ITEM_PAGE_ENTRIES},
                               (room - sizeof(DWORD)) / sizeof(_LIB_ITEM)});
    BYTE* out = static_cast<BYTE*>(pReply);
    const DWORD dwCount = static_cast<DWORD>(n);
    std::memcpy(out, &dwCount, sizeof dwCount);
    for (size_t i = 0; i < n; ++i) {
        const _LIB_ITEM r = RecordOf(items[open->second + i]);
        std::memcpy(out + sizeof(DWORD) + i * sizeof r, &r, sizeof r);
    }
    // The cursor moves by what was delivered, not by what was asked. With 3 items and a batch size
    // of 2, the first page leaves it at 2 and returns 0; the second delivers one item and returns
    // QM_FOLDER_LAST_BATCH.
    open->second += n;
    // Like a real enumeration, the end is known only on a page that comes
    // short of 1000: a full last page is followed by an empty one.
    return open->second >= items.size() && n < QM_ITEM_PAGE_ENTRIES ? QM_FOLDER_LAST_BATCH : 0;
}

std::u16string TextOfBuf(IJSONBuf* pBuf) {
    if (!pBuf || !pBuf->GetData() || pBuf->GetLength() <= 0) return {};
    // GetLength counts bytes, so 7 bytes give 3 units and the odd byte is dropped.
    const size_t n = static_cast<size_t>(pBuf->GetLength()) / sizeof(WCHAR);
    std::u16string text(n, u'\0');
    std::memcpy(text.data(), pBuf->GetData(), n * sizeof(WCHAR));
    // The text ends at the first zero unit; if there is none, find returns npos and substr keeps
    // the whole text.
    return text.substr(0, text.find(u'\0'));
}

// The event data into the reply buffer: within its length, else error 8.
DWORD PutEventData(IJSONBuf* pReply, const std::u16string& data) {
    // The terminator counts towards the size: a text of two units needs 6 bytes. If the buffer is
    // shorter, nothing is copied.
    const size_t cb = (data.size() + 1) * sizeof(WCHAR);
    if (!pReply->GetData() || static_cast<size_t>(pReply->GetLength()) < cb) return kMoreData;
    std::memcpy(pReply->GetData(), data.c_str(), cb);
    return 0;
}

DWORD Event(DWORD dwSlot, IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
            DWORD dwZero) {
    const std::u16string request = TextOfBuf(pRequest);
    // Enter receives the text as TextOfBuf cut it, without a terminator, not the raw buffer.
    auto s = CSimBackend::Get().Enter(dwSlot, {dwVersion, dwZero}, request.data(),
                                      request.size() * sizeof(WCHAR));
    // An answer from Enter that sets bUseCode is final. It comes before the pointer checks, hence
    // the separate tests before its reply is copied.
    if (s && s->bUseCode) {
        if (ppReply && *ppReply && (*ppReply)->GetData())
            CSimBackend::CopyReply(*s, (*ppReply)->GetData(),
                                   static_cast<size_t>((*ppReply)->GetLength()));
        return s->dwCode;
    }
    if (!pRequest || !ppReply || !*ppReply) return kBadParameter;
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    const SimFolderModel& model = CSimBackend::Get().Machine().folders;
    // The request is searched as plain text, not parsed: a blank after the colon or another case
    // of true does not match, and the call then returns the event data itself. Slot 293 does not
    // look for the phrase.
    if (dwSlot == 294 && request.find(u"\"EventMgrIsGetDataSize\":true") != std::u16string::npos) {
        // The size reported includes the terminator, the same sum PutEventData requires, so a
        // buffer of exactly this size holds the data as long as the model does not change in
        // between.
        _EVENT_DATA_SIZE size{model.nEventGrAvailable, model.nEventPcAvailable,
                              static_cast<DWORD>((model.eventData.size() + 1) * sizeof(WCHAR))};
        // sizeof is cast to int to keep the comparison signed; otherwise a negative length would
        // convert to a huge value and pass.
        if (!(*ppReply)->GetData() || (*ppReply)->GetLength() < int(sizeof size)) return kMoreData;
        std::memcpy((*ppReply)->GetData(), &size, sizeof size);
        return 0;
    }
    return PutEventData(*ppReply, model.eventData);
}

}  // namespace

DWORD CSimCommandPack::BrowseFolderOpen(const void* pHeader, void* pBuffer, DWORD dwZero) {
    DWORD code = 0;
    const size_t room = CommandRoom(pHeader);
    // The buffer is passed as input too, but only its first DWORD, because that is the part the
    // caller fills in.
    if (EnterCall(16, {dwZero}, {CommandHeaderPiece(pHeader), {pBuffer, sizeof(DWORD)}}, pBuffer,
                  room, code))
        return code;
    if (!pHeader || !pBuffer) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    // DrivesOf returns its list by value, so the drives built from partitions live until
    // AnswerList has copied them.
    const std::vector<SimDrive> drives = DrivesOf(B().Machine());
    return AnswerList(pBuffer, room, sizeof(_DRIVE_ITEM), drives.size(), [&](BYTE* p, size_t i) {
        _DRIVE_ITEM r{};
        PutText(r.szRoot, drives[i].root);
        PutText(r.szLabel, drives[i].label);
        r.u64Total = drives[i].u64Total;
        r.u64Used = drives[i].u64Used;
        r.dwDriveKind = drives[i].dwKind;
        std::memcpy(p, &r, sizeof r);
    });
}

DWORD CSimCommandPack::BrowseFolderOp23(const void* pHeader, void* pBuffer, DWORD dwZero) {
    DWORD code = 0;
    const size_t room = CommandRoom(pHeader);
    if (EnterCall(23, {dwZero}, {CommandHeaderPiece(pHeader), {pBuffer, sizeof(DWORD)}}, pBuffer,
                  room, code))
        return code;
    if (!pHeader || !pBuffer) return kBadParameter;
    // paths below refers directly into the model, so the lock has to be held until AnswerList is
    // done.
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& paths = B().Machine().folders.rootPaths;
    // Entries are fixed fields of MAX_PATH units, so 260 units take 520 bytes however short the
    // path is.
    return AnswerList(pBuffer, room, MAX_PATH * sizeof(WCHAR), paths.size(),
                      [&](BYTE* p, size_t i) {
                          WCHAR field[MAX_PATH];
                          PutText(field, paths[i]);
                          std::memcpy(p, field, sizeof field);
                      });
}

DWORD CSimCommandPack::BrowseFolderOp24(const void* pHeader, const void* pRequest, void* pBuffer,
                                        DWORD dwZero) {
    DWORD code = 0;
    const size_t room = CommandRoom(pHeader);
    if (EnterCall(24, {dwZero}, {CommandHeaderPiece(pHeader), {pRequest, MAX_PATH * sizeof(WCHAR)}},
                  pBuffer, room, code))
        return code;
    if (!pHeader || !pRequest || !pBuffer) return kBadParameter;
    WCHAR path[MAX_PATH];
    // The whole field is read whatever the path's length, so pRequest must cover all MAX_PATH
    // units.
    std::memcpy(path, pRequest, sizeof path);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& lists = B().Machine().folders.nameLists;
    auto it = FindPath(lists, FieldText(path));
    // An unknown path returns 3 and leaves the caller's count word as it was, unlike a list that
    // does not fit.
    if (it == lists.end()) return kPathNotFound;
    const auto& names = it->second;
    return AnswerList(pBuffer, room, QM_NAME_LIST_ENTRY_CHARS * sizeof(WCHAR), names.size(),
                      [&](BYTE* p, size_t i) {
                          WCHAR field[QM_NAME_LIST_ENTRY_CHARS];
                          PutText(field, names[i]);
                          std::memcpy(p, field, sizeof field);
                      });
}

DWORD CSimCommandPack::BrowseFolderOp28(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(28, {dwVersion, dwZero}, {{pRequest, QM_FOLDER_PATH_CHARS * sizeof(WCHAR)}},
                  nullptr, 0, code))
        return code;
    if (!pRequest) return kBadParameter;
    WCHAR path[QM_FOLDER_PATH_CHARS];
    std::memcpy(path, pRequest, sizeof path);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimFolderModel& model = B().Machine().folders;
    const std::u16string text = FieldText(path);
    // The path is recorded before the check for an existing folder, so submittedPaths also holds
    // refused paths, while madeFolders holds only accepted ones.
    model.submittedPaths.push_back(text);
    // A folder the model holds cannot be made again; any other is made.
    auto key = [](std::u16string p) {
        while (!p.empty() && p.back() == u'\\') p.pop_back();
        for (char16_t& c : p)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        return p;
    };
    const std::u16string wanted = key(text);
    for (const std::u16string& made : model.madeFolders)
        if (key(made) == wanted) return kFolderExists;
    // The path is kept as submitted, trailing backslashes included; key is applied anew at each
    // comparison.
    model.madeFolders.push_back(text);
    return 0;
}

DWORD CSimCommandPack::BrowseFolderOp29(const void* pHeader, const void* pRecord, void* pReply,
                                        DWORD dwZero) {
    DWORD code = 0;
    const size_t room = CommandRoom(pHeader);
    if (EnterCall(29, {dwZero}, {CommandHeaderPiece(pHeader), {pRecord, 4 * sizeof(WCHAR)}}, pReply,
                  room, code))
        return code;
    if (!pHeader || !pRecord || !pReply) return kBadParameter;
    // The reply is written as one full field, so a short translation needs the same room as the
    // longest.
    if (room < QM_FOLDER_PATH_CHARS * sizeof(WCHAR)) return kMoreData;
    WCHAR text[4];
    std::memcpy(text, pRecord, sizeof text);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& map = B().Machine().folders.translations;
    // The short text is looked up with the path comparison, the translations being keyed like the
    // path maps.
    auto it = FindPath(map, FieldText(text));
    if (it == map.end()) return kPathNotFound;
    WCHAR out[QM_FOLDER_PATH_CHARS];
    PutText(out, it->second);
    std::memcpy(pReply, out, sizeof out);
    return 0;
}

DWORD CSimCommandPack::BrowseFolderOp37(const void* pHeader, void* pReply, DWORD dwZero) {
    DWORD code = 0;
    const size_t room = CommandRoom(pHeader);
    if (EnterCall(37, {dwZero}, {CommandHeaderPiece(pHeader)}, pReply, room, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    if (room < sizeof(DWORD)) return kMoreData;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const DWORD dwValue = B().Machine().folders.dwFolderValue;
    std::memcpy(pReply, &dwValue, sizeof dwValue);
    return 0;
}

DWORD CSimCommandPack::FolderTreeEventData(IJSONBuf* pRequest, IJSONBuf** ppReply,
                                           DWORD dwVersion, DWORD dwZero) {
    return Event(293, pRequest, ppReply, dwVersion, dwZero);
}

DWORD CSimCommandPack::FolderTreeEventQuery(IJSONBuf* pRequest, IJSONBuf** ppReply,
                                            DWORD dwVersion, DWORD dwZero) {
    return Event(294, pRequest, ppReply, dwVersion, dwZero);
}

DWORD CSimCommandPack::FolderTreeOp305(DWORD dwBrowseMode, const void* pHeader,
                                       const void* pRequest, void* pReply, DWORD dwZero1,
                                       DWORD dwZero2) {
    // The request type selects the behaviour: FOLDER_OPEN_REQUEST makes ItemPage set the cursor to
    // 0.
    return ItemPage<FOLDER_OPEN_REQUEST>(305, {dwBrowseMode, dwZero1, dwZero2}, pHeader, pRequest,
                                         pReply);
}

DWORD CSimCommandPack::FolderTreeOp306(DWORD dwBrowseMode, const void* pHeader,
                                       const void* pRequest, void* pReply, DWORD dwZero) {
    // FOLDER_NEXT_REQUEST leaves the cursor alone, so this call needs an open collection. The
    // browse mode goes to EnterCall and does not affect the page.
    return ItemPage<FOLDER_NEXT_REQUEST>(306, {dwBrowseMode, dwZero}, pHeader, pRequest, pReply);
}

DWORD CSimCommandPack::FolderTreeOp307(DWORD dwBrowseMode, DWORD dwVersion, const void* pRequest,
                                       DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(307, {dwBrowseMode, dwVersion, dwZero},
                  {{pRequest, sizeof(FOLDER_CLOSE_REQUEST)}}, nullptr, 0, code))
        return code;
    if (!pRequest) return kBadParameter;
    FOLDER_CLOSE_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    auto& open = B().Machine().folders.itemCollections;
    auto it = FindPath(open, FieldText(request.szPath));
    // Closing a folder that has no open collection also returns 0, so the call may be repeated.
    // Only the cursor goes; the items stay in the model.
    if (it != open.end()) open.erase(it);
    return 0;
}
