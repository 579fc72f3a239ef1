// The layouts of the virtual disks (IUIVMDiskAdjust) on a feature class of
// the tests' own over the simulated back end: the build from the chosen
// partitions (sector sizes, the GPT rule), the walk, the position check and
// the edits, and what a context without layout objects answers.
#include <string>
#include <vector>

#include "Platform.h"
#include "base/CUICommonImpl.h"
#include "clone/CUIVMDiskOperationImpl.h"
#include "clone/DiskClone.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/CodeLogLines.h"
#include "disk/DiskFeatureFixture.h"

namespace {

using namespace disk_test;

class ITestVMLayoutFeature : public IUICommon,
                             public IUIDiskInfo,
                             public IUIDiskOperation,
                             public IUIDiskAdjust,
                             public IUIVMConfig,
                             public IUIVMDiskAdjust {
public:
    static constexpr DWORD kTypeId = 67;
};

class CTestVMLayout
    : public CUIVMDiskOperationImpl<
          CUIDiskAdjust<
              CUIDiskOperationImpl<CUIBackupDiskOperationImpl<
                                       CUIDiskInfoImpl<CUICommonImpl<ITestVMLayoutFeature>>, true>,
                                   CloneDiskOperationSwitches>,
              1>,
          1> {
public:
    CTestVMLayout() { GetCurrentOSVersion(); }
    DWORD GetType() override { return ITestVMLayoutFeature::kTypeId; }
    void SetRawCopy(DWORD v) { m_dwSectorBySector = v; }
    // The stored record of a virtual disk's layout, for the cases the build
    // cannot make (a partition marked dynamic).
    _ADJUST_PT_INFO* Stored(DWORD dwIndex, DWORD dwPart) {
        VMDiskEntry* d = FindVMDisk(dwIndex);
        return d && d->pLayout && d->pLayout->pCorrector
                   ? d->pLayout->pCorrector->GetPartition(dwPart, FALSE)
                   : nullptr;
    }
};

constexpr DWORD kClusterBoundSlot = 46;

// Disk 0: 512-byte sectors; disk 1: 4096-byte sectors, a system NTFS and a
// system FAT32 partition, neither of them the boot partition. Every
// partition is marked as one whose content can be copied (state9).
constexpr char kDisks[] = R"(
disk 0 mbr sectors=8000000
part sectors=400000 fs=ntfs used=100000 letter=C hidden=0 flags=system,boot,active,state9
part sectors=1000000 fs=ntfs used=300000 letter=D hidden=0 flags=state9
free sectors=rest
disk 1 mbr sectors=4000000 bps=4096
part sectors=100000 fs=ntfs used=20000 letter=E hidden=0 flags=system,state9
part sectors=100000 fs=fat32 used=20000 letter=F hidden=0 flags=system,state9
part sectors=102400 fs=ntfs used=20000 letter=G hidden=0 flags=state9
free sectors=rest
)";

