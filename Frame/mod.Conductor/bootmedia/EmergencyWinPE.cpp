/*
 * Runs the making and writing of a rescue image as one queued job and reports on it to the GUI.
 * Execute claims the run, resets its state and queues ExecuteInThread, which copies the settings,
 * runs the steps of ExecuteTask, stores a failure and signals the done event. Progress queries are
 * queued calls of their own that read the shared percent, result and cancel flag. CancelTask sets
 * that flag, which is tested between the steps, and stops the download and the driver engine.
 * Notices and engine messages need the root object that SetParameters stores.
 */
#include "bootmedia/EmergencyWinPE.h"

#include <algorithm>
#include <cstring>

#include "Platform.h"
#include "RescueKitExports.h"
#include "bootmedia/EngineMessage.h"
#include "bootmedia/UsageEvent.h"
#include "frame/Conductor.h"
#include "frame/EngineLoader.h"
#include "frame/IniFile.h"

namespace {

constexpr const WCHAR* kArchKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const WCHAR* kCancelledKey = u"IDS_OPERATION_CANCELLED";
constexpr const WCHAR* kCancelledText = u"Current operation was cancelled by user.";
// 1000 steps of 100 ms let CancelTask wait up to about 100 seconds for a run to end.
constexpr DWORD kCancelWaitSteps = 1000;
constexpr DWORD kCancelWaitStepMs = 100;
constexpr DWORD kProgressPaceMs = 100;

// Whole seconds since system start, so elapsed times grow in steps of 1000 ms.
UINT64 NowSeconds() {
    return GetTickCount64() / 1000;
}

}  // namespace

// dst (MAX_PATH characters) = folder + tail; false, dst empty, when it does not fit.
bool JoinWinPEPath(WCHAR* pDst, const WCHAR* pFolder, std::u16string_view tail) {
    const size_t n = WideLengthBounded(pFolder, MAX_PATH);
    pDst[0] = 0;
    // The sum must stay below MAX_PATH to leave room for the terminator: with 260, a folder of 249
    // and a tail of 10 characters fit, 250 and 10 do not. An empty folder is refused, since the
    // tail alone would name a path at the drive's root.
    if (n == 0 || n + tail.size() >= MAX_PATH) return false;
    std::memcpy(pDst, pFolder, n * sizeof(WCHAR));
    std::memcpy(pDst + n, tail.data(), tail.size() * sizeof(WCHAR));
    pDst[n + tail.size()] = 0;
    return true;
}

CUIEmergencyWinPE::CUIEmergencyWinPE() {
    m_pfnLastReleaseHook = &CUIEmergencyWinPE::OnLastRelease;
    ProbeArm64();
    // The result is dropped, so the object also comes into being without some or all engines; code
    // that uses an engine pointer has to test it first.
    LoadEngines();
    InitIsoPaths();
    // Auto-reset and not signalled at first: one SetEvent releases one waiter, then the event
    // resets itself.
    m_hDoneEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CUIEmergencyWinPE::~CUIEmergencyWinPE() {
    if (m_lpBoot) m_lpBoot->Release();
    if (m_lpBootDriver) m_lpBootDriver->Release();
    if (m_lpPeMaker) m_lpPeMaker->Release();
    if (m_hDoneEvent) CloseHandle(m_hDoneEvent);
}

void CUIEmergencyWinPE::ProbeArm64() {
    WCHAR szArch[64] = {};
    DWORD cb = 0;
    m_bArm64 = false;
    // The first call only asks for the size in bytes. A missing value, or one larger than szArch,
    // leaves m_bArm64 false.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kArchKey, u"PROCESSOR_ARCHITECTURE", RRF_RT_REG_SZ,
                     nullptr, nullptr, &cb) != ERROR_SUCCESS ||
        cb > sizeof szArch)
        return;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kArchKey, u"PROCESSOR_ARCHITECTURE", RRF_RT_REG_SZ,
                     nullptr, szArch, &cb) != ERROR_SUCCESS)
        return;
    std::u16string_view text(szArch, WideLengthBounded(szArch, 64));
    constexpr std::u16string_view kArm64 = u"ARM64";
    m_bArm64 = text.size() == kArm64.size() &&
               std::equal(text.begin(), text.end(), kArm64.begin(), [](WCHAR a, WCHAR b) {
                   // Lower-case letters are raised by 32 before the comparison, so "arm64" matches
                   // as well.
                   return (a >= u'a' && a <= u'z' ? a - 32 : a) == b;
               });
}

