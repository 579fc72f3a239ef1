/*
 * Builds and reads packets made of a fixed header followed by a body. WrapQueuedRequest fills the
 * header, appends the body and hands the packet to the caller's pointer; the payload getters find
 * the body again through the sizes stored in the header.
 */
#include "frame/QueuedRequest.h"

#include <cstring>
#include <new>

#include "ICommandPack.h"
#include "QMResult.h"

namespace {

// Copies the bytes out because a packet pointer need not be aligned for a DWORD.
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

// Relies on the packet's own sizes, so the caller must know that the header is readable. Equal
// sizes mean an empty body and give null.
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
    // With the total inside the available bytes and the header size checked below it by the call
    // that follows, the payload starts within the buffer.
    if (headerSize < sizeof(QueuedRequestHeader) || totalSize > cbAvailable) return nullptr;
    return GetCMBKPayload(pPacket);
}

DWORD WrapQueuedRequest(std::unique_ptr<BYTE[]>& pending, DWORD dwCommand, const void* pBody,
                        DWORD cbBody) {
    if (!pBody || cbBody == 0) return QMMakeResult(610, QMERR_INVALID);
    QueuedRequestHeader header{};
    InitCMBKHeader(&header);
    header.dwCommand = dwCommand;
    header.dwHeaderSize = CMBK_HEADER_SIZE;
    header.wHeaderVersion = 1;
    header.dwReserved = 0;
    header.dwVersionStamp = QM_VERSION_STAMP;
    header.dwReplySize = CMBK_HEADER_SIZE;
    // Tested before the addition, which would otherwise wrap to a small total and let the body
    // copy overrun the allocation.
    if (cbBody > 0xFFFFFFFFu - CMBK_HEADER_SIZE) return QMMakeResult(628, QMERR_ALLOC);
    header.dwTotalSize = CMBK_HEADER_SIZE + cbBody;
    std::unique_ptr<BYTE[]> packet(new (std::nothrow) BYTE[header.dwTotalSize]());
    if (!packet) return QMMakeResult(628, QMERR_ALLOC);
    std::memcpy(packet.get(), &header, sizeof header);
    std::memcpy(packet.get() + CMBK_HEADER_SIZE, pBody, cbBody);
    // Frees any packet held before; the error returns above leave that one in place.
    pending = std::move(packet);
    return 0;
}
