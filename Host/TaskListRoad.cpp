/*
 * Creates the schedule manager from the session's root object, reads the stored tasks into a
 * vector and prints two text lines and one JSON element for each. The options pick one of three
 * manager calls, and the same call is made twice: first without a buffer for the count, then with
 * room for the records. Schedule types are fetched one by one afterwards, so the manager is
 * released only once they are in. Printing then works from the copied records alone.
 */
#include "TaskListRoad.h"

#include "HostListRoom.h"

#include <cstring>
#include <vector>

#include "IScheduleManager.h"
#include "StepPrinter.h"

namespace {

// The task list's whole code when the room is short: the count came back.
constexpr DWORD kCountOnly = 0x0551726B;

const char* GuiStateName(DWORD dwState) {
    switch (dwState) {
        case QM_UI_TASK_IDLE:
            return "idle";
        case QM_UI_TASK_RUNNING:
            return "running";
        case QM_UI_TASK_REFUSED:
            return "refused";
        case QM_UI_TASK_CANCELLING:
            return "cancelling";
        default:
            return "unknown";
    }
}

// N is deduced from the array, so the copy and the length bound follow each field's own size, and
// a field filled to its last character needs no terminator.
template <size_t N>
std::string FieldUtf8(const WCHAR (&field)[N]) {
    WCHAR copy[N];
    std::memcpy(copy, field, sizeof copy);  // the record is packed
    return WideToUtf8(std::u16string_view(copy, WideLengthBounded(copy, N)));
}

// One of the three lists: the count, then the records.
class TaskLister {
public:
    TaskLister(IScheduleManager* pManager, const HostTaskListOptions& o)
        : m_pManager(pManager), m_o(o) {}

    // A kind filter wins over a path filter when both are set. Name() tests in the same order and
    // must stay in step, or the steps would be reported under the wrong call.
    DWORD Call(_UI_TASK_INFO* pTasks, DWORD* pCount) {
        if (m_o.bKind) return m_pManager->GetTasksOfKind(pTasks, pCount, m_o.dwKind, 0);
        if (m_o.bPath) {
            const std::u16string path = Utf8ToWide(m_o.path);
            return m_pManager->GetTasksByPath(path.c_str(), pTasks, pCount);
        }
        return m_pManager->GetTaskList(pTasks, pCount, 0);
    }
    const char* Name() const {
        return m_o.bKind ? "GetTasksOfKind" : m_o.bPath ? "GetTasksByPath" : "GetTaskList";
    }

private:
    IScheduleManager* m_pManager;
    const HostTaskListOptions& m_o;
};

DWORD ListTasks(IScheduleManager* pManager, const HostTaskListOptions& o, StepPrinter& out,
                std::vector<_UI_TASK_INFO>& tasks) {
    TaskLister lister(pManager, o);
    DWORD dwCount = 0;
    DWORD dwCode = lister.Call(nullptr, &dwCount);
    // Only the count call turns this code into success; from the record call below it would end
    // the listing as a failure.
    if (dwCode == kCountOnly) dwCode = 0;  // the count came back
    if (DWORD c = out.Step(std::string(lister.Name()) + " (count)", dwCode)) return c;
    // An empty list is a success: no second call is made and the JSON array stays empty.
    if (dwCount == 0) return 0;
    tasks.resize(HostListRoom(dwCount, kHostTaskListLimit));
    std::memset(tasks.data(), 0, tasks.size() * sizeof(_UI_TASK_INFO));
    // The room passed is the vector's real size, not dwCount, because HostListRoom decides how
    // many records are allocated.
    DWORD dwRoom = static_cast<DWORD>(tasks.size());
    if (DWORD c = out.Step(lister.Name(), lister.Call(tasks.data(), &dwRoom))) return c;
    // Each list writes the number it wrote, fewer when it shrank meanwhile.
    if (dwRoom < tasks.size()) tasks.resize(dwRoom);
    return 0;
}

std::string CreatedText(const _UI_TASK_INFO& t) {
    // The year is stored low byte first: 0xE8, 0x07 gives 232 + 7 * 256 = 2024.
    const unsigned year = t.cTimeStamp[0] | t.cTimeStamp[1] << 8;
    return FormatNarrowString("%04u-%02u-%02u %02u:%02u:%02u", year, t.cTimeStamp[2],
                              t.cTimeStamp[3], t.cTimeStamp[4], t.cTimeStamp[5], t.cTimeStamp[6]);
}

}  // namespace

