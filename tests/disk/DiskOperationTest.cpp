// The disk operation level on feature classes of the tests' own (common
// mixin, disk-list mixin, selection level, this level), with the switches of
// the clone object and with a restore setting (the source may be the
// destination, a letter check that refuses 'R', the system source read
// through GUI records), over the simulated back end's disks.
#include <cstring>
#include <string>
#include <vector>

#include "CodeLogLines.h"
#include "DiskFeatureFixture.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/CUIDiskOperationImpl.h"

namespace {

using namespace disk_test;

// Joins the three interfaces into one type, because the stacked templates below end in a single
// base class given as their innermost parameter. The tests can then reach every level's slots on
// one object.
class ITestDiskOperationFeature : public IUICommon, public IUIDiskInfo, public IUIDiskOperation {
public:
    static constexpr DWORD kTypeId = 64;
};

// The restore setting's letter check: the letter of the image's own drive.
struct RefuseLetterR {
    // The second parameter is unnamed and unused, so the answer depends on the letter alone and
    // not on the state of the object that asks.
    template <class Owner>
    RefuseLetterR(BYTE cLetter, Owner&) : c(cLetter) {}
    // A non-zero code refuses the entry and 0 lets it pass. The tests below see the refusal of 'R'
    // as error number 120.
    DWORD Check() const { return c == 'R' ? QM_ERROR(QMERR_DESTINATION_ON_SOURCE) : 0; }
    BYTE c;
};
// These differ from the clone's switches in ways the tests can observe: disk 0 as both source and
// destination gives 787 on the clone and 0 here, and a drive letter can refuse a destination.
struct TestRestoreSwitches {
    static constexpr bool kRefuseSourceAsDestination = false;
    using DestLetterCheck = RefuseLetterR;
    static constexpr bool kSystemSourceThroughUIRecords = true;
    using InnerDisk = CInnerVDisk;
};

// Stacks the levels from the common mixin up to the operation level, with the switches as the only
// thing that varies. The accessors open protected members to the tests; they need "this->" because
// the base depends on the template parameter, and an unqualified name would not be looked up
// there.
template <class Switches>
class CTestDiskOperation
    : public CUIDiskOperationImpl<
          CUIBackupDiskOperationImpl<CUIDiskInfoImpl<CUICommonImpl<ITestDiskOperationFeature>>,
                                     true>,
          Switches> {
public:
    DWORD GetType() override { return ITestDiskOperationFeature::kTypeId; }
    // Answers from the public field below, so a test can change the restore option between two
    // calls on the same object.
    DWORD GetRestoreOption() override { return dwRestoreOption; }
    DWORD Mode() const { return this->m_dwOperationMode; }
    DWORD SystemValue(int i) const { return this->m_dwSystemSource[i]; }
    // Writes the member directly with no check or side effect. The partition checks read it when a
    // destination is selected, so it has to be set before that call.
    void SetWholeDestination(DWORD v) { this->m_dwWholeDestination = v; }
    BYTE RegionOption() const { return this->m_cRegionOption; }
    // Any index other than 2 or 3 gives byte 1, so a wrong index does not fail but reads the first
    // byte.
    BYTE OptionByte(int i) const {
        return i == 2 ? this->m_cOptionByte2 : i == 3 ? this->m_cOptionByte3 : this->m_cOptionByte1;
    }
    DWORD dwRestoreOption = 0;
};
using CClone = CTestDiskOperation<CloneDiskOperationSwitches>;
using CRestore = CTestDiskOperation<TestRestoreSwitches>;

class DiskOperation : public DiskFeatureTest {
protected:
    // The log must exist before it is cleared, hence the fatal assertion. Clearing it keeps lines
    // written during the fixture's own set-up from satisfying a later Logged check.
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_NE(Log(), nullptr);
        Log()->Clear();
    }
    // An object whose agent exists, as after the GUI's first disk query.
    template <class C = CClone>
    FeaturePtr<C> Ready() {
        auto f = Make<C>();
        // A non-fatal check is used because ASSERT macros return without a value and cannot be
        // used in a function that returns one. The object comes back even if the agent could not
        // be created.
        EXPECT_EQ(f->CreateDiskAgent(), 0u);
        return f;
    }
    // A new machine, with the live list as in a fresh process.
    void Machine(const std::string& text) {
        // The order matters: the old list is dropped first, then the new one is fetched, then the
        // machine text is loaded for it. Create feature objects after this call, as the tests do,
        // so that they work on the new list.
        CVirtualDisk::ResetForTests();
        list_ = CVirtualDisk::GetInstance(pack_);
        LoadMachine(text);
    }
    template <class C>
    _UI_PARTITION_INFO Part(C& f, DWORD disk, DWORD part) {
        // The record starts zeroed, so a failed query gives back zeros and not stack contents.
        _UI_PARTITION_INFO r{};
        // Numbers up to 781 are accepted, not just 0. A test that depends on a complete record
        // gets no guarantee from this helper beyond that bound.
        EXPECT_LE(QMErrorNumber(f.GetPartitionInfo(disk, part, &r, QM_VERSION_STAMP, 0, nullptr)),
                  781u);
        return r;
    }
    template <class C>
    DWORD DestDisk(C& f) {
        // The marker survives when GetDestDisk fails without writing, so a result of 0xEEEE means
        // that no destination disk has been stored yet.
        DWORD d = 0xEEEE;
        f.GetDestDisk(&d);
        return d;
    }
};

// An expected value meaning "some error, whichever": it is compared with a mapped result and never
// with a raw code.
constexpr DWORD kAnyError = 0xFFFFFFFF;

