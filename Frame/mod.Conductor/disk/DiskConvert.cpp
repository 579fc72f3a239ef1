/*
 * Translates records field by field between two layouts: sector counts become bytes and packed
 * flag bits become separate 0 or 1 fields, with the reverse for partitions. The two partition
 * functions mirror each other, so a field added to one usually needs its counterpart in the other.
 * Both take the sector size from PartitionSectorSize and pass the type index through TypeIndexOf.
 * For an unallocated region they return a nonzero code after the record is filled, so callers must
 * not take that code for a failed conversion.
 */
#include "disk/DiskConvert.h"

#include <cstring>
#include <iterator>

#include "Platform.h"

namespace {

// Copies a terminated text into a wide field of `cap` units, always leaving
// a terminator.
template <class Char>
void CopyTerminated(WCHAR* pDst, size_t cap, const Char* pSrc, size_t len) {
    // The capacity must be at least 1, because cap - 1 wraps for 0. With cap 8 and 12 units of
    // text, 7 are copied and pDst[7] gets the terminator; units after it keep their old content.
    if (len > cap - 1) len = cap - 1;
    for (size_t i = 0; i < len; ++i) pDst[i] = static_cast<WCHAR>(pSrc[i]);
    pDst[len] = 0;
}

// Decodes UTF-8 first, because the cast in CopyTerminated widens one unit at a time and would
// split multi-byte characters.
void CopyNarrow(WCHAR* pDst, size_t cap, const char* pSrc, size_t maxBytes) {
    std::u16string wide = Utf8ToWide(std::string_view(pSrc, strnlen(pSrc, maxBytes)));
    CopyTerminated(pDst, cap, wide.data(), wide.size());
}

// MBR wins when both flags are set. An MBR index outside 1 to 5 becomes 0, while a GPT index keeps
// its low six bits: 7 gives 0 for MBR, 0x47 gives 7 for GPT.
DWORD TypeIndexOf(bool bMbrType, bool bGpt, DWORD dwIndex) {
    if (bMbrType) return dwIndex >= 1 && dwIndex <= 5 ? dwIndex : 0;
    if (bGpt) return dwIndex & 0x3F;
    return 0;
}

}  // namespace

DWORD ConvertDiskInfoToUI(const _DISK_INFO* pInfo, _UI_DISK_INFO* pOut) {
    if (!pInfo || !pOut) return QM_ERROR(QMERR_INVALID);
    const _DISK_INFO& d = *pInfo;
    _UI_DISK_INFO& u = *pOut;
    u.cDiskNo = static_cast<BYTE>(d.dwDiskNo & 0xFF);
    u.u64Size = d.u64TotalSectors * d.dwBytesPerSector;
    u.dwBytesPerSector = d.dwBytesPerSector;
    u.dwSectorsPerCylinder = static_cast<DWORD>(d.wHeads) * d.wSectorsPerTrack;
    u.dwSectorsPerTrack = d.wSectorsPerTrack;
    u.dwSignature = d.dwSignature;

    u.cBad = (d.wFlags & DISK_FLAG_BAD) ? 1 : 0;
    u.cDynamic = (d.wFlags & DISK_FLAG_DYNAMIC) ? 1 : 0;
    u.cGpt = (d.wFlags & DISK_FLAG_GPT) ? 1 : 0;
    u.cOffline = (d.wFlags & DISK_FLAG_OFFLINE) ? 1 : 0;
    u.cReadOnly = (d.wFlags & DISK_FLAG_READ_ONLY) ? 1 : 0;
    u.cProtected = (d.wFlags & DISK_FLAG_PROTECTED) ? 1 : 0;
    u.cState5 = (d.wFlags & DISK_FLAG_STATE5) ? 1 : 0;
    u.cNotInitialised = (d.wFlags & DISK_FLAG_NOT_INITIALISED) ? 1 : 0;

    const char* pBus = GetBusTypeName(d.dwBusType);
    CopyTerminated(u.szBusType, std::size(u.szBusType), pBus, std::strlen(pBus));
    // The back end's model text may lack its terminator: read no further
    // than its field.
    CopyNarrow(u.szModel, std::size(u.szModel), d.szModel, sizeof d.szModel);
    return 0;
}

