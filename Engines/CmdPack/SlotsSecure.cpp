// The secure backup partition slots of the simulated command pack: the
// count (217) and the records (218) of the images the model keeps there,
// and the forwards (214, 215, 216, 221), which are journaled with the
// pointer they were given (its value; the record belongs to the GUI) and
// answer 0. A reply is never written beyond the size its header names.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "ISecurePartition.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;

DWORD Forward(DWORD dwSlot, const void* pHeader, void* pRecord, DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Pointer = reinterpret_cast<uintptr_t>(pRecord);
    if (EnterCall(dwSlot, {u64Pointer, dwZero}, {CommandHeaderPiece(pHeader)}, nullptr, 0, code))
        return code;
    return pHeader ? 0 : kBadParameter;
}

}  // namespace

DWORD CSimCommandPack::SecurePartitionOp214(const void* pHeader, void* pRecord, DWORD dwZero) {
    return Forward(214, pHeader, pRecord, dwZero);
}
DWORD CSimCommandPack::SecurePartitionOp215(const void* pHeader, void* pRecord, DWORD dwZero) {
    return Forward(215, pHeader, pRecord, dwZero);
}
DWORD CSimCommandPack::SecurePartitionOp216(const void* pHeader, void* pRecord, DWORD dwZero) {
    return Forward(216, pHeader, pRecord, dwZero);
}
DWORD CSimCommandPack::SecurePartitionOp221(const void* pHeader, void* pRecord, DWORD dwZero) {
    return Forward(221, pHeader, pRecord, dwZero);
}

DWORD CSimCommandPack::GetSecureImageCount(const void* pHeader, void* pReply, DWORD dwZero) {
    DWORD code = 0;
    const size_t room = pHeader ? static_cast<size_t>(CommandSizeOf(pHeader)) : 0;
    if (EnterCall(217, {dwZero}, {CommandHeaderPiece(pHeader)}, pReply, std::min<size_t>(room, 4),
                  code))
        return code;
    if (!pHeader || !pReply || room < sizeof(DWORD)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const DWORD n = static_cast<DWORD>(B().Machine().secureImages.size());
    std::memcpy(pReply, &n, sizeof n);
    return 0;
}

DWORD CSimCommandPack::GetSecureImageList(const void* pHeader, void* pReply, DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    DWORD dwAsked = 0;
    if (pReply && u64Room >= sizeof(DWORD)) std::memcpy(&dwAsked, pReply, sizeof dwAsked);
    // The journal keeps the header and the count the reply came with.
    if (EnterCall(218, {dwZero, dwAsked}, {CommandHeaderPiece(pHeader)}, pReply,
                  static_cast<size_t>(u64Room), code))
        return code;
    if (!pHeader || !pReply || u64Room < sizeof(DWORD)) return kBadParameter;
    const UINT64 u64Fits = (u64Room - sizeof(DWORD)) / sizeof(_SECURE_IMAGE_RECORD);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& images = B().Machine().secureImages;
    const DWORD n =
        static_cast<DWORD>(std::min<UINT64>({UINT64{dwAsked}, u64Fits, UINT64{images.size()}}));
    auto* pOut = static_cast<uint8_t*>(pReply);
    std::memcpy(pOut, &n, sizeof n);
    for (DWORD i = 0; i < n; ++i) {
        _SECURE_IMAGE_RECORD r{};
        r.cDescription[0] = images[i].cDescription;
        const size_t cch = std::min(images[i].path.size(), QM_SECURE_PATH_CHARS - 1);
        std::memcpy(r.szImagePath, images[i].path.data(), cch * sizeof(WCHAR));
        std::memcpy(pOut + sizeof(DWORD) + size_t{i} * sizeof r, &r, sizeof r);
    }
    return 0;
}
