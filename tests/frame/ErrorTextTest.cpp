#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CodeLog/CodeLogControl.h"
#include "QMResult.h"
#include "TestSupport.h"
#include "frame/ErrorText.h"

using testing_support::StandInExport;
using testing_support::TempDir;

namespace {

ICodeLogControl* Log() {
    static auto fn = StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

const std::string kLongText(600, 'L');

const std::string kMessages =
    "[LANGUAGE]\n"
    "CURRENT=English\n"
    "[CODE]\n"
    "0=%OK%\n"
    "1a=%CANCELLED%\n"
    "2d=%INTERNAL%\n"
    "f0010005=%WHOLE%\n"
    "ff00=%HIGH%\n"
    "7=%PERCENT%\n"
    "8=%TAIL%trailing text\n"
    "9=NOPERCENT\n"
    "b=%LONG%\n"
    "c=%MISSING%\n"
    "[english]\n"
    "%OK%=Done\n"
    "%CANCELLED%=Cancelled by the user\n"
    "%INTERNAL%=Internal error.\n"
    "%WHOLE%=Whole code\n"
    "%HIGH%=High half\n"
    "%PERCENT%=100% sure %s %d %n\n"
    "%TAIL%=Tail cut\n"
    "%VR_ERR_UNKNOWN%=Unknown\n"
    "%LONG%=" +
    kLongText + "\n";

// An installation in a temporary folder: bin/ holds the host, res/ the
// error-message file. The host path points there for the fixture's life.
class ErrorTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() + "/bin");
        std::filesystem::create_directories(dir_.path() + "/res");
        SetHostExecutablePath(dir_.path() + "/bin/conductor-host");
        Write(kMessages);
    }
    void TearDown() override { SetHostExecutablePath(""); }

    void Write(const std::string& text) {
        std::ofstream f(dir_.path() + "/res/QMEMLib.ini", std::ios::binary | std::ios::trunc);
        f << text;
    }
    std::string Text(DWORD code) {
        char buf[QM_ERROR_TEXT_SIZE];
        std::memset(buf, '#', sizeof buf);
        EXPECT_TRUE(LoadErrorMessage(code, 0, buf)) << std::hex << code;
        return std::string(buf, strnlen(buf, sizeof buf));
    }

    TempDir dir_;
};

TEST_F(ErrorTextTest, KeysAndTextsOfCodes) {
    struct Case {
        DWORD code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "Done"},
        {0x0011701A, "Cancelled by the user"},
        {0xFFF1701A, "Cancelled by the user"},  // any line part
        {0x0451702D, "Internal error.\tErrorCode:0x451702d"},
        {0xF0010005, "Whole code"},
        {0xF0000005, "Unknown"},  // key "f0000005", not in the file
        {0xFF010123, "High half"},
        {0xFF00ABCD, "High half"},
        {0x00017007, "100% sure %s %d %n"},
        {0x00017008, "Tail cut"},
        {0x00017009, ""},  // a value without '%' names no token
        {0x0001700B, std::string(511, 'L')},
        {0x0001700C, ""},  // token missing from the language
        {0x00017123, "Unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.code), c.text) << std::hex << c.code;
    EXPECT_TRUE(IsErrorMessageFileLoaded());
    EXPECT_EQ(ErrorMessageKey(0xF0010005), "f0010005");
    EXPECT_EQ(ErrorMessageKey(0x0011701A), "1a");
    EXPECT_EQ(ErrorMessageKey(0xFF01FFFF), "ff00");
}

TEST_F(ErrorTextTest, PathIsBesideTheHostFolderAndItsX64Parent) {
    std::string expected = LinuxToWindowsPath(dir_.path() + "/bin") + "/../res/QMEMLib.ini";
    EXPECT_EQ(GetErrorMessageFilePath(), expected);
    SetHostExecutablePath(dir_.path() + "/bin/x64/conductor-host");
    EXPECT_EQ(GetErrorMessageFilePath(), expected);
    EXPECT_EQ(Text(0), "Done");
    // A host path that does not fit the buffer whole is not guessed at.
    SetHostExecutablePath(dir_.path() + "/bin/" + std::string(300, 'h'));
    EXPECT_EQ(GetErrorMessageFilePath(), "");
    char buf[QM_ERROR_TEXT_SIZE] = "untouched";
    EXPECT_FALSE(LoadErrorMessage(0, 0, buf));
    EXPECT_STREQ(buf, "untouched");
}

TEST_F(ErrorTextTest, GetErrorTextCutsToTheSizeAndLogsWithAConstantFormat) {
    Write("[CODE]\n7=%T%\n1=%P%\n[DEFAULT]\n%T%=abcdefghijklmnopqrst\n%P%=50% of %s %n\n");
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    ASSERT_TRUE(GetErrorText(0x00017007, 5, buf));
    EXPECT_EQ(std::string(buf, 7), std::string("abcde\0#", 7));
    ASSERT_TRUE(GetErrorText(0x00017007, 0, buf));
    EXPECT_EQ(buf[0], 0);
    ASSERT_TRUE(GetErrorText(0x00017007, 100, buf));
    EXPECT_STREQ(buf, "abcdefghijklmnopqrst");
    EXPECT_FALSE(GetErrorText(0x00017007, 5, nullptr));

    ASSERT_NE(Log(), nullptr);
    Log()->Clear();
    ASSERT_TRUE(GetErrorText(0x00017001, 31, buf));
    EXPECT_STREQ(buf, "50% of %s %n");
    ASSERT_TRUE(GetErrorText(0, 31, buf));  // code 0: no full stop
    auto lines = Log()->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].dwModule, 66u);
    EXPECT_EQ(lines[0].dwLevel, 1u);
    EXPECT_EQ(lines[0].record, u"KR:%s.\n");
    EXPECT_EQ(lines[0].text, "KR:50% of %s %n.\n");
    EXPECT_EQ(lines[1].record, u"KR:%s\n");
    EXPECT_EQ(lines[1].text, "KR:\n");  // no CODE entry for 0 and no DEFAULT token
}

