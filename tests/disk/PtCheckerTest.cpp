/*
 * Tests CPtChecker, which judges whether a partition may have a given position, size and cluster
 * size, against a small layout that the fixture fills. Most cases come in pairs that sit on a
 * limit and one sector beyond it, so a shifted comparison fails. The partition passed in carries
 * the values to be judged, while the layout's record with the same number supplies what is stored,
 * such as its own cluster rows. The checker works on the layout's live record list, so records
 * that a test inserts or edits count at once. One rule also depends on a process-wide byte, which
 * a guard sets and puts back.
 */
#include <gtest/gtest.h>

#include "LayoutBuilders.h"
#include "disk/PartitionSizeRules.h"
#include "disk/PtChecker.h"

using namespace layout_test;

namespace {

constexpr UINT64 kMax64 = ~UINT64(0);

// Puts the process-wide re-selection byte back to its resting value.
struct ReselectGuard {
    explicit ReselectGuard(BYTE c) { SetClusterReselect(c); }
    // Writes the fixed value 1, not the value found before, so guards must not be nested around
    // another setting.
    ~ReselectGuard() { SetClusterReselect(1); }
};

// An MBR disk of 1,000,000 sectors (63-sector tracks) with partitions
// 1 (2048-206847) and 2 (206848-409599).
class PtCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(layout.InsertAdjustRecord(Adjust(Part(1, 2048, 204800))), 0u);
        ASSERT_EQ(layout.InsertAdjustRecord(Adjust(Part(2, 206848, 202752))), 0u);
    }
    // Members are built in the order of declaration, and the checker takes its disk record and
    // list from the layout, so the layout has to come first.
    CDiskLayout layout{Disk(1000000), 1};
    CPtChecker checker{layout.GetDiskRecord(), layout.GetRecordList()};
};