// Disk 0 is the usual source, with 50,000 + 300,000 used sectors. Disk 1 is larger than it, disk 2
// is smaller but still has room for the used data, and disk 3 is read-only, so each leads to a
// different path through the destination checks.
constexpr char kDisks[] = R"(
disk 0 mbr sectors=4000000
part sectors=200000 fs=ntfs used=50000 letter=C hidden=0 flags=system,active
part sectors=1000000 fs=ntfs used=300000 letter=D hidden=0
free sectors=rest
disk 1 mbr sectors=8000000
part sectors=400000 fs=ntfs used=1000 letter=E hidden=0
free sectors=rest
disk 2 mbr sectors=3000000
free sectors=rest
disk 3 mbr sectors=9000000 flags=readonly
free sectors=rest
)";

TEST_F(DiskOperation, ANewObjectHasNothingChosen) {
    auto f = Make<CClone>();
    // A value that is neither 0 nor a likely default, so the check after the two failed calls
    // shows that they left the output alone.
    DWORD d = 7;
    EXPECT_EQ(QMErrorNumber(f->GetSourceDisk(&d)), 782u);
    EXPECT_EQ(QMErrorNumber(f->GetDestDisk(&d)), 782u);
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(f->GetDestGeometryFlag(), 1u);
    EXPECT_EQ(f->IsSystemMode(), 0u);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_NONE);
    _UI_PARTITION_INFO p{};
    EXPECT_EQ(f->GetDestPartition(&p), 0u);
    // The call succeeds even though nothing is chosen; disk number 0xFF is what marks the record
    // as empty. The unary plus turns the byte into an int, so that a failure prints a number and
    // not a character.
    EXPECT_EQ(+p.cDiskNo, 0xFF);
    EXPECT_EQ(QMErrorNumber(f->GetDestPartition(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(f->GetSourceDisk(nullptr)), 581u);

    // Each setter gets a different value, so one that stored into a neighbour's field would be
    // caught.
    f->SetCloneOption(5);
    EXPECT_EQ(f->GetCloneOption(), 5u);
    f->SetOptionByte1(1);
    f->SetOptionByte2(2);
    f->SetOptionByte3(3);
    f->SetSystemOption(4);
    EXPECT_EQ(f->GetOptionByte1(), 1);
    EXPECT_EQ(f->OptionByte(2), 2);
    EXPECT_EQ(f->OptionByte(3), 3);
    // The value given to SetSystemOption ends up in the region option member, which is why this
    // accessor is the one to read.
    EXPECT_EQ(f->RegionOption(), 4);
    // The plain setter stores the number without any of the checks that SaveSelectDestDisk makes;
    // this object has not even had an agent created for it.
    f->SetDestDisk(9);
    ASSERT_EQ(f->GetDestDisk(&d), 0u);
    EXPECT_EQ(d, 9u);
    // The selection level's slots answer through this interface too.
    IUIDiskOperation* pOp = f.get();
    pOp->SetBackupValue(0);
    EXPECT_EQ(pOp->GetBackupValue(), 0u);
}

TEST_F(DiskOperation, DestinationDiskChecksOfTheCloneAndTheRestoreSetting) {
    Machine(kDisks);
    auto clone = Ready<CClone>();
    auto restore = Ready<CRestore>();
    // The source goes first, since the destination checks compare against it.
    ASSERT_EQ(clone->SaveSelectSourceDisk(0), 0u);
    ASSERT_EQ(restore->SaveSelectSourceDisk(0), 0u);
    EXPECT_EQ(clone->Mode(), DISK_OP_MODE_WHOLE_DISK);
    EXPECT_TRUE(Logged(3, "[Conductor] User select source disk = 0"));
    struct Case {
        DWORD disk;
        DWORD clone, restore;
    } cases[] = {
        {0, 787, 0},  // the source's own number: refused by the clone only
        {3, 820, 820}, {1, 0, 0},
        {2, 0, 0},     {9, kAnyError, kAnyError},  // a disk the back end does not know
    };
    // Maps any failure to kAnyError when the case asks for "some error". A code of 0 is not
    // mapped, so an unexpected success still fails the comparison.
    auto number = [](DWORD code, DWORD expected) {
        return expected == kAnyError && code ? kAnyError : QMErrorNumber(code);
    };
    // The order of the cases matters for the check after the loop: disk 2 passes and disk 9 is
    // then refused, so finding 2 at the end shows that a refused call does not replace the stored
    // destination.
    for (const auto& c : cases) {
        EXPECT_EQ(number(clone->SaveSelectDestDisk(c.disk, {}), c.clone), c.clone) << c.disk;
        EXPECT_EQ(number(restore->SaveSelectDestDisk(c.disk, {}), c.restore), c.restore) << c.disk;
    }
    EXPECT_EQ(DestDisk(*clone), 2u) << "the last that passed";
    DWORD s = 0;
    ASSERT_EQ(clone->GetSourceDisk(&s), 0u);
    EXPECT_EQ(s, 0u);
}

TEST_F(DiskOperation, PartitionModeMakesTheSelectedPartitionsDiskTheSource) {
    Machine(kDisks);
    auto f = Ready();
    const auto part = Part(*f, 1, 0);
    ASSERT_EQ(f->SelectPartition(&part), 0u);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_PARTITION);
    // Choosing a whole disk as destination while in partition mode takes the source disk from the
    // selected partition, here disk 1, and moves the object to whole-disk mode. No
    // SaveSelectSourceDisk call is needed.
    ASSERT_EQ(f->SaveSelectDestDisk(2, {}), 0u);
    DWORD s = 0;
    ASSERT_EQ(f->GetSourceDisk(&s), 0u);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_WHOLE_DISK);
    EXPECT_EQ(DestDisk(*f), 2u);
    // An empty selection in partition mode.
    auto g = Ready();
    ASSERT_EQ(g->SelectPartition(&part), 0u);
    // This empties the list but leaves the object in partition mode. With no record to take a disk
    // number from, the next call must fail and not fall back to some default source.
    g->ClearSelection();
    EXPECT_EQ(QMErrorNumber(g->SaveSelectDestDisk(2, {})), 581u);
}

