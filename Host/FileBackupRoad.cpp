#include "FileBackupRoad.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "FileSelectionBlob.h"
#include "HostJson.h"
#include "HostJsonBuf.h"
#include "IUIFileBackup.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "StepPrinter.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kNewTask = 0;
constexpr DWORD kStoredTask = 1;
constexpr DWORD kLocalKind = 1;
constexpr DWORD kNetworkKind = 2;
constexpr DWORD kSizeTag = 1;
constexpr auto kSizeWait = std::chrono::seconds(60);

// The size message, as the object's callback gets it.
struct SizeAnswer {
    std::mutex lock;
    std::condition_variable arrived;
    bool bArrived = false;
    UINT64 u64Size = 0;
    DWORD dwTag = 0;
};

DWORD SizeCallback(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    auto* pAnswer = static_cast<SizeAnswer*>(lpContext);
    if (dwMsgId != QM_MSG_BACKUP_SIZE || !pAnswer) return 0;
    _QM_BACKUP_SIZE_MSG message{};
    if (pData && dwSize >= sizeof message) std::memcpy(&message, pData, sizeof message);
    std::lock_guard<std::mutex> g(pAnswer->lock);
    pAnswer->u64Size = message.u64Size;
    pAnswer->dwTag = message.dwTag;
    pAnswer->bArrived = true;
    pAnswer->arrived.notify_all();
    return 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size of the selection, computed by the back end in the background.
DWORD ShowSize(IUIFileBackup* pBackup, StepPrinter& out, bool bJson) {
    SizeAnswer answer;
    const DWORD dwCode = pBackup->CalcBackupSize(reinterpret_cast<UINT64>(&answer), kSizeTag, 0);
    if (DWORD c = out.Step("CalcBackupSize", dwCode)) return c;
    std::unique_lock<std::mutex> g(answer.lock);
    if (!answer.arrived.wait_for(g, kSizeWait, [&] { return answer.bArrived; }))
        return out.Step("size", QMMakeResult(0, QMERR_FAILED));
    if (bJson)
        std::printf("{\"step\":\"size\",\"bytes\":%llu}\n",
                    static_cast<unsigned long long>(answer.u64Size));
    else
        out.Info(
            FormatNarrowString("size %llu bytes", static_cast<unsigned long long>(answer.u64Size)));
    std::fflush(stdout);
    return 0;
}

// A new task up to Execute: 0 when the back end took it.
DWORD StartNewTask(IUIFileBackup* pBackup, const HostFileBackupOptions& o, StepPrinter& out) {
    const std::u16string name = Utf8ToWide(o.name);
    if (DWORD c = out.Step("SetTaskNameAndMode",
                           pBackup->SetTaskNameAndMode(name.c_str(), nullptr, kNewTask, 1,
                                                       kVersionStamp, 0, nullptr)))
        return c;
    _UI_BACKUP_OPTION option{};
    if (DWORD c = out.Step("GetDefaultBackupOption",
                           pBackup->GetDefaultBackupOption(option, kVersionStamp, 0, nullptr)))
        return c;
    option.dwGroupOwn = 0;
    option.pExcludeList = nullptr;
    if (DWORD c = out.Step("SetBackupOption", pBackup->SetBackupOption(&option))) return c;
    const std::u16string dest = Utf8ToWide(o.dest);
    const bool bNetwork = dest.size() > 2 && dest[0] == u'\\' && dest[1] == u'\\';
    if (DWORD c = out.Step("SetImageLocation",
                           pBackup->SetImageLocation(dest.c_str(), nullptr, nullptr,
                                                     bNetwork ? kNetworkKind : kLocalKind)))
        return c;
    WCHAR szPath[MAX_PATH] = {};
    if (pBackup->GetImagePath(szPath) == 0) out.Image(WideToUtf8(WideView(szPath)));
    std::vector<std::u16string> paths;
    for (const std::string& source : o.sources) paths.push_back(Utf8ToWide(source));
    const std::vector<uint8_t> blob = BuildFileSelectionBlob(paths);
    const DWORD dwSet =
        blob.empty() ? QMMakeResult(0, QMERR_INVALID)
                     : pBackup->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size()));
    if (DWORD c = out.Step("SetSelectionBlob", dwSet)) return c;
    if (o.bSize) {
        if (DWORD c = ShowSize(pBackup, out, o.bJson)) return c;
    }
    return out.Step("Execute", pBackup->Execute(kVersionStamp, 0, nullptr));
}

