// The media step of the rescue-media builder: the image written to the
// chosen CD, USB drive or ISO file by the BootDriver engine, and the tip
// after a USB drive was written for UEFI boot.
#include <algorithm>
#include <cstring>

#include "Platform.h"
#include "bootmedia/EmergencyWinPE.h"
#include "frame/CodeLog.h"

namespace {

// Writes the rescue image to its medium through the engine behind m_lpBootDriver. ExportIso
// brackets the work with notices; in between, ExecuteBootDriver turns the run's settings into a
// BootMediaRequest, wraps it in a command packet and hands that over in one blocking call. Request
// and packet can carry the share password, so the copies made on the way are wiped.
// CheckUefiTarget stands apart: it reads facts about the image and the target partition, and its
// one output is a tip.
constexpr const WCHAR* kExportKey = u"IDS_EXPORT_PE";
constexpr const WCHAR* kExportText = u"Exporting WinPE ISO...";
constexpr const WCHAR* kExportedKey = u"IDS_SUCCESSFULLY";
constexpr const WCHAR* kExportedText = u"WinPE ISO has been successfully exported.";
constexpr const WCHAR* kCreatedKey = u"IDS_CREATE_PE_SUCCESS";
constexpr const WCHAR* kCreatedText = u"WinPE ISO created successfully.";
constexpr const WCHAR* kUefiTipKey = u"IDS_EFI_BOOT_NEED_ACTIVE_FAT_PART";
constexpr const WCHAR* kUefiTipText =
    u"Tips: To create a bootable drive for UEFI boot mode, make sure that you're using a FAT32 "
    u"file system on the USB drive, and the partition is marked as Active.";
constexpr DWORD kFsFat16 = 2;
constexpr DWORD kFsFat32 = 3;

// A text of cchSrc characters into a fixed field, cut to leave its
// terminator. The source may lie unaligned inside a packed record.
template <size_t N>
void CopyField(WCHAR (&dst)[N], const void* pSrc, size_t cchSrc) {
    // The local array starts zeroed and at most N - 1 characters go in, so its last one stays a
    // terminator. With N = 4 and a source of 10 characters, 3 are copied and dst[3] is 0. The
    // bounded length then stops at the source's own terminator, so characters behind it do not
    // reach dst.
    WCHAR text[N] = {};
    std::memcpy(text, pSrc, std::min(cchSrc, N - 1) * sizeof(WCHAR));
    const size_t n = WideLengthBounded(text, N - 1);
    std::memcpy(dst, text, n * sizeof(WCHAR));
    dst[n] = 0;
    SecureZeroMemory(text, sizeof text);  // it may have been a password
}

}  // namespace

DWORD CUIEmergencyWinPE::PostLangNotice(const WCHAR* pKey, const WCHAR* pBuiltIn) {
    // The text sits on this stack frame, so nothing behind PostNotice may keep the pointer after
    // the call returns.
    WCHAR szText[MAX_PATH];
    LoadLangString(pKey, pBuiltIn, szText);
    return PostNotice(QM_WINPE_NOTICE, szText, 0);
}

DWORD CUIEmergencyWinPE::ExportIso() {
    const bool bExport = Run().bExport;
    // Without bExport nothing is written here: the run just reports the image as created and goes
    // to 100 percent.
    if (bExport) {
        DWORD r = PostLangNotice(kExportKey, kExportText);
        if (QMErrorNumber(r) != 0) return r;
        r = ExecuteBootDriver();
        if (QMErrorNumber(r) != 0) return r;
    }
    const DWORD r = bExport ? PostLangNotice(kExportedKey, kExportedText)
                            : PostLangNotice(kCreatedKey, kCreatedText);
    if (QMErrorNumber(r) != 0) return r;
    // Reached only after the closing notice was accepted; an earlier failure leaves the percentage
    // where it was.
    m_uPercent.store(100);
    return 0;
}

void CUIEmergencyWinPE::MakeBootMediaRequest(BootMediaRequest* pRequest) const {
    // What the code below does not set stays zero, such as the target path and account of a USB
    // request.
    std::memset(pRequest, 0, sizeof *pRequest);
    const _UI_WINPE_SETTINGS& s = Run().settings;
    // Another media byte leaves the optical-disc kind (0); the engine reads it.
    if (s.cMedia == QM_WINPE_MEDIA_USB) pRequest->dwMediaKind = QM_BOOT_MEDIA_USB;
    else if (s.cMedia == QM_WINPE_MEDIA_ISO) pRequest->dwMediaKind = QM_BOOT_MEDIA_ISO;
    pRequest->dwDeviceNumber = s.dwDeviceNumber;
    CopyField(pRequest->source.szPath, m_szIsoPath, MAX_PATH);
    // A USB drive is named by its device number alone. The other media need a destination path,
    // and the account that goes with it when it lies on a share.
    if (s.cMedia != QM_WINPE_MEDIA_USB) {
        CopyField(pRequest->target.szPath, s.szDestination, QM_WINPE_DEST_CHARS);
        const _UI_NET_ACCOUNT& a = Run().shareAccount;
        CopyField(pRequest->target.szUserName, a.szUserName, QM_NET_USER_CHARS);
        CopyField(pRequest->target.szPassword, a.szPassword, QM_NET_PASSWORD_CHARS);
    }
    pRequest->dwOptions &= ~QM_BOOT_OPTION_BIT2;
}

