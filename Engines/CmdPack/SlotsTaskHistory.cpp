// Slots of the simulated command pack that show what a stored task has
// produced: the pages of its event log (132, 133; 134 in SlotsLogs.cpp ends
// the query), the files of one version of its image (81) and the request
// about one version (62, journaled). The model is described in SimMachine.h.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "TaskHistoryRecords.h"
#include "TaskInfo.h"

namespace {

using namespace sim_slots;

// Reports what a stored task has produced, from the model's event lists and image versions. Slots
// 132 and 133 share one page routine, and a cursor kept per task id in the machine carries the
// position between calls: 132 sets it to zero and 133 continues from it, so 133 is refused until a
// 132 has created one. Slot 81 finds an image by path, password and id and lists the files of one
// version. Slot 62 leaves the model alone and refuses only a null request.
constexpr DWORD kNotFound = 2;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kNoRoom = 619;
// Comes with a filled page, possibly an empty one, so a caller must still read the reply when it
// gets this code.
constexpr DWORD kLastPage = 264;
constexpr DWORD kUnknownTask = 657;

CSimBackend& B() {
    return CSimBackend::Get();
}

SimStoredTask* FindTask(SimMachine& m, const GUID& id) {
    for (SimStoredTask& t : m.storedTasks)
        if (t.record.size() >= sizeof id && std::memcmp(t.record.data(), &id, sizeof id) == 0)
            return &t;
    return nullptr;
}

// A page of the task's log from the query's cursor: at most the page size
// asked for and the room; 264 when it reaches the end.
DWORD AnswerEventPage(DWORD dwSlot, const void* pHeader, const void* pRequest, void* pReply,
                      DWORD dwZero) {
    DWORD code = 0;
    // Limits the header's claim to 64 MB while it is still 64 bits wide, before it is narrowed to
    // size_t.
    const size_t room =
        pHeader ? static_cast<size_t>(std::min<UINT64>(CommandSizeOf(pHeader), 64u << 20)) : 0;
    if (EnterCall(dwSlot, {dwZero},
                  {CommandHeaderPiece(pHeader), {pRequest, sizeof(TASK_EVENT_PAGE_REQUEST)}},
                  pReply, room, code))
        return code;
    if (!pHeader || !pRequest || !pReply || room < sizeof(DWORD)) return kBadParameter;
    TASK_EVENT_PAGE_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    // The cursor map is keyed by the id's 16 raw bytes, so each task has one cursor.
    const std::vector<uint8_t> key(
        reinterpret_cast<const uint8_t*>(&request.query.taskId),
        reinterpret_cast<const uint8_t*>(&request.query.taskId) + sizeof(GUID));
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    const SimStoredTask* task = FindTask(m, request.query.taskId);
    if (!task) return kUnknownTask;
    // Starts again from the first event even if an earlier query on this task was only half read.
    if (dwSlot == 132) m.eventCursors[key] = 0;
    auto cursor = m.eventCursors.find(key);
    if (cursor == m.eventCursors.end()) return kBadParameter;
    // Four bytes are set aside for the leading count. A page size of 50 with room for 20 records
    // gives at most 20.
    const size_t fits =
        std::min<size_t>(request.dwPageSize, (room - sizeof(DWORD)) / sizeof(TASK_RUN_EVENT));
    // The event list may now be shorter than the kept position; the clamp stops the next
    // subtraction from wrapping.
    const size_t from = std::min(cursor->second, task->events.size());
    const size_t n = std::min(fits, task->events.size() - from);
    auto* out = static_cast<uint8_t*>(pReply);
    for (size_t i = 0; i < n; ++i) {
        const SimRunEvent& e = task->events[from + i];
        // Zeroed first, so fields not set below reach the caller as zero.
        TASK_RUN_EVENT record{};
        record.dwPhase = e.dwPhase;
        record.dwResult = e.dwResult;
        record.dwEventCode = e.dwCode;
        record.u64Time = e.u64Time;
        std::memcpy(out + sizeof(DWORD) + i * sizeof record, &record, sizeof record);
    }
    const auto dwCount = static_cast<DWORD>(n);
    std::memcpy(out, &dwCount, sizeof dwCount);
    // With 25 events and room for 10, the cursor goes to 10, 20 and 25, and the third call returns
    // 264 with 5 events.
    cursor->second = from + n;
    // A full page that ends exactly at the last event already gives 264: 20 events in pages of 10
    // take two calls, not three.
    return cursor->second >= task->events.size() ? kLastPage : 0;
}

}  // namespace