DWORD RunTaskListRoad(CHostSession& session, const HostTaskListOptions& o) {
    StepPrinter out(session, "tasks", o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(IScheduleManager::kTypeId, &pObject);
    // A null object with a zero code also counts as failure and gets a code of its own, so the
    // caller never sees 0 here.
    if (out.Step("CreateObject", dwResult) || !pObject) {
        if (!dwResult) dwResult = QMMakeResult(0, QMERR_NO_CREATOR);
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pManager = static_cast<IScheduleManager*>(pObject);
    std::vector<_UI_TASK_INFO> tasks;
    // A failure does not return at once, since the manager must still be released below.
    dwResult = ListTasks(pManager, o, out, tasks);
    // The schedule type of each task, read from its stored schedule (0 when
    // it cannot be read).
    std::vector<DWORD> scheduleTypes;
    for (const _UI_TASK_INFO& t : tasks) {
        // Copied out because the record is packed and the call takes a pointer to an aligned GUID.
        const GUID id = t.taskId;
        scheduleTypes.push_back(pManager->GetTaskScheduleType(&id));
    }
    pManager->Release();
    // The destination account's password stays in the record: only the user
    // name is shown.
    std::string json = ",\"tasks\":[";
    for (size_t i = 0; i < tasks.size(); ++i) {
        const _UI_TASK_INFO& t = tasks[i];
        const GUID id = t.taskId;
        const DWORD dwType = t.dwBackupType, dwState = t.dwState, dwDisabled = t.dwDisabled;
        const DWORD dwLast = t.dwLastResult;
        const std::string name = FieldUtf8(t.szTaskName), dest = FieldUtf8(t.szDestination);
        const std::string user = FieldUtf8(t.account.szUserName);
        const std::string lastText = session.ErrorText(dwLast);
        const DWORD dwSchedule = scheduleTypes[i];
        out.Info(FormatNarrowString(
            "%u %s \"%s\" type %u schedule %u state %s disabled %u last 0x%08X %s",
            static_cast<unsigned>(i + 1), GuidText(id).c_str(), name.c_str(), dwType, dwSchedule,
            GuiStateName(dwState), dwDisabled, dwLast, lastText.c_str()));
        out.Info(FormatNarrowString("%u destination %s user %s created %s",
                                    static_cast<unsigned>(i + 1), dest.c_str(),
                                    user.empty() ? "-" : user.c_str(), CreatedText(t).c_str()));
        // JsonString values bring their own quotes; stateName is quoted here, being one of the
        // fixed words of GuiStateName.
        json += FormatNarrowString(
            "%s{\"row\":%u,\"id\":%s,\"name\":%s,\"backupType\":%u,\"scheduleType\":%u,"
            "\"state\":%u,"
            "\"stateName\":\"%s\",\"disabled\":%u,\"lastResult\":%u,\"lastResultText\":%s,"
            "\"destination\":%s,\"user\":%s,\"created\":%s}",
            i ? "," : "", static_cast<unsigned>(i + 1), JsonString(GuidText(id)).c_str(),
            JsonString(name).c_str(), dwType, dwSchedule, dwState, GuiStateName(dwState), dwDisabled, dwLast,
            JsonString(lastText).c_str(), JsonString(dest).c_str(), JsonString(user).c_str(),
            JsonString(CreatedText(t)).c_str());
    }
    out.FinalResult(dwResult, json + "]");
    return dwResult;
}
