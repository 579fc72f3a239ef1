#include "TaskActionRoad.h"

#include "HostListRoom.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "IConvertFileToVirtualDiskFile.h"
#include "IConvertTaskToSchedule.h"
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
        dwCount = std::min(dwCount, dwRoom);  // the rows written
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

// Whether a progress record says more than the one before: its elapsed
// time alone moves with the clock.
bool ProgressMoved(const _QM_PROGRESS_INFO& before, const _QM_PROGRESS_INFO& now) {
    return before.dwPercent != now.dwPercent || before.dwSecondPercent != now.dwSecondPercent ||
           before.u64Size != now.u64Size || before.dwResult != now.dwResult ||
           before.dwState != now.dwState;
}

// Runs the task and follows it: the watcher loops' progress records until
// the task no longer shows as running; its last result. A task whose
// progress stands still for the time allowed (on the platform clock), over
// a few of the watcher's records, is no longer followed: the back end may
// list it running for ever. Counting records too keeps a clock that runs
// fast (a test's) from ending a run whose records still move.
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
    const UINT64 u64Allowed = UINT64{o.dwTimeoutSeconds} * 1000;
    constexpr DWORD kStillRecords = 3;
    UINT64 u64Moved = GetTickCount64();
    DWORD dwStill = 0;  // records since the last that moved
    _QM_PROGRESS_INFO last{};
    bool bSeen = false;
    for (;;) {
        _QM_PROGRESS_INFO info;
        if (TakeProgress(&info)) {
            out.Progress(info);
            if (!bSeen || ProgressMoved(last, info)) {
                u64Moved = GetTickCount64();
                dwStill = 0;
            } else if (dwStill < kStillRecords) {
                ++dwStill;
            }
            last = info;
            bSeen = true;
        }
        _UI_TASK_INFO task{};
        // Shown only when it fails: it is asked every interval.
        const DWORD dwListed = pManager->GetTask(&id, &task);
        if (dwListed != 0) return out.Step("GetTask", dwListed);
        if (task.dwState != QM_UI_TASK_RUNNING) {
            if (TakeProgress(&info)) out.Progress(info);
            return task.dwLastResult;
        }
        if (dwStill >= kStillRecords && GetTickCount64() - u64Moved >= u64Allowed)
            return out.Step("Follow", QMMakeResult(0, QMERR_TASK_STILL_RUNNING));
        if (o.dwIntervalMs) Sleep(o.dwIntervalMs);
    }
}

// A text field of the GUI's entries, read within it.
std::string FieldText(const WCHAR* p, size_t n) {
    return WideToUtf8(std::u16string_view(p, WideLengthBounded(p, n)));
}

// The task's runs: start, end and success, in the order they ran.
DWORD ShowHistory(IScheduleManager* pManager, const GUID& id, StepPrinter& out,
                  std::string& json) {
    // The history slot counts only into a buffer: ask with room, and again
    // with the number it gives when that was too little.
    std::vector<TASK_HISTORY_ENTRY> runs(16);
    DWORD dwCount = static_cast<DWORD>(runs.size());
    DWORD dwCode = pManager->GetShceduleHistory(&id, runs.data(), &dwCount);
    if (QMErrorNumber(dwCode) == QMERR_ENTRY_LIST_ROOM && dwCount > runs.size()) {
        runs.resize(dwCount);
        dwCode = pManager->GetShceduleHistory(&id, runs.data(), &dwCount);
    }
    if (DWORD c = out.Step("GetShceduleHistory", dwCode)) return c;
    runs.resize(std::min<size_t>(dwCount, runs.size()));
    json += ",\"runs\":[";
    for (size_t i = 0; i < runs.size(); ++i) {
        const UINT64 u64Start = runs[i].u64Start, u64End = runs[i].u64End;
        const DWORD dwSuccess = runs[i].dwSuccess;
        out.Info(FormatNarrowString("run %u: start %llu end %llu success %u",
                                    static_cast<unsigned>(i + 1),
                                    static_cast<unsigned long long>(u64Start),
                                    static_cast<unsigned long long>(u64End), dwSuccess));
        json += FormatNarrowString("%s{\"start\":%llu,\"end\":%llu,\"success\":%u}",
                                   i ? "," : "", static_cast<unsigned long long>(u64Start),
                                   static_cast<unsigned long long>(u64End), dwSuccess);
    }
    json += "]";
    if (runs.empty()) out.Info("no runs");
    return 0;
}

