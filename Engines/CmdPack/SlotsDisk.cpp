// Live disk list slots of the simulated command pack, answered from the
// machine model. A reply is never written beyond the size its header names.
#include <algorithm>
#include <cstring>
#include <limits>

#include "CmdPack/SimCommandPack.h"

namespace {

constexpr DWORD kNotFound = 2;
constexpr DWORD kMoreData = 8;  // the needed count or size is in the reply's first u32
constexpr DWORD kBadParameter = 87;
constexpr size_t kHeaderSize = 12;  // {u32 version, u64 reply size}

// The reply room a header names (0 without a header).
size_t RoomOf(const void* pHeader) {
    if (!pHeader) return 0;
    UINT64 size = 0;
    // The size lies at offset 4, which is not aligned for a 64-bit value, so it is copied out and
    // not read through a cast pointer.
    std::memcpy(&size, static_cast<const uint8_t*>(pHeader) + 4, sizeof size);
    // Where size_t has 32 bits, a plain cast would turn a size of 0x100000010 into 16; the largest
    // value is used instead.
    return size > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                     : static_cast<size_t>(size);
}

// The journal's copy of a call: the header, then the request record.
std::vector<uint8_t> RequestBytes(const void* pHeader, const void* pRequest, size_t cbRequest) {
    // A null part is left out, so a call without a header journals the request alone, and one
    // without either journals no bytes. A request that is not null must be readable for cbRequest
    // bytes.
    std::vector<uint8_t> bytes;
    if (pHeader)
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(pHeader),
                     static_cast<const uint8_t*>(pHeader) + kHeaderSize);
    if (pRequest)
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(pRequest),
                     static_cast<const uint8_t*>(pRequest) + cbRequest);
    return bytes;
}

// Journals the call; true when a script answers it (its reply bytes copied
// within the header's room, its code in `code`).
bool Enter(DWORD dwSlot, std::vector<UINT64> args, const void* pHeader, const void* pRequest,
           size_t cbRequest, void* pReply, DWORD& code) {
    std::vector<uint8_t> bytes = RequestBytes(pHeader, pRequest, cbRequest);
    auto s = CSimBackend::Get().Enter(dwSlot, std::move(args), bytes.data(), bytes.size());
    // Without a script, the reply and `code` are left untouched.
    if (!s) return false;
    CSimBackend::CopyReply(*s, pReply, RoomOf(pHeader));
    code = s->dwCode;
    // A script may supply bytes without a code. The caller then gets false, ignores `code` and
    // goes on to its own answer, which may overwrite those bytes.
    return s->bUseCode;
}

// Puts the needed count or size in the reply if four bytes fit, and otherwise leaves the reply
// alone. The code is the same in both cases. Callers check pReply for null first.
DWORD TooSmall(void* pReply, size_t room, DWORD dwNeeded) {
    if (room >= sizeof dwNeeded) std::memcpy(pReply, &dwNeeded, sizeof dwNeeded);
    return kMoreData;
}