DWORD CUIEmergencyWinPE::LoadEngines() {
    m_lpBoot = LoadEngineObject<IBoot>("Boot", QM_BOOT_OBJECT_ID);
    m_lpBootDriver = LoadEngineObject<IOperate>("BootDriver", QM_BOOTDRIVER_OBJECT_ID);
    m_lpPeMaker = LoadEngineObject<IPeMaker>("PeMaker", QM_PEMAKER_OBJECT_ID);
    // One missing engine ends the setup before the probes and the callback registration; the
    // engines that did load are kept until the destructor releases them.
    if (!m_lpBoot || !m_lpBootDriver || !m_lpPeMaker) return QM_ERROR(QMERR_NO_MEMORY);
    DWORD dwCanGrab = 0;
    DWORD r = QueryGrabLocal(&dwCanGrab);
    if (QMErrorNumber(r) != 0) return r;
    m_bCanGrabLocal.store(dwCanGrab);
    BYTE cUefi = 0;
    r = QueryEfiBootMode(&cUefi);
    if (QMErrorNumber(r) != 0) return r;
    m_bEfiMode = cUefi;
    // Version 6.0 and older count as not started by UEFI, whatever the probe said; 6.1 keeps the
    // probe's answer.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version) &&
        (version.dwMajorVersion < 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion == 0)))
        m_bEfiMode = 0;
    m_lpBootDriver->RegisterCallback(&CUIEmergencyWinPE::OnBootDriverCallback, this);
    m_lpPeMaker->RegisterCallback(&CUIEmergencyWinPE::OnPeMakerCallback, this);
    return 0;
}

void CUIEmergencyWinPE::InitIsoPaths() {
    // A host folder too long for every path leaves all three empty: file
    // steps then fail instead of working on a cut path.
    const std::u16string host = Utf8ToWide(GetHostExecutablePath());
    const size_t slash = host.rfind(u'\\');
    if (slash == std::u16string::npos || slash == 0) return;
    // The built image's tail has 12 characters and that of "image.iso" 10, so this one check
    // covers both joins below. With a MAX_PATH of 260 the longest folder accepted has 247
    // characters.
    if (slash + std::u16string_view(kBuiltIsoName).size() >= MAX_PATH) return;
    std::memcpy(m_szModuleDir, host.data(), slash * sizeof(WCHAR));
    m_szModuleDir[slash] = 0;
    // The maker writes the name it is given; on a file system that tells
    // letter case apart the builder must look for that very name.
    JoinWinPEPath(m_szBuiltIsoPath, m_szModuleDir, kBuiltIsoName);
    JoinWinPEPath(m_szIsoPath, m_szModuleDir, u"\\image.iso");
}

// --- Settings and options.

void CUIEmergencyWinPE::SetParameters(void* pRoot, const _UI_WINPE_SETTINGS* pSettings,
                                      const _UI_NET_ACCOUNT* pShareAccount,
                                      const _UI_NET_ACCOUNT* pPackageAccount) {
    // Without settings nothing is changed, not even the root object. With them, a null root or
    // account keeps the value of an earlier call.
    if (!pSettings) return;
    CAutoCriticalSection guard(m_csSettings);
    if (pRoot) m_lpRootContext.store(pRoot);
    std::memcpy(&m_Settings, pSettings, sizeof m_Settings);
    if (pShareAccount) m_ShareAccount = *pShareAccount;
    if (pPackageAccount) m_PackageAccount = *pPackageAccount;
    // The accounts' passwords are never logged.
    QM_LOG(1, "SetParameters mode=%u media=0x%x\n", m_Settings.dwPackageMode,
           static_cast<DWORD>(m_Settings.cMedia));
}

void CUIEmergencyWinPE::SetWaitProgressReader(BYTE cWait) {
    // The flag is atomic, but the lock places a change wholly before or after the worker's copy of
    // the settings. After that copy it no longer alters the run's own wait, while progress passes
    // and CancelTask read the new value at once.
    CAutoCriticalSection guard(m_csSettings);
    m_bWaitProgressReader.store(cWait);
}

void CUIEmergencyWinPE::SetExportMode(BYTE cExport) {
    CAutoCriticalSection guard(m_csSettings);
    m_bExport.store(cExport);
}

// --- The run.

