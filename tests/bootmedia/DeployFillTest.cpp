// Fitting a restored image to a larger destination: the walk of the adjusted
// layout, the growth of the partitions that can grow and the placing of the
// others, over a scripted restore object whose slot 4 accepts or refuses as
// a test says and whose slot 5 records; sums near 2^64 and records of 0
// bytes per sector; and once over the disk restore object that the root
// object makes for id 3, on the simulated back end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "bootmedia/DeployTask.h"
#include "frame/Conductor.h"
#include "disk/DiskFeatureFixture.h"
#include "imaging/DiskRestore.h"

namespace {

constexpr UINT64 kGiB = 0x40000000ull;
constexpr UINT64 kMiB = 0x100000ull;
constexpr UINT64 kTiB = 0x10000000000ull;
constexpr DWORD kFreeFirst = 0x328;
constexpr DWORD kEndRegion = 0x30D;

// What the scripted restore object was asked and how it answers.
struct Script {
    // Slot 4: 0 accepts (the default), anything else refuses.
    std::function<DWORD(const _UI_PARTITION_INFO&)> check;
    std::vector<_UI_PARTITION_INFO> checked;   // slot 4, in order
    std::vector<_UI_PARTITION_INFO> modified;  // slot 5, in order
    // Slots 6 to 8: answers in order, then 0x31D.
    std::vector<std::pair<DWORD, _UI_PARTITION_INFO>> first, next, free;
    size_t firstAt = 0, nextAt = 0, freeAt = 0;
    std::vector<int> walkSlots;
    // Endless: slot 7 answers 0x328 and slot 8 a region for ever.
    bool bEndless = false;
    _UI_DISK_INFO image{}, dest{};
    DWORD dwDestDisk = 1;
    DWORD imageCode = 0, destDiskCode = 0, diskInfoCode = 0;
    // The layout the walk answers when first/next/free are empty.
    std::vector<_UI_PARTITION_INFO> layout;
};

DWORD Answer(std::vector<std::pair<DWORD, _UI_PARTITION_INFO>>& list, size_t& at,
             _UI_PARTITION_INFO* pOut) {
    if (at >= list.size()) return 0x31D;
    *pOut = list[at].second;
    return list[at++].first;
}

class ScriptedTarget : public IDeployRestoreTarget {
public:
    explicit ScriptedTarget(Script& s) : s_(s) {}
    DWORD CheckPartitionPosition(_UI_PARTITION_INFO* p) override {
        s_.checked.push_back(*p);
        return s_.check ? s_.check(*p) : 0;
    }
    DWORD ModifyPartition(const _UI_PARTITION_INFO* p) override {
        s_.modified.push_back(*p);
        return 0;
    }
    DWORD GetFirstAdjustPartition(_UI_PARTITION_INFO* p) override {
        s_.walkSlots.push_back(6);
        return Answer(s_.first, s_.firstAt, p);
    }
    DWORD GetNextAdjustPartition(_UI_PARTITION_INFO* p) override {
        s_.walkSlots.push_back(7);
        if (s_.bEndless) return kFreeFirst;
        return Answer(s_.next, s_.nextAt, p);
    }
    DWORD GetFreeSpaceInfo(_UI_PARTITION_INFO* p) override {
        s_.walkSlots.push_back(8);
        if (s_.bEndless) {
            p->u64TotalBytes = kMiB;
            return 0;
        }
        return Answer(s_.free, s_.freeAt, p);
    }
    DWORD GetImageDiskInfo(DWORD, _UI_DISK_INFO* p) override {
        *p = s_.image;
        return s_.imageCode;
    }
    DWORD GetDestDisk(DWORD* p) override {
        *p = s_.dwDestDisk;
        return s_.destDiskCode;
    }
    DWORD GetDiskInfo(DWORD, _UI_DISK_INFO* p) override {
        *p = s_.dest;
        return s_.diskInfoCode;
    }

private:
    Script& s_;
};

_UI_PARTITION_INFO Part(BYTE cNo, BYTE cFs, UINT64 start, UINT64 bytes) {
    _UI_PARTITION_INFO p{};
    p.cDiskNo = 1;
    p.cPartNo = cNo;
    p.cAllocated = 1;
    p.cFileSystem = cFs;
    p.u64StartSector = start;
    p.u64TotalBytes = bytes;
    p.dwBytesPerSector = 512;
    return p;
}

_UI_PARTITION_INFO Free(UINT64 start, UINT64 bytes) {
    _UI_PARTITION_INFO p{};
    p.u64StartSector = start;
    p.u64TotalBytes = bytes;
    return p;
}

_UI_DISK_INFO Disk(UINT64 bytes, bool bGpt, DWORD dwCylinder = 2048) {
    _UI_DISK_INFO d{};
    d.u64Size = bytes;
    d.cGpt = bGpt ? 1 : 0;
    d.dwBytesPerSector = 512;
    d.dwSectorsPerCylinder = dwCylinder;
    return d;
}

class DeployFill : public ::testing::Test {
protected:
    // The walk answers the partitions in order, then the end region behind
    // the last one up to the destination's end.
    void Layout(const std::vector<_UI_PARTITION_INFO>& parts) {
        s_.first = {{0, parts.front()}};
        for (size_t i = 1; i < parts.size(); ++i) s_.next.push_back({0, parts[i]});
        const _UI_PARTITION_INFO& last = parts.back();
        const UINT64 end = last.u64StartSector + last.u64TotalBytes / 512;
        s_.next.push_back({kEndRegion, Free(end, s_.dest.u64Size - end * 512)});
    }
    void Run() {
        task_.SetRestoreTarget(std::make_unique<ScriptedTarget>(s_));
        task_.AutoFillDstDisk();
    }
    // The last record slot 5 got for a partition.
    _UI_PARTITION_INFO LastApplied(BYTE cNo) {
        for (size_t i = s_.modified.size(); i-- > 0;)
            if (s_.modified[i].cPartNo == cNo) return s_.modified[i];
        ADD_FAILURE() << "partition " << int(cNo) << " never applied";
        return {};
    }
    static UINT64 End(const _UI_PARTITION_INFO& p) {
        return p.u64StartSector + p.u64TotalBytes / 512;
    }