DWORD ConvertPtInfoToUI(const _PT_INFO* pInfo, _UI_PARTITION_INFO* pOut) {
    if (!pInfo || !pOut) return QM_ERROR(QMERR_INVALID);
    const _PT_INFO& p = *pInfo;
    _UI_PARTITION_INFO& u = *pOut;
    // Fields that no branch below sets, such as cActive outside a boot partition, rely on this
    // clearing.
    std::memset(&u, 0, sizeof u);
    const UINT64 s = PartitionSectorSize(p);
    const WORD f2 = p.wFlags2;

    u.cDiskNo = p.cDiskNo;
    u.cPartNo = p.cPartNo;
    u.cDriveLetter = p.cDriveLetter ? p.cDriveLetter : '*';
    u.cAllocated = p.cAllocated;
    u.cFileSystem = p.cFileSystem;
    u.dwClusterSize = p.dwClusterSize;
    // The word also carries flag bits; the mask drops them here and they are tested separately
    // below.
    u.dwBytesPerSector = p.dwSectorWord & PT_SECTOR_SIZE_MASK;
    u.u64StartSector = p.u64StartSector;
    u.u64MinDataSectors = p.u64MinDataSectors;
    u.cExtraA = p.cExtraA;
    u.cExtraB = p.cExtraB;

    u.dwState9 = (f2 & PT_FLAG2_STATE9) ? 1 : 0;
    u.dwSectorState17 = (p.dwSectorWord & PT_SECTOR_STATE17) ? 1 : 0;
    u.dwState0 = (p.cFlags & PT_FLAG_STATE0) ? 1 : 0;
    u.dwSystem = (p.cFlags & PT_FLAG_SYSTEM) ? 1 : 0;
    u.dwBoot = ((p.cFlags & PT_FLAG_BOOT) || (f2 & PT_FLAG2_ACTIVE)) ? 1 : 0;
    u.dwPrimary = (p.cFlags & PT_FLAG_PRIMARY) ? 1 : 0;
    u.dwEncrypted =
        ((p.dwSectorWord & PT_SECTOR_ENCRYPTED) || p.cFileSystem == FS_BITLOCKER) ? 1 : 0;
    u.dwSectorBySector = (f2 & PT_FLAG2_SECTOR_BY_SECTOR) ? 1 : 0;
    u.dwReadOnly = (p.cFlags & PT_FLAG_READ_ONLY) ? 1 : 0;
    u.dwState67 = (p.cFlags & (PT_FLAG_STATE6 | PT_FLAG_STATE7)) ? 1 : 0;
    u.dwHidden = (f2 & PT_FLAG2_HIDDEN) ? 1 : 0;
    u.dwState5 = (f2 & PT_FLAG2_STATE5) ? 1 : 0;
    u.cMbrType = (f2 & PT_FLAG2_MBR_TYPE) ? 1 : 0;
    u.cGpt = (f2 & PT_FLAG2_GPT) ? 1 : 0;
    u.dwTypeIndex = TypeIndexOf(u.cMbrType, u.cGpt, f2 >> PT_FLAG2_TYPE_SHIFT);

    const WCHAR* pName = GetFileSystemName(p.cFileSystem);
    CopyTerminated(u.szFileSystem, std::size(u.szFileSystem), pName, WideLength(pName));
    std::memcpy(u.szLabel, p.szLabel, sizeof u.szLabel);
    // Labels end before the ids that overlay the field's tail; a record
    // whose label runs into them is cut there rather than handed on open.
    if (WideLengthBounded(u.szLabel, PT_LABEL_USABLE_CHARS) == PT_LABEL_USABLE_CHARS)
        u.szLabel[PT_LABEL_USABLE_CHARS - 1] = 0;

    // The id is written after the label copy, which fills the tail that the id shares.
    if (p.cFlags & PT_FLAG_BOOT) {
        u.szLabel[PT_LABEL_USABLE_CHARS - 1] = 0;
        u.id.bootId = p.id.bootId;
        u.cActive = (f2 & PT_FLAG2_ACTIVE) ? 1 : 0;
    }

    u.u64TotalBytes = p.u64TotalSectors * s;
    u.u64UsedBytes = p.u64UsedSectors * s;
    // Free space counts from the file system's size if that exceeds the used sectors, else from
    // the partition's; the comparisons keep the unsigned subtraction from wrapping. With 1000
    // file-system sectors, 400 used and 512-byte sectors, 600 * 512 = 307200 bytes are free. If
    // neither size is larger, free stays 0.
    if (p.u64FsSectors > p.u64UsedSectors)
        u.u64FreeBytes = (p.u64FsSectors - p.u64UsedSectors) * s;
    else if (p.u64TotalSectors > p.u64UsedSectors)
        u.u64FreeBytes = (p.u64TotalSectors - p.u64UsedSectors) * s;

    // Runs last because it overrides the label and sizes set above and takes the free bytes from
    // the finished total.
    if (p.cAllocated == 0) {
        std::memset(u.szLabel, 0, sizeof u.szLabel);
        u.szLabel[0] = u'*';
        u.u64FreeBytes = u.u64TotalBytes;
        u.u64UsedBytes = 0;
        return QM_ERROR(QMERR_UNALLOCATED);
    }
    return 0;
}

