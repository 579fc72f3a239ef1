// The requests of the disk management object: the operation on one
// partition (command-pack slot 49), on a disk (slot 50) and the deletion of
// partitions (slot 48). Packed, little-endian, zero where not named.
#pragma once

#include <cstddef>

#include "DiskRecords.h"
#include "QMTypes.h"

constexpr size_t QM_DM_CONTEXT_TEXT_CHARS = 260;
constexpr DWORD QM_DM_REQUEST_KIND = 8;        // the u32 at 348 of both partition requests
constexpr DWORD QM_DM_FLAG_REQUEST_BIT = 0x8;  // bit 3 of the partition request's flag word
constexpr DWORD QM_DM_DISK_REQUEST_SIZE = 596;
constexpr DWORD QM_DM_DELETE_HEAD_SIZE = 6256;  // the deletion request before its records

#pragma pack(push, 1)

// Slot 49: one partition.
struct DiskManagerPartitionRequest {
    BYTE cReserved0[348];
    DWORD dwKind;  // QM_DM_REQUEST_KIND
    BYTE cReserved352[5720 - 352];
    _PT_INFO partition;
    DWORD dwFlags;  // only QM_DM_FLAG_REQUEST_BIT
    WORD wContextValueA;
    WORD wContextValueB;
    WCHAR szContextText[QM_DM_CONTEXT_TEXT_CHARS];
};
static_assert(sizeof(DiskManagerPartitionRequest) == 6576);
static_assert(offsetof(DiskManagerPartitionRequest, dwKind) == 348);
static_assert(offsetof(DiskManagerPartitionRequest, partition) == 5720);
static_assert(offsetof(DiskManagerPartitionRequest, dwFlags) == 6048);
static_assert(offsetof(DiskManagerPartitionRequest, wContextValueA) == 6052);
static_assert(offsetof(DiskManagerPartitionRequest, wContextValueB) == 6054);
static_assert(offsetof(DiskManagerPartitionRequest, szContextText) == 6056);

// Slot 50: one disk record, with room for a second.
struct DiskManagerDiskRequest {
    DWORD dwCount;  // 1
    _DISK_INFO disk;
    BYTE cSecond[sizeof(_DISK_INFO)];
};
static_assert(sizeof(DiskManagerDiskRequest) == QM_DM_DISK_REQUEST_SIZE);
static_assert(offsetof(DiskManagerDiskRequest, disk) == 4);
static_assert(offsetof(DiskManagerDiskRequest, cSecond) == 300);

// Slot 48: the head of the deletion request; n _PT_INFO records follow it,
// so the whole request is 6584 + (n - 1) x 328 bytes.
struct DiskManagerDeleteRequest {
    BYTE cReserved0[348];
    DWORD dwKind;  // QM_DM_REQUEST_KIND
    BYTE cReserved352[5724 - 352];
    WORD wContextValueA;
    WORD wContextValueB;
    DWORD dwRequestValue;  // written just before the request is sent
    WCHAR szContextText[QM_DM_CONTEXT_TEXT_CHARS];
    DWORD dwCount;  // n
    _PT_INFO partitions[1];
};
static_assert(sizeof(DiskManagerDeleteRequest) == 6584);
static_assert(offsetof(DiskManagerDeleteRequest, dwKind) == 348);
static_assert(offsetof(DiskManagerDeleteRequest, wContextValueA) == 5724);
static_assert(offsetof(DiskManagerDeleteRequest, wContextValueB) == 5726);
static_assert(offsetof(DiskManagerDeleteRequest, dwRequestValue) == 5728);
static_assert(offsetof(DiskManagerDeleteRequest, szContextText) == 5732);
static_assert(offsetof(DiskManagerDeleteRequest, dwCount) == 6252);
static_assert(offsetof(DiskManagerDeleteRequest, partitions) == QM_DM_DELETE_HEAD_SIZE);

#pragma pack(pop)

// The size of a deletion request of n records (n at least 1).
constexpr UINT64 DiskManagerDeleteRequestSize(UINT64 n) {
    return QM_DM_DELETE_HEAD_SIZE + n * sizeof(_PT_INFO);
}
static_assert(DiskManagerDeleteRequestSize(3) == 7240);
