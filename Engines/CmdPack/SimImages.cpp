// The catalogue of images of the machine model: looking an image up by path
// and the records a version answers. The default machine catalogues one
// image of its own disks.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimMachine.h"
#include "CmdPack/SimSlotSupport.h"
#include "TaskInfo.h"

SimImage* SimMachine::FindImage(std::u16string_view path) {
    auto it = sim_slots::FindPath(images, path);
    return it == images.end() ? nullptr : &it->second;
}

bool SimMachine::IsTaskAt(const GUID& taskId, std::u16string_view path) const {
    for (const SimStoredTask& t : storedTasks) {
        if (t.record.size() < sizeof(_QM_TASK_INFO_) ||
            std::memcmp(t.record.data(), &taskId, sizeof taskId) != 0)
            continue;
        WCHAR dest[QM_TASK_PATH_CHARS];
        std::memcpy(dest, t.record.data() + offsetof(_QM_TASK_INFO_, imageLocation), sizeof dest);
        return sim_slots::SamePath(sim_slots::FieldText(dest), path);
    }
    return false;
}

DWORD SimMachine::FindImageFor(std::u16string_view path, std::u16string_view password,
                               const GUID& id, SimImage** ppOut) {
    SimImage* image = FindImage(path);
    if (!image) return 2;
    if (!(id == GUID{}) && !(id == image->imageId) && !IsTaskAt(id, path)) return 2;
    if (password != image->password) return 86;
    *ppOut = image;
    return 0;
}

_PT_INFO SimImagedPartition(const SimStoredDisk& stored, const _PT_INFO& live) {
    _PT_INFO pt = live;
    pt.wFlags2 = static_cast<WORD>(pt.wFlags2 & ~IMAGE_PT_FLAG2_DYNAMIC);
    if (stored.disk.info.wFlags & DISK_FLAG_DYNAMIC) pt.wFlags2 |= IMAGE_PT_FLAG2_DYNAMIC;
    return pt;
}

std::vector<_IMAGE_PT_INFO> SimImageRecordsOf(const SimImageVersion& version) {
    std::vector<_IMAGE_PT_INFO> records;
    for (const SimStoredDisk& stored : version.disks) {
        const _DISK_INFO& disk = stored.disk.info;
        for (const SimPartition& part : stored.disk.partitions) {
            if (!part.info.cAllocated) continue;  // free space is not stored
            _IMAGE_PT_INFO r{};
            r.ptInfo = SimImagedPartition(stored, part.info);
            r.wDiskValue = stored.wDiskValue;
            r.dwDiskField = disk.wSectorsPerTrack;
            r.u64DiskTotalSectors = stored.bDiskTotal ? disk.u64TotalSectors : 0;
            records.push_back(r);
        }
    }
    return records;
}

std::vector<const SimExchangeNode*> SimExchangeChildrenOf(const SimImage& image,
                                                          std::u16string_view parentKey) {
    std::vector<const SimExchangeNode*> out;
    for (const SimExchangeNode& node : image.exchangeNodes)
        if (node.parentKey == parentKey) out.push_back(&node);
    return out;
}

_EXCHANGE_IMAGE_NODE SimExchangeRecordOf(const SimExchangeNode& node) {
    _EXCHANGE_IMAGE_NODE r{};
    const size_t n = std::min(node.text.size(), QM_EXCHANGE_NODE_TEXT_CHARS);
    std::memcpy(r.szText, node.text.data(), n * sizeof(WCHAR));
    r.dwFlags = node.dwFlags;
    return r;
}

SimImage SimImageOfDisks(const std::vector<SimDisk>& disks, const _QM_VERSION& version,
                         const GUID& imageId) {
    SimImage image;
    image.imageId = imageId;
    SimImageVersion v;
    v.version = version;
    for (const SimDisk& d : disks) v.disks.push_back(SimStoredDisk{d});
    image.versions.push_back(std::move(v));
    return image;
}
