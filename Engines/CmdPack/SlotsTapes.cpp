// The tape device slot of the simulated command pack (181), answered from
// the model's tape drives (SimDevices.h). The reply is never written beyond
// the size its header names nor past the capacity the caller wrote in it.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "IUIEnumTapes.h"

namespace {

using namespace sim_slots;

constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;

// A text into a fixed field, cut to leave its terminator.
template <size_t N>
void PutField(WCHAR (&field)[N], const std::u16string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n * sizeof(WCHAR));
    field[n] = 0;
}

}  // namespace

DWORD CSimCommandPack::GetTapeDevices(const void* pHeader, void* pReply, DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    DWORD dwCapacity = 0;  // the caller's room, at the reply's start
    if (pReply && u64Room >= sizeof(DWORD)) std::memcpy(&dwCapacity, pReply, sizeof dwCapacity);
    if (EnterCall(181, {dwZero, dwCapacity}, {CommandHeaderPiece(pHeader)}, pReply,
                  static_cast<size_t>(u64Room), code))
        return code;
    if (!pHeader || !pReply || u64Room < sizeof(DWORD)) return kBadParameter;
    const UINT64 u64Fits =
        std::min<UINT64>(dwCapacity, (u64Room - sizeof(DWORD)) / sizeof(_QM_TAPE_INFO));
    std::lock_guard<std::mutex> g(B().ModelLock());
    const std::vector<SimTapeDrive>& drives = B().Machine().devices.tapes;
    const DWORD n = static_cast<DWORD>(drives.size());
    auto* pOut = static_cast<uint8_t*>(pReply);
    std::memcpy(pOut, &n, sizeof n);
    const size_t written = static_cast<size_t>(std::min<UINT64>(u64Fits, drives.size()));
    for (size_t i = 0; i < written; ++i) {
        _QM_TAPE_INFO record{};
        record.u64Capacity = drives[i].u64Capacity;
        record.u64Remaining = drives[i].u64Remaining;
        PutField(record.szName, drives[i].name);
        PutField(record.szPath, drives[i].path);
        std::memcpy(pOut + sizeof(DWORD) + i * sizeof record, &record, sizeof record);
    }
    return written < drives.size() ? kMoreData : 0;
}
