// Sector arithmetic of the layout classes: the alignment unit of a disk,
// rounding to it, and sums and differences of sector counts that never wrap.
// Pure functions: safe for concurrent use.
#pragma once

#include "DiskRecords.h"

// The alignment unit in sectors: with the cylinder flag, heads x sectors per
// track; without it 4096 bytes in sectors of the disk (512 when 0), so 8 on
// a 512-byte disk and 1 on a 4096-byte one. 0 when the geometry gives none.
inline DWORD GetCylinderSize(const _DISK_INFO& disk, BYTE cCylinder) {
    if (cCylinder) return static_cast<DWORD>(disk.wHeads) * disk.wSectorsPerTrack;
    const DWORD bps = disk.dwBytesPerSector ? disk.dwBytesPerSector : PT_DEFAULT_SECTOR_SIZE;
    return 4096 / bps;
}

// a + b, or the largest value when the sum would wrap.
inline UINT64 SaturatingAdd(UINT64 a, UINT64 b) {
    UINT64 r;
    return __builtin_add_overflow(a, b, &r) ? ~UINT64(0) : r;
}
// a x b, or the largest value when the product would wrap.
inline UINT64 SaturatingMul(UINT64 a, UINT64 b) {
    UINT64 r;
    return __builtin_mul_overflow(a, b, &r) ? ~UINT64(0) : r;
}
// a - b, 0 when b exceeds a.
inline UINT64 FloorSub(UINT64 a, UINT64 b) {
    return a > b ? a - b : 0;
}

// The exclusive end of a partition (start + total + hidden); false, with
// nothing written, when the sum wraps: such an end is invalid.
inline bool PartitionEnd(const _PT_INFO& pt, UINT64* pEnd) {
    UINT64 e;
    if (__builtin_add_overflow(pt.u64StartSector, pt.u64TotalSectors, &e) ||
        __builtin_add_overflow(e, pt.u64HiddenSectors, &e))
        return false;
    *pEnd = e;
    return true;
}

// Rounding to a unit (not 0). Rounding up adds what is missing to the next
// multiple; where that would wrap the value is rounded down instead.
inline UINT64 RoundDownToUnit(UINT64 v, UINT64 unit) {
    return v - v % unit;
}
inline UINT64 RoundUpToUnit(UINT64 v, UINT64 unit) {
    const UINT64 r = v % unit;
    if (!r) return v;
    UINT64 up;
    return __builtin_add_overflow(v, unit - r, &up) ? v - r : up;
}
