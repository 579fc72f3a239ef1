// The rescue image members of the rescue-media builder: whether "image.iso"
// can be kept, the maker's build with its one fallback to the package, the
// placing of the new image with the pre-OS boot entry, the probes of the
// maker and of UEFI, and the driver and maker slots (34 to 46).
#include <cstring>
#include <string>

#include "Platform.h"
#include "bootmedia/EmergencyWinPE.h"
#include "frame/EngineLoader.h"
#include "frame/IniFile.h"

namespace {

constexpr const WCHAR* kCreatePeKey = u"IDS_CREATE_PE";
constexpr const WCHAR* kCreatePeText = u"Creating the WinPE ISO...";
constexpr const WCHAR* kGrabFailKey = u"IDS_GRAB_WINPE_FAIL";
constexpr const WCHAR* kGrabFailText =
    u"Grab WinPE from local failed, retry to create it with RescueKits.";
constexpr const WCHAR* kRecordSection = u"winpe";
constexpr const WCHAR* kRecordKey = u"record";
// "record" values of the build record.
constexpr DWORD kRecordForced = 0;
constexpr DWORD kRecordPlain = 1;
constexpr DWORD kRecordWithDrivers = 2;
constexpr DWORD kKeepPauseMs = 5000;
constexpr DWORD kBuildLowPercent = 20;
constexpr DWORD kBuildHighPercent = 70;
// The maker's own error that the plain form hands back as it stands.
constexpr DWORD kMakerPlainError = 0x591;
constexpr DWORD kFirstSpecialKind = 19;
constexpr DWORD kLastSpecialKind = 22;
constexpr DWORD kEntryAll = 0xFFFFFFFF;
constexpr WORD kRenameFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
static_assert(kRenameFlags == 0x0614);

// A driver folder the maker can be given: text that ends inside MAX_PATH.
bool IsUsableDriverPath(std::u16string_view path) {
    return !path.empty() && path.size() < MAX_PATH && path.find(u'\0') == std::u16string_view::npos;
}

// The Windows folder into pOut (MAX_PATH characters); false when it cannot be read.
bool ReadWindowsFolder(WCHAR* pOut) {
    const UINT n = GetWindowsDirectoryW(pOut, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        QM_LOG(1, "GetWindowsDirectoryW failed %u\n", GetLastError());
        pOut[0] = 0;
        return false;
    }
    return true;
}

}  // namespace

// --- The build record.

std::u16string CUIEmergencyWinPE::BuildRecordPath() const {
    if (!m_szModuleDir[0]) return std::u16string();
    return std::u16string(m_szModuleDir) + u"\\winpe.ini";
}

bool CUIEmergencyWinPE::IsRecordForcingRebuild() {
    if (m_uDriverMode.load() != 0) return true;
    const std::u16string file = BuildRecordPath();
    const UINT record = file.empty()
                            ? kRecordForced
                            : GetPrivateProfileIntW(kRecordSection, kRecordKey, 0, file.c_str());
    return record == kRecordForced || record == kRecordWithDrivers;
}

void CUIEmergencyWinPE::WriteBuildRecord(DWORD dwRecord) {
    const std::u16string file = BuildRecordPath();
    const std::u16string value = Utf8ToWide(std::to_string(dwRecord));
    if (file.empty() ||
        !WritePrivateProfileStringW(kRecordSection, kRecordKey, value.c_str(), file.c_str()))
        QM_LOG(1, "Write build record %u failed %u\n", dwRecord, GetLastError());
}

// --- Whether the image can be kept.

DWORD CUIEmergencyWinPE::GetIsoInfo(DWORD* pType, DWORD* pBits) {
    if (!m_lpBoot) return QM_ERROR(QMERR_NO_BOOT_ENGINE);
    DWORD r = m_lpBoot->OpenImage(0, m_szIsoPath, m_szModuleDir);
    if (r != 0) {
        QM_LOG(1, "GetIsoInfo OpenImage failed 0x%x\n", r);
        return r;
    }
    r = m_lpBoot->GetImageInfo(pType, pBits);
    if (r != 0) QM_LOG(1, "GetIsoInfo GetImageInfo failed 0x%x\n", r);
    return r;
}

