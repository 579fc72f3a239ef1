// The live disk list through the loaded library: the RefreshDisk export and
// the reload at the end of Init, each one rescan or reload per request.
#include <gtest/gtest.h>

#include <vector>

#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

class DiskListRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
    }
    void TearDown() override { sim_->Reset(); }

    // The disk-list slots of the journal, in order.
    std::vector<DWORD> DiskSlots() {
        std::vector<DWORD> out;
        for (const auto& c : sim_->Journal())
            if (c.dwSlot >= 30 && c.dwSlot <= 46) out.push_back(c.dwSlot);
        return out;
    }

    ISimControl* sim_ = nullptr;
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

TEST_F(DiskListRoad, RefreshDiskExportRescansOnceWaitsAndReloads) {
    // The list may be new to this process (then its first load also sends
    // slot 39) or made by an earlier road.
    ASSERT_EQ(Installed().refreshDisk(), 0u);
    std::vector<DWORD> slots = DiskSlots();
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(slots.front(), 31u);
    EXPECT_EQ(sim_->CountOf(31), 1u);
    EXPECT_EQ(sim_->CountOf(30), 2u) << "the reload's request and the count load's";
    EXPECT_LE(sim_->CountOf(39), 1u);
    EXPECT_EQ(sim_->CountOf(34), 1u);
    EXPECT_EQ(sim_->CountOf(36), 2u) << "the partitions of both disks";
    EXPECT_EQ(clock_.SleepCount(), 1u);
    EXPECT_EQ(clock_.TotalSlept(), 5000u);

    // The rescan sees what the back end found meanwhile.
    std::string error;
    ASSERT_TRUE(
        sim_->LoadMachineText("disk 2 mbr sectors=90000\nfree sectors=rest\n", true, &error))
        << error;
    sim_->ClearJournal();
    ASSERT_EQ(Installed().refreshDisk(), 0u);
    EXPECT_EQ(DiskSlots(), (std::vector<DWORD>{31, 30, 30, 34, 35, 45, 41, 36}));
}

TEST_F(DiskListRoad, RefreshDiskHandsOnTheReloadsFailure) {
    SimScript refuse;
    refuse.dwCode = 0x00517123;
    sim_->SetFault(34, refuse);
    EXPECT_EQ(Installed().refreshDisk(), 0x00517123u);
    EXPECT_EQ(sim_->CountOf(35), 0u);
}

TEST_F(DiskListRoad, InitReloadsTheListOnceUnlessMode11) {
    struct Case {
        DWORD dwMode;
        size_t reloads;
    } cases[] = {{CONDUCTOR_MODE_CONNECT, 1},
                 {CONDUCTOR_MODE_CONNECT_KIND4, 1},
                 {CONDUCTOR_MODE_NO_CONNECT, 0},
                 {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dwMode);
        sim_->Reset();
        IConductor* root = Installed().NewRoot();
        ASSERT_NE(root, nullptr);
        root->Init(c.dwMode, nullptr, 0);
        EXPECT_EQ(sim_->CountOf(34), c.reloads);
        EXPECT_EQ(sim_->CountOf(30), 2 * c.reloads) << "two refresh requests per reload";
        EXPECT_EQ(sim_->CountOf(31), 0u) << "a reload is no rescan";
        EXPECT_EQ(sim_->CountOf(41), 2 * c.reloads);
        if (c.reloads) {
            std::vector<DWORD> slots = DiskSlots();
            ASSERT_FALSE(slots.empty());
            EXPECT_EQ(slots.front(), 30u);
        }
        EXPECT_EQ(clock_.SleepCount(), 0u);
        root->Uninit();
        root->Release();
    }
}

}  // namespace
