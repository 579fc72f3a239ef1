// Slots of the simulated command pack behind the network location mixin:
// the network data of a task, answered from the machine model
// (SimMachine.h). A reply is never written beyond the size its header names.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "NetworkLocationRecords.h"

namespace {

constexpr DWORD kBadParameter = 87;

// Copies the id's raw bytes into a key the model's map can look up. pTaskId must not be null.
SimGuidKey KeyOf(const void* pTaskId) {
    SimGuidKey key{};
    std::memcpy(key.data(), pTaskId, key.size());
    return key;
}

// Journals a call that sends one record and answers nothing but a code.
DWORD EnterSend(DWORD dwSlot, DWORD dwVersion, DWORD dwZero, const void* p, size_t cb) {
    auto s = CSimBackend::Get().Enter(dwSlot, {dwVersion, dwZero}, p, p ? cb : 0);
    if (s && s->bUseCode) return s->dwCode;
    return p ? 0 : kBadParameter;
}

}  // namespace

// Answers with the full size of the task's data, then as much of the data as fits. Null header or
// request bytes are journaled as zeros, and a null header also means no room.
DWORD CSimCommandPack::NetworkLocationOp190(const void* pHeader, const void* pRequest,
                                            void* pReply) {
    CommandHeader header{};
    if (pHeader) std::memcpy(&header, pHeader, sizeof header);
    uint8_t bytes[sizeof(CommandHeader) + sizeof(_NETWORK_DATA_REQUEST)] = {};
    std::memcpy(bytes, &header, sizeof header);
    if (pRequest) std::memcpy(bytes + sizeof header, pRequest, sizeof(_NETWORK_DATA_REQUEST));
    const size_t room = header.u64Size;
    auto s = B().Enter(190, {}, bytes, sizeof bytes);
    if (s) {
        CSimBackend::CopyReply(*s, pReply, room);
        if (s->bUseCode) return s->dwCode;
    }
    // The room test also keeps the subtraction below from wrapping round to a huge size.
    if (!pHeader || !pRequest || !pReply || room < QM_NETWORK_DATA_HEAD) return kBadParameter;
    _NETWORK_DATA_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& kept = B().Machine().networkData;
    auto it = kept.find(KeyOf(&request.taskId));
    // A named empty vector lets both branches bind by reference without a copy, so a task with no
    // kept data answers a count of 0 and succeeds.
    const std::vector<uint8_t> none;
    const std::vector<uint8_t>& data = it != kept.end() ? it->second : none;
    const DWORD dwCount = static_cast<DWORD>(data.size());
    std::memcpy(pReply, &dwCount, sizeof dwCount);
    // With 25 bytes kept and room for 10 after the head, the count says 25, 10 bytes are copied
    // and the code is 0. The caller sees the cut by comparing the count with its room.
    const size_t fits = std::min(data.size(), room - QM_NETWORK_DATA_HEAD);
    if (fits) std::memcpy(static_cast<uint8_t*>(pReply) + QM_NETWORK_DATA_HEAD, data.data(), fits);
    return 0;
}

// Changes nothing in the model; only the journal and a prepared code matter, as in slot 192.
DWORD CSimCommandPack::NetworkLocationOp191(DWORD dwVersion, const void* pTaskId, DWORD dwZero) {
    return EnterSend(191, dwVersion, dwZero, pTaskId, sizeof(GUID));
}

DWORD CSimCommandPack::NetworkLocationOp192(DWORD dwVersion, const void* pTaskId, DWORD dwZero) {
    return EnterSend(192, dwVersion, dwZero, pTaskId, sizeof(GUID));
}

DWORD CSimCommandPack::NetworkLocationList(DWORD dwVersion, const void* pBlock, DWORD dwZero) {
    DWORD dwSize = 0;
    if (pBlock) std::memcpy(&dwSize, pBlock, sizeof dwSize);
    // The block states its own length: a leading size of 100 means 100 bytes after the head, and
    // the caller's memory must really hold them.
    const size_t cbBlock = size_t{dwSize} + QM_NETWORK_DATA_HEAD;
    const DWORD code = EnterSend(193, dwVersion, dwZero, pBlock, cbBlock);
    // A prepared code of 0 comes back even for a null block, so the pointer needs its own test
    // before the copy.
    if (!pBlock || code != 0) return code;
    const auto* p = static_cast<const uint8_t*>(pBlock);
    std::lock_guard<std::mutex> g(B().ModelLock());
    B().Machine().lastNetworkBlock.emplace(p, p + cbBlock);
    return 0;
}
