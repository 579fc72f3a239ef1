/*
 * Builds rescue media through a builder object, or with bCheck only asks which package the machine
 * needs. The options become a settings record and up to two accounts, which must be handed over
 * before Execute. Progress takes two paths: QueryOnce asks on the main thread, and the answer
 * arrives through ProgressCallback, which leaves it in a shared mailbox guarded by a lock. Follow
 * repeats this until a finished record and passes a Ctrl-C on as a cancel request.
 */
#include "RescueMediaRoad.h"

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "ConsoleRoad.h"
#include "IUIEmergencyWinPE.h"
#include "HostShares.h"
#include "NetShares.h"
#include "UICommonRecords.h"
#include "StepPrinter.h"

namespace {

constexpr DWORD kProgressMsgId = 1;
constexpr auto kRecordWait = std::chrono::seconds(30);

// A signal handler may do very little, so it only sets this flag; Follow reads it between two
// queries and does the actual cancelling.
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
// One mailbox for the whole process, because the callback is a plain function; two runs at the
// same time would take each other's records.
ProgressMailbox g_mailbox;

DWORD ProgressCallback(void*, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    // A packet is 8 leading bytes followed by the record. The exact size test is what makes the
    // copy below stay within the packet.
    if (dwMsgId != kProgressMsgId || !pData || dwSize != 8 + sizeof(_QM_PROGRESS_INFO)) return 0;
    {
        std::lock_guard<std::mutex> g(g_mailbox.lock);
        std::memcpy(&g_mailbox.info, static_cast<const BYTE*>(pData) + 8, sizeof g_mailbox.info);
        g_mailbox.bNew = true;
    }
    // Sent after the lock is released, so the woken thread can take it at once.
    g_mailbox.arrived.notify_all();
    return 0;
}

// One progress query and its record, once posted.
DWORD QueryOnce(IUIEmergencyWinPE* pBuilder, StepPrinter& out, _QM_PROGRESS_INFO* pInfo) {
    // Only fills the parameter; the record that counts comes through the mailbox.
    _QM_PROGRESS_INFO unused{};
    GUID id{};
    if (DWORD c = out.Step("GetProgressInfo",
                           pBuilder->GetProgressInfo(id, unused, 0, kProgressMsgId, nullptr)))
        return c;
    std::unique_lock<std::mutex> g(g_mailbox.lock);
    // A record that never comes (none posted, or one of the wrong size)
    // ends the road instead of holding it.
    if (!g_mailbox.arrived.wait_for(g, kRecordWait, [] { return g_mailbox.bNew; })) {
        g.unlock();
        return out.Step("progress record", QM_ERROR(QMERR_FAILED));
    }
    // Consumes the record, so that the next query waits for a new one instead of reading this one
    // twice.
    g_mailbox.bNew = false;
    *pInfo = g_mailbox.info;
    return 0;
}

// Queries progress until a finished record; a Ctrl-C cancels once.
DWORD Follow(IUIEmergencyWinPE* pBuilder, StepPrinter& out) {
    bool bCancelSent = false;
    for (;;) {
        // Further Ctrl-Cs send nothing more. The loop goes on after the cancel, since the end and
        // its result still come from the finished record.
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

// Slots 29 and 33, and 30 with the name: which package this machine needs.
DWORD CheckPackage(IUIEmergencyWinPE* pBuilder, StepPrinter& out, const HostRescueMediaOptions& o) {
    DWORD dwCanBuild = 0;
    // A failing code does not stop the check: the OS kind and the name are still asked for, and
    // the code is returned at the end.
    const DWORD dwResult = out.Step("IsExistRescueKit", pBuilder->IsExistRescueKit(&dwCanBuild));
    const DWORD dwOsKind = pBuilder->GetOSKind();
    out.Info(FormatNarrowString("can build %u, OS kind %u", dwCanBuild, dwOsKind));
    std::string json = FormatNarrowString(",\"canBuild\":%u,\"osKind\":%u", dwCanBuild, dwOsKind);
    if (o.bCheckName) {
        const std::u16string name = Utf8ToWide(o.checkName);
        const DWORD dwFits = pBuilder->CheckPackageName(name.c_str());
        out.Info(FormatNarrowString("package name %s %s", o.checkName.c_str(),
                                    dwFits ? "fits" : "does not fit"));
        json += FormatNarrowString(",\"nameFits\":%u", dwFits);
    }
    out.FinalResult(dwResult, json);
    return dwResult;
}

}  // namespace

DWORD RunRescueMediaRoad(CHostSession& session, HostRescueMediaOptions& o) {
    StepPrinter out(session, o.bPreOs ? "preos" : "rescue-media", o.bJson);
    DWORD dwResult = 0;
    // The run's shares take the share account when one is given.
    const bool bShares = o.bShareUser ? AddRunShares(o.shares, o.shareUser, o.sharePassword, out)
                                      : AddRunShares(o.shares, o.packageUser, o.packagePassword, out);
    if (!bShares) {
        WipeSecret(o.packagePassword);
        WipeSecret(o.sharePassword);
        dwResult = QMMakeResult(0, QMERR_BAD_ARGUMENT);
        out.FinalResult(dwResult);
        return dwResult;
    }
    IUIEmergencyWinPE* pBuilder = MakeFeature<IUIEmergencyWinPE>(
        session, out, dwResult, o.bPreOs ? QM_PREOS_WIZARD_TYPE_ID : QM_WINPE_TYPE_ID);
    if (!pBuilder) {
        WipeSecret(o.packagePassword);
        WipeSecret(o.sharePassword);
        return dwResult;
    }
    if (o.bCheck) {
        dwResult = CheckPackage(pBuilder, out, o);
        pBuilder->WaitForAllThreadExit();
        pBuilder->Release();
        return dwResult;
    }
    // Must precede the first progress query, whose record can arrive only through this callback.
    pBuilder->SetCallBack(&ProgressCallback);
    _UI_WINPE_SETTINGS settings{};
    settings.dwPackageMode = o.dwPackageMode;
    settings.cMedia = QM_WINPE_MEDIA_ISO;
    if (!o.packageFile.empty()) {
        const std::string path =
            o.packageFile[0] == '/' ? LinuxToWindowsPath(o.packageFile) : o.packageFile;
        // At most one byte less than the field is copied, so the zeroed record keeps its
        // terminator.
        std::memcpy(settings.szPackagePath, path.data(),
                    std::min(path.size(), QM_WINPE_PACKAGE_PATH_BYTES - 1));
        out.Info("package " + path);
    }
    _UI_NET_ACCOUNT account{};
    ScopedWipe<_UI_NET_ACCOUNT> wipe(account);
    _UI_NET_ACCOUNT shareAccount{};
    ScopedWipe<_UI_NET_ACCOUNT> wipeShare(shareAccount);
    const bool bFits =
        PutText(account.szUserName, o.packageUser) && PutText(account.szPassword, o.packagePassword) &&
        PutText(shareAccount.szUserName, o.shareUser) &&
        PutText(shareAccount.szPassword, o.sharePassword);
    // The accounts now hold what is needed, so the strings are wiped before the fit is even looked
    // at; the two wipe guards cover the records.
    WipeSecret(o.packagePassword);
    WipeSecret(o.sharePassword);
    if (!bFits) {
        pBuilder->Release();
        dwResult = QMMakeResult(0, QMERR_ACCOUNT_TOO_LONG);
        out.FinalResult(dwResult);
        return dwResult;
    }
    if (!o.iso.empty()) {
        // rfind with position 0 tests only the start of the text. \\nas\iso\r.iso is kept as it
        // is, while /srv/r.iso is converted.
        const bool bUnc = o.iso.rfind("\\\\", 0) == 0;
        const std::u16string dest = Utf8ToWide(bUnc ? o.iso : LinuxToWindowsPath(o.iso));
        // The limit is counted in characters and memcpy counts bytes, hence the factor.
        std::memcpy(settings.szDestination, dest.data(),
                    std::min(dest.size(), QM_WINPE_DEST_CHARS - 1) * sizeof(WCHAR));
        out.Info("iso " + o.iso);
    }
    // Replaces the ISO medium set above; when both flags are set, USB wins.
    if (o.bUsb || o.bCd) {
        settings.cMedia = o.bUsb ? QM_WINPE_MEDIA_USB : QM_WINPE_MEDIA_OPTICAL;
        settings.dwDeviceNumber = o.dwDevice;
        out.Info(FormatNarrowString("%s drive %u", o.bUsb ? "usb" : "cd", o.dwDevice));
    }
    // The flags decide, not the texts: an account that was not given is passed as null rather than
    // as an empty record.
    pBuilder->SetParameters(session.Root(), &settings, o.bShareUser ? &shareAccount : nullptr,
                            o.bPackageUser ? &account : nullptr);
    if (o.bMatchBitness) {
        pBuilder->CheckIsoImage(1);
        out.Info("the image matches this machine's bitness");
    }
    for (size_t i = 0; i < o.drivers.size(); ++i) {
        const std::string& d = o.drivers[i];
        const std::string path = d[0] == '/' ? LinuxToWindowsPath(d) : d;
        const std::u16string wide = Utf8ToWide(path);
        // The first path is marked 1 and the later ones 0, so three drivers are sent as 1, 0, 0.
        pBuilder->AddDriverPath(i == 0 ? 1 : 0, wide.c_str());
        out.Info("driver " + path);
    }
    if (!o.drivers.empty()) pBuilder->SetU32Option(1);
    pBuilder->SetExportMode(o.bNoExport ? 0 : 1);
    pBuilder->SetWaitProgressReader(o.bWaitReader ? 1 : 0);
    // Cleared before the handler goes in, so a Ctrl-C from an earlier run cannot cancel this one.
    g_bInterrupted = 0;
    auto previous = std::signal(SIGINT, &OnInterrupt);
    dwResult = out.Step("Execute", pBuilder->Execute(0, 0, nullptr));
    if (dwResult == 0) {
        dwResult = Follow(pBuilder, out);
        // A run that waits for the reader ends only after a later record.
        _QM_PROGRESS_INFO info{};
        // The zero timeout only polls the event; the waiting happens in QueryOnce. A failing query
        // ends the loop too, and the result from Follow stands either way.
        while (WaitForSingleObject(pBuilder->GetDoneEvent(), 0) != WAIT_OBJECT_0 &&
               QueryOnce(pBuilder, out, &info) == 0) {
        }
    }
    pBuilder->WaitForAllThreadExit();
    std::signal(SIGINT, previous);
    pBuilder->Release();
    // The rescue image the run made or kept.
    const std::string host = GetHostExecutablePath();
    // Keeps everything up to the last backslash: C:\kit\host.exe gives C:\kit\image.iso. Without a
    // backslash npos + 1 wraps to 0 and the bare file name remains.
    const std::string image = host.substr(0, host.rfind('\\') + 1) + "image.iso";
    std::string linux;
    std::error_code ec;
    // The error_code overload turns a missing file into false instead of an exception. dwResult is
    // not consulted, so an image left by an earlier run counts as well.
    const bool bImage =
        WindowsToLinuxPath(image, linux) && std::filesystem::is_regular_file(linux, ec);
    if (bImage) out.Info("rescue image " + image);
    out.FinalResult(dwResult, FormatNarrowString(",\"image\":%s", bImage ? "true" : "false"));
    return dwResult;
}
