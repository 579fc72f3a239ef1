/*
 * Reads and corrects restore requests in place, at fixed byte offsets. A batch is recognised by
 * its mark and walked packet by packet, each packet's bounds being checked before its request goes
 * to the visitor. The single-field readers check no bounds, so their callers must first have
 * established a whole request. The letter search compares the location stored in a request with
 * the live disks and writes back one character at most.
 */
#include "bootmedia/PreOSTaskData.h"

#include <cstring>

#include "QMResult.h"
#include "QueuedRequestHeader.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;

// Copies the value out instead of casting the pointer, since a request may start at an odd
// address.
template <class T>
T ReadAt(const BYTE* p, size_t at) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// Copies a text field of `chars` characters, terminated at its end.
void ReadTextField(const BYTE* p, size_t at, size_t chars, WCHAR* out) {
    // `out` needs room for chars + 1 characters: a field filled to its last character has no
    // terminator of its own.
    std::memcpy(out, p + at, chars * sizeof(WCHAR));
    out[chars] = 0;
}

}  // namespace

DWORD PreOSReadU32(const BYTE* pRequest, size_t at) {
    return ReadAt<DWORD>(pRequest, at);
}

WCHAR PreOSImageLetter(const BYTE* pRequest) {
    return ReadAt<WCHAR>(pRequest, PREOS_IMAGE_PATH_AT);
}

bool IsPreOSLetter(WCHAR c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

void ReadPreOSImageFields(const BYTE* pRequest, PreOSImageFields& out) {
    ReadTextField(pRequest, PREOS_IMAGE_PATH_AT, PREOS_IMAGE_PATH_CHARS, out.szPath);
    ReadTextField(pRequest, PREOS_IMAGE_PASSWORD_AT, PREOS_IMAGE_PASSWORD_CHARS, out.szPassword);
    std::memcpy(&out.version, pRequest + PREOS_VERSION_AT, sizeof out.version);
    // The image GUID is the first thing in the request, hence no offset.
    std::memcpy(&out.imageGuid, pRequest, sizeof out.imageGuid);
}

bool IsPreOSBatch(const BYTE* pData, DWORD cbData) {
    return pData && cbData >= sizeof(DWORD) && ReadAt<DWORD>(pData, 0) == QUEUED_BATCH_MAGIC;
}

DWORD WalkPreOSBatch(BYTE* pData, DWORD cbData,
                     const std::function<DWORD(BYTE* pRequest, DWORD dwIndex)>& visit) {
    if (!IsPreOSBatch(pData, cbData) || cbData < QUEUED_BATCH_HEAD_SIZE)
        return QM_ERROR(QMERR_INVALID);
    const DWORD dwCount = ReadAt<DWORD>(pData, 4);
    size_t at = QUEUED_BATCH_HEAD_SIZE;
    for (DWORD i = 0; i < dwCount; ++i) {
        // Cannot wrap: `at` starts within the data and grows only by totals already found to be no
        // larger than what was left.
        const size_t left = cbData - at;
        if (left < CMBK_HEADER_SIZE || ReadAt<DWORD>(pData, at) != CMBK_MAGIC)
            return QM_ERROR(QMERR_INVALID);
        // The field dwHeaderSize serves as the offset from the packet's start to its request. With
        // an offset of 184 the total must be at least 184 + 9685 = 9869. The sum is made in 64
        // bits because 0xFFFFFFFF + 9685 would wrap to 9684 in 32 and let a small total pass.
        const DWORD dwPayload =
            ReadAt<DWORD>(pData, at + offsetof(QueuedRequestHeader, dwHeaderSize));
        const DWORD dwTotal = ReadAt<DWORD>(pData, at + offsetof(QueuedRequestHeader, dwTotalSize));
        // A total of 0 would step on the spot; one short of a whole request
        // or past the data would let the checks read beyond the packet.
        if (dwPayload < CMBK_HEADER_SIZE ||
            UINT64{dwTotal} < UINT64{dwPayload} + PREOS_REQUEST_SIZE || dwTotal > left)
            return QM_ERROR(QMERR_INVALID);
        if (DWORD code = visit(pData + at + dwPayload, i)) return code;
        at += dwTotal;
    }
    return 0;
}

bool CorrectPreOSImageLetter(BYTE* pRequest, IUIDiskInfo& disks, DWORD dwDisks) {
    const bool bGpt = ReadAt<WORD>(pRequest, PREOS_GPT_MARK1_AT) == QM_RESTORE_LOCATION_GPT_MARK1 &&
                      ReadAt<WORD>(pRequest, PREOS_GPT_MARK2_AT) == QM_RESTORE_LOCATION_GPT_MARK2;
    // The signature and the GUID are read from the same offset; the two marks decide which reading
    // counts.
    const DWORD dwSignature = ReadAt<DWORD>(pRequest, PREOS_LOCATION_ID_AT);
    const GUID diskGuid = ReadAt<GUID>(pRequest, PREOS_LOCATION_ID_AT);
    const UINT64 u64FirstSector = ReadAt<UINT64>(pRequest, PREOS_LOCATION_SECTOR_AT);
    for (DWORD i = 0; i < dwDisks; ++i) {
        _UI_DISK_INFO disk{};
        if (!QMSucceeded(disks.GetDiskInfo(i, &disk, kVersionStamp, 0, nullptr))) continue;
        // In the GPT form this only filters out other disks; the GUID is compared on the partition
        // records below.
        if (bGpt ? !disk.cGpt : disk.dwSignature != dwSignature) continue;
        DWORD dwParts = 0;
        if (!QMSucceeded(disks.GetPartitionNum(&dwParts, disk.cDiskNo, kVersionStamp, 0, nullptr)))
            continue;
        for (DWORD j = 0; j < dwParts; ++j) {
            _PT_INFO pt{};
            if (!QMSucceeded(disks.GetPtInfo(disk.cDiskNo, j, &pt))) continue;
            // One differing disk GUID rules out the whole disk, so the search leaves its
            // partitions and goes to the next disk.
            if (bGpt && std::memcmp(&pt.id.diskGuid, &diskGuid, sizeof diskGuid) != 0) break;
            if (UINT64{pt.u64StartSector} != u64FirstSector) continue;
            const WCHAR cLetter = pt.cDriveLetter;
            // The right partition is found but has no letter, so no further search could help and
            // the path stays as it was.
            if (!IsPreOSLetter(cLetter)) return false;
            std::memcpy(pRequest + PREOS_IMAGE_PATH_AT, &cLetter, sizeof cLetter);
            return true;
        }
    }
    return false;
}
