// Connection and context slots of the simulated command pack.
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "Platform.h"

namespace {
// No agent answers at an address the model's computers do not have.
constexpr DWORD kNoAgent = 622;
}  // namespace

DWORD CSimCommandPack::RegisterCallback(PFN_CONDUCTOR_CALLBACK pfn, void* ctx) {
    auto s = B().Enter(4, {reinterpret_cast<UINT64>(pfn), reinterpret_cast<UINT64>(ctx)});
    // A scripted code ends the call before the callback is stored, even when that code is 0, so an
    // earlier callback stays in place.
    if (s && s->bUseCode) return s->dwCode;
    B().SetCallback(pfn, ctx);
    return 0;
}

DWORD CSimCommandPack::Connect(const _CONNECT_INFO* pInfo) {
    // A connect to a managed computer's address reaches its agent.
    std::string address;
    // The name may fill its array without a closing zero, so the scan stops at the array's size.
    if (pInfo) address.assign(pInfo->szName, strnlen(pInfo->szName, sizeof pInfo->szName));
    DWORD dwAgentResult = 0;
    DWORD dwDelayMs = 0;
    bool bAgent = false;
    bool bHold = false;
    {
        // The lock covers just the lookup. The computer's values are copied out, so the hold and
        // the delay below run without it and do not keep other calls from the model.
        std::lock_guard<std::mutex> g(B().ModelLock());
        SimManagedNetwork& managed = B().Machine().managed;
        if (SimManagedComputer* pComputer = managed.FindByAddress(address)) {
            bAgent = true;
            dwAgentResult = pComputer->dwConnectResult;
            dwDelayMs = pComputer->dwConnectDelayMs;
            bHold = pComputer->bConnectBlocks;
        } else if (managed.bActive && !address.empty()) {
            // An unknown address is refused only while the managed network is active. Otherwise
            // bAgent stays false and the connect ends with 0 as a local one.
            dwAgentResult = kNoAgent;
            bAgent = true;
        }
    }
    const std::string peer = bAgent ? address : std::string();
    SimPeerScope scope(peer);
    auto s = B().Enter(5, {reinterpret_cast<UINT64>(pInfo)}, pInfo,
                       pInfo ? sizeof(_CONNECT_INFO) : 0);
    // The hold and the delay come before the scripted code is looked at, so a scripted connect
    // waits as well.
    if (bHold) B().HoldConnect();
    if (dwDelayMs) Sleep(dwDelayMs);
    if (s && s->bUseCode) return s->dwCode;
    if (!pInfo) return 87;
    // The pack takes on the agent's address only after an unscripted success; Disconnect and the
    // console slots open their peer scope with it.
    if (bAgent && dwAgentResult == 0) m_peer = address;
    return dwAgentResult;
}

DWORD CSimCommandPack::Disconnect() {
    SimPeerScope scope(m_peer);
    auto s = B().Enter(6, {});
    if (s && s->bUseCode) return s->dwCode;
    // A disconnected client gets no more questions; an agent's pack never had any.
    if (m_peer.empty()) B().SetCallback(nullptr, nullptr);
    return 0;
}

DWORD CSimCommandPack::ForwardCall(UINT64 a, UINT64 b) {
    auto s = B().Enter(7, {a, b});
    if (s && s->bUseCode) return s->dwCode;
    return ListDiscovered(a, b);
}

DWORD CSimCommandPack::GetCommonContext(const void* pHeader, void* pBuffer, DWORD dwZero) {
    auto s = B().Enter(129, {dwZero}, pHeader, pHeader ? 12 : 0);
    if (s) {
        // Scripted bytes are copied even when the script sets no code; the model's context then
        // overwrites them below.
        CSimBackend::CopyReply(*s, pBuffer, QM_COMMON_CONTEXT_SIZE);
        if (s->bUseCode) return s->dwCode;
    }
    if (!pHeader || !pBuffer) return 87;
    _QM_REQ_HEADER h;
    std::memcpy(&h, pHeader, sizeof h);
    // The caller must offer room for the full context size, even if the model's context is
    // shorter.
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
