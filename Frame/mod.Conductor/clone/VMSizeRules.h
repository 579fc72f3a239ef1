// The size rules of the virtual disks: what a partition needs at least on a
// virtual disk, and the size a virtual disk gets for what its partitions
// take. Sums and products saturate; nothing wraps. Pure functions.
#pragma once

#include <algorithm>

#include "DiskRecords.h"
#include "QMTypes.h"
#include "disk/LayoutUnit.h"

constexpr UINT64 VM_NEED_MARGIN_BYTES = 0x2800000;  // 40 MiB
constexpr double VM_NEED_FACTOR = 1.02;
constexpr UINT64 VM_DISK_SPARE_BYTES = 0x140000000ull;  // 5 GiB
constexpr UINT64 VM_IMAGE_SPARE_BYTES = 0x80000000ull;  // 2 GiB
constexpr UINT64 VM_SECTOR_BYTES = 512;

// The bytes a partition with `used` bytes in use needs: 1.02 times them
// (a double, truncated) or 40 MiB more, whichever is less.
inline UINT64 VMNeededBytes(UINT64 u64Used) {
    const double scaled = static_cast<double>(u64Used) * VM_NEED_FACTOR;
    // 2^64 as a double: a product at or above it saturates.
    const UINT64 u64Scaled =
        scaled >= 18446744073709551616.0 ? ~UINT64{0} : static_cast<UINT64>(scaled);
    return std::min(u64Scaled, SaturatingAdd(u64Used, VM_NEED_MARGIN_BYTES));
}

// The bytes a partition counts with on its virtual disk and the bytes it
// needs at least; with the raw-copy flag both are its total size.
struct VMPartitionBytes {
    UINT64 u64Full = 0;
    UINT64 u64Need = 0;
};
inline VMPartitionBytes VMPartitionSize(const _UI_PARTITION_INFO& rec, bool bRawCopy) {
    if (bRawCopy) return {rec.u64TotalBytes, rec.u64TotalBytes};
    const UINT64 need = VMNeededBytes(rec.u64UsedBytes);
    const UINT64 total = rec.u64TotalBytes;  // a packed field, read by value
    return {std::max(need, total), need};
}

// A disk for partitions taking `bytes`: 5 GiB, or 5 GiB more than they take
// from 5 GiB on.
inline UINT64 VMDiskBytesFor(UINT64 u64Bytes) {
    return u64Bytes < VM_DISK_SPARE_BYTES ? VM_DISK_SPARE_BYTES
                                          : SaturatingAdd(u64Bytes, VM_DISK_SPARE_BYTES);
}
