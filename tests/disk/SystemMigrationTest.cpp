// The system migration fitting of the layout adjustment level: the choice of
// a destination disk (empty disks, solid-state disks first), what counts as
// content, the MBR slot rule, the fit of an explicit list of system
// partitions, a destination too small, and what the restore form (flag 0)
// does differently.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DiskAdjustFixture.h"
#include "Platform.h"

namespace {

using namespace disk_test;

// Disk 0 holds the system: its system partition and the boot volume C:.
const std::string kSystemDisk = R"(
disk 0 mbr sectors=4000000
part sectors=200000 fs=ntfs used=50000 hidden=0 flags=system,state0,state9
part sectors=1000000 fs=ntfs used=300000 letter=C hidden=0 flags=boot,active,state9
free sectors=rest
)";

// The other disks are candidates of every kind.
const std::string kCandidates = kSystemDisk + R"(
disk 1 mbr sectors=8000000 flags=dynamic
free sectors=rest
disk 2 mbr sectors=8000000 flags=offline
free sectors=rest
disk 3 mbr sectors=8000000 flags=readonly
free sectors=rest
disk 4 mbr sectors=8000000
part sectors=400000 fs=ntfs ptype=7 used=1000 letter=E hidden=0
free sectors=rest
disk 5 mbr sectors=8000000
part sectors=400000 fs=ntfs ptype=7 used=1000 letter=F hidden=0
free sectors=rest
disk 6 mbr sectors=8000000
free sectors=rest
disk 7 mbr sectors=8000000
free sectors=rest
)";

// Suitability here rests on three sources: the disks of the Machine text, the volume listings and
// the drive facts. SetUp installs the listings; a test that searches for a disk chooses the drive
// facts itself through SolidState. The scoped members are constructed before SetUp and destroyed
// after TearDown, so they enclose whatever a test installs.
class SystemMigration : public DiskAdjust {
protected:
    void SetUp() override {
        DiskAdjust::SetUp();
        // E: holds a file; F: only what the system keeps on every volume.
        VolumeListingFacts listings;
        // This difference makes disk 4 (E:) unsuitable and disk 5 (F:) suitable in kCandidates,
        // although both have the same partition. Changing either listing changes which disk the
        // search tests expect.
        listings.volumes[u"E:"] = {{u"System Volume Information", true}, {u"data.bin"}};
        listings.volumes[u"F:"] = {{u"System Volume Information", true}, {u"$RECYCLE.BIN", true}};
        SetVolumeListingFacts(listings);
    }
    // Drives 0 to 7 rotate, but for those named.
    static void SolidState(std::initializer_list<DWORD> ssd) {
        PhysicalDriveFacts facts;
        // Every call installs facts for all eight drives anew, so a drive marked solid-state in
        // one case does not stay so in the next.
        for (DWORD d = 0; d < 8; ++d) facts.drives[d] = {};
        for (DWORD d : ssd) facts.drives[d].wRotationRate = ATA_NON_ROTATING_MEDIUM;
        SetPhysicalDriveFacts(facts);
    }

    ScopedEnvironment environment_;
    ScopedVolumeListingFacts listings_;
    ScopedPhysicalDriveFacts drives_;
};

