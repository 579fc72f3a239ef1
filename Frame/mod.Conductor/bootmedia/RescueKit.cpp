// The rescue-package members of the rescue-media builder: which package this
// machine needs (slots 29, 30), the package step of a build, the share of a
// package file, and the calls into the rescue-package module.
#include <cmath>
#include <cstring>

#include "Platform.h"
#include "RescueKitExports.h"
#include "bootmedia/EmergencyWinPE.h"
#include "bootmedia/NetDiskConn.h"
#include "bootmedia/UsageEvent.h"
#include "frame/IniFile.h"

namespace {

constexpr const WCHAR* kLoadComponentKey = u"IDS_LOAD_COMPONENT";
constexpr const WCHAR* kLoadComponentText = u"Downloading WinPE component...";
// Version 6.2 as one number, the major part in the high 32 bits and the minor part in the low 32.
constexpr UINT64 kSixTwo = 0x600000002ULL;
constexpr DWORD kConnectTries = 2;

// The export of the rescue-package module, looked up at every call; the
// module stays loaded.
template <class F>
F RescueKitExport(const char* pszName) {
    // Null stands for a missing module as well as a missing export. Callers must test it before
    // the call; several turn it into QM_RESCUEKIT_MISSING.
    HMODULE h = LoadLibraryBesideModule("rescuekit.dll");
    return h ? reinterpret_cast<F>(GetProcAddress(h, pszName)) : nullptr;
}

// The Windows version the package choice goes by: GetVersionExW's numbers,
// replaced by RtlGetNtVersionNumbers' where that exists. False when
// GetVersionExW fails.
bool ReadWindowsVersion(DWORD* pMajor, DWORD* pMinor) {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    const bool bOk = GetVersionExW(&v) != FALSE;
    *pMajor = bOk ? v.dwMajorVersion : 0;
    *pMinor = bOk ? v.dwMinorVersion : 0;
    DWORD major = 0, minor = 0, build = 0;
    // GetVersionExW may report an older Windows to a program whose manifest does not name the
    // newer one, so these numbers take precedence. The return value still speaks only of
    // GetVersionExW: false can come with usable numbers.
    if (RtlGetNtVersionNumbers(&major, &minor, &build)) {
        *pMajor = major;
        *pMinor = minor;
    }
    return bOk;
}

bool IsSixTwoOrLater(DWORD dwMajor, DWORD dwMinor) {
    // Comparing the joined number puts the major part first: 6.1 gives 0x600000001 and fails,
    // while 10.0 gives 0xA00000000 and passes although its minor part is below 2.
    return ((static_cast<UINT64>(dwMajor) << 32) + dwMinor) >= kSixTwo;
}

// The package file name this machine needs.
const char* ExpectedPackageName(bool bSixTwo, bool b64, bool bArm64) {
    // Below 6.2 only the bitness matters; the ARM64 flag counts only for a 64-bit system from 6.2
    // on.
    if (!bSixTwo) return b64 ? "pe3x64.zip" : "pe3x86.zip";
    if (!b64) return "pe4x86.zip";
    return bArm64 ? "pe4arm64.zip" : "pe4x64.zip";
}

}  // namespace

// --- Which package.