// The task's image files (one per version), or the files of one version.
DWORD ShowImages(IScheduleManager* pManager, const GUID& id, const HostTaskActionOptions& o,
                 StepPrinter& out, std::string& json) {
    TASK_IMAGE_FILE_ENTRY key{};
    key.dwVersionKey = o.dwVersionKey;
    const char* step = o.bVersion ? "GetTaskImageVersions" : "GetTaskImageFiles";
    auto Ask = [&](TASK_IMAGE_FILE_ENTRY* pEntries, DWORD* pCount) {
        return o.bVersion ? pManager->GetTaskImageVersions(&id, &key, pEntries, pCount)
                          : pManager->GetTaskImageFiles(&id, pEntries, pCount);
    };
    DWORD dwCount = 0;
    DWORD dwCode = Ask(nullptr, &dwCount);
    if (QMErrorNumber(dwCode) == QMERR_ENTRY_LIST_ROOM) dwCode = 0;
    if (DWORD c = out.Step(std::string(step) + " (count)", dwCode)) return c;
    std::vector<TASK_IMAGE_FILE_ENTRY> files(dwCount ? HostListRoom(dwCount) : 1);
    if (dwCount) {
        dwCount = static_cast<DWORD>(files.size());
        dwCode = Ask(files.data(), &dwCount);
        if (DWORD c = out.Step(step, dwCode)) return c;
    }
    files.resize(std::min<size_t>(dwCount, files.size()));
    json += ",\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        const TASK_IMAGE_FILE_ENTRY& f = files[i];
        const std::string name = FieldText(f.szFileName, QM_TASK_FILE_NAME_CHARS);
        const UINT64 u64Size = f.u64Size;
        const DWORD dwKind = f.dwKind, dwKey = f.dwVersionKey;
        if (o.bVersion) {
            out.Info(FormatNarrowString("%s size %llu", name.c_str(),
                                        static_cast<unsigned long long>(u64Size)));
            json += FormatNarrowString("%s{\"name\":%s,\"size\":%llu}", i ? "," : "",
                                       JsonString(name).c_str(),
                                       static_cast<unsigned long long>(u64Size));
            continue;
        }
        const std::string folder = FieldText(f.szFolder, QM_TASK_FILE_NAME_CHARS);
        out.Info(FormatNarrowString("%s kind %u size %llu version %u folder %s", name.c_str(),
                                    dwKind, static_cast<unsigned long long>(u64Size), dwKey,
                                    folder.c_str()));
        json += FormatNarrowString(
            "%s{\"name\":%s,\"kind\":%u,\"size\":%llu,\"version\":%u,\"folder\":%s}",
            i ? "," : "", JsonString(name).c_str(), dwKind,
            static_cast<unsigned long long>(u64Size), dwKey, JsonString(folder).c_str());
    }
    json += "]";
    if (files.empty()) out.Info("no files");
    return 0;
}

// The backup of the task (or the image of o.image) converted into
// virtual-disk files: its image files listed, the version chosen (the
// newest key unless given), the target, the option, Execute and its
// progress to the end.
DWORD ConvertToVirtualDisk(IScheduleManager* pManager, const GUID& id,
                           const HostTaskActionOptions& o, StepPrinter& out, std::string& json) {
    IConvertFileToVirtualDiskFile* pConvert = nullptr;
    DWORD dwCode = 0;
    if (o.image.empty()) {
        dwCode = out.Step("CreateConvertToVirtualDiskForTask",
                          pManager->CreateConvertToVirtualDiskForTask(&id, &pConvert));
    } else {
        const std::u16string image = Utf8ToWide(o.image);
        dwCode = out.Step("CreateConvertToVirtualDisk",
                          pManager->CreateConvertToVirtualDisk(&id, image.c_str(), nullptr,
                                                               &pConvert));
        out.Image(o.image);
    }
    if (dwCode) return dwCode;
    DWORD dwCount = 0;
    dwCode = out.Step("GetEntries (count)", pConvert->GetEntries(nullptr, &dwCount));
    std::vector<TASK_IMAGE_FILE_ENTRY> entries(dwCount ? dwCount : 1);
    if (!dwCode && dwCount) dwCode = out.Step("GetEntries", pConvert->GetEntries(entries.data(), &dwCount));
    entries.resize(std::min<size_t>(dwCount, entries.size()));
    DWORD dwKey = o.bVersion ? o.dwVersionKey : 0;
    bool bFound = false;
    for (const TASK_IMAGE_FILE_ENTRY& e : entries) {
        const DWORD dwEntryKey = e.dwVersionKey;
        if (o.bVersion ? dwEntryKey != dwKey : bFound && dwEntryKey <= dwKey) continue;
        dwKey = dwEntryKey;
        bFound = true;
    }
    if (!dwCode && !bFound)
        dwCode = out.Step(o.bVersion ? FormatNarrowString("version %u", dwKey) : "no image file",
                          QM_ERROR(QMERR_NO_SELECTED_ENTRY));
    if (!dwCode) {
        out.Info(FormatNarrowString("version %u", dwKey));
        dwCode = out.Step("SelectEntry", pConvert->SelectEntry(dwKey));
    }
    const std::u16string dest = Utf8ToWide(o.dest), user = Utf8ToWide(o.user);
    std::u16string password = Utf8ToWide(o.password);
    if (!dwCode)
        dwCode = out.Step("SetTarget", pConvert->SetTarget(dest.c_str(),
                                                           o.bUser ? user.c_str() : nullptr,
                                                           o.bUser ? password.c_str() : nullptr));
    std::fill(password.begin(), password.end(), u'\0');
    if (!dwCode && o.bOption) dwCode = out.Step("SetOption", pConvert->SetOption(o.dwOption));
    if (!dwCode) dwCode = out.Step("Execute", pConvert->Execute(6000000, 0, nullptr));
    if (!dwCode) dwCode = FollowProgress(pConvert, GUID{}, o.dwIntervalMs, out);
    pConvert->Release();
    json += FormatNarrowString(",\"version\":%u,\"dest\":", dwKey) + JsonString(o.dest);
    return dwCode;
}

