// The layout adjustment level on a feature class of the tests' own (common
// mixin, disk-list mixin, selection level, disk operation level with the
// clone switches, this level), over the simulated back end's disks: the
// whole-disk layout, its walk, the edits through the corrector and the
// slots around them.
#include <string>
#include <vector>

#include "DiskAdjustFixture.h"
#include "Platform.h"

namespace {

using namespace disk_test;

// Disk 0 is the MBR source with the system on its first partition, and disk 5 the GPT source. The
// others are destinations that differ in one respect each: style, bus, sector size or no style at
// all. Disks 2 and 3 differ only in bus=7, which the optional clone test relies on.
constexpr char kDisks[] = R"(
disk 0 mbr sectors=4000000
part sectors=200000 fs=ntfs used=50000 letter=C hidden=0 flags=system,boot,active,state0
part sectors=1000000 fs=ntfs used=300000 letter=D hidden=0 flags=state9
free sectors=rest
disk 1 mbr sectors=8000000
part sectors=400000 fs=ntfs used=1000 letter=E hidden=0
free sectors=rest
disk 2 gpt sectors=8000000
free sectors=rest
disk 3 gpt sectors=8000000 bus=7
free sectors=rest
disk 4 mbr sectors=8000000 bps=4096
free sectors=rest
disk 5 gpt sectors=3000000
part sectors=500000 fs=ntfs used=1000 hidden=0
free sectors=rest
disk 6 raw sectors=8000000
)";

