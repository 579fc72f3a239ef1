// The 184-byte command-packet header ("CMBK") that frames queued clone and
// restore requests and the packets of the deployment channel; the body
// follows it directly. Little-endian wire format; bytes not named are 0.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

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

// --- The batch in which the multi-disk task queue sends two or more queued
// packets: {u32 0xFA0000FA, u32 count}, then the packets back to back. A
// single queued request travels as its body alone, which never starts with
// the batch magic.
constexpr DWORD QUEUED_BATCH_MAGIC = 0xFA0000FA;
constexpr DWORD QUEUED_BATCH_HEAD_SIZE = 8;

// One request read out of what slot 85 or 93 received.
struct QueuedRequestView {
    const BYTE* pBody;
    DWORD cbBody;
    DWORD dwCommand;  // 0 for a bare body
};

// Reads a batch or a bare body of cb bytes into out (emptied first). A
// batch must hold exactly its count (at least one) of whole "CMBK" packets,
// each with a header of at least 184 bytes below its total size: false
// otherwise, and for a buffer too short for its batch head. Nothing outside
// the cb bytes is read.
inline bool ReadQueuedRequestBatch(const void* p, size_t cb, std::vector<QueuedRequestView>& out) {
    out.clear();
    const BYTE* base = static_cast<const BYTE*>(p);
    if (!base || cb == 0) return false;
    auto u32At = [base](size_t at) {
        DWORD v;
        std::memcpy(&v, base + at, sizeof v);
        return v;
    };
    if (cb < sizeof(DWORD) || u32At(0) != QUEUED_BATCH_MAGIC) {
        if (cb > 0xFFFFFFFFu) return false;
        out.push_back({base, static_cast<DWORD>(cb), 0});
        return true;
    }
    if (cb < QUEUED_BATCH_HEAD_SIZE) return false;
    const DWORD dwCount = u32At(4);
    if (dwCount == 0) return false;
    size_t at = QUEUED_BATCH_HEAD_SIZE;
    for (DWORD i = 0; i < dwCount; ++i) {
        if (cb - at < CMBK_HEADER_SIZE || u32At(at) != CMBK_MAGIC) break;
        const DWORD dwHeader = u32At(at + offsetof(QueuedRequestHeader, dwHeaderSize));
        const DWORD dwTotal = u32At(at + offsetof(QueuedRequestHeader, dwTotalSize));
        if (dwHeader < CMBK_HEADER_SIZE || dwHeader >= dwTotal || dwTotal > cb - at) break;
        out.push_back({base + at + dwHeader, dwTotal - dwHeader,
                       u32At(at + offsetof(QueuedRequestHeader, dwCommand))});
        at += dwTotal;
    }
    if (out.size() != dwCount || at != cb) {
        out.clear();
        return false;
    }
    return true;
}
