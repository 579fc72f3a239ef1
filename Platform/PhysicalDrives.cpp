/*
 * Answers drive opens and ATA identify requests from a map of facts in memory, without touching a
 * disk. CreateFileA turns the path into a drive number, checks that drive's fact and stores only
 * the number in the handle. PhysicalDriveIoControl gets that number and looks the fact up again,
 * so a store changed after the open shows in the next request. The map is reached only under
 * g_lock.
 */
#include "PhysicalDrives.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Devices.h"
#include "Module.h"
#include "Sync.h"

namespace {

std::mutex g_lock;
// Built on first use. Callers hold g_lock for as long as they use the reference, since it leads
// straight into the shared map.
PhysicalDriveFacts& Store() {
    static PhysicalDriveFacts facts = DefaultPhysicalDriveFacts();
    return facts;
}

bool FindDrive(DWORD dwDrive, PhysicalDriveFact& out) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Store().drives.find(dwDrive);
    if (it == Store().drives.end()) return false;
    // A copy, so that the caller can go on reading the fact after the lock is released, even if
    // the store is replaced meanwhile.
    out = it->second;
    return true;
}

// The N of "\\.\PhysicalDriveN": decimal digits, no leading zero, below 2^32.
bool DriveNumberOf(const char* p, DWORD& out) {
    static constexpr char kPrefix[] = "\\\\.\\PhysicalDrive";
    if (std::strncmp(p, kPrefix, sizeof kPrefix - 1) != 0) return false;
    p += sizeof kPrefix - 1;
    // "PhysicalDrive0" passes, while "PhysicalDrive01" and a bare "PhysicalDrive" do not.
    if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] != 0)) return false;
    UINT64 n = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<UINT64>(*p - '0');
        // Tested after each digit, so n cannot outgrow 64 bits however long the text: 4294967295
        // passes, 4294967296 fails.
        if (n > 0xFFFFFFFFull) return false;
    }
    out = static_cast<DWORD>(n);
    return true;
}

}  // namespace

PhysicalDriveFacts DefaultPhysicalDriveFacts() {
    return {};
}

PhysicalDriveFacts GetPhysicalDriveFacts() {
    std::lock_guard<std::mutex> hold(g_lock);
    return Store();
}

void SetPhysicalDriveFacts(const PhysicalDriveFacts& facts) {
    std::lock_guard<std::mutex> hold(g_lock);
    Store() = facts;
}

void ResetPhysicalDriveFacts() {
    // Takes no lock here: SetPhysicalDriveFacts locks g_lock itself, and a std::mutex must not be
    // locked twice by one thread.
    SetPhysicalDriveFacts(DefaultPhysicalDriveFacts());
}

HANDLE CreateFileA(const char* lpFileName, DWORD, DWORD, void*, DWORD dwCreationDisposition, DWORD,
                   HANDLE) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD dwDrive = 0;
    PhysicalDriveFact drive;
    if (dwCreationDisposition != OPEN_EXISTING || !DriveNumberOf(lpFileName, dwDrive) ||
        !FindDrive(dwDrive, drive)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!drive.bOpens) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateTaggedHandle(kPhysicalDriveHandle, dwDrive);
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

BOOL PhysicalDriveIoControl(UINT64 u64Drive, DWORD dwIoControlCode, const void* lpInBuffer,
                            DWORD nInBufferSize, void* lpOutBuffer, DWORD nOutBufferSize,
                            DWORD* lpBytesReturned) {
    if (dwIoControlCode != IOCTL_ATA_PASS_THROUGH) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    ATA_PASS_THROUGH_EX head{};
    if (!lpInBuffer || nInBufferSize < sizeof head || !lpOutBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Copied rather than cast, so the input needs no alignment and the head survives when input
    // and output are one buffer.
    std::memcpy(&head, lpInBuffer, sizeof head);
    const UINT64 end = head.DataBufferOffset + head.DataTransferLength;
    if (head.Length != sizeof head || head.DataBufferOffset < sizeof head ||
        head.DataTransferLength < ATA_IDENTIFY_DATA_BYTES || end > nOutBufferSize ||
        end > nInBufferSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PhysicalDriveFact drive;
    if (!FindDrive(static_cast<DWORD>(u64Drive), drive)) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (!(head.AtaFlags & ATA_FLAGS_DATA_IN) || head.CurrentTaskFile[6] != ATA_IDENTIFY_DEVICE ||
        drive.bIdentifyFails) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // The answer: the head as sent, then the identify data.
    std::vector<BYTE> answer(static_cast<size_t>(end), 0);
    std::memcpy(answer.data(), &head, sizeof head);
    // Word 217 starts at byte 434 of the identify data, so with the data at offset 48 it fills
    // bytes 482 and 483. The low byte goes first: 7200 is 0x1C20 and is stored as 0x20, 0x1C.
    const size_t rate = static_cast<size_t>(head.DataBufferOffset) + ATA_ROTATION_RATE_WORD * 2;
    answer[rate] = static_cast<BYTE>(drive.wRotationRate & 0xFF);
    answer[rate + 1] = static_cast<BYTE>(drive.wRotationRate >> 8);
    std::memcpy(lpOutBuffer, answer.data(), answer.size());
    // Only the reported count follows the fact; the whole answer has been written. With 560 bytes
    // written, a dwAnswerBytes of 100 reports 100 and one of 1000 reports 560.
    if (lpBytesReturned)
        *lpBytesReturned = std::min<DWORD>(drive.dwAnswerBytes, static_cast<DWORD>(answer.size()));
    SetLastError(0);
    return TRUE;
}
