// Small operations that the disk code shares: the tests and conversions the
// layouts, the disk-operation levels and the clone and restore objects all
// use. Pure functions: safe for concurrent use.
#pragma once

#include "QMTypes.h"

// Whether a partition is at least 95 % full: used / total in double
// precision, never for a total of 0.
inline BOOL IsUsageAtLeast95Percent(UINT64 u64TotalSectors, UINT64 u64UsedSectors) {
    if (!u64TotalSectors) return 0;
    return static_cast<double>(u64UsedSectors) / static_cast<double>(u64TotalSectors) >= 0.95;
}