TEST_F(PtCheckerTest, PositionInsideTheDiskAndBetweenTheNeighbours) {
    // The wrapping cases catch unchecked 64-bit sums: 206848 + (kMax64 - 100) would come out as
    // 206747, well inside the disk. With hidden sectors, 206848 + 100 + (kMax64 - 1000) would give
    // 205947. The last partition may end exactly at the disk's end, as 206848 + 793152 = 1000000.
    struct Case {
        const char* name;
        BYTE no;
        UINT64 start, total, hidden;
        bool valid;
    } cases[] = {
        {"first as stored", 1, 2048, 204800, 0, true},
        {"last as stored", 2, 206848, 202752, 0, true},
        {"first at the track size", 1, 63, 204800, 0, true},
        {"MBR start below the track size", 1, 62, 204800, 0, false},
        {"overlaps the next", 1, 2048, 204801, 0, false},
        {"hidden sectors reach the next", 1, 2048, 204800, 1, false},
        {"starts inside the previous", 2, 206847, 202752, 0, false},
        {"last up to the disk end", 2, 206848, 1000000 - 206848, 0, true},
        {"end past the disk", 2, 206848, 1000000 - 206848 + 1, 0, false},
        {"wrapping end", 2, 206848, kMax64 - 100, 0, false},
        {"wrapping through hidden sectors", 2, 206848, 100, kMax64 - 1000, false},
        {"not in the list", 7, 500000, 1000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _PT_INFO p = Part(c.no, c.start, c.total);
        p.u64HiddenSectors = c.hidden;
        EXPECT_EQ(checker.IsPositionValid(p), c.valid);
    }
    // The record is found by number and IsBoot, both always.
    _PT_INFO boot = Part(1, 2048, 204800);
    // The position is still the stored one, but no record has number 1 together with the boot
    // flag, so the lookup fails and the partition is refused.
    boot.cFlags |= PT_FLAG_BOOT;
    EXPECT_FALSE(checker.IsPositionValid(boot));
    EXPECT_EQ(checker.FindRecord(1, 1), layout.GetRecordList()->end());
    EXPECT_EQ(checker.FindRecord(2, 0)->ptInfo.cPartNo, 2);
}

TEST_F(PtCheckerTest, GptPartitionsStartAtSector34) {
    CDiskLayout gpt(Disk(1000000, 512, 32, 255, DISK_FLAG_GPT), 1);
    _PT_INFO p = Part(1, 34, 2000);
    p.wFlags2 |= PT_FLAG2_GPT;
    ASSERT_EQ(gpt.InsertAdjustRecord(Adjust(p)), 0u);
    CPtChecker c(gpt.GetDiskRecord(), gpt.GetRecordList());
    EXPECT_TRUE(c.IsPositionValid(p));
    // Only the partition passed in moves; the record in the list stays at 34 and is still found by
    // its number.
    p.u64StartSector = 33;
    EXPECT_FALSE(c.IsPositionValid(p));
    // The checker follows a new disk record.
    p.u64StartSector = 34;
    c.SetDiskRecord(Disk(2000));
    // Sector 34 was accepted before, but 34 + 2000 = 2034 runs past the new record's 2000 sectors.
    EXPECT_FALSE(c.IsPositionValid(p));
}

TEST_F(PtCheckerTest, SizeEnoughForTheDataAndTheFileSystem) {
    // In the ReFS and exFAT rows the smallest accepted size lies 614,400 sectors above the larger
    // of the used and minimum data counts: 614400 + 5000 = 619400 and 614400 + 1000 = 615400. The
    // exFAT maximum itself is already refused.
    struct Case {
        const char* name;
        BYTE fs;
        UINT64 used, minData, total;
        bool enough;
    } cases[] = {
        {"NTFS at the needed size", FS_NTFS, 1000000, 0, 1020000, true},
        {"NTFS one below", FS_NTFS, 1000000, 0, 1019999, false},
        {"ReFS at its minimum", FS_REFS, 1000, 5000, 619400, true},
        {"ReFS one below", FS_REFS, 1000, 5000, 619399, false},
        {"exFAT at its minimum", FS_EXFAT, 1000, 0, 615400, true},
        {"exFAT one below", FS_EXFAT, 1000, 0, 615399, false},
        {"exFAT below its maximum", FS_EXFAT, 1000, 0, 34359738287ull, true},
        {"exFAT at its maximum", FS_EXFAT, 1000, 0, 34359738288ull, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _PT_INFO p = Part(1, 2048, c.total, c.fs, 8);
        p.u64UsedSectors = c.used;
        p.u64MinDataSectors = c.minData;
        EXPECT_EQ(checker.IsSizeEnough(p), c.enough);
    }
}

TEST_F(PtCheckerTest, Fat16OverItsByteLimit) {
    EXPECT_FALSE(checker.IsFat16OverLimit(Part(1, 2048, 8386927, FS_FAT16, 128)));
    EXPECT_TRUE(checker.IsFat16OverLimit(Part(1, 2048, 8386928, FS_FAT16, 128)));
    // A sector size of 0 gives the same answer as leaving the argument out.
    EXPECT_TRUE(checker.IsFat16OverLimit(Part(1, 2048, 8386928, FS_FAT16, 128, 0)));
    EXPECT_FALSE(checker.IsFat16OverLimit(Part(1, 2048, 1048365, FS_FAT16, 16, 4096)));
    // The limit is in bytes, not sectors: 1048366 * 4096 is the same byte count as 8386928 * 512.
    EXPECT_TRUE(checker.IsFat16OverLimit(Part(1, 2048, 1048366, FS_FAT16, 16, 4096)));
    // More sectors than the FAT16 limit, yet not over it, because the rule is for FAT16 alone.
    EXPECT_FALSE(checker.IsFat16OverLimit(Part(1, 2048, 9000000, FS_FAT32, 8)));
}

TEST_F(PtCheckerTest, ClusterSizeInsideTheTableAndTheOwnRow) {
    EXPECT_TRUE(checker.IsClusterSizeValid(Part(1, 2048, 1, FS_NTFS))) << "not FAT";

    // A FAT32 partition whose own rows are the table's, with row 3 (8
    // sectors per cluster) raised by the back end to 600,000.
    _ADJUST_PT_INFO fat = Adjust(Part(3, 500000, 600000, FS_FAT32, 8));
    fat.ownBound[3].u64MinSectors = 600000;
    ASSERT_EQ(layout.InsertAdjustRecord(fat), 0u);
    EXPECT_TRUE(checker.IsClusterSizeValid(Part(3, 500000, 600000, FS_FAT32, 8)));
    EXPECT_FALSE(checker.IsClusterSizeValid(Part(3, 500000, 599999, FS_FAT32, 8)))
        << "inside the table, below the own row";
    // Far above the own row's minimum and still refused, so the row's upper end is checked as
    // well.
    EXPECT_FALSE(checker.IsClusterSizeValid(Part(3, 500000, 2151677888ull, FS_FAT32, 8)));
    EXPECT_FALSE(checker.IsClusterSizeValid(Part(3, 500000, 600000, FS_FAT32, 3)))
        << "no row for 3 sectors";
    EXPECT_FALSE(checker.IsClusterSizeValid(Part(4, 500000, 600000, FS_FAT32, 8))) << "no record";
}

TEST_F(PtCheckerTest, FourKnOneSectorClustersMayGoBelowTheTableWithReselection) {
    // FAT32 of 4096-byte sectors and one-sector clusters, own row 1 from
    // 65,000 to the table maximum.
    _ADJUST_PT_INFO fat = Adjust(Part(3, 500000, 65717, FS_FAT32, 1, 4096));
    // Lowered below 65,717 so that the own row does not decide the cases at 65,716 and 65,717.
    fat.ownBound[0].u64MinSectors = 65000;
    ASSERT_EQ(layout.InsertAdjustRecord(fat), 0u);
    struct Case {
        const char* name;
        BYTE reselect;
        DWORD bps;
        UINT64 total;
        bool valid;
    } cases[] = {
        {"the rule holds", 1, 4096, 65717, true},      {"one below", 1, 4096, 65716, false},
        {"re-selection clear", 0, 4096, 65717, false}, {"512-byte sectors", 1, 512, 65717, false},
        {"below the own row", 1, 4096, 64999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so the byte is back at 1 before the next case sets its
        // own.
        ReselectGuard guard(c.reselect);
        EXPECT_EQ(checker.IsClusterSizeValid(Part(3, 500000, c.total, FS_FAT32, 1, c.bps)),
                  c.valid);
    }
    // Without an own row of one-sector clusters nothing is valid.
    layout.FindAdjustRecord(3, 0)->ownBound[0].dwSectorsPerCluster = 0;
    // The same partition passed as the first case, and the guard has left re-selection on, so the
    // cleared own row is what makes it fail.
    EXPECT_FALSE(checker.IsClusterSizeValid(Part(3, 500000, 65717, FS_FAT32, 1, 4096)));
}

}  // namespace
