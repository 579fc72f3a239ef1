// Command lines as WinExec reads them: the split into program and
// arguments, the system folder backed by a Linux folder, what is refused
// before anything starts, and a real start of the build's stand-in prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Platform.h"
#include "TestSupport.h"

namespace {

TEST(CommandLine, SplitFollowsTheQuotingRules) {
    const struct {
        std::string line;
        bool bProgram;
        std::string program;
        std::vector<std::string> arguments;
    } cases[] = {
        {"cmd.exe", true, "cmd.exe", {}},
        {"  C:\\Windows\\system32\\cmd.exe  ", true, "C:\\Windows\\system32\\cmd.exe", {}},
        // A quoted program is taken whole, blanks and backslashes included.
        {"\"C:\\Program Files\\x y\\cmd.exe\"", true, "C:\\Program Files\\x y\\cmd.exe", {}},
        {"\"C:\\a b\\p.exe\" /c dir", true, "C:\\a b\\p.exe", {"/c", "dir"}},
        // Unquoted, the program ends at the first blank: no longer reading.
        {"C:\\Program Files\\p.exe", true, "C:\\Program", {"Files\\p.exe"}},
        {"p \"a b\" c", true, "p", {"a b", "c"}},
        {"p a\\\\\"b c\"", true, "p", {"a\\b c"}},   // 2n backslashes + quote: n, quoting
        {"p a\\\"b", true, "p", {"a\"b"}},            // 2n + 1: n and a literal quote
        {"p a\\b\\\\c", true, "p", {"a\\b\\\\c"}},    // backslashes without a quote stand
        {"p \"a\"\"b\"", true, "p", {"a\"b"}},        // two quotes inside quotes: one
        {"p \"\"", true, "p", {""}},
        {"p\ta\t\tb", true, "p", {"a", "b"}},
        {"\"unterminated program", true, "unterminated program", {}},
        {"", false, "", {}},
        {"   ", false, "", {}},
        {"\"\" a", false, "", {}},
    };
    for (const auto& c : cases) {
        std::string program = "x";
        std::vector<std::string> arguments{"y"};
        EXPECT_EQ(SplitCommandLine(c.line, program, arguments), c.bProgram) << c.line;
        EXPECT_EQ(program, c.program) << c.line;
        EXPECT_EQ(arguments, c.arguments) << c.line;
    }
}

class SystemFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        SetSystemDirectoryFact(u"C:\\Windows\\System32");
        SetSystemFolderBackingFact(dir_.path());
    }
    testing_support::TempDir dir_;
    ScopedMachineFacts facts_;
};

TEST_F(SystemFolder, ProgramsOfTheSystemFolderRunFromItsBacking) {
    std::string linux;
    EXPECT_TRUE(ProgramToLinuxPath("c:\\windows\\SYSTEM32\\cmd.exe", linux));
    EXPECT_EQ(linux, dir_.path() + "/cmd.exe");
    EXPECT_TRUE(ProgramToLinuxPath("C:\\Windows\\System32\\drivers\\\\x.exe", linux));
    EXPECT_EQ(linux, dir_.path() + "/drivers/x.exe");
    EXPECT_TRUE(ProgramToLinuxPath("Z:\\opt\\p", linux));
    EXPECT_EQ(linux, "/opt/p");
    for (const char* other : {"C:\\Windows\\System32", "C:\\Windows\\System32x\\cmd.exe",
                              "C:\\Windows\\cmd.exe", "cmd.exe", "D:\\cmd.exe"})
        EXPECT_FALSE(ProgramToLinuxPath(other, linux)) << other;

    // Without a backing of its own: "system32" beside the host executable.
    SetSystemFolderBackingFact("");
    SetHostExecutablePath("/opt/conductor/bin/conductor-host");
    EXPECT_EQ(GetSystemFolderBacking(), "/opt/conductor/bin/system32");
    SetHostExecutablePath("");
}

TEST_F(SystemFolder, GetSystemDirectoryAAnswersUtf8WithTheRoomRules) {
    SetSystemDirectoryFact(u"C:\\Windows\\Syst\u00e8me");
    char buf[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(buf, MAX_PATH), 19u);  // bytes: the letter takes two
    EXPECT_EQ(std::string(buf), "C:\\Windows\\Syst\xc3\xa8me");
    char small[19] = "untouched";
    EXPECT_EQ(GetSystemDirectoryA(small, 19), 20u);  // the room needed; nothing written
    EXPECT_EQ(std::string(small), "untouched");
    EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), 20u);
    SetSystemDirectoryFact(u"");
    EXPECT_EQ(GetSystemDirectoryA(buf, MAX_PATH), 0u);
}

class Recorder : public IProcessLauncher {
public:
    DWORD Launch(const ProcessLaunch& l) override {
        apps.push_back(l.pszApplication);
        arguments.push_back(l.pArguments ? *l.pArguments : std::vector<std::u16string>{});
        return 4242;
    }
    std::vector<std::u16string> apps;
    std::vector<std::vector<std::u16string>> arguments;
};

TEST_F(SystemFolder, WinExecChecksTheFileBeforeStarting) {
    const std::string program = dir_.path() + "/tool.exe";
    Recorder r;
    SetProcessLauncherForTest(&r);
    // Missing, not translatable, no program: 2; not an executable file: 11.
    for (const char* line : {"C:\\Windows\\System32\\tool.exe", "D:\\tool.exe", "", " "})
        EXPECT_EQ(WinExec(line, SW_SHOWNORMAL), ERROR_FILE_NOT_FOUND) << line;
    EXPECT_EQ(WinExec(nullptr, SW_SHOWNORMAL), ERROR_FILE_NOT_FOUND);
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write);
    EXPECT_EQ(WinExec("C:\\Windows\\System32\\tool.exe", SW_SHOWNORMAL), ERROR_BAD_FORMAT);
    std::filesystem::create_directory(dir_.path() + "/folder.exe");
    EXPECT_EQ(WinExec("C:\\Windows\\System32\\folder.exe", SW_SHOWNORMAL), ERROR_BAD_FORMAT);
    EXPECT_TRUE(r.apps.empty());

    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_GT(WinExec("\"C:\\Windows\\System32\\tool.exe\" a \"b c\"", SW_SHOWNORMAL), 31u);
    ASSERT_EQ(r.apps.size(), 1u);
    EXPECT_EQ(r.apps[0], u"C:\\Windows\\System32\\tool.exe");
    EXPECT_EQ(r.arguments[0], (std::vector<std::u16string>{u"a", u"b c"}));
    SetProcessLauncherForTest(nullptr);
}

// The build's stand-in prompt, copied into a backing folder of the test's
// own, really started: its line lands in the cmd.log beside it. The line is
// awaited with a deadline, not slept for.
TEST_F(SystemFolder, TheStandInPromptStartsAndLogsItsArguments) {
    const std::string standIn = testing_support::BinFolder() + "/system32/cmd.exe";
    ASSERT_TRUE(std::filesystem::exists(standIn)) << standIn;
    std::filesystem::copy_file(standIn, dir_.path() + "/cmd.exe");
    ASSERT_GT(WinExec("\"C:\\Windows\\System32\\cmd.exe\" /k \"two words\"", SW_SHOWNORMAL), 31u);
    const std::string log = dir_.path() + "/cmd.log";
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(log);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::this_thread::yield();
    }
    EXPECT_EQ(text, "cmd.exe [/k] [two words]\n");
}

}  // namespace