DWORD CUIEmergencyWinPE::IsRebuildNeeded(DWORD* pRebuild) {
    if (!pRebuild) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (IsRecordForcingRebuild()) {
        *pRebuild = 1;
        return 0;
    }
    DWORD dwBits = 32;
    const DWORD r = GetNativeSystemBits(&dwBits);
    if (QMErrorNumber(r) != 0) {
        QM_LOG(1, "IsRebuildNeeded GetNativeSystemBits failed 0x%x\n", r);
        return r;
    }
    DWORD dwType = 0, dwImageBits = 0;
    DWORD rebuild = 0;
    if (GetIsoInfo(&dwType, &dwImageBits) != 0 || dwType == 0 || dwType == 1) {
        rebuild = 1;
    } else if (m_uMatchBitness.load()) {
        rebuild = dwBits != dwImageBits || (m_bEfiMode && dwType != 3) ? 1 : 0;
    } else if (m_bEfiMode) {
        rebuild = dwType == 3 && dwBits == dwImageBits ? 0 : 1;
    } else {
        rebuild = dwImageBits != 32 ? 1 : 0;
    }
    *pRebuild = rebuild;
    return 0;
}

void CUIEmergencyWinPE::CheckIsoImage(DWORD dwMatchBitness) {
    m_uMatchBitness.store(dwMatchBitness);
    DWORD dwCanGrab = m_bCanGrabLocal.load();
    QueryGrabLocal(&dwCanGrab);
    m_bCanGrabLocal.store(dwCanGrab);
    DWORD rebuild = 0;
    IsRebuildNeeded(&rebuild);
    DWORD dwType = 0, dwBits = 0;
    GetIsoInfo(&dwType, &dwBits);
    // An image of another kind is never dropped: a build keeps a copy of it.
    if (rebuild == 0 || dwType == 1) return;
    BeforeReplaceIso();
    if (!DeleteFileW(m_szIsoPath)) QM_LOG(1, "CheckIsoImage delete failed %u\n", GetLastError());
}

bool CUIEmergencyWinPE::IsIsoTypeThree() {
    DWORD dwType = 0, dwBits = 0;
    GetIsoInfo(&dwType, &dwBits);
    return dwType == 3;
}

// --- The build.

DWORD CUIEmergencyWinPE::PostCreatingNotice() {
    WCHAR szText[MAX_PATH];
    LoadLangString(kCreatePeKey, kCreatePeText, szText);
    return PostNotice(QM_WINPE_NOTICE, szText, Run().bWaitProgressReader ? 0 : 1);
}

DWORD CUIEmergencyWinPE::CreateIso() {
    m_bFellBack = false;
    DWORD rebuild = 0;
    DWORD r = IsRebuildNeeded(&rebuild);
    if (m_uDriverMode.load() != 0) {
        rebuild = 1;
        WriteBuildRecord(kRecordForced);
    }
    if (QMErrorNumber(r) != 0 || rebuild == 1) {
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        GetVersionExW(&version);
        DWORD dwBits = 32;
        r = GetNativeSystemBits(&dwBits);
        if (QMErrorNumber(r) != 0) {
            QM_LOG(1, "CreateIso GetNativeSystemBits failed 0x%x\n", r);
            return r;
        }
        if (Run().settings.dwPackageMode != 2) {
            r = PrepareRescueKit(version, dwBits);
            if (QMErrorNumber(r) != 0) {
                QM_LOG(1, "CreateIso PrepareRescueKit failed 0x%x\n", r);
                return r;
            }
        }
        m_uPercent.store(kBuildLowPercent);
        r = MakeWinPEIso(version, dwBits);
        if (r != 0) {
            QM_LOG(1, "CreateIso MakeWinPEIso failed 0x%x\n", r);
            return r;
        }
        WriteBuildRecord(m_uDriverMode.load() != 0 ? kRecordWithDrivers : kRecordPlain);
    } else {
        r = PostCreatingNotice();
        if (QMErrorNumber(r) != 0) {
            QM_LOG(1, "CreateIso notice failed 0x%x\n", r);
            return r;
        }
    }
    Sleep(kKeepPauseMs);
    m_uPercent.store(kBuildHighPercent);
    return r;
}

DWORD CUIEmergencyWinPE::BuildWithMaker(const WCHAR* pWindowsFolder) {
    // The maker reads its own copy: slots 40 and 44 may change the list meanwhile.
    const std::vector<std::u16string> drivers = DriverPaths();
    return m_lpPeMaker->BuildIso(kBuiltIsoMakerName, &drivers, pWindowsFolder,
                                 &CUIEmergencyWinPE::OnPeMakerProgress, this);
}

