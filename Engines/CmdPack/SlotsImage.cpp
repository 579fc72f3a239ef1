// Image slots of the simulated command pack, answered from the model's
// catalogue of images (SimMachine.h): sessions on an image, the partition
// records stored in a version and their cluster bounds. A reply is never
// written beyond the size its header names.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "LayoutRecords.h"

namespace {

using namespace sim_slots;

constexpr DWORD kNotFound = 2;
constexpr DWORD kMoreData = 8;  // the needed size is in the reply's first u32
constexpr DWORD kBadParameter = 87;
constexpr DWORD kNoRoom = 619;  // the needed count is in the reply's first u32

// The stored version a request names: the image by path (and by id unless
// the request's is all zero), its password, the version by key. Called
// under the model lock.
DWORD FindVersion(const std::u16string& path, const std::u16string& password, const GUID& imageId,
                  const _QM_VERSION& version, SimImageVersion** ppOut) {
    SimImage* image = nullptr;
    if (DWORD dwCode = CSimBackend::Get().Machine().FindImageFor(path, password, imageId, &image))
        return dwCode;
    *ppOut = image->FindVersion(version.dwKey);
    return *ppOut ? 0 : kNotFound;
}
template <size_t P, size_t W>
DWORD FindVersion(const WCHAR (&path)[P], const WCHAR (&password)[W], const GUID& imageId,
                  const _QM_VERSION& version, SimImageVersion** ppOut) {
    return FindVersion(FieldText(path), FieldText(password), imageId, version, ppOut);
}

DWORD AnswerSession(DWORD dwSlot, const void* pHeader, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(dwSlot, {dwZero}, {HeaderPiece(pHeader), {pRequest, sizeof(_IMAGE_OPEN_REQUEST)}},
                  nullptr, 0, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    _IMAGE_OPEN_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    SimMachine& m = CSimBackend::Get().Machine();
    const std::u16string path = FieldText(request.szImagePath);
    if (!m.FindImage(path)) return kNotFound;
    // The image a session was opened on is the one the restore works on.
    if (dwSlot == 219) m.workingImage = path;
    return 0;
}

}  // namespace

DWORD CSimCommandPack::OpenImageSession(const void* pHeader, const void* pRequest, DWORD dwZero) {
    return AnswerSession(219, pHeader, pRequest, dwZero);
}

DWORD CSimCommandPack::CloseImageSession(const void* pHeader, const void* pRequest, DWORD dwZero) {
    return AnswerSession(220, pHeader, pRequest, dwZero);
}

DWORD CSimCommandPack::GetImagePartitionTable(const void* pHeader, const void* pRequest,
                                              void* pReply, DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(59, {dwZero}, {HeaderPiece(pHeader), {pRequest, sizeof(_IMAGE_PT_TABLE_REQUEST)}},
                  pReply, room, code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    _IMAGE_PT_TABLE_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImageVersion* version = nullptr;
    if (DWORD dwCode = FindVersion(request.szImagePath, request.szPassword, request.imageGuid,
                                   request.version, &version))
        return dwCode;
    const std::vector<_IMAGE_PT_INFO> records = SimImageRecordsOf(*version);
    const DWORD n = static_cast<DWORD>(records.size());
    // The records must fit both the count asked for and the room behind the count.
    const size_t fits = std::min<size_t>(
        request.dwCount, (room - std::min(room, sizeof n)) / sizeof(_IMAGE_PT_INFO));
    if (n > fits) return TooSmall(pReply, room, n, kNoRoom);
    std::memcpy(pReply, &n, sizeof n);
    if (n)
        std::memcpy(static_cast<uint8_t*>(pReply) + sizeof n, records.data(),
                    n * sizeof(_IMAGE_PT_INFO));
    return 0;
}

DWORD CSimCommandPack::GetImagePartitionBounds(const void* pHeader, const void* pRequest,
                                               void* pReply, DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(82, {dwZero},
                  {HeaderPiece(pHeader), {pRequest, sizeof(_IMAGE_PT_BOUNDS_REQUEST)}}, pReply,
                  room, code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    if (room < sizeof(_PT_CLUSTER_BOUNDS_REPLY))
        return TooSmall(pReply, room, sizeof(_PT_CLUSTER_BOUNDS_REPLY), kMoreData);
    _IMAGE_PT_BOUNDS_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    if (request.dwSectorSize > PT_SECTOR_SIZE_MASK) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImageVersion* version = nullptr;
    if (DWORD dwCode = FindVersion(request.szImagePath, request.szPassword, request.imageGuid,
                                   request.version, &version))
        return dwCode;
    for (const SimStoredDisk& stored : version->disks) {
        if (stored.disk.info.dwDiskNo != request.dwDiskNo) continue;
        for (const SimPartition& part : stored.disk.partitions)
            if (part.info.cAllocated && part.info.cPartNo == request.dwPartNo) {
                _PT_CLUSTER_BOUNDS_REPLY reply =
                    SimClusterBoundsReplyOf(part, request.dwSectorSize);
                reply.ptInfo = SimImagedPartition(stored, reply.ptInfo);
                std::memcpy(pReply, &reply, sizeof reply);
                return 0;
            }
    }
    return kNotFound;
}

// The header is {u32 stamp, u64 reply size}; the reply {u32 blob size, the
// stored disk's layout blob}, as slot 45 answers a live disk's.
DWORD CSimCommandPack::GetDiskAdjustSize(const void* pHeader, const void* pRequest, void* pReply,
                                         DWORD dwZero) {
    DWORD code = 0;
    CommandHeader header{};
    if (pHeader) std::memcpy(&header, pHeader, sizeof header);
    const UINT64 u64Room = header.u64Size;  // by value: a packed field
    const size_t room = static_cast<size_t>(std::min<UINT64>(u64Room, SIZE_MAX));
    if (EnterCall(79, {dwZero},
                  {{pHeader, sizeof(CommandHeader)}, {pRequest, sizeof(_DISK_ADJUST_REQUEST)}},
                  pReply, room, code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    _DISK_ADJUST_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    _QM_VERSION version;
    std::memcpy(&version, request.cVersion, sizeof version);
    GUID imageId;
    std::memcpy(&imageId, request.cImageId, sizeof imageId);
    std::vector<uint8_t> blob;
    {
        std::lock_guard<std::mutex> g(B().ModelLock());
        SimImageVersion* stored = nullptr;
        if (DWORD dwCode =
                FindVersion(request.szImagePath, request.szPassword, imageId, version, &stored))
            return dwCode;
        auto it = std::find_if(
            stored->disks.begin(), stored->disks.end(),
            [&](const SimStoredDisk& d) { return d.disk.info.dwDiskNo == request.dwDiskNo; });
        if (it == stored->disks.end()) return kNotFound;
        blob = SimLayoutBlobOf(it->disk);
    }
    // The blob must fit both the capacity the request names and the reply
    // buffer behind its size field.
    const DWORD size = static_cast<DWORD>(blob.size());
    if (blob.size() > request.dwCapacity || blob.size() > room - std::min(room, sizeof size))
        return TooSmall(pReply, room, size, kMoreData);
    std::memcpy(pReply, &size, sizeof size);
    if (size) std::memcpy(static_cast<uint8_t*>(pReply) + sizeof size, blob.data(), size);
    return 0;
}