TEST_F(DiskOperation, ALargerDestinationPassesWithoutTheDataTest) {
    Machine(kDisks);
    auto f = Ready();
    ASSERT_EQ(f->SaveSelectSourceDisk(0), 0u);
    ASSERT_EQ(f->SaveSelectDestDisk(1, {}), 0u);
    // Both selections return 0, so the missing log lines are the only sign that disk 1, with
    // 8,000,000 sectors against 4,000,000, skipped the data test. This has to be checked before
    // disk 2 is selected, because that call writes these very lines.
    EXPECT_FALSE(Logged(3, "User select dest disk"));
    EXPECT_FALSE(Logged(1, "source disk total sectors"));
    ASSERT_EQ(f->SaveSelectDestDisk(2, {}), 0u);
    EXPECT_TRUE(Logged(3, "[Conductor] User select dest disk = 2"));
    // Data: 50,000 + 300,000 used sectors; need = 357,000.
    EXPECT_TRUE(Logged(1, "source disk total sectors = 357000, dest disk total sectors = 3000000"));
}

// need = min(data x 1.02, data + 40 MiB in sectors) against the destination.
TEST_F(DiskOperation, DataTestNeedsTwoPercentOrFortyMebibytesMore) {
    // 40 MiB is 81,920 sectors of 512 bytes, so the two limits meet at 4,096,000 data sectors. For
    // 1,000,000 the two percent are less (1,020,000 against 1,081,920); for 10,000,000 the fixed
    // amount is less (10,081,920 against 10,200,000). A destination of exactly the needed size
    // passes and one sector less gives 788.
    struct Case {
        UINT64 data, destSectors;
        DWORD sectorBySector;
        DWORD result;
        const char* logged;
    } cases[] = {
        {1000000, 1020000, 0, 0, "source disk total sectors = 1020000"},
        {1000000, 1019999, 0, 788, nullptr},
        {10000000, 10081920, 0, 0, "source disk total sectors = 10081920"},
        {10000000, 10081919, 0, 788, nullptr},
        {1000000, 1019999, 1, 0, nullptr},  // sector by sector: no data test
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destSectors);
        // The source has 20,000,000 sectors, more than any destination in the table, so the size
        // comparison never lets a case pass before the data test is reached.
        Machine("disk 0 mbr sectors=20000000\npart sectors=12000000 fs=ntfs hidden=0 used=" +
                std::to_string(c.data) + "\nfree sectors=rest\ndisk 1 mbr sectors=" +
                std::to_string(c.destSectors) + "\nfree sectors=rest\n");
        // A line logged by the previous case must not satisfy the Logged check of this one.
        Log()->Clear();
        auto f = Ready();
        // The selection mode is read when the destination is chosen, so it is set first. With 1,
        // the same sizes that give 788 in the second case pass.
        f->SetSelectionMode(c.sectorBySector);
        ASSERT_EQ(f->SaveSelectSourceDisk(0), 0u);
        EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDisk(1, {})), c.result);
        if (c.logged) {
            EXPECT_TRUE(Logged(1, c.logged));
        }
    }
}

TEST_F(DiskOperation, TheListedPartitionsAloneCountForTheDataTest) {
    // Partition 1 holds 3,000,000 used sectors, partition 0 1,000: both
    // need 3,061,020 sectors, partition 0 alone 1,020.
    Machine(
        "disk 0 mbr sectors=20000000\n"
        "part sectors=100000 fs=ntfs used=1000 hidden=0\n"
        "part sectors=4000000 fs=ntfs used=3000000 hidden=0\nfree sectors=rest\n"
        "disk 1 mbr sectors=3050000\nfree sectors=rest\n");
    auto f = Ready();
    ASSERT_EQ(f->SaveSelectSourceDisk(0), 0u);
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDisk(1, {})), 788u);
    // The list holds partition numbers. With partition 0 alone, 1,000 used sectors need 1,020,
    // which fits easily on the disk that has just been refused for both partitions.
    const DWORD only0[] = {0};
    EXPECT_EQ(f->SaveSelectDestDiskList(1, only0, 1), 0u);
    // The count decides what a null list means: with a count of 1 it is a bad argument, with 0 it
    // stands for no restriction, so the full data is tested again and refused.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDiskList(1, nullptr, 1)), 581u);
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDiskList(1, nullptr, 0)), 788u) << "no list: all";
}

// The destination keeps room for the small partitions after the large ones
// have their used sectors; used sectors beyond the disk never wrap into room.
TEST_F(DiskOperation, PartitionSizeCheckNeverWraps) {
    Machine(
        "disk 0 mbr sectors=20000000\n"
        "part sectors=4000000 fs=ntfs used=3000000 hidden=0\n"
        "part sectors=100 fs=ntfs used=4 hidden=0\nfree sectors=rest\n"
        "disk 1 mbr sectors=2000000\nfree sectors=rest\n"
        "disk 2 mbr sectors=3000009\nfree sectors=rest\n"
        "disk 3 mbr sectors=3000007\nfree sectors=rest\n");
    auto f = Ready();
    // Takes both disk numbers as arguments and therefore works before any source is selected.
    // 2,000,000 - 3,000,000 in unsigned arithmetic would give a huge remainder and let the disk
    // pass.
    EXPECT_FALSE(f->IsAllPartitionSizeValid(0, 1));
    ASSERT_EQ(f->SaveSelectSourceDisk(0), 0u);
    // The data test would refuse this disk as well, since about 3,060,004 sectors are needed.
    // Getting 817 and not 788 shows that the partition size check reports first.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDisk(1, {})), 817u);
    EXPECT_TRUE(f->IsAllPartitionSizeValid(0, 2)) << "9 sectors left for one small partition";
    EXPECT_FALSE(f->IsAllPartitionSizeValid(0, 3)) << "7 sectors: less than a unit";
    EXPECT_FALSE(f->IsAllPartitionSizeValid(0, 9));
}

