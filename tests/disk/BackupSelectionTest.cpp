// The backup source selection level on feature classes of the tests' own
// (common mixin, disk-list mixin, this level), with the switch off as in the
// disk backup and on as in the clone: the selection, the sector-by-sector
// flag, and the choice of the system from the simulated back end's disks.
#include <vector>

#include "CodeLogLines.h"
#include "DiskFeatureFixture.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIBackupDiskOperationImpl.h"
#include "disk/CUIDiskInfoImpl.h"

namespace {

using namespace disk_test;

// Joins the three interfaces that the mixin chain below implements, so the selection level can be
// tested without a full backup or clone feature on top.
class ITestSelectionFeature : public IUICommon, public IUIDiskInfo, public IUIBackupDiskOperation {
public:
    static constexpr DWORD kTypeId = 63;
};

// bDerive is handed straight to the selection level. With true, SelectPartition works out the
// sector-by-sector flag from the record; with false, it leaves the flag that SetSelectionMode
// stored.
template <bool bDerive>
class CTestSelection
    : public CUIBackupDiskOperationImpl<CUIDiskInfoImpl<CUICommonImpl<ITestSelectionFeature>>,
                                        bDerive> {
public:
    DWORD GetType() override { return ITestSelectionFeature::kTypeId; }
    // The accessors read state of the base level. The base depends on bDerive, so the names need
    // this-> to be found; without it the template does not compile.
    DWORD OperationMode() const { return this->m_dwOperationMode; }
    DWORD LastSelectionFlag() const { return this->m_dwLastSelectionSectorBySector; }
    DWORD SystemFlag() const { return this->m_dwBackupSystem; }
    BYTE OptionByte() const { return this->m_cBackupOption; }
};
using CBackupSide = CTestSelection<false>;
using CCloneSide = CTestSelection<true>;

// The record is zeroed first, so the hidden, sector-by-sector and state marks start at 0 and a
// case sets just the mark it is about. The default size of 1 GiB is well above the small FAT16
// sizes tested below.
_UI_PARTITION_INFO Record(BYTE disk, BYTE part, BYTE fs = FS_NTFS, UINT64 bytes = 1ull << 30) {
    _UI_PARTITION_INFO r{};
    r.cDiskNo = disk;
    r.cPartNo = part;
    r.cAllocated = 1;
    r.cFileSystem = fs;
    r.u64TotalBytes = bytes;
    return r;
}

// {disk, partition} of each selected record, in order.
template <class F>
std::vector<std::pair<int, int>> Picked(F& f) {
    std::vector<_UI_PARTITION_INFO> list;
    EXPECT_EQ(f.GetSelectedList(list), 0u);
    std::vector<std::pair<int, int>> out;
    for (const auto& r : list) out.emplace_back(r.cDiskNo, r.cPartNo);
    return out;
}

// Disk numbers of the partition-count queries sent.
std::vector<UINT64> DisksCounted() {
    // Slot 41 carries the disk number as its first argument. The result keeps the order of the
    // calls and any repeats, so it shows both how far a search went and whether a disk was asked
    // twice.
    std::vector<UINT64> disks;
    for (const auto& c : Ctl()->CallsOf(41)) disks.push_back(c.args.at(0));
    return disks;
}

class BackupSelection : public DiskFeatureTest {
protected:
    void SetUp() override {
        // The base fixture must be set up before the log is used. Clearing the log afterwards
        // means that Logged finds lines of the test itself and not of the setup.
        DiskFeatureTest::SetUp();
        ASSERT_NE(Log(), nullptr);
        Log()->Clear();
    }
};

using Pairs = std::vector<std::pair<int, int>>;

TEST_F(BackupSelection, FreshLevelValues) {
    auto f = Make<CBackupSide>();
    EXPECT_EQ(f->OperationMode(), DISK_OP_MODE_NONE);
    EXPECT_EQ(f->GetBackupValue(), 1u);
    EXPECT_EQ(f->GetSelectionMode(), 0u);
    EXPECT_EQ(f->GetSelectedCount(), 0u);
    f->SetBackupValue(0);
    f->SetBackupOptionByte(0x1F);
    EXPECT_EQ(f->GetBackupValue(), 0u);
    // The unary plus turns the BYTE into an int, so a failed comparison prints a number and not a
    // character.
    EXPECT_EQ(+f->OptionByte(), 0x1F);
}

TEST_F(BackupSelection, SelectionListAndItsCopies) {
    auto f = Make<CBackupSide>();
    const auto a = Record(0, 1), b = Record(1, 2);
    ASSERT_EQ(f->SelectPartition(&a), 0u);
    // Selecting does not look for duplicates: a second call with the same record adds a second
    // entry.
    ASSERT_EQ(f->SelectPartition(&a), 0u);
    EXPECT_EQ(f->GetSelectedCount(), 2u);  // the same record twice
    ASSERT_EQ(f->SelectPartition(&b), 0u);
    EXPECT_EQ(f->OperationMode(), DISK_OP_MODE_PARTITION);

    _UI_PARTITION_INFO out[3];
    // The 0xEE fill marks untouched memory. With room for one record, out[0] is written and out[1]
    // must still read 0xEE.
    std::memset(out, 0xEE, sizeof out);
    // The count goes in as the room in the buffer, in records, and comes back as a number of
    // records.
    DWORD count = 1;
    EXPECT_EQ(f->GetSelectedPartitions(out, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(+out[0].cPartNo, 1);
    EXPECT_EQ(+out[1].cPartNo, 0xEE);
    count = 0xFFFFFFFF;  // more room claimed than the selection has: three copied
    EXPECT_EQ(f->GetSelectedPartitions(out, &count), 0u);
    EXPECT_EQ(+out[2].cDiskNo, 1);
    // With no buffer and a count of 0 the call works as a size query: it fails with error 8 but
    // sets the count to the 3 records needed.
    count = 0;
    EXPECT_EQ(QMErrorNumber(f->GetSelectedPartitions(nullptr, &count)), 8u);
    EXPECT_EQ(count, 3u);

    _UI_PARTITION_INFO one;
    std::memset(&one, 0xEE, sizeof one);
    // Indexes start at 0, so with three records 2 is the last valid one. Index 3 is refused with
    // 782 and the output record stays as it was.
    EXPECT_EQ(QMErrorNumber(f->GetSelectedPartition(&one, 3)), 782u);
    EXPECT_EQ(+one.cDiskNo, 0xEE);
    EXPECT_EQ(f->GetSelectedPartition(&one, 2), 0u);
    EXPECT_EQ(+one.cPartNo, 2);

    // The five old entries must be replaced, not appended to: the result has size 3, not 8.
    std::vector<_UI_PARTITION_INFO> list(5, Record(9, 9));
    EXPECT_EQ(f->GetSelectedList(list), 0u);
    EXPECT_EQ(list.size(), 3u);

    // Nulls are refused and nothing is written.
    EXPECT_EQ(QMErrorNumber(f->SelectPartition(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(f->GetSelectedPartition(nullptr, 0)), 581u);
    EXPECT_EQ(QMErrorNumber(f->GetSelectedPartitions(out, nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(f->GetSelectedPartitions(nullptr, nullptr)), 581u);
    EXPECT_EQ(f->GetSelectedCount(), 3u);

    // The mode is set to 1, away from its fresh value of 0, so that a ClearSelection which also
    // reset the mode would be noticed.
    f->SetSelectionMode(1);
    EXPECT_EQ(f->ClearSelection(), 0u);
    EXPECT_EQ(f->GetSelectedCount(), 0u);
    EXPECT_EQ(f->GetSelectionMode(), 1u);  // flags and mode stay
    EXPECT_EQ(f->OperationMode(), DISK_OP_MODE_PARTITION);
}

TEST_F(BackupSelection, CloneSideDerivesTheSectorBySectorFlag) {
    constexpr UINT64 kMiB = 1 << 20;
    // The helpers take the record by value and return the changed copy, so they can wrap a Record
    // call inside the table.
    auto hidden = [](_UI_PARTITION_INFO r) {
        r.dwHidden = 1;
        return r;
    };
    auto bad = [](_UI_PARTITION_INFO r) {
        r.dwSectorBySector = 1;
        return r;
    };
    auto marked = [](_UI_PARTITION_INFO r) {
        r.dwState5 = 1;
        return r;
    };
    const struct {
        const char* what;
        _UI_PARTITION_INFO record;
        DWORD flag;
    } cases[] = {
        {"NTFS", Record(0, 1, FS_NTFS), 0},
        {"exFAT", Record(0, 1, FS_EXFAT), 0},
        {"ReFS", Record(0, 1, FS_REFS), 0},
        {"FAT32", Record(0, 1, FS_FAT32), 0},
        {"unformatted", Record(0, 1, FS_UNFORMATTED), 1},
        {"EXT3", Record(0, 1, FS_EXT3), 1},
        {"BitLocker", Record(0, 1, FS_BITLOCKER), 1},
        {"10 MiB FAT16", Record(0, 1, FS_FAT16, 10 * kMiB), 1},
        {"20 MiB FAT16", Record(0, 1, FS_FAT16, 20 * kMiB), 0},
        {"30 MiB hidden FAT16", hidden(Record(0, 1, FS_FAT16, 30 * kMiB)), 0},
        {"bad FAT16", bad(Record(0, 1, FS_FAT16, 30 * kMiB)), 1},
        {"hidden NTFS", hidden(Record(0, 1, FS_NTFS)), 1},
        {"marked NTFS", marked(Record(0, 1, FS_NTFS)), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = Make<CCloneSide>(false);
        // The mode starts as the opposite of the expected flag. For NTFS, 1 - 0 = 1 is set first
        // and the selection must bring it to 0, so a selection that left the mode alone would fail
        // in every row.
        f->SetSelectionMode(1 - c.flag);
        ASSERT_EQ(f->SelectPartition(&c.record), 0u);
        EXPECT_EQ(f->GetSelectionMode(), c.flag);
        EXPECT_EQ(f->LastSelectionFlag(), c.flag);
    }

    // The last selection wins.
    auto f = Make<CCloneSide>(false);
    const auto raw = Record(0, 1, FS_UNFORMATTED), ntfs = Record(0, 2, FS_NTFS);
    // The flag is replaced by each selection and not accumulated: raw gives 1, the NTFS record
    // after it gives 0 although the raw one is still selected, and raw again gives 1.
    f->SelectPartition(&raw);
    f->SelectPartition(&ntfs);
    EXPECT_EQ(f->GetSelectionMode(), 0u);
    f->SelectPartition(&raw);
    EXPECT_EQ(f->GetSelectionMode(), 1u);
}

TEST_F(BackupSelection, BackupSideKeepsTheFlagOfSetSelectionMode) {
    auto f = Make<CBackupSide>(false);
    const auto raw = Record(0, 1, FS_UNFORMATTED), ntfs = Record(0, 2, FS_NTFS);
    // Both modes are paired with a record for which the clone side would derive the opposite: 1
    // with NTFS, 0 with an unformatted partition. The selection copies the mode into the
    // last-selection flag unchanged.
    f->SetSelectionMode(1);
    f->SelectPartition(&ntfs);
    EXPECT_EQ(f->GetSelectionMode(), 1u);
    EXPECT_EQ(f->LastSelectionFlag(), 1u);
    f->SetSelectionMode(0);
    f->SelectPartition(&raw);
    EXPECT_EQ(f->GetSelectionMode(), 0u);
    EXPECT_EQ(f->LastSelectionFlag(), 0u);
}

TEST_F(BackupSelection, SelectSystemWithFlagZeroOnlyClears) {
    auto f = Make<CBackupSide>();
    const auto a = Record(0, 1);
    f->SelectPartition(&a);
    // The journal is emptied just before the call, so the empty slot list below speaks for
    // SelectSystem(0) alone. No disk agent is made either.
    Ctl()->ClearJournal();
    EXPECT_EQ(f->SelectSystem(0), 0u);
    EXPECT_EQ(f->GetSelectedCount(), 0u);
    EXPECT_EQ(f->SystemFlag(), 0u);
    EXPECT_TRUE(Slots().empty());
    EXPECT_EQ(f->GetDiskAgent(), nullptr);
    EXPECT_TRUE(Logged(3, "[Conductor] Backup system : 0"));
}

TEST_F(BackupSelection, SelectSystemOnTheDefaultMachine) {
    auto f = Make<CBackupSide>();
    EXPECT_EQ(f->SelectSystem(1), 0u);
    EXPECT_EQ(f->SystemFlag(), 1u);
    // The boot partition ("System Reserved") then the system partition (C:).
    EXPECT_EQ(Picked(*f), (Pairs{{0, 0}, {0, 1}}));
    // Both partitions are on disk 0, so the search ends there and sends one count query.
    EXPECT_EQ(DisksCounted(), (std::vector<UINT64>{0}));
    EXPECT_TRUE(Logged(1, "[Conductor] Backup boot Partition(DiskNumber:0, PartitionNumber:0)"));
    EXPECT_TRUE(Logged(1, "[Conductor] Backup System Partition(DiskNumber:0, PartitionNumber:1)"));
    EXPECT_EQ(f->OperationMode(), DISK_OP_MODE_PARTITION);
}

// The search ends once boot and system are both found: in the first case disk 1 is never counted,
// though it has a system partition. One partition holding both roles is selected once. A missing
// system partition gives 1020 but keeps the boot partition already picked. A dynamic disk is still
// counted, yet nothing is taken from it.
TEST_F(BackupSelection, SelectSystemOnMachinesOfTheirOwn) {
    const struct {
        const char* what;
        const char* machine;
        DWORD error;
        Pairs picked;
        std::vector<UINT64> disksCounted;
    } cases[] = {
        {"boot and system in one partition of disk 0 of two",
         "disk 0 mbr sectors=100000000\n"
         "part sectors=1000000 fs=ntfs\n"
         "part sectors=50000000 fs=ntfs letter=C flags=boot,system,active\n"
         "disk 1 mbr sectors=100000000\n"
         "part sectors=50000000 fs=ntfs letter=D flags=system\n",
         0,
         {{0, 1}},
         {0}},
        {"boot on disk 0, system on disk 1",
         "disk 0 mbr sectors=100000000\n"
         "part sectors=1000000 fs=ntfs flags=boot,active\n"
         "disk 1 gpt sectors=100000000\n"
         "free sectors=2048\n"
         "part sectors=50000000 fs=ntfs letter=C flags=system\n",
         0,
         {{0, 0}, {1, 1}},
         {0, 1}},
        {"only a boot partition",
         "disk 0 mbr sectors=100000000\n"
         "part sectors=1000000 fs=ntfs flags=boot,active\n"
         "part sectors=50000000 fs=ntfs letter=C\n",
         1020,
         {{0, 0}},
         {0}},
        {"a dynamic disk is passed over",
         "disk 0 mbr sectors=100000000 flags=dynamic\n"
         "part sectors=1000000 fs=ntfs flags=boot,system,active\n"
         "disk 1 mbr sectors=100000000\n"
         "part sectors=1000000 fs=ntfs flags=boot,active\n"
         "part sectors=50000000 fs=ntfs letter=C flags=system\n",
         0,
         {{1, 0}, {1, 1}},
         {0, 1}},
        {"neither", "disk 0 mbr sectors=100000000\npart sectors=1000 fs=ntfs\n", 1020, {}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadMachine(c.machine);
        // The disk list is a shared instance that keeps what it has read. It has to be dropped
        // after the new machine is loaded, or the case would be answered from the previous one.
        CVirtualDisk::ResetForTests();
        list_ = CVirtualDisk::GetInstance(pack_);
        Ctl()->ClearJournal();
        auto f = Make<CBackupSide>();
        EXPECT_EQ(QMErrorNumber(f->SelectSystem(1)), c.error);
        EXPECT_EQ(Picked(*f), c.picked);
        EXPECT_EQ(DisksCounted(), c.disksCounted);
    }
}

TEST_F(BackupSelection, SelectSystemFailuresLeaveNoSelection) {
    LoadMachine(
        "disk 0 mbr sectors=100000000\n"
        "part sectors=1000000 fs=ntfs flags=boot,active\n"
        "disk 1 mbr sectors=100000000\n"
        "part sectors=50000000 fs=ntfs letter=C flags=system\n");
    auto f = Make<CCloneSide>();
    DWORD n = 0;
    // These two calls put the disk count and disk 0's partition count into the list before the
    // fault is set. The search can then pass disk 0 and meet the fault at disk 1.
    ASSERT_EQ(f->GetDiskNum(&n, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(f->GetPartitionNum(&n, 0, QM_VERSION_STAMP, 0, nullptr), 0u);
    // Disk 0 answers from the list; disk 1's partitions cannot be read.
    SimScript fault;
    fault.dwCode = QMMakeResult(7, 0x55);
    Ctl()->SetFault(41, fault);
    const auto old = Record(3, 3);
    f->SelectPartition(&old);
    // The back end's code comes back unchanged. Neither the earlier record nor disk 0's boot
    // partition stays selected, unlike the 1020 result above, which keeps what was found.
    EXPECT_EQ(f->SelectSystem(1), fault.dwCode);
    EXPECT_EQ(f->GetSelectedCount(), 0u);
    // The 0 comes from the direct GetPartitionNum call and the 1 from SelectSystem. A second query
    // for disk 0 would show up here as another 0.
    EXPECT_EQ(DisksCounted(), (std::vector<UINT64>{0, 1}));
    // The fault is removed so that the next failure can come from the empty machine alone.
    Ctl()->ClearFault(41);

    // A machine without disks.
    LoadMachine("");
    CVirtualDisk::ResetForTests();
    list_ = CVirtualDisk::GetInstance(pack_);
    auto g = Make<CCloneSide>();
    g->SelectPartition(&old);
    // Having no disks is reported as error 9, apart from the 1020 for disks without the wanted
    // partitions. The old selection is cleared here too.
    EXPECT_EQ(QMErrorNumber(g->SelectSystem(1)), 9u);
    EXPECT_EQ(g->GetSelectedCount(), 0u);
}

}  // namespace