DWORD ConvertUIToPtInfo(const _UI_PARTITION_INFO* pInfo, _PT_INFO* pOut) {
    if (!pInfo || !pOut) return QM_ERROR(QMERR_INVALID);
    const _UI_PARTITION_INFO& u = *pInfo;
    _PT_INFO& p = *pOut;
    std::memset(&p, 0, sizeof p);
    // Must precede PartitionSectorSize, which is given the record just cleared. The flag bits of
    // this word are ORed in later so that the size survives.
    p.dwSectorWord = u.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
    const UINT64 s = PartitionSectorSize(p);

    p.cDiskNo = u.cDiskNo;
    p.cPartNo = u.cPartNo;
    p.cExtraA = u.cExtraA;
    p.cExtraB = u.cExtraB;
    p.dwClusterSize = u.dwClusterSize;
    p.u64StartSector = u.u64StartSector;
    p.cAllocated = u.cAllocated;
    p.cFileSystem = u.cFileSystem;
    p.u64MinDataSectors = u.u64MinDataSectors;

    BYTE f = 0;
    if (u.dwState0) f |= PT_FLAG_STATE0;
    if (u.dwBoot) f |= PT_FLAG_BOOT;
    if (u.dwSystem) f |= PT_FLAG_SYSTEM;
    if (u.dwPrimary) f |= PT_FLAG_PRIMARY;
    if (u.dwReadOnly) f |= PT_FLAG_READ_ONLY;
    if (u.dwState67) f |= PT_FLAG_STATE6 | PT_FLAG_STATE7;
    p.cFlags = f;

    WORD f2 = 0;
    if (u.dwHidden) f2 |= PT_FLAG2_HIDDEN;
    if (u.dwSectorBySector) f2 |= PT_FLAG2_SECTOR_BY_SECTOR;
    if (u.cMbrType) f2 |= PT_FLAG2_MBR_TYPE;
    if (u.cGpt) f2 |= PT_FLAG2_GPT;
    if (u.dwState5) f2 |= PT_FLAG2_STATE5;
    if (u.dwState9) f2 |= PT_FLAG2_STATE9;
    if (u.cActive) f2 |= PT_FLAG2_ACTIVE;
    // The GUI's index passes the same limits as on the way out, so an MBR index of 9 is stored as
    // 0.
    f2 |= static_cast<WORD>(TypeIndexOf(u.cMbrType, u.cGpt, u.dwTypeIndex) << PT_FLAG2_TYPE_SHIFT);
    p.wFlags2 = f2;
    if (u.dwEncrypted) p.dwSectorWord |= PT_SECTOR_ENCRYPTED;
    if (u.dwSectorState17) p.dwSectorWord |= PT_SECTOR_STATE17;

    if (u.szLabel[0])
        CopyTerminated(p.szLabel, PT_LABEL_CHARS, u.szLabel,
                       WideLengthBounded(u.szLabel, PT_LABEL_CHARS));

    p.u64TotalSectors = u.u64TotalBytes / s;
    p.u64UsedSectors = u.u64UsedBytes / s;
    // Undoes the free-space subtraction and so needs u64UsedSectors from the line above: 307200 /
    // 512 + 400 = 1000. Zero free bytes fall back to the partition total.
    p.u64FsSectors = u.u64FreeBytes ? u.u64FreeBytes / s + p.u64UsedSectors : p.u64TotalSectors;
    p.cDriveLetter = u.cDriveLetter == '*' ? 0 : u.cDriveLetter;

    return p.cAllocated == 0 ? QM_ERROR(QMERR_UNALLOCATED) : 0;
}

// Never returns null, which lets ConvertPtInfoToUI measure the name unchecked. The names are
// literals and stay valid for the life of the program.
const WCHAR* GetFileSystemName(DWORD dwCode) {
    static constexpr struct {
        DWORD code;
        const WCHAR* name;
    } kNames[] = {
        {FS_UNFORMATTED, u"Unformatted"},
        {FS_FAT12, u"FAT12"},
        {FS_FAT16, u"FAT16"},
        {FS_FAT32, u"FAT32"},
        {FS_NTFS, u"NTFS"},
        {FS_EXT2, u"EXT2"},
        {FS_EXT3, u"EXT3"},
        {FS_EXFAT, u"EXFAT"},
        {FS_BITLOCKER, u"BitLocker"},
        {FS_UDF, u"UDF"},
        {FS_REFS, u"REFS"},
        {FS_UNALLOCATED, u"Unallocated"},
    };
    for (const auto& n : kNames)
        if (n.code == dwCode) return n.name;
    return u"Other";
}