// Of kCandidates, disk 0 is the source, disks 1 to 3 are ruled out by their flags and disk 4 by
// its file, so 5, 6 and 7 are left. Disk 5 is the answer only while no suitable solid-state disk
// follows it: with {7} the search must go past 5 and also past the empty disk 6. In the last case
// the solid-state disks 1 to 4 are all unsuitable, so the answer falls back to 5.
TEST_F(SystemMigration, TheFirstSuitableDiskOrTheFirstSolidStateOne) {
    Machine(kCandidates);
    struct Case {
        std::initializer_list<DWORD> ssd;
        DWORD disk, isSsd, hasPartitions;
        const char* what;
    } cases[] = {
        {{}, 5, 0, 1, "rotating disks: the first suitable one, a disk with only system folders"},
        {{7}, 7, 1, 0, "a solid-state disk after it wins"},
        {{6, 7}, 6, 1, 0, "the first solid-state disk wins at once"},
        {{1, 2, 3, 4}, 5, 0, 1, "solid-state disks that are not suitable do not count"},
    };
    for (const auto& c : cases) {
        SolidState(c.ssd);
        // A fresh object for each case, so that a layout found below cannot be left over from the
        // case before.
        auto f = Make<CTestAdjust>();
        ASSERT_EQ(f->CreateDiskAgent(), 0u);
        // 99 is no valid answer for any of the three, so an output that was not written shows up
        // in the comparisons.
        DWORD disk = 99, ssd = 99, has = 99;
        // This method answers 1 for a disk found and 0 for none, unlike its neighbours, whose 0
        // means success.
        ASSERT_EQ(f->GetEmptyDiskForSystemMigration(&disk, &ssd, &has), 1u) << c.what;
        EXPECT_EQ(disk, c.disk) << c.what;
        EXPECT_EQ(ssd, c.isSsd) << c.what;
        EXPECT_EQ(has, c.hasPartitions) << c.what;
        // The test never sets a system source, so it is the search itself that has put the object
        // into system mode.
        EXPECT_EQ(f->IsSystemMode(), 1u);
        // The object is left fitted to the disk answered, not to the last
        // one tried, so that a following Execute lays out that disk.
        DWORD dest = 0;
        ASSERT_EQ(f->GetDestDisk(&dest), 0u);
        EXPECT_EQ(dest, c.disk) << c.what;
        EXPECT_TRUE(f->HasLayout()) << c.what;
        const auto placed = f->Corrected();
        // The loop below would pass on an empty list without checking anything.
        ASSERT_FALSE(placed.empty()) << c.what;
        for (const _PT_INFO& p : placed) EXPECT_EQ(p.cDiskNo, c.disk) << c.what;
    }
    EXPECT_TRUE(
        Logged(1, "[Conductor] GetEmptyDiskForSystemMigration bRet = 1 , disk = 6 , SSD = 1"));
}

// Both candidates are solid-state, which must not outweigh being unsuitable. Disk 1 has an exFAT
// partition, which counts as content because it cannot be judged. Disk 2 is empty, but its 300000
// sectors are fewer than the 350000 in use on the system's two partitions (50000 + 300000).
TEST_F(SystemMigration, NoDiskIsAnsweredWhenNoneIsSuitable) {
    Machine(kSystemDisk + R"(
disk 1 mbr sectors=8000000
part sectors=400000 fs=exfat ptype=7 used=1000 letter=G hidden=0
free sectors=rest
disk 2 mbr sectors=300000
free sectors=rest
)");
    SolidState({1, 2});
    auto f = Make<CTestAdjust>();
    ASSERT_EQ(f->CreateDiskAgent(), 0u);
    DWORD disk = 99, ssd = 99, has = 99;
    EXPECT_EQ(f->GetEmptyDiskForSystemMigration(&disk, &ssd, &has), 0u);
    // A search that finds nothing still writes all three outputs: DISK_NONE for the disk and 0 for
    // the other two. A caller can therefore tell it from a search that could not start, which
    // leaves them alone.
    EXPECT_EQ(disk, DISK_NONE);
    EXPECT_EQ(ssd, 0u);
    EXPECT_EQ(has, 0u);
    // Without an agent the outputs stay as they were.
    auto g = Make<CTestAdjust>();
    disk = ssd = has = 99;
    EXPECT_EQ(g->GetEmptyDiskForSystemMigration(&disk, &ssd, &has), 0u);
    EXPECT_EQ(disk, 99u);
    EXPECT_EQ(has, 99u);
}

