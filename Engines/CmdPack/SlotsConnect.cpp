// Connection and context slots of the simulated command pack.
#include <cstring>

#include "CmdPack/SimCommandPack.h"

DWORD CSimCommandPack::RegisterCallback(PFN_CONDUCTOR_CALLBACK pfn, void* ctx) {
    auto s = B().Enter(4, {reinterpret_cast<UINT64>(pfn), reinterpret_cast<UINT64>(ctx)});
    if (s && s->bUseCode) return s->dwCode;
    B().SetCallback(pfn, ctx);
    return 0;
}

DWORD CSimCommandPack::Connect(const _CONNECT_INFO* pInfo) {
    auto s = B().Enter(5, {reinterpret_cast<UINT64>(pInfo)}, pInfo,
                       pInfo ? sizeof(_CONNECT_INFO) : 0);
    if (s && s->bUseCode) return s->dwCode;
    return pInfo ? 0 : 87;
}

DWORD CSimCommandPack::Disconnect() {
    auto s = B().Enter(6, {});
    if (s && s->bUseCode) return s->dwCode;
    // A disconnected client gets no more questions.
    B().SetCallback(nullptr, nullptr);
    return 0;
}

DWORD CSimCommandPack::ForwardCall(UINT64 a, UINT64 b) {
    auto s = B().Enter(7, {a, b});
    if (s && s->bUseCode) return s->dwCode;
    return 0;
}

DWORD CSimCommandPack::GetCommonContext(const void* pHeader, void* pBuffer, DWORD dwZero) {
    auto s = B().Enter(129, {dwZero}, pHeader, pHeader ? 12 : 0);
    if (s) {
        CSimBackend::CopyReply(*s, pBuffer, QM_COMMON_CONTEXT_SIZE);
        if (s->bUseCode) return s->dwCode;
    }
    if (!pHeader || !pBuffer) return 87;
    _QM_REQ_HEADER h;
    std::memcpy(&h, pHeader, sizeof h);
    if (h.dwSize < QM_COMMON_CONTEXT_SIZE) return 8;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& ctx = B().Machine().commonContext;
    std::memcpy(pBuffer, ctx.data(), ctx.size() < QM_COMMON_CONTEXT_SIZE ? ctx.size() : QM_COMMON_CONTEXT_SIZE);
    return 0;
}

DWORD CSimCommandPack::RootRequestReloadContext(DWORD dwVersion, DWORD dwZero) {
    auto s = B().Enter(130, {dwVersion, dwZero});
    if (s && s->bUseCode) return s->dwCode;
    return 0;
}

DWORD CSimCommandPack::RootRequestNoData(DWORD dwVersion, DWORD dwZero) {
    auto s = B().Enter(131, {dwVersion, dwZero});
    if (s && s->bUseCode) return s->dwCode;
    return 0;
}