TEST_F(ErrorTextTest, BadFilesGiveAClearAnswer) {
    char buf[QM_ERROR_TEXT_SIZE];
    // Missing file: false, buffer untouched, flag cleared.
    std::filesystem::remove(dir_.path() + "/res/QMEMLib.ini");
    std::strcpy(buf, "untouched");
    EXPECT_FALSE(LoadErrorMessage(0x1a, 0, buf));
    EXPECT_FALSE(GetErrorText(0x1a, 5, buf));
    EXPECT_STREQ(buf, "untouched");
    EXPECT_FALSE(IsErrorMessageFileLoaded());
    EXPECT_FALSE(LoadErrorMessage(0x1a, 0, nullptr));

    // A folder in place of the file, a file above the size bound: false.
    std::filesystem::create_directory(dir_.path() + "/res/QMEMLib.ini");
    EXPECT_FALSE(LoadErrorMessage(0x1a, 0, buf));
    std::filesystem::remove(dir_.path() + "/res/QMEMLib.ini");
    Write("[CODE]\n1a=%X%\n");
    std::filesystem::resize_file(dir_.path() + "/res/QMEMLib.ini", 64u << 20);
    EXPECT_FALSE(LoadErrorMessage(0x1a, 0, buf));
    EXPECT_STREQ(buf, "untouched");

    // Empty file, lines without '=', binary bytes: true and what they hold.
    Write("");
    EXPECT_EQ(Text(0x1a), "");
    Write("no equals here\nnor here\n");
    EXPECT_EQ(Text(0x1a), "");
    const char binary[] = "\xff\xfe\x01\n[CODE]\n1a=%X%\n\x80\x00\x00\n[DEFAULT]\n%X%=a\0b\n\xff";
    Write(std::string(binary, sizeof binary - 1));
    EXPECT_EQ(Text(0x1a), "a");
    // Without a LANGUAGE section the language is "DEFAULT".
    Write("[CODE]\n1a=%X%\n[Default]\n%X%=From default\n");
    EXPECT_EQ(Text(0x1a), "From default");
    EXPECT_TRUE(IsErrorMessageFileLoaded());
}

// The error-message file the build installs beside bin/ answers every error
// number of the library's table with a text of its own, not the fallback.
TEST(InstalledErrorMessages, EveryErrorNumberOfTheLibraryHasAText) {
    SetHostExecutablePath(testing_support::BinFolder() + "/conductor-host");
    auto text = [](DWORD code) {
        char buf[QM_ERROR_TEXT_SIZE] = {};
        EXPECT_TRUE(LoadErrorMessage(code, 0, buf)) << "the installed file cannot be read";
        return std::string(buf);
    };
    const std::string unknown = text(QMMakeResult(1, 0xFFF));
    EXPECT_EQ(unknown, "Unknown error");
    std::set<std::string> names;
    for (const QMErrorNumberInfo& e : kQMErrorNumbers) {
        EXPECT_TRUE(names.insert(e.pszName).second) << e.pszName << " twice";
        ASSERT_LT(e.dwNumber, 0xFFFu) << e.pszName;
        // Any line part: the key is the error number.
        for (DWORD code : {QMMakeResult(0, e.dwNumber), QMMakeResult(0xABC, e.dwNumber)}) {
            std::string t = text(code);
            EXPECT_FALSE(t.empty()) << e.pszName << " (" << e.dwNumber << "): " << e.pszMeaning;
            EXPECT_NE(t, unknown) << e.pszName << " (" << e.dwNumber << "): " << e.pszMeaning;
        }
    }
    // Numbers the library answers as whole codes or passes on are in it too.
    for (DWORD n : {1u, 31u, 41u, 112u, 274u, 618u, 685u, 775u, 781u, 796u}) {
        bool listed = false;
        for (const QMErrorNumberInfo& e : kQMErrorNumbers) listed = listed || e.dwNumber == n;
        EXPECT_TRUE(listed) << n;
    }
    SetHostExecutablePath("");
}

TEST_F(ErrorTextTest, ConcurrentLookupsEachGetTheirOwnText) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            DWORD code = t % 2 ? 0x0011701A : 0;
            const char* expected = t % 2 ? "Cancelled by the user" : "Done";
            for (int i = 0; i < 50; ++i) {
                char buf[64] = {};
                if (!GetErrorText(code, 63, buf) || std::strcmp(buf, expected) != 0) ++wrong[t];
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