// PartitionHasContent is called on hand-made records, so no machine is loaded. Free space and
// certain GPT kinds are never content. NTFS, FAT32 and FAT16 under the partition types used here
// are judged by the names in their root folder. A volume that cannot be judged counts as content,
// but one whose listing cannot be opened does not.
TEST_F(SystemMigration, WhatCountsAsContent) {
    VolumeListingFacts listings;
    // This replaces the listings from SetUp. The entries "." and ".." are in the list because a
    // folder enumeration returns them, and they must not count as content.
    listings.volumes[u"E:"] = {
        {u"."}, {u".."}, {u"System Volume Information", true}, {u"$RECYCLE.BIN", true}};
    listings.volumes[u"F:"] = {{u"system volume information", true}, {u"$Recycle.Bin", true}};
    listings.volumes[u"H:"] = {{u"$RECYCLE.BIN", true}, {u"Users", true}};
    listings.volumes[u"I:"] = {{std::u16string(300, u'n')}};
    // The path counts partitions from 1 while cPartNo counts from 0: the records below have disk 3
    // and partition 1, which gives Harddisk3 and Partition2.
    listings.volumes[u"\\\\?\\GLOBALROOT\\Device\\Harddisk3\\Partition2"] = {{u"boot.ini"}};
    SetVolumeListingFacts(listings);
    // The partition type goes into cAllocated, where 0 stands for free space. The one type
    // argument therefore also decides whether the record is a partition at all.
    auto rec = [](BYTE ptype, BYTE fs, BYTE letter) {
        _PT_INFO pt{};
        pt.cDiskNo = 3;
        pt.cPartNo = 1;
        pt.cAllocated = ptype;
        pt.cFileSystem = fs;
        pt.cDriveLetter = letter;
        return pt;
    };
    // The base record is exFAT on H:, which would count as content by itself. A result of 0 can
    // thus come only from the GPT kind, and kind 1 shows the fall back to the file system with a
    // result of 1.
    auto gpt = [&](DWORD kind) {
        _PT_INFO pt = rec(7, FS_EXFAT, 'H');
        pt.wFlags2 = static_cast<WORD>(PT_FLAG2_GPT | (kind << PT_FLAG2_TYPE_SHIFT));
        return pt;
    };
    struct Case {
        _PT_INFO pt;
        DWORD expected;
        const char* what;
    } cases[] = {
        {rec(0, FS_UNALLOCATED, 0), 0, "free space"},
        {gpt(2), 0, "a GPT partition of kind 2"},
        {gpt(4), 0, "a GPT partition of kind 4"},
        {gpt(1), 1, "another GPT kind is judged by type"},
        {rec(7, FS_NTFS, 'E'), 0, "only the system's folders"},
        {rec(7, FS_NTFS, 'F'), 0, "the same in another letter case"},
        {rec(0x0B, FS_FAT32, 'H'), 1, "any other name"},
        {rec(6, FS_FAT16, 'I'), 1, "a name longer than the record's field"},
        {rec(7, FS_NTFS, 'J'), 0, "a listing that cannot be opened"},
        {rec(7, FS_NTFS, 0), 1, "no letter: the partition's GLOBALROOT path"},
        {rec(7, FS_EXFAT, 'E'), 1, "exFAT cannot be judged"},
        {rec(7, FS_REFS, 'E'), 1, "ReFS cannot be judged"},
        {rec(0x0C, FS_FAT32, 'E'), 1, "another partition type cannot be judged"},
        {rec(7, FS_EXT3, 'E'), 1, "another file system cannot be judged"},
    };
    // The records that cannot be judged use E:, which lists only system folders here. Their 1
    // therefore comes from the type or file system and not from a name found on the volume.
    for (const auto& c : cases) EXPECT_EQ(PartitionHasContent(c.pt), c.expected) << c.what;
}