class VMDiskLayout : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        CVirtualDisk::ResetForTests();
        list_ = CVirtualDisk::GetInstance(pack_);
        LoadMachine(kDisks);
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
        // Virtual disks as large as their partitions ask.
        for (auto& [type, max] : Ctl()->Machine().vm.maxSectorsByType) max = 1ull << 40;
        ASSERT_NE(Log(), nullptr);
        Log()->Clear();
    }
    // One virtual disk from the chosen partitions of a source disk.
    FeaturePtr<CTestVMLayout> Select(BYTE disk, std::vector<_UI_PARTITION_INFO> parts, BYTE gpt = 0,
                                     DWORD raw = 0) {
        auto f = Make<CTestVMLayout>();
        EXPECT_EQ(f->CreateDiskAgent(), 0u);
        f->SetRawCopy(raw);
        parts_ = std::move(parts);
        VMDiskArrayElement e{};
        e.diskInfo.cDiskNo = disk;
        e.diskInfo.cGpt = gpt;
        e.pPartitions = parts_.data();
        e.dwPartitionCount = static_cast<DWORD>(parts_.size());
        EXPECT_EQ(f->SelectVMDiskPartition(1, VM_DEFAULT_MACHINE_KIND, &e, 1, 0), 0u);
        return f;
    }
    // The partitions of a virtual disk's walk (slots 3 and 4), free regions
    // left out.
    static std::vector<_UI_PARTITION_INFO> Walk(CTestVMLayout& f, DWORD dwIndex) {
        std::vector<_UI_PARTITION_INFO> out;
        bool bFirst = true;
        for (int i = 0; i < 32; ++i) {
            _UI_PARTITION_INFO rec{};
            const DWORD code =
                bFirst ? f.GetFirstVMPartition(dwIndex, &rec) : f.GetNextVMPartition(&rec);
            if (QMErrorNumber(code) == 808) {  // a free region in front: asked, then the same call
                _UI_PARTITION_INFO free{};
                f.GetVMFreeRegion(&free);
                continue;
            }
            if (QMSucceeded(code))
                out.push_back(rec);
            else if (!QMSucceeded(code) && QMErrorNumber(code) != QMERR_UNALLOCATED)
                break;
            bFirst = false;
        }
        return out;
    }

    // A partition record as the GUI has it from the live list.
    _UI_PARTITION_INFO Chosen(BYTE disk, BYTE part) {
        _UI_PARTITION_INFO r{};
        EXPECT_EQ(list_->GetUIPartitionInfo(disk, part, &r), 0u);
        return r;
    }

    std::vector<_UI_PARTITION_INFO> parts_;
};

TEST_F(VMDiskLayout, TheSlotsNeedAContextAndSlotsFourAndFiveACurrentDisk) {
    auto fresh = Make<CTestVMLayout>();
    _UI_PARTITION_INFO rec{};
    EXPECT_EQ(fresh->GetNextVMPartition(&rec), 0x32317037u);
    EXPECT_EQ(fresh->GetVMFreeRegion(&rec), 0x32E17037u);
    EXPECT_EQ(fresh->GetFirstVMPartition(0, &rec), 0x31717037u);
    rec.cDiskNo = 0;
    EXPECT_EQ(fresh->CheckVMPartitionPosition(&rec), 0x30117037u);
    EXPECT_EQ(fresh->ModifyVMPartition(&rec), 0x30C17037u);
    EXPECT_EQ(QMErrorNumber(fresh->CheckVMPartitionPosition(nullptr)), QMERR_INVALID);

    auto f = Select(0, {Chosen(0, 0), Chosen(0, 1)});
    const auto walked = Walk(*f, 0);
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[0].cDiskNo, 0u) << "the virtual disk's index";
    EXPECT_EQ(walked[1].cDriveLetter, 'D');
    // A missing index keeps the current disk.
    EXPECT_EQ(f->GetFirstVMPartition(1, &rec), 0x31717037u);
    _UI_PARTITION_INFO free{};
    EXPECT_TRUE(QMSucceeded(f->GetVMFreeRegion(&free)) ||
                QMErrorNumber(f->GetVMFreeRegion(&free)) == QMERR_UNALLOCATED);
    rec.cDiskNo = 1;
    EXPECT_EQ(f->CheckVMPartitionPosition(&rec), 0x30117037u);
}

TEST_F(VMDiskLayout, ALargerSectorIsRescaledWhenItsClusterBoundsCannotBeHad) {
    // Equal sector sizes: the cluster-bound query is never asked.
    auto same = Select(0, {Chosen(0, 1)});
    EXPECT_EQ(Ctl()->CountOf(kClusterBoundSlot), 0u);
    ASSERT_NE(same->Stored(0, 1), nullptr);

    SimScript fail;
    fail.dwCode = 0x00517001;
    Ctl()->Script(kClusterBoundSlot, fail);
    auto f = Select(1, {Chosen(1, 2)}, 1);
    EXPECT_EQ(Ctl()->CountOf(kClusterBoundSlot), 1u);
    const _ADJUST_PT_INFO* stored = f->Stored(0, 2);
    ASSERT_NE(stored, nullptr);
    _PT_INFO live{};
    ASSERT_EQ(list_->GetPartitionRecord(1, 2, &live), 0u);
    EXPECT_EQ(UINT64{stored->ptInfo.u64UsedSectors}, UINT64{live.u64UsedSectors} * 8);
    // (The total is the layout's own by now: it sizes a partition by its data.)
    EXPECT_GT(UINT64{stored->ptInfo.u64TotalSectors}, UINT64{live.u64UsedSectors} * 8);
    EXPECT_EQ(PartitionSectorSize(stored->ptInfo), 512u);
}

