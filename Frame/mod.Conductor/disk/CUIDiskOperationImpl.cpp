/*
 * Prepares the record of a new EFI system partition and tests two partition extents for shared
 * sectors, working only on the records passed in.
 */
#include "disk/CUIDiskOperationImpl.h"

namespace {

constexpr UINT64 kEfiBytes = 314572800;  // 300 MiB
constexpr UINT64 kEfiStart = 64;
constexpr BYTE kEfiPartitionType = 0x0B;
constexpr BYTE kEfiKind = 1;

// The last sector of an extent; false for an empty one.
bool LastSector(const _PT_INFO& p, UINT64* pLast) {
    const UINT64 len = SaturatingAdd(p.u64TotalSectors, p.u64HiddenSectors);
    // Leaves before len - 1 could wrap round for a zero length.
    if (!len) return false;
    *pLast = SaturatingAdd(p.u64StartSector, len - 1);
    return true;
}

}  // namespace

void InitEfiPartitionRecord(_PT_INFO& pt) {
    // Settled first, since the sector count below divides by this size.
    if (!(pt.dwSectorWord & PT_SECTOR_SIZE_MASK)) pt.dwSectorWord |= PT_DEFAULT_SECTOR_SIZE;
    const DWORD bps = PartitionSectorSize(pt);
    pt.cFlags |= PT_FLAG_SYSTEM | PT_FLAG_PRIMARY;
    pt.dwClusterSize = 1;
    pt.cDriveLetter = 0xFF;
    pt.cFileSystem = FS_FAT32;
    pt.cAllocated = kEfiPartitionType;
    pt.cExtraA = kEfiKind;
    std::memset(pt.id.szLabelHead, 0, sizeof pt.id.szLabelHead);
    std::memcpy(pt.id.szLabelHead, u"EFI", 3 * sizeof(WCHAR));
    pt.u64StartSector = kEfiStart;
    // 614400 sectors at 512 bytes each, 76800 at 4096.
    pt.u64TotalSectors = kEfiBytes / bps;
    pt.u64UsedSectors = 0;
}

bool PartitionExtentsOverlap(const _PT_INFO& a, const _PT_INFO& b) {
    UINT64 aLast = 0, bLast = 0;
    if (!LastSector(a, &aLast) || !LastSector(b, &bLast)) return false;
    // Both ends are inclusive: 64-99 and 100-199 only touch, since 100 <= 99 fails.
    return a.u64StartSector <= bLast && b.u64StartSector <= aLast;
}
