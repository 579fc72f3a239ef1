// The disk and partition clone request of command-pack slot 93
// (_QM_DISK_CLONE), sent alone or, queued, as the body of a "CMBK" packet
// (command 0x00040059). Little-endian; every byte not named is 0. The struct
// holds room for one PartitionPairBlock (DiskRestoreRecords.h); a request
// with room for n blocks is 7593 + 985 x (n - 1) bytes, the blocks following
// one another from 6608. Plain data.
#pragma once

#include <cstddef>

#include "DiskRecords.h"
#include "DiskRestoreRecords.h"
#include "LayoutRecords.h"

constexpr DWORD QM_DISK_CLONE_COMMAND = 0x00040059;  // command of its queued packet
constexpr DWORD QM_DISK_CLONE_STAMP = 8;             // the u32 at 348
constexpr unsigned QM_CLONE_OPTION_SHIFT = 5;        // the option nibble: bits 5-8 at 336

// Clone flags (u32 at 5720).
constexpr DWORD QM_CLONE_FLAG_IGNORE_BAD_DATA = 1u << 1;
constexpr unsigned QM_CLONE_KIND_SHIFT = 3;  // bits 3-4
constexpr DWORD QM_CLONE_KIND_MASK = 3u << QM_CLONE_KIND_SHIFT;
constexpr DWORD QM_CLONE_KIND_DISK = 1;
constexpr DWORD QM_CLONE_KIND_PARTITION = 2;
constexpr DWORD QM_CLONE_KIND_PARTITION_ADJUST = 3;  // also the system clone
constexpr DWORD QM_CLONE_FLAG_RAW_COPY = 1u << 5;
constexpr DWORD QM_CLONE_FLAG_DEST_GEOMETRY = 1u << 7;
constexpr DWORD QM_CLONE_FLAG_SYSTEM = 1u << 8;  // always set in a system clone
constexpr DWORD QM_CLONE_FLAG_CLONE_OPTION = 1u << 9;
constexpr DWORD QM_CLONE_FLAG_DEST_UNINITIALISED = 1u << 10;  // the layout's disk, not initialised
constexpr DWORD QM_CLONE_FLAG_SECTOR_BY_SECTOR = 1u << 21;
constexpr DWORD QM_CLONE_FLAG_SYSTEM_MARKS = 1u << 20;  // bit 0 of the system-partition marks
constexpr DWORD QM_CLONE_FLAG_OPTION_BYTE3 = 1u << 22;
// Bits 24-25 of a system clone from InitSystemSource: 1 when the layout's
// partition 0 is the system partition (copied to 6276), else 2.
constexpr unsigned QM_CLONE_SYSTEM_RECORD_SHIFT = 24;
constexpr DWORD QM_CLONE_SYSTEM_RECORD_COPIED = 1;
constexpr DWORD QM_CLONE_SYSTEM_RECORD_NONE = 2;
constexpr unsigned QM_CLONE_TICKS_SHIFT = 26;  // bits 26-31: low 6 bits of the elapsed ms
constexpr DWORD QM_CLONE_TICKS_MASK = 0x3F;

// Block flags (byte 984 of a PartitionPairBlock).
constexpr BYTE QM_CLONE_BLOCK_REFS = 1u << 0;  // ReFS without bit 9 of its flag word
constexpr BYTE QM_CLONE_BLOCK_VOLUME_STATE = 1u << 1;
constexpr BYTE QM_CLONE_BLOCK_SYSTEM = 1u << 2;  // the system marks of a system clone
constexpr BYTE QM_CLONE_BLOCK_BOOT = 1u << 3;

// The volume state of a partition record (bits of `_PT_INFO::dwSectorWord`).
constexpr DWORD PT_VOLUME_STATE_PRESENT = PT_SECTOR_ENCRYPTED;  // bit 16
constexpr DWORD PT_VOLUME_STATE_VALUE = PT_SECTOR_STATE17;      // bit 17

constexpr size_t QM_DISK_CLONE_TEXT_CHARS = 272;

#pragma pack(push, 1)

struct _QM_DISK_CLONE {
    BYTE cReserved1[336];                    // 0
    DWORD dwOptionWord;                      // 336: the option nibble at bits 5-8
    BYTE cReserved2[8];                      // 340
    DWORD dwStamp;                           // 348: 8
    BYTE cReserved3[5720 - 352];             // 352
    DWORD dwFlags;                           // 5720: QM_CLONE_FLAG_* and the kind
    BYTE cReserved4[8];                      // 5724
    WCHAR szText[QM_DISK_CLONE_TEXT_CHARS];  // 5732: sent empty
    _PT_INFO systemRecord;                   // 6276: the system clone's only
    DWORD dwBlockCount;                      // 6604
    PartitionPairBlock blocks[1];            // 6608
};

#pragma pack(pop)

static_assert(sizeof(_QM_DISK_CLONE) == 7593);
static_assert(offsetof(_QM_DISK_CLONE, dwOptionWord) == 336);
static_assert(offsetof(_QM_DISK_CLONE, dwStamp) == 348);
static_assert(offsetof(_QM_DISK_CLONE, dwFlags) == 5720);
static_assert(offsetof(_QM_DISK_CLONE, szText) == 5732);
static_assert(offsetof(_QM_DISK_CLONE, systemRecord) == 6276);
static_assert(offsetof(_QM_DISK_CLONE, dwBlockCount) == 6604);
static_assert(offsetof(_QM_DISK_CLONE, blocks) == 6608);
static_assert(offsetof(PartitionPairBlock, cBlockFlags) == 984);

// Bytes of a clone request with room for n blocks (at least one), not cut
// to 32 bits: a request above them cannot be sent.
constexpr UINT64 DiskCloneRequestSize(DWORD dwBlocks) {
    return sizeof(_QM_DISK_CLONE) + UINT64{dwBlocks ? dwBlocks - 1 : 0} * sizeof(PartitionPairBlock);
}
static_assert(DiskCloneRequestSize(4) == 10548);
static_assert(DiskCloneRequestSize(2) == 8578);

