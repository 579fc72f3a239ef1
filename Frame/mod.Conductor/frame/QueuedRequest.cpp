#include "frame/QueuedRequest.h"

#include <cstring>

namespace {

DWORD ReadU32(const void* p, size_t offset) {
    DWORD v;
    std::memcpy(&v, static_cast<const BYTE*>(p) + offset, sizeof v);
    return v;
}

}  // namespace

QueuedRequestHeader* InitCMBKHeader(QueuedRequestHeader* pHeader) {
    if (!pHeader) return nullptr;
    pHeader->dwMagic = CMBK_MAGIC;
    pHeader->wReserved = 0;
    return pHeader;
}

const BYTE* GetCMBKPayload(const void* pPacket) {
    if (!pPacket) return nullptr;
    DWORD headerSize = ReadU32(pPacket, offsetof(QueuedRequestHeader, dwHeaderSize));
    DWORD totalSize = ReadU32(pPacket, offsetof(QueuedRequestHeader, dwTotalSize));
    if (headerSize >= totalSize) return nullptr;
    return static_cast<const BYTE*>(pPacket) + headerSize;
}

BYTE* GetCMBKPayload(void* pPacket) {
    return const_cast<BYTE*>(GetCMBKPayload(static_cast<const void*>(pPacket)));
}

const BYTE* GetCMBKPayloadBounded(const void* pPacket, size_t cbAvailable) {
    if (!pPacket || cbAvailable < sizeof(QueuedRequestHeader)) return nullptr;
    DWORD headerSize = ReadU32(pPacket, offsetof(QueuedRequestHeader, dwHeaderSize));
    DWORD totalSize = ReadU32(pPacket, offsetof(QueuedRequestHeader, dwTotalSize));
    if (headerSize < sizeof(QueuedRequestHeader) || totalSize > cbAvailable) return nullptr;
    return GetCMBKPayload(pPacket);
}
