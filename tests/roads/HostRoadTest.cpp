#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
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

// Starts the host from the bin folder with an argument vector, as a user
// would, its output on `outFd` and its input on `inFd` (or /dev/null for -1);
// then reads `readFd` to its end and waits for the host.
HostRun SpawnHost(const std::vector<std::string>& args, int inFd, int outFd, int readFd) {
    HostRun run;
    std::string path = testing_support::BinFolder() + "/conductor-host";
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd < 0)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    posix_spawn_file_actions_addclose(&actions, readFd);
    posix_spawn_file_actions_addclose(&actions, outFd);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        // A terminal's reading side ends with EIO once the host has gone.
        while ((n = read(readFd, buf, sizeof buf)) > 0)
            run.output.append(buf, static_cast<size_t>(n));
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    close(readFd);
    return run;
}

// The host with its output on a pipe and no input.
HostRun RunHost(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return HostRun();
    return SpawnHost(args, -1, fds[1], fds[0]);
}

// The host on a terminal of its own, with `typed` already typed at it.
HostRun RunHostOnTerminal(const std::vector<std::string>& args, const std::string& typed) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return HostRun();
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return HostRun();
    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        return HostRun();
    return SpawnHost(args, slave, slave, master);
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
        {{"ask", "--answer", "5"}, 0, "ask: the back end got 0x0431701F"},
        {{"ask", "--answer", "0"}, 0, "ask: the back end got 0x0521731C"},
        {{"ask", "--answer", "1", "--in", "3", "--set-value", "9"}, 0, "value 3\n"},
        {{"ask", "--answer", "1", "--in", "3", "--set-value", "9"}, 0, "ask: value 9\n"},
        {{"ask", "--command", "0x2A", "--param1", "7", "--param2", "8", "--param3", "9", "--answer",
          "8"},
         0,
         "[gui] question 0x2A: parameters 0x7, 8, 0x9; value 0\n"},
        {{"ask"}, 0, "no answer given and no terminal to ask at"},
        {{"ask", "--mode", "11"}, 1, "the back end has no callback to ask through"},
        {{"ask", "--answer", "10"}, 2, "the answer must be 0 to 9"},
        {{"ask", "--in"}, 2, "option --in needs a value"},
        {{"ask", "--in", "x"}, 2, "option --in needs a number"},
        {{"disks", "--table"}, 2, "unknown option --table"},
        {{"help"}, 0, "disks [--json]"},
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

TEST(HostRoad, DisksListsTheDefaultMachineAsATableAndAsJson) {
    HostRun run = RunHost({"disks"});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = {
        "#      Style    Size       File system  Letter  Label               Flags\n",
        "0      MBR      238.5 GiB                       SIM SATA SSD 256GB\n",
        "  0:0  primary  549.0 MiB  NTFS         -       System Reserved     active, boot\n",
        "  0:1  primary  97.7 GiB   NTFS         C:      System              system\n",
        "  0:2  primary  100.0 GiB  NTFS         D:      Data\n",
        "  0:3  free     40.3 GiB   unallocated  -\n",
        "1      GPT      931.5 GiB                       SIM SCSI HDD 1TB\n",
        "  1:0  GPT      260.0 MiB  FAT32        -       EFI\n",
        "  1:2  GPT      476.8 GiB  NTFS         E:      Backup\n",
        "  1:3  free     454.4 GiB  unallocated  -\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;

    run = RunHost({"disks", "--json"});
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(
        run.output.rfind("{\"disks\":[{\"number\":0,\"style\":\"MBR\",\"size\":256060514304,", 0),
        0u)
        << "nothing else on the output\n"
        << run.output;
    EXPECT_EQ(run.output.back(), '\n');
    for (const char* member :
         {"\"model\":\"SIM SATA SSD 256GB\",\"bus\":\"Sata Bus\",\"flags\":[]",
          "{\"number\":1,\"style\":\"primary\",\"size\":104857600000,\"used\":42949672960,"
          "\"startSector\":1126400,\"fileSystem\":\"NTFS\",\"letter\":\"C\",\"label\":\"System\","
          "\"flags\":[\"system\"]}",
          "\"fileSystem\":null,\"letter\":null,\"label\":\"\",\"flags\":[]",
          "{\"number\":1,\"style\":\"GPT\",\"size\":1000204886016,"})
        EXPECT_NE(run.output.find(member), std::string::npos) << member << "\n" << run.output;
}

TEST(HostRoad, AtATerminalTheHostAsksUntilAnAnswerIsTyped) {
    // Typed: not a number, out of range, then an answer.
    HostRun run = RunHostOnTerminal({"ask", "--command", "3"}, "x\n12\n4\n");
    EXPECT_EQ(run.status, 0) << run.output;
    size_t prompts = 0;
    for (size_t at = run.output.find("answer (1-9"); at != std::string::npos;
         at = run.output.find("answer (1-9", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 3u) << run.output;
    EXPECT_NE(run.output.find("ask: the back end got 0x04017001"), std::string::npos) << run.output;

    // The end of input at the prompt leaves the question unanswered.
    int eof = 4;  // the terminal's end-of-file character
    run = RunHostOnTerminal({"ask"}, std::string(1, static_cast<char>(eof)));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("ask: the back end got 0x0521731C"), std::string::npos) << run.output;
}

}  // namespace
