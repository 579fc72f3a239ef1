// Version and content slots of the simulated command pack, answered from the
// model's catalogue of images (SimMachine.h): the versions of an image and
// their files, its information (id, flags, name), text and type, the OS
// version of a system stored in one of its partitions, and the model's
// volume paths. A reply is never written beyond the room its header names.
#include <algorithm>
#include <cstring>
#include <memory>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"

namespace {

using namespace sim_slots;

constexpr DWORD kNotFound = 2;
constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kNoRoom = 619;  // the needed count is in the reply's first u32

CSimBackend& B() {
    return CSimBackend::Get();
}

// The image an identification block names, or its refusal: unknown (2), a
// wrong password (86), its read error. Called under the model lock.
DWORD FindIdentImage(const ImageIdentBlock& ident, SimImage** ppOut) {
    if (DWORD dwCode = B().Machine().FindImageFor(FieldText(ident.szImagePath),
                                                  FieldText(ident.szPassword), ident.guid, ppOut))
        return dwCode;
    return (*ppOut)->dwReadError;
}

// Journals a call whose request begins with an identification block and
// answers it: a script, else answer(image, request) under the model lock
// once the image is found. `room` is the reply's room in bytes.
template <class Answer>
DWORD AnswerImageRequest(DWORD dwSlot, const void* pHeader, const void* pRequest, size_t cbRequest,
                         void* pReply, size_t room, DWORD dwZero, Answer answer) {
    DWORD code = 0;
    if (EnterCall(dwSlot, {dwZero}, {HeaderPiece(pHeader), {pRequest, cbRequest}}, pReply, room,
                  code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    ImageListRequest request{};
    std::memcpy(&request, pRequest, std::min(cbRequest, sizeof request));
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImage* image = nullptr;
    if (DWORD dwCode = FindIdentImage(request.ident, &image)) return dwCode;
    return answer(*image, request.dwCount);
}

// {u32 count, the items}: all of them when they fit both the count asked
// for and the room, else 619 with the count needed.
template <class T>
DWORD AnswerList(const std::vector<T>& items, DWORD dwAsked, void* pReply, size_t room) {
    const DWORD n = static_cast<DWORD>(items.size());
    if (room < sizeof n) return kNoRoom;
    const size_t fits = std::min<size_t>(dwAsked, (room - sizeof n) / sizeof(T));
    if (n > fits) return TooSmall(pReply, room, n, kNoRoom);
    std::memcpy(pReply, &n, sizeof n);
    if (n) std::memcpy(static_cast<uint8_t*>(pReply) + sizeof n, items.data(), n * sizeof(T));
    return 0;
}

DWORD AnswerU32(DWORD dwValue, void* pReply, size_t room) {
    if (room < sizeof dwValue) return kMoreData;
    std::memcpy(pReply, &dwValue, sizeof dwValue);
    return 0;
}

struct PathEntry {
    WCHAR szPath[QM_IMAGE_PATH_FIELD_CHARS];
};

}  // namespace

DWORD CSimCommandPack::GetImageVersionCount(const void* pHeader, const void* pRequest, void* pCount,
                                            DWORD dwZero) {
    const size_t room = RoomOf(pHeader);
    return AnswerImageRequest(56, pHeader, pRequest, sizeof(ImageIdentBlock), pCount, room, dwZero,
                              [&](SimImage& image, DWORD) {
                                  return AnswerU32(static_cast<DWORD>(image.versions.size()),
                                                   pCount, room);
                              });
}

DWORD CSimCommandPack::GetImageVersionList(const void* pHeader, const void* pRequest, void* pReply,
                                           DWORD dwZero) {
    const size_t room = RoomOf(pHeader);
    return AnswerImageRequest(57, pHeader, pRequest, sizeof(ImageListRequest), pReply, room, dwZero,
                              [&](SimImage& image, DWORD dwAsked) {
                                  std::vector<_QM_VERSION> versions;
                                  for (const SimImageVersion& v : image.versions)
                                      versions.push_back(v.version);
                                  return AnswerList(versions, dwAsked, pReply, room);
                              });
}

DWORD CSimCommandPack::GetImageInfo(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    const size_t room = RoomOf(pHeader);
    return AnswerImageRequest(58, pHeader, pRequest, sizeof(ImageIdentBlock), pReply, room, dwZero,
                              [&](SimImage& image, DWORD) {
                                  if (room < sizeof(_QM_IMAGE_INFO))
                                      return TooSmall(pReply, room, sizeof(_QM_IMAGE_INFO),
                                                      kMoreData);
                                  _QM_IMAGE_INFO info{};
                                  info.imageId = image.imageId;
                                  info.dwFlags = image.dwInfoFlags;
                                  // One or more files per version: a version listed
                                  // without files still counts one.
                                  for (const SimImageVersion& v : image.versions)
                                      info.dwFileCount += std::max<DWORD>(
                                          1, static_cast<DWORD>(v.files.size()));
                                  std::memcpy(info.szName, image.name.data(),
                                              std::min(image.name.size(),
                                                       QM_IMAGE_INFO_NAME_CHARS) *
                                                  sizeof(WCHAR));
                                  std::memcpy(pReply, &info, sizeof info);
                                  return DWORD(0);
                              });
}

// The header counts the room in wide characters. The text is cut to the
// room; its terminator follows only when there is room left for it.
DWORD CSimCommandPack::GetImageText(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    const size_t cchRoom = RoomOf(pHeader);
    return AnswerImageRequest(60, pHeader, pRequest, sizeof(ImageIdentBlock), pReply,
                              cchRoom * sizeof(WCHAR), dwZero, [&](SimImage& image, DWORD) {
                                  const size_t cch = std::min(image.text.size(), cchRoom);
                                  std::memcpy(pReply, image.text.data(), cch * sizeof(WCHAR));
                                  if (cch < cchRoom) static_cast<WCHAR*>(pReply)[cch] = 0;
                                  return DWORD(0);
                              });
}

DWORD CSimCommandPack::GetImageVersionFiles(const void* pHeader, const void* pRequest, void* pReply,
                                            DWORD dwZero) {
    const size_t room = RoomOf(pHeader);
    return AnswerImageRequest(61, pHeader, pRequest, sizeof(ImageListRequest), pReply, room, dwZero,
                              [&](SimImage& image, DWORD dwAsked) {
                                  std::vector<ImageVersionFile> files;
                                  for (const SimImageVersion& v : image.versions)
                                      files.insert(files.end(), v.files.begin(), v.files.end());
                                  return AnswerList(files, dwAsked, pReply, room);
                              });
}

DWORD CSimCommandPack::GetImageOSVersion(const void* pHeader, const void* pRequest, void* pReply,
                                         DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(67, {dwZero},
                  {HeaderPiece(pHeader), {pRequest, sizeof(_IMAGE_OS_VERSION_REQUEST)}}, pReply,
                  room, code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    if (room < sizeof(_IMAGE_OS_VERSION_REPLY))
        return TooSmall(pReply, room, sizeof(_IMAGE_OS_VERSION_REPLY), kMoreData);
    auto request = std::make_unique<_IMAGE_OS_VERSION_REQUEST>();
    std::memcpy(request.get(), pRequest, sizeof *request);
    WCHAR password[QM_IMAGE_PASSWORD_CHARS];
    std::memcpy(password, request->cImagePassword, sizeof password);
    _PT_INFO partition;
    std::memcpy(&partition, request->cPartition, sizeof partition);
    const DWORD dwKey = request->version.dwKey;

    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImage* image = nullptr;
    if (DWORD dwCode = B().Machine().FindImageFor(FieldText(request->szImagePath),
                                                  FieldText(password), request->imageGuid, &image))
        return dwCode;
    if (image->dwReadError) return image->dwReadError;
    const SimImageVersion* version = image->FindVersion(dwKey);
    if (!version) return kNotFound;
    for (const SimStoredDisk& stored : version->disks) {
        if (stored.disk.info.dwDiskNo != partition.cDiskNo) continue;
        auto it = stored.osVersions.find(partition.cPartNo);
        if (it == stored.osVersions.end()) break;
        std::memcpy(pReply, &it->second, sizeof it->second);
        return 0;
    }
    return kNotFound;
}

DWORD CSimCommandPack::GetImageType(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    const size_t room = RoomOf(pHeader);
    return AnswerImageRequest(
        80, pHeader, pRequest, sizeof(ImageIdentBlock), pReply, room, dwZero,
        [&](SimImage& image, DWORD) { return AnswerU32(image.dwType, pReply, room); });
}

DWORD CSimCommandPack::GetImageVolumeList(const void* pHeader, DWORD dwCount, void* pReply,
                                          DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(244, {dwCount, dwZero}, {HeaderPiece(pHeader)}, pReply, room, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    std::vector<PathEntry> entries;
    {
        std::lock_guard<std::mutex> g(B().ModelLock());
        for (const std::u16string& path : B().Machine().imageVolumePaths) {
            PathEntry e{};
            const size_t cch = std::min(path.size(), QM_IMAGE_PATH_FIELD_CHARS - 1);
            std::memcpy(e.szPath, path.data(), cch * sizeof(WCHAR));
            entries.push_back(e);
        }
    }
    return AnswerList(entries, dwCount, pReply, room);
}
