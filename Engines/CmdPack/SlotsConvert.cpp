// The conversion slot of the simulated command pack: slot 68 keeps the
// request to turn a backup version into virtual-disk files and runs it as
// operation type 17 (SimMachine.h).
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "ConvertRecords.h"

namespace {

constexpr DWORD kBadParameter = 87;

}  // namespace

DWORD CSimCommandPack::ConvertImageToVirtualDisk(DWORD dwVersion, const void* pRequest,
                                                 DWORD dwZero) {
    DWORD code = 0;
    if (sim_slots::EnterCall(68, {dwVersion, dwZero},
                             {{pRequest, pRequest ? sizeof(ConvertToVirtualDiskRequest) : 0}},
                             nullptr, 0, code))
        return code;
    if (!pRequest) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().convertRequest.assign(
        static_cast<const uint8_t*>(pRequest),
        static_cast<const uint8_t*>(pRequest) + sizeof(ConvertToVirtualDiskRequest));
    B().Machine().operations[QM_OPTYPE_CONVERT_TO_VIRTUAL_DISK] = SimOperation{};
    return 0;
}