TEST_F(DiskAdjust, AFreshObjectHasNoLayoutAndAnEmptySourceList) {
    auto f = Make<CTestAdjust>();
    _UI_PARTITION_INFO rec{};
    // These start values are markers. The checks further down expect lo and n unchanged, so a
    // refused call must not touch its outputs.
    UINT64 lo = 1, hi = 1;
    DWORD n = 3;
    EXPECT_EQ(f->GetSourcePartitionCount(), 0u);
    _PT_INFO pt{};
    EXPECT_EQ(QMErrorNumber(f->GetSourcePartitionAt(&pt, 0)), 782u);
    // The list starts with two records so that the call has to empty it, not merely add nothing.
    std::vector<_PT_INFO> list(2);
    EXPECT_EQ(f->GetSourcePartitionList(list), 0u);
    EXPECT_TRUE(list.empty());
    for (WORD c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(f->CheckDriveLetterInUse(c), 0u);
    EXPECT_EQ(f->GetAdjustFlag(), 0);
    EXPECT_EQ(f->GetAdjustMode(), 0u);
    EXPECT_EQ(f->SetAdjustMode(7), 0u);
    EXPECT_EQ(f->GetAdjustMode(), 7u);
    // Every slot that needs a layout object.
    EXPECT_EQ(QMErrorNumber(f->CheckPartitionPosition(&rec)), 805u);
    EXPECT_EQ(QMErrorNumber(f->ModifyPartition(&rec)), 805u);
    EXPECT_EQ(QMErrorNumber(f->GetFirstAdjustPartition(&rec)), 805u);
    EXPECT_EQ(QMErrorNumber(f->GetNextAdjustPartition(&rec)), 805u);
    EXPECT_EQ(QMErrorNumber(f->GetFreeSpaceInfo(&rec)), 805u);
    EXPECT_EQ(QMErrorNumber(f->GetPartitionAdjustInfo(&rec, &lo, &hi)), 805u);
    EXPECT_EQ(QMErrorNumber(f->GetAdjustPartition(&rec, &lo, &hi)), 805u);
    EXPECT_EQ(QMErrorNumber(f->SetPartitionActive(&rec, 1)), 805u);
    EXPECT_EQ(QMErrorNumber(f->GetAdjustPartitionList(nullptr, &n)), 805u);
    EXPECT_EQ(QMErrorNumber(f->GetAdjustPartitionList(nullptr, nullptr)), 805u);
    // Without a layout this slot answers 581, unlike its neighbours with 805. Once a corrector
    // exists the same call gives 0, as the edit test shows.
    EXPECT_EQ(QMErrorNumber(f->ResetPartitionMark(-1)), 581u);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(f->IsOptionalCloneOptionAvailable(), 0u);
    // Slot 2 is the interface's own.
    IUIDiskAdjust* pAdjust = f.get();
    EXPECT_EQ(pAdjust->AdjustReserved2(nullptr, 0), 0u);
}

TEST_F(DiskAdjust, AWholeDiskLayoutIsWalkedWithItsFreeRegions) {
    Machine(kDisks);
    auto f = Chosen(0, 1);
    // An empty list means every partition of the source disk. ApplyAdjustForPartitions below and a
    // filled list elsewhere narrow the choice.
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    EXPECT_TRUE(Logged(3, "[Conductor] AdjustDisk success"));
    // The line with "err" is written on success too, with the result 0x0, so finding it in a log
    // is no sign of a failure.
    EXPECT_TRUE(Logged(3, "[Conductor] AdjustDisk err nRslt = 0x0"));
    // 69 is the character code of E, the letter that disk 1's only partition has in kDisks.
    EXPECT_TRUE(Logged(3, "[Conductor] Destination disk pt[0] , nDriver = 69"));
    const auto steps = Walk(*f);
    ASSERT_GE(steps.size(), 3u);
    // 797 is the regular end of the walk. The same number also answers an edit that names a
    // partition the layout does not hold.
    EXPECT_EQ(steps.back().code, 797u) << "the walk ends";
    const auto parts = Partitions(*f);
    ASSERT_EQ(parts.size(), 2u);
    UINT64 end = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const _UI_PARTITION_INFO& r = parts[i].rec;
        EXPECT_EQ(+r.cDiskNo, 1) << "every partition is on the destination";
        EXPECT_EQ(+r.cPartNo, i);
        EXPECT_GE(+r.u64StartSector, end) << "in order, without overlap";
        // Starts are in sectors and sizes in bytes, so the size is divided by the destination's
        // 512 bytes per sector before the two are added.
        end = r.u64StartSector + r.u64TotalBytes / 512;
    }
    EXPECT_LE(end, 8000000u);
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const Step& s) {
        return s.code == 781;
    })) << "the room left shows as a free region";
    // Slot 8 answers 0 for the free region it converts.
    _UI_PARTITION_INFO free{};
    EXPECT_EQ(f->GetFreeSpaceInfo(&free), 0u);
    EXPECT_EQ(+free.cAllocated, 0);

    // Slot 3: only the partitions named.
    const DWORD one[] = {1};
    ASSERT_EQ(f->ApplyAdjustForPartitions(one, 1), 0u);
    const auto only = Partitions(*f);
    ASSERT_EQ(only.size(), 1u);
    // The chosen partition keeps its source number 1 and is not renumbered to 0, so callers must
    // go by cPartNo and not by position in the walk.
    EXPECT_EQ(+only[0].rec.cPartNo, 1);
    EXPECT_EQ(QMErrorNumber(f->ApplyAdjustForPartitions(nullptr, 2)), 581u);
}

