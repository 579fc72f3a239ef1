// The image merge slot of the simulated command pack: the request is
// journaled whole and the merge runs as the operation of type 48, started
// anew by each request that names two images.
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "IUIImageMerge.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kMergeOperationType = IUIImageMerge::kTypeId;

}  // namespace

DWORD CSimCommandPack::MergeImage(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(180, {dwVersion, dwZero}, {{pRequest, sizeof(_IMAGE_MERGE_REQUEST)}}, nullptr, 0,
                  code))
        return code;
    if (!pRequest) return kBadParameter;
    _IMAGE_MERGE_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    if (FieldText(request.szFirstPath).empty() || FieldText(request.szSecondPath).empty())
        return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().operations[kMergeOperationType] = SimOperation{};
    return 0;
}
