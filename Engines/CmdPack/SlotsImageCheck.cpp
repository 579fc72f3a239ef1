// The image check slots of the simulated command pack, one per image kind:
// the request is journaled whole, the image it names is looked up in the
// catalogue, and the check runs as the operation of type 6, started anew by
// each request for a catalogued image.
#include <cstring>
#include <memory>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "IUIImageCheck.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kCheckOperationType = IUIImageCheck::kTypeId;

CSimBackend& Backend() {
    return CSimBackend::Get();
}

DWORD StartCheck(DWORD dwSlot, DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(dwSlot, {dwVersion, dwZero}, {{pRequest, sizeof(ImageCheckRequest)}}, nullptr, 0,
                  code))
        return code;
    if (!pRequest) return kBadParameter;
    auto request = std::make_unique<ImageCheckRequest>();
    std::memcpy(request.get(), pRequest, sizeof *request);
    std::lock_guard<std::mutex> g(Backend().ModelLock());
    SimImage* image = nullptr;
    if (DWORD dwCode = Backend().Machine().FindImageFor(FieldText(request->szImagePath),
                                                        FieldText(request->szImagePassword),
                                                        request->imageId, &image))
        return dwCode;
    if (image->dwReadError) return image->dwReadError;
    Backend().Machine().operations[kCheckOperationType] = SimOperation{};
    return 0;
}

}  // namespace

DWORD CSimCommandPack::CheckImageKind2(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    return StartCheck(63, dwVersion, pRequest, dwZero);
}
DWORD CSimCommandPack::CheckImageKind1(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    return StartCheck(64, dwVersion, pRequest, dwZero);
}
DWORD CSimCommandPack::CheckImageKind3(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    return StartCheck(178, dwVersion, pRequest, dwZero);
}
DWORD CSimCommandPack::CheckImageKind6(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    return StartCheck(179, dwVersion, pRequest, dwZero);
}
DWORD CSimCommandPack::CheckImageKind4(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    return StartCheck(251, dwVersion, pRequest, dwZero);
}
DWORD CSimCommandPack::CheckImageKind5(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    return StartCheck(279, dwVersion, pRequest, dwZero);
}