// Answers a list of records (disks or partitions) when it fits both the
// count asked for and the room.
template <class Item>
DWORD AnswerRecords(const std::vector<Item>& items, DWORD dwAsked, void* pReply, size_t room) {
    constexpr size_t cb = sizeof(Item::info);
    // The smaller limit counts: with 4 records asked for and room for 3 and a half, 3 fit, so a
    // list of 4 is refused and the reply holds the number 4.
    size_t fits = std::min<size_t>(dwAsked, room / cb);
    // It is all or nothing: no record is written unless the whole list fits. An empty list always
    // fits and returns 0 with the reply untouched.
    if (items.size() > fits) return TooSmall(pReply, room, static_cast<DWORD>(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
        std::memcpy(static_cast<uint8_t*>(pReply) + i * cb, &items[i].info, cb);
    return 0;
}

// The array's length sets how much is read: 2 values take 8 bytes and 3 take 12. Those are the
// sizes the callers give to Enter, and the two must stay equal.
template <size_t N>
void ReadRequest(const void* pRequest, DWORD (&out)[N]) {
    std::memcpy(out, pRequest, sizeof out);
}

// The result points into the disk's own list, so it holds only while the caller keeps the model
// lock and the list is unchanged. It is null if no entry has the number.
SimPartition* FindPartition(SimDisk& d, DWORD dwPartNo) {
    for (auto& p : d.partitions)
        if (p.info.cPartNo == dwPartNo) return &p;
    return nullptr;
}

}  // namespace

DWORD CSimCommandPack::DiskListOp30(DWORD dwValue, DWORD dwZero) {
    DWORD code = 0;
    if (Enter(30, {dwValue, dwZero}, nullptr, nullptr, 0, nullptr, code)) return code;
    return 0;
}

DWORD CSimCommandPack::DiskListOp31(DWORD dwVersion, DWORD dwZero) {
    DWORD code = 0;
    if (Enter(31, {dwVersion, dwZero}, nullptr, nullptr, 0, nullptr, code)) return code;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    // A list is waiting here when the model has changes that a rescan should reveal, such as a
    // deletion by the disk manager's slots. Without one, the current disks stay.
    if (m.disksAfterRescan) {
        m.disks = std::move(*m.disksAfterRescan);
        // The list has been moved from, so it must be dropped; otherwise the next rescan would
        // install the emptied remains as the disks.
        m.disksAfterRescan.reset();
    }
    return 0;
}

DWORD CSimCommandPack::DiskListOp34(const void* pHeader, void* pReply, DWORD dwZero) {
    DWORD code = 0;
    if (Enter(34, {dwZero}, pHeader, nullptr, 0, pReply, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    size_t room = RoomOf(pHeader);
    // There is no room even for the count, so the code comes back alone with nothing written.
    if (room < sizeof(DWORD)) return kMoreData;
    std::lock_guard<std::mutex> g(B().ModelLock());
    DWORD n = static_cast<DWORD>(B().Machine().disks.size());
    std::memcpy(pReply, &n, sizeof n);
    return 0;
}

DWORD CSimCommandPack::GetAllDiskInfo(const void* pHeader, const void* pRequest, void* pReply,
                                      DWORD dwZero) {
    DWORD code = 0;
    // The request goes to Enter before the null checks, so calls with missing pointers are
    // journaled too.
    if (Enter(35, {dwZero}, pHeader, pRequest, 8, pReply, code)) return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    DWORD req[2];  // {count, 1}
    ReadRequest(pRequest, req);
    size_t room = RoomOf(pHeader);
    std::lock_guard<std::mutex> g(B().ModelLock());
    // The count asked for is an upper limit, and a larger one than the model has is fine: asking
    // for 10 with 2 disks writes 2 records and returns 0.
    return AnswerRecords(B().Machine().disks, req[0], pReply, room);
}

DWORD CSimCommandPack::GetAllPartitionInfo(const void* pHeader, const void* pRequest, void* pReply,
                                           DWORD dwZero) {
    DWORD code = 0;
    if (Enter(36, {dwZero}, pHeader, pRequest, 12, pReply, code)) return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    DWORD req[3];  // {count, disk number, 0}
    ReadRequest(pRequest, req);
    size_t room = RoomOf(pHeader);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimDisk* d = B().Machine().FindDisk(req[1]);
    // A missing disk is reported before count and room are compared, so the reply gets no needed
    // count in this case.
    if (!d) return kNotFound;
    return AnswerRecords(d->partitions, req[0], pReply, room);
}

DWORD CSimCommandPack::DiskListOp39(DWORD dwValue, DWORD dwZero1, DWORD dwZero2) {
    DWORD code = 0;
    if (Enter(39, {dwValue, dwZero1, dwZero2}, nullptr, nullptr, 0, nullptr, code)) return code;
    return 0;
}

DWORD CSimCommandPack::GetDiskInfo(const void* pHeader, const void* pRequest, void* pReply,
                                   DWORD dwZero) {
    DWORD code = 0;
    if (Enter(40, {dwZero}, pHeader, pRequest, 8, pReply, code)) return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    DWORD req[2];  // {disk number, 1}
    ReadRequest(pRequest, req);
    size_t room = RoomOf(pHeader);
    // Room is checked before the disk is looked up, so a short buffer gets the needed size even
    // for a disk that does not exist.
    if (room < sizeof(_DISK_INFO)) return TooSmall(pReply, room, sizeof(_DISK_INFO));
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimDisk* d = B().Machine().FindDisk(req[0]);
    if (!d) return kNotFound;
    std::memcpy(pReply, &d->info, sizeof(_DISK_INFO));
    return 0;
}

DWORD CSimCommandPack::DiskListOp41(const void* pHeader, DWORD dwDiskNo, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(41, {dwDiskNo, dwZero}, pHeader, nullptr, 0, pReply, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    if (RoomOf(pHeader) < sizeof(DWORD)) return kMoreData;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimDisk* d = B().Machine().FindDisk(dwDiskNo);
    if (!d) return kNotFound;
    // This counts all entries in the disk's list, unallocated regions included, which is the same
    // number GetAllPartitionInfo needs room for.
    DWORD n = static_cast<DWORD>(d->partitions.size());
    std::memcpy(pReply, &n, sizeof n);
    return 0;
}

DWORD CSimCommandPack::DiskListOp42(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(42, {dwZero}, pHeader, pRequest, 12, pReply, code)) return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    DWORD req[3];  // {disk number, partition number, 1}
    ReadRequest(pRequest, req);
    // The reply opens with these two values, a count of one and the record's size; the record
    // itself starts 8 bytes in.
    const DWORD head[2] = {1, sizeof(_PT_INFO)};
    size_t room = RoomOf(pHeader);
    if (room < sizeof head + sizeof(_PT_INFO))
        return TooSmall(pReply, room, sizeof head + sizeof(_PT_INFO));
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimDisk* d = B().Machine().FindDisk(req[0]);
    // A missing disk and a missing partition end in the same code, so the caller cannot tell them
    // apart.
    SimPartition* p = d ? FindPartition(*d, req[1]) : nullptr;
    if (!p) return kNotFound;
    std::memcpy(pReply, head, sizeof head);
    std::memcpy(static_cast<uint8_t*>(pReply) + sizeof head, &p->info, sizeof(_PT_INFO));
    return 0;
}

DWORD CSimCommandPack::DiskListOp45(const void* pHeader, _LAYOUT_BLOB_REQUEST request, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    // The request arrives by value, so its address is never null and the check below needs to
    // cover only the header and the reply.
    if (Enter(45, {request.dwDiskNo, request.dwSize, dwZero}, pHeader, &request, sizeof request,
              pReply, code))
        return code;
    if (!pHeader || !pReply) return kBadParameter;
    size_t room = RoomOf(pHeader);
    std::vector<uint8_t> blob;
    {
        std::lock_guard<std::mutex> g(B().ModelLock());
        SimDisk* d = B().Machine().FindDisk(request.dwDiskNo);
        if (!d) return kNotFound;
        // The blob is the call's own copy, so the size checks and the writing can run after the
        // lock is released.
        blob = SimLayoutBlobOf(*d);
    }
    if (blob.empty()) return kNotFound;
    // The blob must fit both the room the request offers and the reply
    // buffer behind its size field.
    DWORD size = static_cast<DWORD>(blob.size());
    // Taking the smaller of room and four before subtracting keeps a tiny room from wrapping: a
    // room of 2 leaves 0 bytes, a room of 100 leaves 96. A blob of 96 bytes then fits and one of
    // 97 does not.
    if (blob.size() > request.dwSize || blob.size() > room - std::min(room, sizeof size))
        return TooSmall(pReply, room, size);
    std::memcpy(pReply, &size, sizeof size);
    std::memcpy(static_cast<uint8_t*>(pReply) + sizeof size, blob.data(), blob.size());
    return 0;
}

DWORD CSimCommandPack::GetPartitionClusterBounds(const void* pHeader, const void* pRequest,
                                                 void* pReply, DWORD dwZero) {
    DWORD code = 0;
    if (Enter(46, {dwZero}, pHeader, pRequest, 12, pReply, code)) return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    DWORD req[3];  // {disk number, partition number, bytes per sector}
    ReadRequest(pRequest, req);
    size_t room = RoomOf(pHeader);
    if (room < sizeof(_PT_CLUSTER_BOUNDS_REPLY))
        return TooSmall(pReply, room, sizeof(_PT_CLUSTER_BOUNDS_REPLY));
    // A sector size above the mask is refused before the lookup, so it gives the parameter error
    // even when the partition does not exist.
    if (req[2] > PT_SECTOR_SIZE_MASK) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimDisk* d = B().Machine().FindDisk(req[0]);
    SimPartition* p = d ? FindPartition(*d, req[1]) : nullptr;
    if (!p) return kNotFound;
    // The reply is built while the lock is held, because `p` points into the model.
    const _PT_CLUSTER_BOUNDS_REPLY reply = SimClusterBoundsReplyOf(*p, req[2]);
    std::memcpy(pReply, &reply, sizeof reply);
    return 0;
}