TEST_F(DiskAdjust, AFailedAdjustmentKeepsThePreviousCorrectorOnly) {
    Machine(kDisks);
    auto f = Chosen(0, 1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    // This record is taken while the layout still exists. After the failed call the walk can no
    // longer supply one for the corrector check.
    const auto before = Partitions(*f);
    ASSERT_FALSE(before.empty());
    f->SetDestDisk(9);  // a disk the back end does not know
    // A failed run drops the layout but leaves the corrector of the last good run. The two are
    // therefore not always present together: the walk answers 805 while a position check still
    // gives 0.
    EXPECT_NE(QMErrorNumber(f->ApplyAdjust({})), 0u);
    EXPECT_FALSE(f->HasLayout());
    EXPECT_TRUE(f->HasCorrector());
    _UI_PARTITION_INFO rec = before[0].rec;
    EXPECT_EQ(QMErrorNumber(f->GetFirstAdjustPartition(&rec)), 805u);
    EXPECT_EQ(f->CheckPartitionPosition(&rec), 0u) << "the corrector still answers";
    // A source disk without partitions is no layout.
    f->SetDestDisk(1);
    auto g = Chosen(2, 1);
    EXPECT_NE(QMErrorNumber(g->ApplyAdjust({})), 0u);
    EXPECT_FALSE(g->HasLayout());
    // This object never had a successful run, so there is no earlier corrector to keep.
    EXPECT_FALSE(g->HasCorrector());
    EXPECT_TRUE(Logged(3, "[Conductor] AdjustDisk err nRslt = 0x"));
}

TEST_F(DiskAdjust, EditsAreCheckedAgainstTheCorrectorAndStoredByModify) {
    Machine(kDisks);
    auto f = Chosen(0, 1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    const auto parts = Partitions(*f);
    ASSERT_EQ(parts.size(), 2u);
    const _UI_PARTITION_INFO second = parts[1].rec;

    // A totalBytes of 0 stands for "unchanged", so the size 0 case is written as -1 and turned
    // into 0 in the loop. Likewise a start of -1 becomes the all-ones value, and -2 leaves the
    // start alone.
    struct Case {
        const char* what;
        INT64 totalBytes;  // 0: unchanged
        INT64 start;       // -2: unchanged
        DWORD sbs;
        BYTE part;
        DWORD expected;
    } cases[] = {
        {"unchanged", 0, -2, 0, 1, 0},
        {"grown", 512LL * 1500000, -2, 0, 1, 0},
        {"size 0", -1, -2, 0, 1, 581},
        {"negative start", 0, -1, 0, 1, 581},
        {"not in the layout", 0, -2, 0, 9, 797},
        {"resized while the object copies sector by sector", 512LL * 1500000, -2, 1, 1, 815},
        {"a partition copied sector by sector resized", 512LL * 300000, -2, 0, 0, 815},
    };
    for (const auto& c : cases) {
        // The last row takes the first partition, the one without state9 in kDisks. Growing it
        // from 200000 to 300000 sectors is refused with 815 even though the object's own switch is
        // off.
        _UI_PARTITION_INFO r = c.part == 0 ? parts[0].rec : second;
        if (c.totalBytes > 0) r.u64TotalBytes = static_cast<UINT64>(c.totalBytes);
        if (c.totalBytes < 0) r.u64TotalBytes = 0;
        if (c.start == -1) r.u64StartSector = ~UINT64(0);
        r.cPartNo = c.part;
        // The object is shared by all cases, so the switch is set before each check and cannot
        // carry over from the row before.
        f->SetSectorBySector(c.sbs);
        EXPECT_EQ(QMErrorNumber(f->CheckPartitionPosition(&r)), c.expected) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(+r.cPartNo, c.part) << c.what;
            EXPECT_GE(+r.u64StartSector, +parts[0].rec.u64StartSector) << c.what;
        }
    }
    // The table's last rows leave no guarantee about the switch. It has to be off here, because
    // resizing while it is on gives 815 and the edit stored below would be refused.
    f->SetSectorBySector(0);
    EXPECT_TRUE(Logged(3, "[Conductor] Check pt position , start = "));
    EXPECT_TRUE(Logged(3, "[Conductor] Check pt final position , start = "));

    // The check changes nothing; slot 5 stores the edit.
    EXPECT_EQ(+Partitions(*f)[1].rec.u64TotalBytes, +second.u64TotalBytes);
    _UI_PARTITION_INFO grown = second;
    grown.u64TotalBytes = 512ULL * 1500000;
    // The check runs first on the same record, since it may correct the start and size in place.
    // ModifyPartition then stores the record as checked.
    ASSERT_EQ(f->CheckPartitionPosition(&grown), 0u);
    ASSERT_EQ(f->ModifyPartition(&grown), 0u);
    EXPECT_TRUE(Logged(3, "[Conductor] ModifyPartition total = "));
    EXPECT_EQ(+Partitions(*f)[1].rec.u64TotalBytes, +grown.u64TotalBytes);
    _UI_PARTITION_INFO unknown = second;
    unknown.cPartNo = 9;
    EXPECT_EQ(QMErrorNumber(f->ModifyPartition(&unknown)), 797u);
    EXPECT_EQ(QMErrorNumber(f->ModifyPartition(nullptr)), 581u);
    // With a corrector in place the reset succeeds, where a fresh object answered 581.
    EXPECT_EQ(f->ResetPartitionMark(-1), 0u);
}

TEST_F(DiskAdjust, ActiveCanBeClearedButSettingItNeedsAPlacement) {
    Machine(kDisks);
    auto f = Chosen(0, 1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    // The record is a copy out of the walk. Changing the active state through the slot shows up
    // only in a new walk, which is why the partitions are read again below.
    _UI_PARTITION_INFO first = Partitions(*f)[0].rec;
    ASSERT_EQ(first.cPartNo, 0);
    ASSERT_NE(first.dwState0, 0u) << "the source's active partition";
    ASSERT_EQ(f->SetPartitionActive(&first, 0), 0u);
    EXPECT_EQ(+Partitions(*f)[0].rec.dwState0, 0u);
    // Setting the partition active again gives 805 although a whole-disk layout exists. The layout
    // alone is enough for clearing the state but not for setting it.
    EXPECT_EQ(QMErrorNumber(f->SetPartitionActive(&first, 1)), 805u);
    first.cPartNo = 9;
    EXPECT_EQ(QMErrorNumber(f->SetPartitionActive(&first, 0)), 797u);
}

TEST_F(DiskAdjust, PartitionStylesOfTheDestination) {
    Machine(kDisks);
    // An MBR source onto a GPT disk: slot 19 sets the conversion flag and the
    // next layout is MBR.
    auto f = Chosen(0, 2);
    // The check must come before ApplyAdjust, as the flag it sets decides the style of the next
    // layout. The second object skips it and gets GPT from the same pair of disks.
    f->CheckDestDiskInfo();
    EXPECT_EQ(f->GetAdjustFlag(), 1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    for (const auto& s : Partitions(*f)) EXPECT_EQ(+s.rec.cGpt, 0);
    // Without the flag the same pair is laid out GPT.
    auto g = Chosen(0, 2);
    ASSERT_EQ(g->ApplyAdjust({}), 0u);
    for (const auto& s : Partitions(*g)) EXPECT_EQ(+s.rec.cGpt, 1);
    // Option byte 3 asks for MBR too.
    g->SetOptionByte3(1);
    ASSERT_EQ(g->ApplyAdjust({}), 0u);
    // The same object was laid out as GPT just above, so a new run replaces the earlier layout and
    // takes the option changed in between.
    for (const auto& s : Partitions(*g)) EXPECT_EQ(+s.rec.cGpt, 0);
    // A GPT source onto a disk without a partition style gives it GPT.
    auto h = Chosen(5, 6);
    h->CheckDestDiskInfo();
    EXPECT_EQ(h->GetAdjustFlag(), 0) << "a GPT source keeps its style";
    ASSERT_EQ(h->ApplyAdjust({}), 0u);
    const auto parts = Partitions(*h);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(+parts[0].rec.cGpt, 1);
    // The flag is for whole disks only.
    auto k = Chosen(0, 2);
    // The mode is set before the check, because the check reads it. This is the disk pair that
    // gave flag 1 in whole-disk mode.
    k->SetOpMode(DISK_OP_MODE_PARTITION);
    k->CheckDestDiskInfo();
    EXPECT_EQ(k->GetAdjustFlag(), 0);
}

TEST_F(DiskAdjust, AnotherSectorSizeIsLaidOutInTheDestinationsSectors) {
    Machine(kDisks);
    auto f = Chosen(0, 4);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    const auto parts = Partitions(*f);
    ASSERT_EQ(parts.size(), 2u);
    for (const auto& s : parts) {
        EXPECT_EQ(+s.rec.dwBytesPerSector, 4096u);
        // The size in bytes is divided by 4096 here, not by 512, to get the end in the
        // destination's own sectors.
        EXPECT_LE(s.rec.u64StartSector + s.rec.u64TotalBytes / 4096, 8000000u);
    }
    // Sizes in bytes survive the change of unit (at least the source's).
    EXPECT_GE(+parts[1].rec.u64TotalBytes, 512ULL * 300000);
}

TEST_F(DiskAdjust, TheOptionalCloneOptionNeedsASystemOntoAUsbDisk) {
    Machine(kDisks);
    struct Case {
        DWORD dest;
        DWORD expected;
    } cases[] = {{3, 1}, {2, 0}};
    for (const auto& c : cases) {
        auto f = Chosen(0, c.dest);
        // The option depends on what the layout holds, so it stays 0 until a layout has been made,
        // even for the pair that later gives 1.
        EXPECT_EQ(f->IsOptionalCloneOptionAvailable(), 0u) << "no layout yet";
        ASSERT_EQ(f->ApplyAdjust({}), 0u);
        EXPECT_EQ(f->IsOptionalCloneOptionAvailable(), c.expected) << c.dest;
    }
    // Without the boot and system partitions in the layout.
    auto g = Chosen(0, 3);
    // Only partition 1 is laid out. The flags system and boot are on partition 0, so the USB
    // destination alone is not enough for the option.
    ASSERT_EQ(g->ApplyAdjust({1}), 0u);
    EXPECT_EQ(g->IsOptionalCloneOptionAvailable(), 0u);
}

TEST_F(DiskAdjust, AGptRecordGetsItsDisksIdentifier) {
    Machine(kDisks);
    // The destination is disk 1, yet the identifier expected is that of disk 5. It follows from
    // the record passed in, not from the chosen destination.
    auto f = Chosen(5, 1);
    _PT_INFO disk5{};
    ASSERT_TRUE(QMSucceeded(f->GetDiskAgent()->GetPartitionInfo(5, 0, &disk5)));
    _PT_INFO in = disk5, out{};
    // The identifier is wiped in the input, so a plain copy of the record could not pass the
    // comparison below.
    std::memset(&in.id.diskGuid, 0, sizeof in.id.diskGuid);
    EXPECT_EQ(f->FillDynamicDiskGuid(&in, &out), 0u);
    EXPECT_EQ(std::memcmp(&out.id.diskGuid, &disk5.id.diskGuid, sizeof(GUID)), 0);
    // An MBR record is only copied; a null input does nothing.
    _PT_INFO mbr = in;
    // Clearing this flag is what makes the record count as MBR. The output must then equal the
    // input in full, wiped identifier included.
    mbr.wFlags2 &= ~PT_FLAG2_GPT;
    EXPECT_EQ(f->FillDynamicDiskGuid(&mbr, &out), 0u);
    EXPECT_EQ(std::memcmp(&out, &mbr, sizeof mbr), 0);
    EXPECT_EQ(f->FillDynamicDiskGuid(nullptr, &out), 0u);
}

}  // namespace

namespace {

// Partition mode: disk 0's D: into the free region of disk 1.
class DiskAdjustPartition : public DiskAdjust {
protected:
    // Builds the partition-mode object: both records are read through the agent, then source and
    // destination are selected. The bound of 781 lets a free region through as destination, since
    // it is reported with that number and a filled record.
    FeaturePtr<CTestAdjust> Placed(DWORD srcDisk, DWORD srcPart, DWORD destDisk, DWORD destEntry) {
        auto f = Make<CTestAdjust>();
        EXPECT_EQ(f->CreateDiskAgent(), 0u);
        _UI_PARTITION_INFO src{}, dst{};
        EXPECT_LE(QMErrorNumber(
                      f->GetPartitionInfo(srcDisk, srcPart, &src, QM_VERSION_STAMP, 0, nullptr)),
                  781u);
        EXPECT_LE(QMErrorNumber(
                      f->GetPartitionInfo(destDisk, destEntry, &dst, QM_VERSION_STAMP, 0, nullptr)),
                  781u);
        EXPECT_EQ(f->SelectPartition(&src), 0u);
        EXPECT_EQ(f->SaveSelectDestPartition(&dst), 0u);
        return f;
    }
};

TEST_F(DiskAdjustPartition, ASourcePartitionIsPlacedIntoTheChosenRegion) {
    Machine(kDisks);
    // Entry 1 of disk 1 is the free region behind E:, counted from 0, and source partition 1 is
    // D:.
    auto f = Placed(0, 1, 1, 1);
    ASSERT_EQ(f->ApplyAdjust({}), 0u);
    _UI_PARTITION_INFO dest{};
    ASSERT_EQ(f->GetDestPartition(&dest), 0u);
    _UI_PARTITION_INFO rec = dest;
    UINT64 lo = 0, hi = 0;
    // The record goes in as the chosen region and comes back as the placed partition, with the
    // lowest and highest start in lo and hi.
    ASSERT_EQ(f->GetPartitionAdjustInfo(&rec, &lo, &hi), 0u);
    EXPECT_EQ(+rec.cDiskNo, 1);
    EXPECT_EQ(+rec.cPartNo, +dest.cPartNo);
    EXPECT_LE(lo, hi);
    EXPECT_EQ(+rec.u64StartSector, lo) << "placed at the lowest start";
    EXPECT_GE(+rec.u64TotalBytes, 512ULL * 300000) << "room for the data";
    EXPECT_EQ(+rec.dwState5, 0u) << "a plain NTFS partition is copied by its data";
    EXPECT_TRUE(Logged(1, "[Conductor] UIDiskAdjust PT adjust nMinPos = "));

    // An empty record is enough for this call. It returns the placement already made, so its range
    // and start must match those above.
    _UI_PARTITION_INFO again{};
    UINT64 lo2 = 0, hi2 = 0;
    ASSERT_EQ(f->GetAdjustPartition(&again, &lo2, &hi2), 0u);
    EXPECT_EQ(lo2, lo);
    EXPECT_EQ(hi2, hi);
    EXPECT_EQ(+again.u64StartSector, +rec.u64StartSector);

    // The destination as a list: a null array or a short one gets the length only.
    DWORD n = 0;
    ASSERT_EQ(f->GetAdjustPartitionList(nullptr, &n), 0u);
    ASSERT_GE(n, 2u);
    std::vector<_UI_PARTITION_INFO> list(n);
    // A length of 1 is too short for the list. The call still answers 0 but writes only the needed
    // length, so callers must compare the length and not rely on the code.
    DWORD small = 1;
    ASSERT_EQ(f->GetAdjustPartitionList(list.data(), &small), 0u);
    EXPECT_EQ(small, n);
    // Every real entry would carry disk 1, so a 0 here means that the zeroed array was left alone.
    EXPECT_EQ(+list[0].cDiskNo, 0) << "nothing written";
    ASSERT_EQ(f->GetAdjustPartitionList(list.data(), &n), 0u);
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const _UI_PARTITION_INFO& p) {
        return p.cAllocated && p.u64StartSector == rec.u64StartSector;
    }));

    // The kind and active slots of the multi-disk task.
    DWORD choices = 9, kind = 9, active = 9;
    ASSERT_EQ(f->GetPartitionKindChoices(&choices), 0u);
    EXPECT_NE(choices & PT_KIND_PRIMARY, 0u);
    ASSERT_EQ(f->GetPartitionKind(&kind), 0u);
    EXPECT_NE(kind, 0u) << "set when it was unset";
    // Making the partition logical takes away the active choice: the query answers NEVER and
    // setting it is refused with 1. The order matters, as the kind has to be logical before the
    // choice is read.
    EXPECT_EQ(f->SetPartitionKind(PT_KIND_LOGICAL), 0u);
    ASSERT_EQ(f->GetActiveChoice(&active), 0u);
    EXPECT_EQ(active, ACTIVE_CHOICE_NEVER) << "not primary";
    EXPECT_EQ(QMErrorNumber(f->SetActiveChoice(ACTIVE_CHOICE_ACTIVE)), 1u);
    EXPECT_EQ(f->SetPartitionKind(PT_KIND_PRIMARY), 0u);
    // The partition is primary again by now, so this refusal is about the value 3 itself and not
    // about the kind.
    EXPECT_EQ(QMErrorNumber(f->SetActiveChoice(3)), 1u);
}