DWORD CUIEmergencyWinPE::Execute(DWORD, DWORD, void*) {
    {
        CAutoCriticalSection guard(m_csSettings);
        // Test and claim happen under one lock, so two callers cannot both start a run.
        if (m_bRunActive.load()) return QM_ERROR(QMERR_WINPE_BUSY);
        m_bRunActive.store(true);
    }
    {
        CAutoCriticalSection state(m_csState);
        m_uResult = 0;
        // Zero means not yet started: the worker or the first progress pass, whichever comes
        // first, sets the time.
        m_tStart = 0;
    }
    m_bCancelled.store(0);
    m_uPercent.store(0);
    m_bTaskDone.store(0);
    const DWORD r = QueueTrackedCall(&CUIEmergencyWinPE::ExecuteInThread);
    // Nothing was queued that would clear the flag later, so without this each further Execute
    // would answer busy.
    if (r != 0) m_bRunActive.store(false);
    return r;
}

DWORD CUIEmergencyWinPE::ExecuteInThread(HANDLE) {
    {
        CAutoCriticalSection guard(m_csSettings);
        // The run works on this copy, so the GUI may change its settings meanwhile without mixing
        // old and new values within one run.
        m_run.settings = m_Settings;
        m_run.shareAccount = m_ShareAccount;
        m_run.packageAccount = m_PackageAccount;
        m_run.bWaitProgressReader = m_bWaitProgressReader.load() != 0;
        m_run.bExport = m_bExport.load() != 0;
    }
    m_bTaskDone.store(0);
    {
        // A progress query answered before this worker began has already
        // fixed the start: taking it again would set the elapsed time back.
        CAutoCriticalSection state(m_csState);
        if (m_tStart == 0) m_tStart = NowSeconds();
    }
    const DWORD r = ExecuteTask();
    ReportBootMediaOutcome(r);
    if (r != 0) {
        CAutoCriticalSection state(m_csState);
        // Stored before the wait below, so that a progress pass which starts during the wait can
        // report the failure.
        m_uResult = r;
    }
    QM_LOG(1, "CUIEmergencyWinPE WaitGetProgressInfo start\n");
    if (m_run.bWaitProgressReader) WaitForProgressReader();
    QM_LOG(1, "CUIEmergencyWinPE WaitGetProgressInfo end\n");
    // Ends the waiting loop of a CancelTask that is under way.
    m_bTaskDone.store(1);
    {
        // Cleared before the event, so that a GUI starting the next run on
        // the event is not refused as busy; under the lock Execute checks
        // it with, so that no next run starts before this run's event.
        CAutoCriticalSection guard(m_csSettings);
        m_bRunActive.store(false);
        if (m_hDoneEvent) SetEvent(m_hDoneEvent);
    }
    return r;
}

DWORD CUIEmergencyWinPE::CancelCheck() const {
    return m_bCancelled.load() ? QM_ERROR(QMERR_WINPE_CANCELLED) : 0;
}

// Runs the steps in order: image, pre-OS setup, medium. A cancel is noticed here only between
// steps; a step stops at the first result with an error number, and the UEFI tip is reached only
// after the export succeeded.
DWORD CUIEmergencyWinPE::ExecuteTask() {
    if (DWORD c = CancelCheck()) return c;
    DWORD r = CreateIso();
    if (QMErrorNumber(r) != 0) return r;
    if (DWORD c = CancelCheck()) return c;
    StartPreOsSetup();
    if (DWORD c = CancelCheck()) return c;
    r = ExportIso();
    if (QMErrorNumber(r) != 0) return r;
    CheckUefiTarget();
    return r;
}

void CUIEmergencyWinPE::StartPreOsSetup() {
    WCHAR szPath[MAX_PATH];
    // The folder is empty when InitIsoPaths refused the host path; nothing is started then.
    if (!JoinWinPEPath(szPath, m_szModuleDir, u"\\PreOsSetup.exe")) return;
    WinExec(szPath, u"reInstall", 0);
}

void CUIEmergencyWinPE::WaitForProgressReader() {
    std::unique_lock<std::mutex> lock(m_readerLock);
    // Only a pass that finishes after this point counts: entered with a count of 4, the wait ends
    // at 5. A cancel or the object's last release ends it too, as no reader may ever come.
    const UINT64 nStart = m_nReaderPasses;
    m_readerCv.wait(lock, [&] {
        return m_nReaderPasses != nStart || m_bCancelled.load() != 0 || m_bClosing;
    });
}

void CUIEmergencyWinPE::EndReaderWait() {
    // The cancel flag is set outside this lock. Taking the lock before the notify keeps the
    // wake-up from falling between the worker's test of the flag and its sleep, where it would be
    // lost.
    std::lock_guard<std::mutex> lock(m_readerLock);
    m_readerCv.notify_all();
}

