// What the item filter mixin and its readers share about a kept filter
// blob: the checks a blob passes before it is kept, the count it is kept
// with, the size of the task-information record a count leads to, and the
// appending of the kept blob behind a request record. Plain functions.
#pragma once

#include "FilterBlob.h"
#include "QMTypes.h"

// The header of a caller's blob of `dwSize` bytes, read without alignment.
FilterBlob ReadFilterHeader(const BYTE* pBlob);
// Whether a blob of `dwSize` bytes may be kept: it holds its header and
// its end offset lies within it, so that every copy of the end offset's
// length stays inside the kept bytes.
bool FilterBlobFits(const BYTE* pBlob, DWORD dwSize);
// The number of whole items between the start and the end offset (0 when
// the end lies below the start), no more than fit between byte 56 and the
// end offset.
DWORD CountFilterItems(const FilterBlob& header);
// The size of the GUI's task-information record listing `n` item names:
// 3,352 bytes with one name slot, 520 more for every further item.
UINT64 ExchangeTaskInfoSize(UINT64 n);
// Whether a count's task-information record fits 32 bits.
bool FilterCountFits(DWORD dwCount);
// The length a kept blob is appended with: its own end offset (0 without a
// blob).
DWORD KeptFilterLength(const BYTE* pKept);
// Copies the kept blob, as long as its end offset says, to `pDest`, which
// has room for it; answers the number of bytes copied (0 without a blob).
DWORD AppendKeptFilter(const BYTE* pKept, BYTE* pDest);