TEST_F(DiskAdjustPartition, SmallPartitionsAreCopiedSectorBySector) {
    Machine(R"(
disk 0 mbr sectors=4000000
part sectors=30000 fs=ntfs used=100 letter=C hidden=0 flags=state9
part sectors=100000 fs=ntfs used=99000 letter=D hidden=0 flags=state9
part sectors=100000 fs=ntfs used=100 letter=F hidden=0
free sectors=rest
disk 1 mbr sectors=8000000
free sectors=rest
)");
    // Partition 0 has 30000 sectors, under the limit of 40960, which is 20 MiB at 512 bytes.
    // Partition 1 is 99000 of 100000 used, or 99 %. Partition 2 is nearly empty but lacks state9.
    struct Case {
        DWORD part;
        DWORD expected;  // the record's mark
        const char* what;
    } cases[] = {{0, 1, "below 40960 sectors"},
                 {1, 0, "at least 95 % used: the mark is not set"},
                 {2, 1, "not placeable by its used size"}};
    for (const auto& c : cases) {
        auto f = Placed(0, c.part, 1, 0);
        ASSERT_EQ(f->ApplyAdjust({}), 0u) << c.what;
        _UI_PARTITION_INFO rec{};
        ASSERT_EQ(f->GetDestPartition(&rec), 0u);
        UINT64 lo = 0, hi = 0;
        ASSERT_EQ(f->GetPartitionAdjustInfo(&rec, &lo, &hi), 0u) << c.what;
        EXPECT_EQ(+rec.dwState5, c.expected) << c.what;
        // The size stays that of the source in all three cases, also for the one whose mark is 0:
        // 30000 or 100000 sectors times 512.
        EXPECT_EQ(+rec.u64TotalBytes, (c.part ? 100000ULL : 30000ULL) * 512) << c.what;
    }
}

