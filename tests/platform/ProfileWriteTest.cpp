// Writing a key of an INI file: the file made, a key replaced or added in its
// section, keys and sections removed, what the call does not touch kept byte
// for byte, and bad arguments refused with the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform.h"
#include "TestSupport.h"
#include "frame/IniFile.h"

namespace {

using testing_support::TempDir;

// Each test gets its own folder with one INI file, reached in two ways: by its Linux path to write
// and compare raw bytes, and by its Z: path for the call under test.
class ProfileWriteTest : public ::testing::Test {
protected:
    std::string Linux() const { return dir_.path() + "/winpe.ini"; }
    std::u16string File() const { return Utf8ToWide(LinuxToWindowsPath(Linux())); }
    // Binary mode keeps the line ends as given. The stream is a temporary, so the text is on disk
    // when the statement ends.
    void Write(const std::string& text) const { std::ofstream(Linux(), std::ios::binary) << text; }
    // A file that does not exist reads as an empty string.
    std::string Read() const {
        std::ifstream f(Linux(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Nulls are passed on: a null value removes the key, a null key the whole section.
    BOOL Set(const char16_t* section, const char16_t* key, const char16_t* value) {
        return WritePrivateProfileStringW(section, key, value, File().c_str());
    }

    TempDir dir_;
};

TEST_F(ProfileWriteTest, KeysAreSetInTheirSectionAndTheRestIsKept) {
    // A new line takes the file's own line end, and CR LF in a new file. A replaced line becomes
    // plain key=value in the caller's spelling, so "RECORD=0" turns into "record=1" while the
    // header [WinPE] stays. An added key goes before the blank lines that end its section. Of
    // duplicates the first is set and the later ones dropped, but their section header remains.
    const struct {
        const char* label;
        const char* before;  // null: no file
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        const char* after;
    } cases[] = {
        {"a new file", nullptr, u"winpe", u"record", u"1", "[winpe]\r\nrecord=1\r\n"},
        {"replaced in place", "; top\n[winpe]\nA=1\nrecord = 0\nB=2\n", u"winpe", u"record", u"2",
         "; top\n[winpe]\nA=1\nrecord=2\nB=2\n"},
        {"letter case of section and key", "[WinPE]\r\nRECORD=0\r\n", u"winpe", u"record", u"1",
         "[WinPE]\r\nrecord=1\r\n"},
        {"added after the section's last line", "[winpe]\nA=1\n\n[other]\nB=2\n", u"winpe",
         u"record", u"1", "[winpe]\nA=1\nrecord=1\n\n[other]\nB=2\n"},
        {"a new section after a last line without its end", "[other]\nB=2", u"winpe", u"record",
         u"1", "[other]\nB=2\n[winpe]\nrecord=1\n"},
        {"one value left of duplicates", "[winpe]\nrecord=0\n[x]\n[winpe]\nrecord=5\n", u"winpe",
         u"record", u"2", "[winpe]\nrecord=2\n[x]\n[winpe]\n"},
        {"a key removed", "[winpe]\nA=1\nrecord=0\n", u"winpe", u"record", nullptr,
         "[winpe]\nA=1\n"},
        {"a missing key removed", "[winpe]\nA=1", u"winpe", u"record", nullptr, "[winpe]\nA=1"},
        {"a section removed", "[a]\nx=1\n[winpe]\nrecord=0\nB=1\n[b]\ny=2\n", u"winpe", nullptr,
         nullptr, "[a]\nx=1\n[b]\ny=2\n"},
        {"an empty value", "[winpe]\nrecord=3\n", u"winpe", u"record", u"", "[winpe]\nrecord=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing a file that is not there is no error, which the first row needs.
        std::filesystem::remove(Linux());
        if (c.before) Write(c.before);
        EXPECT_TRUE(Set(c.section, c.key, c.value));
        EXPECT_EQ(Read(), c.after);
    }
    // What the profile readers make of it.
    Write("[winpe]\nForceUseWinRescueKits=1\n");
    ASSERT_TRUE(Set(u"winpe", u"record", u"2"));
    // The default of 7 differs from both stored values, so a reader that missed the key would
    // show.
    EXPECT_EQ(GetPrivateProfileIntW(u"winpe", u"record", 7, File().c_str()), 2u);
    EXPECT_EQ(GetPrivateProfileIntW(u"winpe", u"ForceUseWinRescueKits", 7, File().c_str()), 1u);
}

TEST_F(ProfileWriteTest, BadArgumentsAndFilesLeaveTheFileAsItWas) {
    const std::string before = "[winpe]\nrecord=1\n";
    // Each of these would read back as something else: the line end would start a section [evil],
    // and "re=cord=1" would be the key "re" with the value "cord=1". A key of blanks counts as
    // empty.
    const struct {
        const char* label;
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } refused[] = {
        {"no section", nullptr, u"record", u"1"},
        {"a value with a line end", u"winpe", u"record", u"1\n[evil]"},
        {"a key with '='", u"winpe", u"re=cord", u"1"},
        {"an empty key", u"winpe", u" ", u"1"},
        {"a section with ']'", u"win]pe", u"record", u"1"},
        {"a section with a line end", u"winpe\r", u"record", u"1"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.label);
        Write(before);
        EXPECT_FALSE(Set(r.section, r.key, r.value));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(Read(), before);
    }
    EXPECT_FALSE(WritePrivateProfileStringW(u"winpe", u"record", u"1", nullptr));
    // A file too large for a profile is not rewritten.
    const std::string big = before + std::string((4u << 20) + 1, ';');
    Write(big);
    EXPECT_FALSE(Set(u"winpe", u"record", u"2"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
    // Comparing sizes keeps megabytes of text out of a failure message.
    EXPECT_EQ(Read().size(), big.size());
    // A missing folder is not made.
    const std::u16string missing = Utf8ToWide(LinuxToWindowsPath(dir_.path() + "/none/winpe.ini"));
    EXPECT_FALSE(WritePrivateProfileStringW(u"winpe", u"record", u"1", missing.c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/none"));
    // Only the file itself is left in the folder: the temporary ones are gone.
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir_.path());
         it != std::filesystem::directory_iterator(); ++it)
        ++n;
    // This also covers the refused and failed writes above, since they all ran in this folder.
    EXPECT_EQ(n, 1u);
}

}  // namespace
