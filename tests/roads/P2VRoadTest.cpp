// The conversion of live disks into virtual-disk files through the loaded
// library, as the GUI's wizard drives it: the clone object made by
// CreateObject(5), the virtual disks chosen and named through IUIVMConfig,
// Execute in mode 3; the request slot 87 got read back from the journal.
// Also the layout fit after a clone or a conversion dropped the live list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "IUIClone.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "VirtualDiskConversionRecords.h"

namespace {

using road::Installed;

constexpr DWORD kConversionSlot = 87;
constexpr DWORD kDiskInfoSlot = 40;  // a disk record, asked again once the list was dropped
constexpr DWORD kBoundSlot = 45;     // a disk's layout blob

// Disk 0 with the boot and the system partition, disk 1 with three data
// partitions.
constexpr char kMachine[] = R"(
disk 0 mbr sectors=100000000
part sectors=1124352 fs=ntfs used=71680 label="System Reserved" flags=boot,active
part sectors=40000000 fs=ntfs used=8000000 letter=C label="System" flags=system
free sectors=rest
disk 1 mbr sectors=200000000
part sectors=2000000 fs=ntfs used=1000 letter=D
part sectors=2000000 fs=ntfs used=1000 letter=E
part sectors=2000000 fs=fat32 used=1000
free sectors=rest
disk 2 gpt sectors=200000000
free sectors=rest
)";

constexpr size_t kBlocks = offsetof(VirtualDiskConversionRequest, blocks);
constexpr size_t kBlock = sizeof(VirtualDiskPartitionRecord);
constexpr size_t kSetting = offsetof(VirtualDiskPartitionRecord, setting);
constexpr size_t kConfig = offsetof(VirtualDiskConversionRequest, vmConfig);

template <class T>
T At(const std::vector<uint8_t>& body, size_t at) {
    T v{};
    EXPECT_GE(body.size(), at + sizeof v);
    if (body.size() >= at + sizeof v) std::memcpy(&v, body.data() + at, sizeof v);
    return v;
}
std::u16string TextAt(const std::vector<uint8_t>& b, size_t at, size_t chars = 260) {
    std::u16string out;
    for (size_t i = 0; i < chars && at + 2 * i + 1 < b.size(); ++i) {
        char16_t c;
        std::memcpy(&c, b.data() + at + 2 * i, sizeof c);
        if (!c) break;
        out += c;
    }
    return out;
}
_PT_INFO RecordAt(const std::vector<uint8_t>& b, DWORD block, size_t which) {
    return At<_PT_INFO>(b, kBlocks + block * kBlock + which);
}
SimScript Fails(DWORD dwCode) {
    SimScript s;
    s.dwCode = dwCode;
    return s;
}

