/*
 * Lists the drives that can take a boot medium and sends the user's choice to the back end through
 * the command pack. SetBootType stores kind, device and destination in m_Request;
 * ExecuteBootDriver adds two words of the common context, forces two option bits and sends that
 * same record. The choice must therefore be stored before Execute, and it stays in place for later
 * sends. Both back-end calls answer an error when there is no command pack.
 */
#include "bootmedia/EmergencyDisk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ICommandPack.h"
#include "Platform.h"
#include "bootmedia/UsageEvent.h"
#include "frame/CodeLog.h"

namespace {

constexpr size_t kContextPairAt = 3548;  // two u16 of the common context

}  // namespace

CUIEmergencyDisk::~CUIEmergencyDisk() {
    // The request may hold a share password.
    SecureZeroMemory(&m_Request, sizeof m_Request);
}

DWORD CUIEmergencyDisk::GetBootDevices(BootDeviceEntry* pEntries, DWORD* pCount) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    std::unique_ptr<BootDeviceReply> reply(new (std::nothrow) BootDeviceReply);
    if (!reply) return QM_ERROR(QMERR_ALLOC);
    std::memset(reply.get(), 0, sizeof *reply);
    const CommandHeader header{QM_VERSION_STAMP, sizeof(BootDeviceReply)};
    const DWORD r =
        m_lpCommandPack->ListBootMediaDrives(&header, QM_BOOT_DEVICE_MAX, reply.get(), 0);
    if (QMErrorNumber(r) != 0) return r;
    // The reply holds no more than 26 entries, whatever its count says.
    const DWORD dwCount = std::min<DWORD>(reply->dwCount, QM_BOOT_DEVICE_MAX);
    // The room is measured against the back end's count, before the media filter below. With 5
    // drives of which 2 are USB or optical, the caller needs 5 records although *pCount ends as 2.
    if (!pEntries || *pCount < dwCount) {
        *pCount = dwCount;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    QM_LOG(1, "GetBootDevices start, %u drives\n", dwCount);
    DWORD dwFilled = 0;
    for (DWORD i = 0; i < dwCount; ++i) {
        const BootDeviceReplyEntry& e = reply->entries[i];
        if (e.cMediaType != QM_BOOT_DRIVE_USB && e.cMediaType != QM_BOOT_DRIVE_OPTICAL) continue;
        QM_LOG(1, "GetBootDevices device %u media 0x%x\n", e.dwDeviceNumber,
               static_cast<DWORD>(e.cMediaType));
        BootDeviceEntry& out = pEntries[dwFilled++];
        // Only bit 0 comes from the reply; the other bits keep what the caller's record held.
        out.wFlags = static_cast<WORD>((out.wFlags & ~1u) | (e.wFlags & 1u));
        out.dwDeviceNumber = e.dwDeviceNumber;
        out.dwMediaKind =
            e.cMediaType == QM_BOOT_DRIVE_USB ? QM_BOOT_MEDIA_USB : QM_BOOT_MEDIA_OPTICAL;
        // The name is cut one character short of the field, which leaves room for the terminator.
        const size_t n = WideLengthBounded(e.szName, QM_BOOT_DEVICE_NAME_CHARS - 1);
        std::memcpy(out.szName, e.szName, n * sizeof(WCHAR));
        out.szName[n] = 0;
    }
    // Only the records filled are the GUI's to read.
    *pCount = dwFilled;
    QM_LOG(1, "GetBootDevices end, %u records\n", dwFilled);
    // Only the error number was tested above, so other bits set in r still reach the caller.
    return r;
}

DWORD CUIEmergencyDisk::SetBootType(DWORD dwMediaKind, DWORD dwDeviceNumber,
                                    const _UI_NET_PATH* pDestination) {
    // Checked before the first store, so a refused call leaves the earlier choice whole.
    if (dwMediaKind == QM_BOOT_MEDIA_ISO && !pDestination) return QM_ERROR(QMERR_INVALID);
    QM_LOG(1, "SetBootType kind %u device %u\n", dwMediaKind, dwDeviceNumber);
    // Any kind is stored: the back end reads it.
    m_Request.dwMediaKind = dwMediaKind;
    m_Request.dwDeviceNumber = dwDeviceNumber;
    // A drive write carries no ISO destination, nor its password; another
    // kind leaves the destination as it was.
    if (dwMediaKind == QM_BOOT_MEDIA_ISO)
        std::memcpy(&m_Request.target, pDestination, sizeof m_Request.target);
    else if (dwMediaKind == QM_BOOT_MEDIA_OPTICAL || dwMediaKind == QM_BOOT_MEDIA_USB)
        SecureZeroMemory(&m_Request.target, sizeof m_Request.target);
    return 0;
}

DWORD CUIEmergencyDisk::Execute(DWORD, DWORD, void*) {
    return ExecuteBootDriver();
}

DWORD CUIEmergencyDisk::ExecuteBootDriver() {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    std::memcpy(&m_Request.wContext3548, m_CommonContext + kContextPairAt, sizeof(WORD));
    std::memcpy(&m_Request.wContext3550, m_CommonContext + kContextPairAt + 2, sizeof(WORD));
    // The bits are changed in the stored request itself, so Request() shows them after a send.
    m_Request.dwOptions = (m_Request.dwOptions | QM_BOOT_OPTION_BIT1) & ~QM_BOOT_OPTION_BIT2;
    const DWORD r = m_lpCommandPack->CreateBootMedia(QM_VERSION_STAMP, &m_Request, 0);
    ReportBootMediaOutcome(r);
    QM_LOG(1, "ExecuteBootDriver kind %u nRes=0x%x\n", m_Request.dwMediaKind, r);
    return r;
}