DWORD CUIEmergencyWinPE::IsExistRescueKit(DWORD* pCanBuild) {
    // Chooses between the local tools and a package, then lets the maker's CheckSource confirm the
    // choice. The return value tells only whether the question could be asked; the answer itself
    // is in *pCanBuild. The kind and bitness members set on the way are used later by FindPackage,
    // CheckPackageName and DownloadPackage.
    if (!m_lpPeMaker) {
        if (pCanBuild) *pCanBuild = 0;
        return QM_ERROR(QM_WINPE_NO_MAKER);
    }
    if (!pCanBuild) return QM_ERROR(QMERR_BAD_ARGUMENT);
    m_bLocalToolsReady = IsLocalToolsReady() ? 1 : 0;
    DWORD major = 0, minor = 0;
    ReadWindowsVersion(&major, &minor);
    DWORD exists = 0;
    // A package is used when the local tools are neither ready nor obtainable, or when the
    // settings file forces it.
    const bool bUsePackage = (!m_bLocalToolsReady && !m_bCanGrabLocal) || IsForceUseRescueKit();
    if (bUsePackage) {
        m_uOsKind = 0;
        m_uPeKind = 35;
        // Stays 32 when the architecture is unknown, because GetNativeSystemBits then writes
        // nothing. The flag made from it is inverted: 0 means 64-bit and 1 means 32-bit.
        DWORD bits = 32;
        GetNativeSystemBits(&bits);
        m_uBitsFlag = bits == 64 ? 0 : 1;
        if (IsSixTwoOrLater(major, minor)) {
            m_uOsKind = 3;
            m_uPeKind = m_bArm64 ? 37 : 36;
        }
        BYTE cExists = 0;
        char szPath[QM_RESCUEKIT_PATH_BYTES] = {};
        if (FindPackage(&cExists, szPath) != 0) {
            QM_LOG(1, "%S %d rsk_is_exist_packet failed.\n", __FILE__, __LINE__);
            exists = 0;
        } else {
            exists = cExists == 1 ? 1 : 0;
            if (exists) {
                // A failed unpacking is only logged; whether the sources are usable is decided by
                // CheckSource below.
                auto pfn = RescueKitExport<PFN_RSK_DECOMPRESS_PACKET>("rsk_decompress_packet");
                if (!pfn || pfn(szPath) != 0)
                    QM_LOG(1, "%S %d rsk_decompress_packet failed.\n", __FILE__, __LINE__);
            }
            // Set before the maker is asked and taken back if it refuses the package source.
            m_bUsePackage.store(1);
            if (m_lpPeMaker->CheckSource(1, m_uPeKind) != 0) {
                exists = 0;
                m_bUsePackage.store(0);
            }
        }
    } else {
        exists = 1;
        m_bUsePackage.store(0);
        if (m_lpPeMaker->CheckSource(0, m_uPeKind) != 0) exists = 0;
    }
    *pCanBuild = exists;
    QM_LOG(1, "IsExistRescueKit version %u.%u exists=%u\n", major, minor, exists);
    return 0;
}

// Looks for the expected name anywhere in the text, so a full path such as "D:\kits\pe4x64.zip"
// matches on a 64-bit 6.2 system that is not ARM64. The comparison is case-sensitive. The bitness
// comes from m_uBitsFlag, not from a new query.
DWORD CUIEmergencyWinPE::CheckPackageName(const WCHAR* pFileName) {
    if (!pFileName) return 0;
    const bool b64 = m_uBitsFlag == 0;
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    const char* pszExpected = "";
    if (GetVersionExW(&v)) {
        DWORD major = 0, minor = 0;
        ReadWindowsVersion(&major, &minor);
        pszExpected = ExpectedPackageName(IsSixTwoOrLater(major, minor), b64, m_bArm64);
    }
    const std::u16string_view name(pFileName, WideLengthBounded(pFileName, MAX_PATH));
    const std::u16string expected = Utf8ToWide(pszExpected);
    return name.find(expected) != std::u16string_view::npos ? 1 : 0;
}

bool CUIEmergencyWinPE::IsLocalToolsReady() {
    if (!m_lpPeMaker) return false;
    // The local source is selected before the tools are checked. That changes the maker's state,
    // and nothing here puts an earlier selection back.
    DWORD r = m_lpPeMaker->SetSource(0, 0);
    if (r != 0) {
        QM_LOG(1, "IsLocalToolsReady SetSource failed 0x%x\n", r);
        return false;
    }
    r = m_lpPeMaker->CheckLocalTools();
    if (r != 0) {
        QM_LOG(1, "IsLocalToolsReady CheckLocalTools failed 0x%x\n", r);
        return false;
    }
    return true;
}

bool CUIEmergencyWinPE::IsForceUseRescueKit() {
    const std::u16string file = BuildRecordPath();
    if (file.empty()) return false;
    // A missing file, section or key gives the default 0, which means not forced.
    return GetPrivateProfileIntW(u"winpe", u"ForceUseWinRescueKits", 0, file.c_str()) != 0;
}

