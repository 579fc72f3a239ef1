/*
 * Runs CPartitionCorrector over small in-memory layouts and compares the corrected record, the
 * error number and the stored layout with numbers worked out by hand. Corrector() fills a
 * CDiskLayout from adjust records and builds the corrector from it; a test then edits a copy of a
 * stored record and passes it to CorrectPartition, which sees the old values in the layout and the
 * new ones in the copy. Single steps such as ChangeFileSystem are static and are called on a bare
 * layout instead. The cluster re-selection byte is shared by the whole process, so a test that
 * sets it holds a ReselectGuard from before the first change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "CodeLog/CodeLogControl.h"
#include "LayoutBuilders.h"
#include "QMResult.h"
#include "TestSupport.h"
#include "disk/PartitionCorrector.h"
#include "disk/PartitionSizeRules.h"

using namespace layout_test;

namespace {

// Leaves 18,793,152 free sectors behind partition 2 of the worked examples, so a partition can
// grow there without meeting the disk end.
constexpr UINT64 kDiskSectors = 20000000;

// Puts the process-wide cluster re-selection byte back after a test.
class ReselectGuard {
public:
    // The byte is read here, so the guard has to be declared before the test's first
    // SetClusterReselect.
    ReselectGuard() : m_saved(IsClusterReselect()) {}
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the next
    // test does not inherit the setting.
    ~ReselectGuard() { SetClusterReselect(m_saved); }

private:
    BYTE m_saved;
};

// A corrector over a layout of the given records, on `disk`.
CPartitionCorrector Corrector(const _DISK_INFO& disk, const std::vector<_ADJUST_PT_INFO>& records,
                              BYTE cCylinder = 0) {
    // This layout ends with the function while the tests go on using the returned corrector, so
    // the corrector must not depend on it staying alive.
    CDiskLayout layout(disk, 1);
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a function returning a
    // corrector cannot do.
    for (const _ADJUST_PT_INFO& r : records) EXPECT_EQ(layout.InsertAdjustRecord(r), 0u);
    CPartitionCorrector c(disk, layout);
    c.SetCylinderAlign(cCylinder);
    return c;
}

// The layout of the worked examples: a 20,000,000-sector MBR disk (63-sector
// tracks, 512-byte sectors, unit 8) with primary partition 1 at 2048 of
// 1,000,000 sectors and partition 2, the last, at 1,002,048 of 204,800.
_PT_INFO First() {
    // Ends at 2,048 + 1,000,000 = 1,002,048, exactly where Second() starts. With no gap between
    // them, growing partition 1 by one unit already overlaps partition 2.
    return Part(1, 2048, 1000000);
}
_PT_INFO Second() {
    // Ends at 1,206,848. The start is 125,256 x 8, so it lies on the unit and an unedited record
    // needs no rounding.
    return Part(2, 1002048, 204800);
}

// One run of CorrectPartition: the layout is built from stored1 and stored2, `edit` changes a copy
// of the edited one, and the result is compared with dwExpected and then handed to `check`.
struct CorrectCase {
    const char* name;
    _PT_INFO stored1, stored2;       // the layout's records (table rows)
    std::function<void(Rows&)> own;  // changes to the own rows of the edited partition
    WORD spt;
    BYTE cCylinder;
    BYTE cReselect;
    int edited;  // 1 or 2
    std::function<void(_PT_INFO&)> edit;
    // Second argument of CorrectPartition. With 1 a partition that runs past the disk end keeps
    // its size and is moved back; with 0 it keeps its start and is cut.
    DWORD dwKeep;
    DWORD dwExpected;  // error number
    // Null where the case expects an error and the record is not looked at.
    std::function<void(const _PT_INFO&)> check;
};

// Each case builds its own corrector, so no edit or changed bound row reaches the next case.
TEST(PartitionCorrector, CorrectPartitionWorkedExamples) {
    ReselectGuard reselect;
    const _PT_INFO fat16Second = PartRecord(2, 1002048, 204800, FS_FAT16, 64);
    const _PT_INFO fat32First = PartRecord(1, 2048, 1000000, FS_FAT32, 8);
    const _PT_INFO gptFirst = PartRecord(1, 2048, 1000000).Gpt();
    // The loop calls `own` without testing it, and calling an empty std::function throws, so a
    // case without row changes still needs this callable.
    auto none = [](Rows&) {};
    // Captures the sector by value because the returned lambda is called long after startAt has
    // returned.
    auto startAt = [](UINT64 s) { return [s](_PT_INFO& p) { p.u64StartSector = s; }; };
    const CorrectCase cases[] = {
        {"a move 3 sectors right is rounded back to the unit", First(), Second(), none, 63, 0, 1, 2,
         startAt(1002051), 1, 0,
         [](const _PT_INFO& p) {
             // The unary plus hands EXPECT_EQ a value instead of a reference to the record's
             // field. 1,002,051 is 3 above 125,256 x 8, so it goes back to 1,002,048.
             EXPECT_EQ(+p.u64StartSector, 1002048u);
             EXPECT_EQ(+p.u64TotalSectors, 204800u);
         }},
        {"a move 11 sectors right keeps to the unit below", First(), Second(), none, 63, 0, 1, 2,
         startAt(1002059), 1, 0,
         [](const _PT_INFO& p) {
             // 1,002,059 = 125,257 x 8 + 3, so the start moves by one whole unit, to 1,002,056,
             // and the size is kept.
             EXPECT_EQ(+p.u64StartSector, 1002056u);
             EXPECT_EQ(+p.u64TotalSectors, 204800u);
         }},
        {"FAT16 past its limit becomes FAT32, trying row 4 first", First(), fat16Second, none, 63,
         0, 1, 2, [](_PT_INFO& p) { p.u64TotalSectors = 9000000; }, 0, 0,
         [](const _PT_INFO& p) {
             // With 512-byte sectors FAT16 ends at 8,386,928 sectors, so 9,000,000 forces the
             // change of file system.
             EXPECT_EQ(p.cFileSystem, FS_FAT32);
             EXPECT_EQ(+p.dwClusterSize, 16u) << "rows 0 to 3 bracket the total too";
             // Uncut, since 9,000,000 is a multiple of 8 and the new end, 10,002,048, is still
             // inside the disk.
             EXPECT_EQ(+p.u64TotalSectors, 9000000u);
         }},
        {"FAT32 shrunk below its row without re-selection", fat32First, Second(),
         [](Rows& r) { r.Min(8, 600000); }, 63, 0, 0, 1,
         [](_PT_INFO& p) { p.u64TotalSectors = 540000; }, 0, 0x320, nullptr},
        {"FAT32 shrunk below its row with re-selection", fat32First, Second(),
         [](Rows& r) { r.Min(8, 600000); }, 63, 0, 1, 1,
         [](_PT_INFO& p) { p.u64TotalSectors = 540000; }, 0, 0,
         [](const _PT_INFO& p) {
             // 540,000 is above the FAT32 table's minimum for 8-sector clusters (532,480) but
             // below the 600,000 put into the stored rows. The stored rows therefore decide:
             // without re-selection this is 0x320, with it the next smaller cluster size is taken.
             EXPECT_EQ(+p.dwClusterSize, 4u);
             EXPECT_EQ(+p.u64TotalSectors, 540000u);
         }},
        {"GPT moved to 40 goes to 63 rounded to the 32-sector track", gptFirst, Second(), none, 32,
         0, 1, 1, startAt(40), 1, 0, [](const _PT_INFO& p) { EXPECT_EQ(+p.u64StartSector, 64u); }},
        {"GPT moved to 40 goes to 34 with the cylinder flag", gptFirst, Second(), none, 32, 1, 1, 1,
         startAt(40), 1, 0, [](const _PT_INFO& p) { EXPECT_EQ(+p.u64StartSector, 34u); }},
        {"the last partition moved past the disk end", First(), Second(), none, 63, 0, 1, 2,
         startAt(20000100), 0, 0x323, nullptr},
    };
    for (const CorrectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, because the byte keeps whatever the case before left in it.
        SetClusterReselect(c.cReselect);
        const _DISK_INFO disk = Disk(kDiskSectors, 512, c.spt);
        const _PT_INFO& edited = c.edited == 1 ? c.stored1 : c.stored2;
        _ADJUST_PT_INFO records[2] = {Adjust(c.stored1), Adjust(c.stored2)};
        // The edited partition's rows go through a Rows object so that `own` can use Min and Max.
        // They must be copied back before Corrector() inserts the records.
        Rows own;
        std::memcpy(own.rows, records[c.edited - 1].ownBound, sizeof own.rows);
        c.own(own);
        std::memcpy(records[c.edited - 1].ownBound, own.rows, sizeof own.rows);
        CPartitionCorrector corrector = Corrector(disk, {records[0], records[1]}, c.cCylinder);

        _PT_INFO p = edited;
        c.edit(p);
        EXPECT_EQ(QMErrorNumber(corrector.CorrectPartition(&p, c.dwKeep)), c.dwExpected);
        if (c.check) c.check(p);
        // The stored layout is the one it was built from until ModifyPartition.
        const _ADJUST_PT_INFO* stored = corrector.GetPartition(edited.cPartNo, 0);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(+stored->ptInfo.u64StartSector, +edited.u64StartSector);
        EXPECT_EQ(+stored->ptInfo.u64TotalSectors, +edited.u64TotalSectors);
    }
}

// Covers a failure halfway through: the file system has changed and the own and other rows have
// changed places when the cluster step gives up.
TEST(PartitionCorrector, AFailedCorrectionPutsTheStoredRowsBack) {
    // FAT16 of 70,000,000 sectors: FAT32 with the one other row that brackets
    // it (one-sector clusters), which the FAT32 table does not allow at that
    // size, so the cluster correction fails after the rows were swapped.
    ReselectGuard reselect;
    // Ten times the usual disk, so that the end at 1,002,048 + 70,000,000 fits and the error can
    // only come from the cluster step.
    const _DISK_INFO disk = Disk(200000000);
    const _PT_INFO big = PartRecord(2, 1002048, 204800, FS_FAT16, 64);
    // Rows 1 to 7 stay zero, which leaves re-selection no other cluster size to turn to.
    const Rows fat32Rows = Rows().Set(0, 1, 100, 1000000000);
    CPartitionCorrector corrector =
        Corrector(disk, {Adjust(First()), Adjust(big, Rows::Table(FS_FAT16), fat32Rows)});
    // Both passes use the same corrector, so the second one also depends on the first having put
    // the rows back.
    for (BYTE cReselect : {0, 1}) {
        SetClusterReselect(cReselect);
        _PT_INFO p = big;
        p.u64TotalSectors = 70000000;
        EXPECT_EQ(QMErrorNumber(corrector.CorrectPartition(&p, 0)), 0x320u);
        // After an error the record can be half corrected, so a caller that wants the old values
        // has to keep its own copy.
        EXPECT_EQ(p.cFileSystem, FS_FAT32) << "the caller's record keeps what was corrected";
        const _ADJUST_PT_INFO* stored = corrector.GetPartition(2, 0);
        EXPECT_EQ(std::memcmp(stored->ownBound, Rows::Table(FS_FAT16).rows, 192), 0);
        EXPECT_EQ(std::memcmp(stored->otherBound, fat32Rows.rows, 192), 0);
    }
}

// Calls the step directly on a layout, so the rounding and fitting that CorrectPartition adds do
// not hide its result.
TEST(PartitionCorrector, ChangeFileSystemWithoutABracketingRowTakesThatRowsCluster) {
    const _DISK_INFO disk = Disk(kDiskSectors);
    const _PT_INFO fat16 = PartRecord(1, 2048, 204800, FS_FAT16, 64);
    // No row brackets 9,000,000: row 1 ends above it and row 2 starts above
    // it, so the total goes to row 1's maximum (on the unit) with its cluster.
    const Rows fat32Rows =
        Rows().Set(0, 1, 1, 100).Set(1, 2, 9500000, 10000003).Set(2, 4, 12000000, 13000000);
    CDiskLayout layout(disk, 1);
    ASSERT_EQ(layout.InsertAdjustRecord(Adjust(fat16, Rows::Table(FS_FAT16), fat32Rows)), 0u);
    _PT_INFO p = fat16;
    p.u64TotalSectors = 9000000;
    EXPECT_EQ(CPartitionCorrector::ChangeFileSystem(layout, &p), 0u);
    EXPECT_EQ(p.cFileSystem, FS_FAT32);
    // Row 1's maximum 10,000,003 rounded down to the unit of 8. The partition ends up larger than
    // the 9,000,000 asked for, so later steps cannot take the request as an upper limit.
    EXPECT_EQ(+p.u64TotalSectors, 10000000u);
    EXPECT_EQ(+p.dwClusterSize, 2u);

    // At or under the FAT16 limit, or not FAT16: untouched.
    for (_PT_INFO q : {PartRecord(1, 2048, 8386928, FS_FAT16, 64).pt,
                       PartRecord(1, 2048, 9000000, FS_FAT32, 64).pt}) {
        const _PT_INFO before = q;
        EXPECT_EQ(CPartitionCorrector::ChangeFileSystem(layout, &q), 0u);
        // 8,386,928 is the limit itself and still counts as FAT16. Comparing the whole record
        // shows that no other field was touched either.
        EXPECT_EQ(std::memcmp(&q, &before, sizeof q), 0);
    }
    // The total is over the limit so that the call gets as far as looking up partition 7, which
    // the layout does not hold.
    _PT_INFO missing = PartRecord(7, 2048, 9000000, FS_FAT16, 64);
    EXPECT_EQ(QMErrorNumber(CPartitionCorrector::ChangeFileSystem(layout, &missing)), 0x31Du);
}

// A FAT partition flagged boot or system is taken from 128-sector clusters down to 64, and its
// total down to what the stored 64-sector row allows.
TEST(PartitionCorrector, CapBootFatCluster) {
    const _DISK_INFO disk = Disk(kDiskSectors);
    const _PT_INFO boot = PartRecord(1, 2048, 5000000, FS_FAT32, 128).Boot();
    CDiskLayout layout(disk, 1);
    ASSERT_EQ(layout.InsertAdjustRecord(
                  Adjust(boot, Rows::Table(FS_FAT32).Max(64, 4000000), Rows::Table(FS_FAT16))),
              0u);
    _PT_INFO p = boot;
    EXPECT_EQ(CPartitionCorrector::CapBootFatCluster(layout, &p), 0u);
    EXPECT_EQ(+p.dwClusterSize, 64u);
    // Cut from 5,000,000 to the maximum given to the 64-sector row above; the table's own maximum
    // is not used.
    EXPECT_EQ(+p.u64TotalSectors, 4000000u);

    // Not boot or system, not FAT, or clusters under 128: untouched.
    for (_PT_INFO q : {PartRecord(1, 2048, 5000000, FS_FAT32, 128).pt,
                       PartRecord(1, 2048, 5000000, FS_NTFS, 128).System().pt,
                       PartRecord(1, 2048, 5000000, FS_FAT32, 64).Boot().pt}) {
        EXPECT_EQ(CPartitionCorrector::CapBootFatCluster(layout, &q), 0u);
        EXPECT_EQ(+q.u64TotalSectors, 5000000u);
    }
    // FAT16 with the system flag gets past the early exits too, otherwise the missing partition 3
    // would not be noticed.
    _PT_INFO missing = PartRecord(3, 2048, 5000000, FS_FAT16, 128).System();
    EXPECT_EQ(QMErrorNumber(CPartitionCorrector::CapBootFatCluster(layout, &missing)), 0x31Du);
}

TEST(PartitionCorrector, ClusterCorrectionTriesTheOtherDirectionSecond) {
    ReselectGuard reselect;
    SetClusterReselect(1);
    // Grown from 600,000 to 700,000 past its own row's minimum (800,000):
    // no larger cluster holds it, the next smaller one does.
    const _PT_INFO fat32 = PartRecord(1, 2048, 600000, FS_FAT32, 8);
    // The stored total of 600,000 is what the new total is compared with to see whether the
    // partition grew or shrank, which sets the direction tried first.
    CDiskLayout layout(Disk(kDiskSectors), 1);
    ASSERT_EQ(layout.InsertAdjustRecord(
                  Adjust(fat32, Rows::Table(FS_FAT32).Min(8, 800000), Rows::Table(FS_FAT16))),
              0u);
    _PT_INFO p = fat32;
    p.u64TotalSectors = 700000;
    EXPECT_EQ(CPartitionCorrector::PtClusterSizeCorrect(layout, &p), 0u);
    EXPECT_EQ(+p.dwClusterSize, 4u);

    // A cluster size that suits the total is kept; no row at all: 0x320.
    p = fat32;
    // Above the raised minimum of 800,000, so the 8-sector row fits and no search is needed,
    // although re-selection is on.
    p.u64TotalSectors = 900000;
    EXPECT_EQ(CPartitionCorrector::PtClusterSizeCorrect(layout, &p), 0u);
    EXPECT_EQ(+p.dwClusterSize, 8u);
    // Too small for even one-sector FAT32 clusters, so the search fails in both directions.
    p.u64TotalSectors = 30000;
    EXPECT_EQ(QMErrorNumber(CPartitionCorrector::PtClusterSizeCorrect(layout, &p)), 0x320u);
}

TEST(PartitionCorrector, FitBetweenNeighboursMovesAKeptSizeAndCutsAnOther) {
    const _DISK_INFO disk = Disk(kDiskSectors);
    // One corrector serves the whole test because CorrectPartition changes only the caller's
    // record.
    CPartitionCorrector corrector = Corrector(disk, {Adjust(First()), Adjust(Second())});
    // Partition 2 moved so that it runs past the disk end.
    _PT_INFO moved = Second();
    // The end would be 20,104,800, which is 104,800 sectors past the disk end.
    moved.u64StartSector = 19900000;
    _PT_INFO p = moved;
    EXPECT_EQ(corrector.CorrectPartition(&p, 1), 0u);
    // 20,000,000 - 204,800 = 19,795,200, already a multiple of 8.
    EXPECT_EQ(+p.u64StartSector, 19795200u) << "moved back to end at the disk end";
    EXPECT_EQ(+p.u64TotalSectors, 204800u);
    p = moved;
    EXPECT_EQ(corrector.CorrectPartition(&p, 0), 0u);
    EXPECT_EQ(+p.u64StartSector, 19900000u);
    EXPECT_EQ(+p.u64TotalSectors, 100000u) << "cut at the disk end";

    // Partition 1 grown into partition 2: cut at its start (the first record
    // has no record before it, so even a kept size is cut).
    for (DWORD keep : {0u, 1u}) {
        p = First();
        p.u64TotalSectors = 1100000;
        EXPECT_EQ(corrector.CorrectPartition(&p, keep), 0u);
        // The room up to partition 2 is 1,002,048 - 2,048 = 1,000,000 sectors.
        EXPECT_EQ(+p.u64TotalSectors, 1000000u);
    }
    // Partition 2 moved onto partition 1: behind it.
    p = Second();
    p.u64StartSector = 500000;
    EXPECT_EQ(corrector.CorrectPartition(&p, 1), 0u);
    EXPECT_EQ(+p.u64StartSector, 1002048u);
}

TEST(PartitionCorrector, PtSizeCorrectGivesWhatTheDataNeeds) {
    struct Case {
        const char* name;
        BYTE fs;
        UINT64 used, total, expected;
    };
    // In 512-byte sectors 40 MiB is 81,920 and 300 MiB is 614,400. The second case takes the 40
    // MiB because 2% of 10,000,000 would be 200,000.
    const Case cases[] = {
        {"NTFS: used x 1.02", FS_NTFS, 1000000, 500000, 1020000},
        {"NTFS: used + 40 MiB", FS_NTFS, 10000000, 500000, 10081920},
        {"ReFS: used + 300 MiB", FS_REFS, 100000, 200000, 714400},
        {"ReFS: never below the old total", FS_REFS, 100000, 800000, 800000},
        {"exFAT: used + 300 MiB", FS_EXFAT, 100000, 200000, 714400},
    };
    // Holds no records: the needed size comes from the partition record alone.
    CDiskLayout layout(Disk(kDiskSectors), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _PT_INFO p = PartRecord(1, 2048, c.total, c.fs).Used(c.used);
        EXPECT_EQ(CPartitionCorrector::PtSizeCorrect(layout, &p), 0u);
        EXPECT_EQ(+p.u64TotalSectors, c.expected);
    }
}

TEST(PartitionCorrector, ModifyPartitionStoresTheEditAndRefusesAnUnknownPartition) {
    CPartitionCorrector corrector =
        Corrector(Disk(kDiskSectors), {Adjust(First()), Adjust(Second())});
    _PT_INFO p = Second();
    p.u64StartSector = 1100000;
    p.u64TotalSectors = 300000;
    ASSERT_EQ(corrector.ModifyPartition(p), 0u);
    const _ADJUST_PT_INFO* stored = corrector.GetPartition(2, 0);
    EXPECT_EQ(+stored->ptInfo.u64StartSector, 1100000u);
    // The file system gets one sector less than the partition: 300,000 - 1.
    EXPECT_EQ(+stored->ptInfo.u64FsSectors, 299999u);
    EXPECT_EQ(+stored->ownBound[0].u64MaxSectors, +FAT32_BOUND_TABLE[0].dwMaxSectors);

    p.cPartNo = 3;
    // An unknown number is refused and not added, as the null look-up that follows shows.
    EXPECT_EQ(QMErrorNumber(corrector.ModifyPartition(p)), 0x31Du);
    EXPECT_EQ(corrector.GetPartition(3, 0), nullptr);
    EXPECT_EQ(corrector.GetPartition(2, 1), nullptr) << "keyed: IsBoot is part of the identity";
}

TEST(PartitionCorrector, BadInput) {
    // The cylinder unit of a disk without heads is 0.
    CPartitionCorrector noHeads =
        Corrector(Disk(kDiskSectors, 512, 63, 0), {Adjust(First()), Adjust(Second())}, 1);
    _PT_INFO p = Second();
    // A unit of 0 cannot be rounded to, so the call ends with its own error number before any
    // alignment.
    EXPECT_EQ(QMErrorNumber(noHeads.CorrectPartition(&p, 0)), 0x322u);
    EXPECT_EQ(QMErrorNumber(noHeads.CorrectPartition(nullptr, 0)), 0x245u);

    CPartitionCorrector corrector =
        Corrector(Disk(kDiskSectors), {Adjust(First()), Adjust(Second())});
    // Not in the layout.
    p = Part(5, 2048, 1000);
    EXPECT_EQ(QMErrorNumber(corrector.CorrectPartition(&p, 0)), 0x31Du);
    // An end that wraps cannot be placed.
    p = Second();
    // Added to the start 1,002,048 this wraps to 1,001,947, which would pass for an end inside the
    // disk if the overflow went unnoticed.
    p.u64TotalSectors = ~UINT64(0) - 100;
    EXPECT_EQ(QMErrorNumber(corrector.CorrectPartition(&p, 0)), 0x323u);
    // Shrunk to nothing.
    p = Second();
    p.u64TotalSectors = 0;
    EXPECT_EQ(QMErrorNumber(corrector.CorrectPartition(&p, 0)), 0x001u);
}

TEST(PartitionCorrector, CopiesAreIndependentAndCheckTheirOwnList) {
    const _DISK_INFO disk = Disk(kDiskSectors);
    // Held by pointer so that the original can be destroyed before its copies are used; a list
    // shared with it would then be gone.
    auto original =
        std::make_unique<CPartitionCorrector>(Corrector(disk, {Adjust(First()), Adjust(Second())}));
    CPartitionCorrector copy(*original);
    CPartitionCorrector cloned = Corrector(disk, {});
    cloned.CloneFrom(*original);
    original.reset();

    for (CPartitionCorrector* c : {&copy, &cloned}) {
        _PT_INFO p = Second();
        p.u64StartSector = 1002051;
        EXPECT_EQ(c->CorrectPartition(&p, 1), 0u);
        EXPECT_EQ(+p.u64StartSector, 1002048u);
        ASSERT_NE(c->GetFirstPartition(), nullptr);
        EXPECT_EQ(c->GetFirstPartition()->cPartNo, 1);
        // GetNextPartition moves on with each call: this one gives partition 2, and the next one
        // null, as the list has ended.
        ASSERT_NE(c->GetNextPartition(), nullptr);
        EXPECT_EQ(c->GetNextPartition(), nullptr);
        EXPECT_EQ(+c->GetDiskRecord().u64TotalSectors, kDiskSectors);
    }
    _PT_INFO p = First();
    p.u64TotalSectors = 2000;
    ASSERT_EQ(copy.ModifyPartition(p), 0u);
    // The edit went into `copy` only, so the clone still has the 1,000,000 it took over.
    EXPECT_EQ(+cloned.GetPartition(1, 0)->ptInfo.u64TotalSectors, 1000000u);
}

TEST(PartitionCorrector, DumpAdjustVolumesLogsEveryRecord) {
    ICodeLogControl* log = nullptr;
    if (auto fn = testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl"))
        log = fn();
    ASSERT_NE(log, nullptr);
    CPartitionCorrector corrector = Corrector(
        Disk(kDiskSectors), {Adjust(First()), Adjust(PartRecord(2, 1002048, 204800).Used(5))});
    // Cleared after the corrector is built, so the count of 2 below covers the dump alone.
    log->Clear();
    corrector.DumpAdjustVolumes();
    std::vector<CodeLogLine> lines = log->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].dwLevel, 1u);
    EXPECT_NE(lines[1].text.find("[Conductor] Disk adjust volume[2] info : cluster = 8 ,start = "
                                 "1002048 , total = 204800 , used = 5"),
              std::string::npos)
        << lines[1].text;
}

}  // namespace