TEST_F(VMDiskLayout, OnAGptDiskASystemPartitionIsMeasuredAsFat32) {
    auto f = Select(1, {Chosen(1, 0), Chosen(1, 1)}, 1);
    const _ADJUST_PT_INFO* ntfs = f->Stored(0, 0);
    const _ADJUST_PT_INFO* fat = f->Stored(0, 1);
    ASSERT_TRUE(ntfs && fat);
    EXPECT_TRUE(ntfs->ptInfo.wFlags2 & PT_FLAG2_SEC_BY_SEC) << "copied sector by sector";
    EXPECT_EQ(ntfs->ptInfo.cFileSystem, FS_NTFS);
    EXPECT_FALSE(fat->ptInfo.wFlags2 & PT_FLAG2_SEC_BY_SEC);
    // On an MBR virtual disk neither is.
    auto mbr = Select(1, {Chosen(1, 0)});
    ASSERT_NE(mbr->Stored(0, 0), nullptr);
    EXPECT_FALSE(mbr->Stored(0, 0)->ptInfo.wFlags2 & PT_FLAG2_SEC_BY_SEC);
}

TEST_F(VMDiskLayout, ChecksMoveResizeAndRefuse) {
    auto f = Select(0, {Chosen(0, 0), Chosen(0, 1)});
    auto walked = Walk(*f, 0);
    ASSERT_EQ(walked.size(), 2u);
    const _UI_PARTITION_INFO data = walked[1];

    // A move that keeps the size comes back with the corrected bounds.
    _UI_PARTITION_INFO moved = data;
    moved.u64StartSector += 2048 * 100 + 7;
    ASSERT_EQ(f->CheckVMPartitionPosition(&moved), 0u);
    EXPECT_EQ(UINT64{moved.u64TotalBytes}, UINT64{data.u64TotalBytes});
    EXPECT_GT(UINT64{moved.u64StartSector}, UINT64{data.u64StartSector});
    EXPECT_EQ(UINT64{moved.u64StartSector} % 8, 0u) << "kept on the alignment unit";
    EXPECT_TRUE(Logged(3, "[Conductor] Check pt final position"));

    struct Case {
        const char* what;
        UINT64 u64Start, u64Bytes;
        DWORD expected;
    } cases[] = {
        {"size 0", data.u64StartSector, 0, 0x0B517245},
        {"negative start", ~0ull, data.u64TotalBytes, 0x0B517245},
    };
    for (const Case& c : cases) {
        _UI_PARTITION_INFO r = data;
        r.u64StartSector = c.u64Start;
        r.u64TotalBytes = c.u64Bytes;
        EXPECT_EQ(f->CheckVMPartitionPosition(&r), c.expected) << c.what;
    }
    _UI_PARTITION_INFO absent = data;
    absent.cPartNo = 9;
    EXPECT_EQ(f->CheckVMPartitionPosition(&absent), 0x0BB1731Du);
    EXPECT_EQ(f->ModifyVMPartition(&absent), 0x0ED1731Du);

    // The same move of a partition marked dynamic is refused.
    ASSERT_NE(f->Stored(0, data.cPartNo), nullptr);
    f->Stored(0, data.cPartNo)->ptInfo.wFlags2 |= PT_FLAG2_DYNAMIC;
    moved = data;
    moved.u64StartSector += 2048 * 100;
    EXPECT_EQ(f->CheckVMPartitionPosition(&moved), 0x0D81732Fu);

    // With the raw-copy flag the size may not change.
    auto raw = Select(0, {Chosen(0, 0), Chosen(0, 1)}, 0, 1);
    walked = Walk(*raw, 0);
    ASSERT_EQ(walked.size(), 2u);
    _UI_PARTITION_INFO grown = walked[1];
    grown.u64TotalBytes += 512ull * 2048 * 100;
    EXPECT_EQ(raw->CheckVMPartitionPosition(&grown), 0x0DC1732Fu);
}