// The task as the manager lists it handed to the conversion object (id 32),
// which has the back end store it as a scheduled task; then the manager's
// list is loaded again, so the task shows as the back end now keeps it.
DWORD ConvertToSchedule(CHostSession& session, IScheduleManager* pManager, const GUID& id,
                        StepPrinter& out) {
    _UI_TASK_INFO task{};
    // The record carries the destination account's password.
    ScopedWipe<_UI_TASK_INFO> wipe(task);
    if (DWORD c = out.Step("GetTask", pManager->GetTask(&id, &task))) return c;
    void* pObject = nullptr;
    DWORD dwCode = session.Root()->CreateObject(IConvertTaskToSchedule::kTypeId, &pObject);
    if (DWORD c = out.Step("CreateObject", dwCode)) return c;
    auto* pConvert = static_cast<IConvertTaskToSchedule*>(pObject);
    dwCode = out.Step("ConvertTaskToSchedule", pConvert->ConvertTaskToSchedule(&task));
    pConvert->Release();
    if (dwCode) return dwCode;
    DWORD dwCount = 0;
    dwCode = pManager->GetTaskList(nullptr, &dwCount, 0);
    return out.Step("GetTaskList (count)", dwCode == kCountOnly ? 0 : dwCode);
}

}  // namespace

DWORD FindStoredTask(IScheduleManager* pManager, const std::string& task, StepPrinter& out,
                     GUID* pId) {
    return FindTask(pManager, task, out, pId);
}

bool IsTaskAction(const std::string& action) {
    for (const char* name :
         {"run", "enable", "disable", "delete", "cancel", "history", "images", "to-vm", "schedule"})
        if (action == name) return true;
    return false;
}

DWORD RunTaskActionRoad(CHostSession& session, const HostTaskActionOptions& o) {
    StepPrinter out(session, "tasks " + o.action, o.bJson);
    DWORD dwResult = 0;
    auto* pManager = MakeFeature<IScheduleManager>(session, out, dwResult);
    if (!pManager) return dwResult;
    GUID id{};
    std::string json;
    if (!o.image.empty()) {
        // An image by path: its GUID is given, no task is looked up.
        if (!ParseGuid(o.imageId, &id)) dwResult = out.Step("--id " + o.imageId, QM_ERROR(QMERR_BAD_ARGUMENT));
    } else {
        dwResult = FindTask(pManager, o.task, out, &id);
    }
    if (dwResult == 0) {
        if (o.action == "to-vm")
            dwResult = ConvertToVirtualDisk(pManager, id, o, out, json);
        else if (o.action == "run")
            dwResult = RunAndFollow(pManager, id, o, out);
        else if (o.action == "history")
            dwResult = ShowHistory(pManager, id, out, json);
        else if (o.action == "images")
            dwResult = ShowImages(pManager, id, o, out, json);
        else if (o.action == "enable" || o.action == "disable")
            dwResult = pManager->EnableTask(&id, o.action == "enable");
        else if (o.action == "delete")
            dwResult = pManager->DeleteTask(&id, 0);
        else if (o.action == "schedule")
            dwResult = ConvertToSchedule(session, pManager, id, out);
        else
            dwResult = pManager->CancelTask(&id);
    }
    json = ",\"taskId\":" + JsonString(GuidText(id)) + json;
    const bool bShows = o.action == "run" || o.action == "history" || o.action == "images" ||
                        o.action == "to-vm";
    if (dwResult == 0 && !bShows) {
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
