// The clone object's road fixture, shared by the clone road suites: the
// library's root and a clone object made by CreateObject(5) on a machine of
// the simulated back end, and readers of the bodies slot 93 got.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DiskCloneRecords.h"
#include "IUIClone.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace clone_road {

using road::Installed;

constexpr DWORD kCloneSlot = 93;
constexpr DWORD kDiskInfoSlot = 40;  // a disk record, asked again once the list was dropped

// Default machine disks with a few changes: disk 1's bus and flags, or disk
// 0's partitions.
inline std::string Machine(const std::string& disk0Parts, const std::string& disk1Extra) {
    return "disk 0 mbr sectors=500118192 bus=11\n" + disk0Parts + "disk 1 gpt sectors=1953525168 " +
           disk1Extra + "\nfree sectors=rest\n";
}
const std::string kSystemDisk =
    "part sectors=1124352 fs=ntfs used=71680 label=\"System Reserved\" flags=boot,active\n"
    "part sectors=204800000 fs=ntfs used=83886080 letter=C label=\"System\" flags=system\n"
    "part sectors=209715200 fs=ntfs used=41943040 letter=D label=\"Data\"\n"
    "free sectors=rest\n";
// Three partitions and no free space: the agent counts three entries.
const std::string kFullDisk =
    "part sectors=1124352 fs=ntfs used=71680 label=\"System Reserved\" flags=boot,active\n"
    "part sectors=204800000 fs=ntfs used=83886080 letter=C label=\"System\" flags=system\n"
    "part sectors=rest fs=ntfs used=41943040 letter=D label=\"Data\"\n";

template <class T>
T At(const std::vector<uint8_t>& body, size_t at) {
    T v{};
    EXPECT_GE(body.size(), at + sizeof v);
    if (body.size() >= at + sizeof v) std::memcpy(&v, body.data() + at, sizeof v);
    return v;
}
inline size_t BlockAt(DWORD i) {
    return offsetof(_QM_DISK_CLONE, blocks) + size_t{i} * sizeof(PartitionPairBlock);
}
inline _PT_INFO Record(const std::vector<uint8_t>& body, DWORD block, size_t which) {
    return At<_PT_INFO>(body, BlockAt(block) + which);
}
constexpr size_t kSource = offsetof(PartitionPairBlock, sourceRecord);
constexpr size_t kDest = offsetof(PartitionPairBlock, destinationRecord);
constexpr size_t kLive = offsetof(PartitionPairBlock, liveRecord);
inline DWORD Flags(const std::vector<uint8_t>& body) {
    return At<DWORD>(body, offsetof(_QM_DISK_CLONE, dwFlags));
}
inline DWORD Kind(const std::vector<uint8_t>& body) {
    return (Flags(body) & QM_CLONE_KIND_MASK) >> QM_CLONE_KIND_SHIFT;
}

class CloneRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        Start();
    }
    void TearDown() override {
        Stop();
        EXPECT_TRUE(Installed().canUnloadNow());
        sim_->Reset();
    }
    // The root's Init loads the live list afresh, layout blobs included.
    void Start() {
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(IUIClone::kTypeId, &out), 0u);
        clone_ = static_cast<IUIClone*>(out);
        ASSERT_NE(clone_, nullptr);
        op_ = clone_;
        info_ = clone_;
        adjust_ = clone_;
        // As the wizard's first page: the disk count loads the list with
        // the disks' layout blobs, which the layout fit reads.
        DWORD n = 0;
        ASSERT_EQ(info_->GetDiskNum(&n, QM_VERSION_STAMP, 0, nullptr), 0u);
        sim_->ClearJournal();
    }
    void Stop() {
        if (clone_) {
            clone_->WaitForAllThreadExit();
            clone_->Release();
            clone_ = nullptr;
        }
        if (root_) {
            root_->Uninit();
            root_->Release();
            root_ = nullptr;
        }
    }
    // Another machine, and a new root and object that read it.
    void Restart(const std::string& text) {
        Stop();
        std::string error;
        ASSERT_TRUE(sim_->LoadMachineText(text, false, &error)) << error;
        Start();
    }
    // Disk clone set up as the wizard does: source, destination, layout.
    void ChooseDisks(DWORD dwSource, DWORD dwDest, bool bAdjust = true) {
        _UI_DISK_INFO d{};
        ASSERT_EQ(info_->GetDiskInfo(dwSource, &d, QM_VERSION_STAMP, 0, nullptr), 0u);
        ASSERT_EQ(op_->SaveSelectSourceDisk(dwSource), 0u);
        ASSERT_EQ(op_->SaveSelectDestDisk(dwDest, {}), 0u);
        if (bAdjust) {
            ASSERT_EQ(adjust_->ApplyAdjust({}), 0u);
        }
    }
    _UI_PARTITION_INFO Partition(DWORD dwDisk, DWORD dwPart) {
        _UI_PARTITION_INFO r{};
        const DWORD code =
            info_->GetPartitionInfo(dwDisk, dwPart, &r, QM_VERSION_STAMP, 0, nullptr);
        EXPECT_TRUE(QMSucceeded(code) || QMErrorNumber(code) == QMERR_UNALLOCATED) << code;
        return r;
    }
    // The bodies slot 93 got, one per call.
    std::vector<std::vector<uint8_t>> Sent() {
        std::vector<std::vector<uint8_t>> out;
        for (const SimCall& c : sim_->CallsOf(kCloneSlot)) out.push_back(c.bytes);
        return out;
    }
    std::vector<DWORD> FollowToTheEnd() {
        std::vector<DWORD> states;
        for (int i = 0; i < 10; ++i) {
            _QM_PROGRESS_INFO p{};
            EXPECT_EQ(clone_->GetProgressInfo(GUID{}, p, QM_VERSION_STAMP, 0, nullptr), 0u);
            states.push_back(p.dwState);
            if (p.dwState == QM_PROGRESS_FINISHED) break;
        }
        return states;
    }

    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
    IUIClone* clone_ = nullptr;
    IUIDiskOperation* op_ = nullptr;
    IUIDiskInfo* info_ = nullptr;
    IUIDiskAdjust* adjust_ = nullptr;
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

}  // namespace clone_road
