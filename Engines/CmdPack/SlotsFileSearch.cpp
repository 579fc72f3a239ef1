// The file search slot of the simulated command pack (slot 316): searches
// over the file lists of the model's images, one handle per search, pages of
// at most the count asked. The model is described in SimFileSearch.h.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "FileSearchRecords.h"
#include "WildcardMatch.h"

namespace {

using namespace sim_slots;

// Runs a file search as a handle with a cursor. FileSearchOp316 lets EnterCall answer first;
// otherwise it takes the model lock and dispatches on the command. Start gathers the matches of
// all images, or of the one named, into a search stored under a new handle. Fetch copies pages
// from that stored list and moves its nNext forward, so a handle reads its matches once, front to
// back. The close command erases the handle, after which a fetch with it returns 6.
constexpr DWORD kNotFound = 2;
constexpr DWORD kInvalidHandle = 6;
constexpr DWORD kBadParameter = 87;

std::u16string_view FileNameOf(const std::u16string& path) {
    // The result is a view into path, which must outlive it. A path without a backslash is its own
    // file name.
    const size_t at = path.find_last_of(u'\\');
    return at == std::u16string::npos ? std::u16string_view(path)
                                      : std::u16string_view(path).substr(at + 1);
}

// Command 0xA80003 (the model's lock held).
DWORD Start(SimFileSearchModel& m, const void* pRequest, DWORD cbRequest, void* pReply,
            DWORD cbReply) {
    // Start wants the exact request size, whereas Fetch and the close command also take longer
    // requests.
    if (!pRequest || cbRequest != QM_FS_REQUEST_SIZE || !pReply || cbReply < sizeof(UINT64))
        return kBadParameter;
    FILE_SEARCH_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    if (request.dwRecordSize < sizeof(FILE_SEARCH_RECORD)) return kBadParameter;
    const std::u16string given = FieldText(request.szPattern);
    const std::u16string_view pattern = given.empty() ? std::u16string_view(u"*") : given;
    const std::u16string image = FieldText(request.szImagePath);
    SimOpenSearch search;
    // An empty image path searches all images and succeeds even when nothing matches; a named
    // image that is not in the model gives 2.
    bool bFound = image.empty();
    for (const auto& [path, files] : m.imageFiles) {
        if (!image.empty() && !SamePath(path, image)) continue;
        bFound = true;
        for (const SimSearchFile& f : files)
            if (WildcardMatch(pattern, FileNameOf(f.path))) search.matches.push_back(f);
    }
    if (!bFound) return kNotFound;
    const UINT64 u64Handle = m.u64NextHandle++;
    m.open[u64Handle] = std::move(search);
    std::memcpy(pReply, &u64Handle, sizeof u64Handle);
    return 0;
}

// Command 0xA80004 (the model's lock held).
DWORD Fetch(SimFileSearchModel& m, const void* pRequest, DWORD cbRequest, void* pReply,
            DWORD cbReply) {
    if (!pRequest || cbRequest < sizeof(FILE_SEARCH_FETCH) || !pReply || cbReply < sizeof(DWORD))
        return kBadParameter;
    FILE_SEARCH_FETCH fetch;
    std::memcpy(&fetch, pRequest, sizeof fetch);
    auto it = m.open.find(fetch.u64Handle);
    if (it == m.open.end()) return kInvalidHandle;
    if (fetch.dwRecordSize < sizeof(FILE_SEARCH_RECORD)) return kBadParameter;
    SimOpenSearch& search = it->second;
    // The size check above keeps the subtraction from wrapping, and the record size check keeps
    // the divisor above zero.
    const size_t room = (cbReply - sizeof(DWORD)) / fetch.dwRecordSize;
    const size_t n = std::min({size_t{fetch.dwCount}, room, search.matches.size() - search.nNext});
    auto* pOut = static_cast<uint8_t*>(pReply);
    for (size_t i = 0; i < n; ++i) {
        const SimSearchFile& f = search.matches[search.nNext + i];
        FILE_SEARCH_RECORD r{};
        // A long path is cut to MAX_PATH - 1 units; the zeroed record supplies the terminator.
        const size_t cch = std::min<size_t>(f.path.size(), MAX_PATH - 1);
        std::memcpy(r.szPath, f.path.data(), cch * sizeof(WCHAR));
        r.u64Size = f.u64Size;
        r.u64FileTime = f.u64FileTime;
        // Records lie dwRecordSize apart, which may exceed the known record; the extra bytes are
        // zeroed.
        uint8_t* pRecord = pOut + sizeof(DWORD) + i * fetch.dwRecordSize;
        std::memset(pRecord, 0, fetch.dwRecordSize);
        std::memcpy(pRecord, &r, sizeof r);
    }
    const auto dwCount = static_cast<DWORD>(n);
    std::memcpy(pOut, &dwCount, sizeof dwCount);
    search.nNext += n;
    // With 5 matches and a count of 2, the pages hold 2, 2 and 1 records and return the more-pages
    // code twice, then 0.
    return n && search.nNext < search.matches.size() ? m.dwMorePagesCode : 0;
}

}  // namespace

DWORD CSimCommandPack::FileSearchOp316(DWORD dwCommand, const void* pRequest, DWORD cbRequest,
                                       void* pReply, DWORD cbReply) {
    DWORD code = 0;
    if (EnterCall(316, {dwCommand, cbRequest, cbReply}, {{pRequest, cbRequest}}, pReply,
                  pReply ? cbReply : 0, code))
        return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimFileSearchModel& m = B().Machine().fileSearch;
    switch (dwCommand) {
        case QM_FS_CMD_PREPARE:
        case QM_FS_CMD_FINISH:
            return 0;
        case QM_FS_CMD_START:
            return Start(m, pRequest, cbRequest, pReply, cbReply);
        case QM_FS_CMD_FETCH:
            return Fetch(m, pRequest, cbRequest, pReply, cbReply);
        case QM_FS_CMD_CLOSE: {
            if (!pRequest || cbRequest < sizeof(UINT64)) return kBadParameter;
            UINT64 u64Handle = 0;
            std::memcpy(&u64Handle, pRequest, sizeof u64Handle);
            // Closing the same handle twice gives 6 the second time.
            return m.open.erase(u64Handle) ? 0 : kInvalidHandle;
        }
        default:
            return kBadParameter;
    }
}