TEST_F(DiskOperation, SourceSizeOfZeroBytesPerSectorCountsAs512) {
    Machine(
        "disk 0 mbr sectors=4000000\npart sectors=1000 fs=ntfs used=10 hidden=0\n"
        "disk 1 mbr sectors=1000000\nfree sectors=rest\n"
        "disk 2 mbr sectors=4000000\nfree sectors=rest\n");
    // Patched after loading, because loading the text builds the disk records. Taken literally, 0
    // bytes per sector would make the source 0 bytes long and any destination large enough; with
    // 512 in its place disk 1 is correctly found smaller, and disk 2, of equal size, passes.
    Ctl()->Machine().disks[0].info.dwBytesPerSector = 0;
    auto f = Ready();
    EXPECT_FALSE(f->IsDestDiskNotSmaller(0, 1));
    EXPECT_TRUE(f->IsDestDiskNotSmaller(0, 2));
    EXPECT_FALSE(f->IsDestDiskNotSmaller(0, 9));
}

TEST_F(DiskOperation, DynamicSourceMustHaveOneSectorSize) {
    Machine(
        "disk 0 mbr sectors=4000000 flags=dynamic\n"
        "free sectors=1000\npart sectors=1000 fs=ntfs\npart sectors=1000 fs=ntfs bps=4096\n"
        "disk 1 mbr sectors=4000000 flags=dynamic\n"
        "free sectors=1000\npart sectors=1000 fs=ntfs\npart sectors=1000 fs=ntfs\n"
        "disk 2 mbr sectors=4000000 flags=bad\n");
    auto f = Ready();
    // The first region that is not free sets the sector size and the later ones must agree with
    // it: 512 followed by 4096 is refused with 6.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectSourceDisk(0)), 6u);
    EXPECT_EQ(f->SaveSelectSourceDisk(1), 0u) << "a free region in front is no reference";
    EXPECT_EQ(QMErrorNumber(f->SaveSelectSourceDisk(2)), 816u);
    // The refused disk 2 must not have replaced disk 1 as the source.
    DWORD s = 0;
    ASSERT_EQ(f->GetSourceDisk(&s), 0u);
    EXPECT_EQ(s, 1u);
    auto noAgent = Make<CClone>();
    EXPECT_EQ(QMErrorNumber(noAgent->SaveSelectSourceDisk(1)), 581u);
    EXPECT_EQ(QMErrorNumber(noAgent->SaveSelectDestDisk(1, {})), 581u);
}

// The placeholder takes the flags of partition 1 on disk 1. Free regions count in the numbering,
// so the two real partitions there are 1 and 3. The entries and the 2,048 sectors before them fill
// disk 1 (2,048 + 3 x 100,000 + 300,000 = 602,048), which leaves no free entry at its end.
constexpr char kPartitionDisks[] = R"(
disk 0 mbr sectors=4000000
part sectors=200000 fs=ntfs used=50000 letter=C hidden=0 flags=system,active
free sectors=rest
disk 1 mbr sectors=602048
free sectors=100000
part sectors=100000 fs=ntfs used=1000 letter=F hidden=0 %s
free sectors=100000
part sectors=300000 fs=ntfs used=1000 hidden=0
disk 2 mbr sectors=12048
part sectors=10000 fs=ntfs used=10 hidden=0
)";

std::string PartitionDisks(const std::string& flags, const std::string& disk1Flags = "") {
    char text[1024];
    // snprintf cuts the text at the buffer size without an error, so the template and its flags
    // must stay below 1,024 characters.
    std::snprintf(text, sizeof text, kPartitionDisks, flags.c_str());
    std::string s = text;
    // 25 is the length of the searched text. The search has to succeed: if the sector count in the
    // template changes and this copy does not, find returns npos and replace throws out_of_range.
    if (!disk1Flags.empty())
        s.replace(s.find("disk 1 mbr sectors=602048"), 25,
                  "disk 1 mbr sectors=602048 flags=" + disk1Flags);
    return s;
}

TEST_F(DiskOperation, DestinationPartitionChecksInOrder) {
    // Rows with several flags fix the order of the checks, because the first one that applies
    // gives the number: the state flags (843) win over read-only (820), and that wins over a
    // mounted vhd (844). Mounted without vhd is no obstacle by itself, read-only together with
    // offline passes, and a dynamic disk is refused only when the whole-destination value is set.
    struct Case {
        const char* flags;
        const char* diskFlags;
        DWORD whole;
        DWORD result;
    } cases[] = {
        {"flags=state6", "", 0, 843},
        {"flags=state7,readonly,vhd,mounted", "", 0, 843},
        {"flags=readonly,vhd,mounted", "", 0, 820},
        {"flags=readonly,offline", "", 0, 0},
        {"flags=vhd,mounted", "", 0, 844},
        {"flags=mounted,sbs", "", 0, 816},
        {"flags=sbs", "", 0, 816},
        {"", "dynamic", 1, 985},
        {"", "dynamic", 0, 0},
        {"", "", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flags) + " " + c.diskFlags);
        Machine(PartitionDisks(c.flags, c.diskFlags));
        auto f = Ready();
        f->SetWholeDestination(c.whole);
        const auto src = Part(*f, 0, 0);
        ASSERT_EQ(f->SelectPartition(&src), 0u);
        const auto dest = Part(*f, 1, 1);
        EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(&dest)), c.result);
        EXPECT_EQ(DestDisk(*f), 1u) << "set before the checks, kept after a failure";
        _UI_PARTITION_INFO got{};
        f->GetDestPartition(&got);
        // After a refusal the two getters disagree: the disk number is already the new one, while
        // the partition record is still empty. Code that needs to know whether a partition was
        // accepted has to look at the record.
        EXPECT_EQ(+got.cDiskNo, c.result ? 0xFF : 1);
    }
    EXPECT_TRUE(Logged(3, "[Conductor] SaveSelectDestPartition entry disk = 1 , pt = 1"));
}

