/*
 * Tests a layout object that takes in a source disk's partitions for a destination disk and hands
 * them out again as a walk. Records enter through AddSourcePartition, which fills both a source
 * list and a list of adjust records; drive letters can then be assigned, and another layout or a
 * corrector can resize or replace the source list. The walk answers 0x328 when a free region comes
 * before the partition asked for, and the caller fetches that region with GetFreeSpace and repeats
 * the call. This exchange rests on a cursor and a mark kept in the layout, so the order of calls
 * matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LayoutBuilders.h"
#include "QMResult.h"
#include "disk/DiskAllcation.h"
#include "disk/PartitionCorrector.h"
#include "disk/UnusedDriveLetters.h"

using namespace layout_test;

namespace {

// The shifts run left to right and give 6,442,450,944 sectors. That is above 0xFFFFFFFF, so the
// constructor cases can tell a capped total from an uncapped one.
constexpr UINT64 k3TiB = 3ull << 40 >> 9;  // in 512-byte sectors
const Rows kOwn = Rows::Table(FS_FAT32);
const Rows kOther = Rows::Table(FS_FAT16);

// An NTFS partition as the back end reports a plain one (flags-2 bit 9 set).
PartRecord Plain(BYTE no, UINT64 start, UINT64 total) {
    // A record without bit 9 gets marked for sector-by-sector copying, so a case built from here
    // differs from an ordinary partition just by what it adds.
    return PartRecord(no, start, total).Flags2(PT_FLAG2_STATE9);
}

// Takes the record by value because AddSourcePartition writes into the one it is given. Tests that
// look at those changes call the method directly.
DWORD Add(CDiskAllcation& layout, _PT_INFO p) {
    return layout.AddSourcePartition(&p, kOwn, kOther);
}

// The walk as the GUI makes it: a free region when asked for one, then the
// same call again. Each step as "start+total", free regions marked "free".
std::vector<std::string> Walk(CDiskAllcation& layout) {
    std::vector<std::string> steps;
    auto show = [&](const char* kind, const _PT_INFO& p) {
        steps.push_back(std::string(kind) + " " + std::to_string(p.u64StartSector) + "+" +
                        std::to_string(p.u64TotalSectors));
    };
    _PT_INFO p{};
    DWORD r = layout.GetFirstPartition(&p);
    // The bound stops a walk that never finishes from hanging the test. The list then lacks its
    // "end" entry and the comparison fails.
    for (int guard = 0; guard < 20; ++guard) {
        // Fetching the region with GetFreeSpace sets the mark, and that lets the repeated call
        // succeed instead of reporting the same region again.
        if (QMErrorNumber(r) == 0x328) {
            if (layout.GetFreeSpace(&p) == 0) show("free", p);
            // In the first pass the 0x328 came from GetFirstPartition, later from
            // GetNextPartition, and the same call has to be repeated. Calling GetFirstPartition in
            // a later pass would send the walk back to the start.
            r = guard == 0 ? layout.GetFirstPartition(&p) : layout.GetNextPartition(&p);
            continue;
        }
        if (r) {
            // The number is printed in decimal, so the normal end of the list, 0x31D, reads "end
            // 797".
            steps.push_back("end " + std::to_string(QMErrorNumber(r)));
            break;
        }
        // The region behind the last partition comes without a 0x328: GetNextPartition succeeds
        // and returns it with cAllocated at 0.
        show(p.cAllocated ? "part" : "free", p);
        r = layout.GetNextPartition(&p);
    }
    return steps;
}

// The constructor takes the caller's destination record by reference and can change it, so each
// case compares three totals. A GPT flag on either side takes 1,024 sectors off all three,
// 1,000,000 becoming 998,976, and a total below 1,024 becomes 0 instead of wrapping. The cap
// affects the copy alone.
TEST(DiskAllcation, ConstructorRules) {
    struct Case {
        const char* name;
        WORD destFlags, sourceFlags;
        UINT64 total;
        UINT64 caller, copy, base;  // totals afterwards
        bool bCopyGpt;
    };
    // The largest 32-bit value, which is also the largest sector count an MBR partition entry can
    // hold.
    constexpr UINT64 kCapped = 0xFFFFFFFF;
    const Case cases[] = {
        {"MBR, basic: the copy is capped", 0, 0, k3TiB, k3TiB, kCapped, k3TiB, false},
        {"MBR, dynamic: not capped", DISK_FLAG_DYNAMIC, 0, k3TiB, k3TiB, k3TiB, k3TiB, false},
        {"GPT destination: the caller's record pays", DISK_FLAG_GPT, 0, k3TiB, k3TiB - 1024,
         k3TiB - 1024, k3TiB - 1024, true},
        {"GPT source", 0, DISK_FLAG_GPT, 1000000, 998976, 998976, 998976, false},
        {"GPT destination under 1024 sectors", DISK_FLAG_GPT, 0, 1000, 0, 0, 0, true},
        {"not initialised: the copy loses the GPT flag", DISK_FLAG_GPT | DISK_FLAG_NOT_INITIALISED,
         0, 1000000, 998976, 998976, 998976, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _DISK_INFO dest = Disk(c.total, 512, 63, 255, c.destFlags);
        CDiskAllcation layout(dest, Disk(500000, 512, 63, 255, c.sourceFlags));
        // The unary plus yields a temporary value, so the macro binds no reference to the record's
        // own field.
        EXPECT_EQ(+dest.u64TotalSectors, c.caller);
        EXPECT_EQ(+layout.GetDestDiskRecord().u64TotalSectors, c.copy);
        // The qualified call reaches the base class's record, which keeps the full 3 TiB in the
        // first case while the derived copy is cut to 4,294,967,295.
        EXPECT_EQ(+layout.CDiskLayout::GetDiskRecord().u64TotalSectors, c.base);
        EXPECT_EQ(bool(layout.GetDestDiskRecord().wFlags & DISK_FLAG_GPT), c.bCopyGpt);
        EXPECT_EQ(layout.IsKeyed(), 1);
    }
}

// The intake decides from the file system, its size and the flags of the incoming record. For
// FAT16 the limit lies somewhere between 20,000 and 40,960 sectors. Kind byte A counts for GPT
// records and kind byte B for MBR ones, which is why the same value gives opposite results in the
// paired cases.
TEST(DiskAllcation, SectorBySectorDecision) {
    struct Case {
        const char* name;
        _PT_INFO p;
        bool bExpected;
    };
    const Case cases[] = {
        {"NTFS with bit 9", Plain(1, 2048, 1000000), false},
        {"bit 9 clear", PartRecord(1, 2048, 1000000), true},
        {"hidden", Plain(1, 2048, 1000000).Flags2(PT_FLAG2_HIDDEN), true},
        {"IsBad", Plain(1, 2048, 1000000).Flags2(PT_FLAG2_BAD), true},
        {"FAT16 of 20,000 sectors", Plain(1, 2048, 20000).Fs(FS_FAT16, 4), true},
        {"FAT16 of 40,960 sectors", Plain(1, 2048, 40960).Fs(FS_FAT16, 4), false},
        {"EXT3", Plain(1, 2048, 1000000).Fs(FS_EXT3, 8), true},
        {"GPT with kind byte A 6", Plain(1, 2048, 1000000).Gpt().Kinds(6, 0), true},
        {"GPT with kind byte B 1", Plain(1, 2048, 1000000).Gpt().Kinds(0, 1), false},
        {"MBR with kind byte B 1", Plain(1, 2048, 1000000).Kinds(0, 1), true},
        {"MBR with kind byte A 6", Plain(1, 2048, 1000000).Kinds(6, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _DISK_INFO dest = Disk(10000000);
        // Each case needs its own layout, because they all use partition number 1 and a second
        // intake of it would be refused with 0x31E.
        CDiskAllcation layout(dest, Disk(10000000));
        _PT_INFO p = c.p;
        ASSERT_EQ(layout.AddSourcePartition(&p, kOwn, kOther), 0u);
        EXPECT_EQ(bool(p.wFlags2 & PT_FLAG2_SEC_BY_SEC), c.bExpected);
        // The decision depends on the GPT flag the record came with, yet the flag is gone
        // afterwards. The intake therefore has to decide before it overwrites the flag.
        EXPECT_EQ(p.wFlags2 & PT_FLAG2_GPT, 0) << "the destination's GPT flag";
        ASSERT_NE(layout.FindAdjustRecord(1, 0), nullptr);
        EXPECT_EQ(bool(layout.FindAdjustRecord(1, 0)->ptInfo.wFlags2 & PT_FLAG2_SEC_BY_SEC),
                  c.bExpected);
    }
}

TEST(DiskAllcation, AddSourcePartitionKeepsTheSlotAndTheDestinationsMarks) {
    _DISK_INFO dest = Disk(10000000, 512, 63, 255, DISK_FLAG_DYNAMIC);
    dest.dwSignature = 0xD15C;
    CDiskAllcation layout(dest, Disk(10000000));
    // A logical partition 63 sectors into its slot, with a letter; a
    // primary one without.
    _PT_INFO logical = Plain(5, 2111, 40000).Logical().Hidden(63).Letter('E').Disk(1, 0x5041);
    ASSERT_EQ(layout.AddSourcePartition(&logical, kOwn, kOther), 0u);
    // The slot starts where the hidden sectors do: 2111 - 63 = 2048.
    EXPECT_EQ(+logical.u64StartSector, 2048u);
    EXPECT_EQ(+logical.dwDiskSignature, 0xD15Cu);
    EXPECT_EQ(logical.wFlags2 & PT_FLAG2_DYNAMIC, PT_FLAG2_DYNAMIC);
    EXPECT_EQ(logical.cFlags & PT_FLAG_PRIMARY, 0) << "MBR to MBR keeps the kind";
    ASSERT_EQ(Add(layout, Plain(1, 1000000, 1000)), 0u);

    const _ADJUST_PT_INFO* rec = layout.FindAdjustRecord(5, 0);
    ASSERT_NE(rec, nullptr);
    // The adjust record holds a mark in place of the letter: 255 if the partition came with one,
    // 254 if it had none.
    EXPECT_EQ(rec->ptInfo.cDriveLetter, 255);
    EXPECT_EQ(layout.FindAdjustRecord(1, 0)->ptInfo.cDriveLetter, 254);
    EXPECT_EQ(std::memcmp(rec->ownBound, kOwn.rows, 192), 0);
    EXPECT_EQ(std::memcmp(rec->otherBound, kOther.rows, 192), 0);
    const PartitionRecordList& sources = layout.GetSourcePartitions();
    ASSERT_EQ(sources.size(), 2u);
    // Partition 5 was added first, so plain appending would leave it at the front.
    EXPECT_EQ(sources.front().cPartNo, 1) << "in partition-number order";
    EXPECT_EQ(sources.back().cDriveLetter, 'E') << "the source list keeps the letter";

    // A GPT side clears IsPrimary, a GPT source sets it.
    _DISK_INFO gpt = Disk(10000000, 512, 63, 255, DISK_FLAG_GPT);
    _DISK_INFO mbr = Disk(10000000);
    CDiskAllcation toGpt(gpt, Disk(10000000));
    _PT_INFO p = Plain(1, 2048, 1000);
    ASSERT_EQ(toGpt.AddSourcePartition(&p, kOwn, kOther), 0u);
    EXPECT_EQ(p.cFlags & PT_FLAG_PRIMARY, 0);
    // Masking both flags checks two things at once: GPT is set and dynamic is clear, as on the
    // destination.
    EXPECT_EQ(p.wFlags2 & (PT_FLAG2_GPT | PT_FLAG2_DYNAMIC), PT_FLAG2_GPT);
    CDiskAllcation fromGpt(mbr, gpt);
    // The record now arrives as logical, so a primary flag afterwards must come from the intake.
    p = Plain(1, 2048, 1000).Logical().Gpt();
    ASSERT_EQ(fromGpt.AddSourcePartition(&p, kOwn, kOther), 0u);
    EXPECT_EQ(p.cFlags & PT_FLAG_PRIMARY, PT_FLAG_PRIMARY);
}

// A refusal has to leave both lists as they were. The cases share one layout, so a record left
// behind by one would also upset the counts in those that follow. A null block gives 0x009, but a
// null record gives 0x245, the code also used for impossible positions.
TEST(DiskAllcation, AddSourcePartitionRefusals) {
    _DISK_INFO dest = Disk(10000000);
    CDiskAllcation layout(dest, Disk(10000000));
    ASSERT_EQ(Add(layout, Plain(1, 2048, 1000)), 0u);
    struct Case {
        const char* name;
        _PT_INFO p;
        bool bOwn, bOther;
        DWORD dwExpected;
    };
    // The two 0x245 rows concern unsigned arithmetic: 60 - 63 would wrap below zero, and 4096 - 63
    // plus a length of 2^64 - 101 passes 2^64 by 3,932.
    const Case cases[] = {
        {"the same partition again", Plain(1, 4096, 500), true, true, 0x31E},
        {"no own block", Plain(2, 4096, 500), false, true, 0x009},
        {"no other block", Plain(2, 4096, 500), true, false, 0x009},
        {"hidden sectors beyond the start", Plain(2, 60, 500).Hidden(63), true, true, 0x245},
        {"an end that wraps", Plain(2, 4096, ~UINT64(0) - 100).Hidden(63), true, true, 0x245},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _PT_INFO p = c.p;
        EXPECT_EQ(QMErrorNumber(layout.AddSourcePartition(&p, c.bOwn ? kOwn.rows : nullptr,
                                                          c.bOther ? kOther.rows : nullptr)),
                  c.dwExpected);
        EXPECT_EQ(layout.GetSourcePartitions().size(), 1u);
        EXPECT_EQ(layout.GetRecordList()->size(), 1u);
        EXPECT_EQ(+layout.GetSourcePartitions().front().u64StartSector, 2048u);
    }
    EXPECT_EQ(QMErrorNumber(layout.AddSourcePartition(nullptr, kOwn, kOther)), 0x245u);
}

TEST(DiskAllcation, WalkReportsFreeRegionsBetweenThePartitions) {
    _DISK_INFO dest = Disk(1000000);
    CDiskAllcation layout(dest, Disk(1000000));
    ASSERT_EQ(Add(layout, Plain(1, 2048, 204800)), 0u);
    ASSERT_EQ(Add(layout, Plain(2, 206848, 202752)), 0u);

    _PT_INFO p{};
    EXPECT_EQ(QMErrorNumber(layout.GetFirstPartition(&p)), 0x328u);
    ASSERT_EQ(layout.GetFreeSpace(&p), 0u);
    EXPECT_EQ(+p.u64StartSector, 0u);
    EXPECT_EQ(+p.u64TotalSectors, 2048u);
    EXPECT_EQ(PartitionSectorSize(p), 512u);
    ASSERT_EQ(layout.GetFirstPartition(&p), 0u);
    EXPECT_EQ(p.cPartNo, 1);
    ASSERT_EQ(layout.GetNextPartition(&p), 0u);
    EXPECT_EQ(p.cPartNo, 2);
    ASSERT_EQ(layout.GetNextPartition(&p), 0u);
    EXPECT_EQ(p.cAllocated, 0);
    // The trailing region takes the number after the last partition's. It starts at 206848 +
    // 202752 = 409600 and covers the remaining 590,400 of the 1,000,000 sectors.
    EXPECT_EQ(p.cPartNo, 3);
    EXPECT_EQ(+p.u64StartSector, 409600u);
    EXPECT_EQ(+p.u64TotalSectors, 590400u);
    EXPECT_EQ(QMErrorNumber(layout.GetNextPartition(&p)), 0x31Du);
    // A further call past the end gives the same answer and does not start the walk again.
    EXPECT_EQ(QMErrorNumber(layout.GetNextPartition(&p)), 0x31Du);
}

TEST(DiskAllcation, WalkShapes) {
    struct Case {
        const char* name;
        UINT64 diskTotal;
        std::vector<_PT_INFO> parts;
        std::vector<std::string> expected;
    };
    // The unit is 8 sectors here. Partition 1 ends at 1008, so a start at 1016 leaves a free
    // region of 8, while a start at 1015 leaves 7 and none is reported. The 8 sectors in front of
    // partition 1 are not reported either. The trailing region appears even when it is empty, and
    // its length stops at 0 when the last partition ends at 20,008 on a disk of 10,000, where a
    // subtraction would wrap.
    const Case cases[] = {
        {"a gap of a unit between partitions",
         1000000,
         {Plain(1, 8, 1000), Plain(2, 1016, 1000)},
         {"part 8+1000", "free 1008+8", "part 1016+1000", "free 2016+997984", "end 797"}},
        {"a gap under a unit is no free region",
         1000000,
         {Plain(1, 8, 1000), Plain(2, 1015, 1000)},
         {"part 8+1000", "part 1015+1000", "free 2015+997985", "end 797"}},
        {"overlapping partitions",
         1000000,
         {Plain(1, 8, 1000), Plain(2, 500, 1000)},
         {"part 8+1000", "part 500+1000", "free 1500+998500", "end 797"}},
        {"a layout ending at the disk end",
         10000,
         {Plain(1, 8, 9992)},
         {"part 8+9992", "free 10000+0", "end 797"}},
        {"a partition ending past the disk",
         10000,
         {Plain(1, 8, 20000)},
         {"part 8+20000", "free 20008+0", "end 797"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _DISK_INFO dest = Disk(c.diskTotal);
        CDiskAllcation layout(dest, Disk(c.diskTotal));
        for (const _PT_INFO& p : c.parts) ASSERT_EQ(Add(layout, p), 0u);
        EXPECT_EQ(Walk(layout), c.expected);
    }

    // Between overlapping partitions: no free region.
    _DISK_INFO dest = Disk(1000000);
    CDiskAllcation layout(dest, Disk(1000000));
    ASSERT_EQ(Add(layout, Plain(1, 8, 1000)), 0u);
    ASSERT_EQ(Add(layout, Plain(2, 500, 1000)), 0u);
    _PT_INFO p{};
    ASSERT_EQ(layout.GetFirstPartition(&p), 0u);
    // The cursor is on partition 1, which ends at 1008, beyond the next start at 500. Even though
    // the request is refused, the caller's record ends up marked as unallocated.
    EXPECT_EQ(QMErrorNumber(layout.GetFreeSpace(&p)), 0x329u);
    EXPECT_EQ(p.cAllocated, 0);
    EXPECT_EQ(QMErrorNumber(layout.GetFreeSpace(nullptr)), 0x009u);
}

TEST(DiskAllcation, FreeRegionsAreWrittenIntoACleanRecord) {
    _DISK_INFO dest = Disk(1000000);
    CDiskAllcation layout(dest, Disk(1000000));
    ASSERT_EQ(Add(layout, Plain(1, 2048, 204800).Letter('C').Disk(0, 7)), 0u);
    // The caller reuses the record it got the partition in.
    _PT_INFO p{};
    ASSERT_EQ(QMErrorNumber(layout.GetFirstPartition(&p)), 0x328u);
    ASSERT_EQ(layout.GetFreeSpace(&p), 0u);
    ASSERT_EQ(layout.GetFirstPartition(&p), 0u);
    ASSERT_EQ(p.cAllocated, 1);
    // Starting from an allocated partition's record means that a field the call fails to clear
    // shows up in the byte comparison.
    _PT_INFO trailing = p;
    ASSERT_EQ(layout.GetNextPartition(&trailing), 0u);
    _PT_INFO expected{};
    expected.cPartNo = 2;
    // 2048 + 204800 = 206848, which leaves 793,152 of the 1,000,000 sectors.
    expected.u64StartSector = 206848;
    expected.u64TotalSectors = 793152;
    expected.dwSectorWord = 512;
    EXPECT_EQ(std::memcmp(&trailing, &expected, sizeof expected), 0);

    _PT_INFO free = p;
    // Puts the cursor back on the partition after the step to the trailing region.
    ASSERT_EQ(layout.GetFirstPartition(&p), 0u);
    EXPECT_EQ(QMErrorNumber(layout.GetFreeSpace(&free)), 0x329u) << "no gap after the last";
    // The refused request has left the mark set, so the partition comes back at once without
    // another 0x328.
    ASSERT_EQ(layout.GetFirstPartition(&p), 0u);
    CDiskAllcation empty(dest, Disk(1000000));
    free = p;
    // With no partitions the free region is the whole disk, numbered 0, and again nothing of the
    // old record may remain.
    ASSERT_EQ(empty.GetFreeSpace(&free), 0u);
    expected = _PT_INFO{};
    expected.u64TotalSectors = 1000000;
    expected.dwSectorWord = 512;
    EXPECT_EQ(std::memcmp(&free, &expected, sizeof expected), 0);
    EXPECT_EQ(QMErrorNumber(empty.GetFirstPartition(&p)), 0x31Du);
}

// The last geometry argument is 0, which makes the unit zero once cylinder alignment is on. Both
// walk calls then refuse with 0x322.
TEST(DiskAllcation, WalkOnAZeroUnit) {
    _DISK_INFO dest = Disk(1000000, 512, 63, 0);
    CDiskAllcation layout(dest, Disk(1000000));
    layout.SetCylinderAlign(1);
    EXPECT_EQ(layout.GetCylinderAlign(), 1) << "mirrored into the base";
    ASSERT_EQ(Add(layout, Plain(1, 2048, 1000)), 0u);
    _PT_INFO p{};
    EXPECT_EQ(QMErrorNumber(layout.GetFirstPartition(&p)), 0x322u);
    EXPECT_EQ(QMErrorNumber(layout.GetFreeSpace(&p)), 0x322u);
    // The null check comes before the unit check, or this would return 0x322 as well.
    EXPECT_EQ(QMErrorNumber(layout.GetFirstPartition(nullptr)), 0x009u);
}

// Letters go out in partition order from the list of unused ones. In the second case E is
// preferred, but hidden partition 2 holds it, so partition 1 gets F and partition 3 gets G.
TEST(DiskAllcation, AssignDriveLetters) {
    const std::vector<BYTE> kPreferE = {'e'};
    // Bit 0 stands for A, so bits 2 and 3 mark C and D as used.
    constexpr DWORD kCD = (1u << 2) | (1u << 3);
    struct Case {
        const char* name;
        std::vector<_PT_INFO> parts;
        DWORD mask;
        std::vector<BYTE> preferred;
        std::string expected;  // the letters in partition order, '-' for 0
        std::string stored;    // the letters of the adjust records
    };
    auto ntfs = [](BYTE no) { return Plain(no, 2048 + no * 100000, 1000).Type(0x07); };
    const Case cases[] = {
        {"preferred e, C and D used: each letter once",
         {ntfs(1), ntfs(2)},
         kCD,
         kPreferE,
         "EF",
         "EF"},
        {"a hidden partition keeps its letter, which no other gets",
         {ntfs(1), ntfs(2).Flags2(PT_FLAG2_HIDDEN).Letter('E'), ntfs(3)},
         kCD,
         kPreferE,
         "FEG",
         "FhG"},
        {"a GPT partition of volume type 2 takes no part",
         {ntfs(1).Gpt(2), ntfs(2)},
         kCD,
         kPreferE,
         "-E",
         "nE"},
        {"a letterless EXT3 partition takes no part",
         {ntfs(1).Fs(FS_EXT3, 8), ntfs(2)},
         kCD,
         {},
         "-E",
         "nE"},
        {"a letterless partition of another type takes no part",
         {ntfs(1).Type(0x83), ntfs(2)},
         kCD,
         {},
         "-E",
         "nE"},
        {"a partition with a letter takes part whatever it holds",
         {ntfs(1).Fs(FS_EXT3, 8).Letter('x')},
         kCD,
         {},
         "E",
         "E"},
        {"an exhausted list", {ntfs(1), ntfs(2)}, 0xFFFFFFFF, kPreferE, "E-", "E-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _DISK_INFO gpt = Disk(10000000, 512, 63, 255, DISK_FLAG_GPT);
        _DISK_INFO mbr = Disk(10000000);
        // The intake gives a record the destination's GPT flag, so a GPT partition stays one only
        // on a GPT destination.
        const bool bGpt = c.parts.front().wFlags2 & PT_FLAG2_GPT;
        CDiskAllcation layout(bGpt ? gpt : mbr, Disk(10000000));
        for (const _PT_INFO& p : c.parts) ASSERT_EQ(Add(layout, p), 0u);
        ASSERT_EQ(layout.AssignDriveLetters(c.mask, 5, c.preferred), 0u);
        std::string got, stored;
        for (const _PT_INFO& p : layout.GetSourcePartitions()) {
            got += p.cDriveLetter ? char(p.cDriveLetter) : '-';
            const BYTE s = layout.FindAdjustRecord(p.cPartNo, 0)->ptInfo.cDriveLetter;
            // A stored '-' differs from 'n': that partition took part, but the list had run out,
            // so its record went from 254 to 0.
            stored += s == 254 ? 'n' : s == 255 ? 'h' : s ? char(s) : '-';
        }
        EXPECT_EQ(got, c.expected);
        // The adjust records follow the partitions that took part; the others
        // keep the marks of the intake (n: no letter, h: a letter held).
        EXPECT_EQ(stored, c.stored);
    }
}

TEST(DiskAllcation, UnusedDriveLetters) {
    auto letters = [](DWORD mask, std::vector<BYTE> given, DWORD kind) {
        // The output starts with one entry, so the '#' in the results shows that letters are
        // appended and the vector is not cleared.
        std::vector<BYTE> out = {'#'};
        GetUnusedDriveLetters(mask, given, kind, &out);
        return std::string(out.begin(), out.end());
    };
    constexpr DWORD kCD = (1u << 2) | (1u << 3);
    EXPECT_EQ(letters(kCD, {}, 10), "#ABEFGHIJKLMNOPQRSTUVWXYZ");
    // Kind 5 leaves out A and B, which kind 10 offers.
    EXPECT_EQ(letters(kCD, {}, 5), "#EFGHIJKLMNOPQRSTUVWXYZ");
    // Z is the one letter free in the mask. 'e' is raised to upper case and offered although the
    // mask has E in use, '1' and 0 are dropped, and Z comes once as preferred and once as free.
    // AssignDriveLetters therefore has to skip repeats itself.
    EXPECT_EQ(letters(0xFFFFFFFF & ~(1u << 25), {'e', '1', 'Z', 0}, 10), "#EZZ")
        << "preferred letters first, each free one again after them";
    EXPECT_EQ(letters(0xFFFFFFFF, {}, 10), "#");
}

TEST(DiskAllcation, PartitionListsFromAnotherLayout) {
    _DISK_INFO dest = Disk(10000000);
    CDiskAllcation layout(dest, Disk(10000000));
    for (BYTE no : {1, 2, 3}) ASSERT_EQ(Add(layout, Plain(no, no * 100000, 1000)), 0u);

    EXPECT_EQ(QMErrorNumber(layout.LoadPartitionList(nullptr)), 0x00Au);
    CDiskLayout none(dest, 1);
    // A layout without records is accepted and changes nothing.
    EXPECT_EQ(layout.LoadPartitionList(&none), 0u);
    EXPECT_EQ(+layout.GetSourcePartitions().front().u64StartSector, 100000u);

    // Two records for three partitions: the first two take their sizes.
    CDiskLayout edited(dest, 1);
    for (BYTE no : {7, 8}) {
        _PT_INFO p = PartRecord(no, no * 1000000, 5000).Hidden(no).Used(no * 10).FsTotal(4000);
        p.dwClusterSize = no;
        ASSERT_EQ(edited.InsertAdjustRecord(Adjust(p)), 0u);
    }
    ASSERT_EQ(layout.LoadPartitionList(&edited), 0u);
    std::vector<_PT_INFO> got(layout.GetSourcePartitions().begin(),
                              layout.GetSourcePartitions().end());
    ASSERT_EQ(got.size(), 3u);
    // Records are matched by position and not by number: partition 1 takes the values of record 7,
    // so i = 0 expects a start of 7,000,000. Partition 3 has no counterpart and keeps its own
    // start.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].cPartNo, i + 1) << "the numbers stay";
        EXPECT_EQ(+got[i].u64StartSector, (i + 7) * 1000000u);
        EXPECT_EQ(+got[i].u64TotalSectors, 5000u);
        EXPECT_EQ(+got[i].u64HiddenSectors, i + 7u);
        EXPECT_EQ(+got[i].u64UsedSectors, (i + 7) * 10u);
        EXPECT_EQ(+got[i].u64FsSectors, 4000u);
        EXPECT_EQ(+got[i].dwClusterSize, i + 7u);
    }
    EXPECT_EQ(+got[2].u64StartSector, 300000u);

    // The free-region mark is cleared: the leading region is asked for again.
    _PT_INFO p{};
    ASSERT_EQ(layout.GetFreeSpace(&p), 0u);
    ASSERT_EQ(layout.LoadPartitionList(&edited), 0u);
    EXPECT_EQ(QMErrorNumber(layout.GetFirstPartition(&p)), 0x328u);

    // The corrector's records replace the list, in its order.
    CPartitionCorrector corrector(dest, edited);
    // Unlike LoadPartitionList, this takes over the numbers too and drops partitions without a
    // counterpart, so three become two.
    layout.SetPartitionList(corrector);
    ASSERT_EQ(layout.GetSourcePartitions().size(), 2u);
    EXPECT_EQ(layout.GetSourcePartitions().front().cPartNo, 7);
    EXPECT_EQ(layout.GetSourcePartitions().back().cPartNo, 8);
}

TEST(DiskAllcation, CopiesWalkTheirOwnLists) {
    _DISK_INFO dest = Disk(1000000);
    auto original = std::make_unique<CDiskAllcation>(dest, Disk(1000000));
    ASSERT_EQ(Add(*original, Plain(1, 2048, 204800)), 0u);
    _PT_INFO p{};
    ASSERT_EQ(original->GetFreeSpace(&p), 0u);  // sets the free-region mark
    CDiskAllcation copy(*original);
    // The source disk starts at 1 sector, so the 1,000,000 seen later shows that CloneFrom
    // replaced the disk record as well.
    CDiskAllcation cloned(dest, Disk(1));
    cloned.CloneFrom(*original);
    // Destroying the original first would expose a list or cursor in a copy that still pointed
    // into it.
    original.reset();
    for (CDiskAllcation* l : {&copy, &cloned}) {
        EXPECT_EQ(+l->GetSourceDiskRecord().u64TotalSectors, 1000000u);
        ASSERT_EQ(l->GetFirstPartition(&p), 0u) << "the mark is copied";
        // A new walk from here (the cursor on the first partition) still
        // begins with the region before it.
        ASSERT_EQ(Add(*l, Plain(2, 300000, 1000)), 0u);
        EXPECT_EQ(Walk(*l),
                  (std::vector<std::string>{"free 0+2048", "part 2048+204800", "free 206848+93152",
                                            "part 300000+1000", "free 301000+699000", "end 797"}));
    }
    // Partition 2 was added to both copies. With a shared list the second addition would have been
    // refused as a duplicate.
    EXPECT_EQ(copy.GetSourcePartitions().size(), 2u);
}

TEST(DiskAllcation, TheCorrectorEditsTheLayoutItIsBuiltFrom) {
    // The order the disk-adjust level uses: layout, partitions, letters, a
    // corrector for the user's edits, and the walk over the edited list.
    _DISK_INFO dest = Disk(20000000);
    CDiskAllcation layout(dest, Disk(20000000));
    ASSERT_EQ(Add(layout, Plain(1, 2048, 1000000).Type(0x07)), 0u);
    ASSERT_EQ(Add(layout, Plain(2, 1002048, 204800).Type(0x07)), 0u);
    // With C used, kind 10 offers A, B, D and so on, so partition 2 gets B. The corrector is built
    // after this step, and its records carry the letter back into the layout.
    ASSERT_EQ(layout.AssignDriveLetters(1u << 2, 10, {}), 0u);
    CPartitionCorrector corrector(dest, layout);
    corrector.SetCylinderAlign(0);
    ASSERT_NE(corrector.GetPartition(2, 0), nullptr);
    _PT_INFO p = corrector.GetPartition(2, 0)->ptInfo;
    p.u64StartSector = 1500003;
    ASSERT_EQ(corrector.CorrectPartition(&p, 1), 0u);
    // With cylinder alignment off the start is rounded down to a multiple of 8, from 1500003 to
    // 1500000.
    EXPECT_EQ(+p.u64StartSector, 1500000u);
    // The edit first goes into the corrector's records, and SetPartitionList then brings them into
    // the layout. The walk needs both steps to show the move, which opens a gap of 1500000 -
    // 1002048 = 497952 sectors.
    ASSERT_EQ(corrector.ModifyPartition(p), 0u);
    layout.SetPartitionList(corrector);
    EXPECT_EQ(Walk(layout), (std::vector<std::string>{"free 0+2048", "part 2048+1000000",
                                                      "free 1002048+497952", "part 1500000+204800",
                                                      "free 1704800+18295200", "end 797"}));
    EXPECT_EQ(layout.GetSourcePartitions().back().cDriveLetter, 'B');
}

}  // namespace