DWORD CUIEmergencyWinPE::MakeWinPEIso(const OSVERSIONINFOW& version, DWORD dwBits) {
    if (!m_lpPeMaker) return QM_ERROR(QMERR_NO_MAKER_FOR_BUILD);
    DWORD r = m_lpPeMaker->SetSource(m_bUsePackage.load(), m_uPeKind.load());
    if (r != 0) {
        QM_LOG(1, "MakeWinPEIso SetSource failed 0x%x\n", r);
        return r;
    }
    DWORD dwSpecial = 0;
    r = IsSpecialToolKind(&dwSpecial);
    if (r != 0) {
        QM_LOG(1, "MakeWinPEIso IsSpecialToolKind failed 0x%x\n", r);
        return r;
    }
    DWORD dwType = 0, dwImageBits = 0, rebuild = 0;
    r = GetIsoInfo(&dwType, &dwImageBits);
    if (r != 0) {
        QM_LOG(1, "MakeWinPEIso GetIsoInfo failed 0x%x\n", r);
        dwType = 0;
    } else {
        r = IsRebuildNeeded(&rebuild);
        if (r != 0) {
            QM_LOG(1, "MakeWinPEIso IsRebuildNeeded failed 0x%x\n", r);
            return r;
        }
    }
    if (dwType == 1) {
        WCHAR szLinux[MAX_PATH];
        if (JoinWinPEPath(szLinux, m_szModuleDir, u"\\imageLinux.iso") &&
            !CopyFileW(m_szIsoPath, szLinux, FALSE))
            QM_LOG(1, "MakeWinPEIso copy of the Linux image failed %u\n", GetLastError());
    }
    r = PostCreatingNotice();
    if (QMErrorNumber(r) != 0) {
        QM_LOG(1, "MakeWinPEIso notice failed 0x%x\n", r);
        return r;
    }
    const bool bUefi = m_bEfiMode != 0;
    if (bUefi ? (dwType <= 2 || rebuild == 1) : (dwType <= 1 || rebuild == 1)) {
        WCHAR szWindows[MAX_PATH] = {};
        bool bWindows = false;
        if (bUefi) {
            DWORD dwSpare = 0;
            r = m_lpPeMaker->GetUefiBuildBits(&dwSpare, &dwBits);
            if (r != 0) {
                QM_LOG(1, "MakeWinPEIso GetUefiBuildBits failed 0x%x\n", r);
                return r;
            }
            bWindows = dwBits == 64;
        } else {
            bWindows = m_uMatchBitness.load() != 0 && dwBits == 64;
        }
        if (bWindows && !ReadWindowsFolder(szWindows)) return QM_ERROR(QMERR_NO_WINDOWS_FOLDER);
        r = BuildWithMaker(bWindows ? szWindows : nullptr);
        if (r != 0) return OnBuildFailed(r, dwSpecial, bUefi, version, dwBits);
        r = PlaceIso();
        if (r != 0) QM_LOG(1, "MakeWinPEIso PlaceIso failed 0x%x\n", r);
    }
    return r;
}

DWORD CUIEmergencyWinPE::OnBuildFailed(DWORD r, DWORD dwSpecial, bool bUefiForm,
                                       const OSVERSIONINFOW& version, DWORD dwBits) {
    if (!m_bCanGrabLocal.load() || m_bFellBack) {
        // An empty notice, refused as having no text; kept as the step stands.
        PostNotice(QM_WINPE_NOTICE, u"", 0);
        QM_LOG(1, "BuildIso failed 0x%x\n", r);
        if (dwSpecial == 0) return r;
        if (!bUefiForm && QMErrorNumber(r) == kMakerPlainError) return r;
        return QM_ERROR(QMERR_WINPE_TOOL_KIND);
    }
    QM_LOG(1, "Grab WINPE failed\n");
    m_bCanGrabLocal.store(0);
    // One fallback per image: the second build fails without asking again.
    m_bFellBack = true;
    DWORD dwExists = 0;
    IsExistRescueKit(&dwExists);
    WCHAR szText[MAX_PATH];
    LoadLangString(kGrabFailKey, kGrabFailText, szText);
    if (dwExists == 0) {
        const DWORD answer = PostNotice(QM_WINPE_QUESTION, szText, 0);
        if (QMErrorNumber(answer) == QMERR_REPLY_CANCEL) {
            QM_LOG(1, "User Cancel Operation\n");
            return answer;
        }
        r = PrepareRescueKit(version, dwBits);
        if (QMErrorNumber(r) != 0) {
            QM_LOG(1, "Fallback PrepareRescueKit failed 0x%x\n", r);
            return r;
        }
        return MakeWinPEIso(version, dwBits);
    }
    PostNotice(QM_WINPE_NOTICE, szText, 0);
    return MakeWinPEIso(version, dwBits);
}

