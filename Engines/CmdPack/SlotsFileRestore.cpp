// The image search and file restore slots of the simulated command pack:
// the requests are journaled and kept whole, the search runs as operation
// type 18 over the image's file list (SimFileSearch.h, the one the file
// search reads) when the image holds the version it names, the disk image's
// restore as type 3 and the file image's as type 4, each started anew by
// its request (see SimMachine.h).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "FileRestoreRecords.h"
#include "IUIFindOperator.h"
#include "WildcardMatch.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kMoreData = 619;
constexpr DWORD kRestoreOperationType = 3;      // the disk restore object's
constexpr DWORD kFileRestoreOperationType = 4;  // the file restore object's
constexpr size_t kFilterCountAt = 12;
constexpr size_t kItemPatternAt = 940;

// A text field of the request, read no further than its width.
std::u16string TextAt(const uint8_t* p, size_t cbAvailable, size_t cchField) {
    std::u16string text;
    for (size_t i = 0; i < cchField && (i + 1) * sizeof(WCHAR) <= cbAvailable; ++i) {
        WCHAR c;
        std::memcpy(&c, p + i * sizeof c, sizeof c);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

// The patterns of the filter behind the head, read within its own length
// and the bytes sent.
std::vector<std::u16string> FilterPatterns(const uint8_t* pFilter, size_t cbSent) {
    std::vector<std::u16string> patterns;
    if (cbSent < QM_FILTER_HEAD_SIZE) return patterns;
    DWORD cbLength = 0, dwCount = 0;
    std::memcpy(&cbLength, pFilter + QM_FILTER_LENGTH_AT, sizeof cbLength);
    std::memcpy(&dwCount, pFilter + kFilterCountAt, sizeof dwCount);
    const size_t cbFilter = std::min<size_t>(cbLength, cbSent);
    for (size_t i = 0; i < dwCount; ++i) {
        const size_t at = QM_FILTER_HEAD_SIZE + i * sizeof(_QM_FILTER_ITEM);
        if (at + sizeof(_QM_FILTER_ITEM) > cbFilter) break;
        patterns.push_back(TextAt(pFilter + at + kItemPatternAt,
                                  sizeof(_QM_FILTER_ITEM) - kItemPatternAt,
                                  QM_SEARCH_PATTERN_CHARS));
    }
    return patterns;
}

// The files of the version the request names that a pattern matches (the
// model's lock held).
std::vector<std::u16string> Search(SimMachine& m, const uint8_t* pRequest, size_t cbRequest) {
    std::vector<std::u16string> found;
    _QM_IMAGE_SOURCE_BLOCK head;
    std::memcpy(&head, pRequest, sizeof head);
    const std::u16string path = TextAt(pRequest + offsetof(_QM_IMAGE_SOURCE_BLOCK, szImagePath),
                                       sizeof head.szImagePath, QM_IMAGE_PATH_FIELD_CHARS);
    auto image = m.images.find(path);
    if (image == m.images.end()) return found;
    const SimImageVersion* version = image->second.FindVersion(head.version.dwKey);
    if (!version) return found;
    const std::vector<std::u16string> patterns =
        FilterPatterns(pRequest + sizeof head, cbRequest - sizeof head);
    // The image's file list, the one the file search reads too.
    const auto listed = m.fileSearch.imageFiles.find(path);
    if (listed == m.fileSearch.imageFiles.end()) return found;
    for (const SimSearchFile& entry : listed->second) {
        const std::u16string& file = entry.path;
        const size_t slash = file.rfind(u'\\');
        const std::u16string_view name =
            std::u16string_view(file).substr(slash == std::u16string::npos ? 0 : slash + 1);
        for (const std::u16string& pattern : patterns)
            if (WildcardMatch(pattern, name)) {
                found.push_back(file);
                break;
            }
    }
    return found;
}

// Slot 71's own page: {u32 count, paths of 260 characters} within the room.
DWORD WriteMatches(const std::vector<std::u16string>& matches, uint8_t* pBuffer, DWORD cbBuffer) {
    constexpr size_t kEntry = SIM_SEARCH_RESULT_PATH_CHARS * sizeof(WCHAR);
    if (cbBuffer < sizeof(DWORD)) return kMoreData;
    const DWORD dwCount = static_cast<DWORD>(matches.size());
    std::memcpy(pBuffer, &dwCount, sizeof dwCount);
    const size_t nRoom = (cbBuffer - sizeof(DWORD)) / kEntry;
    for (size_t i = 0; i < matches.size() && i < nRoom; ++i) {
        WCHAR entry[SIM_SEARCH_RESULT_PATH_CHARS] = {};
        const size_t cch = std::min(matches[i].size(), SIM_SEARCH_RESULT_PATH_CHARS - 1);
        std::memcpy(entry, matches[i].data(), cch * sizeof(WCHAR));
        std::memcpy(pBuffer + sizeof(DWORD) + i * kEntry, entry, kEntry);
    }
    return matches.size() > nRoom ? kMoreData : 0;
}

// Slots 70 and 281: a request holds at least the image-source block.
DWORD KeepSearch(DWORD dwSlot, DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                 DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(dwSlot, {dwVersion, cbRequest, dwZero}, {{pRequest, cbRequest}}, nullptr, 0,
                  code))
        return code;
    if (!pRequest || cbRequest < sizeof(_QM_IMAGE_SOURCE_BLOCK)) return kBadParameter;
    CSimBackend& b = CSimBackend::Get();
    std::lock_guard<std::mutex> g(b.ModelLock());
    SimFileRestore& f = b.Machine().fileRestore;
    f.searchRequest.assign(static_cast<const uint8_t*>(pRequest),
                           static_cast<const uint8_t*>(pRequest) + cbRequest);
    f.dwSearchSlot = dwSlot;
    f.matches = Search(b.Machine(), f.searchRequest.data(), f.searchRequest.size());
    b.Machine().operations[QM_OPTYPE_IMAGE_SEARCH] = SimOperation{};
    return 0;
}

}  // namespace