DWORD CUIEmergencyWinPE::GetNativeSystemBits(DWORD* pBits) {
    if (!pBits) return QM_ERROR(QMERR_BAD_ARGUMENT);
    SYSTEM_INFO si{};
    // Where the system lacks the call, the machine is taken as 32-bit.
    if (!GetNativeSystemInfo(&si)) {
        *pBits = 32;
        return 0;
    }
    // The native call is needed because GetSystemInfo would describe a 64-bit machine as x86 to a
    // 32-bit process.
    switch (si.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL:
            *pBits = 32;
            return 0;
        case PROCESSOR_ARCHITECTURE_IA64:
        case PROCESSOR_ARCHITECTURE_AMD64:
        case PROCESSOR_ARCHITECTURE_ARM64:
            *pBits = 64;
            return 0;
        // *pBits is left alone, so a caller's preset value survives.
        default:
            return QM_ERROR(QM_WINPE_UNKNOWN_ARCH);
    }
}

// pszPath must have room for QM_RESCUEKIT_PATH_BYTES bytes; the last one is always zeroed after
// the call. If the export is missing, neither output is written, so callers preset both.
DWORD CUIEmergencyWinPE::FindPackage(BYTE* pExists, char* pszPath) {
    auto pfn = RescueKitExport<PFN_RSK_IS_EXIST_PACKET>("rsk_is_exist_packet");
    if (!pfn) return QM_RESCUEKIT_MISSING;
    const DWORD r = static_cast<DWORD>(pfn(m_uOsKind, m_uBitsFlag, pExists, pszPath));
    pszPath[QM_RESCUEKIT_PATH_BYTES - 1] = 0;
    return r;
}

// --- The package step.

int CUIEmergencyWinPE::OnRescueKitProgress(void* lpContext, double dTotal, double dDone) {
    auto* self = static_cast<CUIEmergencyWinPE*>(lpContext);
    if (!self) return 1;
    // Written as negated comparisons so that NaN is turned away too, along with a zero total that
    // would divide by zero.
    if (!(dTotal > 0) || !(dDone >= 0)) return 0;
    // The download fills the first 20 percent of the build: with a total of 200 and 50 done, 50 /
    // (200 / 20) gives 5. Values from 20 up are capped before the conversion to an integer.
    const double dPercent = dDone / (dTotal / 20.0);
    self->m_uPercent.store(dPercent >= 20 ? 20 : static_cast<DWORD>(dPercent));
    return 0;
}

DWORD CUIEmergencyWinPE::PrepareRescueKit(const OSVERSIONINFOW& version, DWORD dwBits) {
    // A cancel during a step replaces that step's own result, success included.
    auto result = [this](DWORD r) { return m_bCancelled.load() ? QM_ERROR(QMERR_WINPE_CANCELLED) : r; };
    WCHAR szText[MAX_PATH];
    LoadLangString(kLoadComponentKey, kLoadComponentText, szText);
    DWORD r = PostNotice(QM_WINPE_NOTICE, szText, 0);
    if (QMErrorNumber(r) != 0) {
        QM_LOG(1, "PrepareRescueKit notice failed 0x%x\n", r);
        return result(r);
    }
    const _UI_WINPE_SETTINGS& settings = Run().settings;
    // Mode 1 without a path, or another mode, takes neither branch and goes on with the notice's
    // result.
    if (settings.dwPackageMode == 1 && settings.szPackagePath[0]) {
        r = UnpackPackageFile();
    } else if (settings.dwPackageMode == 0) {
        r = DownloadPackage();
    }
    if (QMErrorNumber(r) != 0) return result(r);
    // Only Windows 6.0 and earlier get the driver. Its result is logged and does not stop the
    // build.
    if (version.dwMajorVersion <= 5 || (version.dwMajorVersion == 6 && version.dwMinorVersion == 0)) {
        const DWORD dwBits32 = dwBits == 64 ? 0 : 1;
        auto pfn = RescueKitExport<PFN_RSK_INSTALL_DRIVER>("rsk_install_driver");
        const DWORD d = pfn ? static_cast<DWORD>(pfn(dwBits32)) : QM_RESCUEKIT_MISSING;
        QM_LOG(1, "Call rsk_install_driver %S %d sysBit=%d, nRes=%d\n", __FILE__, __LINE__, dwBits32, d);
    }
    return result(r);
}