// Only a drive that opens, identifies itself with a full answer and reports a rate of 1 is
// solid-state. Drives 2 and 4 carry the rate 1 as well, yet must give 0 because the answer is too
// short or the drive does not open.
TEST_F(SystemMigration, TheSsdProbe) {
    PhysicalDriveFacts facts;
    facts.drives[0].wRotationRate = 1;
    facts.drives[1].wRotationRate = 5400;
    facts.drives[2] = {true, false, 1, 100};  // a short answer
    facts.drives[3].bIdentifyFails = true;
    facts.drives[4].bOpens = false;
    facts.drives[4].wRotationRate = 1;
    SetPhysicalDriveFacts(facts);
    // The sixth value is for drive 5, which has no facts at all. Every doubtful case gives 0, so a
    // failed probe can only cost a disk its preference, not win it one.
    const DWORD expected[] = {1, 0, 0, 0, 0, 0};
    for (DWORD d = 0; d < 6; ++d) EXPECT_EQ(IsDiskSSD(d), expected[d]) << d;
    EXPECT_EQ(IsDiskSSD(DISK_NONE), 0u);
}

// Destinations for the MBR slot rule: the entries of each, in order.
const std::string kSlotDisks = kSystemDisk + R"(
disk 1 mbr sectors=8000000
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
free sectors=rest
disk 2 mbr sectors=8000000
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 flags=logical
free sectors=rest
disk 3 mbr sectors=8000000
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
free sectors=rest
disk 4 mbr sectors=8000000
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0 flags=state0
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
free sectors=rest
disk 5 gpt sectors=8000000
part sectors=100000 fs=ntfs used=10
part sectors=100000 fs=ntfs used=10
part sectors=100000 fs=ntfs used=10
part sectors=100000 fs=ntfs used=10
free sectors=rest
disk 6 mbr sectors=8000000
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 flags=logical
free sectors=rest
disk 7 mbr sectors=8000000
part sectors=100000 fs=ntfs used=10 flags=logical
part sectors=100000 fs=ntfs used=10 hidden=0
free sectors=rest
disk 8 mbr sectors=8000000
free sectors=rest
disk 9 mbr sectors=8000000
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
free sectors=rest
)";

// An MBR has four slots, and an extended partition takes one of them however many logical
// partitions it holds. Two source primaries fit on disk 3 (2 + 2 = 4) and three do not (2 + 3 =
// 5), which gives 817. With sources "pl" disk 3 still fits (2 + 1 + 1 = 4) and disk 9 does not (3
// + 1 + 1 = 5). Disks 4 and 5 also have four partitions, but an active or a GPT entry ends the
// walk before they are all counted.
TEST_F(DiskAdjust, TheMbrSlotRule) {
    Machine(kSlotDisks);
    auto f = Make<CTestAdjust>();
    ASSERT_EQ(f->CreateDiskAgent(), 0u);
    CVirtualDiskAgent* agent = f->GetDiskAgent();
    // Builds one record for each letter: "pl" gives a primary and then a logical one. cAllocated
    // is set to 1 because 0 would make the record free space.
    auto source = [](const char* kinds) {
        std::vector<_PT_INFO> list;
        for (const char* k = kinds; *k; ++k) {
            _PT_INFO pt{};
            pt.cAllocated = 1;
            pt.cFlags = *k == 'p' ? PT_FLAG_PRIMARY : PT_FLAG_LOGICAL;
            list.push_back(pt);
        }
        return list;
    };
    struct Case {
        DWORD disk;
        const char* system;  // p primary, l logical, in order
        DWORD migration, whole, expected;
        const char* what;
    } cases[] = {
        {1, "pp", 0, 0, 817, "four primaries"},
        {2, "pp", 0, 0, 817, "three primaries and an extended partition"},
        {1, "pp", 1, 0, 0, "the migration flag"},
        {1, "pp", 0, 1, 0, "the whole-destination flag"},
        {4, "pp", 0, 0, 0, "the walk stops at an active entry"},
        {5, "pp", 0, 0, 0, "the walk stops at a GPT entry"},
        {8, "pp", 0, 0, 0, "a destination of one entry"},
        {3, "pp", 0, 0, 0, "primaries only: four in all"},
        {3, "ppp", 0, 0, 817, "primaries only: five in all"},
        {6, "pp", 0, 0, 0, "a logical destination, primary sources: four slots"},
        {9, "pl", 0, 0, 817, "logical sources onto three primaries"},
        {3, "pl", 0, 0, 0, "logical sources onto two primaries"},
        {6, "pl", 0, 0, 817, "both logical, the destination's first entry primary"},
        {7, "lp", 0, 0, 817, "both logical, a logical source before the first primary"},
        {7, "pl", 0, 0, 0, "both logical, the destination's first entry logical"},
    };
    // The last three cases have logical partitions on both sides and depend on the order of the
    // entries, not on their number. Disks 6 and 7 hold the same two kinds in opposite order, and
    // the same sources "pl" give 817 on the first and 0 on the second.
    for (const auto& c : cases) {
        // All cases share one object, so both flags are set each time; a flag left at 1 would turn
        // an expected 817 into 0.
        f->SetSystemSourceValue(c.migration);
        f->SetWholeDestination(c.whole);
        EXPECT_EQ(QMErrorNumber(f->CheckMbrSlotsForSystem(source(c.system), agent, c.disk)),
                  c.expected)
            << c.what;
    }
    f->SetSystemSourceValue(0);
    f->SetWholeDestination(0);
    // An empty source list and a missing agent are both answered with 9. For a disk that does not
    // exist the test asks only for some error, so the exact number is not fixed here.
    EXPECT_EQ(QMErrorNumber(f->CheckMbrSlotsForSystem({}, agent, 3)), 9u);
    EXPECT_EQ(QMErrorNumber(f->CheckMbrSlotsForSystem(source("p"), nullptr, 3)), 9u);
    EXPECT_NE(QMErrorNumber(f->CheckMbrSlotsForSystem(source("p"), agent, 77)), 0u)
        << "an unknown disk";
}