DWORD CUIEmergencyWinPE::IsSpecialToolKind(DWORD* pSpecial) {
    if (!m_lpPeMaker) return QM_ERROR(QMERR_NO_BOOT_ENGINE);
    if (m_bUsePackage.load()) {
        *pSpecial = 0;
        return 0;
    }
    DWORD dwKind = 0;
    const DWORD r = m_lpPeMaker->GetToolKind(&dwKind);
    if (r != 0) {
        QM_LOG(1, "GetToolKind failed 0x%x\n", r);
        return r;
    }
    if (dwKind >= kFirstSpecialKind && dwKind <= kLastSpecialKind) *pSpecial = 1;
    return 0;
}

void CUIEmergencyWinPE::OnPeMakerProgress(void* lpContext, DWORD dwPercent) {
    auto* self = static_cast<CUIEmergencyWinPE*>(lpContext);
    if (!self) return;
    self->m_uPercent.store(dwPercent < kBuildLowPercent    ? kBuildLowPercent
                           : dwPercent > kBuildHighPercent ? kBuildHighPercent
                                                           : dwPercent);
}

// --- Placing the new image.

DWORD CUIEmergencyWinPE::BeforeReplaceIso() {
    if (!m_lpBoot) return QM_ERROR(QMERR_NO_BOOT_ENGINE);
    DWORD dwFlag = 0;
    const DWORD r = m_lpBoot->GetEntryFlag(&dwFlag);
    // A flag that cannot be read is no flag: a flag of an earlier placing
    // would put up an entry that was not there.
    m_bEntryFlag.store(r == 0 ? dwFlag : 0);
    if (r != 0) return r;
    if (m_bEntryFlag.load()) return m_lpBoot->BootOp10(kEntryAll, kEntryAll, 0);
    return 0;
}

DWORD CUIEmergencyWinPE::MoveBuiltIso() {
    if (!m_szBuiltIsoPath[0] || !m_szIsoPath[0]) return QM_ERROR(QMERR_ISO_NOT_PLACED);
    // The shell's lists end with an empty entry: one more terminator than
    // the path buffers hold for a path of MAX_PATH - 1 characters.
    WCHAR szFrom[MAX_PATH + 1] = {};
    WCHAR szTo[MAX_PATH + 1] = {};
    std::memcpy(szFrom, m_szBuiltIsoPath, sizeof m_szBuiltIsoPath);
    std::memcpy(szTo, m_szIsoPath, sizeof m_szIsoPath);
    // The old image is not deleted first: the new one takes its place in
    // one step, so when both ways fail the old image is still there.
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_RENAME;
    op.pFrom = szFrom;
    op.pTo = szTo;
    op.fFlags = kRenameFlags;
    const int rc = SHFileOperationW(&op);
    if (rc == 0) return 0;
    QM_LOG(1, "MoveBuiltIso rename failed %d\n", rc);
    if (MoveFileExW(m_szBuiltIsoPath, m_szIsoPath, MOVEFILE_REPLACE_EXISTING)) return 0;
    QM_LOG(1, "MoveBuiltIso MoveFileExW failed %u\n", GetLastError());
    return QM_ERROR(QMERR_ISO_NOT_PLACED);
}

DWORD CUIEmergencyWinPE::AfterReplaceIso() {
    if (!m_lpBoot) return QM_ERROR(QMERR_NO_BOOT_ENGINE);
    if (!m_bEntryFlag.load()) return 0;
    m_lpBoot->BootOp5();
    DWORD r = m_lpBoot->OpenImage(0, m_szIsoPath, m_szModuleDir);
    if (r != 0) return r;
    DWORD a = kEntryAll, b = kEntryAll;
    r = m_lpBoot->GetEntryParams(&a, &b);
    if (r != 0) return r;
    return m_lpBoot->EnablePreOsEntry(a, b, 0, 0, 2);
}