DWORD CUIEmergencyWinPE::UnpackPackageFile() {
    const _UI_WINPE_SETTINGS& settings = Run().settings;
    const _UI_NET_ACCOUNT& account = Run().packageAccount;
    // The path must end inside its field and be text that converts exactly.
    const void* pEnd = std::memchr(settings.szPackagePath, 0, sizeof settings.szPackagePath);
    std::u16string widePath;
    if (!pEnd ||
        !Utf8ToWideExact(std::string_view(settings.szPackagePath,
                                          static_cast<const char*>(pEnd) - settings.szPackagePath),
                         widePath)) {
        QM_LOG(1, "PrepareRescueKit package path unreadable\n");
        return QM_ERROR(QMERR_BAD_ARGUMENT);
    }
    const bool bAccount = account.szUserName[0] != 0;
    if (bAccount) {
        // For a path that is not a network path this succeeds without connecting anything, so an
        // account may be filled in for a local file.
        const DWORD r = ConnectNetPath(widePath.c_str(), &account);
        if (QMErrorNumber(r) != 0) {
            QM_LOG(1, "PrepareRescueKit ConnectNetPath failed 0x%x\n", r);
            return r;
        }
    }
    auto pfn = RescueKitExport<PFN_RSK_DECOMPRESS_PACKET>("rsk_decompress_packet");
    // The module gets the original narrow text; the wide copy serves only the connection.
    const DWORD d = pfn ? static_cast<DWORD>(pfn(settings.szPackagePath)) : QM_RESCUEKIT_MISSING;
    QM_LOG(1, "Call rsk_decompress_packet %S %d nRes=%d\n", __FILE__, __LINE__, d);
    // The share is let go before the unpacking result is judged, so a failed package does not
    // leave it connected. If both fail, the disconnect error is the one returned.
    if (bAccount) {
        const DWORD r = DisconnectNetPath();
        if (QMErrorNumber(r) != 0) {
            QM_LOG(1, "PrepareRescueKit DisconnectNetPath failed 0x%x\n", r);
            return r;
        }
    }
    // A package that cannot be unpacked stops the build: it would go on
    // without the sources the user chose.
    if (d != 0) return QM_ERROR(QM_WINPE_PACKAGE_FAILED);
    m_bUsePackage.store(1);
    return 0;
}

// The context pointer is handed over before the callback, and both before the download starts, so
// progress can be reported from the beginning. Each of the three calls must answer 0, and a
// missing export counts as a failure.
DWORD CUIEmergencyWinPE::DownloadPackage() {
    auto pfnData = RescueKitExport<PFN_RSK_SET_PROGRESS_DATA>("rsk_set_progress_data");
    DWORD r = pfnData ? static_cast<DWORD>(pfnData(this)) : QM_RESCUEKIT_MISSING;
    QM_LOG(1, "Call rsk_set_progress_data %S %d nRes=%d\n", __FILE__, __LINE__, r);
    if (r != 0) return QM_ERROR(QM_WINPE_PACKAGE_FAILED);
    auto pfnRegist = RescueKitExport<PFN_RSK_REGIST_PROGRESS_FUN>("rsk_regist_progress_fun");
    r = pfnRegist ? static_cast<DWORD>(pfnRegist(&CUIEmergencyWinPE::OnRescueKitProgress))
                  : QM_RESCUEKIT_MISSING;
    QM_LOG(1, "Call rsk_regist_progress_fun %S %d nRes=%d\n", __FILE__, __LINE__, r);
    if (r != 0) return QM_ERROR(QM_WINPE_PACKAGE_FAILED);
    auto pfnDownload = RescueKitExport<PFN_RSK_DOWNLOAD_PACKET>("rsk_download_packet");
    r = pfnDownload ? static_cast<DWORD>(pfnDownload(m_uOsKind, m_uBitsFlag, 0)) : QM_RESCUEKIT_MISSING;
    QM_LOG(1, "Call rsk_download_packet %S %d nRes=%d\n", __FILE__, __LINE__, r);
    if (r != 0) return QM_ERROR(QM_WINPE_PACKAGE_FAILED);
    if (m_bArm64) {
        // Starts at 0, so a lookup that could not run reads as not found and the unpacking is
        // skipped.
        BYTE cExists = 0;
        char szPath[QM_RESCUEKIT_PATH_BYTES] = {};
        FindPackage(&cExists, szPath);
        if (cExists == 1) {
            {
                // The found path goes into the settings' package field, as the
                // GUI reads it (slot 32); the field ends inside its room.
                CAutoCriticalSection guard(m_csSettings);
                std::memset(m_Settings.szPackagePath, 0, sizeof m_Settings.szPackagePath);
                std::memcpy(m_Settings.szPackagePath, szPath, sizeof szPath);
                m_Settings.szPackagePath[sizeof m_Settings.szPackagePath - 1] = 0;
            }
            auto pfn = RescueKitExport<PFN_RSK_DECOMPRESS_PACKET>("rsk_decompress_packet");
            // Logged only: on ARM64 a failed unpacking here does not fail the download step.
            const DWORD d = pfn ? static_cast<DWORD>(pfn(szPath)) : QM_RESCUEKIT_MISSING;
            QM_LOG(1, "Call rsk_decompress_packet %S %d nRes=%d\n", __FILE__, __LINE__, d);
        }
    }
    m_bUsePackage.store(1);
    return 0;
}

