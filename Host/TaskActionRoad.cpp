#include "TaskActionRoad.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "IScheduleManager.h"
#include "ProgressInfo.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kCountOnly = 0x0551726B;  // the task list's count came back

// The last progress record the watcher loops posted for the task followed.
struct ProgressBox {
    std::mutex lock;
    GUID taskId{};
    _QM_PROGRESS_INFO info{};
    bool bNew = false;
};
ProgressBox g_progress;

DWORD ProgressCallback(void*, DWORD dwMsgId, const void* pData, DWORD cbData) {
    if (dwMsgId != QM_MSG_PROGRESS || !pData || cbData != sizeof(_QM_PROGRESS_INFO)) return 0;
    _QM_PROGRESS_INFO info;
    std::memcpy(&info, pData, sizeof info);
    std::lock_guard<std::mutex> g(g_progress.lock);
    if (std::memcmp(&info.taskId, &g_progress.taskId, sizeof(GUID)) != 0) return 0;
    g_progress.info = info;
    g_progress.bNew = true;
    return 0;
}

bool TakeProgress(_QM_PROGRESS_INFO* pOut) {
    std::lock_guard<std::mutex> g(g_progress.lock);
    if (!g_progress.bNew) return false;
    *pOut = g_progress.info;
    g_progress.bNew = false;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional.
bool ParseGuid(std::string text, GUID* pOut) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36) return false;
    BYTE bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i++] != '-') return false;
            continue;
        }
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<BYTE>(hi << 4 | lo);
        i += 2;
    }
    // The first three groups are little-endian numbers.
    pOut->Data1 = DWORD{bytes[0]} << 24 | DWORD{bytes[1]} << 16 | DWORD{bytes[2]} << 8 | bytes[3];
    pOut->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    pOut->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    std::memcpy(pOut->Data4, bytes + 8, 8);
    return true;
}

// The task an id or a row names, from the manager's list.
DWORD FindTask(IScheduleManager* pManager, const std::string& task, StepPrinter& out,
               GUID* pId) {
    DWORD dwCount = 0;
    DWORD dwCode = pManager->GetTaskList(nullptr, &dwCount, 0);
    if (dwCode == kCountOnly) dwCode = 0;
    if (DWORD c = out.Step("GetTaskList (count)", dwCode)) return c;
    std::vector<_UI_TASK_INFO> tasks(dwCount ? dwCount : 1);
    if (dwCount) {
        DWORD dwRoom = dwCount;
        if (DWORD c = out.Step("GetTaskList", pManager->GetTaskList(tasks.data(), &dwRoom, 0)))
            return c;
    }
    GUID id{};
    if (ParseGuid(task, &id)) {
        *pId = id;
        return 0;
    }
    // A row: digits only, from 1.
    DWORD dwRow = 0;
    bool bDigits = !task.empty() && task.size() <= 6;
    for (char c : task) bDigits = bDigits && c >= '0' && c <= '9';
    if (bDigits) dwRow = static_cast<DWORD>(std::stoul(task));
    if (!bDigits || dwRow == 0 || dwRow > dwCount)
        return out.Step("task " + task, QMMakeResult(0, QMERR_TASK_NOT_FOUND));
    *pId = tasks[dwRow - 1].taskId;
    return 0;
}

// Runs the task and follows it: the watcher loops' progress records until
// the task no longer shows as running; its last result.
DWORD RunAndFollow(IScheduleManager* pManager, const GUID& id, const HostTaskActionOptions& o,
                   StepPrinter& out) {
    {
        std::lock_guard<std::mutex> g(g_progress.lock);
        g_progress.taskId = id;
        g_progress.bNew = false;
    }
    pManager->SetCallBack(&ProgressCallback);
    if (DWORD c = out.Step("RunTask", pManager->RunTask(&id, o.dwMode))) return c;
    if (DWORD c = out.Step("StartMonitor", pManager->StartMonitor(0))) return c;
    for (;;) {
        _QM_PROGRESS_INFO info;
        if (TakeProgress(&info)) out.Progress(info);
        _UI_TASK_INFO task{};
        // Shown only when it fails: it is asked every interval.
        const DWORD dwListed = pManager->GetTask(&id, &task);
        if (dwListed != 0) return out.Step("GetTask", dwListed);
        if (task.dwState != QM_UI_TASK_RUNNING) {
            if (TakeProgress(&info)) out.Progress(info);
            return task.dwLastResult;
        }
        if (o.dwIntervalMs) Sleep(o.dwIntervalMs);
    }
}

}  // namespace

bool IsTaskAction(const std::string& action) {
    for (const char* name : {"run", "enable", "disable", "delete", "cancel"})
        if (action == name) return true;
    return false;
}

DWORD RunTaskActionRoad(CHostSession& session, const HostTaskActionOptions& o) {
    StepPrinter out(session, "tasks " + o.action, o.bJson);
    DWORD dwResult = 0;
    auto* pManager = MakeFeature<IScheduleManager>(session, out, dwResult);
    if (!pManager) return dwResult;
    GUID id{};
    dwResult = FindTask(pManager, o.task, out, &id);
    if (dwResult == 0) {
        if (o.action == "run")
            dwResult = RunAndFollow(pManager, id, o, out);
        else if (o.action == "enable" || o.action == "disable")
            dwResult = pManager->EnableTask(&id, o.action == "enable");
        else if (o.action == "delete")
            dwResult = pManager->DeleteTask(&id, 0);
        else
            dwResult = pManager->CancelTask(&id);
    }
    std::string json = ",\"taskId\":" + JsonString(GuidText(id));
    if (dwResult == 0 && o.action != "run") {
        // The task as the manager now lists it.
        _UI_TASK_INFO task{};
        const DWORD dwListed = pManager->GetTask(&id, &task);
        if (dwListed == 0) {
            const DWORD dwDisabled = task.dwDisabled, dwState = task.dwState;
            out.Info(FormatNarrowString("%s disabled %u state %u", GuidText(id).c_str(),
                                        dwDisabled, dwState));
            json += FormatNarrowString(",\"listed\":true,\"disabled\":%u,\"state\":%u",
                                       dwDisabled, dwState);
        } else {
            out.Info(GuidText(id) + " no longer listed");
            json += ",\"listed\":false";
        }
    }
    pManager->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}