class P2VRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        std::string error;
        ASSERT_TRUE(sim_->LoadMachineText(kMachine, false, &error)) << error;
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(IUIClone::kTypeId, &out), 0u);
        clone_ = static_cast<IUIClone*>(out);
        ASSERT_NE(clone_, nullptr);
        DWORD n = 0;
        IUIDiskInfo* info = clone_;
        ASSERT_EQ(info->GetDiskNum(&n, QM_VERSION_STAMP, 0, nullptr), 0u);
        clock_.SetLocalTime(SYSTEMTIME{2024, 3, 2, 5, 9, 7, 0, 0});
    }
    void TearDown() override {
        if (clone_) {
            clone_->WaitForAllThreadExit();
            clone_->Release();
        }
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_TRUE(Installed().canUnloadNow());
        sim_->Reset();
    }
    _UI_PARTITION_INFO Partition(DWORD dwDisk, DWORD dwPart) {
        _UI_PARTITION_INFO r{};
        IUIDiskInfo* info = clone_;
        const DWORD code = info->GetPartitionInfo(dwDisk, dwPart, &r, QM_VERSION_STAMP, 0, nullptr);
        EXPECT_TRUE(QMSucceeded(code)) << code;
        return r;
    }
    // Virtual disk 0 from disk 0's two partitions, virtual disk 1 from disk
    // 1's three (or the parts given), machine VM1 in D:\out.
    void Choose(std::vector<_UI_PARTITION_INFO> second = {}) {
        first_ = {Partition(0, 0), Partition(0, 1)};
        second_ = second.empty() ? std::vector<_UI_PARTITION_INFO>{Partition(1, 0), Partition(1, 1),
                                                                   Partition(1, 2)}
                                 : std::move(second);
        VMDiskArrayElement e[2] = {};
        e[0].diskInfo.cDiskNo = 0;
        e[0].pPartitions = first_.data();
        e[0].dwPartitionCount = static_cast<DWORD>(first_.size());
        e[1].diskInfo.cDiskNo = 1;
        e[1].pPartitions = second_.data();
        e[1].dwPartitionCount = static_cast<DWORD>(second_.size());
        IUIVMConfig* vm = clone_;
        ASSERT_EQ(vm->SelectVMDiskPartition(1, VM_DEFAULT_MACHINE_KIND, e, 2, 0), 0u);
        ASSERT_EQ(vm->SetVMName(u"VM1"), 0u);
        ASSERT_EQ(vm->SetVMTargetAccount(u"D:\\out", nullptr), 0u);
        sim_->ClearJournal();
    }
    std::vector<std::vector<uint8_t>> Sent() {
        std::vector<std::vector<uint8_t>> out;
        for (const SimCall& c : sim_->CallsOf(kConversionSlot)) out.push_back(c.bytes);
        return out;
    }
    DWORD Execute() { return clone_->Execute(QM_VERSION_STAMP, 0, nullptr); }
    // Whether the live list was dropped: a disk record is asked again.
    bool ListWasDropped() {
        _UI_DISK_INFO d{};
        IUIDiskInfo* info = clone_;
        sim_->ClearJournal();
        EXPECT_EQ(info->GetDiskInfo(0, &d, QM_VERSION_STAMP, 0, nullptr), 0u);
        return sim_->CountOf(kDiskInfoSlot) > 0;
    }

    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
    IUIClone* clone_ = nullptr;
    std::vector<_UI_PARTITION_INFO> first_, second_;
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