// --- The share of a package file.

DWORD CUIEmergencyWinPE::ConnectNetPath(const WCHAR* pPath, const _UI_NET_ACCOUNT* pAccount) {
    if (!pPath || !pAccount) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const size_t n = WideLengthBounded(pPath, MAX_PATH);
    // A longer path would be cut, and the cut one may name another share.
    if (n >= MAX_PATH) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Anything but a network path needs no connection and counts as success.
    if (!IsUncPath(pPath, n)) return 0;
    WCHAR szUser[QM_NET_USER_CHARS + 1] = {};
    WCHAR szPassword[QM_NET_PASSWORD_CHARS + 1] = {};
    ScopedWipe<decltype(szPassword)> wipe(szPassword);
    // Each buffer is one character longer than its field, so a name or password that fills the
    // field still ends in a zero.
    std::memcpy(szUser, pAccount->szUserName, sizeof pAccount->szUserName);
    std::memcpy(szPassword, pAccount->szPassword, sizeof pAccount->szPassword);
    // An empty text becomes null. For the password this matters: Connect repeats a refused attempt
    // with "" only when it was given null.
    const WCHAR* pUser = szUser[0] ? szUser : nullptr;
    const WCHAR* pPassword = szPassword[0] ? szPassword : nullptr;
    // One share is remembered: the one this call connects, or none.
    m_szConnectedShare[0] = 0;
    for (DWORD i = 0; i < kConnectTries; ++i) {
        const DWORD r = ConnectShareWalkUp(pPath, n, pUser, pPassword, m_szConnectedShare);
        // Error 1219 means that the server is already connected under other credentials, so the
        // path may be reachable and the build goes on. No share name was stored in that case, and
        // DisconnectNetPath will leave that connection alone.
        if (r == 0 || r == ERROR_SESSION_CREDENTIAL_CONFLICT) {
            QM_LOG(1, "ConnectNetPath connected %s\n", pPath);
            return 0;
        }
        QM_LOG(1, "ConnectNetPath failed %u path %s user %s\n", r, pPath, szUser);
    }
    return QM_ERROR(QM_WINPE_SHARE_REFUSED);
}

DWORD CUIEmergencyWinPE::DisconnectNetPath() {
    DWORD result = 0;
    if (m_szConnectedShare[0]) {
        // The profile flag matches the one used for connecting, so the remembered entry goes too.
        // TRUE ends the connection even if files on it are still open.
        const DWORD r = WNetCancelConnection2W(m_szConnectedShare, CONNECT_UPDATE_PROFILE, TRUE);
        if (r != 0) {
            QM_LOG(1, "DisconnectNetPath failed %u\n", r);
            result = QM_ERROR(QMERR_FAILED);
        } else {
            QM_LOG(1, "DisconnectNetPath %s\n", m_szConnectedShare);
        }
        // Cleared after a failure as well, so a second call does nothing and answers 0.
        m_szConnectedShare[0] = 0;
    }
    return result;
}
