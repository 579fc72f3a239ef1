// The hardware manager through the loaded library: made by CreateObject(14),
// it installs a driver through the network-drive library and rescans the
// live list, whose new disks its disk-list part then shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiskRecords.h"
#include "IUIHardwareManager.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

class HardwareManagerRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        drives_ = Installed().NetworkDrives();
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(drives_, nullptr);
        sim_->Reset();
        drives_->Reset();
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(14, &out), 0u);
        hw_ = static_cast<IUIHardwareManager*>(out);
        ASSERT_NE(hw_, nullptr);
        // Creation may already have talked to the back end. With the journal cleared here, an
        // empty journal later proves that the tested call itself sent nothing.
        sim_->ClearJournal();
        slept_ = clock_.TotalSlept();
    }
    void TearDown() override {
        if (hw_) {
            // Worker threads must be finished before the object is released, and both objects must
            // be gone before the library is asked whether it can be unloaded.
            hw_->WaitForAllThreadExit();
            hw_->Release();
        }
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_TRUE(Installed().canUnloadNow());
        drives_->Reset();
        sim_->Reset();
    }

    ISimControl* sim_ = nullptr;
    IDURuzAdovuControl* drives_ = nullptr;
    IConductor* root_ = nullptr;
    IUIHardwareManager* hw_ = nullptr;
    UINT64 slept_ = 0;
    // Members are constructed in the order of declaration, so the clock has to stand before the
    // scope object that takes its address.
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

TEST_F(HardwareManagerRoad, AnswersItsTypeAndRefusesANullPathWithoutTheLibrary) {
    EXPECT_EQ(hw_->GetType(), 14u);
    EXPECT_EQ(QMErrorNumber(hw_->InstallDriver(nullptr)), 581u);
    EXPECT_TRUE(drives_->InstallCalls().empty());
    EXPECT_TRUE(sim_->Journal().empty());

    // Its disk-list part answers; slot 16 stays the common level's.
    DWORD n = 0;
    ASSERT_EQ(hw_->GetDiskNum(&n, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(n, 2u);
    _UI_PARTITION_INFO part{};
    EXPECT_EQ(QMErrorNumber(hw_->RefreshInfo('C', &part)), 797u);
}

// With the library answering 0, the path still arrives there once, but neither a rescan nor any
// waiting may follow.
TEST_F(HardwareManagerRoad, ADriverTheLibraryDidNotInstallLeavesTheListAlone) {
    drives_->SetInstallAnswer(0);
    EXPECT_EQ(QMErrorNumber(hw_->InstallDriver(u"C:\\Drivers\\disk.inf")), 112u);
    EXPECT_EQ(drives_->InstallCalls(), (std::vector<std::string>{"C:\\Drivers\\disk.inf"}));
    EXPECT_TRUE(sim_->Journal().empty());
    EXPECT_EQ(clock_.TotalSlept(), slept_);
}

TEST_F(HardwareManagerRoad, AnInstalledDriverIsFollowedByARescanThatShowsItsDisk) {
    // The driver makes a third disk visible to the back end's next rescan.
    std::string error;
    ASSERT_TRUE(sim_->LoadMachineText(
        "disk 0 mbr sectors=500118192\npart sectors=204800000 fs=ntfs letter=C\nfree sectors=rest\n"
        "disk 1 gpt sectors=1953525168\nfree sectors=rest\n"
        "disk 2 mbr sectors=7814037168 bus=7 model=\"SIM USB 4TB\"\n"
        "part sectors=7814035120 fs=exfat letter=F label=\"Travel\"\n",
        true, &error))
        << error;
    drives_->SetInstallAnswer(-3);  // any nonzero answer is a success
    ASSERT_EQ(hw_->InstallDriver(u"Z:\\opt\\drivers\\usb.inf"), 0u);
    EXPECT_EQ(drives_->InstallCalls(), (std::vector<std::string>{"Z:\\opt\\drivers\\usb.inf"}));
    EXPECT_EQ(sim_->CountOf(31), 1u);
    EXPECT_EQ(sim_->CountOf(34), 1u);
    // The difference to the value noted in SetUp counts only what InstallDriver slept; the fake
    // clock lets the 5000 pass without real waiting.
    EXPECT_EQ(clock_.TotalSlept() - slept_, 5000u);

    IUIDiskInfo* disks = hw_;
    DWORD n = 0;
    ASSERT_EQ(disks->GetDiskNum(&n, QM_VERSION_STAMP, 0, nullptr), 0u);
    ASSERT_EQ(n, 3u);
    _UI_DISK_INFO info{};
    ASSERT_EQ(disks->GetDiskInfo(2, &info, QM_VERSION_STAMP, 0, nullptr), 0u);
    // The unary plus hands the macro a temporary copy instead of a reference to the record's
    // field. The size is 7814037168 sectors of 512 bytes, that is 4000787030016 bytes.
    EXPECT_EQ(+info.u64Size, 7814037168ull * 512);
    _UI_PARTITION_INFO part{};
    ASSERT_EQ(disks->GetPartitionInfo(2, 0, &part, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(+part.cDriveLetter, 'F');
    EXPECT_EQ(+part.cFileSystem, FS_EXFAT);
}

}  // namespace