TEST_F(DiskAdjustPartition, APartitionShrinksTowardsItsDataInASmallerRegion) {
    Machine(R"(
disk 0 mbr sectors=4000000
part sectors=100000 fs=ntfs used=90000 hidden=0 flags=state9
part sectors=100000 fs=ntfs used=96000 hidden=0 flags=state9
free sectors=rest
disk 1 mbr sectors=8000000
free sectors=97000
part sectors=400000 fs=ntfs used=1000 hidden=0
free sectors=rest
)");
    // The region has 97000 sectors and both sources have 100000. The first uses 90 % and can
    // shrink to fit. The second uses 96 %, over the 95 % line, and is refused although its 96000
    // used sectors are fewer than 97000.
    for (DWORD part : {0u, 1u}) {
        auto f = Placed(0, part, 1, 0);
        // The run succeeds for both partitions. That the second does not fit comes out only when
        // its placement is asked for, so callers must check that second code as well.
        ASSERT_EQ(f->ApplyAdjust({}), 0u);
        _UI_PARTITION_INFO rec{};
        ASSERT_EQ(f->GetDestPartition(&rec), 0u);
        UINT64 lo = 0, hi = 0;
        const DWORD code = f->GetPartitionAdjustInfo(&rec, &lo, &hi);
        if (part == 0) {
            EXPECT_EQ(code, 0u) << "shrunk towards its data";
            EXPECT_LT(+rec.u64TotalBytes, 100000ULL * 512);
        } else {
            EXPECT_NE(QMErrorNumber(code), 0u) << "its data does not fit";
        }
    }
}

