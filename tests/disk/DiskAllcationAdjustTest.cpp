#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CodeLogLines.h"
#include "LayoutBuilders.h"
#include "Platform.h"
#include "QMResult.h"
#include "base/ExcludeFilter.h"
#include "disk/DiskAllcation.h"
#include "disk/DiskHelpers.h"
#include "disk/PartitionSizeRules.h"

using namespace layout_test;
using disk_test::Log;
using disk_test::Logged;

namespace {

constexpr UINT64 kGiB = 2097152;  // in 512-byte sectors

// A partition as the back end reports a plain one (flags-2 bit 9 set), with
// its used sectors.
PartRecord Plain(BYTE no, UINT64 start, UINT64 total, UINT64 used = 0) {
    return PartRecord(no, start, total).Flags2(PT_FLAG2_STATE9).Used(used);
}

// A layout of the partitions on `dest`, each with the bound rows of its FAT
// type's table (FAT32 for other file systems) unless rows are given.
struct Source {
    _PT_INFO pt;
    Rows own;
};
Source With(const _PT_INFO& pt) {
    return {pt, Rows::Table(pt.cFileSystem == FS_FAT16 ? FS_FAT16 : FS_FAT32)};
}
Source With(const _PT_INFO& pt, const Rows& own) {
    return {pt, own};
}

CDiskAllcation Layout(_DISK_INFO dest, const _DISK_INFO& source, const std::vector<Source>& parts,
                      BYTE cCylinder = 0) {
    CDiskAllcation layout(dest, source);
    layout.SetCylinderAlign(cCylinder);
    for (const Source& s : parts) {
        _PT_INFO p = s.pt;
        const Rows other = Rows::Table(p.cFileSystem == FS_FAT16 ? FS_FAT32 : FS_FAT16);
        EXPECT_EQ(layout.AddSourcePartition(&p, s.own, other), 0u);
    }
    return layout;
}

_DISK_INFO Signed(_DISK_INFO disk, DWORD signature) {
    disk.dwSignature = signature;
    return disk;
}

// The source partitions as "start+total", one after the other.
std::string Places(const CDiskAllcation& layout) {
    std::string out;
    for (const _PT_INFO& p : layout.GetSourcePartitions()) {
        if (!out.empty()) out += ' ';
        out += std::to_string(p.u64StartSector) + "+" + std::to_string(p.u64TotalSectors);
    }
    return out;
}
// The same, after checking that each adjust record holds the same place,
// size and cluster size: what an adjustment that succeeded leaves.
std::string Shown(const CDiskAllcation& layout) {
    for (const _PT_INFO& p : layout.GetSourcePartitions()) {
        const _ADJUST_PT_INFO* r = layout.FindAdjustRecord(p.cPartNo, IsBootPartition(p));
        EXPECT_NE(r, nullptr);
        if (!r) continue;
        EXPECT_EQ(+r->ptInfo.u64StartSector, +p.u64StartSector) << int(p.cPartNo);
        EXPECT_EQ(+r->ptInfo.u64TotalSectors, +p.u64TotalSectors) << int(p.cPartNo);
        EXPECT_EQ(+r->ptInfo.u64HiddenSectors, +p.u64HiddenSectors) << int(p.cPartNo);
        EXPECT_EQ(+r->ptInfo.dwClusterSize, +p.dwClusterSize) << int(p.cPartNo);
    }
    return Places(layout);
}

// The two partitions of the worked examples: 30 GiB holding 10 at 2048 and
// 70 GiB holding 20 after it, on a 512-byte disk with 63-sector tracks.
const _DISK_INFO kSource = Signed(Disk(100 * kGiB), 0x5043);
std::vector<Source> WorkedPartitions() {
    return {With(Plain(1, 2048, 30 * kGiB, 10 * kGiB)),
            With(Plain(2, 2048 + 30 * kGiB, 70 * kGiB, 20 * kGiB))};
}
const char* const kWorkedUnchanged = "2048+62914560 62916608+146800640";

TEST(DiskAllcationAdjust, AdjustPartitionsRoads) {
    const UINT64 kSourceEnd = 2048 + 100 * kGiB;
    struct Case {
        const char* name;
        _DISK_INFO dest;
        std::vector<Source> parts;
        DWORD sbs, align4k;
        BYTE keep;
        DWORD dwExpected;
        std::string layout;
        const char* road;
    };
    const Case cases[] = {
        {"onto 60 GiB: shrunk, the spare shared 3:7, the last taking the rest",
         Signed(Disk(60 * kGiB), 1), WorkedPartitions(), 0, 1, 0, 0,
         "64+39878640 39878704+85950416", "AdjustPartitions2Small"},
        {"onto 200 GiB: re-aligned from the track, the first end pulled back a unit",
         Signed(Disk(200 * kGiB), 1), WorkedPartitions(), 0, 1, 0, 0,
         "63+62914545 62914608+146800640", "AdjustFromSmallToBig"},
        {"align4k clear and the same geometry: unchanged", Signed(Disk(200 * kGiB), 1),
         WorkedPartitions(), 0, 0, 0, 0, kWorkedUnchanged, "AdjustFromSmallToBig"},
        {"a sector-by-sector copy onto a smaller disk", Signed(Disk(60 * kGiB), 1),
         WorkedPartitions(), 1, 1, 0, 0x314, kWorkedUnchanged, nullptr},
        {"exactly the size: re-aligned, here unchanged", Signed(Disk(kSourceEnd), 1),
         WorkedPartitions(), 0, 0, 0, 0, kWorkedUnchanged, "AdjustFromSmallToBig"},
        // The end tested is that of the last fix (hidden sectors included,
        // exclusive): one sector short is too small, so the last sector never
        // stays past the disk.
        {"one sector short: shrunk, not left past the disk end", Signed(Disk(kSourceEnd - 1), 1),
         WorkedPartitions(), 0, 0, 0, 0, "64+65045072 65045136+144672104",
         "AdjustPartitions2Small"},
        {"512-byte source onto 4096-byte sectors, positions kept: packed from 2048",
         Signed(Disk(50000000, 4096), 1),
         {With(Plain(1, 256, 1000000, 100000)), With(Plain(2, 1000256, 2000000, 100000))},
         0,
         1,
         1,
         0,
         "2048+1000000 1002048+2000000",
         "AdjustFromSmallToBig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskAllcation layout = Layout(c.dest, kSource, c.parts);
        Log()->Clear();
        EXPECT_EQ(QMErrorNumber(layout.AdjustPartitions(c.sbs, c.align4k, 7, c.keep)),
                  c.dwExpected);
        EXPECT_EQ(c.dwExpected ? Places(layout) : Shown(layout), c.layout);
        EXPECT_TRUE(Logged(
            3, "CDiskAllcation::AdjustPartitions entry, bSectorBySector=" + std::to_string(c.sbs)));
        if (c.road) {
            EXPECT_TRUE(Logged(3, std::string("AdjustPartitions ") + c.road));
        }
        const _PT_INFO& last = layout.GetSourcePartitions().back();
        if (!c.dwExpected) {
            EXPECT_LE(last.u64StartSector + last.u64HiddenSectors + last.u64TotalSectors,
                      +layout.GetDestDiskRecord().u64TotalSectors);
        }
    }
}

// The shrink road of the first worked example, step by step.
TEST(DiskAllcationAdjust, ShrinkRoadStepByStep) {
    _DISK_INFO dest = Disk(60 * kGiB, 512, 63, 255, DISK_FLAG_OFFLINE);
    dest.dwDiskNo = 3;
    CDiskAllcation layout = Layout(dest, kSource, WorkedPartitions());
    EXPECT_EQ(layout.GetSpareSectors(), 62750720u);

    INT64 spare = INT64(layout.GetSpareSectors());
    ASSERT_EQ(layout.PlaceCompact(&spare), 0u);
    EXPECT_EQ(spare, 62750640) << "63 and 1 before the first, one unit of growth each";
    EXPECT_EQ(Shown(layout), "64+21053448 21053512+42024968");
    for (const _PT_INFO& p : layout.GetSourcePartitions()) {
        EXPECT_EQ(p.cDiskNo, 3) << "on the destination";
        EXPECT_EQ(p.wFlags2 & PT_FLAG2_OFFLINE, PT_FLAG2_OFFLINE) << "which is offline";
    }

    // 3/10 of the spare to the first; later partitions move with it.
    UINT64 portion = 18825192;
    ASSERT_EQ(layout.GrowPartition(1, 0, &portion, 8), 0u);
    EXPECT_EQ(portion, 0u);
    EXPECT_EQ(Shown(layout), "64+39878640 39878704+42024968");
    portion = 62750640 - 18825192;
    EXPECT_EQ(portion, 43925448u);
    ASSERT_EQ(layout.GrowPartition(2, 0, &portion, 8), 0u);
    EXPECT_EQ(Shown(layout), "64+39878640 39878704+85950416");
    EXPECT_EQ(39878704u + 85950416u, 60 * kGiB);
}

TEST(DiskAllcationAdjust, GetSpareSectors) {
    struct Case {
        const char* name;
        std::vector<Source> parts;
        UINT64 expected;
    };
    const Case cases[] = {
        {"no partitions: the whole disk", {}, 10000000},
        {"NTFS: what its data needs", {With(Plain(1, 2048, 3000000, 1000000))}, 8980000},
        {"sector by sector: its whole total",
         {With(Plain(1, 2048, 3000000, 10).Flags2(PT_FLAG2_HIDDEN))},
         7000000},
        {"FAT32: at least its cluster's table minimum",
         {With(Plain(1, 2048, 3000000, 1000).Fs(FS_FAT32, 8))},
         10000000 - 532480},
        {"more than the disk: 0", {With(Plain(1, 2048, 30000000, 20000000))}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Layout(Disk(10000000), kSource, c.parts).GetSpareSectors(), c.expected);
    }
}

TEST(DiskAllcationAdjust, PlaceCompact) {
    // Needs 1,020,000 and 510,005 sectors.
    const std::vector<Source> two = {With(Plain(1, 2048, 2000000, 1000000)),
                                     With(Plain(2, 2002048, 1000000, 500005))};
    const char* const kTwoUnchanged = "2048+2000000 2002048+1000000";
    auto fat16 = [](UINT64 used) {
        return std::vector<Source>{With(Plain(1, 2048, 8386928, used).Fs(FS_FAT16, 128))};
    };
    struct Case {
        const char* name;
        std::vector<Source> parts;
        DWORD bps;
        INT64 spare;
        DWORD dwExpected;
        INT64 spareAfter;
        std::string layout;
    };
    const Case cases[] = {
        {"no spare: refused before anything moves", two, 512, 0, 0x314, 0, kTwoUnchanged},
        {"a unit and more spare: each end grows to the next boundary", two, 512, 1000, 0, 925,
         "64+1020008 1020072+510008"},
        {"under a unit left for the second: it shrinks to the boundary", two, 512, 75, 0, 8,
         "64+1020008 1020072+510000"},
        // The gaps take more than there is: a shortfall, never a wrapped
        // spare that would then grow the partitions past the disk.
        {"a spare below the gaps", two, 512, 10, 0x314, -57, "64+1020008 1020072+510000"},
        {"FAT16 cut to its limit, the spare growing by the cut", fat16(8320000), 512, 1000000, 0,
         1014928, "64+8386928"},
        {"FAT16 limit below the data", fat16(8400000), 512, 1000000, 0x315, 1094928, "64+8386928"},
        {"no partitions", {}, 512, 1000, 0x31D, 1000, ""},
        {"alignment unit 0", two, 8192, 1000, 0x322, 1000, kTwoUnchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskAllcation layout = Layout(Disk(10000000, c.bps), Disk(10000000, c.bps), c.parts);
        INT64 spare = c.spare;
        EXPECT_EQ(QMErrorNumber(layout.PlaceCompact(&spare)), c.dwExpected);
        EXPECT_EQ(spare, c.spareAfter);
        EXPECT_EQ(c.dwExpected ? Places(layout) : Shown(layout), c.layout);
    }
}

TEST(DiskAllcationAdjust, GrowPartitionByFileSystem) {
    constexpr UINT64 kNtfsCeiling = 0x1FFFFFFFE;
    struct Case {
        const char* name;
        Source target;  // partition 1; partition 2 follows it directly
        BYTE cCylinder;
        DWORD unit;
        DWORD dwPartNo;
        DWORD dwExpected;
        UINT64 totalAfter, portionAfter, moved;
        bool bClearSecBySec = false;
    };
    const UINT64 kFat32Top = FAT32_MAX_SECTORS;
    const Case cases[] = {
        {"FAT16 stops at 0xFFF2E000 bytes", With(Plain(1, 2048, 8000000).Fs(FS_FAT16, 128)), 0, 8,
         1, 0, 8386928, 613072, 386928},
        {"FAT32 stops at 0xFFFFFF7F", With(Plain(1, 2048, kFat32Top - 800).Fs(FS_FAT32, 16)), 0, 8,
         1, 0, kFat32Top, 200, 800},
        {"a system FAT partition stops at its own row 6's maximum",
         With(Plain(1, 2048, 4000000).Fs(FS_FAT32, 8).System(),
              Rows::Table(FS_FAT32).Max(64, 5000000)),
         0, 8, 1, 0, 5000000, 1000000, 1000000},
        {"NTFS grows on the unit up to its ceiling", With(Plain(1, 2048, 8589934500)), 0, 8, 1, 0,
         8589934588, 912, 88},
        {"NTFS with the cylinder unit: to the ceiling itself", With(Plain(1, 2048, 8589934500)), 1,
         8, 1, 0, kNtfsCeiling, 910, 90},
        {"NTFS at its ceiling", With(Plain(1, 2048, kNtfsCeiling)), 0, 8, 1, 0x324, kNtfsCeiling,
         1000, 0},
        {"a file system without a size rule", With(Plain(1, 2048, 1000000).Fs(FS_EXT3, 8)), 0, 8, 1,
         0x321, 1000000, 1000, 0, true},
        {"sector by sector: nothing grows", With(Plain(1, 2048, 1000000).Flags2(PT_FLAG2_HIDDEN)),
         0, 8, 1, 0, 1000000, 1000, 0},
        {"a partition not in the layout", With(Plain(1, 2048, 1000000)), 0, 8, 9, 0x31D, 1000000, 0,
         0},
        {"FAT on unit 0", With(Plain(1, 2048, 8000000).Fs(FS_FAT16, 128)), 0, 0, 1, 0x001, 8000000,
         1000, 0},
        {"NTFS on unit 0", With(Plain(1, 2048, 1000000)), 0, 0, 1, 0x001, 1000000, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const _PT_INFO& t = c.target.pt;
        const UINT64 secondStart = t.u64StartSector + t.u64TotalSectors;
        CDiskAllcation layout =
            Layout(Disk(1ull << 40), Disk(1ull << 40),
                   {c.target, With(Plain(2, secondStart, 1000000))}, c.cCylinder);
        if (c.bClearSecBySec) {
            // As a user's edit may leave it: the sector copy cleared.
            CDiskLayout edited(layout);
            edited.FindAdjustRecord(1, 0)->ptInfo.wFlags2 &= ~PT_FLAG2_SEC_BY_SEC;
            layout.SetPartitionList(edited);
        }
        UINT64 portion = c.portionAfter + (c.totalAfter - t.u64TotalSectors);
        if (c.dwExpected) portion = 1000;
        EXPECT_EQ(QMErrorNumber(layout.GrowPartition(c.dwPartNo, 0, &portion, c.unit)),
                  c.dwExpected);
        EXPECT_EQ(portion, c.portionAfter);
        const _PT_INFO& first = layout.GetSourcePartitions().front();
        EXPECT_EQ(+first.u64TotalSectors, c.totalAfter);
        EXPECT_EQ(+layout.GetSourcePartitions().back().u64StartSector, secondStart + c.moved);
        if (!c.dwExpected) Shown(layout);  // the records follow
    }
}

TEST(DiskAllcationAdjust, ShrinkingWithoutSectorsHasNoProportions) {
    // Partitions of no sectors at all: each proportion is 0, the last takes
    // what is left.
    CDiskAllcation layout =
        Layout(Disk(1000000), kSource, {With(Plain(1, 2048, 0)), With(Plain(2, 4096, 0))});
    ASSERT_EQ(layout.AdjustPartitions2Small(layout.GetSpareSectors()), 0u);
    EXPECT_EQ(Shown(layout), "64+16 80+999920");
}

// The re-alignment of one partition, unit 8.
TEST(DiskAllcationAdjust, AdjustFromSmallToBigEndsEachPartitionOnTheUnit) {
    struct Case {
        const char* name;
        Source part;
        UINT64 destTotal;
        DWORD dwExpected;
        std::string layout;
        DWORD dwCluster;
    };
    const Case cases[] = {
        {"room to shrink: back to the boundary before, a unit more when moved",
         With(Plain(1, 2048, 1000000, 100000)), 2000000, 0, "63+999985", 8},
        {"no room above the FAT32 minimum: rounded up",
         With(Plain(1, 2048, 532490, 100000).Fs(FS_FAT32, 8)), 1000000, 0, "63+532497", 8},
        {"rounded up past the disk end", With(Plain(1, 2048, 532490, 100000).Fs(FS_FAT32, 8)),
         532556, 0x32A, "63+532490", 8},
        {"at least 95 % used: copied as it is", With(Plain(1, 2048, 1000003, 950003)), 2000000, 0,
         "63+1000003", 8},
        {"sector by sector: copied as it is",
         With(Plain(1, 2048, 1000003, 10).Flags2(PT_FLAG2_HIDDEN)), 2000000, 0, "63+1000003", 8},
        {"a size its own cluster row no longer holds: a smaller cluster",
         With(Plain(1, 2048, 1000000, 100000).Fs(FS_FAT32, 8),
              Rows::Table(FS_FAT32).Max(8, 999980)),
         2000000, 0, "63+999985", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskAllcation layout = Layout(Signed(Disk(c.destTotal), 1), kSource, {c.part});
        EXPECT_EQ(QMErrorNumber(layout.AdjustFromSmallToBig(0, 1, 0)), c.dwExpected);
        EXPECT_EQ(c.dwExpected ? Places(layout) : Shown(layout), c.layout);
        EXPECT_EQ(+layout.GetSourcePartitions().front().dwClusterSize, c.dwCluster);
    }
}

TEST(DiskAllcationAdjust, AdjustFromSmallToBigFirstLogicalPartition) {
    // Two logical partitions in slots from sector 0 (63 hidden sectors each).
    CDiskAllcation layout = Layout(Signed(Disk(100000000), 1), kSource,
                                   {With(Plain(5, 63, 1000000, 100000).Logical().Hidden(63)),
                                    With(Plain(6, 1000126, 500000, 100000).Logical().Hidden(63))});
    Log()->Clear();
    ASSERT_EQ(layout.AdjustFromSmallToBig(0, 1, 0), 0u);
    // The first one unit in; its slot began below the unit, so its end comes
    // back one more unit while its data still fits. Every end on the unit.
    EXPECT_EQ(Shown(layout), "8+999977 1000048+499993");
    for (const _PT_INFO& p : layout.GetSourcePartitions()) {
        EXPECT_EQ(+p.u64HiddenSectors, 63u);
        EXPECT_EQ((p.u64StartSector + p.u64HiddenSectors + p.u64TotalSectors) % 8, 0u);
    }
    for (const char* line :
         {"CDiskAllcation::AdjustFromSmallToBig entry",
          "First logical partition nCylinderSize = 8 , it->u64StartSector = 0",
          "AdjustFromSmallToBig  correct after nStartSector = 8",
          "CDiskAllcation::AdjustFromSmallToBig bSectorbySector = 0",
          "CDiskAllcation::AdjustFromSmallToBig nTotalSize = 999976 , nRealDataSize = 102000",
          "AdjustFromSmallToBig  correct before nStartSector = 1000048"})
        EXPECT_TRUE(Logged(3, line)) << line;
}

TEST(DiskAllcationAdjust, AdjustFromSmallToBigLastFix) {
    // Positions kept, every end on the unit: the last partition passes the
    // 1,000,000-sector disk.
    const Source first = With(Plain(1, 2048, 500000, 100000));
    struct Case {
        const char* name;
        Source last;
        DWORD dwExpected;
        std::string layout;
        DWORD dwCluster;
    };
    const Case cases[] = {
        {"cut to the disk end", With(Plain(2, 502048, 600000, 100000)), 0,
         "2048+500000 502048+497952", 8},
        {"cut below its FAT32 cluster's minimum: a smaller cluster",
         With(Plain(2, 502048, 1100000, 100000).Fs(FS_FAT32, 16)), 0, "2048+500000 502048+497952",
         4},
        {"sector by sector", With(Plain(2, 502048, 600000, 100000).Flags2(PT_FLAG2_HIDDEN)), 0x32A,
         "2048+500000 502048+600000", 8},
        {"starting at the disk end", With(Plain(2, 1000000, 8)), 0x32A, "2048+500000 1000000+8", 8},
        {"cut below its data", With(Plain(2, 502048, 600000, 550000)), 0x32A,
         "2048+500000 502048+497952", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskAllcation layout = Layout(Signed(Disk(1000000), 1), kSource, {first, c.last});
        EXPECT_EQ(QMErrorNumber(layout.AdjustFromSmallToBig(0, 1, 1)), c.dwExpected);
        // On success the records follow, the corrected cluster size included.
        EXPECT_EQ(c.dwExpected ? Places(layout) : Shown(layout), c.layout);
        EXPECT_EQ(+layout.GetSourcePartitions().back().dwClusterSize, c.dwCluster);
    }
}

// Positions kept: a partition that its new hidden sectors (32 in the source,
// the track of 63 here) or its rounded end would push into the next one is
// refused rather than laid over it.
TEST(DiskAllcationAdjust, AdjustFromSmallToBigKeptPositionsNeverOverlap) {
    struct Case {
        const char* name;
        Source first, second;
        DWORD dwExpected;
    };
    const Case cases[] = {
        {"a logical copied as it is, its hidden sectors grown",
         With(Plain(1, 2048 + 32, 1000000, 990000).Logical().Hidden(32)),
         With(Plain(2, 1002080, 500000, 1000)), 0x323},
        {"an end rounded up into the next",
         With(Plain(1, 2048, 532490, 100000).Fs(FS_FAT32, 8)),
         With(Plain(2, 2048 + 532490, 500000, 1000)), 0x323},
        {"adjacent and on the unit: kept", With(Plain(1, 2048, 1000000, 100000)),
         With(Plain(2, 1002048, 500000, 1000)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskAllcation layout =
            Layout(Signed(Disk(100 * kGiB), 1), kSource, {c.first, c.second});
        EXPECT_EQ(QMErrorNumber(layout.AdjustFromSmallToBig(0, 1, 1)), c.dwExpected);
        if (c.dwExpected) continue;
        UINT64 end = 0;
        for (const _PT_INFO& p : layout.GetSourcePartitions()) {
            EXPECT_GE(+p.u64StartSector, end) << int(p.cPartNo);
            end = p.u64StartSector + p.u64HiddenSectors + p.u64TotalSectors;
        }
    }
}

TEST(DiskAllcationAdjust, AdjustFromSmallToBigRefusals) {
    const std::vector<Source> one = {With(Plain(1, 2048, 1000000, 100000))};
    // A sector-by-sector copy changes nothing.
    CDiskAllcation layout = Layout(Signed(Disk(2000000), 1), kSource, one);
    EXPECT_EQ(layout.AdjustFromSmallToBig(1, 1, 0), 0u);
    EXPECT_EQ(Shown(layout), "2048+1000000");
    // No partitions.
    CDiskAllcation empty = Layout(Signed(Disk(2000000), 1), kSource, {});
    EXPECT_EQ(QMErrorNumber(empty.AdjustFromSmallToBig(0, 1, 0)), 0x31Du);
    // The cylinder unit of a disk without heads, on another geometry.
    CDiskAllcation headless = Layout(Signed(Disk(2000000, 512, 63, 0), 1), kSource, one);
    EXPECT_EQ(QMErrorNumber(headless.AdjustFromSmallToBig(0, 0, 0)), 0x322u);
}

// The system partitions of the migration examples: 100 MiB (25 MiB used)
// and the rest of 120 GiB (20 GiB used).
std::vector<Source> SystemPartitions() {
    return {With(Plain(1, 2048, 204800, 51200).System()),
            With(Plain(2, 206848, 120 * kGiB - 204800, 20 * kGiB).Boot())};
}

std::u16string MinimumSize() {
    std::u16string value;
    return GetEnvironmentValue(u"MINIDESTDISKSIZE", value) ? value : u"(not set)";
}

TEST(DiskAllcationAdjust, AdjustSystem) {
    ScopedEnvironment environment;
    const char* const kPacked = "63+204800 204864+251453440";
    struct Case {
        const char* name;
        UINT64 size;
        DWORD sbs;
        BYTE keep;
        DWORD dwExpected;
        const char16_t* minimum;
        const char* logged;
    };
    const Case cases[] = {
        {"sector by sector, 120 GiB onto 100 GiB: the totals and the gap", 100 * kGiB, 1, 0, 0x975,
         u"128849051648",
         "CDiskAllcation::AdjustSystem SectorBySector nDestSize=209715200, nTotal=251658240, "
         "nRestGap=64"},
        {"the data does not fit 20 GiB: what it needs and the gap", 20 * kGiB, 0, 0, 0x975,
         u"21543550976",
         "CDiskAllcation::AdjustSystem nDestSize=41943040, nUsedSize=42077184, nRestGap=64"},
        {"fits as packed", 121 * kGiB, 1, 0, 0, nullptr, nullptr},
        {"positions kept on one disk: the gap is where they lie", 120 * kGiB + 2047, 1, 1, 0x975,
         u"128850067456", "nTotal=251658240, nRestGap=2048"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEnvironmentVariableW(u"MINIDESTDISKSIZE", nullptr);
        CDiskAllcation layout = Layout(Disk(c.size), kSource, SystemPartitions());
        Log()->Clear();
        EXPECT_EQ(QMErrorNumber(layout.AdjustSystem(c.sbs, 0, c.size, c.keep)), c.dwExpected);
        EXPECT_EQ(MinimumSize(), c.minimum ? c.minimum : u"(not set)");
        if (c.logged) {
            EXPECT_TRUE(Logged(1, c.logged));
        }
        if (!c.keep) {
            EXPECT_EQ(Shown(layout), kPacked) << "packed from the track";
        }
    }

    // Onto 100 GiB the data fits: shrunk by the spare beyond what it needs.
    // The minimum size of before stays for the GUI.
    const std::u16string before = MinimumSize();
    ASSERT_NE(before, u"(not set)");
    CDiskAllcation layout = Layout(Disk(100 * kGiB), kSource, SystemPartitions());
    CDiskAllcation expected(layout);
    ASSERT_EQ(layout.AdjustSystem(0, 0, 100 * kGiB, 0), 0u);
    ASSERT_EQ(expected.AdjustPartitions2Small(100 * kGiB - 42077184), 0u);
    EXPECT_EQ(Shown(layout), Shown(expected));
    EXPECT_EQ(MinimumSize(), before);

    CDiskAllcation none = Layout(Disk(100 * kGiB), kSource, {});
    EXPECT_EQ(QMErrorNumber(none.AdjustSystem(0, 0, 100 * kGiB, 0)), 0x009u);
}

TEST(DiskAllcationAdjust, SystemFromTwoDisksPutsTheSystemPartitionFirst) {
    // The boot partition of one disk (number 1) and the system partition of
    // another (number 2).
    CDiskAllcation layout = Layout(Disk(100 * kGiB), kSource,
                                   {With(Plain(1, 2048, 10 * kGiB, kGiB).Boot()),
                                    With(Plain(2, 2048, 204800, 51200).System().Disk(1))});
    ASSERT_EQ(layout.AdjustSystem(0, 1, 100 * kGiB, 0), 0u);
    EXPECT_EQ(layout.GetSourcePartitions().front().cPartNo, 2);
    EXPECT_EQ(layout.GetRecordList()->front().ptInfo.cPartNo, 2);
    EXPECT_EQ(Shown(layout), "63+204800 204864+20971520");
}

// A logical partition's slot holds its hidden sectors: the partition packed
// after it starts behind them, not inside its data.
TEST(DiskAllcationAdjust, SystemPackingStartsAfterALogicalPartitionsHiddenSectors) {
    CDiskAllcation layout =
        Layout(Disk(100 * kGiB), kSource,
               {With(Plain(1, 2048, 204800, 51200).System()),
                With(Plain(2, 206848 + 63, 10 * kGiB, kGiB).Boot().Logical().Hidden(63)),
                With(Plain(3, 206848 + 63 + 10 * kGiB, 204800, 1000))});
    ASSERT_EQ(layout.AdjustSystem(0, 0, 100 * kGiB, 0), 0u);
    EXPECT_EQ(Shown(layout), "63+204800 204928+20971520 21176512+204800");
    UINT64 end = 0;
    for (const _PT_INFO& p : layout.GetSourcePartitions()) {
        EXPECT_GE(+p.u64StartSector, end) << int(p.cPartNo);
        end = p.u64StartSector + p.u64HiddenSectors + p.u64TotalSectors;
    }
}

// The minimum size goes into the process environment through the platform
// layer's one lock, so that it never races a reader elsewhere in the process
// (here the expansion of the user's temporary folder).
TEST(DiskAllcationAdjust, MinimumSizeWrittenWhileOthersReadTheEnvironment) {
    ScopedEnvironment environment;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                WCHAR folder[260];
                if (GetUserTempFolder(folder, 260)) ++wrong;
                const std::u16string v = MinimumSize();
                if (v != u"(not set)" && v != u"21543550976") ++wrong;
            }
        });
    for (int i = 0; i < 50; ++i) {
        CDiskAllcation layout = Layout(Disk(20 * kGiB), kSource, SystemPartitions());
        EXPECT_EQ(QMErrorNumber(layout.AdjustSystem(0, 0, 20 * kGiB, 0)), 0x975u);
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong, 0);
}

// Geometry and positions that would divide by 0 or wrap a count give a
// code, or count as nothing, never a wrapped value.
TEST(DiskAllcationAdjust, BadGeometryAndPositions) {
    ScopedEnvironment environment;
    // 8192-byte sectors have no 4 KiB unit: the re-pack for the other sector
    // size refuses to round.
    CDiskAllcation wide = Layout(Disk(10000000, 8192), kSource, WorkedPartitions());
    EXPECT_EQ(QMErrorNumber(wide.AdjustPartitions(0, 1, 0, 0)), 0x322u);

    // A last partition whose hidden sectors reach past the disk end cannot be
    // cut to it.
    CDiskAllcation beyond = Layout(
        Signed(Disk(1000000), 1), kSource,
        {With(Plain(1, 2048, 500000, 100000)), With(Plain(5, 1000053, 3).Logical().Hidden(63))});
    EXPECT_EQ(QMErrorNumber(beyond.AdjustFromSmallToBig(0, 1, 1)), 0x32Au);

    // Positions kept: a logical second partition (its slot start already
    // without its hidden sectors) adds nothing to the gap.
    CDiskAllcation kept = Layout(Disk(1000000), kSource,
                                 {With(Plain(1, 2048, 204800, 51200).System()),
                                  With(Plain(5, 206911, 1000000, 10).Logical().Hidden(63))});
    EXPECT_EQ(QMErrorNumber(kept.AdjustSystem(1, 0, 1000000, 1)), 0x975u);
    EXPECT_EQ(MinimumSize(), u"617938432") << "(204,800 + 1,000,063 + 2048) x 512";

    // A destination record without a sector size counts 512 bytes a sector.
    CDiskAllcation unsized = Layout(Disk(20 * kGiB, 0), kSource, SystemPartitions());
    EXPECT_EQ(QMErrorNumber(unsized.AdjustSystem(0, 0, 20 * kGiB, 0)), 0x975u);
    EXPECT_EQ(MinimumSize(), u"21543550976");

    // A GPT destination without a track size packs from sector 63.
    CDiskAllcation trackless =
        Layout(Disk(121 * kGiB, 512, 0, 255, DISK_FLAG_GPT), kSource, SystemPartitions());
    EXPECT_EQ(trackless.AdjustSystem(0, 0, 121 * kGiB, 0), 0u);
    EXPECT_EQ(Shown(trackless), "63+204800 204864+251453440");
}

TEST(DiskAllcationAdjust, IsUsageAtLeast95Percent) {
    struct Case {
        UINT64 total, used;
        BOOL expected;
    };
    const Case cases[] = {{0, 5, 0},     {100, 95, 1},      {100, 94, 0},
                          {100, 200, 1}, {~0ull, ~0ull, 1}, {1000000000000, 949999999999, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(IsUsageAtLeast95Percent(c.total, c.used), c.expected) << c.total << " " << c.used;
}

}  // namespace
