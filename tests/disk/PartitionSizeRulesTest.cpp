/*
 * Checks the size rules and the unit helpers on plain numbers and single records, with no layout
 * or corrector involved. Many cases come in pairs on both sides of a limit, and others use values
 * near the end of 64 bits to show that a result saturates or is refused instead of wrapping. Some
 * functions count in bytes and others in sectors, so the expected values convert between them. The
 * re-selection byte is the one piece of shared state here.
 */
#include <gtest/gtest.h>

#include "LayoutBuilders.h"
#include "disk/LayoutUnit.h"
#include "disk/PartitionSizeRules.h"

using namespace layout_test;

namespace {

constexpr UINT64 kMax64 = ~UINT64(0);

// The addition is the smaller of 2% and 40 MiB. For 1,000,000 sectors of 4,096 bytes 2% is 20,000,
// but 40 MiB is only 10,240, so the need is 1,010,240.
TEST(PartitionSizeRules, NeededSizeIsTwoPercentMoreCappedAt40MiB) {
    struct Case {
        const char* name;
        UINT64 used;
        DWORD bps;
        UINT64 needed;
    } cases[] = {
        {"2% wins", 1000000, 512, 1020000},
        {"40 MiB cap wins", 10000000, 512, 10081920},
        {"sector size 0 counts as 512", 1000000, 0, 1020000},
        {"4096-byte sectors: 10240 sectors are 40 MiB", 1000000, 4096, 1010240},
        {"nothing used", 0, 512, 0},
        {"too large to grow: the cap, saturated", kMax64, 512, kMax64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetNeededSectors(c.used, c.bps), c.needed);
        // The overload for a record has to agree with the one for plain numbers, including sector
        // size 0.
        _PT_INFO p = Part(1, 2048, 1, FS_NTFS, 8, c.bps);
        p.u64UsedSectors = c.used;
        EXPECT_EQ(GetNeededSectors(p), c.needed);
    }
}

// With 4 KiB clusters the limit is (2^32 - 64) x 8 sectors. The 1,536-byte case, 3 sectors a
// cluster, expects 2 x 2^32 - 64 x 3 = 8,589,934,400.
TEST(PartitionSizeRules, NtfsMaximumIsTwoTo32Less64Clusters) {
    struct Case {
        const char* name;
        UINT64 clusterBytes;
        DWORD bps;
        UINT64 max;
    } cases[] = {
        {"4 KiB clusters", 4096, 512, 34359737856ull},
        {"1536 bytes: no power of two", 1536, 512, 8589934400ull},
        {"not a multiple of 512", 1000, 512, 0},
        {"below 512", 256, 512, 0},
        {"sector size 0: bytes", 4096, 0, 17592185782272ull},
        {"2 GiB clusters: the largest that counts", 1ull << 31, 0, (1ull << 63) - (1ull << 37)},
        {"4 GiB clusters: no 64-bit count", 1ull << 32, 512, 0},
        {"far larger", 1ull << 62, 512, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A result of 0 means that the cluster size has no usable maximum, so a caller must not
        // read it as a limit of zero sectors.
        EXPECT_EQ(GetNtfsMaximumSectors(c.clusterBytes, c.bps), c.max);
    }
}

TEST(PartitionSizeRules, ExfatAndRefsLimits) {
    // Cluster size and sector size are both 0 here, so the function has to fall back to 4 KiB and
    // 512 bytes.
    _PT_INFO ex = Part(1, 2048, 100000, FS_EXFAT, 0, 0);
    ex.u64UsedSectors = 1000;
    UINT64 minBytes = 0, maxBytes = 0;
    DWORD cluster = 0;
    ASSERT_TRUE(GetExfatLimits(ex, &minBytes, &maxBytes, &cluster));
    EXPECT_EQ(cluster, 8u) << "4 KiB in 512-byte sectors";
    // 1,000 x 512 bytes used plus 300 MiB (314,572,800 bytes).
    EXPECT_EQ(minBytes, 315084800u);
    EXPECT_EQ(maxBytes, 4294967286ull * 8 * 512);
    EXPECT_EQ(GetMinimumSectors(ex, 8), 8u) << "exFAT has no minimum of its own here";

    _PT_INFO refs = Part(1, 2048, 100000, FS_REFS);
    refs.u64UsedSectors = 1000;
    refs.u64MinDataSectors = 5000;
    UINT64 refsBytes = 0;
    ASSERT_TRUE(GetRefsMinimumBytes(refs, &refsBytes));
    // The 5,000 sectors of minimum data outweigh the 1,000 used.
    EXPECT_EQ(refsBytes, 5000ull * 512 + 314572800);
    EXPECT_EQ(GetMinimumSectors(refs, 8), refsBytes / 512);
    refs.u64UsedSectors = 7000;
    ASSERT_TRUE(GetRefsMinimumBytes(refs, &refsBytes));
    EXPECT_EQ(refsBytes, 7000ull * 512 + 314572800) << "the larger of the two counts";

    _PT_INFO ntfs = Part(1, 2048, 100000, FS_NTFS);
    EXPECT_FALSE(GetExfatLimits(ntfs, &minBytes, &maxBytes, &cluster));
    EXPECT_FALSE(GetRefsMinimumBytes(ntfs, &refsBytes));

    // Sizes beyond 64 bits saturate instead of wrapping.
    refs.u64UsedSectors = kMax64 / 2;
    ASSERT_TRUE(GetRefsMinimumBytes(refs, &refsBytes));
    EXPECT_EQ(refsBytes, kMax64);
    ex.dwClusterSize = 0xFFFFFFFF;
    ex.u64UsedSectors = kMax64;
    // The cluster output is optional and may be null.
    ASSERT_TRUE(GetExfatLimits(ex, &minBytes, &maxBytes, nullptr));
    EXPECT_EQ(minBytes, kMax64);
    EXPECT_EQ(maxBytes, kMax64);
}

TEST(PartitionSizeRules, FatTablesDecideMinimumAndSuitability) {
    // Both ends of a row belong to it: 532,480 and 2,151,677,887 still fit 8-sector clusters, one
    // sector less or more does not.
    EXPECT_TRUE(IsClusterSizeSuitForPartition(532480, FS_FAT32, 8));
    EXPECT_FALSE(IsClusterSizeSuitForPartition(532479, FS_FAT32, 8));
    EXPECT_TRUE(IsClusterSizeSuitForPartition(2151677887u, FS_FAT32, 8));
    EXPECT_FALSE(IsClusterSizeSuitForPartition(2151677888u, FS_FAT32, 8));
    EXPECT_TRUE(IsClusterSizeSuitForPartition(33264, FS_FAT16, 1));
    EXPECT_FALSE(IsClusterSizeSuitForPartition(33264, FS_FAT32, 1)) << "the FAT32 table";
    EXPECT_TRUE(IsClusterSizeSuitForPartition(1, FS_NTFS, 3)) << "not FAT: always";

    // A cluster size without a row: no minimum, but never suited.
    EXPECT_TRUE(IsAboveFatMinimum(FS_FAT32, 3, 0));
    // FAT gets the 0 of a missing row here, not the unit of 8 that NTFS gets below.
    EXPECT_EQ(GetMinimumSectors(Part(1, 2048, 10, FS_FAT32, 3), 8), 0u);
    EXPECT_FALSE(IsClusterSizeSuitForPartition(600000, FS_FAT32, 3));
    EXPECT_EQ(FindFatBoundRow(FS_FAT32, 0), nullptr);
    EXPECT_EQ(FindFatBoundRow(FS_NTFS, 8), nullptr);

    EXPECT_FALSE(IsAboveFatMinimum(FS_FAT16, 8, 33766));
    EXPECT_TRUE(IsAboveFatMinimum(FS_FAT16, 8, 33767));
    EXPECT_EQ(GetMinimumSectors(Part(1, 2048, 10, FS_FAT16, 8), 8), 33767u);
    EXPECT_EQ(GetMinimumSectors(Part(1, 2048, 10, FS_NTFS, 8), 8), 8u) << "the unit";

    EXPECT_EQ(GetFat16MaximumSectors(512), 8386928u);
    // The limit is a number of bytes, so sectors eight times as large give an eighth of the count:
    // 8,386,928 / 8 = 1,048,366.
    EXPECT_EQ(GetFat16MaximumSectors(4096), 1048366u);
    EXPECT_EQ(GetFat16MaximumSectors(0), 8386928u);
}

TEST(PartitionSizeRules, ClusterReselectionStartsAllowedAndIsOneByte) {
    // Holds only while nothing run earlier in the process has left the byte changed, which is why
    // other tests restore it.
    EXPECT_EQ(IsClusterReselect(), 1) << "allowed before any adjustment sets it";
    // Writes the same byte as SetClusterReselect. The test ends by setting it to 1 again, the
    // value it started from.
    SetKeepSourceClusterSize(0);
    EXPECT_EQ(IsClusterReselect(), 0);
    SetClusterReselect(1);
    EXPECT_EQ(IsClusterReselect(), 1);
}

// Without the cylinder flag the unit is 4 KiB in sectors, which gives 0 for 8,192-byte sectors;
// with it the unit is 63 x 255 = 16,065.
TEST(LayoutUnit, CylinderSizeAndRounding) {
    EXPECT_EQ(GetCylinderSize(Disk(1000, 512), 0), 8u);
    EXPECT_EQ(GetCylinderSize(Disk(1000, 4096), 0), 1u);
    EXPECT_EQ(GetCylinderSize(Disk(1000, 0), 0), 8u);
    EXPECT_EQ(GetCylinderSize(Disk(1000, 512, 63, 255), 1), 16065u);
    EXPECT_EQ(GetCylinderSize(Disk(1000, 512, 63, 0), 1), 0u) << "no heads: no unit";
    EXPECT_EQ(GetCylinderSize(Disk(1000, 8192), 0), 0u);

    EXPECT_EQ(RoundUpToUnit(2049, 8), 2056u);
    EXPECT_EQ(RoundUpToUnit(2048, 8), 2048u);
    EXPECT_EQ(RoundDownToUnit(2055, 8), 2048u);
    EXPECT_EQ(RoundUpToUnit(kMax64, 8), kMax64 - 7) << "rounded down where up would wrap";

    _PT_INFO p = Part(1, kMax64 - 10, 8);
    UINT64 end = 0;
    EXPECT_TRUE(PartitionEnd(p, &end));
    EXPECT_EQ(end, kMax64 - 2);
    // Hidden sectors count towards the end: kMax64 - 2 + 3 is one more than 64 bits can hold.
    p.u64HiddenSectors = 3;
    EXPECT_FALSE(PartitionEnd(p, &end)) << "a wrapping end";
    // The subtraction stops at 0, where unsigned arithmetic would wrap to a huge count.
    EXPECT_EQ(FloorSub(5, 7), 0u);
}

}  // namespace
