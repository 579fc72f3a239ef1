#include "RescueMediaRoad.h"

#include <csignal>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "IUIEmergencyWinPE.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kProgressMsgId = 1;

volatile std::sig_atomic_t g_bInterrupted = 0;
void OnInterrupt(int) {
    g_bInterrupted = 1;
}

// The last progress packet the builder posted.
struct ProgressMailbox {
    std::mutex lock;
    std::condition_variable arrived;
    bool bNew = false;
    _QM_PROGRESS_INFO info{};
};
ProgressMailbox g_mailbox;

DWORD ProgressCallback(void*, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    if (dwMsgId != kProgressMsgId || !pData || dwSize != 8 + sizeof(_QM_PROGRESS_INFO)) return 0;
    {
        std::lock_guard<std::mutex> g(g_mailbox.lock);
        std::memcpy(&g_mailbox.info, static_cast<const BYTE*>(pData) + 8, sizeof g_mailbox.info);
        g_mailbox.bNew = true;
    }
    g_mailbox.arrived.notify_all();
    return 0;
}

// One progress query and its record, once posted.
DWORD QueryOnce(IUIEmergencyWinPE* pBuilder, StepPrinter& out, _QM_PROGRESS_INFO* pInfo) {
    _QM_PROGRESS_INFO unused{};
    GUID id{};
    if (DWORD c = out.Step("GetProgressInfo",
                           pBuilder->GetProgressInfo(id, unused, 0, kProgressMsgId, nullptr)))
        return c;
    std::unique_lock<std::mutex> g(g_mailbox.lock);
    g_mailbox.arrived.wait(g, [] { return g_mailbox.bNew; });
    g_mailbox.bNew = false;
    *pInfo = g_mailbox.info;
    return 0;
}

// Queries progress until a finished record; a Ctrl-C cancels once.
DWORD Follow(IUIEmergencyWinPE* pBuilder, StepPrinter& out) {
    bool bCancelSent = false;
    for (;;) {
        if (g_bInterrupted && !bCancelSent) {
            bCancelSent = true;
            out.Step("CancelTask", pBuilder->CancelTask(nullptr, 0, 0, nullptr));
        }
        _QM_PROGRESS_INFO info{};
        if (DWORD c = QueryOnce(pBuilder, out, &info)) return c;
        out.Progress(info);
        if (info.dwState == QM_PROGRESS_FINISHED) return info.dwResult;
    }
}

}  // namespace

DWORD RunRescueMediaRoad(CHostSession& session, const HostRescueMediaOptions& o) {
    StepPrinter out(session, "rescue-media", o.bJson);
    DWORD dwResult = 0;
    IUIEmergencyWinPE* pBuilder = MakeFeature<IUIEmergencyWinPE>(session, out, dwResult);
    if (!pBuilder) return dwResult;
    pBuilder->SetCallBack(&ProgressCallback);
    _UI_WINPE_SETTINGS settings{};
    settings.dwPackageMode = 0;
    settings.cMedia = QM_WINPE_MEDIA_ISO;
    if (!o.iso.empty()) {
        const std::u16string dest = Utf8ToWide(LinuxToWindowsPath(o.iso));
        std::memcpy(settings.szDestination, dest.data(),
                    std::min(dest.size(), QM_WINPE_DEST_CHARS - 1) * sizeof(WCHAR));
        out.Info("iso " + o.iso);
    }
    pBuilder->SetParameters(session.Root(), &settings, nullptr, nullptr);
    pBuilder->SetExportMode(o.bNoExport ? 0 : 1);
    pBuilder->SetWaitProgressReader(o.bWaitReader ? 1 : 0);
    g_bInterrupted = 0;
    auto previous = std::signal(SIGINT, &OnInterrupt);
    dwResult = out.Step("Execute", pBuilder->Execute(0, 0, nullptr));
    if (dwResult == 0) {
        dwResult = Follow(pBuilder, out);
        // A run that waits for the reader ends only after a later record.
        _QM_PROGRESS_INFO info{};
        while (WaitForSingleObject(pBuilder->GetDoneEvent(), 0) != WAIT_OBJECT_0 &&
               QueryOnce(pBuilder, out, &info) == 0) {
        }
    }
    pBuilder->WaitForAllThreadExit();
    std::signal(SIGINT, previous);
    pBuilder->Release();
    out.FinalResult(dwResult);
    return dwResult;
}
