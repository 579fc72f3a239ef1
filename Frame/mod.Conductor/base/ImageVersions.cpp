/*
 * Builds fixed-width image requests and reads counted replies without trusting their counts. A
 * reply's size is computed first, in 64 bits, so the caller can allocate it; afterwards
 * HeldRecords limits what is read to the bytes really there. Texts pass through a field-bounded
 * copy in both directions.
 */
#include "base/ImageVersions.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "StringUtil.h"

bool IsZeroGuid(const GUID& guid) {
    return guid == GUID{};
}

ImageIdentBlock MakeImageIdentBlock(const std::u16string& path, const std::u16string& password,
                                    const GUID& guid) {
    ImageIdentBlock block{};
    WStrCopyField(block.szImagePath, QM_IMAGE_PATH_FIELD_CHARS, path.c_str());
    WStrCopyField(block.szPassword, QM_IMAGE_PASSWORD_CHARS, password.c_str());
    block.guid = guid;
    return block;
}

bool ImageReplySize(UINT64 n, UINT64 cbEach, UINT64 cbExtra, DWORD* pSize) {
    // n is at most 32 bits and the record sizes small: no 64-bit overflow.
    const UINT64 cb = n * cbEach + cbExtra;
    // On refusal *pSize keeps its old value, so the result must be tested before the size is used.
    if (cb > 0xFFFFFFFFull) return false;
    *pSize = static_cast<DWORD>(cb);
    return true;
}

bool ImageRecordsReplySize(UINT64 n, UINT64 cbEach, UINT64 cbExtra, DWORD* pSize) {
    // The count is tested first: 65536 records go on to the size computation, 65537 are refused
    // whatever their size.
    return n <= QM_MAX_IMAGE_RECORDS && ImageReplySize(n, cbEach, cbExtra, pSize);
}

namespace {

// The time stamp as one number that orders as the stamps do.
UINT64 StampOf(const _QM_VERSION& v) {
    // Each field below the year has its own 8 bits, so a higher field outweighs all lower ones:
    // January of one year is above December of the year before.
    return (UINT64{v.wYear} << 40) | (UINT64{v.cMonth} << 32) | (UINT64{v.cDay} << 24) |
           (UINT64{v.cHour} << 16) | (UINT64{v.cMinute} << 8) | UINT64{v.cSecond};
}

DWORD ReplyCount(const std::vector<BYTE>& reply) {
    DWORD n = 0;
    // A reply shorter than the count itself counts as 0 records.
    if (reply.size() >= sizeof n) std::memcpy(&n, reply.data(), sizeof n);
    return n;
}

// The records a reply {u32 count, records of cbEach} both names and holds.
size_t HeldRecords(const std::vector<BYTE>& reply, size_t cbEach) {
    // Guards the subtraction below, which is unsigned and would wrap for a shorter reply.
    if (reply.size() < sizeof(DWORD)) return 0;
    // A reply that names 10 records but has bytes for 3 and a half gives 3.
    return std::min<size_t>(ReplyCount(reply), (reply.size() - sizeof(DWORD)) / cbEach);
}

}  // namespace

size_t NewestVersionIndex(const _QM_VERSION* pVersions, size_t n) {
    size_t newest = 0;
    // With ">=" the later of equal stamps wins: stamps 5, 7, 7 give index 2. For n of 0 or 1
    // nothing is read and the answer is 0.
    for (size_t i = 1; i < n; ++i)
        if (StampOf(pVersions[i]) >= StampOf(pVersions[newest])) newest = i;
    return newest;
}

std::vector<ImageVersionFile> TakeVersionFiles(const std::vector<BYTE>& reply) {
    std::vector<ImageVersionFile> files(HeldRecords(reply, sizeof(ImageVersionFile)));
    if (!files.empty())
        std::memcpy(files.data(), reply.data() + sizeof(DWORD),
                    files.size() * sizeof(ImageVersionFile));
    return files;
}

void CopyVersionFileInfo(const ImageVersionFile& from, ImageVersionFile* pOut) {
    // Copied field by field rather than as a whole, because the bytes between dwCarried0 and
    // imageGuid belong to the caller.
    pOut->dwCarried0 = from.dwCarried0;
    pOut->imageGuid = from.imageGuid;
    pOut->u64Carried24 = from.u64Carried24;
    pOut->u64Carried32 = from.u64Carried32;
    WStrCopyField(pOut->szFilePath, QM_IMAGE_PATH_FIELD_CHARS, from.szFilePath);
}

DWORD CopyPathList(const std::vector<BYTE>& reply, WCHAR (*pOut)[QM_IMAGE_PATH_FIELD_CHARS],
                   DWORD dwRoom) {
    constexpr size_t cbEntry = QM_IMAGE_PATH_FIELD_CHARS * sizeof(WCHAR);
    const DWORD n = static_cast<DWORD>(std::min<size_t>(HeldRecords(reply, cbEntry), dwRoom));
    WCHAR entry[QM_IMAGE_PATH_FIELD_CHARS];
    for (DWORD i = 0; i < n; ++i) {
        // The entries lie in a plain byte buffer behind a 4-byte count; each is copied into a real
        // WCHAR array before it is read as text.
        std::memcpy(entry, reply.data() + sizeof(DWORD) + i * cbEntry, cbEntry);
        WStrCopyField(pOut[i], QM_IMAGE_PATH_FIELD_CHARS, entry);
    }
    return n;
}

void FillOSVersionRequest(_IMAGE_OS_VERSION_REQUEST* pRequest, const GUID& imageGuid,
                          const std::u16string& imagePath, const std::u16string& accountUser,
                          const std::u16string& accountPassword,
                          const std::u16string& imagePassword, const _QM_VERSION& version,
                          const _PT_INFO& partition) {
    // Leaves no stale bytes in gaps or behind short texts.
    std::memset(pRequest, 0, sizeof *pRequest);
    pRequest->imageGuid = imageGuid;
    WStrCopyField(pRequest->szImagePath, QM_IMAGE_OPEN_PATH_CHARS, imagePath.c_str());
    WStrCopyField(pRequest->szAccountUser, std::size(pRequest->szAccountUser), accountUser.c_str());
    WStrCopyField(pRequest->szAccountPassword, std::size(pRequest->szAccountPassword),
                  accountPassword.c_str());
    pRequest->version = version;
    WCHAR password[QM_IMAGE_PASSWORD_CHARS];
    // cImagePassword is filled as raw bytes, so the password is first cut and terminated as text
    // in a local buffer.
    WStrCopyField(password, QM_IMAGE_PASSWORD_CHARS, imagePassword.c_str());
    std::memcpy(pRequest->cImagePassword, password, sizeof password);
    std::memcpy(pRequest->cPartition, &partition, sizeof partition);
}
