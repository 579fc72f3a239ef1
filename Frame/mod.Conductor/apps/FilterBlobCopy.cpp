/*
 * Measures and copies filter blobs by the offsets in their own headers. FilterBlobFits has to pass
 * before a blob is kept, since KeptFilterLength and AppendKeptFilter get no size and go by dwEnd
 * alone. The item count in turn decides the size of the task-information record.
 */
#include "apps/FilterBlobCopy.h"

#include <cstring>

namespace {

constexpr UINT64 kTaskInfoHead = 3352;  // the record with one name slot
constexpr UINT64 kTaskInfoSlot = 520;   // every further name slot

}  // namespace

FilterBlob ReadFilterHeader(const BYTE* pBlob) {
    FilterBlob h;
    std::memcpy(&h, pBlob, sizeof h);
    return h;
}

bool FilterBlobFits(const BYTE* pBlob, DWORD dwSize) {
    // The size test comes first, so the header read stays within the blob.
    if (!pBlob || dwSize < QM_FILTER_HEADER_SIZE) return false;
    return ReadFilterHeader(pBlob).dwEnd <= dwSize;
}

DWORD CountFilterItems(const FilterBlob& header) {
    if (header.dwEnd < header.dwStart) return 0;
    const DWORD dwCount = (header.dwEnd - header.dwStart) / QM_FILTER_ITEM_SIZE;
    // The readers take the items from byte 56 on: none may lie past the end.
    const DWORD dwRoom = header.dwEnd < QM_FILTER_HEADER_SIZE
                             ? 0
                             : (header.dwEnd - QM_FILTER_HEADER_SIZE) / QM_FILTER_ITEM_SIZE;
    return dwCount < dwRoom ? dwCount : dwRoom;
}

UINT64 ExchangeTaskInfoSize(UINT64 n) {
    return n == 0 ? kTaskInfoHead : kTaskInfoHead + kTaskInfoSlot * (n - 1);
}

bool FilterCountFits(DWORD dwCount) {
    // The 64-bit sum cannot wrap here: 8,259,547 items give 4,294,967,272 bytes and fit, one more
    // does not.
    return ExchangeTaskInfoSize(dwCount) <= 0xFFFFFFFFull;
}

DWORD KeptFilterLength(const BYTE* pKept) {
    return pKept ? ReadFilterHeader(pKept).dwEnd : 0;
}

DWORD AppendKeptFilter(const BYTE* pKept, BYTE* pDest) {
    const DWORD cb = KeptFilterLength(pKept);
    if (cb && pDest) std::memcpy(pDest, pKept, cb);
    return pDest ? cb : 0;
}