// The list names only the boot volume, and the layout must add the EFI partition itself. Its 300
// MiB are 614400 sectors, so from sector 64 it ends at 614464. Disk 0's volume starts at 800000
// and can stay where it is. On disk 3 the volume follows a partition of 532480 sectors directly,
// which would put it inside the new one, so the layout packs although the option asks to keep.
TEST_F(DiskAdjust, AGptSourceFromAnExplicitListGetsAnEfiPartitionInFront) {
    // Disk 0's boot volume lies behind where a 300 MiB EFI partition ends,
    // disk 3's does not.
    Machine(R"(
disk 0 gpt sectors=8000000
part sectors=532480 fs=fat32 used=61440 label="EFI" type=2 flags=system,state0,state9
part start=800000 sectors=2000000 fs=ntfs used=600000 letter=C flags=boot,active,state9
free sectors=rest
disk 1 gpt sectors=16000000
free sectors=rest
disk 2 mbr sectors=16000000
free sectors=rest
disk 3 gpt sectors=8000000
part sectors=532480 fs=fat32 used=61440 label="EFI" type=2
part sectors=2000000 fs=ntfs used=600000 letter=D
free sectors=rest
)");
    // With option byte 1 the records keep their places, unless that would
    // lay the new EFI partition over the next one; otherwise the layout
    // packs them from the destination's first track.
    struct Case {
        DWORD source, dest;
        BYTE keep;
        UINT64 efiStart;
        const char* what;
    } cases[] = {
        {0, 1, 1, 64, "kept onto GPT"},
        {0, 2, 1, 64, "kept onto MBR"},
        {0, 1, 0, 63, "packed"},
        {3, 1, 1, 63, "packed, since kept places would overlap"},
    };
    for (const auto& c : cases) {
        auto f = Make<CTestAdjust>();
        ASSERT_EQ(f->CreateDiskAgent(), 0u);
        _UI_PARTITION_INFO boot{};
        // Entry 1 is the volume after the source's own EFI partition, which is left out of the
        // list on purpose.
        ASSERT_EQ(f->GetPartitionInfo(c.source, 1, &boot, QM_VERSION_STAMP, 0, nullptr), 0u);
        f->InitSystemSource({boot});
        f->SetDestDisk(c.dest);
        f->SetOptionByte1(c.keep);
        ASSERT_EQ(f->ApplyAdjust({}), 0u) << c.what;
        EXPECT_TRUE(f->HasLayout()) << "an explicit list is a migration: the layout stays";
        const auto parts = Partitions(*f);
        ASSERT_EQ(parts.size(), 2u) << c.what;
        const _UI_PARTITION_INFO& efi = parts[0].rec;
        // The unary plus hands the macro a copy of the value instead of a reference to the
        // record's field, and it turns a BYTE into an int, so a failure prints a number and not a
        // character.
        EXPECT_EQ(+efi.u64StartSector, c.efiStart) << c.what;
        // The size tells the new partition from the source's: 532480 sectors on the source disks
        // are only 260 MiB.
        EXPECT_EQ(+efi.u64TotalBytes, 300ull << 20) << c.what;
        EXPECT_EQ(+efi.cFileSystem, FS_FAT32) << c.what;
        EXPECT_EQ(+efi.cDiskNo, c.dest) << c.what;
        const _UI_PARTITION_INFO& sys = parts[1].rec;
        EXPECT_GE(+sys.u64StartSector, efi.u64StartSector + efi.u64TotalBytes / 512) << c.what;
        EXPECT_EQ(+sys.cFileSystem, FS_NTFS) << c.what;
    }
}

