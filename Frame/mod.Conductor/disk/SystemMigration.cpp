/*
 * Answers two yes-or-no questions: whether a partition's root holds anything beyond system
 * entries, and whether a disk reports itself as non-rotating. The first lists the root through the
 * file system, the second sends an ATA identify command to the physical drive. A root or drive
 * that cannot be opened gives 0, so 0 can also mean that the question could not be asked.
 */
#include "disk/SystemMigration.h"

#include <cstring>
#include <string>

#include "LayoutRecords.h"
#include "Platform.h"

namespace {

// The partition types whose file systems a listing can judge.
constexpr BYTE kTypeFat16 = 0x06;
constexpr BYTE kTypeNtfs = 0x07;
constexpr BYTE kTypeFat32 = 0x0B;

bool IsIgnoredName(std::u16string_view name) {
    static constexpr std::u16string_view kIgnored[] = {u".", u"..", u"system volume information",
                                                       u"$recycle.bin"};
    // The name is folded before comparing, so entries in the table must be in lower case to match.
    const std::u16string folded = WideFoldCase(name);
    for (std::u16string_view n : kIgnored)
        if (folded == n) return true;
    return false;
}

std::u16string RootPattern(const _PT_INFO& pt) {
    // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43) for the range test; a letter of 0 fails
    // it and takes the device path.
    const BYTE c = static_cast<BYTE>(pt.cDriveLetter & ~0x20);
    std::u16string folder;
    if (c >= 'A' && c <= 'Z') {
        folder = {static_cast<char16_t>(pt.cDriveLetter), u':'};
    } else {
        // The device path counts partitions from 1 and cPartNo from 0, so number 0 becomes
        // Partition1.
        folder = Utf8ToWide("\\\\?\\GLOBALROOT\\Device\\Harddisk" + std::to_string(pt.cDiskNo) +
                            "\\Partition" + std::to_string(pt.cPartNo + 1u));
    }
    return folder + u"\\*";
}

}  // namespace

DWORD PartitionHasContent(const _PT_INFO& pt) {
    if (!pt.cAllocated) return 0;
    const DWORD kind = PartitionTypeIndex(pt);
    if ((pt.wFlags2 & PT_FLAG2_GPT) && (kind == 2 || kind == 4)) return 0;
    // Whatever a listing cannot judge counts as having content. Type and file system are checked
    // separately, so type 0x07 holding FAT32 still goes on to the listing.
    if ((pt.cAllocated != kTypeNtfs && pt.cAllocated != kTypeFat32 &&
         pt.cAllocated != kTypeFat16) ||
        (pt.cFileSystem != FS_NTFS && pt.cFileSystem != FS_FAT32 && pt.cFileSystem != FS_FAT16))
        return 1;
    const std::u16string pattern = RootPattern(pt);
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    // A root that cannot be listed counts as empty.
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD answer = 0;
    // FindFirstFileW has already delivered the first entry, so it is tested before the next one is
    // fetched.
    do {
        // The platform terminates the name within its field.
        data.cFileName[std::size(data.cFileName) - 1] = 0;
        if (!IsIgnoredName(WideView(data.cFileName))) {
            answer = 1;
            break;
        }
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return answer;
}

DWORD IsDiskSSD(DWORD dwDiskNo) {
    const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(dwDiskNo);
    // The pass-through request needs a handle with both read and write access; sharing both lets
    // the drive open while others use it.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    constexpr DWORD kBufferBytes = sizeof(ATA_PASS_THROUGH_EX) + ATA_IDENTIFY_DATA_BYTES;
    BYTE buffer[kBufferBytes] = {};
    ATA_PASS_THROUGH_EX head{};
    head.Length = sizeof head;
    head.AtaFlags = ATA_FLAGS_DATA_IN;
    head.DataTransferLength = ATA_IDENTIFY_DATA_BYTES;
    head.TimeOutValue = 5;
    // The identify data lands directly behind the head in the same buffer, which serves as input
    // and output.
    head.DataBufferOffset = sizeof head;
    head.CurrentTaskFile[6] = ATA_IDENTIFY_DEVICE;
    std::memcpy(buffer, &head, sizeof head);
    DWORD dwReturned = 0;
    DWORD answer = 0;
    // A shorter reply may lack the rotation word, so only a full one is read.
    if (DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, buffer, kBufferBytes, buffer, kBufferBytes,
                        &dwReturned, nullptr) &&
        dwReturned == kBufferBytes) {
        const size_t at = sizeof head + ATA_ROTATION_RATE_WORD * 2;
        // Identify words are little-endian: bytes 0x20, 0x1C give 0x1C20, a 7200 rpm disk, and the
        // answer stays 0.
        const WORD rate = static_cast<WORD>(buffer[at] | (buffer[at + 1] << 8));
        answer = rate == ATA_NON_ROTATING_MEDIUM ? 1 : 0;
    }
    CloseHandle(h);
    return answer;
}