DWORD CUIEmergencyWinPE::PlaceIso() {
    BeforeReplaceIso();
    const DWORD r = MoveBuiltIso();
    // The entry taken down is put up again also when the move failed: it
    // then uses the old image, which is still in place.
    const DWORD after = AfterReplaceIso();
    if (r == 0) return after;
    if (after != 0) QM_LOG(1, "PlaceIso entry over the old image failed 0x%x\n", after);
    return r;
}

// --- Probes.

DWORD CUIEmergencyWinPE::QueryEfiBootMode(BYTE* pUefi) {
    IEFIBoot* pEfi = LoadEngineObject<IEFIBoot>("EFIBoot", QM_EFIBOOT_OBJECT_ID);
    if (!pEfi) {
        const DWORD code = QM_ERROR(QMERR_NO_EFIBOOT);
        QM_LOG(1, "Boot:%S %S %d ErrorCode:%08X\n", "IEFIBoot.h", "RunInEFIMode", __LINE__, code);
        return code;
    }
    const DWORD r = pEfi->RunInEFIMode(pUefi);
    pEfi->Release();
    return r;
}

DWORD CUIEmergencyWinPE::QueryGrabLocal(DWORD* pCanGrab) {
    if (!m_lpPeMaker) return QM_ERROR(QMERR_NO_BOOT_ENGINE);
    if (!pCanGrab) return QM_ERROR(QMERR_BAD_ARGUMENT);
    DWORD r = m_lpPeMaker->SetSource(0, 0);
    if (r != 0) {
        QM_LOG(1, "SetSource failed 0x%x\n", r);
        return r;
    }
    DWORD dwCan = 0, dwBits = 0;
    r = m_lpPeMaker->CanGrabLocal(&dwCan, &dwBits);
    if (r != 0) {
        QM_LOG(1, "CanGrabLocal failed 0x%x\n", r);
        *pCanGrab = 0;
        return 0;
    }
    *pCanGrab = dwCan;
    BYTE cUefi = 0;
    r = QueryEfiBootMode(&cUefi);
    if (r != 0) {
        QM_LOG(1, "QueryEfiBootMode failed 0x%x\n", r);
        return r;
    }
    // A 64-bit WinPE of this system only where the image must match this
    // machine or the machine boots in UEFI mode.
    if (dwBits == 64 && !m_uMatchBitness.load() && !cUefi) *pCanGrab = 0;
    return 0;
}

// --- Driver and maker slots.

DWORD CUIEmergencyWinPE::SetDriverMode(DWORD dwMode, std::vector<std::u16string> paths) {
    m_uDriverMode.store(dwMode);
    std::vector<std::u16string> kept;
    kept.reserve(paths.size());
    for (std::u16string& p : paths)
        if (IsUsableDriverPath(p)) kept.push_back(std::move(p));
    CAutoCriticalSection guard(m_csDrivers);
    m_DriverPaths.swap(kept);
    return 0;
}

void CUIEmergencyWinPE::AddDriverPath(BYTE cClearFirst, const WCHAR* pPath) {
    // A path of MAX_PATH characters or more would reach the maker cut, naming another folder.
    const size_t n = pPath ? WideLengthBounded(pPath, MAX_PATH) : 0;
    CAutoCriticalSection guard(m_csDrivers);
    if (cClearFirst) m_DriverPaths.clear();
    if (n > 0 && n < MAX_PATH) m_DriverPaths.emplace_back(pPath, n);
}

std::vector<std::u16string> CUIEmergencyWinPE::DriverPaths() {
    CAutoCriticalSection guard(m_csDrivers);
    return m_DriverPaths;
}

void CUIEmergencyWinPE::ForwardMakerOp13() {
    if (m_lpPeMaker) m_lpPeMaker->MakerOp13();
}

DWORD CUIEmergencyWinPE::ForwardMakerOp12() {
    return m_lpPeMaker ? m_lpPeMaker->MakerOp12() : QM_ERROR(QMERR_NO_BOOT_ENGINE);
}

DWORD CUIEmergencyWinPE::ForwardMakerOp14(uintptr_t a, uintptr_t b, uintptr_t c) {
    if (!m_lpPeMaker || !a) return QM_ERROR(QMERR_NO_MAKER_FOR_BUILD);
    return m_lpPeMaker->MakerOp14(a, b, c);
}