TEST_F(DiskOperation, DestinationPartitionSizeAndIdentity) {
    Machine(PartitionDisks(""));
    auto f = Ready();
    const auto c = Part(*f, 0, 0);
    const auto tiny = Part(*f, 2, 0);
    auto zero = Part(*f, 1, 1);
    zero.u64TotalBytes = 0;
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(&c)), 782u) << "empty selection";
    // The selection is still empty here, so 581 in place of 782 shows that the pointer is checked
    // before the selection.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(nullptr)), 581u);
    ASSERT_EQ(f->SelectPartition(&c), 0u);
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(&zero)), 581u);
    EXPECT_EQ(DestDisk(*f), 0xEEEEu) << "unchanged before step 4";
    // 10,000 sectors cannot hold the 50,000 used sectors of the source.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(&tiny)), 789u);
    EXPECT_EQ(DestDisk(*f), 2u) << "kept after a failure from step 5 on";
    // Source and destination are the same partition. The refusal has its own number, and the
    // destination disk has already moved to 0 by then.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(&c)), 811u);
    EXPECT_EQ(DestDisk(*f), 0u);
    // Sector by sector, the whole source (200,000 sectors) must fit: it goes
    // into partition 1 with its two free neighbours (300,000), not into the
    // tiny one.
    f->SetSelectionMode(1);
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(&tiny)), 789u);
    const auto p1 = Part(*f, 1, 1);
    EXPECT_EQ(f->SaveSelectDestPartition(&p1), 0u);
    const auto p3 = Part(*f, 1, 3);
    EXPECT_EQ(f->SaveSelectDestPartition(&p3), 0u) << "300,000 + 100,000 free before";
    f->SetSelectionMode(0);
    // The excluded partition, by disk and start sector.
    _PT_INFO excluded{};
    ASSERT_EQ(f->GetPtInfo(1, 1, &excluded), 0u);
    f->SetExcludedPartition(&excluded);
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(&p1)), 819u);
    // Writing the whole disk would also overwrite the excluded partition on it, so the disk is
    // refused too, whereas partition 3 of the same disk stays available.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDisk(1, {})), 819u);
    EXPECT_EQ(f->SaveSelectDestPartition(&p3), 0u);
    // A null pointer lifts the exclusion, and the partition refused above passes again.
    f->SetExcludedPartition(nullptr);
    EXPECT_EQ(f->SaveSelectDestPartition(&p1), 0u);
    _UI_PARTITION_INFO got{};
    ASSERT_EQ(f->GetDestPartition(&got), 0u);
    EXPECT_EQ(+got.cPartNo, 1);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_PARTITION);
}

TEST_F(DiskOperation, RoomOfAPartitionCountsTheFreeEntriesBesideIt) {
    Machine(PartitionDisks(""));
    auto f = Ready();
    // The table is in sectors and the function answers in bytes: 300,000 sectors are 153,600,000
    // bytes. Only free entries directly beside a partition add to its room. An unknown disk or
    // partition, like a missing agent, gives 0, which a caller reads as no room.
    struct Case {
        DWORD disk, part;
        UINT64 sectors;
    } cases[] = {
        {1, 1, 300000},  // free, itself, free
        {1, 3, 400000},  // the last entry: itself and the free one before
        {1, 0, 100000},  // a free entry itself; its neighbour is a partition
        {2, 0, 10000},  {1, 9, 0}, {9, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f->GetPtCanUseSize(c.disk, c.part), c.sectors * 512) << c.disk << "/" << c.part;
    auto noAgent = Make<CClone>();
    EXPECT_EQ(noAgent->GetPtCanUseSize(1, 1), 0u);
}

// Disk 0's system source runs from sector 2,048 to 603,048 (100,000 + 500,000 + 1,000 sectors).
// Disk 1 is built around that range: its first entry ends at 63 + 1,985 = 2,048 and its second
// starts at 603,048. Disk 5, with 602,000 sectors, ends before the range does. Changing a size on
// disk 0 means adjusting these numbers.
constexpr char kSystemDisks[] = R"(
disk 0 mbr sectors=4000000
part sectors=100000 fs=ntfs used=1000 hidden=0 flags=active
part sectors=500000 fs=ntfs used=1000 letter=C hidden=0 flags=system
part sectors=1000 fs=ntfs used=10 hidden=0 extra=6,0
part sectors=1000 fs=ntfs used=10 hidden=0
free sectors=rest
disk 1 mbr sectors=4000000
part start=63 sectors=1985 fs=ntfs used=10 hidden=0
part start=603048 sectors=100000 fs=ntfs used=10 hidden=0
free sectors=rest
disk 2 mbr sectors=4000000
part sectors=50000 fs=ntfs used=10 hidden=0
free sectors=rest
disk 3 mbr sectors=4000000
free sectors=rest
disk 4 mbr sectors=500000 bps=4096
part sectors=1000 fs=ntfs used=10 hidden=0
disk 5 mbr sectors=602000
part sectors=1000 fs=ntfs used=10 hidden=0
disk 6 mbr sectors=4000000 flags=dynamic
part sectors=1000 fs=ntfs used=10 hidden=0 flags=system,active
)";

// Keeps the order of the list, since the tests check the order of the records as well as which
// ones are there.
std::vector<int> PartNumbers(const std::vector<_PT_INFO>& list) {
    std::vector<int> v;
    for (const auto& p : list) v.push_back(p.cPartNo);
    return v;
}

