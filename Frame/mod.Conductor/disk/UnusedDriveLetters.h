// The letters a layout may hand out to the partitions it places: the
// caller's preferred letters first, then the free letters of the used-letter
// mask. A pure function.
#pragma once

#include <vector>

#include "QMTypes.h"

// Appends to `pOut` each given letter that is one (a to z upper-cased), in
// the given order, then every letter whose bit (A = bit 0) is clear in the
// mask, from C when the kind (the OS major version) is below 6, else from A,
// up to Z. A preferred letter that is also free appears twice; callers that
// hand letters out skip what they have given.
inline void GetUnusedDriveLetters(DWORD dwUsedMask, const std::vector<BYTE>& given, DWORD dwKind,
                                  std::vector<BYTE>* pOut) {
    if (!pOut) return;
    for (BYTE c : given) {
        if (c >= 'a' && c <= 'z') c = static_cast<BYTE>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') pOut->push_back(c);
    }
    for (BYTE c = dwKind < 6 ? 'C' : 'A'; c <= 'Z'; ++c)
        if (!(dwUsedMask & (1u << (c - 'A')))) pOut->push_back(c);
}
