// The 184-byte command-packet header ("CMBK") that frames queued clone and
// restore requests and the packets of the deployment channel; the body
// follows it directly. Little-endian wire format; bytes not named are 0.
#pragma once

#include "QMTypes.h"

constexpr DWORD CMBK_MAGIC = 0x4B424D43;  // the characters "CMBK"
constexpr DWORD CMBK_HEADER_SIZE = 184;

#pragma pack(push, 1)
struct QueuedRequestHeader {
    DWORD dwMagic;         // "CMBK"
    DWORD dwCommand;       // command code
    DWORD dwHeaderSize;    // 184, also the offset of the body
    DWORD dwTotalSize;     // header and body
    WORD wHeaderVersion;   // 1
    WORD wReserved;        // 0
    DWORD dwReserved;      // 0
    DWORD dwVersionStamp;  // version stamp of the back-end interface
    BYTE reserved[84];     // 0
    BYTE peerAddress[68];  // narrow address text and port (deployment channel)
    DWORD dwReplySize;     // total size of the reply packet the receiver fills
};
#pragma pack(pop)

static_assert(sizeof(QueuedRequestHeader) == CMBK_HEADER_SIZE);
static_assert(offsetof(QueuedRequestHeader, dwCommand) == 4);
static_assert(offsetof(QueuedRequestHeader, dwHeaderSize) == 8);
static_assert(offsetof(QueuedRequestHeader, dwTotalSize) == 12);
static_assert(offsetof(QueuedRequestHeader, wHeaderVersion) == 16);
static_assert(offsetof(QueuedRequestHeader, wReserved) == 18);
static_assert(offsetof(QueuedRequestHeader, dwReserved) == 20);
static_assert(offsetof(QueuedRequestHeader, dwVersionStamp) == 24);
static_assert(offsetof(QueuedRequestHeader, reserved) == 28);
static_assert(offsetof(QueuedRequestHeader, peerAddress) == 112);
static_assert(offsetof(QueuedRequestHeader, dwReplySize) == 180);