DWORD CSimCommandPack::SetImageSearchFilter(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                            DWORD dwZero) {
    return KeepSearch(70, dwVersion, pRequest, cbRequest, dwZero);
}

DWORD CSimCommandPack::SetImageSearchWildcard(DWORD dwVersion, const void* pRequest,
                                              DWORD cbRequest, DWORD dwZero) {
    return KeepSearch(281, dwVersion, pRequest, cbRequest, dwZero);
}

DWORD CSimCommandPack::GetImageSearchResults(const void* pHeader, DWORD cbBuffer, void* pBuffer,
                                             DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(71, {cbBuffer, dwZero}, {HeaderPiece(pHeader)}, pBuffer, pBuffer ? cbBuffer : 0,
                  code))
        return code;
    if (!pHeader || !pBuffer) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimFileRestore& f = B().Machine().fileRestore;
    if (f.resultPage.empty())
        return WriteMatches(f.matches, static_cast<uint8_t*>(pBuffer), cbBuffer);
    std::memcpy(pBuffer, f.resultPage.data(), std::min<size_t>(f.resultPage.size(), cbBuffer));
    return 0;
}

DWORD CSimCommandPack::SubmitImageBlock32(DWORD dwVersion, const void* pVersion, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(78, {dwVersion, dwZero}, {{pVersion, pVersion ? 32u : 0u}}, nullptr, 0, code))
        return code;
    if (!pVersion) return kBadParameter;
    // The version a SQL Server restore's tree queries answer from.
    _QM_VERSION version;
    std::memcpy(&version, pVersion, sizeof version);
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().sqlRestore.versionKey = version.dwKey;
    return 0;
}

DWORD CSimCommandPack::StartFileRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                        DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(92, {dwVersion, cbRequest, dwZero}, {{pRequest, cbRequest}}, nullptr, 0, code))
        return code;
    if (!pRequest || cbRequest < sizeof(_QM_FILE_RESTORE)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().fileRestore.fileRestoreRequest.assign(
        static_cast<const uint8_t*>(pRequest), static_cast<const uint8_t*>(pRequest) + cbRequest);
    SimOperation op;
    op.bTaskRun = true;
    B().Machine().operations[kFileRestoreOperationType] = op;
    return 0;
}

DWORD CSimCommandPack::StartFixedDiskRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                             DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(282, {dwVersion, cbRequest, dwZero}, {{pRequest, cbRequest}}, nullptr, 0, code))
        return code;
    if (!pRequest || cbRequest < sizeof(_QM_DISK_FILE_RESTORE)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().fileRestore.restoreRequest.assign(
        static_cast<const uint8_t*>(pRequest), static_cast<const uint8_t*>(pRequest) + cbRequest);
    B().Machine().operations[kRestoreOperationType] = SimOperation{};
    return 0;
}
