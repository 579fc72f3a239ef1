// What the BootDriver stand-in and the simulated back end share to carry out
// a boot-media request: kinds 0 and 1 write the drive of the request's device
// number through the platform's device layer, kind 2 the ISO file of its
// target record (a Z: path, or a path on a share of the share store,
// connected with the record's account for the write). Header-only; any thread.
#pragma once

#include <string>

#include "BootMediaRecords.h"
#include "Platform.h"

namespace boot_media {

constexpr DWORD kBadRequest = 87;
constexpr DWORD kPathNotFound = 3;

// A text of a request field, read no further than its width.
template <size_t N>
std::u16string Field(const WCHAR (&field)[N]) {
    return std::u16string(field, WideLengthBounded(field, N));
}

// Writes the Linux file `source` where the request says.
inline DWORD WriteRequest(const BootMediaRequest& request, const std::string& source,
                          const BootMediaWriteHooks& hooks) {
    if (request.dwMediaKind == QM_BOOT_MEDIA_OPTICAL || request.dwMediaKind == QM_BOOT_MEDIA_USB)
        return WriteBootMediaDrive(request.dwDeviceNumber, source, hooks);
    if (request.dwMediaKind != QM_BOOT_MEDIA_ISO) return kBadRequest;
    const std::u16string target = Field(request.target.szPath);
    if (target.empty()) return kBadRequest;
    std::string linux;
    if (target.size() > 2 && target[0] == u'\\' && target[1] == u'\\') {
        // The share of the file, connected for the write with the record's account.
        const size_t server = target.find(u'\\', 2);
        const size_t share =
            server == std::u16string::npos ? server : target.find(u'\\', server + 1);
        if (share == std::u16string::npos) return kBadRequest;
        std::u16string remote = target.substr(0, share);
        std::u16string user = Field(request.target.szUserName);
        std::u16string password = Field(request.target.szPassword);
        NETRESOURCEW resource{};
        resource.dwType = RESOURCETYPE_DISK;
        resource.lpRemoteName = remote.data();
        const DWORD c = WNetAddConnection2W(&resource, password.c_str(),
                                            user.empty() ? nullptr : user.c_str(), 0);
        SecureZeroMemory(password.data(), password.size() * sizeof(WCHAR));
        if (c != 0 && c != ERROR_SESSION_CREDENTIAL_CONFLICT) return c;
        DWORD r = ResolveConnectedSharePath(target, linux)
                      ? WriteBootMediaFile(linux, source, hooks)
                      : ERROR_BAD_NETPATH;
        if (c == 0) WNetCancelConnection2W(remote.c_str(), 0, TRUE);
        return r;
    }
    if (!WindowsToLinuxPath(WideToUtf8(target), linux)) return kPathNotFound;
    return WriteBootMediaFile(linux, source, hooks);
}

}  // namespace boot_media
