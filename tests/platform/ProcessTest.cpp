// The process layer: what CreateProcessW refuses before anything starts,
// what a launcher is asked to do, and the path helpers the installer
// launch relies on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

TEST(Process, RefusedLaunchesStartNothingAndSayWhy) {
    PROCESS_INFORMATION pi{};
    WCHAR cmd[] = u"x";
    const struct {
        const WCHAR* app;
        WCHAR* cmdLine;
        DWORD dwError;
    } cases[] = {
        {nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {u"", nullptr, ERROR_INVALID_PARAMETER},
        {nullptr, cmd + 1, ERROR_INVALID_PARAMETER},  // an empty command line names nothing
        {u"C:\\Tools\\setup.exe", nullptr, ERROR_PATH_NOT_FOUND},  // not on this machine
        {u"Z:\\no\\such\\program", nullptr, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CreateProcessW(c.app, c.cmdLine, nullptr, nullptr, 1, 0x28, nullptr, nullptr,
                                    nullptr, &pi));
        EXPECT_EQ(GetLastError(), c.dwError);
        EXPECT_EQ(pi.dwProcessId, 0u);
    }
}

class Recorder : public IProcessLauncher {
public:
    DWORD Launch(const ProcessLaunch& l) override {
        app = l.pszApplication;
        folder = l.pszCurrentFolder ? l.pszCurrentFolder : u"";
        dwFlags = l.dwCreationFlags;
        arguments = l.pArguments ? *l.pArguments : std::vector<std::u16string>();
        SetLastError(5);
        if (bRefuse) return 0;
        if (l.pOnExit) (*l.pOnExit)(dwExitCode);
        return 77;
    }
    std::u16string app, folder;
    std::vector<std::u16string> arguments;
    DWORD dwFlags = 0;
    DWORD dwExitCode = 0;
    bool bRefuse = false;
};

TEST(Process, AnInstalledLauncherSeesTheLaunch) {
    Recorder r;
    SetProcessLauncherForTest(&r);
    PROCESS_INFORMATION pi{};
    STARTUPINFOW si;
    GetStartupInfoW(&si);
    EXPECT_EQ(si.cb, sizeof si);
    EXPECT_TRUE(CreateProcessW(u"Z:\\opt\\a.exe", nullptr, nullptr, nullptr, 0, 0x28, nullptr,
                               u"Z:\\opt", &si, &pi));
    EXPECT_EQ(pi.dwProcessId, 77u);
    EXPECT_EQ(r.app, u"Z:\\opt\\a.exe");
    EXPECT_EQ(r.folder, u"Z:\\opt");
    EXPECT_EQ(r.dwFlags, 0x28u);
    r.bRefuse = true;
    EXPECT_FALSE(CreateProcessW(u"Z:\\opt\\a.exe", nullptr, nullptr, nullptr, 0, 0, nullptr,
                                nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), 5u);
    SetProcessLauncherForTest(nullptr);
}

// A real start: the program runs in the folder it was given, sees only the
// standard descriptors (one this process holds open without close-on-exec
// does not reach it) and is reaped once it ends, so no zombie stays. The
// end is awaited as an event with a deadline, not slept for.
TEST(Process, AStartedProgramRunsInItsFolderWithNoInheritedDescriptorAndIsReaped) {
    testing_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string probe = dir.path() + "/probe";
    std::ofstream(probe) << "#!/bin/sh\nexec ls /proc/self/fd > listed\n";
    std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
    const int held = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(held, 0);
    const std::u16string app = Utf8ToWide(LinuxToWindowsPath(probe));
    const std::u16string folder = Utf8ToWide(LinuxToWindowsPath(dir.path()));
    STARTUPINFOW si;
    GetStartupInfoW(&si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(app.c_str(), nullptr, nullptr, nullptr, 1, 0x28, nullptr,
                               folder.c_str(), &si, &pi))
        << GetLastError();
    close(held);
    const pid_t pid = static_cast<pid_t>(pi.dwProcessId);
    ASSERT_GT(pid, 0);
    // A zombie still answers signal 0; a reaped process does not.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    std::ifstream in(dir.path() + "/listed");
    ASSERT_TRUE(in.good()) << "not run in its folder";
    int fd = -1;
    int n = 0;
    while (in >> fd) {
        EXPECT_LE(fd, 3) << "an inherited descriptor";  // 3 is the listing's own
        ++n;
    }
    EXPECT_EQ(n, 4);
}

// A command line is split into words, never handed to a shell; a bare
// program name is the system folder's. The process handle is signalled
// with the exit code the launcher reports.
TEST(Process, ACommandLineIsSplitAndTheHandleCarriesTheExitCode) {
    ScopedMachineFacts facts;
    SetSystemDirectoryFact(u"C:\\Windows\\System32");
    Recorder r;
    r.dwExitCode = 9;
    SetProcessLauncherForTest(&r);
    WCHAR line[] = u"tool \"a b\" ;rm -rf";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr,
                               &pi));
    EXPECT_EQ(r.app, u"C:\\Windows\\System32\\tool.exe");
    EXPECT_EQ(r.arguments, (std::vector<std::u16string>{u"a b", u";rm", u"-rf"}));
    ASSERT_NE(pi.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    EXPECT_FALSE(GetExitCodeProcess(pi.hProcess, &code));
    // An application path given takes the place of the line's first word.
    WCHAR line2[] = u"\"Dism.exe\" /x";
    ASSERT_TRUE(CreateProcessW(u"Z:\\opt\\d.exe", line2, nullptr, nullptr, 1, 0, nullptr,
                               nullptr, nullptr, &pi));
    EXPECT_EQ(r.app, u"Z:\\opt\\d.exe");
    EXPECT_EQ(r.arguments, (std::vector<std::u16string>{u"/x"}));
    CloseHandle(pi.hProcess);
    // An environment block is refused; a refused launch leaves no handle.
    int env = 0;
    EXPECT_FALSE(CreateProcessW(u"Z:\\opt\\d.exe", nullptr, nullptr, nullptr, 0, 0, &env,
                                nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    r.bRefuse = true;
    EXPECT_FALSE(CreateProcessW(u"Z:\\opt\\d.exe", nullptr, nullptr, nullptr, 0, 0, nullptr,
                                nullptr, nullptr, &pi));
    EXPECT_EQ(pi.hProcess, nullptr);
    SetProcessLauncherForTest(nullptr);
}

// A real program: the wait ends when it has ended, with its exit status.
TEST(Process, WaitingOnARealProgramGivesItsExitCode) {
    WCHAR line[] = u"sh -c \"exit 7\"";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(u"Z:\\bin\\sh", line, nullptr, nullptr, 0, 0, nullptr, nullptr,
                               nullptr, &pi))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(pi.hProcess);
}

TEST(Process, PathRemoveFileSpecCutsTheLastComponent) {
    const struct {
        std::u16string in, out;
        BOOL bCut;
    } cases[] = {
        {u"Z:\\opt\\app\\host", u"Z:\\opt\\app", 1},
        {u"Z:\\host", u"Z:\\", 1},
        {u"Z:\\", u"Z:\\", 0},
        {u"host", u"", 1},
        {u"", u"", 0},
    };
    for (const auto& c : cases) {
        WCHAR buf[MAX_PATH] = {};
        std::copy(c.in.begin(), c.in.end(), buf);
        EXPECT_EQ(PathRemoveFileSpecW(buf), c.bCut) << WideToUtf8(c.in);
        EXPECT_EQ(std::u16string(buf), c.out);
    }
    SetHostExecutablePath("/opt/conductor/bin/conductor-host");
    WCHAR path[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), 35u);
    EXPECT_EQ(std::u16string(path), u"Z:\\opt\\conductor\\bin\\conductor-host");
    WCHAR small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 4u);
    EXPECT_EQ(std::u16string(small), u"Z:\\o");
    SetHostExecutablePath("");
}

}  // namespace
