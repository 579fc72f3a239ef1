// Mount slots of the simulated command pack: slot 94 takes a mount request
// and adds each of its entries to the model's mounted images (listed by slot
// 55); slot 54 takes away the images mounted on the letters of a drive mask
// (a letter with none mounted is no error).
// The model is described in SimMachine.h.
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "ImageMountRecords.h"

using namespace sim_slots;

namespace {

constexpr DWORD kNotFound = 2;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kLetterCount = 26;

// The stored partition of the version, or null.
const _PT_INFO* StoredPartition(SimImageVersion& version, BYTE cDiskNo, BYTE cPartNo) {
    for (const SimStoredDisk& disk : version.disks)
        for (const SimPartition& pt : disk.disk.partitions)
            if (pt.info.cDiskNo == cDiskNo && pt.info.cPartNo == cPartNo) return &pt.info;
    return nullptr;
}

}  // namespace

DWORD CSimCommandPack::MountImage(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                  DWORD dwZero) {
    auto s = B().Enter(94, {dwVersion, cbRequest, dwZero}, pRequest, pRequest ? cbRequest : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest || cbRequest < MountImageRequestSize(1)) return kBadParameter;
    MountImageRequestHead head;
    std::memcpy(&head, pRequest, sizeof head);
    if (head.dwCount == 0 || MountImageRequestSize(head.dwCount) != cbRequest)
        return kBadParameter;
    const auto* pEntries = static_cast<const uint8_t*>(pRequest) + sizeof head;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    SimImage* pImage = nullptr;
    const std::u16string path = FieldText(head.szImagePath);
    if (DWORD code = m.FindImageFor(path, FieldText(head.szImagePassword), head.imageGuid, &pImage))
        return code;
    SimImageVersion* pVersion = pImage->FindVersion(head.version.dwKey);
    if (!pVersion) return kNotFound;
    // Every entry is checked before any is mounted: all or none.
    std::vector<SimMountedImage> mounted;
    for (DWORD i = 0; i < head.dwCount; ++i) {
        MountRequestEntry entry;
        std::memcpy(&entry, pEntries + i * sizeof entry, sizeof entry);
        if (entry.nDriveNumber < 0 || entry.nDriveNumber >= static_cast<int32_t>(kLetterCount))
            return kBadParameter;
        const _PT_INFO* pStored =
            StoredPartition(*pVersion, entry.ptInfo.cDiskNo, entry.ptInfo.cPartNo);
        if (!pStored) return kNotFound;
        SimMountedImage image;
        std::memcpy(image.cIdent, &head.version, sizeof image.cIdent);
        image.dwLetterIndex = static_cast<DWORD>(entry.nDriveNumber);
        image.ptInfo = *pStored;
        image.name = pImage->text;
        image.imagePath = path;
        mounted.push_back(std::move(image));
    }
    for (SimMountedImage& image : mounted) m.mountedImages.push_back(std::move(image));
    return 0;
}

DWORD CSimCommandPack::DismountImage(DWORD dwValue, DWORD dwDriveMask, DWORD dwZero) {
    auto s = B().Enter(54, {dwValue, dwDriveMask, dwZero}, nullptr, 0);
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    auto& images = B().Machine().mountedImages;
    std::erase_if(images, [&](const SimMountedImage& image) {
        return image.dwLetterIndex < kLetterCount && (dwDriveMask >> image.dwLetterIndex) & 1;
    });
    return 0;
}