// The counterpart of the GPT case: both partitions of the MBR system disk are listed and the
// destination is GPT, yet exactly two partitions come out, none added and none marked as GPT.
TEST_F(DiskAdjust, AnExplicitListOfAnMbrSourceGetsNoEfiPartition) {
    Machine(kSystemDisk + R"(
disk 1 gpt sectors=8000000
free sectors=rest
disk 2 mbr sectors=300000
free sectors=rest
)");
    ScopedEnvironment environment;
    auto f = Make<CTestAdjust>();
    ASSERT_EQ(f->CreateDiskAgent(), 0u);
    std::vector<_UI_PARTITION_INFO> list(2);
    for (BYTE i = 0; i < 2; ++i)
        ASSERT_EQ(f->GetPartitionInfo(0, i, &list[i], QM_VERSION_STAMP, 0, nullptr), 0u);
    f->InitSystemSource(list);
    f->SetDestDisk(1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    const auto parts = Partitions(*f);
    ASSERT_EQ(parts.size(), 2u);
    for (const auto& s : parts) EXPECT_EQ(+s.rec.cGpt, 0) << "an MBR source keeps its style";
    EXPECT_EQ(+parts[0].rec.cFileSystem, FS_NTFS);
    // Too small a destination: 2421, and the bytes needed in the environment.
    f->SetDestDisk(2);
    // The same object has just been fitted to disk 1, so the check after this one also shows that
    // a failed fit does not leave the earlier layout in place.
    EXPECT_EQ(QMErrorNumber(f->ApplyAdjust({})), 2421u);
    EXPECT_FALSE(f->HasLayout());
}

TEST_F(DiskAdjust, ATooSmallDestinationLeavesTheSizeItNeeds) {
    ScopedEnvironment environment;
    Machine(kSystemDisk + R"(
disk 1 mbr sectors=300000
free sectors=rest
)");
    auto f = Make<CTestAdjust>();
    ASSERT_EQ(f->CreateDiskAgent(), 0u);
    f->InitSystemSourceEx(0);
    // Drops what was logged before, so that the sizes read below belong to this one fit.
    Log()->Clear();
    ASSERT_EQ(QMErrorNumber(f->IsSuitForSystem(1)), 2421u);
    // The layout reports what it needs: the used size and the gap, in sectors.
    long long used = -1, gap = -1;
    // If several lines match, the last one counts. If none does, used stays at -1 and the
    // assertion after the loop stops the test.
    for (const auto& l : Log()->Lines()) {
        const auto at = l.text.find("nUsedSize=");
        if (at != std::string::npos)
            std::sscanf(l.text.c_str() + at, "nUsedSize=%lld, nRestGap=%lld", &used, &gap);
    }
    // 350000 is the used size of the two system partitions together, 50000 + 300000. The layout
    // may need more, but not less.
    ASSERT_GE(used, 350000);
    WCHAR value[32] = {};
    ASSERT_GT(GetEnvironmentVariableW(u"MINIDESTDISKSIZE", value, 32), 0u);
    // The log counts in sectors and the variable in bytes. Even with no gap, 350000 sectors give
    // 179200000 bytes, against the 153600000 of the destination.
    EXPECT_EQ(WideToUtf8(value), std::to_string((used + gap) * 512));
    EXPECT_GT((used + gap) * 512, 300000LL * 512) << "more than the destination holds";
}

// The restore form: slot 15 takes the system's disk as the source disk, and
// a system partition that is not the boot volume goes to a GPT destination of
// another sector size at the FAT32 minimum, copied sector by sector.
TEST_F(DiskAdjust, TheRestoreFormOfTheSystemFit) {
    // The system partition of 16384 sectors is 8 MiB, far too small for FAT32, and disk 2 is GPT
    // with sectors of 4096 bytes. Both are needed for the special size that the restore form
    // gives.
    Machine(R"(
disk 0 mbr sectors=4000000
part sectors=16384 fs=ntfs used=1000 hidden=0 flags=system,state0,state9
part sectors=1000000 fs=ntfs used=300000 letter=C hidden=0 flags=boot,active,state9
free sectors=rest
disk 1 mbr sectors=4000000
part sectors=100000 fs=ntfs used=1000 letter=E hidden=0
free sectors=rest
disk 2 gpt sectors=8000000 bps=4096
free sectors=rest
)");
    auto restore = Make<CTestAdjustT<0>>();
    auto clone = Make<CTestAdjust>();
    ASSERT_EQ(restore->CreateDiskAgent(), 0u);
    restore->InitSystemSourceEx(0);
    // Disk 1 is deliberately the wrong source. The restore form must replace it with disk 0 during
    // the fit, while the clone further down keeps it.
    restore->SetSourceDiskNo(1);
    ASSERT_EQ(restore->IsSuitForSystem(2), 0u);
    DWORD source = 9;
    ASSERT_EQ(restore->GetSourceDisk(&source), 0u);
    EXPECT_EQ(source, 0u) << "the system's disk";
    ASSERT_FALSE(restore->Corrected().empty());
    const _PT_INFO restored = restore->Corrected().front();

    ASSERT_EQ(clone->CreateDiskAgent(), 0u);
    clone->InitSystemSourceEx(0);
    ASSERT_EQ(clone->IsSuitForSystem(2), 0u);
    ASSERT_FALSE(clone->Corrected().empty());
    const _PT_INFO cloned = clone->Corrected().front();
    // The clone's record was copied before this point, so the changed source disk cannot influence
    // the sizes compared at the end. The second fit only shows what happens to the source number,
    // and its own result is not checked.
    clone->SetSourceDiskNo(1);
    clone->IsSuitForSystem(2);
    ASSERT_EQ(clone->GetSourceDisk(&source), 0u);
    EXPECT_EQ(source, 1u) << "the clone keeps its source disk";

    ASSERT_TRUE(restored.cFlags & PT_FLAG_SYSTEM);
    EXPECT_EQ(+restored.cFileSystem, FS_NTFS) << "only sized as FAT32";
    EXPECT_TRUE(restored.wFlags2 & PT_FLAG2_SEC_BY_SEC);
    EXPECT_FALSE(cloned.wFlags2 & PT_FLAG2_SEC_BY_SEC);
    // FAT32 needs at least 65525 clusters, and a cluster is at least one sector. With 4096 bytes
    // each that is about 256 MiB, some 32 times the 8 MiB of the source, so a factor of 10 leaves
    // ample room.
    EXPECT_GT(+restored.u64TotalSectors, 10 * cloned.u64TotalSectors)
        << "the FAT32 minimum is far above 8 MiB";
}

}  // namespace

