/*
 * Checks path helpers that work on text alone, conversions between UTF-16 and UTF-8, the host
 * program's folder as a Windows path, and a few fixed names. The path tables pair an input with
 * its expected text and print the input when a case fails. The host folder tests first set the
 * path they read back, and their fixture clears it afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform.h"
#include "frame/ModuleGlobals.h"
#include "frame/PathUtil.h"

namespace {

struct PathCase {
    const char16_t* path;
    const char16_t* expected;
};

// Trailing separators of either kind are skipped first, then the text is cut after the last
// backslash left. In "C:\Data\Sub//\" the last three go, and the cut falls behind "C:\Data\".
TEST(Paths, ParentFolder) {
    const PathCase cases[] = {
        {u"C:\\Data\\Sub\\", u"C:\\Data\\"},  // trailing backslash skipped
        {u"C:\\Data\\Sub", u"C:\\Data\\"},
        {u"C:\\Data\\Sub//\\", u"C:\\Data\\"},
        {u"C:\\file.txt", u"C:\\"},  // a file in a drive root gives the root
        {u"C:\\Data\\", u"C:\\"},
        {u"C:\\", u"C:\\"},
        {u"C:", u"C:"},
        {u"C:\\a/b", u"C:\\"},  // only a backslash ends the parent
        {u"\\\\server\\share\\dir", u"\\\\server\\share\\"},
        {u"", u""},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(GetParentFolder(c.path), c.expected) << WideToUtf8(WideView(c.path));
    EXPECT_EQ(GetParentFolder(static_cast<const char16_t*>(nullptr)), u"");
    EXPECT_EQ(GetParentFolder(std::u16string(u"D:\\x\\y")), u"D:\\x\\");
}

// Unlike the parent folder, the name is also split at a forward slash. A drive root has no name
// and gives empty text.
TEST(Paths, FileNameFromPath) {
    const PathCase cases[] = {
        {u"report.txt", u"report.txt"},  // no separator: the text itself
        {u"C:\\Data\\a.txt", u"a.txt"},   {u"C:/Data/a.txt", u"a.txt"},
        {u"C:\\Data\\Sub\\", u"Sub\\"},  // trailing separators stay
        {u"C:\\a.txt", u"a.txt"},         {u"C:\\", u""},
        {u"\\\\server\\share", u"share"}, {u"", u""},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(GetFileNameFromPath(c.path), c.expected) << WideToUtf8(WideView(c.path));
    EXPECT_EQ(GetFileNameFromPath(static_cast<const char16_t*>(nullptr)), u"");
}

TEST(Paths, CloudPathInAnyLetterCase) {
    // The backslash belongs to the prefix, so "Cloud" alone and "Cloud/x" do not count, nor does
    // the word further inside a path.
    for (const char16_t* p : {u"Cloud\\", u"cloud\\Box\\a", u"CLOUD\\x", u"cLoUd\\"})
        EXPECT_TRUE(IsCloudPath(p)) << WideToUtf8(WideView(p));
    for (const char16_t* p : {u"Cloud", u"Cloud/x", u"Clou", u"", u"\\Cloud\\", u"C:\\Cloud\\"})
        EXPECT_FALSE(IsCloudPath(p)) << WideToUtf8(WideView(p));
    EXPECT_FALSE(IsCloudPath(nullptr));
}

TEST(Paths, NarrowTextIsUtf8) {
    // The literal is split after \xa9 because a hex escape takes in all hex digits that follow,
    // and the e would be one.
    EXPECT_EQ(WideToAnsiString(u"C:\\Donn\u00e9es"),
              "C:\\Donn\xc3\xa9"
              "es");
    EXPECT_EQ(AnsiToWStringMbs("C:\\Donn\xc3\xa9"
                               "es"),
              u"C:\\Donn\u00e9es");
    EXPECT_EQ(WideToAnsiString(nullptr), "");
    EXPECT_EQ(AnsiToWStringMbs(nullptr), u"");
}

class ModuleDirectory : public ::testing::Test {
protected:
    // The path set by a test outlasts it, so it is emptied here before the next one.
    void TearDown() override { SetHostExecutablePath(""); }
};

TEST_F(ModuleDirectory, IsTheHostFolderWithItsBackslash) {
    SetHostExecutablePath("/opt/app/host");
    char16_t buf[MAX_PATH];
    ASSERT_TRUE(GetModuleDirectory(buf, MAX_PATH));
    // The slashes are turned, drive Z: is put in front and the file name is cut off.
    EXPECT_EQ(std::u16string(buf), u"Z:\\opt\\app\\");
    // "Z:\opt\app\" is 11 characters: 11 units leave no room for the terminator.
    char16_t small[12];
    EXPECT_FALSE(GetModuleDirectory(small, 11));
    EXPECT_TRUE(GetModuleDirectory(small, 12));
    EXPECT_FALSE(GetModuleDirectory(nullptr, MAX_PATH));
}

TEST_F(ModuleDirectory, RefusesAHostPathLongerThan259Characters) {
    // "Z:" + "/" + folder + "/h": the Windows path is folder length + 5.
    for (size_t total : {258u, 259u, 260u, 261u}) {
        std::string linux = "/" + std::string(total - 5, 'd') + "/h";
        SetHostExecutablePath(linux);
        // 400 units are enough for all four lengths, so a refusal can only come from the limit on
        // the host path.
        char16_t buf[400];
        bool ok = GetModuleDirectory(buf, 400);
        EXPECT_EQ(ok, total <= 259) << total;
        if (ok) {
            // Only the final h is cut off and the backslash stays, hence one less than the total.
            EXPECT_EQ(WideLength(buf), total - 1);
        }
    }
}

TEST(ModuleGlobals, BusTypeNames) {
    EXPECT_STREQ(GetBusTypeName(7), "USB Device");
    EXPECT_STREQ(GetBusTypeName(11), "Sata Bus");
    EXPECT_STREQ(GetBusTypeName(15), "Virtual Disk Bus");
    // A bus type the table does not name still gives a text and not null.
    EXPECT_STREQ(GetBusTypeName(9), "Unknown");
    EXPECT_EQ(g_BusTypeNameCount, 10u);
    EXPECT_EQ(std::u16string(g_szLocalAccessUser), u"LQM User");
}

}  // namespace
