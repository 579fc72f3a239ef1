// CUIEmergencyWinPE: the rescue-media builder (object-type id 47). It makes
// its engine objects (Boot, BootDriver, PeMaker) at construction, keeps the
// GUI's settings, runs its task as one queued call on the shared executor,
// answers every progress query later through the GUI callback, and sends
// notices and questions to the GUI through the root object's back-end
// callback. A run makes or keeps the rescue image "image.iso" (CreateIso:
// the package step, the maker's build, the placing of the new image), then
// writes it to the chosen medium through the BootDriver engine
// (BootMediaWrite.cpp).
//
// Thread promises: the slots are called on GUI threads; the worker and the
// progress passes run on executor threads; the engines call the two engine
// callbacks on their own threads. The run's settings are copied at its
// start under m_csSettings, which slots 31, 41 and 45 take (and slot 7 and
// the worker's end, for the busy flag and the done event); m_csState paces
// the progress passes (held across the 100 ms sleep and the GUI callback)
// and guards the stored result and the start time. The driver list is
// guarded by m_csDrivers, taken alone and only to change or copy it; the
// driver mode, match bitness and source choice are atomic, since slots
// 29, 34, 40, 43 and 44 may come while a run reads them. Lock order:
// m_csSettings is never held with m_csState; the reader lock is taken alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "BootMediaRecords.h"
#include "IBootEngines.h"
#include "IUIEmergencyWinPE.h"
#include "UICommonRecords.h"
#include "base/CUICommonImpl.h"
#include "frame/Thread.h"

// Error numbers of the builder.
constexpr DWORD QM_WINPE_CANCELLED = 0x31A;
constexpr DWORD QM_WINPE_STOP_FAILED = QMERR_WINPE_STOP_FAILED;
constexpr DWORD QM_WINPE_PACKAGE_FAILED = QMERR_WINPE_PACKAGE_FAILED;
constexpr DWORD QM_WINPE_NO_MAKER = QMERR_NO_PE_MAKER;
constexpr DWORD QM_WINPE_SHARE_REFUSED = QMERR_SHARE_REFUSED;
constexpr DWORD QM_WINPE_UNKNOWN_ARCH = QMERR_UNKNOWN_ARCHITECTURE;
// The maker's output beside "image.iso", under the name it is given.
constexpr const WCHAR* kBuiltIsoName = u"\\ImagePE.iso";
constexpr const WCHAR* kBuiltIsoMakerName = u"ImagePE.iso";
// What a rescue-kit export answers when the module or the export is missing.
constexpr DWORD QM_RESCUEKIT_MISSING = 65535;

// dst (MAX_PATH characters) = folder + tail; false, dst empty, when it does not fit.
bool JoinWinPEPath(WCHAR* pDst, const WCHAR* pFolder, std::u16string_view tail);

class CUIEmergencyWinPE : public CUICommonImpl<IUIEmergencyWinPE> {
public:
    CUIEmergencyWinPE();