namespace {

TEST_F(SystemMigration, UnknownDisksAreRefusedAndLeaveNoLayout) {
    Machine(kCandidates);
    auto f = Make<CTestAdjust>();
    ASSERT_EQ(f->CreateDiskAgent(), 0u);
    f->InitSystemSourceEx(0);
    // The machine has disks 0 to 7, so 8 is the first unknown number. 255 and 256 lie on either
    // side of the byte limit: cut to a byte, 256 would turn into 0, the system's own disk.
    for (DWORD d : {DWORD{8}, DWORD{255}, DWORD{256}, DISK_NONE}) {
        EXPECT_NE(QMErrorNumber(f->IsSuitForSystem(d)), 0u) << d;
        EXPECT_FALSE(f->HasLayout()) << d;
        EXPECT_FALSE(f->HasCorrector()) << d;
        DWORD has = 9;
        EXPECT_EQ(f->IsDiskEmptyForMigration(d, &has), 0u) << d;
        EXPECT_EQ(has, 1u) << d << ": not known to be empty, its entries cannot be counted";
        EXPECT_EQ(IsDiskSSD(d), 0u) << d;
    }
    // Without an agent nothing is usable, and nothing is written but the flag.
    auto g = Make<CTestAdjust>();
    DWORD has = 9;
    // Here the flag becomes 0, while an unknown disk with an agent gives 1. The return value is 0
    // in both cases, so the flag means little without it. The flag pointer may also be null.
    EXPECT_EQ(g->IsDiskEmptyForMigration(6, &has), 0u);
    EXPECT_EQ(has, 0u);
    EXPECT_EQ(g->IsDiskEmptyForMigration(6, nullptr), 0u);
    EXPECT_EQ(QMErrorNumber(g->IsSuitForSystem(6)), 6u);
}

}  // namespace