void CUIEmergencyWinPE::OnLastRelease(void* pObject) {
    // A void pointer must be cast back to the type it was made from, here the CUICommonImpl base,
    // before the step down to this class.
    auto* self = static_cast<CUIEmergencyWinPE*>(static_cast<CUICommonImpl<IUIEmergencyWinPE>*>(pObject));
    std::lock_guard<std::mutex> lock(self->m_readerLock);
    self->m_bClosing = true;
    self->m_readerCv.notify_all();
}

// --- Progress.

DWORD CUIEmergencyWinPE::GetProgressInfo(const GUID&, _QM_PROGRESS_INFO&, DWORD, DWORD dwMsgId,
                                         void* lpContext) {
    CAutoCriticalSection guard(m_csProgress);
    // The return value only tells whether the query was queued; the progress itself goes through
    // NotifyResult.
    return QueueTrackedCall(&CUIEmergencyWinPE::GetProgressInfoInThread, dwMsgId, lpContext);
}

DWORD CUIEmergencyWinPE::GetProgressInfoInThread(DWORD dwMsgId, void* lpContext, HANDLE) {
    DWORD answer = 0;
    {
        CAutoCriticalSection state(m_csState);
        if (m_bQueryDriverProgress.load() && m_lpBootDriver) {
            BYTE record[QM_BOOT_PROGRESS_SIZE] = {};
            m_lpBootDriver->GetProgress(record);
            DWORD percent = 0;
            std::memcpy(&percent, record + QM_BOOT_PROGRESS_PERCENT_OFFSET, sizeof percent);
            // The driver's figure is held within 70 to 99: 45 shows as 70, 85 as 85 and 100 as 99.
            // A driver at 100 thus does not yet read as a finished run.
            m_uPercent.store(std::min<DWORD>(std::max<DWORD>(percent, 70), 99));
        }
        if (m_bCancelled.load() && m_bWaitProgressReader.load() && m_uPercent.load() < 70)
            m_uPercent.store(70);
        _QM_PROGRESS_INFO info{};
        std::memcpy(info.szMagic, QM_PROGRESS_MAGIC, sizeof info.szMagic);
        const UINT64 now = NowSeconds();
        // This pass may run before the worker has begun; it then fixes the start time, which the
        // worker keeps.
        if (m_tStart == 0) m_tStart = now;
        info.dwElapsedMs = static_cast<DWORD>((now - m_tStart) * 1000);
        info.dwPercent = m_uPercent.load();
        info.dwState = info.dwPercent >= 100 ? QM_PROGRESS_FINISHED : QM_PROGRESS_RUNNING;
        DWORD result = m_uResult;
        // A cancelled run never reads as a success.
        if (result == 0 && m_bCancelled.load()) result = QM_ERROR(QMERR_WINPE_CANCELLED);
        // An error marks the task as finished at whatever percent it stands, so a run that failed
        // at 45 ends there.
        if (result != 0) {
            info.dwResult = result;
            info.dwState = QM_PROGRESS_FINISHED;
            QM_LOG(3, "[Conductor] GetProgressInfoInThread nRslt = 0x%x\n", result);
        }
        Sleep(kProgressPaceMs);
        answer = NotifyResult(lpContext, dwMsgId, result, &info, sizeof info);
    }
    {
        std::lock_guard<std::mutex> lock(m_readerLock);
        // Counted only after the GUI was notified and m_csState released, since the worker may go
        // on as soon as the count moves.
        ++m_nReaderPasses;
        m_readerCv.notify_all();
    }
    return answer;
}

// --- Cancel.

DWORD CUIEmergencyWinPE::StopDownload() {
    HMODULE h = LoadLibraryBesideModule("rescuekit.dll");
    auto pfn = h ? reinterpret_cast<PFN_RSK_STOP_DOWNLOAD>(GetProcAddress(h, "rsk_stop_download"))
                 : nullptr;
    // A missing module or export gives a non-zero answer, which CancelTask treats as a failed
    // stop.
    const DWORD r = pfn ? static_cast<DWORD>(pfn()) : QM_RESCUEKIT_MISSING;
    QM_LOG(1, "Call rsk_stop_download %S %d nRes=%d\n", __FILE__, __LINE__, r);
    return r;
}

