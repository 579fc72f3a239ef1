/*
 * Checks the in-memory partition list of one disk: how records are kept in order and identified,
 * how a copy relates to its source, and how sector values are rounded when a partition moves or
 * must grow. Tests build a list from a disk record and a keyed flag, insert partition records,
 * then read them back by identity or with the list's own cursor. That cursor is state shared by
 * every walk, so the order of calls matters wherever a test checks it. The rounding tests run
 * tables of cases, building a new list for each, and compare both the error number and the value
 * left behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LayoutBuilders.h"
#include "QMResult.h"
#include "disk/DiskLayout.h"

using namespace layout_test;

namespace {

constexpr UINT64 kMax64 = ~UINT64(0);

// The boot bit goes in before Adjust runs, so the adjusted record is made from the flagged
// partition.
_ADJUST_PT_INFO Record(BYTE no, BOOL bIsBoot = 0, UINT64 start = 2048, UINT64 total = 1000) {
    _PT_INFO p = Part(no, start, total);
    if (bIsBoot) p.cFlags |= PT_FLAG_BOOT;
    return Adjust(p);
}

// The partition numbers and IsBoot flags in list order, as "1 2b 3".
std::string Order(CDiskLayout& l) {
    // The walk uses the list's own cursor, so a call loses the caller's place and leaves the
    // cursor at the end. This is why the list is taken by non-const reference.
    std::string s;
    for (_ADJUST_PT_INFO* r = l.GetFirstRecord(); r; r = l.GetNextRecord()) {
        if (!s.empty()) s += ' ';
        s += std::to_string(r->ptInfo.cPartNo);
        if (IsBootPartition(r->ptInfo)) s += 'b';
    }
    return s;
}

TEST(DiskLayout, InsertKeepsPartitionNumberOrderAndRefusesAnIdentityTwice) {
    CDiskLayout l(Disk(1000000), 1);
    EXPECT_EQ(l.GetFirstRecord(), nullptr);
    EXPECT_EQ(l.GetNextRecord(), nullptr);
    // Inserted out of order on purpose: 3, 1, 2 must read back as 1 2 3.
    for (BYTE no : {3, 1, 2}) ASSERT_EQ(l.InsertAdjustRecord(Record(no)), 0u);
    EXPECT_EQ(Order(l), "1 2 3");
    EXPECT_EQ(QMErrorNumber(l.InsertAdjustRecord(Record(2))), 0x31Eu);
    EXPECT_EQ(Order(l), "1 2 3");

    // Keyed: the same number with another IsBoot flag is another partition;
    // a copy of either is refused wherever it stands in the list.
    ASSERT_EQ(l.InsertAdjustRecord(Record(1, 1)), 0u);
    // Among equal numbers the record inserted last comes first: 1b went in after 1 and now stands
    // before it. The mark test below relies on the same rule.
    EXPECT_EQ(Order(l), "1b 1 2 3");
    // The plain 1 now stands second among the 1s, so the duplicate check has to look past 1b to
    // find it.
    EXPECT_EQ(QMErrorNumber(l.InsertAdjustRecord(Record(1, 0))), 0x31Eu);
    EXPECT_EQ(QMErrorNumber(l.InsertAdjustRecord(Record(1, 1))), 0x31Eu);
    // 9 goes to the tail and 0 to the head, the two ends of an insertion.
    ASSERT_EQ(l.InsertAdjustRecord(Record(9)), 0u);
    ASSERT_EQ(l.InsertAdjustRecord(Record(0)), 0u);
    EXPECT_EQ(Order(l), "0 1b 1 2 3 9");

    CDiskLayout unkeyed(Disk(1000000), 0);
    ASSERT_EQ(unkeyed.InsertAdjustRecord(Record(1, 0)), 0u);
    EXPECT_EQ(QMErrorNumber(unkeyed.InsertAdjustRecord(Record(1, 1))), 0x31Eu);
    ASSERT_EQ(unkeyed.InsertAdjustRecord(Record(0)), 0u);
    EXPECT_EQ(Order(unkeyed), "0 1");
    // Unkeyed, the number alone finds the record.
    EXPECT_NE(unkeyed.FindAdjustRecord(1, 1), nullptr);
    // In the keyed list, partition 2 exists without the boot flag, so asking for it with the flag
    // finds nothing.
    EXPECT_EQ(l.FindAdjustRecord(2, 1), nullptr);
}

TEST(DiskLayout, FindReplaceAndUpdate) {
    CDiskLayout l(Disk(1000000), 1);
    // A FAT16 partition with 4-sector clusters, so its own bound rows come from the FAT16 table
    // and the other rows from the FAT32 table.
    _ADJUST_PT_INFO fat16 = Adjust(Part(2, 2048, 40000, FS_FAT16, 4));
    ASSERT_EQ(l.InsertAdjustRecord(fat16), 0u);
    ASSERT_EQ(l.InsertAdjustRecord(Record(3)), 0u);
    ASSERT_NE(l.GetOwnBoundRows(2, 0), nullptr);
    // The unary plus makes a temporary of the field's value. EXPECT_EQ takes its arguments by
    // reference, and so binds to that copy and not to the field inside the record.
    EXPECT_EQ(+l.GetOwnBoundRows(2, 0)[0].u64MaxSectors, +FAT16_BOUND_TABLE[0].dwMaxSectors);
    EXPECT_EQ(+l.GetOtherBoundRows(2, 0)[0].u64MaxSectors, +FAT32_BOUND_TABLE[0].dwMaxSectors);
    // Both lookups miss: number 4 was not inserted, and 2 exists without the boot flag.
    EXPECT_EQ(l.GetOwnBoundRows(4, 0), nullptr);
    EXPECT_EQ(l.GetOtherBoundRows(2, 1), nullptr);

    _ADJUST_PT_INFO changed = fat16;
    changed.ownBound[0].u64MinSectors = 7;
    changed.ptInfo.u64TotalSectors = 50000;
    ASSERT_EQ(l.ReplaceAdjustRecord(changed), 0u);
    EXPECT_EQ(+l.FindAdjustRecord(2, 0)->ownBound[0].u64MinSectors, 7u) << "all 728 bytes";
    // Replacing does not insert. An absent number and a known number with another boot flag both
    // give 0x31D.
    EXPECT_EQ(QMErrorNumber(l.ReplaceAdjustRecord(Record(4))), 0x31Du);
    EXPECT_EQ(QMErrorNumber(l.ReplaceAdjustRecord(Record(2, 1))), 0x31Du);

    // An update takes the partition record, keeps the bound rows and sets the
    // file-system total to total - hidden (0 below the hidden sectors).
    _PT_INFO p = changed.ptInfo;
    p.u64TotalSectors = 60000;
    p.u64HiddenSectors = 63;
    // A wrong value on purpose: the update must ignore it and store 60000 - 63 = 59937.
    p.u64FsSectors = 1;
    ASSERT_EQ(l.UpdateAdjustRecord(p), 0u);
    const _ADJUST_PT_INFO* r = l.FindAdjustRecord(2, 0);
    EXPECT_EQ(+r->ptInfo.u64TotalSectors, 60000u);
    EXPECT_EQ(+r->ptInfo.u64FsSectors, 60000u - 63);
    EXPECT_EQ(+r->ownBound[0].u64MinSectors, 7u);
    // 10 sectors lie below the 63 hidden ones, so a plain unsigned subtraction would wrap to a
    // huge total; 0 is stored instead.
    p.u64TotalSectors = 10;
    ASSERT_EQ(l.UpdateAdjustRecord(p), 0u);
    EXPECT_EQ(+l.FindAdjustRecord(2, 0)->ptInfo.u64FsSectors, 0u);
    p.cPartNo = 4;
    EXPECT_EQ(QMErrorNumber(l.UpdateAdjustRecord(p)), 0x31Du);
}

TEST(DiskLayout, WalkReverseAndCopies) {
    CDiskLayout l(Disk(1000000), 1);
    for (BYTE no : {1, 2, 3}) ASSERT_EQ(l.InsertAdjustRecord(Record(no)), 0u);
    l.SetCylinderAlign(1);
    // These two steps leave the cursor on partition 2, so that the original's next record after
    // the copy must be 3.
    ASSERT_NE(l.GetFirstRecord(), nullptr);
    ASSERT_EQ(l.GetNextRecord()->ptInfo.cPartNo, 2);

    // Built with another disk size and unkeyed, so the values checked below can come only from the
    // clone.
    CDiskLayout copy(Disk(1), 0);
    copy.CloneFrom(l);
    EXPECT_EQ(copy.GetNextRecord(), nullptr) << "a copy's cursor stands at its end";
    EXPECT_EQ(copy.GetCylinderAlign(), 1);
    EXPECT_EQ(copy.IsKeyed(), 1);
    EXPECT_EQ(+copy.GetDiskRecord().u64TotalSectors, 1000000u);
    EXPECT_EQ(l.GetNextRecord()->ptInfo.cPartNo, 3) << "the original's cursor is its own";
    EXPECT_EQ(l.GetNextRecord(), nullptr);
    // Asked again past the end, the cursor stays there and does not start over.
    EXPECT_EQ(l.GetNextRecord(), nullptr);

    // The find returns a pointer into the list, so this write changes the copy's record itself.
    copy.FindAdjustRecord(1, 0)->ptInfo.u64TotalSectors = 5;
    EXPECT_EQ(+l.FindAdjustRecord(1, 0)->ptInfo.u64TotalSectors, 1000u) << "lists are separate";
    CDiskLayout copied(l);
    EXPECT_EQ(Order(copied), "1 2 3");
    EXPECT_NE(copied.GetRecordList(), l.GetRecordList());

    // Puts the cursor back on the first record. Without this it would already be at the end, and
    // the null after the reversal would prove nothing.
    l.GetFirstRecord();
    l.ReverseRecords();
    EXPECT_EQ(l.GetNextRecord(), nullptr) << "reversing leaves the cursor at the end";
    EXPECT_EQ(Order(l), "3 2 1");
}

// A start that moved right rounds down and one that moved left rounds up, so 2050 and 2046 both
// return to 2048 on a unit of 8. An unchanged start stays as it is, even though 2050 is no
// multiple of 8. Rounding kMax64 - 1 up would wrap past zero, so it goes down to kMax64 - 7, the
// highest multiple of 8.
TEST(DiskLayout, AlignMovedStartRoundsTowardTheOldStart) {
    struct Case {
        const char* name;
        BYTE cylinder;
        BOOL primary;
        UINT64 oldStart, newStart;
        DWORD unit;
        UINT64 expected;
        uint32_t error;
    } cases[] = {
        {"moved right 2: back down", 0, 1, 2048, 2050, 8, 2048, 0},
        {"moved left 2: back up", 0, 1, 2048, 2046, 8, 2048, 0},
        {"moved on the unit", 0, 1, 2048, 4096, 8, 4096, 0},
        {"cylinder flag: unrounded", 1, 1, 2048, 2050, 8, 2050, 0},
        {"primary below one unit: the track size", 0, 1, 2048, 5, 8, 63, 0},
        {"logical below one unit: rounded up", 0, 0, 2048, 5, 8, 8, 0},
        {"unchanged", 0, 1, 2050, 2050, 8, 2050, 0},
        {"unit 0", 0, 1, 2048, 2050, 0, 2050, 0x322},
        {"near the top: no wrap", 0, 0, kMax64, kMax64 - 1, 8, kMax64 - 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskLayout l(Disk(1000000), 1);
        l.SetCylinderAlign(c.cylinder);
        UINT64 start = c.newStart;
        // The start is both input and output, and on error 0x322 it must come back unchanged.
        EXPECT_EQ(QMErrorNumber(l.AlignMovedStart(c.primary, c.oldStart, &start, c.unit)), c.error);
        EXPECT_EQ(start, c.expected);
    }
}

// The value is the last sector itself, so the sector after it is what lands on the unit: 206850
// has 206851 behind it, which rounds down to 206848 and gives 206847. An end moved in rounds up:
// 206840 also gives 206847. For kMax64 the next sector would wrap to 0, so the value stays.
TEST(DiskLayout, AlignMovedEndPutsTheNextSectorOnTheUnit) {
    struct Case {
        const char* name;
        BYTE cylinder;
        UINT64 oldLast, newLast;
        DWORD unit;
        UINT64 expected;
        uint32_t error;
    } cases[] = {
        {"moved out", 0, 206847, 206850, 8, 206847, 0},
        {"moved in", 0, 206847, 206840, 8, 206847, 0},
        {"moved in to a boundary", 0, 206847, 206839, 8, 206839, 0},
        {"moved out far", 0, 206847, 409601, 8, 409599, 0},
        {"cylinder flag: unrounded", 1, 206847, 206850, 8, 206850, 0},
        {"unit 0", 0, 206847, 206850, 0, 206850, 0x322},
        {"largest last sector", 0, 206847, kMax64, 8, kMax64, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskLayout l(Disk(1000000), 1);
        l.SetCylinderAlign(c.cylinder);
        UINT64 last = c.newLast;
        EXPECT_EQ(QMErrorNumber(l.AlignMovedEnd(c.oldLast, &last, c.unit)), c.error);
        EXPECT_EQ(last, c.expected);
    }
}

// The FAT32 minimum for 8-sector clusters is 532480, and a partition at or below it grows to
// 532481. From start 2048 the end is then 534529, rounded up to 534536, which gives 532488
// sectors. From start 2047 the end is 534528, already a multiple of 8, so 532481 stands. NTFS is
// instead cut down to a maximum, and needs no unit: with unit 0 it succeeds where FAT fails with
// 0x322.
TEST(DiskLayout, EnsureFatMinimumSize) {
    struct Case {
        const char* name;
        _DISK_INFO disk;
        BYTE cylinder;
        BYTE fs;
        DWORD cluster, bps;
        UINT64 start, total;
        UINT64 expected;
        uint32_t error;
    } cases[] = {
        {"FAT32: minimum + 1, end on the unit", Disk(10000000), 0, FS_FAT32, 8, 512, 2048, 500000,
         532488, 0},
        {"FAT32 with the cylinder flag: unaligned", Disk(10000000), 1, FS_FAT32, 8, 512, 2048,
         500000, 532481, 0},
        {"FAT16", Disk(10000000), 0, FS_FAT16, 2, 512, 2048, 30000, 33272, 0},
        {"equal to the minimum grows too", Disk(10000000), 0, FS_FAT32, 8, 512, 2047, 532480,
         532481, 0},
        {"above the minimum: untouched", Disk(10000000), 0, FS_FAT32, 8, 512, 2048, 532481, 532481,
         0},
        {"no table row: untouched", Disk(10000000), 0, FS_FAT32, 3, 512, 2048, 10, 10, 0},
        {"NTFS capped at its maximum", Disk(10000000), 0, FS_NTFS, 8, 512, 2048, 34359737857ull,
         34359737856ull, 0},
        {"NTFS below its maximum", Disk(10000000), 0, FS_NTFS, 8, 512, 2048, 34359737856ull,
         34359737856ull, 0},
        {"NTFS of 4 GiB clusters: no maximum", Disk(10000000), 0, FS_NTFS, 1u << 23, 512, 2048,
         kMax64, kMax64, 0},
        {"FAT on unit 0", Disk(10000000, 512, 63, 0), 1, FS_FAT32, 8, 512, 2048, 500000, 500000,
         0x322},
        {"NTFS on unit 0", Disk(10000000, 512, 63, 0), 1, FS_NTFS, 8, 512, 2048, 500, 500, 0},
        {"a wrapping end stays unaligned", Disk(10000000), 0, FS_FAT32, 8, 512, kMax64 - 100,
         500000, 532481, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskLayout l(c.disk, 1);
        l.SetCylinderAlign(c.cylinder);
        _PT_INFO p = Part(1, c.start, c.total, c.fs, c.cluster, c.bps);
        EXPECT_EQ(QMErrorNumber(l.EnsureFatMinimumSize(&p)), c.error);
        EXPECT_EQ(+p.u64TotalSectors, c.expected);
    }
    CDiskLayout l(Disk(10000000), 1);
    EXPECT_EQ(QMErrorNumber(l.EnsureFatMinimumSize(nullptr)), 0x245u);
}

TEST(DiskLayout, ResetPartitionMarkOnEligibleRecords) {
    auto marked = [](BYTE no, BOOL boot, bool eligible) {
        _ADJUST_PT_INFO a = Record(no, boot);
        // Every record starts out marked. The MBR-type bit is a bystander that shows whether a
        // reset touches more than the mark.
        a.ptInfo.wFlags2 =
            static_cast<WORD>(PT_MARK | (eligible ? PT_MARK_ELIGIBLE : 0) | PT_FLAG2_MBR_TYPE);
        return a;
    };
    auto marks = [](CDiskLayout& l) {
        std::vector<bool> v;
        for (_ADJUST_PT_INFO* r = l.GetFirstRecord(); r; r = l.GetNextRecord())
            v.push_back(r->ptInfo.wFlags2 & PT_MARK);
        return v;
    };
    // An ASSERT inside this lambda leaves the lambda, not the test. Boot 5 goes in before plain 5,
    // so the list reads 2 3 5 5b.
    auto build = [&](CDiskLayout& l) {
        ASSERT_EQ(l.InsertAdjustRecord(marked(2, 0, true)), 0u);
        ASSERT_EQ(l.InsertAdjustRecord(marked(3, 0, false)), 0u);
        ASSERT_EQ(l.InsertAdjustRecord(marked(5, 1, true)), 0u);
        ASSERT_EQ(l.InsertAdjustRecord(marked(5, 0, true)), 0u);
    };
    CDiskLayout all(Disk(1000000), 1);
    build(all);
    // With -1 the mark is cleared on every eligible record; partition 3 is not eligible and keeps
    // it.
    all.ResetPartitionMark(-1);
    EXPECT_EQ(marks(all), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(+all.FindAdjustRecord(2, 0)->ptInfo.wFlags2, PT_MARK_ELIGIBLE | PT_FLAG2_MBR_TYPE)
        << "other bits stay";

    CDiskLayout one(Disk(1000000), 1);
    build(one);
    ASSERT_EQ(Order(one), "2 3 5 5b");
    one.ResetPartitionMark(5);
    EXPECT_EQ(marks(one), (std::vector<bool>{true, true, false, true})) << "the first 5 only";
    // Neither call changes a mark: 3 is present but not eligible, and 7 is not in the list.
    one.ResetPartitionMark(3);
    one.ResetPartitionMark(7);
    EXPECT_EQ(marks(one), (std::vector<bool>{true, true, false, true})) << "3 is not eligible";
}

}  // namespace
