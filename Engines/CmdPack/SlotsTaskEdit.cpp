// Slots of the simulated command pack that hand a stored task's data back
// for editing: slot 104 answers the data the task was stored with, slot 203
// unpacks data kept in the stand-in's packing, slots 84, 90 and 245 replace
// a stored disk, file or Outlook mail task (a container), slot 287 the
// continuous task (a plain record; 284 then answers its record), slot 69
// moves a task's destination (and the image in the catalogue; a SQL Server
// task's image stays inside its task's folder). The model is described in
// SimMachine.h.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "CmdPack/SimSqlSelection.h"
#include "CmdPack/SimTasks.h"
#include "DiskBackupRecords.h"
#include "FileBackupRecords.h"
#include "SqlBackupRecords.h"
#include "EmailBackupRecords.h"
#include "IUINSBackup.h"
#include "TaskInfo.h"

namespace {

// Hands stored task data back for editing and puts edited tasks into the simulated machine. Each
// slot reports its call to the backend before it touches the model, and a scripted code ends the
// call there. The container saves take part 1 as the request and share one routine with the
// plain-record save; it finds the task by its leading GUID and updates data, parts and record
// under the model lock. A destination change takes two steps: slot 69 only stores a pending
// operation, and FinishDestinationMove later applies it to the record and the image catalogue.
constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kUnknownTask = 657;
constexpr DWORD kPackMagic = 0x4B415053;  // "SPAK"
// XOR with one mask undoes itself, so packing and unpacking use the same step: 0x41 becomes 0x1B,
// and 0x1B becomes 0x41 again.
constexpr uint8_t kPackMask = 0x5A;
constexpr DWORD kContainerMagic = 0x123ABC;

// Appends the value's four bytes in the machine's own byte order, the order in which U32At reads
// them back.
void PutU32(std::vector<uint8_t>& out, DWORD v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// Copies instead of casting because p may stand at any byte offset, where a direct DWORD read
// could be misaligned.
DWORD U32At(const uint8_t* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// The packed form is the magic, the plain length and then the masked bytes, so it is 8 bytes
// longer than the data: 3 bytes become 11. Empty data still gives a valid block of 8 bytes.
std::vector<uint8_t> sim_tasks::PackStoredData(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    PutU32(out, kPackMagic);
    PutU32(out, static_cast<DWORD>(data.size()));
    for (uint8_t b : data) out.push_back(b ^ kPackMask);
    return out;
}

// Returns false and leaves `out` as it was when the block is null, too short, without the magic,
// or names more bytes than follow its 8-byte head. Bytes beyond the named length are ignored.
bool sim_tasks::UnpackStoredData(const uint8_t* p, size_t cb, std::vector<uint8_t>& out) {
    if (!p || cb < 2 * sizeof(DWORD) || U32At(p) != kPackMagic) return false;
    const size_t n = U32At(p + sizeof(DWORD));
    // Subtracting from cb, already known to be at least 8, cannot wrap, while adding 8 to a huge n
    // might. With cb 20, n may be at most 12.
    if (n > cb - 2 * sizeof(DWORD)) return false;
    out.clear();
    for (size_t i = 0; i < n; ++i) out.push_back(p[2 * sizeof(DWORD) + i] ^ kPackMask);
    return true;
}

// Lays the parts end to end in ascending tag order, then an index of 12 bytes per part (offset,
// size, tag), then a 12-byte trailer (magic, index offset, part count). Parts of 5 and 3 bytes put
// the index at offset 8 and give 8 + 24 + 12 = 44 bytes in all.
std::vector<uint8_t> sim_tasks::PackTaskContainer(
    const std::map<DWORD, std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out, index;
    for (const auto& [dwTag, bytes] : parts) {
        // Has to run before the part is appended, because the size of `out` at this moment is the
        // part's start offset.
        PutU32(index, static_cast<DWORD>(out.size()));
        PutU32(index, static_cast<DWORD>(bytes.size()));
        PutU32(index, dwTag);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // Saved before the index is appended, since the trailer must name where the index starts and
    // not where it ends.
    const auto dwIndexAt = static_cast<DWORD>(out.size());
    out.insert(out.end(), index.begin(), index.end());
    PutU32(out, kContainerMagic);
    PutU32(out, dwIndexAt);
    PutU32(out, static_cast<DWORD>(parts.size()));
    return out;
}

// Gives the data exactly as it is kept, so a packed task comes back still packed and ScheduleOp203
// can unpack it. The room is the size named in the header. Data that does not fit gives 8 and no
// part of it is copied.
DWORD CSimCommandPack::OpenTaskForEdit(const void* pHeader, const void* pRecord, void* pData,
                                       DWORD dwZero) {
    const UINT64 u64Room = pHeader ? sim_slots::CommandSizeOf(pHeader) : 0;
    DWORD code = 0;
    if (sim_slots::EnterCall(104, {dwZero},
                             {sim_slots::CommandHeaderPiece(pHeader), {pRecord, QM_TASK_INFO_SIZE}},
                             pData, static_cast<size_t>(u64Room), code))
        return code;
    if (!pHeader || !pRecord || !pData) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (const SimStoredTask& t : B().Machine().storedTasks) {
        // Records too short to hold an id are passed over, so the comparison stays within the
        // record.
        if (t.record.size() < sizeof(GUID) ||
            std::memcmp(t.record.data(), pRecord, sizeof(GUID)) != 0)
            continue;
        if (t.data.size() > u64Room) return kMoreData;
        // An empty vector may have a null data pointer, which memcpy does not accept even for zero
        // bytes. The call still succeeds.
        if (!t.data.empty()) std::memcpy(pData, t.data.data(), t.data.size());
        return 0;
    }
    return kUnknownTask;
}

// Answers a DWORD length followed by the plain bytes, so 10 bytes need a cbWork of at least 14.
// Data that does not unpack gives 87 and too little room gives 8.
DWORD CSimCommandPack::ScheduleOp203(const void* pData, DWORD cbData, void* pWork, DWORD cbWork,
                                     DWORD dwVersion) {
    DWORD code = 0;
    if (sim_slots::EnterCall(203, {cbData, cbWork, dwVersion}, {{pData, cbData}}, pWork, cbWork,
                             code))
        return code;
    std::vector<uint8_t> unpacked;
    if (!pWork || !sim_tasks::UnpackStoredData(static_cast<const uint8_t*>(pData), cbData, unpacked))
        return kBadParameter;
    // The first test keeps the subtraction from wrapping when the buffer is under 4 bytes.
    if (cbWork < sizeof(DWORD) || unpacked.size() > cbWork - sizeof(DWORD)) return kMoreData;
    const auto dwLength = static_cast<DWORD>(unpacked.size());
    std::memcpy(pWork, &dwLength, sizeof dwLength);
    if (!unpacked.empty())
        std::memcpy(static_cast<uint8_t*>(pWork) + sizeof dwLength, unpacked.data(), dwLength);
    return 0;
}

namespace {

constexpr size_t kSavedRequestLeast = 11836;  // the fixed part of a disk request
constexpr size_t kLocationSize = sizeof(_UI_NET_PATH);
// A location of 1,128 bytes starting here ends at 7,984, which is exactly the request's size.
constexpr size_t kNewLocationAt = 6856;  // in the destination-update request
constexpr DWORD kDestinationRequestSize = 7984;
// Key of the pending move in the machine's operations map.
constexpr DWORD kEditorOperationType = 20;
constexpr DWORD kCommandPacketHeader = 184;

// The path of a 1,128-byte location record, read within its field.
std::u16string PathOf(const uint8_t* pLocation) {
    std::u16string path;
    for (size_t i = 0; i < QM_NET_PATH_FIELD_CHARS; ++i) {
        char16_t c;
        // The record is a plain byte buffer, so each character is copied out and not read through
        // a wider pointer.
        std::memcpy(&c, pLocation + i * sizeof c, sizeof c);
        if (!c) break;
        path.push_back(c);
    }
    return path;
}

// A SQL Server task's image is kept inside a folder of the task's name, as
// slot 299 keeps it; a path that would not fit stays as sent.
void KeepInTaskFolder(const SimStoredTask& task, std::vector<uint8_t>& location) {
    const std::u16string name = PathOf(task.record.data() + offsetof(_QM_TASK_INFO_, szTaskName));
    const std::u16string kept = sim_sql::StoredImagePath(PathOf(location.data()), name);
    if (kept.empty()) return;
    // Clears the whole path field so that no tail of a longer path survives the new one. The rest
    // of the location record stays as sent.
    std::memset(location.data(), 0, QM_NET_PATH_FIELD_CHARS * sizeof(char16_t));
    std::memcpy(location.data(), kept.data(), kept.size() * sizeof(char16_t));
}

// Returns a pointer into the machine's own list, or null when no id matches. Use it only while the
// model lock is held and the list is unchanged. pId must point to at least 16 bytes.
SimStoredTask* StoredTaskOf(SimMachine& m, const void* pId) {
    for (SimStoredTask& t : m.storedTasks)
        if (t.record.size() >= sizeof(GUID) && std::memcmp(t.record.data(), pId, sizeof(GUID)) == 0)
            return &t;
    return nullptr;
}

// Replaces the data of the stored task whose id begins `request` (the
// request part that was sent, at least `cbLeast` bytes) with `sent`, kept
// in the stand-in's packing when the old data was; the record takes the
// request's name, schedule, location and comment (the comment moved by
// `dwTailShift`, as in the application records) and the new size at 992.
DWORD ReplaceStoredTask(const std::vector<uint8_t>& request, size_t cbLeast, DWORD dwTailShift,
                        const std::vector<uint8_t>& sent,
                        std::map<DWORD, std::vector<uint8_t>> parts) {
    // The second test covers the comment at its shifted place, which is read below and which
    // cbLeast does not mention.
    if (request.size() < cbLeast ||
        request.size() < offsetof(DiskBackupRequest, szComment) + dwTailShift +
                             sizeof(DiskBackupRequest::szComment))
        return kBadParameter;
    const uint8_t* q = request.data();
    CSimBackend& backend = CSimBackend::Get();
    std::lock_guard<std::mutex> g(backend.ModelLock());
    SimStoredTask* pTask = StoredTaskOf(backend.Machine(), q);
    // The lookup and size checks come before the first change, so a refused call leaves the stored
    // task as it was.
    if (!pTask || pTask->record.size() < QM_TASK_INFO_SIZE) return kUnknownTask;
    std::vector<uint8_t> ignored;
    // Must look at the old data before the next line replaces it. Only the yes or no matters; the
    // unpacked bytes are dropped.
    const bool bPacked = sim_tasks::UnpackStoredData(pTask->data.data(), pTask->data.size(), ignored);
    pTask->data = bPacked ? sim_tasks::PackStoredData(sent) : sent;
    // The parts are kept in plain form even when the data beside them is packed.
    pTask->parts = std::move(parts);
    uint8_t* r = pTask->record.data();
    // The disk request's offsets serve for all callers of this routine, so each kind of request
    // sent here has to share them apart from the shifted comment.
    std::memcpy(r + offsetof(_QM_TASK_INFO_, szTaskName), q + offsetof(DiskBackupRequest, szTaskName),
                sizeof(DiskBackupRequest::szTaskName));
    std::memcpy(r + offsetof(_QM_TASK_INFO_, schedule), q + offsetof(DiskBackupRequest, schedule),
                sizeof(ScheduleBlock));
    std::memcpy(r + offsetof(_QM_TASK_INFO_, imageLocation),
                q + offsetof(DiskBackupRequest, imageLocation), kLocationSize);
    std::memcpy(r + offsetof(_QM_TASK_INFO_, szComment),
                q + offsetof(DiskBackupRequest, szComment) + dwTailShift,
                sizeof(DiskBackupRequest::szComment));
    // Counts the data as kept, packing included: 1,000 bytes sent to a packed task become 1,008,
    // and with the 184-byte header the record shows 1,192.
    const DWORD dwSize = static_cast<DWORD>(pTask->data.size()) + kCommandPacketHeader;
    std::memcpy(r + offsetof(_QM_TASK_INFO_, dwContainerSize), &dwSize, sizeof dwSize);
    return 0;
}

// A stored task replaced by a container whose part 1 is its request.
DWORD ReplaceStoredTaskByContainer(const void* pContainer, DWORD cbContainer, size_t cbLeast,
                                   DWORD dwTailShift) {
    std::map<DWORD, std::vector<uint8_t>> parts;
    // A null container goes in with size zero, whatever size the caller named.
    if (!sim_tasks::ParseTaskContainer(pContainer, pContainer ? cbContainer : 0, parts))
        return kBadParameter;
    const auto request = parts.find(1);
    if (request == parts.end()) return kBadParameter;
    // Copied out so that the request does not depend on `parts`, which is moved away in the call
    // below.
    const std::vector<uint8_t> part1 = request->second;
    const auto* p = static_cast<const uint8_t*>(pContainer);
    // The whole container becomes the stored data, while part 1 only supplies the record's fields.
    return ReplaceStoredTask(part1, cbLeast, dwTailShift, {p, p + cbContainer}, std::move(parts));
}

}  // namespace

// A scripted code replaces the model's answer and leaves the stored task alone. Otherwise part 1
// must hold at least the fixed part of a disk request, and its comment is read unshifted.
DWORD CSimCommandPack::SaveDiskBackupTask(DWORD dwVersion, const void* pContainer,
                                          DWORD cbContainer, DWORD dwZero) {
    auto s =
        B().Enter(84, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    if (s && s->bUseCode) return s->dwCode;
    return ReplaceStoredTaskByContainer(pContainer, cbContainer, kSavedRequestLeast, 0);
}

// The file task block shares these fields' offsets with the disk request.
static_assert(offsetof(_QM_FILE_BACKUP, szComment) == offsetof(DiskBackupRequest, szComment));
// ReplaceStoredTask reads file requests through the disk layout, so a change that separates the
// two has to stop the build instead of copying the wrong bytes.
static_assert(offsetof(_QM_FILE_BACKUP, imageLocation) ==
              offsetof(DiskBackupRequest, imageLocation));

// Takes the same path as the disk save, but part 1 must hold a full file backup block.
DWORD CSimCommandPack::SaveFileBackupTask(DWORD dwVersion, const void* pContainer,
                                          DWORD cbContainer, DWORD dwZero) {
    auto s =
        B().Enter(90, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    if (s && s->bUseCode) return s->dwCode;
    return ReplaceStoredTaskByContainer(pContainer, cbContainer, QM_FILE_BACKUP_SIZE, 0);
}

// The mail request's comment lies QM_EMAIL_AREA_SHIFT bytes further on than the disk request's,
// while name, schedule and location are read at the common offsets. A wrong version stamp is
// refused before the container is parsed.
DWORD CSimCommandPack::OutlookScheduleOp245(DWORD dwVersion, const void* pContainer,
                                            DWORD cbContainer, DWORD dwZero) {
    auto s =
        B().Enter(245, {dwVersion, cbContainer, dwZero}, pContainer, pContainer ? cbContainer : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (dwVersion != QM_VERSION_STAMP) return kBadParameter;
    return ReplaceStoredTaskByContainer(pContainer, cbContainer, QM_EMAIL_BACKUP_SIZE,
                                        QM_EMAIL_AREA_SHIFT);
}

// The record arrives without a container, so the same bytes serve as request, stored data and part
// 1. Keeping them as part 1 gives this task the same shape in the model as the container tasks.
DWORD CSimCommandPack::SaveFileNoStopTask(DWORD dwVersion, const void* pRecord, DWORD cbRecord,
                                          DWORD dwZero) {
    auto s = B().Enter(287, {dwVersion, cbRecord, dwZero}, pRecord, pRecord ? cbRecord : 0);
    if (s && s->bUseCode) return s->dwCode;
    // The null and size tests must come before the id comparison, which reads 16 bytes of the
    // record.
    if (dwVersion != QM_VERSION_STAMP || !pRecord || cbRecord < QM_NS_BACKUP_HELD_SIZE ||
        std::memcmp(pRecord, &QM_NS_BACKUP_TASK_ID, sizeof(GUID)) != 0)
        return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRecord);
    std::vector<uint8_t> sent(p, p + cbRecord);
    std::map<DWORD, std::vector<uint8_t>> parts;
    parts[1] = sent;
    return ReplaceStoredTask(sent, QM_NS_BACKUP_HELD_SIZE, 0, sent, std::move(parts));
}

// Checks that the task exists and keeps its id and new location for FinishDestinationMove; the
// stored record is not changed yet. No size is passed, so the caller must supply all 7,984 bytes.
DWORD CSimCommandPack::UpdateTaskDestination(DWORD dwVersion, const void* pRequest,
                                             DWORD dwZero) {
    auto s = B().Enter(69, {dwVersion, dwZero}, pRequest, pRequest ? kDestinationRequestSize : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest) return kBadParameter;
    const auto* q = static_cast<const uint8_t*>(pRequest);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    const SimStoredTask* pTask = StoredTaskOf(m, q);
    if (!pTask) return kUnknownTask;
    SimOperation op;
    op.moveTaskId.assign(q, q + sizeof(GUID));
    op.moveLocation.assign(q + kNewLocationAt, q + kNewLocationAt + kLocationSize);
    // Done before the operation is stored, so the finishing step receives the final path and need
    // not know the task's type.
    if (pTask->dwOperationType == QM_OPTYPE_SQL_BACKUP) KeepInTaskFolder(*pTask, op.moveLocation);
    // Replaces any operation already under this key, so only the latest move stays pending.
    m.operations[kEditorOperationType] = op;
    return 0;
}

// Changes one byte of the stored record and leaves its data and parts alone. A container that does
// not parse, a missing part 1 or an unknown task ends the call silently.
void sim_tasks::SetStoredTaskCategory(const void* pContainer, DWORD cbContainer,
                                      BYTE cCategory) {
    std::map<DWORD, std::vector<uint8_t>> parts;
    if (!ParseTaskContainer(pContainer, pContainer ? cbContainer : 0, parts)) return;
    const auto request = parts.find(1);
    if (request == parts.end() || request->second.size() < sizeof(GUID)) return;
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    SimStoredTask* pTask = StoredTaskOf(CSimBackend::Get().Machine(), request->second.data());
    if (pTask && pTask->record.size() >= QM_TASK_INFO_SIZE)
        pTask->record[offsetof(_QM_TASK_INFO_, cCategory)] = cCategory;
}

// An operation without a full id and location is ignored, so one with empty move fields has no
// effect. It takes no lock itself; the caller has to hold the model lock.
void sim_tasks::FinishDestinationMove(SimMachine& m, const SimOperation& op) {
    if (op.moveTaskId.size() != sizeof(GUID) || op.moveLocation.size() != kLocationSize) return;
    SimStoredTask* pTask = StoredTaskOf(m, op.moveTaskId.data());
    if (!pTask || pTask->record.size() < QM_TASK_INFO_SIZE) return;
    uint8_t* pLocation = pTask->record.data() + offsetof(_QM_TASK_INFO_, imageLocation);
    // The old path is the image's key in the catalogue, so it must be read before the copy below
    // overwrites it.
    const std::u16string from = PathOf(pLocation), to = PathOf(op.moveLocation.data());
    std::memcpy(pLocation, op.moveLocation.data(), kLocationSize);
    // The catalogue follows the image to its new place.
    auto image = m.images.find(from);
    // Here the record already has its new location; an unchanged path or a task without a
    // catalogued image needs nothing more.
    if (from == to || image == m.images.end()) return;
    // Taken out before the erase, which destroys the entry the iterator points at.
    SimImage moved = std::move(image->second);
    m.images.erase(image);
    for (SimImageVersion& version : moved.versions)
        for (ImageVersionFile& file : version.files) {
            // Each file in each version receives the same new path, cut if needed so that a zero
            // from this clearing ends it.
            std::memset(file.szFilePath, 0, sizeof file.szFilePath);
            std::memcpy(file.szFilePath, to.data(),
                        std::min(to.size(), std::size(file.szFilePath) - 1) * sizeof(char16_t));
        }
    // An image already catalogued under the new path is replaced.
    m.images[to] = std::move(moved);
}