    Script s_;
    CDeployTask task_;
};

TEST_F(DeployFill, TwoNtfsPartitionsShareTheSpaceAndThenPackFromTheFront) {
    s_.image = Disk(60 * kGiB, false);
    s_.dest = Disk(100 * kGiB, true);
    const UINT64 gap = 2048 + 63;
    const _UI_PARTITION_INFO a = Part(1, FS_NTFS, 2048, 10 * kGiB);
    const _UI_PARTITION_INFO b = Part(2, FS_NTFS, End(a), 30 * kGiB);
    Layout({a, b});
    Run();

    const UINT64 limit = s_.dest.u64Size / 512;
    const UINT64 freeSectors = (s_.dest.u64Size - (End(b) + 1) * 512) / 512;
    const UINT64 available = freeSectors - 2 * gap;
    const UINT64 growA = static_cast<UINT64>(available * 0.25) - 2 * gap;
    const UINT64 growB = static_cast<UINT64>(available * 0.75) - 2 * gap;
    // Distributing: the second grown to the limit, the first up to it.
    ASSERT_GE(s_.modified.size(), 4u);
    const _UI_PARTITION_INFO grownB = s_.modified[2], grownA = s_.modified[3];
    EXPECT_EQ(+grownB.cPartNo, 2u);
    EXPECT_EQ(+grownB.u64TotalBytes, 30 * kGiB + growB * 512);
    EXPECT_EQ(End(grownB), limit);
    EXPECT_EQ(+grownA.u64TotalBytes, 10 * kGiB + growA * 512);
    EXPECT_EQ(End(grownA), +grownB.u64StartSector);
    // Placing: packed from 1024, the second ending 1024 sectors before the end.
    const _UI_PARTITION_INFO finalA = LastApplied(1), finalB = LastApplied(2);
    EXPECT_EQ(+finalA.u64StartSector, 1024u);
    EXPECT_EQ(+finalA.u64TotalBytes, +grownA.u64TotalBytes);
    EXPECT_EQ(+finalB.u64StartSector, End(finalA));
    EXPECT_EQ(End(finalB), limit - 1024);
}

TEST_F(DeployFill, ASmallPartitionBehindTheSystemEndsTheDiskAndTheSystemTakesTheRest) {
    s_.image = Disk(60 * kGiB, false);
    s_.dest = Disk(100 * kGiB, true);
    const _UI_PARTITION_INFO sys = Part(1, FS_NTFS, 2048, 20 * kGiB);
    const _UI_PARTITION_INFO small = Part(2, FS_FAT32, End(sys), 500 * kMiB);
    Layout({sys, small});
    Run();
    const UINT64 limit = s_.dest.u64Size / 512;
    const _UI_PARTITION_INFO finalSys = LastApplied(1), finalSmall = LastApplied(2);
    EXPECT_EQ(+finalSmall.u64TotalBytes, 500 * kMiB);
    EXPECT_EQ(End(finalSmall), limit - 1024);
    EXPECT_EQ(+finalSys.u64StartSector, 1024u);
    EXPECT_EQ(End(finalSys), +finalSmall.u64StartSector);
}

TEST_F(DeployFill, AnMbrImageUsesTwoTebibytesOfAnMbrDiskAndAllOfAGptDisk) {
    for (const bool bGpt : {false, true}) {
        s_ = Script{};
        s_.image = Disk(60 * kGiB, false);
        s_.dest = Disk(4 * kTiB, bGpt);
        Layout({Part(1, FS_NTFS, 2048, 10 * kGiB)});
        CDeployTask task;
        task.SetRestoreTarget(std::make_unique<ScriptedTarget>(s_));
        task.AutoFillDstDisk();
        const UINT64 usable = (bGpt ? 4 * kTiB : 2 * kTiB) / 512;
        const _UI_PARTITION_INFO last = LastApplied(1);
        EXPECT_EQ(+last.u64StartSector, 1024u) << bGpt;
        EXPECT_EQ(End(last), usable - 1024) << bGpt;
        for (const _UI_PARTITION_INFO& p : s_.modified) EXPECT_LE(End(p), usable) << bGpt;
    }
}

TEST_F(DeployFill, ARefusedGrownSizeIsTriedAtTwoTebibytesThenAtItsOldSize) {
    s_.image = Disk(60 * kGiB, false);
    s_.dest = Disk(100 * kGiB, true);
    s_.check = [](const _UI_PARTITION_INFO& p) {
        return p.u64TotalBytes > 10 * kGiB ? 0x31Eu : 0u;
    };
    Layout({Part(1, FS_NTFS, 2048, 10 * kGiB)});
    Run();
    // Packing (1 check), distributing: grown, 2 TiB, old size.
    ASSERT_GE(s_.checked.size(), 4u);
    EXPECT_GT(+s_.checked[1].u64TotalBytes, 10 * kGiB);
    EXPECT_LT(+s_.checked[1].u64TotalBytes, 100 * kGiB);
    EXPECT_EQ(+s_.checked[2].u64TotalBytes, 2 * kTiB);
    EXPECT_EQ(+s_.checked[3].u64TotalBytes, 10 * kGiB);
    for (const _UI_PARTITION_INFO& p : s_.modified) EXPECT_EQ(+p.u64TotalBytes, 10 * kGiB);
}

TEST_F(DeployFill, NothingIsAppliedWithoutRoomOrAPartitionThatCanGrow) {
    _UI_PARTITION_INFO fat16 = Part(1, FS_FAT16, 2048, 10 * kGiB);
    _UI_PARTITION_INFO bySector = Part(1, FS_NTFS, 2048, 10 * kGiB);
    bySector.dwSectorBySector = 1;
    _UI_PARTITION_INFO under = Part(1, FS_NTFS, 2048, kGiB - 512);
    const struct {
        const char* what;
        _UI_PARTITION_INFO part;
        UINT64 destBytes;
    } cases[] = {
        {"FAT16", fat16, 100 * kGiB},
        {"sector by sector", bySector, 100 * kGiB},
        {"under 1 GiB", under, 100 * kGiB},
        {"no free region at the end", Part(1, FS_NTFS, 2048, 10 * kGiB), 2048 * 512 + 10 * kGiB},
    };
    for (const auto& c : cases) {
        s_ = Script{};
        s_.image = Disk(60 * kGiB, false);
        s_.dest = Disk(c.destBytes, true);
        Layout({c.part});
        CDeployTask task;
        task.SetRestoreTarget(std::make_unique<ScriptedTarget>(s_));
        task.AutoFillDstDisk();
        EXPECT_TRUE(s_.modified.empty()) << c.what;
    }
}

TEST_F(DeployFill, TheWalkTakesFreeRegionsAndEndsAtTheEndRegion) {
    const _UI_PARTITION_INFO a = Part(1, FS_NTFS, 4096, 10 * kGiB);
    const _UI_PARTITION_INFO b = Part(2, FS_NTFS, End(a) + 8192, 10 * kGiB);
    s_.first = {{kFreeFirst, {}}, {0, a}};
    s_.next = {{kFreeFirst, {}}, {0, b}, {kEndRegion, Free(End(b), kGiB)}, {0, b}};
    s_.free = {{0, Free(0, 4096 * 512)}, {kEndRegion, Free(End(a), 8192 * 512)}};
    task_.SetRestoreTarget(std::make_unique<ScriptedTarget>(s_));
    CDeployTask::Layout layout;
    task_.CollectAdjustLayout(layout);
    EXPECT_EQ(s_.walkSlots, (std::vector<int>{6, 8, 6, 7, 8, 7, 7}));
    ASSERT_EQ(layout.size(), 5u);
    const bool allocated[] = {false, true, false, true, false};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(layout[i].cAllocated != 0, allocated[i]) << i;
    EXPECT_EQ(+layout[1].cPartNo, 1u);
    EXPECT_EQ(+layout[2].u64StartSector, End(a));
    EXPECT_EQ(+layout[4].u64TotalBytes, kGiB);

    // A layout that never ends stops at 1024 entries.
    Script endless;
    endless.first = {{0, a}};
    endless.bEndless = true;
    CDeployTask task;
    task.SetRestoreTarget(std::make_unique<ScriptedTarget>(endless));
    task.CollectAdjustLayout(layout);
    EXPECT_EQ(layout.size(), DEPLOY_MAX_LAYOUT_ENTRIES);
    // No restore object: empty, and nothing to adjust with.
    CDeployTask none;
    none.CollectAdjustLayout(layout);
    EXPECT_TRUE(layout.empty());
    _UI_PARTITION_INFO p = a;
    EXPECT_EQ(QMErrorNumber(none.AdjustPartition(p)), 9u);
}

TEST_F(DeployFill, ADiskThatCannotBeReadEndsTheFill) {
    for (int step = 0; step < 3; ++step) {
        s_ = Script{};
        s_.image = Disk(60 * kGiB, false);
        s_.dest = Disk(100 * kGiB, true);
        (step == 0 ? s_.imageCode : step == 1 ? s_.destDiskCode : s_.diskInfoCode) = 0x17009;
        Layout({Part(1, FS_NTFS, 2048, 10 * kGiB)});
        CDeployTask task;
        task.SetRestoreTarget(std::make_unique<ScriptedTarget>(s_));
        task.AutoFillDstDisk();
        EXPECT_TRUE(s_.checked.empty()) << step;
    }
}

// The steps on their own, with the sums that would wrap below zero.
TEST_F(DeployFill, SubtractionsBelowZeroLeaveTheEntryAsItWas) {
    // Clamping a partition longer than the space below the limit.
    _UI_PARTITION_INFO p = Part(1, FS_FAT16, 5000, 4096 * 512);
    p.dwBytesPerSector = 0;
    CDeployTask::ClampPartitionEnd(p, 1000);
    EXPECT_EQ(+p.u64StartSector, 5000u);
    EXPECT_EQ(+p.dwBytesPerSector, 512u);
    CDeployTask::ClampPartitionEnd(p, 9000);
    EXPECT_EQ(+p.u64StartSector, 9000u - 4096);
    CDeployTask::ClampPartitionEnd(p, 0);
    EXPECT_EQ(+p.u64StartSector, 9000u - 4096);

    task_.SetRestoreTarget(std::make_unique<ScriptedTarget>(s_));
    _UI_DISK_INFO image = Disk(0, false, 0), dest = Disk(0, true);
    dest.dwBytesPerSector = 0;
    EXPECT_EQ(CDeployTask::GetLayoutGap(image), 32u);
    // A grown partition that starts past the limit, and one that cannot
    // move as far as the space: unchanged, nothing applied.
    const _UI_PARTITION_INFO far = Part(1, FS_NTFS, 900000, 10 * kGiB);
    CDeployTask::Layout layout = {far, Free(0, 100 * kGiB)};
    bool bChanged = true;
    EXPECT_EQ(task_.DistributeFreeSpace(image, dest, layout, 10 * kGiB, 1000 * 512, bChanged), 0u);
    EXPECT_EQ(+dest.dwBytesPerSector, 512u);
    EXPECT_FALSE(bChanged);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(+layout[0].u64StartSector, +far.u64StartSector);
    EXPECT_EQ(+layout[0].u64TotalBytes, +far.u64TotalBytes);
    const _UI_PARTITION_INFO high = Part(1, FS_FAT16, ~UINT64{0} - 10, 512);
    layout = {high, Free(0, 100 * kGiB)};
    task_.DistributeFreeSpace(image, dest, layout, 10 * kGiB, 100 * kGiB, bChanged);
    EXPECT_EQ(+layout[0].u64StartSector, +high.u64StartSector);
    EXPECT_TRUE(s_.checked.empty());
    // Sizes near 2^64 and a total of 0.
    layout = {Part(1, FS_NTFS, 2048, ~UINT64{0} - 4), Free(0, ~UINT64{0})};
    EXPECT_EQ(
        QMErrorNumber(task_.DistributeFreeSpace(image, dest, layout, 0, ~UINT64{0}, bChanged)), 9u);
    UINT64 total = 0;
    std::vector<size_t> freeIndexes;
    CDeployTask::Layout two = {Part(1, FS_NTFS, 0, ~UINT64{0}), Part(2, FS_NTFS, 0, ~UINT64{0}),
                               Free(0, 1)};
    CDeployTask::SumExpandableSpace(total, freeIndexes, two);
    EXPECT_EQ(total, ~UINT64{0});
    EXPECT_EQ(freeIndexes, (std::vector<size_t>{2}));
    task_.DistributeFreeSpace(image, dest, layout, total, ~UINT64{0}, bChanged);

    // Placing: 0 bytes per sector refused; a layout past the limit gets no
    // more space.
    dest.dwBytesPerSector = 0;
    layout = {Part(1, FS_NTFS, 2048, 10 * kGiB)};
    EXPECT_EQ(QMErrorNumber(task_.FixupPlacement(dest, layout, 100 * kGiB)), 9u);
    dest.dwBytesPerSector = 512;
    s_.modified.clear();
    EXPECT_EQ(task_.FixupPlacement(dest, layout, 5 * kGiB), 0u);
    ASSERT_EQ(s_.modified.size(), 1u);
    EXPECT_EQ(+s_.modified[0].u64TotalBytes, 10 * kGiB);
}

TEST_F(DeployFill, ARefusedMoveKeepsTheNtfsPartitionFromGrowingIntoItsPlace) {
    _UI_DISK_INFO dest = Disk(100 * kGiB, true);
    const _UI_PARTITION_INFO sys = Part(1, FS_NTFS, 1024, 20 * kGiB);
    const _UI_PARTITION_INFO small = Part(2, FS_FAT32, End(sys), 500 * kMiB);
    // Slot 4 refuses partition 2 anywhere but where it is.
    const UINT64 smallStart = small.u64StartSector;
    s_.check = [smallStart](const _UI_PARTITION_INFO& p) {
        return p.cPartNo == 2 && p.u64StartSector != smallStart ? 0x31Eu : 0u;
    };
    task_.SetRestoreTarget(std::make_unique<ScriptedTarget>(s_));
    CDeployTask::Layout layout = {sys, small};
    EXPECT_EQ(QMErrorNumber(task_.FixupPlacement(dest, layout, +dest.u64Size)), 0x31Eu);
    EXPECT_EQ(+layout[1].u64StartSector, smallStart);
    EXPECT_EQ(+layout[0].u64TotalBytes, 20 * kGiB);
    for (const _UI_PARTITION_INFO& p : s_.modified)
        EXPECT_TRUE(p.cPartNo != 1 || p.u64TotalBytes == 20 * kGiB) << +p.u64TotalBytes;
}

// The demo image's first disk (MBR) on the default machine's disk 1 (GPT,
// about 1 TB), through the disk restore object itself.
class DeployFillRestore : public disk_test::DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
    }
};