namespace {

// Takes the lock only to see whether it can and gives it back at once, so the probe changes
// nothing. The test calls it from the main thread while a worker runs the slot, so the answer does
// not depend on whether the lock would admit its holder twice.
bool LayoutLockIsFree() {
    bool bFree = false;
    if (g_layoutClassesLock.TryLock()) {
        g_layoutClassesLock.Unlock();
        bFree = true;
    }
    return bFree;
}

// The layout classes' process-wide switch is shared by every object: a slot
// that runs them holds the layout lock for its whole run, back-end calls
// included.
TEST_F(DiskAdjust, ASlotThatRunsTheLayoutClassesHoldsTheLayoutLock) {
    Machine(kSystemDisk + "disk 1 mbr sectors=8000000 bps=4096\nfree sectors=rest\n");
    auto f = Chosen(0, 1);
    SimScript block;
    // The script only delays the call and forces no error code, so the slot can still end with 0
    // once it is released.
    block.bUseCode = false;
    block.bBlock = true;
    Ctl()->Script(46, block);  // the bounds at the destination's sector size
    ASSERT_TRUE(LayoutLockIsFree());
    DWORD result = 1;
    std::thread worker([&] { result = f->ApplyAdjust({}); });
    // Waiting until the worker is inside call 46 makes sure that the lock is examined in the
    // middle of the run and not before it has begun.
    ASSERT_TRUE(WaitUntil([] { return Ctl()->BlockedIn(46) == 1; }));
    EXPECT_FALSE(LayoutLockIsFree()) << "held while the back end answers";
    // The release must come before the join, since the worker cannot finish while its call is
    // blocked. result is read only after the join, when the worker can no longer write it.
    Ctl()->Unblock(46);
    worker.join();
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(LayoutLockIsFree());
}

}  // namespace
