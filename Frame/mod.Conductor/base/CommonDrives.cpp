/*
 * Keeps a duplicate-free list of drive letters, turns the back end's mounted-image records and OS
 * version into what the UI takes, and describes the local system. Mounted images pass through a
 * temporary buffer and are converted one by one into the caller's array. The back end's version is
 * kept process-wide under a mutex once a successful answer has a nonzero major version, and later
 * queries are served from that copy until it is forgotten.
 */
#include "base/CommonDrives.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "disk/DiskConvert.h"

// The count is clamped, so one beyond the list's capacity cannot carry the search past its end.
bool HasDriveLetter(const DriveLetterList& list, DWORD dwCount, WCHAR cLetter) {
    const DWORD n = std::min(dwCount, QM_DRIVE_LETTER_COUNT);
    return std::find(list, list + n, cLetter) != list + n;
}

// False covers a character outside 'A' to 'Z', a full list and a duplicate alike, and leaves the
// list unchanged: adding 'C' to {'A', 'C'} keeps the count at 2.
bool AddDriveLetter(DriveLetterList& list, DWORD& dwCount, WCHAR cLetter) {
    if (cLetter < u'A' || cLetter > u'Z') return false;
    if (dwCount >= QM_DRIVE_LETTER_COUNT || HasDriveLetter(list, dwCount, cLetter)) return false;
    list[dwCount++] = cLetter;
    return true;
}

void ConvertMountedImage(const _MOUNTED_IMAGE_INFO& image, _UI_MOUNT_INFO* pOut) {
    std::memset(pOut, 0, sizeof *pOut);
    ConvertPtInfoToUI(&image.ptInfo, &pOut->partInfo);  // an unallocated region is filled too
    // Set after the partition conversion so that the mount's own letter stands: index 2 gives 'C',
    // an index out of range gives '*'.
    pOut->partInfo.cDriveLetter = image.dwLetterIndex < QM_DRIVE_LETTER_COUNT
                                      ? static_cast<BYTE>('A' + image.dwLetterIndex)
                                      : '*';
    // The back end's texts may lack a terminator: read within their fields.
    WStrCopyN(pOut->szImagePath, MAX_PATH, image.szImagePath);
    WStrCopyN(pOut->szName, QM_MOUNT_NAME_CHARS, image.szName);
    std::memcpy(pOut->cIdent, image.cIdent, sizeof pOut->cIdent);
}

// On input *pCount is the room in pOut; on return it is the number the back end reported, which
// may exceed the *pConverted records written. A null pOut is accepted with a count of 0, which
// asks for the number alone.
DWORD QueryMountedImages(ICommandPack* pPack, DWORD dwVersion, _UI_MOUNT_INFO* pOut, DWORD* pCount,
                         DWORD* pConverted) {
    if (pConverted) *pConverted = 0;
    if (!pCount) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pOut && *pCount != 0) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Capped before the size is computed, so the caller's count cannot inflate the allocation.
    const DWORD dwRoom = std::min(*pCount, QM_MOUNT_ROOM_LIMIT);
    const DWORD cbBuffer = dwRoom * sizeof(_MOUNTED_IMAGE_INFO) + QM_MOUNT_BUFFER_SLACK;
    std::unique_ptr<BYTE[]> pBuffer(new (std::nothrow) BYTE[cbBuffer]());
    if (!pBuffer) return QM_ERROR(QMERR_NO_MEMORY);
    // The buffer's leading DWORD carries the room in and the reported number out; the records
    // follow directly after it.
    std::memcpy(pBuffer.get(), &dwRoom, sizeof dwRoom);

    const _QM_REQ_HEADER header{dwVersion, cbBuffer};
    const DWORD dwCode = pPack->GetMountedImages(&header, dwRoom, pBuffer.get(), 0);
    DWORD dwReported = 0;
    std::memcpy(&dwReported, pBuffer.get(), sizeof dwReported);
    if (dwCode == 0) {
        // Believe the reported number only within the room offered.
        const DWORD n = std::min(dwReported, dwRoom);
        const BYTE* pRecords = pBuffer.get() + sizeof(DWORD);
        for (DWORD i = 0; i < n; ++i) {
            _MOUNTED_IMAGE_INFO image;
            std::memcpy(&image, pRecords + i * sizeof image, sizeof image);
            ConvertMountedImage(image, &pOut[i]);
        }
        if (pConverted) *pConverted = n;
    }
    *pCount = dwReported;
    return dwCode;
}

