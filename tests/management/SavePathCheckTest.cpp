// The folder test of the save-path check on this machine's own folders: a
// CD-ROM drive takes only its root, a folder too deep for the test name is
// refused with nothing made, and the Administrators group is found by its
// SID whatever it is called.
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform.h"
#include "TestSupport.h"
#include "management/SavePathCheck.h"

namespace {

std::u16string ZPath(const std::string& linux) {
    return Utf8ToWide(LinuxToWindowsPath(linux));
}

TEST(SavePathCheck, ACdRomDriveTakesOnlyItsRoot) {
    ScopedMachineFacts facts;
    DriveFact cd;
    cd.cLetter = u'E';
    cd.uDriveType = DRIVE_CDROM;
    ASSERT_TRUE(SetDriveFact(cd));
    for (const auto& [path, expected] :
         {std::pair{u"E:", true}, {u"E:\\", true}, {u"E:\\x", false}, {u"E:x", false}})
        EXPECT_EQ(ValidateSavePath(path), expected) << WideToUtf8(path);
    EXPECT_FALSE(ValidateSavePath(nullptr));
}

TEST(SavePathCheck, AFolderIsTestedWithAFolderOrAFileAndKeepsNeither) {
    testing_support::TempDir dir;
    EXPECT_TRUE(ValidateSavePath(ZPath(dir.path()).c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // One character of the test name fits: it stays inside the folder.
    const std::u16string base = ZPath(dir.path()) + u"\\";
    const std::string deep = dir.path() + "/" + std::string(245 - base.size(), 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    EXPECT_EQ(ZPath(deep).size(), 245u);
    EXPECT_TRUE(ValidateSavePath(ZPath(deep).c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(deep));
    // No room for the separator and a name: refused, nothing made beside it.
    const std::string deeper = dir.path() + "/" + std::string(246 - base.size(), 'e');
    ASSERT_TRUE(std::filesystem::create_directory(deeper));
    EXPECT_FALSE(ValidateSavePath(ZPath(deeper).c_str()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_FALSE(ValidateSavePath((ZPath(dir.path()) + u"\\missing").c_str()));
}

TEST(SavePathCheck, TheAdministratorsGroupIsFoundByItsSid) {
    ScopedAccountFacts saved;
    AccountFacts facts = DefaultAccountFacts();
    facts.groups = {{u"Benutzer", {32, 545}, {}}, {u"Administratoren", {32, 544}, {}}};
    SetAccountFacts(facts);
    EXPECT_EQ(GetAdministratorsGroupName(), u"Administratoren");
    facts.groups = {{u"Benutzer", {32, 545}, {}}, {u"Other", {544}, {}}};
    SetAccountFacts(facts);
    EXPECT_EQ(GetAdministratorsGroupName(), u"");
    // Without the group the account is made but joins nothing.
    EXPECT_FALSE(CreateCheckAccount(u"LQM User", u"Chk#Acct2024x"));
    EXPECT_EQ(GetAccountFacts().accounts.size(), 1u);
    facts.dwGroupEnumStatus = 5;
    SetAccountFacts(facts);
    EXPECT_EQ(GetAdministratorsGroupName(), u"");
}

}  // namespace