// Asks the run to stop and, once the download was stopped, blocks the caller until the run is done
// or the wait runs out. The flag is set before anything else, so the steps end at their next check
// even when the calls here fail; it stays set until the next Execute.
DWORD CUIEmergencyWinPE::CancelTask(const GUID*, DWORD, DWORD, void*) {
    m_bCancelled.store(1);
    EndReaderWait();
    DWORD result = 0;
    if (!m_lpRootContext.load()) {
        result = QM_ERROR(QMERR_BAD_ARGUMENT);
    } else if (StopDownload() != 0) {
        result = QM_ERROR(QMERR_WINPE_STOP_FAILED);
        // A write under way stops all the same.
        if (m_bQueryDriverProgress.load() && m_lpBootDriver) m_lpBootDriver->Stop(0);
    } else {
        WCHAR szText[MAX_PATH];
        LoadLangString(kCancelledKey, kCancelledText, szText);
        // The GUI's answer to the notice becomes the result of the cancel.
        result = PostNotice(QM_WINPE_NOTICE, szText, 0);
        if (m_lpBootDriver) m_lpBootDriver->Stop(0);
        // Only a run is waited for.
        for (DWORD i = 0; i < kCancelWaitSteps && m_bRunActive.load() && !m_bTaskDone.load(); ++i)
            Sleep(kCancelWaitStepMs);
        m_bTaskDone.store(0);
    }
    // Applies on each branch. 100 makes the next progress pass read as finished; with a progress
    // reader awaited the percent goes to 70 instead.
    m_uPercent.store(m_bWaitProgressReader.load() ? 70 : 100);
    return result;
}

// --- Notices and engine messages.

void CUIEmergencyWinPE::LoadLangString(const WCHAR* pKey, const WCHAR* pBuiltIn, WCHAR* pOut) {
    // Cleared first, because an empty pOut is what selects the built-in text below: for a null
    // key, a path that does not fit or an entry that is missing.
    pOut[0] = 0;
    WCHAR szFile[MAX_PATH];
    // The language file lies beside the host's folder, whatever the current folder.
    if (pKey && JoinWinPEPath(szFile, m_szModuleDir, u"\\..\\res\\language.ini"))
        GetPrivateProfileStringW(u"CreateWinPE", pKey, nullptr, pOut, MAX_PATH, szFile);
    if (pOut[0] || !pBuiltIn) return;
    const size_t n = WideLengthBounded(pBuiltIn, MAX_PATH - 1);
    std::memcpy(pOut, pBuiltIn, n * sizeof(WCHAR));
    pOut[n] = 0;
}

DWORD CUIEmergencyWinPE::PostNotice(DWORD dwCode, const WCHAR* pText, DWORD dwFlag) {
    void* pRoot = m_lpRootContext.load();
    // An empty text is no text: the GUI would show an empty notice.
    if (!pText || !pText[0] || !pRoot) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Zeroed, so the text stays terminated after at most one character less than the field is
    // copied. The record lies on this stack and is valid only until the callback returns.
    _UI_PE_MESSAGE message{};
    message.dwFlags = dwFlag ? 2 : 0;
    const size_t n = WideLengthBounded(pText, QM_PE_MESSAGE_TEXT_CHARS - 1);
    std::memcpy(message.szText, pText, n * sizeof(WCHAR));
    return ConductorCallBackFunc(dwCode, reinterpret_cast<uintptr_t>(&message), sizeof message,
                                 pRoot, 0, nullptr);
}

DWORD CUIEmergencyWinPE::RelayEngineMessage(const void* pMessage, DWORD dwSize, void* lpContext,
                                            std::initializer_list<DWORD> codes) {
    auto* self = static_cast<CUIEmergencyWinPE*>(lpContext);
    if (!self) return QM_ERROR(QMERR_FAILED);
    void* pRoot = self->m_lpRootContext.load();
    EngineMessage message;
    if (!pRoot || !ReadEngineMessage(pMessage, dwSize, &message)) return QM_ERROR(QMERR_FAILED);
    // A code outside the caller's list is answered with 0 and does not reach the GUI: code 14 is
    // dropped when it comes from BootDriver but relayed from PeMaker.
    if (std::find(codes.begin(), codes.end(), message.dwCode) == codes.end()) return 0;
    return ConductorCallBackFunc(message.dwCode, reinterpret_cast<uintptr_t>(message.pPayload),
                                 QM_ENGINE_MESSAGE_PAYLOAD_SIZE, pRoot, 0, nullptr);
}

DWORD CUIEmergencyWinPE::OnBootDriverCallback(const void* pMessage, DWORD dwSize, UINT64, DWORD,
                                              void* lpContext) {
    return RelayEngineMessage(pMessage, dwSize, lpContext, {1, 20});
}

DWORD CUIEmergencyWinPE::OnPeMakerCallback(const void* pMessage, DWORD dwSize, UINT64, DWORD,
                                           void* lpContext) {
    return RelayEngineMessage(pMessage, dwSize, lpContext, {1, 14, 20});
}
