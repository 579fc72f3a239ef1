// The hardware manager's driver installation: the narrow path the
// network-drive library receives, the paths refused before it is called,
// the library missing, and the rescan that follows an installation; the log
// lines of the installation and of the live list.
#include <filesystem>
#include <string>

#include "CodeLog/CodeLogControl.h"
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

ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

// The lines written by an installation, the rescan that follows it, and a
// signature lookup: each at its level, in the order written.
TEST_F(HardwareManager, InstallationRescanAndSignatureLookupLogTheirLines) {
    ASSERT_NE(Log(), nullptr);
    LoadMachine(
        "disk 3 mbr sectors=200000 signature=0x1234\n"
        "part sectors=50000 used=1000 hidden=63 fs=ntfs letter=C flags=readonly\n"
        "part sectors=50000 used=2000 fs=fat32 letter=z flags=hidden\n"
        "free sectors=rest\n"
        "disk 4 raw sectors=1000 signature=77\n");
    // Letters are logged as they stand from 'A' to 'z', as "*" beyond.
    Ctl()->Machine().disks[0].partitions[1].info.cDriveLetter = 'z';
    Ctl()->Machine().disks[0].partitions[2].info.cDriveLetter = '~';
    auto hw = Make<CHardwareManager>();
    Log()->Clear();
    ASSERT_EQ(hw->InstallDriver(u"C:\\a.inf"), 0u);
    list_->HasDiskSignature(77);

    struct Line {
        DWORD dwLevel;
        std::string text;
    } expected[] = {
        {1, "[Conductor] InstallDriver start\n"},
        {1, "[Conductor] InstallDriver nResult = 1\n"},
        {1, "CVirtualDisk::RefreshDisk enter. nTest = 0"},
        {3,
         "[Conductor] disk = 3, pt = 0, start = 2048, size = 50000, used = 1000, letter = C, "
         "hidden sectors = 63, fs = 4, read-only = 1, hidden = 0"},
        {3,
         "[Conductor] disk = 3, pt = 1, start = 52048, size = 50000, used = 2000, letter = z, "
         "hidden sectors = 0, fs = 3, read-only = 0, hidden = 1"},
        {3,
         "[Conductor] disk = 3, pt = 2, start = 102048, size = 97952, used = 0, letter = *, "
         "hidden sectors = 0, fs = 254, read-only = 0, hidden = 0"},
        {1, "CVirtualDisk::RefreshDisk leave. qmRet = 0x0"},
        {1, "================All Disk Signatures=============="},
        {1, "diskNo = 3, signatrue = 4660"},
        {1, "diskNo = 4, signatrue = 77"},
        {1, "================All Disk Signatures=============="},
    };
    std::vector<Line> written;
    for (const auto& l : Log()->Lines())
        if (l.dwModule == QM_LOG_MODULE) written.push_back({l.dwLevel, l.text.substr(3)});
    ASSERT_EQ(written.size(), std::size(expected));
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].dwLevel, expected[i].dwLevel) << expected[i].text;
        EXPECT_EQ(written[i].text, expected[i].text);
    }
}

}  // namespace
