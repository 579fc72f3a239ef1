#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace {

struct HostRun {
    int status = -1;     // exit status, -1 when it did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs the host from the bin folder with an argument vector, as a user would.
HostRun RunHost(const std::vector<std::string>& args) {
    HostRun run;
    std::string path = testing_support::BinFolder() + "/conductor-host";
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            run.output.append(buf, static_cast<size_t>(n));
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    close(fds[0]);
    return run;
}

TEST(HostRoad, CommandsWorkAsAUserRunsThem) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string contains;
    };
    const std::vector<Case> cases = {
        {{"connect"}, 0, "Init: 0x00000000 The operation completed successfully\n"},
        {{"connect", "--mode", "11"}, 0, "Init: 0x00000000"},
        {{"connect", "--mode", "4", "--name", "backup-server", "--value", "7"},
         0,
         "Init: 0x00000000"},
        {{"connect", "--mode", "3"}, 1, "The start-up mode is not supported"},
        {{"connect", "--name", std::string(64, 'n')},
         1,
         "An argument is missing, empty or too long"},
        {{"connect", "--mode"}, 2, "usage: conductor-host"},
        {{"connect", "--speed", "1"}, 2, "unknown option --speed"},
        {{"error-text", "0x0451702D"}, 0, "Internal error.\tErrorCode:0x451702d\n"},
        {{"error-text", "26"}, 0, "The task was cancelled\n"},
        {{"error-text", "0x1FFFFFFFF"}, 2, "usage:"},
        {{"error-text", "zz"}, 2, "usage:"},
        {{"error-text"}, 2, "usage:"},
        {{}, 2, "usage:"},
        {{"bogus"}, 2, "unknown command bogus"},
        {{"help"}, 0, "error-text CODE"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        HostRun run = RunHost(c.args);
        EXPECT_EQ(run.status, c.status) << "conductor-host" << line << "\n" << run.output;
        EXPECT_NE(run.output.find(c.contains), std::string::npos)
            << "conductor-host" << line << "\n"
            << run.output;
    }
}

}  // namespace
