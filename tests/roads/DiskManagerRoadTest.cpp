// The disk manager through the loaded library, as the GUI's disk page
// drives it: made by CreateObject(12), a deletion checked and sent, its
// operation followed to the end through the common progress slot, and the
// iSCSI panel opened through the network-drive library.
#include <gtest/gtest.h>

#include <cstring>

#include "DiskRecords.h"
#include "IUIDiskManager.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

// Each test drives a fresh disk manager against the simulated back end and a controlled
// network-drive library. SetUp resets both before the root starts, then makes the object; TearDown
// releases the object before its root. A deletion runs from agent and manager type through
// selection and check to Execute, which sends one request whose progress is then read state by
// state. The iSCSI type goes to the panel instead and leaves the journal empty.
class DiskManagerRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        panel_ = Installed().NetworkDrives();
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(panel_, nullptr);
        sim_->Reset();
        panel_->Reset();
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(IUIDiskManager::kTypeId, &out), 0u);
        dm_ = static_cast<IUIDiskManager*>(out);
        ASSERT_NE(dm_, nullptr);
        // Drops what Init and CreateObject sent, so that a test can expect an empty journal.
        sim_->ClearJournal();
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT ended SetUp early, so either pointer may still be
        // null.
        if (dm_) {
            dm_->WaitForAllThreadExit();
            dm_->Release();
        }
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        // Asked only after both releases: an object still held would keep the library from
        // unloading.
        EXPECT_TRUE(Installed().canUnloadNow());
        panel_->Reset();
        sim_->Reset();
    }
    DWORD Select(DWORD dwDisk, DWORD dwPart) {
        _UI_PARTITION_INFO r{};
        EXPECT_EQ(dm_->GetPartitionInfo(dwDisk, dwPart, &r, QM_VERSION_STAMP, 0, nullptr), 0u);
        return dm_->SelectPartition(&r);
    }
    // The states of the operation of type 12 up to its end.
    std::vector<DWORD> FollowToTheEnd() {
        std::vector<DWORD> states;
        // Ten reads at most; an operation that never finishes then shows as a wrong list of
        // states.
        for (int i = 0; i < 10; ++i) {
            _QM_PROGRESS_INFO info{};
            EXPECT_EQ(dm_->GetProgressInfo(GUID{}, info, QM_VERSION_STAMP, 0, nullptr), 0u);
            states.push_back(info.dwState);
            if (info.dwState == QM_PROGRESS_FINISHED) break;
        }
        return states;
    }

    ISimControl* sim_ = nullptr;
    IDURuzAdovuControl* panel_ = nullptr;
    IConductor* root_ = nullptr;
    IUIDiskManager* dm_ = nullptr;
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

TEST_F(DiskManagerRoad, ADeletionIsCheckedSentAndFollowedToItsEnd) {
    EXPECT_EQ(dm_->GetType(), 12u);
    ASSERT_EQ(dm_->CreateDiskAgent(), 0u);
    ASSERT_EQ(dm_->SetManagerType(DISK_MANAGER_DELETE), 0u);
    // The system partition of the default machine is refused, the data one taken.
    ASSERT_EQ(Select(0, 1), 0u);
    EXPECT_EQ(dm_->CheckPartitionAttributeDeletion(), 0x10D17212u);
    // Without this the refused partition would stay selected beside the next one; the request
    // below must count one.
    ASSERT_EQ(dm_->ClearSelection(), 0u);
    ASSERT_EQ(Select(0, 2), 0u);
    ASSERT_EQ(dm_->CheckPartitionAttributeDeletion(), 0u);
    dm_->SetRequestValue(3);
    sim_->ClearJournal();
    ASSERT_EQ(dm_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const auto calls = sim_->CallsOf(48);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].bytes.size(), 6584u);
    DWORD n = 0, value = 0;
    // The count at 6252 is followed by the partition records from 6256. One record of 328 bytes
    // ends at 6584, the size checked above.
    std::memcpy(&n, calls[0].bytes.data() + 6252, 4);
    std::memcpy(&value, calls[0].bytes.data() + 5728, 4);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(calls[0].bytes[6256 + 6], 2) << "partition number";
    EXPECT_EQ(FollowToTheEnd(), (std::vector<DWORD>{QM_PROGRESS_NOT_STARTED, QM_PROGRESS_RUNNING,
                                                    QM_PROGRESS_FINISHED}));
    // The finished deletion is not sent again: a second Execute without a new setup is an error.
    EXPECT_EQ(dm_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x09F1700Au);
}

TEST_F(DiskManagerRoad, TheIscsiPanelOpensThroughTheNetworkDriveLibrary) {
    ASSERT_EQ(dm_->SetManagerType(DISK_MANAGER_ISCSI), 0u);
    EXPECT_EQ(dm_->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    // The panel's failure code is not handed on; Execute answers with an error of its own.
    panel_->SetPanelAnswer(0x80004005);
    EXPECT_EQ(dm_->Execute(QM_VERSION_STAMP, 0, nullptr), 0x04D17256u);
    // Both calls reached the panel, the failed one included.
    EXPECT_EQ(panel_->PanelCalls(), 2u);
    EXPECT_TRUE(sim_->Journal().empty());
}

}  // namespace