TEST_F(P2VRoad, OneRequestHoldsABlockPerPartitionOfEveryVirtualDisk) {
    auto& hw = sim_->Machine().vm.hardware;
    hw.fill(0);
    hw[4] = 11;
    hw[12] = 33;
    hw[24] = 22;
    Choose();
    ASSERT_EQ(Execute(), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t> r = sent[0];
    ASSERT_EQ(r.size(), 17120u);
    EXPECT_EQ(At<DWORD>(r, 348), 8u);
    EXPECT_EQ(At<DWORD>(r, 7924), 5u);
    const DWORD flags = At<DWORD>(r, 5720);
    EXPECT_EQ(flags & ~QM_CLONE_FLAG_IGNORE_BAD_DATA, 1u << 3) << "kind 1, nothing else";
    EXPECT_TRUE(flags & QM_CLONE_FLAG_IGNORE_BAD_DATA);
    EXPECT_EQ(TextAt(r, kConfig + 12), u"VM1");
    EXPECT_EQ(TextAt(r, 6820), u"D:\\out\\VM1 2024-3-5 9-7");
    EXPECT_EQ(At<DWORD>(r, kConfig + 532), 11u);
    EXPECT_EQ(At<DWORD>(r, kConfig + 536), 33u);
    EXPECT_EQ(At<DWORD>(r, kConfig + 540), 22u);
    const BYTE sourceDisks[] = {0, 0, 1, 1, 1};
    const BYTE sourceParts[] = {0, 1, 0, 1, 2};
    for (DWORD b = 0; b < 5; ++b) {
        SCOPED_TRACE(b);
        const _PT_INFO source = RecordAt(r, b, 0), dest = RecordAt(r, b, 328);
        EXPECT_EQ(source.cDiskNo, sourceDisks[b]);
        EXPECT_EQ(source.cPartNo, sourceParts[b]);
        EXPECT_EQ(dest.cDiskNo, sourceDisks[b]) << "the virtual disk's index";
        EXPECT_EQ(UINT64{RecordAt(r, b, 656).u64TotalSectors}, 0u);
        const size_t setting = kBlocks + b * kBlock + kSetting;
        EXPECT_EQ(TextAt(r, setting), sourceDisks[b] ? u"D:\\out\\VM1 2024-3-5 9-7\\VM1_disk1.vhd"
                                                     : u"D:\\out\\VM1 2024-3-5 9-7\\VM1_disk0.vhd");
        EXPECT_EQ((At<DWORD>(r, setting + 544) & VM_DISK_BOOT) != 0, b == 0)
            << "the boot partition";
    }
    EXPECT_EQ(RecordAt(r, 2, 328).cDriveLetter, 3u) << "D:";
    EXPECT_EQ(RecordAt(r, 4, 328).cDriveLetter, 255u) << "no letter";
    for (size_t at = kBlocks + 5 * kBlock; at < r.size(); ++at) ASSERT_EQ(r[at], 0u) << at;
    EXPECT_EQ(sim_->Machine().clone.dwConversionCalls, 1u);
    EXPECT_EQ(sim_->Machine().operations.count(5), 1u);
    EXPECT_TRUE(ListWasDropped());

    // Again, with the other file format: the same folder, not one inside it.
    IUIVMConfig* vm = clone_;
    vm->SetVMKind(0);
    sim_->ClearJournal();
    ASSERT_EQ(Execute(), 0u);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(TextAt(sent[0], 6820), u"D:\\out\\VM1 2024-3-5 9-7");
    EXPECT_EQ(TextAt(sent[0], kBlocks + kSetting), u"D:\\out\\VM1 2024-3-5 9-7\\VM1_disk0.vmdk");
    // The hardware values were kept: slot 263 is not asked again.
    EXPECT_EQ(sim_->CountOf(263), 0u);
}

TEST_F(P2VRoad, AnOpenControllerKindIsTheFirstOfferedPlace) {
    std::vector<VMControllerRecord>& c = sim_->Machine().vm.controllers;
    c.assign(3, VMControllerRecord{});
    c[0].dwValue0 = 5;
    c[1].dwValue0 = 7;
    c[1].dwValue104 = 1;
    c[2].dwValue0 = 9;
    c[2].dwValue104 = 1;
    Choose();
    ASSERT_EQ(Execute(), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(At<DWORD>(sent[0], kBlocks + kSetting + 520), 7u);
    // A new set-up where no record offers a place keeps 4.
    for (VMControllerRecord& r : c) r.dwValue104 = 0;
    Choose();
    ASSERT_EQ(Execute(), 0u);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(At<DWORD>(sent[0], kBlocks + kSetting + 520), 4u);
    // More records than the room for 10: the list's code, nothing sent.
    c.assign(11, VMControllerRecord{});
    Choose();
    EXPECT_EQ(QMErrorNumber(Execute()), 0x26Bu);
    EXPECT_EQ(sim_->CountOf(kConversionSlot), 0u);
}

// A virtual disk the GUI marked as the boot disk keeps the mark in the
// blocks of all its partitions; a boot partition adds it to its own block.
TEST_F(P2VRoad, TheDisksOwnBootMarkStaysInEveryBlock) {
    Choose();
    IUIVMConfig* vm = clone_;
    VMDiskSetting setting{};
    ASSERT_EQ(vm->GetVMDiskInfo(1, &setting), 0u);
    setting.nDiskSize <<= 9;  // slot 14 takes bytes
    setting.dwFlags |= VM_DISK_BOOT;
    ASSERT_EQ(vm->SetVMDiskInfo(1, &setting), 0u);
    ASSERT_EQ(Execute(), 0u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const bool marked[] = {true, false, true, true, true};
    for (DWORD b = 0; b < 5; ++b)
        EXPECT_EQ((At<DWORD>(sent[0], kBlocks + b * kBlock + kSetting + 544) & VM_DISK_BOOT) != 0,
                  marked[b])
            << b;
}

TEST_F(P2VRoad, RefusalsSendNothingAndKeepTheListASentRefusalDropsIt) {
    // A chosen partition whose read fails is left out of the layout: the
    // blocks would pair destinations with other partitions' sources.
    _UI_PARTITION_INFO gone = Partition(1, 1);
    gone.cPartNo = 9;
    Choose({Partition(1, 0), gone, Partition(1, 2)});
    EXPECT_EQ(QMErrorNumber(Execute()), QMERR_VM_LAYOUT_MISMATCH);
    EXPECT_EQ(sim_->CountOf(kConversionSlot), 0u);
    EXPECT_FALSE(ListWasDropped());

    Choose();
    IUIVMConfig* vm = clone_;
    struct Case {
        const char* what;
        std::u16string name, folder;
    } cases[] = {
        {"a name leading up", u"..", u"D:\\out"},
        {"a folder the date no longer fits", u"VM1", u"D:\\" + std::u16string(240, u'f')},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(vm->SetVMName(c.name.c_str()), 0u) << c.what;
        ASSERT_EQ(vm->SetVMTargetAccount(c.folder.c_str(), nullptr), 0u) << c.what;
        sim_->ClearJournal();
        EXPECT_EQ(QMErrorNumber(Execute()), QMERR_INVALID) << c.what;
        EXPECT_EQ(sim_->CountOf(kConversionSlot), 0u) << c.what;
    }
    // The file name still fits the folder but not its own field.
    ASSERT_EQ(vm->SetVMName(u"VM1"), 0u);
    ASSERT_EQ(vm->SetVMTargetAccount((u"D:\\" + std::u16string(230, u'f')).c_str(), nullptr), 0u);
    EXPECT_EQ(QMErrorNumber(Execute()), QMERR_INVALID);
    EXPECT_EQ(sim_->CountOf(kConversionSlot), 0u);

    // The back end's refusal is returned; the list is dropped.
    ASSERT_EQ(vm->SetVMTargetAccount(u"D:\\out", nullptr), 0u);
    sim_->Script(kConversionSlot, Fails(0x55));
    EXPECT_EQ(Execute(), 0x55u);
    EXPECT_TRUE(ListWasDropped());
}

TEST_F(P2VRoad, TheLayoutFitAfterADroppedListReadsTheBlobsAgain) {
    // A conversion drops the list ...
    Choose();
    ASSERT_EQ(Execute(), 0u);
    // ... and the next fit, without the disk count asked again, still has
    // the source disk's bounds.
    IUIDiskOperation* op = clone_;
    IUIDiskAdjust* adjust = clone_;
    IUIDiskInfo* info = clone_;
    _UI_DISK_INFO d{};
    ASSERT_EQ(info->GetDiskInfo(0, &d, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(op->SaveSelectSourceDisk(0), 0u);
    ASSERT_EQ(op->SaveSelectDestDisk(2, {}), 0u);
    sim_->ClearJournal();
    EXPECT_EQ(adjust->ApplyAdjust({}), 0u);
    EXPECT_GT(sim_->CountOf(kBoundSlot), 0u);
    // So after a disk clone.
    ASSERT_EQ(clone_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(info->GetDiskInfo(1, &d, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(op->SaveSelectSourceDisk(1), 0u);
    ASSERT_EQ(op->SaveSelectDestDisk(2, {}), 0u);
    EXPECT_EQ(adjust->ApplyAdjust({}), 0u);
}


// While the back end holds the conversion (slot 87 blocks), another clone
// object's layout slots still answer.
TEST_F(P2VRoad, ASlowConversionLeavesOtherObjectsLayoutsFree) {
    constexpr auto kBound = std::chrono::seconds(20);
    Choose();
    void* out = nullptr;
    ASSERT_EQ(root_->CreateObject(IUIClone::kTypeId, &out), 0u);
    IUIClone* other = static_cast<IUIClone*>(out);
    SimScript block;
    block.bUseCode = false;
    block.bBlock = true;
    sim_->Script(kConversionSlot, block);
    std::thread runner([&] { Execute(); });
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (sim_->BlockedIn(kConversionSlot) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(sim_->BlockedIn(kConversionSlot), 1u);
    auto asked = std::async(std::launch::async, [other] {
        IUIDiskAdjust* adjust = other;
        _UI_PARTITION_INFO p{};
        return adjust->GetFirstAdjustPartition(&p);
    });
    EXPECT_EQ(asked.wait_for(kBound), std::future_status::ready);
    sim_->Unblock(kConversionSlot);
    runner.join();
    asked.wait();
    other->Release();
}

}  // namespace