std::unique_ptr<BYTE[]> CUIEmergencyWinPE::MakeBootDriverPacket(const BootMediaRequest& request) {
    // The empty parentheses zero the buffer, so bytes behind the request go out as zeros. A failed
    // allocation returns null, which ExecuteBootDriver turns into QMERR_ALLOC.
    std::unique_ptr<BYTE[]> packet(new (std::nothrow) BYTE[QM_BOOT_MEDIA_PACKET_SIZE]());
    if (!packet) return packet;
    QueuedRequestHeader header{};
    header.dwMagic = CMBK_MAGIC;
    header.dwCommand = QM_BOOT_MEDIA_COMMAND;
    header.dwHeaderSize = CMBK_HEADER_SIZE;
    header.dwTotalSize = QM_BOOT_MEDIA_PACKET_SIZE;
    header.wHeaderVersion = 1;
    header.dwVersionStamp = QM_VERSION_STAMP;
    header.dwReplySize = CMBK_HEADER_SIZE;  // the offset of the extra data
    std::memcpy(packet.get(), &header, sizeof header);
    // The request starts right behind the header, at the offset that dwHeaderSize and dwReplySize
    // both give.
    std::memcpy(packet.get() + CMBK_HEADER_SIZE, &request, sizeof request);
    return packet;
}

DWORD CUIEmergencyWinPE::ExecuteBootDriver() {
    QM_LOG(1, "Call ExecuteBootDriver entry %S %d\n", __FILE__, __LINE__);
    // Nothing can be written without the engine: no success may follow.
    if (!m_lpBootDriver) {
        QM_LOG(1, "Call ExecuteBootDriver leave %S %d nRes=%d\n", __FILE__, __LINE__,
               QMERR_NO_BOOT_DRIVER);
        return QM_ERROR(QMERR_NO_BOOT_DRIVER);
    }
    BootMediaRequest request;
    // Set up before the record is filled, so the guard also covers the early return for a packet
    // that cannot be allocated.
    ScopedWipe<BootMediaRequest> wipeRequest(request);
    MakeBootMediaRequest(&request);
    std::unique_ptr<BYTE[]> packet = MakeBootDriverPacket(request);
    if (!packet) return QM_ERROR(QMERR_ALLOC);
    // The flag is up just while Execute runs. Raising it after the allocation check means no early
    // return can leave it set.
    m_bQueryDriverProgress.store(1);
    const DWORD r = m_lpBootDriver->Execute(packet.get(), QM_BOOT_MEDIA_PACKET_SIZE);
    m_bQueryDriverProgress.store(0);
    // The packet holds the share password: wiped before it is freed.
    SecureZeroMemory(packet.get(), QM_BOOT_MEDIA_PACKET_SIZE);
    QM_LOG(1, "Call ExecuteBootDriver leave %S %d nRes=%d\n", __FILE__, __LINE__, r);
    return r;
}

// A result of 0 means either that no tip was due or that it was posted; a missing engine or a
// failed query comes back as an error.
DWORD CUIEmergencyWinPE::CheckUefiTarget() {
    if (!m_lpBoot) {
        QM_LOG(1, "CheckUefiTarget no Boot object\n");
        return QM_ERROR(QMERR_NO_BOOT_ENGINE);
    }
    OSVERSIONINFOW version{};
    // GetVersionExW fails unless the size is filled in beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    // Systems below 6.1 are left out: 6.0 ends here, 6.1 and 10.0 go on. An unreadable version
    // ends the check without an error.
    if (!GetVersionExW(&version) || version.dwMajorVersion < 6 ||
        (version.dwMajorVersion == 6 && version.dwMinorVersion == 0))
        return 0;
    if (Run().settings.cMedia != QM_WINPE_MEDIA_USB || m_bEfiMode) return 0;
    DWORD dwType = 0;
    DWORD dwBits = 0;
    DWORD r = GetIsoInfo(&dwType, &dwBits);
    if (r != 0) {
        QM_LOG(1, "CheckUefiTarget image info failed 0x%x\n", r);
        return r;
    }
    if (dwType != 3) return 0;
    DWORD dwActive = 0;
    // 255 matches neither FAT code, so a file system the engine leaves unset is not taken for FAT.
    DWORD dwFileSystem = 255;
    r = m_lpBoot->GetTargetPartitionInfo(&Run().settings.dwDeviceNumber, &dwActive, &dwFileSystem);
    if (r != 0) {
        QM_LOG(1, "CheckUefiTarget partition info failed 0x%x\n", r);
        return r;
    }
    if (dwActive || dwFileSystem == kFsFat16 || dwFileSystem == kFsFat32) return 0;
    return PostLangNotice(kUefiTipKey, kUefiTipText);
}
