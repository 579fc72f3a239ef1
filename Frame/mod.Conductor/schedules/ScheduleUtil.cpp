/*
 * Turns a drive letter into a device name and moves small pieces of data between records. The
 * device lookup narrows step by step: letter, DOS target, open volume, descriptor reply, bus and
 * drive type, then the id strings that the reply's offsets point to. Its handle and reply buffer
 * are owned by smart pointers, so every early return releases them. The functions keep no state
 * between calls.
 */
#include "schedules/ScheduleUtil.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Platform.h"
#include "StringUtil.h"

namespace {

constexpr DWORD kDescriptorBytes = 551;  // the reply buffer of the descriptor query
constexpr size_t kDosNameChars = 100;
constexpr size_t kIdChars = 80;      // an id as converted
constexpr size_t kIdPartChars = 20;  // what each id gives to the name
constexpr char16_t kNoId[] = u"(NULL)";

// Closes a volume handle on every path.
struct HandleCloser {
    void operator()(void* h) const { CloseHandle(h); }
};

// The id string at the offset held at `at` of the reply, read no further
// than the reply's end; "(NULL)" when the offset is 0 or lies outside it.
std::u16string IdAt(const uint8_t* pReply, size_t at) {
    DWORD dwOffset = 0;
    std::memcpy(&dwOffset, pReply + at, sizeof dwOffset);
    if (dwOffset == 0 || dwOffset >= kDescriptorBytes) return kNoId;
    const char* p = reinterpret_cast<const char*>(pReply) + dwOffset;
    // An offset of 540 leaves 11 bytes to search; an id with no terminator among them ends with
    // the buffer.
    const size_t cbMax = kDescriptorBytes - dwOffset;
    const void* pEnd = std::memchr(p, 0, cbMax);
    const size_t cb = pEnd ? static_cast<const char*>(pEnd) - p : cbMax;
    std::u16string id = Utf8ToWide(std::string_view(p, cb));
    if (id.size() > kIdChars) id.resize(kIdChars);
    return id;
}

}  // namespace

// FALSE does not mean that the field is untouched: a device with neither id still gets
// "(NULL)(NULL)" written before the refusal. Every other refusal leaves the field as it was.
BOOL GetUsbDriveDeviceName(WCHAR cLetter, WCHAR* pszName) {
    if (!pszName) return FALSE;
    if (cLetter >= u'a' && cLetter <= u'z') cLetter = static_cast<WCHAR>(cLetter - 0x20);
    if (cLetter < u'A' || cLetter > u'Z') return FALSE;

    const WCHAR szDevice[] = {cLetter, u':', 0};
    WCHAR szTarget[kDosNameChars] = {};
    // A failed lookup is not a refusal: the empty target simply cannot match the floppy test, and
    // opening the volume decides.
    if (!QueryDosDeviceW(szDevice, szTarget, kDosNameChars)) szTarget[0] = 0;
    szTarget[kDosNameChars - 1] = 0;
    if (WideView(szTarget).find(u"\\Floppy") != std::u16string_view::npos) return FALSE;

    // With no trailing backslash the path names the volume itself, not its root directory, as the
    // storage query needs.
    const WCHAR szVolume[] = {u'\\', u'\\', u'?', u'\\', cLetter, u':', 0};
    HANDLE hVolume = CreateFileW(szVolume, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (hVolume == INVALID_HANDLE_VALUE) return FALSE;
    std::unique_ptr<void, HandleCloser> volume(hVolume);

    std::unique_ptr<uint8_t[]> pReply(new (std::nothrow) uint8_t[kDescriptorBytes]());
    if (!pReply) return FALSE;
    std::memcpy(pReply.get() + offsetof(STORAGE_DEVICE_DESCRIPTOR, Size), &kDescriptorBytes,
                sizeof kDescriptorBytes);
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    DWORD cbReturned = 0;
    // A failed query leaves the offsets and the bus type zero.
    DeviceIoControl(hVolume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, pReply.get(),
                    kDescriptorBytes, &cbReturned, nullptr);

    DWORD dwBusType = 0;
    std::memcpy(&dwBusType, pReply.get() + offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType),
                sizeof dwBusType);
    const WCHAR szRoot[] = {cLetter, u':', u'\\', 0};
    // Either sign is enough, since a USB hard disk usually reports itself as a fixed drive. After
    // a failed query the bus type is 0, so only a removable drive gets past here, to end as
    // "(NULL)(NULL)".
    if (GetDriveTypeW(szRoot) != DRIVE_REMOVABLE && dwBusType != BusTypeUsb) return FALSE;

    std::u16string name = IdAt(pReply.get(), offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset))
                              .substr(0, kIdPartChars);
    name += IdAt(pReply.get(), offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset))
                .substr(0, kIdPartChars);
    // Two full parts make 20 + 20 = 40 characters, one more than fits beside the terminator.
    if (name.size() > QM_DEVICE_NAME_CHARS - 1) name.resize(QM_DEVICE_NAME_CHARS - 1);
    if (name == std::u16string(kNoId) + kNoId) {
        WStrCopyField(pszName, QM_DEVICE_NAME_CHARS, name.c_str());
        return FALSE;
    }
    while (name.size() > 1 && name.back() == u' ') name.pop_back();
    // The trim stops at one character, so a name made of blanks alone is stored as a single blank.
    WStrCopyField(pszName, QM_DEVICE_NAME_CHARS, name.c_str());
    return TRUE;
}

bool IsSameDriveLetter(signed char a, signed char b) {
    // The range test must come first: '[' (91) and '{' (123) also differ by 32, but '{' lies above
    // 'z' (122) and is refused.
    auto inRange = [](signed char c) { return c >= 'A' && c <= 'z'; };
    if (!inRange(a) || !inRange(b)) return false;
    return a == b || a - b == 32 || b - a == 32;
}

void LocationRecordToBackupOption(_UI_BACKUP_OPTION* pOption,
                                  const BACKUP_LOCATION_RECORD* pLocation) {
    if (!pOption || !pLocation) return;
    constexpr DWORD kLocationBits = 0x7;
    // The option's other flag bits survive, so they must be set up beforehand: 0xF5 with location
    // flags 0x0A gives 0xF0 | 0x2 = 0xF2.
    pOption->dwLocationFlags =
        (pOption->dwLocationFlags & ~kLocationBits) | (pLocation->dwFlags & kLocationBits);
    pOption->dwLocationValue = pLocation->dwValue;
    WStrCopyField(pOption->szLocationUser, QM_OPTION_USER_CHARS, pLocation->szUserName);
    WStrCopyField(pOption->szLocationPassword, QM_OPTION_PASSWORD_CHARS, pLocation->szPassword);
    WStrCopyField(pOption->szLocationPath, MAX_PATH, pLocation->szPath);
    WStrCopyField(pOption->szLocationPath2, MAX_PATH, pLocation->szPath2);
}

DWORD GetDiskTaskPartitionCount(const DiskBackupRequest* pRequest) {
    return pRequest ? pRequest->dwPartitionCount : 0;
}