// Follows the task until the back end has finished it: its result.
DWORD FollowTask(IUIFileBackup* pBackup, const GUID& taskId, const HostFileBackupOptions& o,
                 StepPrinter& out) {
    for (;;) {
        _QM_PROGRESS_INFO progress{};
        const DWORD dwCode = pBackup->GetProgressInfo(taskId, progress, kVersionStamp, 0, nullptr);
        if (!QMSucceeded(dwCode)) return out.Step("GetProgressInfo", dwCode);
        out.Progress(progress);
        if (progress.dwState == QM_PROGRESS_FINISHED) return progress.dwResult;
        if (o.dwIntervalMs) Sleep(o.dwIntervalMs);
    }
}

}  // namespace

bool ParseHostGuid(const std::string& text, GUID& out) {
    std::string t = text;
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        const int hi = HexDigit(t[i]), lo = i + 1 < t.size() ? HexDigit(t[i + 1]) : -1;
        if (hi < 0 || lo < 0 || n >= sizeof bytes) return false;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    if (n != sizeof bytes) return false;
    out.Data1 =
        (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    out.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(out.Data4, bytes + 8, 8);
    return true;
}

DWORD RunStoredTaskSteps(IUICommon* pObject, IUIBackup* pBackup, const std::string& task,
                         StepPrinter& out, GUID& taskId) {
    if (!ParseHostGuid(task, taskId)) return out.Step("task id", QMMakeResult(0, QMERR_INVALID));
    if (DWORD c = out.Step("SetTaskNameAndMode",
                           pBackup->SetTaskNameAndMode(u"", &taskId, kStoredTask, 0,
                                                       kVersionStamp, 0, nullptr)))
        return c;
    return out.Step("Execute", pObject->Execute(kVersionStamp, 0, nullptr));
}

DWORD NewTaskIdStep(IUICommon* pObject, StepPrinter& out, GUID& taskId) {
    _QM_TASK_INFO_ task{};
    const DWORD dwCode = out.Step("FillTaskInfo", pObject->FillTaskInfo(&task));
    if (dwCode == 0) std::memcpy(&taskId, &task, sizeof taskId);
    std::memset(&task, 0, sizeof task);
    return dwCode;
}

DWORD CommentAndScheduleSteps(IUIBackup* pBackup, const std::string* pComment,
                              const std::string* pSchedule, StepPrinter& out) {
    if (pComment) {
        const std::u16string comment = Utf8ToWide(*pComment);
        if (DWORD c = out.Step("SetComment", pBackup->SetComment(comment.c_str()))) return c;
    }
    if (pSchedule) {
        auto* pJson = new CHostJsonBuf();
        pJson->SetString(Utf8ToWide(*pSchedule).c_str());
        const DWORD code = pBackup->SetScheduleJson(pJson);
        pJson->Release();
        if (DWORD c = out.Step("SetScheduleJson", code)) return c;
    }
    return 0;
}

DWORD RunFileBackupRoad(CHostSession& session, const HostFileBackupOptions& o) {
    StepPrinter out(session, o.road, o.bJson);
    void* pObject = nullptr;
    DWORD dwResult = session.Root()->CreateObject(o.dwObjectType, &pObject);
    if (out.Step("CreateObject", dwResult) || !pObject) {
        dwResult = dwResult ? dwResult : QMMakeResult(0, QMERR_NO_CREATOR);
        out.Final(dwResult, GUID{}, false);
        return dwResult;
    }
    auto* pBackup = static_cast<IUIFileBackup*>(pObject);
    pBackup->SetCallBack(&SizeCallback);
    GUID taskId{};
    bool bHaveTask = false;
    if (o.bTask) {
        dwResult = RunStoredTaskSteps(pBackup, pBackup, o.task, out, taskId);
    } else {
        dwResult = StartNewTask(pBackup, o, out);
        if (dwResult == 0) dwResult = NewTaskIdStep(pBackup, out, taskId);
    }
    bHaveTask = dwResult == 0;
    if (bHaveTask) {
        out.Info("task " + GuidText(taskId));
        dwResult = FollowTask(pBackup, taskId, o, out);
    }
    pBackup->WaitForAllThreadExit();
    pBackup->Release();
    out.Final(dwResult, taskId, bHaveTask);
    return dwResult;
}