TEST_F(DiskOperation, SystemSourceListsTheSystemPartitionFirst) {
    Machine(kSystemDisks);
    auto clone = Ready<CClone>();
    auto restore = Ready<CRestore>();
    // The two objects are of different template instances, so the casts to the shared interface
    // give the loop's list one element type.
    for (auto* f : {static_cast<IUIDiskOperation*>(clone.get()),
                    static_cast<IUIDiskOperation*>(restore.get())})
        EXPECT_EQ(f->HasSystemSource(), 1u);
    std::vector<_PT_INFO> list;
    ASSERT_EQ(clone->GetSystemSource(list), 0u);
    // The boot volume, the system partition and a companion of the boot
    // volume's disk (kind 6), in disk order; the dynamic disk's system
    // partition stays out.
    EXPECT_EQ(PartNumbers(list), (std::vector<int>{0, 1, 2}));
    std::vector<_PT_INFO> viaUi;
    ASSERT_EQ(restore->GetSystemSource(viaUi), 0u);
    // The restore setting reads the source through the GUI records, and both ways must find the
    // same partitions in the same order.
    EXPECT_EQ(PartNumbers(viaUi), PartNumbers(list));

    // Two boot volumes: error 6 and an empty list.
    Machine(
        "disk 0 mbr sectors=4000000\npart sectors=1000 fs=ntfs flags=active\n"
        "part sectors=1000 fs=ntfs flags=system\npart sectors=1000 fs=ntfs flags=active\n");
    auto g = Ready();
    // Filled beforehand so that the check for an empty list proves that the failing call cleared
    // it.
    list.resize(3);
    EXPECT_EQ(QMErrorNumber(g->GetSystemSource(list)), 6u);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(g->HasSystemSource(), 0u);
    // When the system source cannot be read, switching the flag on changes neither the mode nor
    // the selection.
    g->SetSystemRecoveryFlag(1);
    EXPECT_EQ(g->GetSelectedCount(), 0u);
    EXPECT_EQ(g->Mode(), DISK_OP_MODE_NONE);
    EXPECT_TRUE(Logged(3, "[Conductor] SetSystemRecoveryFlag line : "));

    // Two records, the boot volume first on the disk: the system partition
    // comes first (the default machine).
    CVirtualDisk::ResetForTests();
    // Puts the simulated machine back to its default in place of loading a text. As in Machine,
    // the old list is dropped before this and the new one is fetched after it.
    Ctl()->Reset();
    list_ = CVirtualDisk::GetInstance(pack_);
    auto d = Ready();
    ASSERT_EQ(d->GetSystemSource(list), 0u);
    EXPECT_EQ(PartNumbers(list), (std::vector<int>{1, 0}));
}

TEST_F(DiskOperation, SystemSourceSlots) {
    Machine(kSystemDisks);
    auto f = Ready();
    // Reads the system source itself and puts its records into the selection, which is why three
    // partitions are selected without any SelectPartition call.
    f->SetSystemRecoveryFlag(1);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_SYSTEM);
    EXPECT_EQ(f->IsSystemMode(), 1u);
    ASSERT_EQ(f->GetSelectedCount(), 3u);
    _UI_PARTITION_INFO first{};
    ASSERT_EQ(f->GetSelectedPartition(&first, 0), 0u);
    EXPECT_EQ(+first.cPartNo, 0);
    EXPECT_EQ(f->SetSystemRecoveryFlagEx(1), 1u) << "three records on one disk";
    // Switching the flag off also empties the selection and does not bring back an earlier one.
    f->SetSystemRecoveryFlag(0);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_NONE);
    EXPECT_EQ(f->GetSelectedCount(), 0u);

    f->InitSystemSourceEx(7);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_SYSTEM);
    EXPECT_EQ(f->SystemValue(0), 7u);
    EXPECT_EQ(f->SystemValue(1), 0u);
    DWORD s = 9;
    ASSERT_EQ(f->GetSourceDisk(&s), 0u);
    EXPECT_EQ(s, 0u);
    // In system mode the destination disk's source is the first system record's.
    EXPECT_EQ(f->SaveSelectDestDisk(3, {}), 0u);
    EXPECT_EQ(DestDisk(*f), 3u);

    // An explicit list, the system partition on disk 2 and the boot on disk 0.
    std::vector<_UI_PARTITION_INFO> two{Part(*f, 2, 0), Part(*f, 0, 0)};
    f->InitSystemSource(two);
    EXPECT_EQ(f->SystemValue(0), 1u);
    EXPECT_EQ(f->SystemValue(1), 1u);
    ASSERT_EQ(f->GetSourceDisk(&s), 0u);
    EXPECT_EQ(s, 2u);
    EXPECT_EQ(f->SetSystemRecoveryFlagEx(1), 0u) << "two records on two disks";
    // An argument of 0 is answered with 1 even though the records still lie on two disks.
    EXPECT_EQ(f->SetSystemRecoveryFlagEx(0), 1u);
    // Returns to mode none first; otherwise the mode left by the calls above would hide what the
    // empty list does.
    f->SetSystemRecoveryFlag(0);
    f->InitSystemSource({});
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_NONE) << "an empty list changes nothing";
    EXPECT_TRUE(Logged(3, "[Conductor] InitSystemSource line : "));
}

