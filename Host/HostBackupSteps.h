// What the host's backup roads share: the size message (4672) of a backup
// object's background calculation as they wait for it (the object's GUI
// callback is SizeCallback with a SizeAnswer as the calculation's context),
// the name, default options and destination of a new task, and the run of a
// stored or new task followed to its end. Used from the host's main thread
// (and SizeCallback from the object's size thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "FileBackupRoad.h"
#include "IUIBackup.h"
#include "IUIImageOperation.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "StepPrinter.h"
#include "TaskInfo.h"

struct SizeAnswer {
    std::mutex lock;
    std::condition_variable arrived;
    bool bArrived = false;
    UINT64 u64Size = 0;
    DWORD dwTag = 0;
};

// The size answer of the host's run (one calculation a run). It lives to
// the end of the process: after a wait that gave up, the object's size
// thread may still post into it until the road releases the object.
inline SizeAnswer& TheSizeAnswer() {
    static SizeAnswer answer;
    return answer;
}

inline DWORD SizeCallback(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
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

// Waits (at most a minute of the platform clock, so that a fake clock ends
// the wait of a calculation the back end refused) for the size and prints
// it: 0, or the failing step's code.
inline DWORD PrintArrivedSize(SizeAnswer& answer, StepPrinter& out, bool bJson) {
    constexpr UINT64 kWaitMs = 60000;
    constexpr DWORD kStepMs = 100;
    const UINT64 u64Start = GetTickCount64();
    std::unique_lock<std::mutex> g(answer.lock);
    while (!answer.arrived.wait_for(g, std::chrono::milliseconds(1),
                                    [&] { return answer.bArrived; })) {
        if (GetTickCount64() - u64Start >= kWaitMs)
            return out.Step("size", QMMakeResult(0, QMERR_FAILED));
        g.unlock();
        Sleep(kStepMs);
        g.lock();
    }
    if (bJson)
        std::printf("{\"step\":\"size\",\"bytes\":%llu}\n",
                    static_cast<unsigned long long>(answer.u64Size));
    else
        out.Info(
            FormatNarrowString("size %llu bytes", static_cast<unsigned long long>(answer.u64Size)));
    std::fflush(stdout);
    return 0;
}

// A new task's name (mode 0), the back end's default options and the
// destination folder (a network one when it begins with "\\"), the image
// file printed: 0, or the failing step's code.
template <class B>
DWORD SetNewTaskDestination(B* p, const std::string& name, const std::string& dest,
                            StepPrinter& out) {
    constexpr DWORD kStamp = 6000000, kLocalKind = 1, kNetworkKind = 2;
    const std::u16string wideName = Utf8ToWide(name);
    if (DWORD c = out.Step("SetTaskNameAndMode",
                           p->SetTaskNameAndMode(wideName.c_str(), nullptr, 0, 1, kStamp, 0,
                                                 nullptr)))
        return c;
    _UI_BACKUP_OPTION option{};
    if (DWORD c = out.Step("GetDefaultBackupOption",
                           p->GetDefaultBackupOption(option, kStamp, 0, nullptr)))
        return c;
    option.dwGroupOwn = 0;
    option.pExcludeList = nullptr;
    if (DWORD c = out.Step("SetBackupOption", p->SetBackupOption(&option))) return c;
    const std::u16string wideDest = Utf8ToWide(dest);
    const bool bNetwork = wideDest.size() > 2 && wideDest[0] == u'\\' && wideDest[1] == u'\\';
    if (DWORD c = out.Step("SetImageLocation",
                           p->SetImageLocation(wideDest.c_str(), nullptr, nullptr,
                                               bNetwork ? kNetworkKind : kLocalKind)))
        return c;
    WCHAR szPath[MAX_PATH] = {};
    if (p->GetImagePath(szPath) == 0) out.Image(WideToUtf8(WideView(szPath)));
    return 0;
}

// Runs the stored task of `task` (mode 1) or, without one, a new task up to
// its start (`startNew`, 0 when the back end took it, the task id then read
// from the summary), then follows it to its end every `dwIntervalMs`; prints
// the final result. The summary also holds the passwords, which stay here.
template <class B, class StartNew>
DWORD RunBackupTask(B* p, bool bTask, const std::string& task, DWORD dwIntervalMs,
                    StepPrinter& out, StartNew startNew) {
    GUID taskId{};
    DWORD dwResult = 0;
    if (bTask) {
        dwResult = RunStoredTaskSteps(p, p, task, out, taskId);
    } else {
        dwResult = startNew();
        if (dwResult == 0) dwResult = NewTaskIdStep(p, out, taskId);
    }
    const bool bHaveTask = dwResult == 0;
    if (bHaveTask) {
        out.Info("task " + GuidText(taskId));
        dwResult = FollowProgress(p, taskId, dwIntervalMs, out);
    }
    out.Final(dwResult, taskId, bHaveTask);
    return dwResult;
}
