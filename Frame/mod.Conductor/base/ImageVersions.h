// The plain work of the image version level (CUIImage): building the
// requests that name an image, the sizes of their replies, reading the
// replies within what they hold, and choosing the newest version. Plain
// functions, safe for concurrent use on separate records.
#pragma once

#include <string>
#include <vector>

#include "DiskRecords.h"
#include "ImageRecords.h"

bool IsZeroGuid(const GUID& guid);

// The block naming an image: path and password cut to their fields and
// terminated, the GUID given.
ImageIdentBlock MakeImageIdentBlock(const std::u16string& path, const std::u16string& password,
                                    const GUID& guid);

// n x cbEach + cbExtra when it fits the 32-bit size of a request header
// (computed in 64 bits); false otherwise.
bool ImageReplySize(UINT64 n, UINT64 cbEach, UINT64 cbExtra, DWORD* pSize);

// The most versions, or version files, of an image that room is made for.
// A back-end count beyond it would have the library allocate and clear up
// to gigabytes on the word of one reply: it is refused (error 8) instead.
constexpr UINT64 QM_MAX_IMAGE_RECORDS = 65536;
// ImageReplySize for n records of an image, refused beyond that count.
bool ImageRecordsReplySize(UINT64 n, UINT64 cbEach, UINT64 cbExtra, DWORD* pSize);

// The position of the newest of n versions (n at least 1): the latest time
// stamp, compared as year, month, day, hour, minute, second; of equal
// stamps the later in the list.
size_t NewestVersionIndex(const _QM_VERSION* pVersions, size_t n);

// The records of a reply {u32 count, records}: as many as it names, but
// never more than the reply holds. Throws std::bad_alloc.
std::vector<ImageVersionFile> TakeVersionFiles(const std::vector<BYTE>& reply);

// A version file into the caller's record, but its bytes 4 to 7, which stay
// as they were; the path is read within its field and terminated.
void CopyVersionFileInfo(const ImageVersionFile& from, ImageVersionFile* pOut);

// The paths of a reply {u32 count, entries of 272 characters} into room for
// dwRoom entries, each terminated within its field: the number copied.
DWORD CopyPathList(const std::vector<BYTE>& reply, WCHAR (*pOut)[QM_IMAGE_PATH_FIELD_CHARS],
                   DWORD dwRoom);

// The OS-version request of a stored partition. Texts are cut to their
// fields and terminated.
void FillOSVersionRequest(_IMAGE_OS_VERSION_REQUEST* pRequest, const GUID& imageGuid,
                          const std::u16string& imagePath, const std::u16string& accountUser,
                          const std::u16string& accountPassword,
                          const std::u16string& imagePassword, const _QM_VERSION& version,
                          const _PT_INFO& partition);