namespace {

// A major version of 0 marks the record as empty.
struct KeptOSVersion {
    std::mutex lock;
    OSVERSIONINFOEXW version{};
};
KeptOSVersion& TheOSVersion() {
    static KeptOSVersion kept;
    return kept;
}

}  // namespace

DWORD QueryBackEndOSVersion(ICommandPack* pPack, OSVERSIONINFOEXW* pOut) {
    KeptOSVersion& kept = TheOSVersion();
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        if (kept.version.dwMajorVersion != 0) {
            *pOut = kept.version;
            return 0;
        }
    }
    *pOut = OSVERSIONINFOEXW{};
    // Checked only after the kept copy, so a known version is answered even without a command
    // pack.
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // Asked into a record of its own, so that a failed answer leaves nothing.
    OSVERSIONINFOEXW answer{};
    const _QM_REQ_HEADER header{QM_VERSION_STAMP, sizeof answer};
    const DWORD dwCode = pPack->GetOSVersion(&header, &answer, 0);
    if (!QMSucceeded(dwCode)) return dwCode;
    // The lock is not held during the back end call, so two threads may both ask; the first to
    // store wins, and each returns its own answer.
    std::lock_guard<std::mutex> guard(kept.lock);
    if (kept.version.dwMajorVersion == 0) kept.version = answer;
    *pOut = answer;
    return dwCode;
}

void ForgetBackEndOSVersion() {
    KeptOSVersion& kept = TheOSVersion();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.version = OSVERSIONINFOEXW{};
}

// Version 6 and up qualifies in any edition, 5.2 only when it is not a workstation, and 5.1 not at
// all.
bool MayOfferFloppyLetters(const OSVERSIONINFOEXW& v) {
    if (v.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
    if (v.dwMajorVersion >= 6) return true;
    return v.dwMajorVersion == 5 && v.dwMinorVersion == 2 && v.wProductType != VER_NT_WORKSTATION;
}

// Fills in stages: a failed step returns early, leaving the later fields zero.
void FillSystemInfo(_UI_SYSTEM_INFO* pOut) {
    std::memset(pOut, 0, sizeof *pOut);
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
    version.dwOSVersionInfoSize = sizeof version;
    pOut->osVersion = version;

    WCHAR szFolder[MAX_PATH] = {};
    const UINT cchFolder = GetSystemDirectoryW(szFolder, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length written, so the folder text
    // cannot be used.
    if (cchFolder == 0 || cchFolder >= MAX_PATH) return;
    const WCHAR szRoot[4] = {szFolder[0], u':', u'\\', 0};
    WStrCopyN(pOut->szSystemRoot, MAX_PATH, szRoot);

    DWORD dwSectorsPerCluster = 0, dwBytesPerSector = 0, dwFreeClusters = 0, dwTotalClusters = 0;
    if (!GetDiskFreeSpaceW(szRoot, &dwSectorsPerCluster, &dwBytesPerSector, &dwFreeClusters,
                           &dwTotalClusters))
        return;
    // Keeps the unsigned subtraction below from wrapping.
    if (dwTotalClusters <= dwFreeClusters) return;
    // Widened before multiplying, so the product is 64-bit: 1000 clusters with 400 free, at 8
    // sectors of 512 bytes, give 600 * 4096 = 2457600.
    pOut->u64UsedBytes = static_cast<UINT64>(dwTotalClusters - dwFreeClusters) *
                         dwSectorsPerCluster * dwBytesPerSector;
}