TEST_F(DiskOperation, SystemSourceAtItsPlaceOnADestination) {
    Machine(kSystemDisks);
    auto f = Ready();
    struct Case {
        DWORD disk;
        DWORD suits;
        const char* why;
    } cases[] = {
        {1, 1, "entries end right before and start right after the source"},
        {2, 0, "an entry overlaps the boot volume and matches nothing"},
        {0, 1, "the source's own disk: every record matches itself"},
        {3, 1, "empty"},
        {4, 1, "another sector size"},
        {5, 0, "smaller than the source's end"},
        {9, 0, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(f->IsSuitForSystemRecovery(c.disk), c.suits) << c.why;
    // The clone refuses disk 2 in the table above. A non-zero restore option means the disk is
    // taken as a whole, so the entry that overlaps the boot volume no longer counts.
    auto restore = Ready<CRestore>();
    restore->dwRestoreOption = 1;
    EXPECT_EQ(restore->IsSuitForSystemRecovery(2), 1u) << "a restore option takes the disk whole";

    // An empty disk suits without the system source being read: this
    // machine has none.
    Machine(
        "disk 0 mbr sectors=4000000\npart sectors=1000 fs=ntfs flags=active\n"
        "part sectors=1000 fs=ntfs flags=active\n"
        "disk 1 mbr sectors=4000000\nfree sectors=rest\n"
        "disk 2 mbr sectors=4000000\npart sectors=1000 fs=ntfs\n");
    auto g = Ready();
    DWORD n = 0;
    ASSERT_EQ(g->GetDiskNum(&n, QM_VERSION_STAMP, 0, nullptr), 0u);  // as the GUI lists first
    Log()->Clear();
    EXPECT_EQ(g->IsSuitForSystemRecovery(1), 1u);
    // Disk 2 has an entry to compare, so here the system source is needed. This machine has two
    // active partitions and no system one, the read fails, and the disk does not suit.
    EXPECT_EQ(g->IsSuitForSystemRecovery(2), 0u);
    EXPECT_TRUE(Logged(3, "[Conductor] IsSuitForSystemRecovery line : "));
}

TEST_F(DiskOperation, MatchingDestinationPartition) {
    Machine(kSystemDisks);
    auto f = Ready();
    std::vector<_PT_INFO> list;
    ASSERT_EQ(f->GetSystemSource(list), 0u);
    _PT_INFO out{};
    // list[1] is the system partition, and on its own disk it matches itself.
    ASSERT_TRUE(f->FindMatchingDestPartition(list[1], 0, &out));
    EXPECT_EQ(+out.cPartNo, 1);
    EXPECT_FALSE(f->FindMatchingDestPartition(list[1], 2, &out));
    // A failed search still writes to the output: it clears the record and leaves just the disk
    // number asked for, so an earlier match does not survive in it.
    EXPECT_EQ(+out.cDiskNo, 2);
    EXPECT_EQ(+out.u64StartSector, 0u) << "zeroed";
    _PT_INFO bigger = list[1];
    // One sector more than the partition on the disk: a difference in size that is accepted
    // normally but not when copying sector by sector.
    bigger.u64TotalSectors += 1;
    EXPECT_TRUE(f->FindMatchingDestPartition(bigger, 0, &out));
    f->SetSelectionMode(1);
    EXPECT_FALSE(f->FindMatchingDestPartition(bigger, 0, &out)) << "sector by sector: same size";
    // list[0] would match itself on disk 0, so the false result comes from the missing output
    // pointer.
    EXPECT_FALSE(f->FindMatchingDestPartition(list[0], 0, nullptr));
}

TEST_F(DiskOperation, SystemModeLetterCheckOfTheRestoreSetting) {
    Machine(
        "disk 0 mbr sectors=4000000\n"
        "part sectors=100000 fs=ntfs used=1000 hidden=0 flags=active\n"
        "part sectors=500000 fs=ntfs used=1000 letter=C hidden=0 flags=system\n"
        "free sectors=rest\n"
        "disk 1 mbr sectors=8000000\n"
        "part sectors=100000 fs=ntfs used=10 hidden=0 letter=R\n"
        "free sectors=rest\n"
        "disk 2 mbr sectors=8000000\n"
        "part sectors=100000 fs=ntfs used=10 hidden=0 letter=S\n"
        "part sectors=100000 fs=ntfs used=10 hidden=0 letter=R\n"
        "free sectors=rest\n");
    auto f = Ready<CRestore>();
    // No source has been chosen on this object, yet the refused letter is what gets reported.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDisk(2, {})), 120u) << "every entry is checked";
    f->InitSystemSourceEx(1);
    // System mode, restore option 0: only the entries at a system record's place.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDisk(1, {})), 120u) << "R where the boot volume is";
    EXPECT_EQ(f->SaveSelectDestDisk(2, {}), 0u) << "R lies elsewhere";
    // With a restore option the whole disk is the target again even in system mode, so the letter
    // on the second entry of disk 2 counts once more.
    f->dwRestoreOption = 1;
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestDisk(2, {})), 120u);
    _UI_PARTITION_INFO r = Part(*f, 1, 0);
    ASSERT_EQ(f->SelectPartition(&r), 0u);
    // Source and destination are the same partition, which the clone answers with 811. Under the
    // restore setting it is the letter that refuses it.
    EXPECT_EQ(QMErrorNumber(f->SaveSelectDestPartition(&r)), 120u);
}

TEST_F(DiskOperation, GeometryFollowsTheDestinationOfTheMode) {
    Machine(PartitionDisks(""));
    auto f = Ready();
    DWORD n = 0;
    ASSERT_EQ(f->GetDiskNum(&n, QM_VERSION_STAMP, 0, nullptr), 0u);
    CVirtualDiskAgent* pAgent = f->GetDiskAgent();
    // Reads the heads through the agent, so the result includes any override: 1 with it and 255
    // without.
    auto heads = [&](DWORD disk) {
        _DISK_INFO d{};
        EXPECT_EQ(pAgent->GetDiskInfo(disk, &d), 0u);
        return d.wHeads;
    };
    // Mode 4: the flag goes to disk 255, which changes nothing.
    pAgent->SetDiskGeometryOverride(1, 1);
    f->SetDestGeometryFlag(0);
    EXPECT_EQ(heads(1), 1);
    EXPECT_EQ(f->GetDestGeometryFlag(), 0u);
    f->RestoreDiskGeometry();
    EXPECT_EQ(heads(1), 255);
    // Mode 1: the destination partition's disk, re-applied on success.
    f->SetDestGeometryFlag(1);
    const auto src = Part(*f, 0, 0);
    const auto dest = Part(*f, 1, 1);
    ASSERT_EQ(f->SelectPartition(&src), 0u);
    ASSERT_EQ(f->SaveSelectDestPartition(&dest), 0u);
    EXPECT_EQ(heads(1), 1);
    f->SetDestGeometryFlag(0);
    EXPECT_EQ(heads(1), 255);
    // Mode 0: the destination disk.
    ASSERT_EQ(f->SaveSelectSourceDisk(0), 0u);
    f->SetDestDisk(2);
    f->SetDestGeometryFlag(1);
    EXPECT_EQ(heads(2), 1);
    EXPECT_EQ(heads(1), 255);
}

