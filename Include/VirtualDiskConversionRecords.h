// The conversion of live disks into virtual-disk files of command-pack slot
// 87 (VirtualDiskConversionRequest): the head of a clone request up to the
// system record, the virtual machine's configuration, then one 1532-byte
// block per partition of every virtual disk, numbered across the disks.
// Little-endian; every byte not named is 0. The body holds room for one
// block more than it counts. Plain data.
#pragma once

#include <cstddef>

#include "DiskCloneRecords.h"
#include "DiskRestoreRecords.h"
#include "VMRecords.h"

#pragma pack(push, 1)

struct VirtualDiskConversionRequest {
    BYTE cReserved1[348];         // 0
    DWORD dwStamp;                // 348: 8
    BYTE cReserved2[5720 - 352];  // 352
    DWORD dwFlags;                // 5720: kind 1, QM_CLONE_FLAG_IGNORE_BAD_DATA, RAW_COPY
    BYTE cReserved3[8];           // 5724
    WCHAR szText[QM_DISK_CLONE_TEXT_CHARS];  // 5732: sent empty
    VMConfigBlock vmConfig;                  // 6276: the composed folder at 6820
    DWORD dwBlockCount;                      // 7924
    VirtualDiskPartitionRecord blocks[1];    // 7928
};

#pragma pack(pop)

static_assert(offsetof(VirtualDiskConversionRequest, dwStamp) == 348);
static_assert(offsetof(VirtualDiskConversionRequest, dwFlags) == 5720);
static_assert(offsetof(VirtualDiskConversionRequest, szText) == 5732);
static_assert(offsetof(VirtualDiskConversionRequest, vmConfig) == 6276);
static_assert(offsetof(VirtualDiskConversionRequest, vmConfig) +
                  offsetof(VMConfigBlock, szTargetFolder) ==
              6820);
static_assert(offsetof(VirtualDiskConversionRequest, dwBlockCount) == 7924);
static_assert(offsetof(VirtualDiskConversionRequest, blocks) == 7928);
static_assert(sizeof(VirtualDiskConversionRequest) == 9460);

// Bytes of a conversion request counting n blocks (room for n + 1).
constexpr UINT64 VirtualDiskConversionRequestSize(DWORD dwBlocks) {
    return sizeof(VirtualDiskConversionRequest) +
           UINT64{dwBlocks} * sizeof(VirtualDiskPartitionRecord);
}
static_assert(VirtualDiskConversionRequestSize(5) == 17120);