    // --- IUICommon.
    DWORD GetType() override { return QM_WINPE_TYPE_ID; }  // slot 6
    // slot 7 (StartExecuteThread): resets the result, the cancel flag and the
    // percent and queues the worker; busy while a run is queued or running.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 9 (CancelWinPE): the arguments are ignored.
    DWORD CancelTask(const GUID* pTaskId, DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;
    // slot 15 (StartProgressThread): answered later through the GUI callback;
    // the caller's record is never written.
    DWORD GetProgressInfo(const GUID& taskId, _QM_PROGRESS_INFO& info, DWORD dwVersion,
                          DWORD dwMsgId, void* lpContext) override;

    // --- IUIEmergencyWinPE.
    DWORD IsExistRescueKit(DWORD* pCanBuild) override;                 // 29
    DWORD CheckPackageName(const WCHAR* pFileName) override;           // 30
    void SetParameters(void* pRoot, const _UI_WINPE_SETTINGS* pSettings,
                       const _UI_NET_ACCOUNT* pShareAccount,
                       const _UI_NET_ACCOUNT* pPackageAccount) override;  // 31
    _UI_WINPE_SETTINGS* GetSettings() override { return &m_Settings; }  // 32
    DWORD GetOSKind() override { return m_uOsKind.load(); }             // 33
    void CheckIsoImage(DWORD dwMatchBitness) override;                  // 34
    DWORD IsRebuildNeeded(DWORD* pRebuild) override;                    // 35
    void ForwardMakerOp13() override;                                   // 36
    DWORD ForwardMakerOp12() override;                                  // 37
    bool IsIsoTypeThree() override;                                     // 38
    DWORD ForwardMakerOp14(uintptr_t a, uintptr_t b, uintptr_t c) override;  // 39
    DWORD SetDriverMode(DWORD dwMode, std::vector<std::u16string> paths) override;  // 40
    void SetWaitProgressReader(BYTE cWait) override;                    // 41
    HANDLE GetDoneEvent() override { return m_hDoneEvent; }             // 42
    void SetU32Option(DWORD dwValue) override { m_uDriverMode.store(dwValue); }  // 43
    void AddDriverPath(BYTE cClearFirst, const WCHAR* pPath) override;  // 44
    void SetExportMode(BYTE cExport) override;                          // 45
    bool HasDriverMode() override { return m_uDriverMode.load() != 0; }  // 46

    // slot 52: the run's steps; each starts only while no cancel was asked.
    virtual DWORD ExecuteTask();

    // Posts a notice (4110) or a question (31) to the GUI: its answer (41
    // for "no"); 9 without text or root object.
    DWORD PostNotice(DWORD dwCode, const WCHAR* pText, DWORD dwFlag);
    // The text of a notice: the language file's value of the key, else the
    // built-in text. `pOut` holds MAX_PATH characters.
    void LoadLangString(const WCHAR* pKey, const WCHAR* pBuiltIn, WCHAR* pOut);

    // Engine callbacks: relay the codes the GUI handles (1, 20; the maker
    // also 14) with their payload; 1 for a message that is not well formed.
    static DWORD OnBootDriverCallback(const void* pMessage, DWORD dwSize, UINT64, DWORD,
                                      void* lpContext);
    static DWORD OnPeMakerCallback(const void* pMessage, DWORD dwSize, UINT64, DWORD,
                                   void* lpContext);

    // --- The rescue package.
    // The package step of a build: the notice, then the user's package file
    // (connected on its share for the unpacking) or the download; the driver
    // step on 6.0 and older. 0x31A whenever a cancel was asked.
    DWORD PrepareRescueKit(const OSVERSIONINFOW& version, DWORD dwBits);
    // 32 or 64 from the native processor architecture (ARM64 is 64); error
    // number 6 for an unknown one, bits unchanged.
    DWORD GetNativeSystemBits(DWORD* pBits);
    bool IsLocalToolsReady();
    // "ForceUseWinRescueKits" of section "winpe" of the host folder's "winpe.ini".
    bool IsForceUseRescueKit();
    // The download's progress: 0 to 20 percent; 1 without a context. A
    // total of 0 or less (or a figure that is no number) leaves the percent.
    static int OnRescueKitProgress(void* lpContext, double dTotal, double dDone);
    // Connects the share of a package file (UNC paths only); 9 for no path,
    // no account or a path of MAX_PATH characters or more; 0x26A when no
    // level accepts the account, twice.
    DWORD ConnectNetPath(const WCHAR* pPath, const _UI_NET_ACCOUNT* pAccount);
    // Cancels the connection made by ConnectNetPath (1 when that fails); the
    // share is forgotten either way.
    DWORD DisconnectNetPath();
    const WCHAR* ConnectedShare() const { return m_szConnectedShare; }
    DWORD PeKind() const { return m_uPeKind; }
    DWORD BitsFlag() const { return m_uBitsFlag; }
    bool UsesPackage() const { return m_bUsePackage != 0; }

    // --- The rescue image.
    // The first step of a run: rebuilds "image.iso" when it cannot be kept
    // (the package step, then the maker's build), else keeps it; 70 % at
    // its end.
    DWORD CreateIso();
    // One build by the maker and the placing of its image; a failure that
    // grabbed from this system falls back to the package once.
    DWORD MakeWinPEIso(const OSVERSIONINFOW& version, DWORD dwBits);
    // "record" of the build record forces a rebuild (0 or 2), or a driver mode is set.
    bool IsRecordForcingRebuild();
    // The type and bits of "image.iso" as the Boot engine reads them.
    DWORD GetIsoInfo(DWORD* pType, DWORD* pBits);
    // Puts the built image in place of the old one, the pre-OS entry taken
    // down before and put up again after (also when the placing failed).
    DWORD PlaceIso();
    DWORD BeforeReplaceIso();
    // The built image over the old one in one step; error number 1, the old
    // image untouched, when it cannot be done.
    DWORD MoveBuiltIso();
    DWORD AfterReplaceIso();
    // Tool kinds 19 to 22 set *pSpecial (only for this system's own tools).
    DWORD IsSpecialToolKind(DWORD* pSpecial);
    // The maker's build progress: 20 to 70 percent.
    static void OnPeMakerProgress(void* lpContext, DWORD dwPercent);
    // --- The medium.
    // The media step of a run: with export on, the image written by the
    // BootDriver engine, then the success notice and 100 %.
    DWORD ExportIso();
    // One write by the BootDriver engine; 0xA without it (nothing written).
    DWORD ExecuteBootDriver();
    // The tip after a USB drive was written for UEFI boot; callers ignore its result.
    DWORD CheckUefiTarget();
    // The request of the run's settings (another media byte: the optical
    // kind, with the destination).
    void MakeBootMediaRequest(BootMediaRequest* pRequest) const;
    // The command packet of a request (header and request); null when it
    // cannot be allocated.
    static std::unique_ptr<BYTE[]> MakeBootDriverPacket(const BootMediaRequest& request);
    // A notice of the language file's text for the key (built-in text else).
    DWORD PostLangNotice(const WCHAR* pKey, const WCHAR* pBuiltIn);
    // Probes run by the constructor (and the first by slot 34).
    DWORD QueryGrabLocal(DWORD* pCanGrab);
    DWORD QueryEfiBootMode(BYTE* pUefi);

    // For the tests and the host.
    DWORD Percent() const { return m_uPercent.load(); }
    bool IsArm64() const { return m_bArm64; }
    bool IsEfiMode() const { return m_bEfiMode != 0; }
    bool CanGrabLocal() const { return m_bCanGrabLocal.load() != 0; }
    DWORD DriverMode() const { return m_uDriverMode.load(); }
    DWORD MatchBitness() const { return m_uMatchBitness.load(); }
    std::vector<std::u16string> DriverPaths();
    // The build record "winpe.ini" in the host folder.
    std::u16string BuildRecordPath() const;
    const WCHAR* IsoPath() const { return m_szIsoPath; }
    const WCHAR* BuiltIsoPath() const { return m_szBuiltIsoPath; }
    const WCHAR* ModuleDir() const { return m_szModuleDir; }

protected:
    ~CUIEmergencyWinPE() override;

    // What a run works with: copied at its start.
    struct RunSettings {
        _UI_WINPE_SETTINGS settings;
        _UI_NET_ACCOUNT shareAccount;
        _UI_NET_ACCOUNT packageAccount;
        bool bWaitProgressReader;
        bool bExport;
    };
    const RunSettings& Run() const { return m_run; }
    // QM_WINPE_CANCELLED once a cancel was asked, else 0.
    DWORD CancelCheck() const;
    // Starts "<host folder>\PreOsSetup.exe reInstall"; its result is ignored.
    void StartPreOsSetup();

    std::atomic<DWORD> m_uPercent{0};
    std::atomic<DWORD> m_bQueryDriverProgress{0};
    std::atomic<BYTE> m_bCancelled{0};
    IBoot* m_lpBoot = nullptr;
    IOperate* m_lpBootDriver = nullptr;
    IPeMaker* m_lpPeMaker = nullptr;

private:
    DWORD ExecuteInThread(HANDLE hEvent);
    DWORD GetProgressInfoInThread(DWORD dwMsgId, void* lpContext, HANDLE hEvent);
    DWORD LoadEngines();
    void InitIsoPaths();
    void ProbeArm64();
    void WaitForProgressReader();
    void EndReaderWait();
    static void OnLastRelease(void* pObject);
    static DWORD RelayEngineMessage(const void* pMessage, DWORD dwSize, void* lpContext,
                                    std::initializer_list<DWORD> codes);
    DWORD StopDownload();
    // The package file of the run's settings, unpacked (its share connected
    // meanwhile when an account is given).
    DWORD UnpackPackageFile();
    DWORD DownloadPackage();
    // rsk_is_exist_packet into a path buffer of QM_RESCUEKIT_PATH_BYTES;
    // the module's answer (65535 without it).
    DWORD FindPackage(BYTE* pExists, char* pszPath);
    // The failure of a build (the maker's result r): the one fallback to the package.
    DWORD OnBuildFailed(DWORD r, DWORD dwSpecial, bool bUefiForm, const OSVERSIONINFOW& version,
                        DWORD dwBits);
    // One build of the maker with a copy of the driver list.
    DWORD BuildWithMaker(const WCHAR* pWindowsFolder);
    // Writes "record" of the build record.
    void WriteBuildRecord(DWORD dwRecord);
    DWORD PostCreatingNotice();

    CCritSec m_csState;
    CCritSec m_csProgress;
    CCritSec m_csSettings;
    WCHAR m_szIsoPath[MAX_PATH] = {};
    WCHAR m_szBuiltIsoPath[MAX_PATH] = {};
    WCHAR m_szModuleDir[MAX_PATH] = {};
    std::atomic<BYTE> m_bWaitProgressReader{0};
    std::atomic<DWORD> m_uMatchBitness{0};
    std::atomic<void*> m_lpRootContext{nullptr};
    _UI_WINPE_SETTINGS m_Settings{};
    _UI_NET_ACCOUNT m_ShareAccount{};
    _UI_NET_ACCOUNT m_PackageAccount{};
    UINT64 m_tStart QM_GUARDED_BY(m_csState) = 0;
    DWORD m_uResult QM_GUARDED_BY(m_csState) = 0;
    DWORD m_bEfiMode = 0;
    std::atomic<DWORD> m_bCanGrabLocal{0};
    std::atomic<DWORD> m_uOsKind{0};
    std::atomic<DWORD> m_uPeKind{0};
    std::atomic<DWORD> m_uBitsFlag{1};
    std::atomic<DWORD> m_bUsePackage{0};
    std::atomic<DWORD> m_bLocalToolsReady{0};
    std::atomic<DWORD> m_bEntryFlag{0};
    bool m_bFellBack = false;  // the worker's: this image build fell back to the package
    WCHAR m_szConnectedShare[MAX_PATH] = {};
    std::atomic<BYTE> m_bTaskDone{0};
    CCritSec m_csDrivers;
    std::vector<std::u16string> m_DriverPaths QM_GUARDED_BY(m_csDrivers);
    std::atomic<DWORD> m_uDriverMode{0};
    HANDLE m_hDoneEvent = nullptr;
    std::atomic<BYTE> m_bExport{1};
    bool m_bArm64 = false;
    // A run is queued or running (slot 7 answers busy meanwhile).
    std::atomic<bool> m_bRunActive{false};
    RunSettings m_run{};
    // The worker's wait for the progress reader: one per object.
    std::mutex m_readerLock;
    std::condition_variable m_readerCv;
    UINT64 m_nReaderPasses = 0;
    bool m_bClosing = false;
};