TEST_F(DiskOperation, EfiRecordOfTheSystemMigration) {
    // The partition has a fixed size in bytes and the sector count follows from it: 76,800 x 4,096
    // and 614,400 x 512 are both 300 MiB. A sector size of 0 is replaced by 512.
    struct Case {
        DWORD bps;
        DWORD bpsAfter;
        UINT64 total;
    } cases[] = {{4096, 4096, 76800}, {0, 512, 614400}, {512, 512, 614400}};
    for (const auto& c : cases) {
        _PT_INFO pt{};
        // The word holds the sector size together with flag bits, so replacing the size must leave
        // the encryption bit set.
        pt.dwSectorWord = c.bps | PT_SECTOR_ENCRYPTED;
        pt.cDiskNo = 3;
        pt.u64UsedSectors = 77;
        pt.u64HiddenSectors = 5;
        // The old label is longer than the new one, so a new label written without its terminator
        // would leave old characters behind it and fail the comparison.
        std::memcpy(pt.szLabel, u"Old label", 9 * sizeof(WCHAR));
        InitEfiPartitionRecord(pt);
        EXPECT_EQ(PartitionSectorSize(pt), c.bpsAfter);
        EXPECT_EQ(+pt.u64TotalSectors, c.total);
        EXPECT_EQ(+pt.u64StartSector, 64u);
        EXPECT_EQ(+pt.u64UsedSectors, 0u);
        EXPECT_EQ(pt.cFlags, PT_FLAG_SYSTEM | PT_FLAG_PRIMARY);
        EXPECT_EQ(+pt.dwClusterSize, 1u);
        EXPECT_EQ(pt.cDriveLetter, 0xFF);
        EXPECT_EQ(pt.cFileSystem, FS_FAT32);
        EXPECT_EQ(pt.cAllocated, 0x0B);
        EXPECT_EQ(pt.cExtraA, 1);
        EXPECT_EQ(std::u16string(pt.szLabel), u"EFI");
        EXPECT_EQ(pt.cDiskNo, 3);  // other fields keep their values
        EXPECT_EQ(+pt.u64HiddenSectors, 5u);
        EXPECT_TRUE(pt.dwSectorWord & PT_SECTOR_ENCRYPTED);
    }
}

TEST_F(DiskOperation, NeededSectorsAtTheDestinationSectorSize) {
    Machine(
        "disk 0 mbr sectors=1000000 bps=4096\n"
        "part sectors=10000 fs=ntfs used=1000 hidden=0\n"
        "part sectors=10000 fs=ntfs used=1000 min=3000 hidden=0\n"
        "part sectors=10000 fs=ext3 used=1000 hidden=0 flags=sbs\n"
        "part sectors=10000 fs=ntfs used=0 hidden=0 flags=system\n"
        "free sectors=rest\n");
    CVirtualDiskAgent agent(pack_, nullptr);
    CInnerVDisk inner(nullptr, &agent, 0, 1, pack_);
    // An empty list means all partitions, and the system switch keeps just partition 3. Each
    // partition counts with its used sectors (1,000), its larger minimum (3,000), or its total of
    // 10,000 when it is flagged sbs or reports no used sectors. From 4,096 to 512 bytes each
    // sector becomes 8, and a destination size of 0 is treated as 512.
    struct Case {
        DWORD destBps;
        std::vector<DWORD> parts;
        bool system;
        UINT64 sum;
    } cases[] = {
        {4096, {}, false, 1000 + 3000 + 10000 + 10000},  // own size: used, minimum, total, total
        {512, {}, false, (1000 + 3000 + 10000 + 10000) * 8},
        {0, {1}, false, 3000 * 8},
        {512, {1, 3}, false, (3000 + 10000) * 8},
        {512, {}, true, 10000 * 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SumNeededSectors(0, c.destBps, &inner, c.parts, c.system), c.sum) << c.destBps;
    // Four of the five cases convert to 512, yet there is one request for each of the four
    // partitions, so the answers are kept between calls. The case at the source's own sector size
    // asks nothing.
    EXPECT_EQ(Ctl()->CountOf(46), 4u) << "asked once per partition at 512";
    // Bounds that cannot be read: the sizes are rescaled, rounded up.
    SimScript refuse;
    refuse.dwCode = 5;
    Ctl()->SetFault(46, refuse);
    // Changed in the simulated machine, where the agent above would not notice it. The reset and
    // the fresh agent below make sure the new value is read. The odd number makes the rounding
    // visible.
    Ctl()->Machine().disks[0].partitions[0].info.u64UsedSectors = 1001;  // not cached yet
    CVirtualDisk::ResetForTests();
    CVirtualDiskAgent fresh(pack_, nullptr);
    CInnerVDisk again(nullptr, &fresh, 0, 1, pack_);
    EXPECT_EQ(SumNeededSectors(0, 1024, &again, {0, 1}, false), 1001u * 4 + 3000 * 4);
    EXPECT_EQ(SumNeededSectors(0, 8192, &again, {0}, false), 501u) << "1001 / 2, rounded up";
    // The cast gives the null pointer a type. No disk object and an unknown disk both give a sum
    // of 0, not an error.
    EXPECT_EQ(SumNeededSectors(0, 512, static_cast<CInnerVDisk*>(nullptr), {}, false), 0u);
    EXPECT_EQ(SumNeededSectors(9, 512, &again, {}, false), 0u);
    // The reset above dropped the list that the fixture's pointer was fetched from, so the pointer
    // is renewed before the fixture uses it again.
    list_ = CVirtualDisk::GetInstance(pack_);
}

}  // namespace
