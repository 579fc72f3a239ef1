// The hardware manager's driver installation: the narrow path the
// network-drive library receives, the paths refused before it is called,
// the library missing, and the rescan that follows an installation.
#include <filesystem>

#include "DURuzAdovu/DURuzAdovuControl.h"
#include "DiskFeatureFixture.h"
#include "disk/HardwareManager.h"
#include "frame/EngineLoader.h"

namespace {

using namespace disk_test;

IDURuzAdovuControl* Library() {
    static auto fn =
        testing_support::StandInExport<PFN_DURuzAdovuControl>("DURuzAdovu", "DURuzAdovuControl");
    return fn ? fn() : nullptr;
}

class HardwareManager : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_NE(Library(), nullptr);
        Library()->Reset();
    }
    void TearDown() override {
        SetLibraryFolderOverride("");
        Library()->Reset();
        DiskFeatureTest::TearDown();
    }
};

TEST_F(HardwareManager, PathsReachTheLibraryExactlyOrNotAtAll) {
    auto hw = Make<CHardwareManager>();
    EXPECT_EQ(hw->GetType(), 14u);
    // UTF-16 that UTF-8 holds exactly, an astral character included.
    const WCHAR szExact[] = u"C:\\Drivers\\caf\u00e9\\\u65e5\u672c\\\U0001F5B4.inf";
    ASSERT_EQ(hw->InstallDriver(szExact), 0u);
    ASSERT_EQ(Library()->InstallCalls().size(), 1u);
    EXPECT_EQ(Library()->InstallCalls()[0],
              "C:\\Drivers\\caf\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x96\xB4.inf");

    // A lone surrogate would reach the library as another character, so
    // another file could be installed: refused before the call.
    const WCHAR szLoneHigh[] = {u'C', u':', u'\\', 0xD800, u'.', u'i', u'n', u'f', 0};
    const WCHAR szLoneLow[] = {u'a', 0xDC00, 0};
    const WCHAR szSwapped[] = {0xDC00, 0xD800, 0};
    for (const WCHAR* pszPath :
         {static_cast<const WCHAR*>(nullptr), szLoneHigh, szLoneLow, szSwapped})
        EXPECT_EQ(QMErrorNumber(hw->InstallDriver(pszPath)), QMERR_INVALID);
    EXPECT_EQ(Library()->InstallCalls().size(), 1u);
}

TEST_F(HardwareManager, ALibraryMissingOrWithoutTheExportInstallsNothing) {
    testing_support::TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    SetLibraryFolderOverride(folder.path());
    auto hw = Make<CHardwareManager>();
    EXPECT_EQ(QMErrorNumber(hw->InstallDriver(u"C:\\a.inf")), QMERR_DRIVER_NOT_INSTALLED);

    // A library of that name that lacks the export.
    std::filesystem::copy_file(testing_support::BinFolder() + "/RODezid.so",
                               folder.path() + "/DURuzAdovu.so");
    EXPECT_EQ(QMErrorNumber(hw->InstallDriver(u"C:\\a.inf")), QMERR_DRIVER_NOT_INSTALLED);
    EXPECT_TRUE(Library()->InstallCalls().empty());
    EXPECT_TRUE(Slots().empty()) << "no rescan";
}

TEST_F(HardwareManager, AnInstallationIsFollowedByARescanOfAnExistingList) {
    ASSERT_EQ(list_->ReloadDisks(0), 0u);
    Ctl()->ClearJournal();

    // Not initialised: the list that exists is rescanned all the same.
    auto hw = Make<CHardwareManager>(false);
    ASSERT_EQ(hw->InstallDriver(u"C:\\a.inf"), 0u);
    EXPECT_EQ(Ctl()->CountOf(31), 1u);
    EXPECT_EQ(clock_.TotalSlept(), 5000u);

    // The rescan's failure is not the installation's.
    Ctl()->SetFault(34, SimScript{true, 0x1234, {}});
    ASSERT_EQ(hw->InstallDriver(u"C:\\a.inf"), 0u);
    EXPECT_EQ(Ctl()->CountOf(31), 2u);

    // Without a list, and no pack to make one with: nothing is rescanned.
    CVirtualDisk::ResetForTests();
    ASSERT_EQ(hw->InstallDriver(u"C:\\a.inf"), 0u);
    EXPECT_EQ(Ctl()->CountOf(31), 2u);
    EXPECT_EQ(CVirtualDisk::GetInstance(nullptr), nullptr);
    EXPECT_EQ(Library()->InstallCalls().size(), 3u);
}

}  // namespace