DWORD CSimCommandPack::ScheduleOp62(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(62, {dwVersion, dwZero}, {{pRequest, sizeof(TASK_IMAGE_REQUEST)}}, nullptr, 0,
                  code))
        return code;
    return pRequest ? 0 : kBadParameter;
}

// Collects all records before it writes, so a successful reply holds the full list and never a
// partial one.
DWORD CSimCommandPack::ScheduleOp81(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    const size_t room =
        pHeader ? static_cast<size_t>(std::min<UINT64>(CommandSizeOf(pHeader), 64u << 20)) : 0;
    if (EnterCall(81, {dwZero},
                  {CommandHeaderPiece(pHeader), {pRequest, sizeof(ImageVersionRequest)}}, pReply,
                  room, code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    auto request = std::make_unique<ImageVersionRequest>();
    std::memcpy(request.get(), pRequest, sizeof *request);
    const std::u16string path = FieldText(request->ident.szImagePath);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImage* image = nullptr;
    // A nonzero code from the lookup is passed on unchanged.
    if (DWORD dwCode = B().Machine().FindImageFor(path, FieldText(request->ident.szPassword),
                                                  request->ident.guid, &image))
        return dwCode;
    // An image marked as unreadable answers with its own code, before the version is looked for.
    if (image->dwReadError) return image->dwReadError;
    const DWORD dwKey = request->version.dwKey;
    const SimImageVersion* version = image->FindVersion(dwKey);
    if (!version) return kNotFound;
    const bool bCloud = path.size() >= 6 && SamePath(path.substr(0, 6), u"Cloud\\");
    std::vector<TASK_VERSION_FILE_RECORD> records;
    for (const ImageVersionFile& f : version->files) {
        TASK_VERSION_FILE_RECORD r{};
        r.u64Value24 = f.u64Carried24;
        r.u64Value580 = f.u64Carried32;
        std::u16string name = FieldText(f.szFilePath);
        if (bCloud) {
            // A cloud image's files are listed without their folder: the stored path
            // Cloud\Set\a.bin in version 7 becomes acct:7:a.bin. A path without a backslash is
            // used whole.
            const size_t cut = name.rfind(u'\\');
            std::string key = std::to_string(dwKey);
            name = u"acct:" + std::u16string(key.begin(), key.end()) + u":" +
                   (cut == std::u16string::npos ? name : name.substr(cut + 1));
        }
        // Copies at most one character less than the field; the zeroed record supplies the
        // terminator.
        std::memcpy(r.szFileName, name.data(),
                    std::min(name.size(), QM_VERSION_FILE_NAME_CHARS - 1) * sizeof(WCHAR));
        records.push_back(r);
    }
    const auto n = static_cast<DWORD>(records.size());
    // Without room for the count there is nothing to write, so this case is answered before the
    // subtraction below, which would wrap.
    if (room < sizeof n) return kNoRoom;
    // Divides the room instead of multiplying the count, so a large count cannot overflow.
    if (n > (room - sizeof n) / sizeof(TASK_VERSION_FILE_RECORD))
        return TooSmall(pReply, room, n, kNoRoom);
    std::memcpy(pReply, &n, sizeof n);
    // A version without files succeeds with a count of zero, and the copy from a possibly null
    // pointer is skipped.
    if (n)
        std::memcpy(static_cast<uint8_t*>(pReply) + sizeof n, records.data(),
                    n * sizeof(TASK_VERSION_FILE_RECORD));
    return 0;
}

DWORD CSimCommandPack::ScheduleOp132(const void* pHeader, const void* pRequest, void* pReply,
                                     DWORD dwZero) {
    return AnswerEventPage(132, pHeader, pRequest, pReply, dwZero);
}

DWORD CSimCommandPack::ScheduleOp133(const void* pHeader, const void* pRequest, void* pReply,
                                     DWORD dwZero) {
    return AnswerEventPage(133, pHeader, pRequest, pReply, dwZero);
}
