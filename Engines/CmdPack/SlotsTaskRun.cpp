// Slots of the simulated command pack that act on one stored task for the
// scheduled-task manager besides the list: the engine folder (110),
// enabling and disabling (111), a run in mode 3 (114; 113 is in
// SlotsTasks.cpp), the forwards 289 and 315 and the path-item lists (290,
// 291). The model is described in SimMachine.h.
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "CmdPack/SimTasks.h"
#include "ScheduleRecords.h"
#include "TaskInfo.h"

namespace {

// Acts on single stored tasks and keeps the path-item lists it is sent. Each slot reports its call
// first and stops if the backend supplies a scripted code. Slot 111 changes a flag inside the
// stored record, 114 passes the id on to RunStoredTask, and 290 and 291 share a routine that
// checks a list and appends it to the machine. Slots 289 and 315 only report their arguments and
// answer 0 unless scripted. Code here that reads or changes the machine directly holds the model
// lock.
constexpr DWORD kBadParameter = 87;
constexpr DWORD kUnknownTask = 657;

// Keeps a path-item list: its head of `cbHead` bytes (path, then the option
// for slot 290, then n), then n task ids; 87 when the size does not match n.
DWORD KeepPathItemList(DWORD dwSlot, const void* pList, DWORD cbList, size_t cbHead) {
    // Each cbHead passed in has to cover the path field and the count, because both are read
    // before the total size is checked.
    if (!pList || cbList < cbHead) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pList);
    SimMachine::PathItemList list;
    list.dwSlot = dwSlot;
    WCHAR path[QM_TASK_PATH_REQUEST_CHARS];
    std::memcpy(path, p, sizeof path);
    list.path = sim_slots::FieldText(path);
    DWORD dwCount = 0;
    // The count is the last DWORD of either head, so its place follows from cbHead.
    std::memcpy(&dwCount, p + cbHead - sizeof dwCount, sizeof dwCount);
    if (cbHead == QM_PATH_ITEM_LIST_HEAD)
        std::memcpy(&list.dwOption, p + offsetof(PATH_ITEM_LIST, dwOption), sizeof list.dwOption);
    else
        list.dwOption = 0;
    // Computed in 64 bits so that a huge count cannot wrap to a matching size. Two ids need
    // exactly cbHead + 32 bytes; fewer or more are refused. It must precede the resize, which then
    // stays in proportion to the bytes sent.
    if (UINT64{cbList} != cbHead + UINT64{dwCount} * sizeof(GUID)) return kBadParameter;
    list.ids.resize(dwCount);
    for (DWORD i = 0; i < dwCount; ++i)
        std::memcpy(list.ids[i].data(), p + cbHead + size_t{i} * sizeof(GUID), sizeof(GUID));
    // The list is built from the caller's bytes alone, so only the append needs the lock. Earlier
    // lists stay, even for the same path.
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    CSimBackend::Get().Machine().pathItemLists.push_back(std::move(list));
    return 0;
}

}  // namespace

DWORD CSimCommandPack::ScheduleOp110(DWORD dwVersion, void* pReply, DWORD dwZero) {
    constexpr size_t cbReply = QM_ENGINE_PATH_CHARS * sizeof(WCHAR);
    DWORD dwScripted = 0;
    if (sim_slots::EnterCall(110, {dwVersion, dwZero}, {}, pReply, pReply ? cbReply : 0,
                             dwScripted))
        return dwScripted;
    if (!pReply) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const std::u16string& path = B().Machine().enginePath;
    // A path that fills the field or exceeds it is cut by enough to leave a terminator, which the
    // memset below supplies.
    const size_t nChars = path.size() < QM_ENGINE_PATH_CHARS ? path.size() : QM_ENGINE_PATH_CHARS - 1;
    std::memset(pReply, 0, cbReply);
    std::memcpy(pReply, path.data(), nChars * sizeof(WCHAR));
    return 0;
}

// A dwDisable of 1 sets the disabled flag and 0 clears it; other values give 87 before the model
// is touched.
DWORD CSimCommandPack::ScheduleOp111(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    auto s = B().Enter(111, {dwVersion, dwZero}, pRequest,
                       pRequest ? sizeof(TASK_ENABLE_REQUEST) : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest) return kBadParameter;
    TASK_ENABLE_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    if (request.dwDisable > 1) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    for (SimStoredTask& t : B().Machine().storedTasks) {
        if (std::memcmp(t.record.data(), &request.taskId, sizeof(GUID)) != 0) continue;
        uint8_t* pFlags = t.record.data() + offsetof(_QM_TASK_INFO_, schedule.dwFlags);
        DWORD dwFlags;
        // The flags are copied out and back because they lie inside a byte buffer.
        std::memcpy(&dwFlags, pFlags, sizeof dwFlags);
        // Only the disabled bit changes, so other schedule flags survive and repeating a request
        // has no further effect.
        dwFlags = request.dwDisable ? dwFlags | QM_SCHEDULE_DISABLED
                                    : dwFlags & ~QM_SCHEDULE_DISABLED;
        std::memcpy(pFlags, &dwFlags, sizeof dwFlags);
        return 0;
    }
    return kUnknownTask;
}

// Refuses a null id and returns RunStoredTask's code unchanged. The model lock is not held during
// that call.
DWORD CSimCommandPack::ScheduleOp114(DWORD dwVersion, const void* pTaskId, DWORD dwZero) {
    auto s = B().Enter(114, {dwVersion, dwZero}, pTaskId, pTaskId ? sizeof(GUID) : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pTaskId) return kBadParameter;
    return sim_tasks::RunStoredTask(pTaskId);
}

// The pointer is reported as a number and not followed, so null is accepted.
DWORD CSimCommandPack::ScheduleOp289(DWORD dwValue, void* pData, DWORD dwZero) {
    auto s = B().Enter(289, {dwValue, reinterpret_cast<UINT64>(pData), dwZero});
    return s && s->bUseCode ? s->dwCode : 0;
}

// This head carries an option before the count, which is kept with the list.
DWORD CSimCommandPack::ScheduleOp290(DWORD dwVersion, const void* pList, DWORD cbList,
                                     DWORD dwZero) {
    auto s = B().Enter(290, {dwVersion, cbList, dwZero}, pList, pList ? cbList : 0);
    if (s && s->bUseCode) return s->dwCode;
    return KeepPathItemList(290, pList, cbList, QM_PATH_ITEM_LIST_HEAD);
}

// This head has no option, so the kept list records it as 0; dwSlot tells the two kinds apart.
DWORD CSimCommandPack::ScheduleOp291(DWORD dwVersion, const void* pList, DWORD cbList,
                                     DWORD dwZero) {
    auto s = B().Enter(291, {dwVersion, cbList, dwZero}, pList, pList ? cbList : 0);
    if (s && s->bUseCode) return s->dwCode;
    return KeepPathItemList(291, pList, cbList, QM_PATH_ITEM_UPDATE_HEAD);
}

// Both pointers are reported by value, and what they point to is not read.
DWORD CSimCommandPack::ScheduleOp315(void* pFirst, void* pSecond) {
    auto s =
        B().Enter(315, {reinterpret_cast<UINT64>(pFirst), reinterpret_cast<UINT64>(pSecond)});
    return s && s->bUseCode ? s->dwCode : 0;
}
