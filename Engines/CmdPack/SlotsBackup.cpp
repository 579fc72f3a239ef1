// Slots of the simulated command pack behind the backup option mixin: the
// destination check, the forwarded command 105 and the 64-byte block query.
// Each answers 0 (or its script); slot 107 answers the model's block.
#include <algorithm>
#include <cstring>

#include "BackupRecords.h"
#include "CmdPack/SimCommandPack.h"

namespace {

constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;
constexpr size_t kBlockSize = 64;

}  // namespace

DWORD CSimCommandPack::CheckBackupDestination(DWORD dwVersion, const void* pRequest, void* pReply) {
    auto s = B().Enter(76, {dwVersion, reinterpret_cast<UINT64>(pReply)}, pRequest,
                       pRequest ? sizeof(_QM_DESTINATION_CHECK) : 0);
    if (s && s->bUseCode) return s->dwCode;
    return pRequest ? 0 : kBadParameter;
}

DWORD CSimCommandPack::BackupCommand105(DWORD dwVersion, const void* pRequest, void* pReply) {
    // The reply's size is not passed, so nothing is written into it.
    auto s = B().Enter(
        105, {dwVersion, reinterpret_cast<UINT64>(pRequest), reinterpret_cast<UINT64>(pReply)});
    if (s && s->bUseCode) return s->dwCode;
    return 0;
}

DWORD CSimCommandPack::QueryBackupBlock64(const void* pHeader, void* pReply) {
    DWORD header[3] = {};
    if (pHeader) std::memcpy(header, pHeader, sizeof header);
    const size_t room = header[1];
    auto s =
        B().Enter(107, {reinterpret_cast<UINT64>(pReply)}, pHeader, pHeader ? sizeof header : 0);
    if (s) {
        if (pReply) CSimBackend::CopyReply(*s, pReply, room);
        if (s->bUseCode) return s->dwCode;
    }
    if (!pHeader || !pReply) return kBadParameter;
    if (room < kBlockSize) {
        if (room >= sizeof(DWORD)) {
            const DWORD dwNeeded = kBlockSize;
            std::memcpy(pReply, &dwNeeded, sizeof dwNeeded);
        }
        return kMoreData;
    }
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& block = B().Machine().backupBlock64;
    std::memset(pReply, 0, kBlockSize);
    std::memcpy(pReply, block.data(), std::min(block.size(), kBlockSize));
    return 0;
}
