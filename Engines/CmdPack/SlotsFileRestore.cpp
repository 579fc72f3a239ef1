// The image search and file restore slots of the simulated command pack:
// the requests are journaled and kept whole, the search runs as operation
// type 18 and the restore as type 3, each started anew by its request.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "FileRestoreRecords.h"
#include "IUIFindOperator.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kRestoreOperationType = 3;  // the disk restore object's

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
    const std::vector<uint8_t>& page = B().Machine().fileRestore.resultPage;
    std::memcpy(pBuffer, page.data(), std::min<size_t>(page.size(), cbBuffer));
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
