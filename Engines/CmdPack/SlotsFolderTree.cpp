// The folder listing slots of the simulated command pack (SimFolders.h):
// the browse mode (17), the batches of a folder (308, 309), the end of a
// listing (310), the engine flag (231) and the tape catalogue folders (182).
// A reply is never written beyond the size its header names.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "FolderTreeRecords.h"

namespace {

using namespace sim_slots;

// Lists folders in batches from the folder model. Slot 308 creates or resets a listing, 309
// continues it and 310 erases it; both batch slots run through Batch, which finds the folder and
// its listing under the model lock and lets AnswerBatch write the records and advance the
// position. The tape catalogue slot keeps no position and returns its list whole or not at all.
// The remaining slots store or return a single model value, and SimDefaultFolders builds a small
// sample model.
constexpr DWORD kPathNotFound = 3;
constexpr DWORD kNoListing = 6;
constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;

WIN32_FIND_DATAW RecordOf(const SimFolderEntry& e) {
    WIN32_FIND_DATAW r{};
    r.dwFileAttributes = e.dwAttributes;
    auto time = [](UINT64 v) {
        // FILETIME takes the low half first, then the high half.
        return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    };
    r.ftCreationTime = time(e.u64Creation);
    r.ftLastAccessTime = time(e.u64LastAccess);
    r.ftLastWriteTime = time(e.u64LastWrite);
    r.nFileSizeHigh = static_cast<DWORD>(e.u64Size >> 32);
    r.nFileSizeLow = static_cast<DWORD>(e.u64Size);
    // The name is cut to MAX_PATH - 1 units, leaving the last unit of the zeroed record as
    // terminator.
    const size_t n = std::min(e.name.size(), size_t{MAX_PATH - 1});
    std::memcpy(r.cFileName, e.name.data(), n * sizeof(WCHAR));
    return r;
}

// The next batch of a listing into the reply: {count, records}. Called
// under the model lock.
DWORD AnswerBatch(const SimFolder& folder, SimFolderModel::Listing& listing, DWORD dwAsked,
                  void* pReply, UINT64 u64Room) {
    if (u64Room < sizeof(DWORD))
        return TooSmall(pReply, static_cast<size_t>(u64Room), 4, kMoreData);
    BYTE* out = static_cast<BYTE*>(pReply);
    // A folder can begin with empty batches: a count of 0 with code 0, which does not mean the
    // end. If dwEmptyLeft is 2, two calls answer this way without moving nNext, and the third
    // brings the first entries.
    if (listing.dwEmptyLeft > 0) {
        --listing.dwEmptyLeft;
        std::memset(out, 0, sizeof(DWORD));
        return 0;
    }
    const UINT64 u64Fits = (u64Room - sizeof(DWORD)) / sizeof(WIN32_FIND_DATAW);
    // The position is capped at the entry count, so the unsigned subtraction cannot wrap if the
    // folder has shrunk.
    const size_t left = folder.entries.size() - std::min(listing.nNext, folder.entries.size());
    const size_t n = static_cast<size_t>(std::min<UINT64>(
        {UINT64{left}, UINT64{dwAsked}, UINT64{QM_FOLDER_BATCH_ENTRIES}, u64Fits}));
    const DWORD dwCount = static_cast<DWORD>(n);
    std::memcpy(out, &dwCount, sizeof dwCount);
    for (size_t i = 0; i < n; ++i) {
        const WIN32_FIND_DATAW r = RecordOf(folder.entries[listing.nNext + i]);
        std::memcpy(out + sizeof(DWORD) + i * sizeof r, &r, sizeof r);
    }
    listing.nNext += n;
    // The end is reported with the batch that takes the last entry, even a full one: 4 entries
    // asked for by twos give 0, then QM_FOLDER_LAST_BATCH. A folder without entries reports it at
    // once.
    return listing.nNext >= folder.entries.size() ? QM_FOLDER_LAST_BATCH : 0;
}

template <size_t N>
std::u16string PathOf(const WCHAR (&field)[N]) {
    return FieldText(field);
}

// A batch of slot 308 (an open request: the listing starts anew) or 309 (a
// next request: the listing must be open).
template <class Request>
DWORD Batch(DWORD dwSlot, DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
            void* pReply, DWORD dwZero) {
    DWORD code = 0;
    // The size is read before the null check because EnterCall needs it; a missing header counts
    // as no room.
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    if (EnterCall(dwSlot, {dwBrowseMode, dwZero},
                  {CommandHeaderPiece(pHeader), {pRequest, sizeof(Request)}}, pReply,
                  static_cast<size_t>(u64Room), code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    Request request;
    std::memcpy(&request, pRequest, sizeof request);
    CSimBackend& backend = CSimBackend::Get();
    std::lock_guard<std::mutex> g(backend.ModelLock());
    SimFolderModel& model = backend.Machine().folders;
    auto folder = FindPath(model.folders, PathOf(request.szPath));
    if (folder == model.folders.end()) return kPathNotFound;
    constexpr bool bOpen = std::is_same_v<Request, FOLDER_OPEN_REQUEST>;
    // Opening again drops the old position and brings back the folder's empty first batches. The
    // listing is stored under the model's key, so 309 finds it through the same folder.
    if (bOpen) model.listings[folder->first] = {0, folder->second.dwEmptyFirstBatches};
    auto listing = model.listings.find(folder->first);
    // Slot 309 ends here if 308 was not called for the folder, or if 310 has closed the listing.
    if (listing == model.listings.end()) return kNoListing;
    return AnswerBatch(folder->second, listing->second, request.dwBatchSize, pReply, u64Room);
}

}  // namespace

DWORD CSimCommandPack::BrowseFolderNext(DWORD dwMode) {
    auto s = B().Enter(17, {dwMode});
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    // The mode is only stored. The listing slots take their own dwBrowseMode argument and hand it
    // to EnterCall without comparing it with this one.
    B().Machine().folders.dwBrowseMode = dwMode;
    return 0;
}

DWORD CSimCommandPack::FolderTreeOp308(DWORD dwBrowseMode, const void* pHeader,
                                       const void* pRequest, void* pReply, DWORD dwZero) {
    return Batch<FOLDER_OPEN_REQUEST>(308, dwBrowseMode, pHeader, pRequest, pReply, dwZero);
}

DWORD CSimCommandPack::FolderTreeOp309(DWORD dwBrowseMode, const void* pHeader,
                                       const void* pRequest, void* pReply, DWORD dwZero) {
    return Batch<FOLDER_NEXT_REQUEST>(309, dwBrowseMode, pHeader, pRequest, pReply, dwZero);
}

DWORD CSimCommandPack::FolderTreeOp310(DWORD dwBrowseMode, DWORD dwVersion, const void* pRequest,
                                       DWORD dwZero) {
    // A null request is passed with size 0, so that the size does not promise bytes that are not
    // there.
    auto s = B().Enter(310, {dwBrowseMode, dwVersion, dwZero}, pRequest,
                       pRequest ? sizeof(FOLDER_CLOSE_REQUEST) : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest) return kBadParameter;
    FOLDER_CLOSE_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimFolderModel& model = B().Machine().folders;
    auto listing = FindPath(model.listings, PathOf(request.szPath));
    // Closing a listing that is not open changes nothing and still returns 0.
    if (listing != model.listings.end()) model.listings.erase(listing);
    return 0;
}

DWORD CSimCommandPack::FolderTreeOp231(DWORD dwVersion, DWORD dwZero) {
    auto s = B().Enter(231, {dwVersion, dwZero});
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    // The model's value is returned as the call's own code, not through a buffer.
    return B().Machine().folders.dwEngineFlagCode;
}

DWORD CSimCommandPack::GetListWithRetry(const void* pHeader, const void* pRequest, void* pReply,
                                        DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    if (EnterCall(182, {dwZero},
                  {CommandHeaderPiece(pHeader), {pRequest, sizeof(_FOLDER_ITEM_REQUEST)}}, pReply,
                  static_cast<size_t>(u64Room), code))
        return code;
    // A size below the count word is refused here, which keeps the subtraction for u64Fits from
    // wrapping.
    if (!pHeader || !pRequest || !pReply || u64Room < sizeof(DWORD)) return kBadParameter;
    _FOLDER_ITEM_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& tapes = B().Machine().folders.tapeFolders;
    auto folder = FindPath(tapes, PathOf(request.szPath));
    if (folder == tapes.end()) return kPathNotFound;
    const DWORD dwCount = static_cast<DWORD>(folder->second.size());
    const UINT64 u64Fits = (u64Room - sizeof(DWORD)) / sizeof(_FOLDER_ITEM);
    BYTE* out = static_cast<BYTE*>(pReply);
    // The full count is written even when the list does not fit, so the caller can size its next
    // try. Three items with a capacity of 2 give a count of 3, code 8 and no records.
    std::memcpy(out, &dwCount, sizeof dwCount);
    if (dwCount > request.dwCapacity || dwCount > u64Fits) return kMoreData;
    for (DWORD i = 0; i < dwCount; ++i) {
        const SimTapeItem& item = folder->second[i];
        _FOLDER_ITEM r{};
        const size_t n = std::min(item.name.size(), size_t{MAX_PATH - 1});
        std::memcpy(r.szName, item.name.data(), n * sizeof(WCHAR));
        // The copy takes its length from the record's itemId, so item.id must hold at least that
        // many bytes.
        std::memcpy(r.itemId, item.id.data(), sizeof r.itemId);
        r.u64Size = item.u64Size;
        std::memcpy(out + sizeof(DWORD) + size_t{i} * sizeof r, &r, sizeof r);
    }
    return 0;
}

SimFolderModel SimDefaultFolders() {
    SimFolderModel m;
    // 2024-03-01 10:00:00 UTC as a file time.
    constexpr UINT64 kTime = 133537608000000000ull;
    SimFolder data;
    // The attributes are the Windows ones: 0x10 is a directory, 0x20 archive, and 0x21 archive
    // plus read-only.
    data.entries = {{u".", 0x10, 0, kTime, kTime, kTime},
                    {u"..", 0x10, 0, kTime, kTime, kTime},
                    {u"Reports", 0x10, 0, kTime, kTime, kTime},
                    {u"a.txt", 0x20, 1234, kTime, kTime, kTime},
                    {u"notes.doc", 0x21, 5678, kTime, kTime, kTime}};
    // The key carries the \* mask because Batch looks the request's path up as it comes and adds
    // no mask.
    m.folders[u"C:\\Data\\*"] = std::move(data);
    // The first item's size is 4 GiB, one more than a DWORD can hold.
    m.tapeFolders[u"\\\\.\\Tape0\\Catalog"] = {{u"System.kri", {{1}}, 0x100000000ull},
                                               {u"Old.bak", {{2}}, 10},
                                               {u"readme.txt", {{3}}, 42}};
    return m;
}