TEST_F(VMDiskLayout, AnEditIsStoredAndTheAllocationFollowsItOnUpdate) {
    auto f = Select(0, {Chosen(0, 0), Chosen(0, 1)});
    auto walked = Walk(*f, 0);
    ASSERT_EQ(walked.size(), 2u);
    _UI_PARTITION_INFO grown = walked[1];
    grown.u64TotalBytes += 512ull * 2048 * 100;
    ASSERT_EQ(f->CheckVMPartitionPosition(&grown), 0u);
    ASSERT_EQ(f->ModifyVMPartition(&grown), 0u);
    EXPECT_TRUE(Logged(3, "[Conductor] ModifyPartition total = "));
    // The walk reads the allocation, which follows the edit on slot 16.
    EXPECT_EQ(UINT64{Walk(*f, 0)[1].u64TotalBytes}, UINT64{walked[1].u64TotalBytes});
    ASSERT_EQ(f->UpdateVMDiskAllocations(), 0u);
    EXPECT_EQ(UINT64{Walk(*f, 0)[1].u64TotalBytes}, UINT64{grown.u64TotalBytes});
}

TEST_F(VMDiskLayout, AFailedBuildLeavesAContextWithoutLayoutObjects) {
    SimScript fail;
    fail.dwCode = 0x00517001;
    Ctl()->Script(kClusterBoundSlot, fail);
    // The source disk is not in the list: its record cannot be read.
    _UI_PARTITION_INFO absent{};
    absent.cDiskNo = 7;
    auto f = Select(7, {absent});
    const VMDiskEntry* d = f->FindVMDisk(0);
    ASSERT_TRUE(d && d->pLayout);
    EXPECT_FALSE(d->pLayout->pAllocation || d->pLayout->pCorrector);
    _UI_PARTITION_INFO rec{};
    EXPECT_EQ(f->GetFirstVMPartition(0, &rec), 0x10217325u);
    EXPECT_EQ(f->GetNextVMPartition(&rec), 0x11117325u);
    EXPECT_EQ(f->GetVMFreeRegion(&rec), 0x12017325u);
    EXPECT_EQ(f->ModifyVMPartition(&rec), 0x0E817325u);
    rec.u64TotalBytes = 512;
    EXPECT_EQ(f->CheckVMPartitionPosition(&rec), 0x0AF17325u);
    EXPECT_EQ(f->UpdateVMDiskAllocations(), 0u);
}

TEST_F(VMDiskLayout, AConversionWithoutADiskAgentReadsAndSendsNothing) {
    auto f = Make<CUIDiskClone>();  // initialised, but no agent made
    VMDiskArrayElement e{};
    parts_ = {Chosen(0, 0)};
    e.pPartitions = parts_.data();
    e.dwPartitionCount = 1;
    ASSERT_EQ(f->SelectVMDiskPartition(1, VM_DEFAULT_MACHINE_KIND, &e, 1, 0), 0u);
    ASSERT_EQ(f->SetVMName(u"VM1"), 0u);
    ASSERT_EQ(f->SetVMTargetAccount(u"D:\\out", nullptr), 0u);
    Ctl()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(f->Execute(QM_VERSION_STAMP, 0, nullptr)), QMERR_FAILED);
    EXPECT_TRUE(Ctl()->Journal().empty());
    EXPECT_TRUE(f->LastConversionRequest().empty());
}

}  // namespace
