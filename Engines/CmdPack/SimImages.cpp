// The catalogue of images of the machine model: looking an image up by path
// and the records a version answers. The default machine catalogues one
// image of its own disks.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimMachine.h"
#include "CmdPack/SimSlotSupport.h"
#include "TaskInfo.h"

// The result points at the entry held in `images`, so writes through it change the catalogue
// itself; null means that no entry matches the path.
SimImage* SimMachine::FindImage(std::u16string_view path) {
    auto it = sim_slots::FindPath(images, path);
    return it == images.end() ? nullptr : &it->second;
}

// The first record carrying the id decides: if its location differs from `path` the answer is
// false, and later records with the same id are not looked at.
bool SimMachine::IsTaskAt(const GUID& taskId, std::u16string_view path) const {
    for (const SimStoredTask& t : storedTasks) {
        // The size check must come first, since both the id comparison and the copy of
        // `imageLocation` below read at fixed offsets in the raw bytes. The id is taken from the
        // very start of the record.
        if (t.record.size() < sizeof(_QM_TASK_INFO_) ||
            std::memcmp(t.record.data(), &taskId, sizeof taskId) != 0)
            continue;
        WCHAR dest[QM_TASK_PATH_CHARS];
        std::memcpy(dest, t.record.data() + offsetof(_QM_TASK_INFO_, imageLocation), sizeof dest);
        return sim_slots::SamePath(sim_slots::FieldText(dest), path);
    }
    return false;
}

// Answers 0 and sets `*ppOut`, or answers 2 or 86 and leaves `*ppOut` as it was, so callers must
// test the code before using the pointer.
DWORD SimMachine::FindImageFor(std::u16string_view path, std::u16string_view password,
                               const GUID& id, SimImage** ppOut) {
    SimImage* image = FindImage(path);
    if (!image) return 2;
    // A default GUID skips this check. Any other must be the image's own id or that of a stored
    // task whose image location is this path. As this comes before the password test, a wrong id
    // answers 2 even when the password is wrong too.
    if (!(id == GUID{}) && !(id == image->imageId) && !IsTaskAt(id, path)) return 2;
    if (password != image->password) return 86;
    *ppOut = image;
    return 0;
}

_PT_INFO SimImagedPartition(const SimStoredDisk& stored, const _PT_INFO& live) {
    _PT_INFO pt = live;
    // The live bit is cleared first so that the result depends only on the disk's own dynamic
    // flag, whatever the partition record held.
    pt.wFlags2 = static_cast<WORD>(pt.wFlags2 & ~IMAGE_PT_FLAG2_DYNAMIC);
    if (stored.disk.info.wFlags & DISK_FLAG_DYNAMIC) pt.wFlags2 |= IMAGE_PT_FLAG2_DYNAMIC;
    return pt;
}

// Records follow disk order, then partition order within a disk. A disk with no allocated
// partition adds nothing, so its disk fields appear nowhere in the result.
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

// Gives direct children only, in list order, by exact key comparison including letter case. The
// pointers refer into `image.exchangeNodes` and must not outlive it or a change to that vector.
std::vector<const SimExchangeNode*> SimExchangeChildrenOf(const SimImage& image,
                                                          std::u16string_view parentKey) {
    std::vector<const SimExchangeNode*> out;
    for (const SimExchangeNode& node : image.exchangeNodes)
        if (node.parentKey == parentKey) out.push_back(&node);
    return out;
}

_EXCHANGE_IMAGE_NODE SimExchangeRecordOf(const SimExchangeNode& node) {
    _EXCHANGE_IMAGE_NODE r{};
    // Longer text is cut to the field; after shorter text the zeros from `r{}` remain.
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

namespace {

// An application image of the disks: versions 1 (2024-03-01 22:00) and 2
// (a week later), each one file at `path`.
SimImage TwoVersionImage(const std::vector<SimDisk>& disks, std::u16string_view path,
                         const GUID& id) {
    _QM_VERSION first{};
    first.dwKey = 1;
    first.wYear = 2024;
    first.cMonth = 3;
    first.cDay = 1;
    first.cHour = 22;
    SimImage image = SimImageOfDisks(disks, first, id);
    _QM_VERSION second = first;
    second.dwKey = 2;
    second.cDay = 8;
    // Copied before any file is added, so the loop below gives each version exactly one file
    // record, under its own key.
    SimImageVersion later = image.versions.front();
    later.version = second;
    image.versions.push_back(std::move(later));
    for (SimImageVersion& v : image.versions) {
        ImageVersionFile file{};
        file.dwKey = v.version.dwKey;
        file.imageGuid = id;
        // One character is held back so that the zeroed record keeps a terminator even when the
        // path is cut.
        const size_t cch = std::min(path.size(), QM_IMAGE_PATH_FIELD_CHARS - 1);
        std::memcpy(file.szFilePath, path.data(), cch * sizeof(WCHAR));
        v.files.push_back(file);
    }
    return image;
}

}  // namespace

SimImage SimDefaultExchangeImage(const std::vector<SimDisk>& disks, std::u16string_view path) {
    const GUID id = {0x5E3A9C21, 0x7B4D, 0x4E1F, {0xA2, 0x6C, 0x30, 0x9D, 0x11, 0x47, 0xE5, 0x08}};
    SimImage image = TwoVersionImage(disks, path, id);
    image.text = u"Exchange server EX01";
    image.dwType = 1;
    image.dwInfoFlags = 0x4;
    image.name = u"Exchange";
    // Flag bit 0 marks a database (a node the GUI may restore whole). A
    // node's key is its path of texts, as the GUI builds it.
    const std::u16string sg = u"EX01\\First Storage Group";
    // Built from `sg`, so the key is "EX01\First Storage Group\Mailbox Database". The three
    // mailbox nodes repeat it as their parent key, which is how `SimExchangeChildrenOf` finds
    // them.
    const std::u16string db = sg + u"\\Mailbox Database";
    image.exchangeNodes = {
        {1, u"EX01", u"", u"EX01", 0},
        {2, sg, u"EX01", u"First Storage Group", 0},
        {3, db, sg, u"Mailbox Database", 0x1},
        {4, sg + u"\\Public Folder Database", sg, u"Public Folder Database", 0x1},
        {5, db + u"\\Alice Example", db, u"Alice Example", 0},
        {6, db + u"\\Bob Example", db, u"Bob Example", 0},
        {7, db + u"\\Carol Example", db, u"Carol Example", 0},
    };
    return image;
}

SimImage SimDefaultMailImage(const std::vector<SimDisk>& disks, std::u16string_view path) {
    const GUID id = {0x6A1C3E52, 0x2D8B, 0x4F70, {0x91, 0x3E, 0x5C, 0x07, 0xB4, 0x28, 0xD6, 0x19}};
    SimImage image = TwoVersionImage(disks, path, id);
    image.text = u"Outlook mail";
    image.dwType = 1;
    image.dwInfoFlags = 0x4;
    image.name = u"Mail";
    const std::u16string top = u"Personal Folders";
    // Each parent key must repeat another node's key exactly: "Projects" names "Personal
    // Folders\Inbox", not just "Inbox".
    image.mailNodes = {
        {1, top, u"", top, 0},
        {2, top + u"\\Inbox", top, u"Inbox", 81920},
        {3, top + u"\\Inbox\\Projects", top + u"\\Inbox", u"Projects", 65536},
        {4, top + u"\\Sent Items", top, u"Sent Items", 8192},
        {5, top + u"\\Calendar", top, u"Calendar", 2048},
    };
    return image;
}