TEST_F(DeployFillRestore, TheAdjustedImageComesBackGrownToTheDestination) {
    const std::u16string kDemo = u"D:\\Backups\\Demo.kri";
    // The back end marks the stored partitions as ones whose file system
    // can be resized (a partition without the mark is copied whole).
    for (SimPartition& part :
         disk_test::Ctl()->Machine().images.at(kDemo).versions.at(0).disks.at(0).disk.partitions)
        part.info.wFlags2 |= PT_FLAG2_STATE9;
    // Made by the root object for its id, as the deployment client makes it.
    CConductor* root = new CConductor;
    ASSERT_EQ(root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    void* out = nullptr;
    ASSERT_EQ(root->CreateObject(IUIDiskRestore::kTypeId, &out), 0u);
    disk_test::FeaturePtr<IUIDiskRestore> restore(static_cast<IUIDiskRestore*>(out));
    ASSERT_EQ(restore->CreateDiskAgent(), 0u);
    ASSERT_EQ(restore->SetImageLocation(kDemo.c_str(), nullptr, nullptr, 0), 0u);
    const _QM_VERSION version = disk_test::Ctl()->Machine().images.at(kDemo).versions.at(0).version;
    ASSERT_EQ(restore->SelectVersion(version, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(restore->SetupScriptedRestore(1, 0, 0, SCRIPTED_RESTORE_DISK, 0), 0u);

    CDeployTask task;
    task.SetRestoreObject(restore.get());
    CDeployTask::Layout before;
    task.CollectAdjustLayout(before);
    ASSERT_GE(before.size(), 2u);
    UINT64 usedBefore = 0;
    for (const _UI_PARTITION_INFO& p : before)
        if (p.cAllocated) usedBefore += p.u64TotalBytes;

    task.AutoFillDstDisk();
    const CDeployTask::Layout& after = task.FinalLayout();
    ASSERT_FALSE(after.empty());
    UINT64 usedAfter = 0, lastEnd = 0;
    size_t partitions = 0;
    for (const _UI_PARTITION_INFO& p : after) {
        if (!p.cAllocated) continue;
        ++partitions;
        usedAfter += p.u64TotalBytes;
        lastEnd =
            p.u64StartSector + p.u64TotalBytes / (p.dwBytesPerSector ? p.dwBytesPerSector : 512);
    }
    size_t partitionsBefore = 0;
    for (const _UI_PARTITION_INFO& p : before) partitionsBefore += p.cAllocated ? 1 : 0;
    EXPECT_EQ(partitions, partitionsBefore);
    EXPECT_GT(usedAfter, usedBefore + 100 * kGiB);
    _UI_DISK_INFO dest{};
    ASSERT_EQ(restore->GetDiskInfo(1, &dest, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_LE(lastEnd * 512, +dest.u64Size);
    EXPECT_GT(lastEnd * 512, dest.u64Size - 8 * kMiB);
    restore.reset();
    root->Release();
}

}  // namespace
