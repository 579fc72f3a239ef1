/*
 * Checks how partition and disk records of the back end turn into the records the GUI reads, and
 * how GUI partition records turn back. Most partition cases take the allocated NTFS record of
 * Partition(), change the field under test, run ConvertPtInfoToUI and often feed the result to
 * ConvertUIToPtInfo to see what survives the round trip. UiPartition() builds its GUI record with
 * the forward conversion, so the reverse tests lean on that direction too. The last groups look up
 * file-system and bus names by code and compare a CRC-16 routine with fixed values and a bitwise
 * calculation. The tests share no changing state and may run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform.h"
#include "disk/Crc16Ccitt.h"
#include "disk/DiskConvert.h"

namespace {

// Copies the characters without a terminator, so the target must already be zeroed and long
// enough. WideLength counts 16-bit units, hence the factor 2: "Data" moves 8 bytes.
void SetLabel(WCHAR* p, const char16_t* text) {
    std::memcpy(p, text, WideLength(text) * 2);
}

// The baseline for the partition tests. Its numbers are chosen to tell the size rules apart: 1000
// sectors in total, 400 used and a file system of 900, so free space is 900 - 400 = 500 sectors
// and not the 600 that total minus used would give.
_PT_INFO Partition() {
    _PT_INFO p{};
    p.cDiskNo = 1;
    p.cPartNo = 2;
    p.cAllocated = 1;
    p.cFileSystem = FS_NTFS;
    p.dwClusterSize = 4096;
    p.dwSectorWord = 512;
    p.u64StartSector = 2048;
    p.u64TotalSectors = 1000;
    p.u64UsedSectors = 400;
    p.u64FsSectors = 900;
    p.u64MinDataSectors = 450;
    p.cDriveLetter = 'D';
    SetLabel(p.szLabel, u"Data");
    return p;
}

// --- Partition record -> GUI record.

struct SizeCase {
    const char* name;
    DWORD dwSectorWord;
    // Sector counts for the input record; extent goes into u64FsSectors. The next line holds the
    // expected sizes in bytes.
    UINT64 total, used, extent;
    UINT64 totalBytes, usedBytes, freeBytes;
    DWORD uiBytesPerSector;
};

// Free space is extent minus used when the extent is larger, otherwise total minus used. With
// 512-byte sectors, 900 and 400 give 500 * 512 = 256000, while an extent of 400 falls back to 600
// * 512 = 307200. A size of 0 is calculated as 512 but still reported as 0, so the GUI can pass
// the same value back.
TEST(ConvertPtInfoToUI, SizesUseTheSectorSizeWith512ForZero) {
    const SizeCase cases[] = {
        {"zero means 512", 0, 1000, 400, 900, 512000, 204800, 256000, 0},
        {"4096", 4096, 1000, 400, 900, 4096000, 1638400, 2048000, 4096},
        {"extent not above used: rest of total", 512, 1000, 400, 400, 512000, 204800, 307200, 512},
        {"nothing free", 512, 1000, 1000, 0, 512000, 512000, 0, 512},
        {"high bits of the word are not size", PT_SECTOR_ENCRYPTED | 0, 10, 0, 10, 5120, 0, 5120,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _PT_INFO p = Partition();
        p.dwSectorWord = c.dwSectorWord;
        p.u64TotalSectors = c.total;
        p.u64UsedSectors = c.used;
        p.u64FsSectors = c.extent;
        _UI_PARTITION_INFO u;
        // Filling the target with a non-zero pattern exposes a field the conversion leaves
        // unwritten; a zeroed record would hide it.
        std::memset(&u, 0xEE, sizeof u);
        EXPECT_EQ(ConvertPtInfoToUI(&p, &u), 0u);
        // The unary plus gives the macro a promoted value instead of a reference to the record's
        // member. A packed member could not be bound to a reference, and bytes compare as numbers
        // this way.
        EXPECT_EQ(+u.u64TotalBytes, c.totalBytes);
        EXPECT_EQ(+u.u64UsedBytes, c.usedBytes);
        EXPECT_EQ(+u.u64FreeBytes, c.freeBytes);
        EXPECT_EQ(+u.dwBytesPerSector, c.uiBytesPerSector);
        EXPECT_EQ(+u.cReserved1, 0);  // the record is cleared first
    }
}

// The file-system name has no counterpart in the source record: it is derived from the code in
// cFileSystem, while the other values checked here are carried over unchanged.
TEST(ConvertPtInfoToUI, CopiesTheRecordFields) {
    _PT_INFO p = Partition();
    p.cExtraA = 6;
    p.cExtraB = 1;
    _UI_PARTITION_INFO u{};
    ASSERT_EQ(ConvertPtInfoToUI(&p, &u), 0u);
    EXPECT_EQ(+u.cDiskNo, 1);
    EXPECT_EQ(+u.cPartNo, 2);
    EXPECT_EQ(+u.cDriveLetter, 'D');
    EXPECT_EQ(+u.cAllocated, 1);
    EXPECT_EQ(+u.cFileSystem, FS_NTFS);
    EXPECT_EQ(+u.dwClusterSize, 4096u);
    EXPECT_EQ(+u.u64StartSector, 2048u);
    EXPECT_EQ(+u.u64MinDataSectors, 450u);
    EXPECT_EQ(+u.cExtraA, 6);
    EXPECT_EQ(+u.cExtraB, 1);
    EXPECT_EQ(std::u16string(u.szLabel), u"Data");
    EXPECT_EQ(std::u16string(u.szFileSystem), u"NTFS");
}

// The GUI record marks a missing drive letter with '*'. The reverse conversion has to undo that,
// or the back end would receive '*' as if it were a letter.
TEST(ConvertPtInfoToUI, DriveLetterZeroBecomesStarAndBack) {
    _PT_INFO p = Partition();
    p.cDriveLetter = 0;
    _UI_PARTITION_INFO u{};
    ASSERT_EQ(ConvertPtInfoToUI(&p, &u), 0u);
    EXPECT_EQ(+u.cDriveLetter, '*');
    _PT_INFO back{};
    ASSERT_EQ(ConvertUIToPtInfo(&u, &back), 0u);
    EXPECT_EQ(+back.cDriveLetter, 0);
}

// The error number is an answer here, not a failed conversion: the target is filled as well. The
// source still carries the label "Data" and 400 used sectors, so the test shows that both are
// replaced, by "*" and 0, which makes the free size equal to the total of 1000 * 512 = 512000.
TEST(ConvertPtInfoToUI, UnallocatedRegionIsFilledAndAnswers0x30D) {
    _PT_INFO p = Partition();
    p.cAllocated = 0;
    p.cFileSystem = FS_UNALLOCATED;
    p.cDriveLetter = 0;
    _UI_PARTITION_INFO u{};
    DWORD r = ConvertPtInfoToUI(&p, &u);
    EXPECT_EQ(QMErrorNumber(r), 0x30Du);
    EXPECT_EQ(std::u16string(u.szLabel), u"*");
    EXPECT_EQ(+u.u64UsedBytes, 0u);
    EXPECT_EQ(+u.u64TotalBytes, 512000u);
    EXPECT_EQ(+u.u64FreeBytes, +u.u64TotalBytes);
    EXPECT_EQ(+u.cDriveLetter, '*');
    EXPECT_EQ(+u.u64StartSector, 2048u);
    EXPECT_EQ(std::u16string(u.szFileSystem), u"Unallocated");
}

// Each flag bit of the back end's record, the GUI field it lands in, and
// whether it comes back unchanged.
struct FlagCase {
    const char* name;
    BYTE cFlags;
    WORD wFlags2;
    DWORD dwSectorWord;
    // A pointer to member lets one loop check a different GUI field for each case.
    DWORD _UI_PARTITION_INFO::*field;
};

// A flag passes when its field reads 1 with the bit set and 0 with the bit clear, and when the
// reverse conversion yields the original flag words.
TEST(ConvertPtInfoToUI, EachFlagBitReachesItsFieldAndComesBack) {
    const FlagCase cases[] = {
        {"state0", PT_FLAG_STATE0, 0, 0, &_UI_PARTITION_INFO::dwState0},
        {"system", PT_FLAG_SYSTEM, 0, 0, &_UI_PARTITION_INFO::dwSystem},
        {"primary", PT_FLAG_PRIMARY, 0, 0, &_UI_PARTITION_INFO::dwPrimary},
        {"read-only", PT_FLAG_READ_ONLY, 0, 0, &_UI_PARTITION_INFO::dwReadOnly},
        {"hidden", 0, PT_FLAG2_HIDDEN, 0, &_UI_PARTITION_INFO::dwHidden},
        {"sector by sector", 0, PT_FLAG2_SECTOR_BY_SECTOR, 0,
         &_UI_PARTITION_INFO::dwSectorBySector},
        {"flags-2 bit 5", 0, PT_FLAG2_STATE5, 0, &_UI_PARTITION_INFO::dwState5},
        {"flags-2 bit 9", 0, PT_FLAG2_STATE9, 0, &_UI_PARTITION_INFO::dwState9},
        {"encrypted", 0, 0, PT_SECTOR_ENCRYPTED, &_UI_PARTITION_INFO::dwEncrypted},
        {"sector bit 17", 0, 0, PT_SECTOR_STATE17, &_UI_PARTITION_INFO::dwSectorState17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _PT_INFO p = Partition();
        p.cFlags = c.cFlags;
        p.wFlags2 = c.wFlags2;
        // The sector word holds the size in its low part and flags above it, so the flag is
        // combined with 512 and both must come back together.
        p.dwSectorWord = 512 | c.dwSectorWord;
        _UI_PARTITION_INFO u{};
        ASSERT_EQ(ConvertPtInfoToUI(&p, &u), 0u);
        EXPECT_EQ(+(u.*c.field), 1u);
        _UI_PARTITION_INFO none{};
        // The same record with its flags cleared catches a field that would read 1 whatever the
        // input.
        p.cFlags = 0, p.wFlags2 = 0, p.dwSectorWord = 512;
        ConvertPtInfoToUI(&p, &none);
        EXPECT_EQ(+(none.*c.field), 0u);

        _PT_INFO back{};
        ASSERT_EQ(ConvertUIToPtInfo(&u, &back), 0u);
        // Whole words are compared rather than masked bits, so a stray flag added on the way back
        // fails the case.
        EXPECT_EQ(+back.cFlags, c.cFlags);
        EXPECT_EQ(+back.wFlags2, c.wFlags2);
        EXPECT_EQ(+back.dwSectorWord, 512 | c.dwSectorWord);
    }
}

// dwState67 does not record which of the two bits was set. Going back therefore sets both, and
// this is one pair of flags whose round trip does not restore the input.
TEST(ConvertPtInfoToUI, StateBits6And7AreOneValueThatSetsBothBack) {
    for (BYTE bit : {PT_FLAG_STATE6, PT_FLAG_STATE7}) {
        _PT_INFO p = Partition();
        p.cFlags = bit;
        _UI_PARTITION_INFO u{};
        ConvertPtInfoToUI(&p, &u);
        EXPECT_EQ(+u.dwState67, 1u);
        _PT_INFO back{};
        ConvertUIToPtInfo(&u, &back);
        EXPECT_EQ(+back.cFlags, PT_FLAG_STATE6 | PT_FLAG_STATE7);
    }
}

// Either flag is enough for dwBoot, but cActive needs both. An active partition without the boot
// flag gives dwBoot 1 and cActive 0.
TEST(ConvertPtInfoToUI, BootAndActive) {
    struct Case {
        const char* name;
        BYTE cFlags;
        WORD wFlags2;
        DWORD boot;
        BYTE active;
    } cases[] = {
        {"boot and active", PT_FLAG_BOOT, PT_FLAG2_ACTIVE, 1, 1},
        {"boot only", PT_FLAG_BOOT, 0, 1, 0},
        {"active without boot: boot field, no active byte", 0, PT_FLAG2_ACTIVE, 1, 0},
        {"neither", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _PT_INFO p = Partition();
        p.cFlags = c.cFlags;
        p.wFlags2 = c.wFlags2;
        _UI_PARTITION_INFO u{};
        ConvertPtInfoToUI(&p, &u);
        EXPECT_EQ(+u.dwBoot, c.boot);
        EXPECT_EQ(+u.cActive, c.active);
    }
}

// A label filled to its usable length is cut to 103 characters, which with the terminator take 208
// bytes, and the boot ID must still arrive intact. The bytes 0xA0 to 0xAF all differ, so a shifted
// or reordered copy is noticed.
TEST(ConvertPtInfoToUI, BootPartitionCarriesItsBootIdAfterALabelCutTo103) {
    _PT_INFO p = Partition();
    p.cFlags = PT_FLAG_BOOT;
    for (size_t i = 0; i < PT_LABEL_USABLE_CHARS; ++i) p.szLabel[i] = u'L';
    for (int i = 0; i < 16; ++i) reinterpret_cast<BYTE*>(&p.id.bootId)[i] = BYTE(0xA0 + i);
    _UI_PARTITION_INFO u{};
    ASSERT_EQ(ConvertPtInfoToUI(&p, &u), 0u);
    EXPECT_EQ(WideLength(u.szLabel), 103u);
    // The ID is read at byte offset 212 of the raw record, so this also pins the layout: moving
    // the fields before it breaks the test.
    const BYTE* raw = reinterpret_cast<const BYTE*>(&u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(raw[212 + i], 0xA0 + i);
}

// With no zero anywhere in the source label, the conversion must stop at its own limit instead of
// searching for the end. The check uses the bounded length so that a missing terminator in the
// result shows as a wrong count.
TEST(ConvertPtInfoToUI, LabelWithoutTerminatorIsCutBeforeTheIds) {
    _PT_INFO p = Partition();
    for (auto& c : p.szLabel) c = u'x';
    _UI_PARTITION_INFO u{};
    ASSERT_EQ(ConvertPtInfoToUI(&p, &u), 0u);
    EXPECT_EQ(WideLengthBounded(u.szLabel, PT_LABEL_CHARS), 103u);
}

// The index sits in wFlags2 from bit 10 upwards, and the style flag decides how it is read. GPT
// takes the full six bits, up to 63; for MBR 5 is accepted and 6 becomes 0; without a style flag
// the stored 7 is ignored and the index is 0.
TEST(ConvertPtInfoToUI, TypeIndexFollowsThePartitionStyle) {
    struct Case {
        const char* name;
        WORD wFlags2;
        DWORD index;
    } cases[] = {
        {"MBR 3", PT_FLAG2_MBR_TYPE | (3 << 10), 3},
        {"MBR 5", PT_FLAG2_MBR_TYPE | (5 << 10), 5},
        {"MBR 6 is out of range", PT_FLAG2_MBR_TYPE | (6 << 10), 0},
        {"GPT 40", PT_FLAG2_GPT | (40 << 10), 40},
        {"GPT 63", PT_FLAG2_GPT | (63 << 10), 63},
        {"no style", 7 << 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _PT_INFO p = Partition();
        p.wFlags2 = c.wFlags2;
        _UI_PARTITION_INFO u{};
        ConvertPtInfoToUI(&p, &u);
        EXPECT_EQ(+u.dwTypeIndex, c.index);
        _PT_INFO back{};
        ConvertUIToPtInfo(&u, &back);
        // Shifting the flags down leaves the index alone. An index that was refused on the way out
        // comes back as 0, not as the original 6 or 7.
        EXPECT_EQ(back.wFlags2 >> PT_FLAG2_TYPE_SHIFT, c.index);
    }
}

// The encryption flag in the sector word is clear in this record, so dwEncrypted can come from the
// file-system code alone.
TEST(ConvertPtInfoToUI, FileSystemCode8CountsAsEncrypted) {
    _PT_INFO p = Partition();
    p.cFileSystem = FS_BITLOCKER;
    _UI_PARTITION_INFO u{};
    ConvertPtInfoToUI(&p, &u);
    EXPECT_EQ(+u.dwEncrypted, 1u);
    EXPECT_EQ(std::u16string(u.szFileSystem), u"BitLocker");
}

// --- GUI record -> partition record.

_UI_PARTITION_INFO UiPartition() {
    _PT_INFO p = Partition();
    _UI_PARTITION_INFO u{};
    ConvertPtInfoToUI(&p, &u);
    return u;
}

// The extent is rebuilt from used plus free bytes: (204800 + 256000) / 512 = 900. With no free
// bytes it is the total instead. Division rounds down, so 1000 and 700 bytes both become one
// sector.
TEST(ConvertUIToPtInfo, SizesBackToSectors) {
    struct Case {
        const char* name;
        DWORD bps;
        UINT64 totalBytes, usedBytes, freeBytes;
        DWORD sectorWord;
        UINT64 total, used, extent;
    } cases[] = {
        {"zero means 512 and stays 0", 0, 512000, 204800, 256000, 0, 1000, 400, 900},
        {"4096", 4096, 4096000, 1638400, 2048000, 4096, 1000, 400, 900},
        {"no free bytes: extent is the total", 512, 512000, 204800, 0, 512, 1000, 400, 1000},
        {"partial sectors are dropped", 512, 1000, 700, 0, 512, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _UI_PARTITION_INFO u = UiPartition();
        u.dwBytesPerSector = c.bps;
        u.u64TotalBytes = c.totalBytes;
        u.u64UsedBytes = c.usedBytes;
        u.u64FreeBytes = c.freeBytes;
        _PT_INFO p;
        // The garbage matters most for dwSectorWord, which is compared whole: old flag bits left
        // above the size would fail the case.
        std::memset(&p, 0xEE, sizeof p);
        ASSERT_EQ(ConvertUIToPtInfo(&u, &p), 0u);
        EXPECT_EQ(+p.dwSectorWord, c.sectorWord);
        EXPECT_EQ(+p.u64TotalSectors, c.total);
        EXPECT_EQ(+p.u64UsedSectors, c.used);
        EXPECT_EQ(+p.u64FsSectors, c.extent);
    }
}

TEST(ConvertUIToPtInfo, CarriesTheSelectionAndLeavesTheRestZero) {
    _PT_INFO src = Partition();
    src.cExtraA = 6;
    src.cExtraB = 1;
    // The signature, hidden sectors, logical flag and partition GUID are given non-zero values
    // because the GUI record does not carry them. Zeros at the end show that they are lost on the
    // way, so a caller that needs them must take them from the original record.
    src.dwDiskSignature = 0x12345678;
    src.u64HiddenSectors = 63;
    src.cFlags = PT_FLAG_LOGICAL;
    for (auto& b : src.id.partitionGuid.Data4) b = 0x55;
    _UI_PARTITION_INFO u{};
    ConvertPtInfoToUI(&src, &u);
    _PT_INFO p{};
    ASSERT_EQ(ConvertUIToPtInfo(&u, &p), 0u);
    EXPECT_EQ(+p.cDiskNo, 1);
    EXPECT_EQ(+p.cPartNo, 2);
    EXPECT_EQ(+p.cExtraA, 6);
    EXPECT_EQ(+p.cExtraB, 1);
    EXPECT_EQ(+p.dwClusterSize, 4096u);
    EXPECT_EQ(+p.u64StartSector, 2048u);
    EXPECT_EQ(+p.u64MinDataSectors, 450u);
    EXPECT_EQ(+p.cFileSystem, FS_NTFS);
    EXPECT_EQ(+p.cDriveLetter, 'D');
    EXPECT_EQ(std::u16string(p.szLabel), u"Data");
    EXPECT_EQ(+p.dwDiskSignature, 0u);
    EXPECT_EQ(+p.u64HiddenSectors, 0u);
    EXPECT_EQ(p.cFlags & PT_FLAG_LOGICAL, 0);
    EXPECT_TRUE(p.id.partitionGuid == GUID{});
}

// The byte cActive and the field dwBoot end up in two different flag words. The checks mask the
// bits because neighbouring flags are not the subject here.
TEST(ConvertUIToPtInfo, ActiveByteSetsTheActiveBit) {
    _UI_PARTITION_INFO u = UiPartition();
    u.cActive = 1;
    u.dwBoot = 1;
    _PT_INFO p{};
    ConvertUIToPtInfo(&u, &p);
    EXPECT_EQ(p.wFlags2 & PT_FLAG2_ACTIVE, PT_FLAG2_ACTIVE);
    EXPECT_EQ(p.cFlags & PT_FLAG_BOOT, PT_FLAG_BOOT);
}

// Clearing cAllocated alone is enough for this answer, although the file system still says NTFS.
// As in the forward direction the record is filled: 512000 bytes become 1000 sectors.
TEST(ConvertUIToPtInfo, UnallocatedRegionAnswers0x30DFilled) {
    _UI_PARTITION_INFO u = UiPartition();
    u.cAllocated = 0;
    _PT_INFO p{};
    EXPECT_EQ(QMErrorNumber(ConvertUIToPtInfo(&u, &p)), 0x30Du);
    EXPECT_EQ(+p.u64TotalSectors, 1000u);
    EXPECT_EQ(+p.u64StartSector, 2048u);
}

// This direction keeps 127 characters, unlike the 103 of the GUI direction.
TEST(ConvertUIToPtInfo, LabelIsBoundedAndTerminated) {
    _UI_PARTITION_INFO u = UiPartition();
    for (auto& c : u.szLabel) c = u'y';  // no terminator
    _PT_INFO p{};
    ConvertUIToPtInfo(&u, &p);
    EXPECT_EQ(WideLengthBounded(p.szLabel, PT_LABEL_CHARS), 127u);
    // The rest of the source label still holds 'y', and the target has the long label from the
    // first call. A zero at index 1 shows that neither the source tail nor the old text remains.
    u.szLabel[0] = 0;  // empty: nothing copied
    ConvertUIToPtInfo(&u, &p);
    EXPECT_EQ(p.szLabel[1], 0);
}

// Source and target are tried separately, so a check on one pointer alone does not pass. The three
// conversions share the error number.
TEST(ConvertRecords, NullPointersAreRefused) {
    _PT_INFO p{};
    _UI_PARTITION_INFO u{};
    _DISK_INFO d{};
    _UI_DISK_INFO ud{};
    EXPECT_EQ(QMErrorNumber(ConvertPtInfoToUI(nullptr, &u)), 0x245u);
    EXPECT_EQ(QMErrorNumber(ConvertPtInfoToUI(&p, nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(ConvertUIToPtInfo(nullptr, &p)), 0x245u);
    EXPECT_EQ(QMErrorNumber(ConvertUIToPtInfo(&u, nullptr)), 0x245u);
    EXPECT_EQ(QMErrorNumber(ConvertDiskInfoToUI(nullptr, &ud)), 0x245u);
    EXPECT_EQ(QMErrorNumber(ConvertDiskInfoToUI(&d, nullptr)), 0x245u);
}

// --- Disk record -> GUI record.

_DISK_INFO Disk() {
    _DISK_INFO d{};
    // The number deliberately exceeds one byte: the GUI record keeps the low byte, so 0x102
    // arrives as 0x02.
    d.dwDiskNo = 0x102;
    d.dwSignature = 0xCAFEF00D;
    std::strcpy(d.szModel, "SIM SSD");
    d.u64TotalSectors = 1000;
    d.wHeads = 255;
    d.wSectorsPerTrack = 63;
    d.dwBytesPerSector = 512;
    d.dwBusType = BUS_SATA;
    return d;
}

// Unlike the partition conversion, a sector size of 0 is not replaced by 512, so the disk size
// becomes 0 too. Sectors per cylinder are heads times sectors per track: 255 * 63 = 16065.
TEST(ConvertDiskInfoToUI, CopiesAndComputes) {
    struct Case {
        const char* name;
        DWORD bps;
        UINT64 size;
    } cases[] = {
        {"512", 512, 512000},
        {"4096 stays 4096", 4096, 4096000},
        {"0 is used as it comes", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _DISK_INFO d = Disk();
        d.dwBytesPerSector = c.bps;
        _UI_DISK_INFO u{};
        ASSERT_EQ(ConvertDiskInfoToUI(&d, &u), 0u);
        EXPECT_EQ(+u.u64Size, c.size);
        EXPECT_EQ(+u.dwBytesPerSector, c.bps);
        EXPECT_EQ(+u.cDiskNo, 0x02);
        EXPECT_EQ(+u.dwSectorsPerTrack, 63u);
        EXPECT_EQ(+u.dwSectorsPerCylinder, 255u * 63u);
        EXPECT_EQ(+u.dwSignature, 0xCAFEF00Du);
        EXPECT_EQ(std::u16string(u.szModel), u"SIM SSD");
        EXPECT_EQ(std::u16string(u.szBusType), u"Sata Bus");
    }
}

TEST(ConvertDiskInfoToUI, EachFlagBitReachesItsByte) {
    struct Case {
        WORD bit;
        BYTE _UI_DISK_INFO::*field;
    } cases[] = {
        {DISK_FLAG_BAD, &_UI_DISK_INFO::cBad},
        {DISK_FLAG_DYNAMIC, &_UI_DISK_INFO::cDynamic},
        {DISK_FLAG_GPT, &_UI_DISK_INFO::cGpt},
        {DISK_FLAG_OFFLINE, &_UI_DISK_INFO::cOffline},
        {DISK_FLAG_READ_ONLY, &_UI_DISK_INFO::cReadOnly},
        {DISK_FLAG_PROTECTED, &_UI_DISK_INFO::cProtected},
        {DISK_FLAG_STATE5, &_UI_DISK_INFO::cState5},
        {DISK_FLAG_NOT_INITIALISED, &_UI_DISK_INFO::cNotInitialised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bit);
        _DISK_INFO d = Disk();
        d.wFlags = c.bit;
        _UI_DISK_INFO u{};
        ConvertDiskInfoToUI(&d, &u);
        EXPECT_EQ(+(u.*c.field), 1);
        // Bytes 16 to 23 hold the flag bytes. A sum of 1, together with the field check above,
        // shows that the bit set no second flag.
        int set = 0;
        for (int i = 16; i < 24; ++i) set += reinterpret_cast<const BYTE*>(&u)[i];
        EXPECT_EQ(set, 1);
    }
}

// The source is filled to its last byte, so the copy may not rely on a terminator there. A length
// of 255 within 256 shows that the result has one.
TEST(ConvertDiskInfoToUI, ModelWithoutTerminatorStaysInItsField) {
    _DISK_INFO d = Disk();
    std::memset(d.szModel, 'M', sizeof d.szModel);
    _UI_DISK_INFO u{};
    ConvertDiskInfoToUI(&d, &u);
    EXPECT_EQ(WideLengthBounded(u.szModel, 256), 255u);
    EXPECT_EQ(u.szModel[0], u'M');
}

// The two bytes C3 A9 are one character in UTF-8. Widening byte by byte would give seven units
// here instead of six.
TEST(ConvertDiskInfoToUI, ModelTextIsWidenedFromUtf8) {
    _DISK_INFO d = Disk();
    std::strcpy(d.szModel, "Disk \xC3\xA9");  // e with acute accent
    _UI_DISK_INFO u{};
    ConvertDiskInfoToUI(&d, &u);
    EXPECT_EQ(std::u16string(u.szModel), u"Disk \u00E9");
}

// --- Names.

TEST(DiskNames, FileSystems) {
    struct Case {
        DWORD code;
        const char16_t* name;
    } cases[] = {
        {0, u"Unformatted"},   {1, u"FAT12"},   {2, u"FAT16"},     {3, u"FAT32"},
        {4, u"NTFS"},          {5, u"EXT2"},    {6, u"EXT3"},      {7, u"EXFAT"},
        {8, u"BitLocker"},     {9, u"UDF"},     {10, u"Other"},    {13, u"REFS"},
        {254, u"Unallocated"}, {255, u"Other"}, {0x104, u"Other"},
    };
    // Codes without a name of their own answer "Other". 0x104 guards the width of the lookup: cut
    // to a byte it would be 4 and wrongly read "NTFS".
    for (const auto& c : cases) EXPECT_EQ(std::u16string(GetFileSystemName(c.code)), c.name);
}

// Gaps between the named codes, such as 9, and codes beyond them, such as 17, answer "Unknown".
TEST(DiskNames, BusTypes) {
    struct Case {
        DWORD code;
        const char* name;
    } cases[] = {
        {0, "Unknown"},           {1, "SCSI Disk Device"}, {2, "ATAPI Bus"},
        {3, "ATA Bus"},           {4, "1394 Disk Device"}, {5, "SSA Disk Device"},
        {6, "FIBER Disk Device"}, {7, "USB Device"},       {8, "RAID Disk Device"},
        {9, "Unknown"},           {11, "Sata Bus"},        {15, "Virtual Disk Bus"},
        {17, "Unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetBusTypeName(c.code), c.name);
}

// --- Checksum.

TEST(CalcCrc16Ccitt, KeepsTheCarriedHighHalf) {
    struct Case {
        std::string data;
        DWORD value;
    } cases[] = {
        {"abc", 0x7C749DD6},
        {std::string(1, '\x01'), 0x1021},
        {"", 0},
    };
    for (const auto& c : cases) {
        // The variable is output and not a seed: its old contents must not influence the checksum.
        // For "abc" the low half 0x9DD6 is the 16-bit CRC, and 0x7C74 above it is made of bits
        // that a 16-bit register would have shifted out.
        DWORD v = 0xFFFFFFFF;
        EXPECT_EQ(CalcCrc16Ccitt(reinterpret_cast<const BYTE*>(c.data.data()),
                                 static_cast<DWORD>(c.data.size()), &v),
                  0u);
        EXPECT_EQ(v, c.value) << c.data;
    }
}

TEST(CalcCrc16Ccitt, LowHalfIsTheXmodemCrcOfAGuidText) {
    // The signature a GPT disk without one gets: the checksum of its GUID
    // written as text.
    const char text[] = "{0123456789abcdef0123456789abcdef}";
    DWORD v = 0;
    // Subtracting 1 leaves out the terminator, so the 34 characters of the text are summed.
    ASSERT_EQ(CalcCrc16Ccitt(reinterpret_cast<const BYTE*>(text), sizeof text - 1, &v), 0u);
    WORD x = 0;  // bitwise CRC-16 XMODEM
    for (size_t i = 0; i < sizeof text - 1; ++i) {
        // The byte enters at the top of the register, then eight shifts follow, with 0x1021 mixed
        // in whenever the top bit was set. A byte of 0x01 starts as 0x0100, reaches 0x8000 after
        // seven shifts and ends as 0x1021, the value expected in the table of the test above.
        x ^= static_cast<WORD>(static_cast<BYTE>(text[i]) << 8);
        for (int b = 0; b < 8; ++b) x = (x & 0x8000) ? (x << 1) ^ 0x1021 : x << 1;
    }
    EXPECT_EQ(v & 0xFFFF, x);
}

TEST(CalcCrc16Ccitt, NullPointersGiveModule6Error9AndWriteNothing) {
    const BYTE b = 1;
    DWORD v = 42;
    DWORD r = CalcCrc16Ccitt(nullptr, 1, &v);
    // The code is taken apart by hand: the low 12 bits are the error number and the next 8 bits
    // the module.
    EXPECT_EQ(r & 0xFFF, 9u);
    EXPECT_EQ((r >> 12) & 0xFF, 6u);
    // The value set beforehand must survive, so a caller cannot mistake a refused call for a new
    // checksum.
    EXPECT_EQ(v, 42u);
    r = CalcCrc16Ccitt(&b, 1, nullptr);
    EXPECT_EQ(r & 0xFFF, 9u);
    EXPECT_EQ((r >> 12) & 0xFF, 6u);
}

}  // namespace
