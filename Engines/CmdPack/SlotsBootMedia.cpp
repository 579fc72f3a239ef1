// The boot-media slots of the simulated command pack: slot 52 lists the
// model's boot-media drives (at most 26 entries, the count the model's own),
// slot 51 writes an image of the back end's own where the request says, as
// the BootDriver engine does (BootMediaTarget.h). Both journal what they got.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "BootMediaTarget.h"
#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "QMResult.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
// The drive layer's code for a drive it does not know is a number the
// library has a text for, as is the temporary image that cannot be made.
static_assert(ERROR_UNKNOWN_BOOT_DRIVE == QMERR_BOOT_DRIVE_UNKNOWN);
constexpr DWORD kImageNotMade = QMERR_FILE_NOT_WRITTEN;

// The image slot 51 writes: recognisable text, a few chunks long.
std::string BackEndImage() {
    std::string image = "SIMBOOTMEDIA\n";
    while (image.size() < 3 * 4096) image += "back end boot image\n";
    return image;
}

}  // namespace

DWORD CSimCommandPack::CreateBootMedia(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(51, {dwVersion, dwZero}, {{pRequest, pRequest ? QM_BOOT_MEDIA_REQUEST_SIZE : 0}},
                  nullptr, 0, code))
        return code;
    if (!pRequest) return kBadParameter;
    BootMediaRequest request;
    std::memcpy(&request, pRequest, sizeof request);
    {
        std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
        CSimBackend::Get().Machine().PublishBootDrives();
    }
    char source[] = "/tmp/simbootmediaXXXXXX";
    const int fd = mkstemp(source);
    if (fd < 0) return kImageNotMade;
    const std::string image = BackEndImage();
    const bool bWritten = write(fd, image.data(), image.size()) == ssize_t(image.size());
    close(fd);
    BootMediaWriteHooks hooks;
    hooks.cbChunk = 4096;
    const DWORD r = bWritten ? boot_media::WriteRequest(request, source, hooks) : kImageNotMade;
    unlink(source);
    SecureZeroMemory(&request, sizeof request);
    return r;
}

DWORD CSimCommandPack::ListBootMediaDrives(const void* pHeader, DWORD dwCount, void* pReply,
                                           DWORD dwZero) {
    DWORD code = 0;
    const size_t room = pHeader ? static_cast<size_t>(CommandSizeOf(pHeader)) : 0;
    if (EnterCall(52, {dwCount, dwZero}, {CommandHeaderPiece(pHeader)}, pReply, pReply ? room : 0,
                  code))
        return code;
    if (!pHeader || !pReply || room < sizeof(BootDeviceReply)) return kBadParameter;
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    const SimMachine& m = CSimBackend::Get().Machine();
    m.PublishBootDrives();
    BootDeviceReply reply{};
    reply.dwCount = static_cast<DWORD>(m.bootDrives.size());
    const size_t n = std::min<size_t>({m.bootDrives.size(), QM_BOOT_DEVICE_MAX, dwCount});
    for (size_t i = 0; i < n; ++i) {
        const SimBootDrive& d = m.bootDrives[i];
        BootDeviceReplyEntry& e = reply.entries[i];
        e.dwDeviceNumber = d.dwDevice;
        e.cMediaType = d.cMediaType;
        e.wFlags = d.wFlags;
        // A name of the field's width or more arrives unterminated, as it may from a real back end.
        std::memcpy(e.szName, d.name.data(),
                    std::min(d.name.size(), QM_BOOT_DEVICE_NAME_CHARS) * sizeof(WCHAR));
    }
    std::memcpy(pReply, &reply, sizeof reply);
    return 0;
}
