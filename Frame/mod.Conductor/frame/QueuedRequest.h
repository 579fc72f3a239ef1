// Helpers of the "CMBK" command packet (Include/QueuedRequestHeader.h): the
// header's magic and the way from a packet to its body. Plain functions.
#pragma once

#include <memory>

#include "QueuedRequestHeader.h"

// Writes the magic at 0 and clears the u16 at 18; the caller zeroes and
// fills the rest. Returns the header (null for null).
QueuedRequestHeader* InitCMBKHeader(QueuedRequestHeader* pHeader);

// The body of a packet: the packet address plus its header size (u32 at 8)
// when that is below its total size (u32 at 12); null for a null packet or
// when there is no body. The packet must hold at least the 16 bytes read.
BYTE* GetCMBKPayload(void* pPacket);
const BYTE* GetCMBKPayload(const void* pPacket);

// The same for a packet read from outside, of which `cbAvailable` bytes are
// at hand: also null when those do not hold a whole header and the whole
// packet, or when the header size is below the header's own size, so that a
// reader of the body (total size - header size bytes) stays inside them.
const BYTE* GetCMBKPayloadBounded(const void* pPacket, size_t cbAvailable);

// Wraps a copy of a request body in a packet of the command (184-byte
// header: magic, command, header size 184, total size, version 1, stamp
// 6000000, reply size 184; all else 0) and makes it the pending packet; an
// earlier pending packet is freed. A null body or size 0: 0x26217245; no
// memory: 0x27417272. On failure the pending packet stays as it was.
DWORD WrapQueuedRequest(std::unique_ptr<BYTE[]>& pending, DWORD dwCommand, const void* pBody,
                        DWORD cbBody);