TEST_F(DiskAdjustPartition, AnEmptySelectionIsRefused) {
    Machine(kDisks);
    auto f = Placed(0, 1, 1, 1);
    // The selection is cleared after a complete set-up, so the 797 comes from the missing source
    // and not from a missing destination.
    f->ClearSelection();
    EXPECT_EQ(QMErrorNumber(f->ApplyAdjust({})), 797u);
    _UI_PARTITION_INFO rec{};
    UINT64 lo = 0, hi = 0;
    EXPECT_EQ(QMErrorNumber(f->GetPartitionAdjustInfo(&rec, &lo, &hi)), 805u);
}

}  // namespace

namespace {

// The system is split over two partitions here, one flagged system and one boot, with 50000 +
// 300000 = 350000 used sectors together. Disk 3 has only 300000 sectors, and disk 2 already holds
// the four primary entries an MBR table has room for.
constexpr char kSystemDisks[] = R"(
disk 0 mbr sectors=4000000
part sectors=200000 fs=ntfs used=50000 hidden=0 flags=system,state0,state9
part sectors=1000000 fs=ntfs used=300000 letter=C hidden=0 flags=boot,active,state9
free sectors=rest
disk 1 mbr sectors=8000000
free sectors=rest
disk 2 mbr sectors=8000000
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
part sectors=100000 fs=ntfs used=10 hidden=0
free sectors=rest
disk 3 mbr sectors=300000
free sectors=rest
disk 4 mbr sectors=8000000 flags=readonly
free sectors=rest
)";

