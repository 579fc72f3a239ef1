// Whether a destination can take the first disk stored in an image, as the
// scripted restore of the disk restore object decides it (slot 44, step 6).
#include <gtest/gtest.h>

#include <vector>

#include "QMResult.h"
#include "imaging/DiskRestore.h"

namespace {

// Table-driven checks of two static helpers of the restore object, with no fixture and no back
// end. Hand-made partition records and a destination sector size go in, and the reduced error
// number comes out: 0 or 0x21E. The second test maps drive letter bytes to indexes, with 255
// standing for no drive.
_UI_PARTITION_INFO Part(DWORD dwBytesPerSector, BYTE cFileSystem) {
    _UI_PARTITION_INFO p{};
    p.dwBytesPerSector = dwBytesPerSector;
    p.cFileSystem = cFileSystem;
    return p;
}

TEST(ScriptedDestination, SuitableOnlyWhereTheSectorSizeOrTheFileSystemsAllowIt) {
    constexpr DWORD kDisk = SCRIPTED_RESTORE_DISK, kPart = SCRIPTED_RESTORE_PARTITION,
                    kSystem = SCRIPTED_RESTORE_SYSTEM;
    const _UI_PARTITION_INFO ntfs = Part(512, FS_NTFS), fat32 = Part(512, FS_FAT32),
                             exfat = Part(512, FS_EXFAT), free = Part(512, FS_UNALLOCATED),
                             zero = Part(0, FS_EXFAT);
    // In partition mode an NTFS entry behind an exFAT one doesn't help, while in disk mode one
    // NTFS entry among the allocated ones is enough. Unallocated entries don't count against a
    // disk, so a list of free space alone passes.
    struct Case {
        const char* what;
        DWORD dwMode;
        DWORD dwDestBytesPerSector;
        std::vector<_UI_PARTITION_INFO> list;
        bool bSuitable;
    } cases[] = {
        {"empty list", kDisk, 512, {}, false},
        {"empty list, equal sizes don't matter", kPart, 512, {}, false},
        {"equal sector sizes", kSystem, 512, {exfat}, true},
        {"a partition's 0 counts as 512", kSystem, 512, {zero}, true},
        {"partition: NTFS", kPart, 4096, {ntfs}, true},
        {"partition: FAT32", kPart, 4096, {fat32}, true},
        {"partition: another file system", kPart, 4096, {exfat, ntfs}, false},
        {"system onto another size", kSystem, 4096, {ntfs}, false},
        {"disk: NTFS among the allocated", kDisk, 4096, {exfat, free, ntfs}, true},
        {"disk: neither FAT32 nor NTFS", kDisk, 4096, {exfat, free}, false},
        {"disk: nothing allocated", kDisk, 4096, {free}, true},
    };
    for (const Case& c : cases) {
        // The rest of the destination stays zero, so the sector size is the one property of it
        // that differs between cases.
        _UI_DISK_INFO dest{};
        dest.dwBytesPerSector = c.dwDestBytesPerSector;
        const DWORD code = CUIDiskRestore::CheckScriptedDestination(c.dwMode, dest, c.list);
        EXPECT_EQ(QMErrorNumber(code), c.bSuitable ? 0u : 0x21Eu) << c.what;
    }
}

TEST(DiskRestoreRequest, DestinationDriveBytesAreIndexesFromA) {
    EXPECT_EQ(CUIDiskRestore::DriveIndex('C'), 2u);
    EXPECT_EQ(CUIDiskRestore::DriveIndex('A'), 0u);
    EXPECT_EQ(CUIDiskRestore::DriveIndex(0), 255u);
    EXPECT_EQ(CUIDiskRestore::DriveIndex('*'), 255u);
    // Lower case is a letter too; bytes past "Z" are none.
    EXPECT_EQ(CUIDiskRestore::DriveIndex('d'), 3u);
    EXPECT_EQ(CUIDiskRestore::DriveIndex('Z'), 25u);
    // The first three bytes sit right outside the letter ranges: "[" follows "Z", "`" precedes "a"
    // and "{" follows "z".
    for (BYTE c : {BYTE('['), BYTE('`'), BYTE('{'), BYTE(0xC4), BYTE(0xFF)})
        EXPECT_EQ(CUIDiskRestore::DriveIndex(c), 255u) << int(c);
}

}  // namespace
