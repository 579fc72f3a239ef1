// The PXE boot service slots of the simulated command pack (252 to 254):
// the model keeps the last two values and a copy of the last block
// (SimDevices.h). Each call is journaled with the block it was given.
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;

}  // namespace

DWORD CSimCommandPack::PxeOp252(DWORD dwValue, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(252, {dwValue, dwZero}, {}, nullptr, 0, code)) return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimPxeService& pxe = B().Machine().devices.pxe;
    pxe.last252 = dwValue;
    return pxe.dwPxeResult;
}

DWORD CSimCommandPack::PxeOp253(DWORD dwValue, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(253, {dwValue, dwZero}, {}, nullptr, 0, code)) return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimPxeService& pxe = B().Machine().devices.pxe;
    pxe.last253 = dwValue;
    return pxe.dwPxeResult;
}

DWORD CSimCommandPack::PxeOp254(DWORD dwSize, const void* pData, DWORD dwZero) {
    DWORD code = 0;
    // A null block with a size is journaled without bytes and never read.
    const UINT64 u64Pointer = reinterpret_cast<uintptr_t>(pData);
    if (EnterCall(254, {dwSize, u64Pointer, dwZero}, {{pData, pData ? dwSize : 0u}}, nullptr, 0,
                  code))
        return code;
    if (!pData && dwSize) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pData);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimPxeService& pxe = B().Machine().devices.pxe;
    pxe.lastBlock = p ? std::vector<uint8_t>(p, p + dwSize) : std::vector<uint8_t>{};
    return pxe.dwPxeResult;
}