TEST_F(DiskAdjust, TheSystemIsFittedOntoADestinationWithSlotsAndRoomLeft) {
    // A fit that fails leaves "MINIDESTDISKSIZE" set for the process.
    ScopedEnvironment environment;
    Machine(kSystemDisks);
    auto f = Make<CTestAdjust>();
    ASSERT_EQ(f->CreateDiskAgent(), 0u);
    // The argument 0 asks for the ordinary fit. The second object passes 1 for a migration, which
    // changes both the slot rule and what is kept afterwards.
    f->InitSystemSourceEx(0);
    ASSERT_EQ(f->IsSystemMode(), 1u);
    struct Case {
        DWORD disk;
        DWORD expected;
        const char* what;
    } cases[] = {
        {1, 0, "an empty disk"},
        {2, 817, "four primary partitions leave no slot"},
        {3, 2421, "too small for the system's data"},
        {4, 820, "refused by the disk filter"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QMErrorNumber(f->IsSuitForSystem(c.disk)), c.expected) << c.what;
        DWORD d = 0;
        // The disk is recorded as destination even when it is refused, so a caller that gets an
        // error still finds that disk chosen.
        ASSERT_EQ(f->GetDestDisk(&d), 0u);
        EXPECT_EQ(d, c.disk) << c.what;
    }
    EXPECT_TRUE(Logged(3, "[Conductor] AdjustSystem err nRslt = 0x0"));
    // The fit of the empty disk: only the corrector stays.
    ASSERT_EQ(f->IsSuitForSystem(1), 0u);
    EXPECT_FALSE(f->HasLayout());
    EXPECT_TRUE(f->HasCorrector());
    // Flagged as a migration, the slot rule is not applied and the layout stays.
    auto g = Make<CTestAdjust>();
    ASSERT_EQ(g->CreateDiskAgent(), 0u);
    g->InitSystemSourceEx(1);
    // Only 817 is ruled out here. The migration may still be refused on this disk for another
    // reason.
    EXPECT_NE(QMErrorNumber(g->IsSuitForSystem(2)), 817u);
    ASSERT_EQ(g->IsSuitForSystem(1), 0u);
    EXPECT_TRUE(g->HasLayout());
}

}  // namespace
