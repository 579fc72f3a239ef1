/*
 * Answers device queries about drive letters from the machine facts instead of real hardware. A
 * volume opened by name becomes a handle tagged with just its letter, and a property query looks
 * the drive up again, so later changes to the facts show through open handles. Control calls on
 * physical drive handles are passed on to their own handler. Failures are reported through the
 * last error.
 */
#include "Devices.h"

#include <algorithm>
#include <cstring>

#include "MachineFacts.h"
#include "Module.h"
#include "PhysicalDrives.h"
#include "Sync.h"

namespace {

// The kind of the tagged handles of opened volumes; the tag is the letter.
constexpr DWORD kVolumeHandle = 0x564F4C31;  // "VOL1"

WCHAR UpperLetter(WCHAR c) {
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 0x20) : c;
}

// The device fact of a drive the store holds.
bool FindDevice(WCHAR cLetter, DriveDeviceFact& out) {
    // Works on a copy of the facts. Letters are compared exactly, so callers pass them in upper
    // case, as LetterOf returns them.
    const MachineFacts facts = GetMachineFacts();
    for (const DriveFact& d : facts.drives) {
        if (d.cLetter == cLetter) {
            out = d.device;
            return true;
        }
    }
    return false;
}

// The letter of "X:" with nothing after it.
bool LetterOf(const WCHAR* p, WCHAR& letter) {
    const WCHAR c = UpperLetter(p[0]);
    // The tests run left to right and stop at the first mismatch, so a shorter string is not read
    // past its terminator.
    if (c < u'A' || c > u'Z' || p[1] != u':' || p[2] != 0) return false;
    letter = c;
    return true;
}

// The descriptor the device answers: the head, then its id strings.
std::vector<uint8_t> DescriptorOf(const DriveDeviceFact& d) {
    // A raw descriptor is answered byte for byte, without the header built below.
    if (d.rawDescriptor) return *d.rawDescriptor;
    STORAGE_DEVICE_DESCRIPTOR head{};
    head.Version = sizeof head;
    head.RemovableMedia = d.cRemovableMedia;
    head.BusType = d.dwBusType;
    std::vector<uint8_t> bytes(sizeof head);
    // Offsets count from the start of the descriptor. With a header of H bytes, vendor "ABC" sits
    // at H and the product at H + 4. A missing id leaves its offset 0.
    auto append = [&](const std::optional<std::string>& id, DWORD& offset) {
        if (!id) return;
        offset = static_cast<DWORD>(bytes.size());
        bytes.insert(bytes.end(), id->begin(), id->end());
        bytes.push_back(0);
    };
    append(d.vendorId, head.VendorIdOffset);
    append(d.productId, head.ProductIdOffset);
    head.Size = static_cast<DWORD>(bytes.size());
    // The header goes in last, since its offsets and size are known only now.
    std::memcpy(bytes.data(), &head, sizeof head);
    return bytes;
}

}  // namespace

DWORD QueryDosDeviceW(const WCHAR* lpDeviceName, WCHAR* lpTargetPath, DWORD ucchMax) {
    if (!lpDeviceName || !lpTargetPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WCHAR letter;
    DriveDeviceFact device;
    if (!LetterOf(lpDeviceName, letter) || !FindDevice(letter, device) || !device.dosDeviceName) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::u16string& name = *device.dosDeviceName;
    // The text, its terminator and the terminator of the list.
    const size_t needed = name.size() + 2;
    // A name of 10 characters needs 12, and 12 is also returned; a smaller buffer gets nothing
    // written.
    if (ucchMax < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpTargetPath, name.data(), name.size() * sizeof(WCHAR));
    lpTargetPath[name.size()] = 0;
    lpTargetPath[name.size() + 1] = 0;
    SetLastError(0);
    return static_cast<DWORD>(needed);
}

HANDLE CreateFileW(const WCHAR* lpFileName, DWORD, DWORD, void*, DWORD dwCreationDisposition, DWORD,
                   HANDLE) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Only the forms \\?\C: and \\.\C: are accepted, with OPEN_EXISTING; a trailing backslash or a
    // longer path is not found.
    const bool bVolumePrefix = lpFileName[0] == u'\\' && lpFileName[1] == u'\\' &&
                               (lpFileName[2] == u'?' || lpFileName[2] == u'.') &&
                               lpFileName[3] == u'\\';
    WCHAR letter;
    DriveDeviceFact device;
    if (!bVolumePrefix || dwCreationDisposition != OPEN_EXISTING ||
        !LetterOf(lpFileName + 4, letter) || !FindDevice(letter, device)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!device.bVolumeOpens) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateTaggedHandle(kVolumeHandle, letter);
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, const void* lpInBuffer,
                     DWORD nInBufferSize, void* lpOutBuffer, DWORD nOutBufferSize,
                     DWORD* lpBytesReturned, void*) {
    UINT64 tag = 0;
    if (GetHandleTag(hDevice, kPhysicalDriveHandle, &tag))
        return PhysicalDriveIoControl(tag, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                      nOutBufferSize, lpBytesReturned);
    if (!GetHandleTag(hDevice, kVolumeHandle, &tag)) return FALSE;  // last error set
    if (dwIoControlCode != IOCTL_STORAGE_QUERY_PROPERTY) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!lpInBuffer || nInBufferSize < 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD query[2];
    // The two leading DWORDs hold the property and the query type; they are copied out because the
    // caller's buffer may not be aligned.
    std::memcpy(query, lpInBuffer, sizeof query);
    DriveDeviceFact device;
    if (!FindDevice(static_cast<WCHAR>(tag), device)) {
        // Reached when the drive has left the facts since its handle was opened.
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (query[0] != StorageDeviceProperty || query[1] != PropertyStandardQuery ||
        device.bQueryFails) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!lpOutBuffer || nOutBufferSize < 8) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const std::vector<uint8_t> bytes = DescriptorOf(device);
    // A short buffer is a success with a cut answer: 8 bytes of a built descriptor carry Version
    // and Size, from which a caller can size a second call.
    const size_t n = std::min<size_t>(bytes.size(), nOutBufferSize);
    if (n) std::memcpy(lpOutBuffer, bytes.data(), n);
    if (lpBytesReturned) *lpBytesReturned = static_cast<DWORD>(n);
    SetLastError(0);
    return TRUE;
}
