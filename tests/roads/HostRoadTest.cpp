/*
 * Runs the conductor-host program as a process of its own and judges it by exit status, output and
 * errors. The expected statuses follow one scheme: 0 for success, 1 for a command that was started
 * and failed, 2 for a command line or machine file the host cannot use. RunHost joins errors to
 * the output, RunHostApart keeps them separate, and RunHostWithInput feeds a password through a
 * pipe. A run loads its machine anew, so changes to stored tasks do not reach the next run; what
 * does carry over are files in temporary folders, the working folder and the installation folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "RoadSupport.h"
#include "TestSupport.h"

extern char** environ;

namespace {

using namespace host_process;

// The host on a terminal of its own, with `typed` already typed at it.
HostRun RunHostOnTerminal(const std::vector<std::string>& args, const std::string& typed) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The terminal has to be granted and unlocked before its other side can be opened.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return HostRun();
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return HostRun();
    // The input is written before the host exists. The terminal keeps it until the host reads, so
    // no timing is involved. A short write gives back an empty HostRun, whose status of -1 fails
    // the callers' checks.
    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        return HostRun();
    // The same descriptor serves as input, output and errors, so prompts and messages arrive
    // together in the output. SpawnHost closes the test's copy after the start; without that,
    // reading from the master side would not end when the host exits.
    return SpawnHost(args, slave, slave, slave, master);
}

// The example machine of the fixtures folder.
std::string FixtureMachine() {
    // Two steps up from the source's own folder entry: tests/roads/HostRoadTest.cpp leads to
    // tests/roads and then to tests, where the fixtures folder lies.
    return (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
            "three-disks.machine")
        .string();
}

// Table of command lines with the status and one piece of text each must give. The errors are
// joined to the output here, so one search covers usage messages, which go to the error stream, as
// well as results. A command with two interesting lines therefore stands in the table twice, as
// "ask" with --set-value does.
TEST(HostRoad, CommandsWorkAsAUserRunsThem) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string contains;
    };
    // The number cases walk along the edges of a 32-bit code. 0xFFFFFFFF is accepted, while
    // 4294967296, one more, and 0x1FFFFFFFF are refused. 0x245 is 581 and 0X1a is 26, so the same
    // text must come for the hexadecimal and the decimal spelling. Blanks and signs are refused on
    // either side of the digits.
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
        // Every answer's result reaches the user with a text of its own.
        {{"ask", "--answer", "5"}, 0, "got 0x0431701F The question was answered with reply 5\n"},
        {{"ask", "--answer", "0"}, 0, "got 0x0521731C The question was left unanswered\n"},
        {{"ask", "--answer", "2"}, 0, "got 0x03A17029 The question was answered with Cancel\n"},
        {{"ask", "--answer", "9"}, 0, "got 0x04F17112 The question was answered with reply 9\n"},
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
        {{"disks", "extra"}, 2, "unexpected argument extra"},
        {{"error-text", "1", "2"}, 2, "error-text takes one result code"},
        {{"help"}, 0, "disks [--json]"},
        // Numbers are decimal or "0x" hexadecimal, nothing else.
        {{"error-text", "0x245"}, 0, "An argument is missing, empty or too long\n"},
        {{"error-text", "0X1a"}, 0, "The task was cancelled\n"},
        {{"error-text", "0xFFFFFFFF"}, 0, "\n"},
        {{"error-text", " 581"}, 2, "the result code must be a number"},
        {{"error-text", "0x 245"}, 2, "the result code must be a number"},
        {{"error-text", "581 "}, 2, "the result code must be a number"},
        {{"error-text", "+26"}, 2, "the result code must be a number"},
        {{"error-text", "-26"}, 2, "the result code must be a number"},
        {{"error-text", "0x"}, 2, "the result code must be a number"},
        {{"error-text", "0x-1"}, 2, "the result code must be a number"},
        {{"error-text", "4294967296"}, 2, "the result code must be a number"},
        {{"connect", "--mode", " 4"}, 2, "option --mode needs a number"},
        {{"ask", "--answer", "0x 1"}, 2, "option --answer needs a number"},
        // Texts of error numbers the library answers.
        {{"error-text", "0x04417070"}, 0, "The driver could not be installed\n"},
        {{"error-text", "618"}, 0, "The network path refused the account\n"},
        {{"error-text", "685"}, 0, "The user name or password is wrong, expired or too long\n"},
        {{"error-text", "781"}, 0, "The entry is unallocated space\n"},
    };
    // The arguments are joined into one line only for the failure message; the host receives them
    // as separate strings, so blanks inside an argument, as in " 581", reach it unchanged.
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

// A wrong command line says what is wrong and where the commands are told,
// in a few lines, so that the reason stays in sight.
TEST(HostRoad, AWrongCommandLineKeepsItsReasonInSight) {
    // Four ways to go wrong: a bad value, an option of another command, an unknown command, and no
    // command at all.
    const std::vector<std::vector<std::string>> lines = {
        {"error-text", "zz"}, {"connect", "--json"}, {"bogus"}, {}};
    for (const auto& args : lines) {
        HostRun run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << run.errors;
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". Anything printed before the program's name makes the check fail.
        EXPECT_EQ(run.errors.rfind("conductor-host: ", 0), 0u) << run.errors;
        // Three line ends at most keep the full usage text out of the answer; the pointer to
        // --help checked next takes its place.
        EXPECT_LE(std::count(run.errors.begin(), run.errors.end(), '\n'), 3) << run.errors;
        EXPECT_NE(run.errors.find("conductor-host --help"), std::string::npos) << run.errors;
    }
}

// The table is compared as a whole, so a change in column width, unit or order shows up here. The
// JSON run is checked by its start and by single members, which leaves room for further members.
TEST(HostRoad, DisksListsTheDefaultMachineAsATableAndAsJson) {
    HostRun run = RunHost({"disks"});
    EXPECT_EQ(run.status, 0) << run.output;
    // Each disk under a heading of its own; its model is no label.
    EXPECT_EQ(run.output,
              "Disk 0: SIM SATA SSD 256GB (MBR, 238.5 GiB, Sata Bus)\n"
              "  #    Style    Size       File system  Letter  Label            Flags\n"
              "  0:0  primary  549.0 MiB  NTFS         -       System Reserved  active, boot\n"
              "  0:1  primary  97.7 GiB   NTFS         C:      System           system\n"
              "  0:2  primary  100.0 GiB  NTFS         D:      Data\n"
              "  0:3  free     40.3 GiB   unallocated  -\n"
              "\n"
              "Disk 1: SIM SCSI HDD 1TB (GPT, 931.5 GiB, SCSI Disk Device)\n"
              "  #    Style    Size       File system  Letter  Label            Flags\n"
              "  1:0  GPT      260.0 MiB  FAT32        -       EFI\n"
              "  1:1  GPT      16.0 MiB   Unformatted  -       Reserved\n"
              "  1:2  GPT      476.8 GiB  NTFS         E:      Backup\n"
              "  1:3  free     454.4 GiB  unallocated  -\n");

    run = RunHost({"disks", "--json"});
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_FALSE(run.output.empty());
    // The document has to be the first thing on the output, so that a program can parse it without
    // skipping anything. Sizes are plain bytes here: 256060514304 bytes are the 238.5 GiB of the
    // table's heading.
    EXPECT_EQ(
        run.output.rfind("{\"disks\":[{\"number\":0,\"style\":\"MBR\",\"size\":256060514304,", 0),
        0u)
        << "nothing else on the output\n"
        << run.output;
    EXPECT_EQ(run.output.back(), '\n');
    // The pieces cover what the table words differently. Free space has null for file system and
    // letter instead of "unallocated" and "-", and the 97.7 GiB partition appears as 104857600000
    // bytes. A missing label is an empty string, not null.
    for (const char* member :
         {"\"model\":\"SIM SATA SSD 256GB\",\"bus\":\"Sata Bus\",\"flags\":[]",
          "{\"number\":1,\"style\":\"primary\",\"size\":104857600000,\"used\":42949672960,"
          "\"startSector\":1126400,\"fileSystem\":\"NTFS\",\"letter\":\"C\",\"label\":\"System\","
          "\"flags\":[\"system\"]}",
          "\"fileSystem\":null,\"letter\":null,\"label\":\"\",\"flags\":[]",
          "{\"number\":1,\"style\":\"GPT\",\"size\":1000204886016,"})
        EXPECT_NE(run.output.find(member), std::string::npos) << member << "\n" << run.output;
}

// A help switch wins wherever it stands and whatever else the line holds. Several of these lines
// would be refused without it, such as "deploy --backup", which names nothing to back up.
TEST(HostRoad, HelpOfEveryCommandGoesToTheOutputAndSucceeds) {
    // The switch is also tried behind subcommands, behind options that normally take a value, and
    // in its short form, because each command's arguments may be read by different code.
    const std::vector<std::vector<std::string>> lines = {
        {"--help"},
        {"-h"},
        {"help"},
        {"connect", "--help"},
        {"connect", "-h"},
        {"connect", "--mode", "4", "--help"},
        {"ask", "--help"},
        {"ask", "-h"},
        {"disks", "--help"},
        {"disks", "--json", "-h"},
        {"error-text", "--help"},
        {"error-text", "-h"},
        {"backup", "--help"},
        {"backup", "--system", "-h"},
        {"merge", "--help"},
        {"login", "--help"},
        {"logout", "-h"},
        {"ftp", "--help"},
        {"email", "send", "--help"},
        {"nas", "--help"},
        {"tapes", "--help"},
        {"prompt", "-h"},
        {"cloud", "-h"},
        {"rescue-media", "--help"},
        {"check", "--help"},
        {"file-restore", "--help"},
        {"disk-manager", "--iscsi", "-h"},
        {"restore-plan", "--help"},
        {"restore", "--help"},
        {"clone", "--source", "0", "--help"},
        {"p2v", "--help"},
        {"secure", "list", "-h"},
        {"tasks", "--kind", "1", "--help"},
        {"snapshot", "create", "x", "--help"},
        {"preos-task", "--pending", "x", "--help"},
        {"deploy", "--backup", "--help"},
        {"network", "--set", "Ethernet", "--help"},
        {"logs", "--summary", "--help"},
        {"browse", "--drives", "--help"},
        {"exchange-backup", "--mailbox", "--help"},
        {"exchange-restore", "--mailbox", "--help"},
        {"outlook-backup", "--folders", "--help"},
        {"outlook-restore", "--tree", "--help"},
        {"sql-backup", "--list", "--help"},
        {"sql-edit", "--help"},
        {"sql-restore", "--list", "--help"},
        {"--machine", "none.machine", "disks", "--help"},  // nothing is loaded for the help
    };
    for (const auto& args : lines) {
        std::string line;
        for (const auto& a : args) line += " " + a;
        HostRun run = RunHostApart(args);
        EXPECT_EQ(run.status, 0) << "conductor-host" << line << "\n" << run.errors;
        // Help that was asked for belongs on the standard output with status 0, so that it can be
        // piped. The same usage shown because of a mistake goes to the errors with status 2.
        EXPECT_EQ(run.output.rfind("usage: conductor-host [--machine FILE] COMMAND", 0), 0u)
            << "conductor-host" << line << "\n"
            << run.output;
        EXPECT_EQ(run.errors, "") << "conductor-host" << line;
    }
}

// On Linux, writing to /dev/full fails with "No space left on device". A command whose result
// never reached its reader must not report success, even though the work itself went well.
TEST(HostRoad, OutputThatCannotBeWrittenFailsTheCommand) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"disks"}, {"disks", "--json"}, {"connect"}, {"error-text", "26"}, {"help"}}) {
        // With an output path given, RunHostApart opens it directly instead of making a pipe, so
        // nothing is read back and run.output stays empty. Only the separate error file can tell
        // what happened.
        HostRun run = RunHostApart(args, "/dev/full");
        EXPECT_EQ(run.status, 1) << args[0] << "\n" << run.errors;
        EXPECT_NE(run.errors.find("conductor-host: the output cannot be written: No space left"),
                  std::string::npos)
            << args[0] << "\n"
            << run.errors;
    }
}

// Gives the host a machine description instead of the default machine and checks that the listing
// shows what the description holds, with nothing on the error stream.
TEST(HostRoad, EveryRoadRunsOnAMachineFile) {
    const std::string machine = FixtureMachine();
    HostRun run = RunHostApart({"--machine", machine, "disks"});
    EXPECT_EQ(run.status, 0) << run.errors;
    // The disks are numbered 0, 3 and 5, and the partitions carry those numbers, as in 3:0. An
    // index into the list would show 1 and 2 instead. The last disk is raw and has no partition
    // table to print.
    EXPECT_EQ(run.output,
              "Disk 0: SIM SATA SSD 32GB (MBR, 29.8 GiB, Sata Bus)\n"
              "  #    Style    Size       File system  Letter  Label    Flags\n"
              "  0:0  primary  100.0 MiB  FAT16        -       BOOT     active, boot\n"
              "  0:1  primary  19.1 GiB   NTFS         C:      System   system\n"
              "  0:2  logical  4.8 GiB    FAT32        F:      Logical\n"
              "  0:3  free     5.9 GiB    unallocated  -\n"
              "\n"
              "Disk 3: SIM USB STICK 4K (MBR, 29.1 GiB, USB Device)\n"
              "  #    Style    Size       File system  Letter  Label    Flags\n"
              "  3:0  primary  26.7 GiB   EXFAT        U:      Stick\n"
              "  3:1  free     2.4 GiB    unallocated  -\n"
              "\n"
              "Disk 5: SIM VIRTUAL RAW (raw, 1.0 GiB, Virtual Disk Bus, not-initialised)\n"
              "  (no partitions)\n");
    EXPECT_EQ(run.errors, "");

    // After the command as well, and for the other roads.
    struct Case {
        // The first case reaches the disk with 4096-byte sectors: its 31255953408 bytes are
        // 7630848 such sectors, and the table shows them as 29.1 GiB.
        std::vector<std::string> args;
        std::string contains;
    } cases[] = {
        {{"disks", "--json", "--machine", machine},
         "{\"number\":3,\"style\":\"MBR\",\"size\":31255953408,\"bytesPerSector\":4096,"},
        {{"connect", "--machine", machine}, "Init: 0x00000000"},
        {{"--machine", machine, "ask", "--answer", "1"}, "ask: the back end got 0x00000000"},
        {{"--machine", machine, "error-text", "26"}, "The task was cancelled\n"},
    };
    // The status and the error text are checked before the contents, so that a machine file which
    // failed to load shows its reason in the test's message.
    for (const Case& c : cases) {
        run = RunHostApart(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << "\n" << run.errors;
        EXPECT_NE(run.output.find(c.contains), std::string::npos) << c.args[0] << "\n"
                                                                  << run.output;
    }
}

// A machine file that cannot be opened, read or understood counts as a wrong command line, so the
// status is 2, and the message names the option and the file.
TEST(HostRoad, AMachineFileThatCannotBeUsedIsAClearError) {
    testing_support::TempDir dir;
    const std::string bad = dir.path() + "/bad.machine";
    std::ofstream(bad) << "disk 0 mbr sectors=100000\npart sectors=10 colour=red\n";
    const std::string missing = dir.path() + "/missing.machine";
    // An empty file name and a missing one are different mistakes: "" is tried and cannot be
    // opened, while a trailing --machine has no value to try.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--machine", missing, "disks"},
         "conductor-host: --machine: cannot open " + missing + ": No such file or directory\n"},
        {{"disks", "--machine", dir.path()},
         "conductor-host: --machine: cannot read " + dir.path() + ": Is a directory\n"},
        {{"--machine", bad, "connect"}, "conductor-host: --machine: " + bad + ": line 2: "},
        {{"ask", "--machine", ""}, "conductor-host: --machine: cannot open : "},
        {{"--machine"}, "conductor-host: option --machine needs a value\n"},
        {{"disks", "--machine"}, "conductor-host: option --machine needs a value\n"},
    };
    for (const Case& c : cases) {
        HostRun run = RunHostApart(c.args);
        EXPECT_EQ(run.status, 2) << c.error << "\n" << run.errors;
        EXPECT_EQ(run.errors.rfind(c.error, 0), 0u) << run.errors;
        // An empty output shows that the machine file is settled before the command starts.
        EXPECT_EQ(run.output, "") << "nothing was run";
    }
}

// Without --answer the host asks at the terminal. Input it cannot take brings the question back
// instead of ending the command.
TEST(HostRoad, AtATerminalTheHostAsksUntilAnAnswerIsTyped) {
    // Typed: not a number, out of range, a blank before the number, then an
    // answer (blanks behind it are the line's end).
    HostRun run = RunHostOnTerminal({"ask", "--command", "3"}, "x\n12\n 4\n4 \n");
    EXPECT_EQ(run.status, 0) << run.output;
    size_t prompts = 0;
    // Counts the prompts by searching on from one character behind the last hit. Four typed lines
    // must give four prompts: "x", "12" and " 4" are turned down, "4 " is taken.
    for (size_t at = run.output.find("answer (1-9"); at != std::string::npos;
         at = run.output.find("answer (1-9", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 4u) << run.output;
    // The answer 4 reaches the back end as a result code of its own, so the code shows which
    // number was understood.
    EXPECT_NE(run.output.find("ask: the back end got 0x04017001"), std::string::npos) << run.output;

    // The end of input at the prompt leaves the question unanswered.
    int eof = 4;  // the terminal's end-of-file character
    // At the start of a line, the end-of-file character makes the terminal report the end of input
    // instead of handing over a character.
    run = RunHostOnTerminal({"ask"}, std::string(1, static_cast<char>(eof)));
    EXPECT_EQ(run.status, 0) << run.output;
    // This is the code that "ask --answer 0" gives, so the end of input and a deliberate
    // non-answer look alike to the back end. The command itself still succeeds.
    EXPECT_NE(run.output.find("ask: the back end got 0x0521731C"), std::string::npos) << run.output;
}

// Follows one disk backup from the task's name to the final result, first as text for a person and
// then as JSON for a program.
TEST(HostRoad, BackupRunsTheSystemBackupToItsEnd) {
    const std::vector<std::string> args = {"backup", "--system", "--dest",     "D:\\Backups",
                                           "--name", "Demo",     "--interval", "0"};
    HostRun run = RunHostApart(args);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    // The lines are searched one by one, so other steps may stand between them. The bar is 30
    // characters wide: at 20 percent 6 of them are filled, at 100 percent all 30.
    for (const char* line :
         {"backup: SetTaskNameAndMode: 0x00000000", "backup: image D:\\Backups\\Demo.kri\n",
          "backup: SelectSystem: 0x00000000", "backup: Execute: 0x00000000", "backup: task {",
          "[######                        ]  20% running\n",
          "[##############################] 100% finished\n",
          "backup: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    // The same as JSON: one object a line, the last with the result.
    std::vector<std::string> json = args;
    // The JSON run repeats the same arguments with one switch added, so differences between the
    // two outputs come from the format and not from the task.
    json.push_back("--json");
    run = RunHostApart(json);
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> lines;
    // Splits the output at line ends. When the last line has no line break, find gives npos,
    // substr takes the rest, and the position jumps to the end so that the loop stops.
    for (size_t at = 0; at < run.output.size();) {
        const size_t end = run.output.find('\n', at);
        lines.push_back(run.output.substr(at, end - at));
        at = end == std::string::npos ? run.output.size() : end + 1;
    }
    // Stops the test here when there are too few lines, since the checks below read the last one.
    ASSERT_GT(lines.size(), 8u);
    for (const std::string& l : lines) {
        // First and last character are a cheap test that a line is one complete object and that no
        // plain text slipped in between.
        EXPECT_EQ(l.front(), '{') << l;
        EXPECT_EQ(l.back(), '}') << l;
    }
    EXPECT_NE(run.output.find("{\"step\":\"Execute\",\"code\":0,"), std::string::npos);
    EXPECT_NE(run.output.find("{\"step\":\"progress\",\"percent\":100,\"state\":5,"),
              std::string::npos);
    // A reader has to find the outcome in the last line alone: the result, its text, the task's id
    // and the image.
    EXPECT_EQ(lines.back().rfind("{\"result\":0,\"text\":\"The operation completed successfully\","
                                 "\"taskId\":\"{",
                                 0),
              0u)
        << lines.back();
    // The closing brace is part of the search, so the image is the last member. Each backslash of
    // the path is doubled by JSON and once more by the C++ literal.
    EXPECT_NE(lines.back().find("\"image\":\"D:\\\\Backups\\\\Demo.kri\"}"), std::string::npos)
        << lines.back();
}

// Separates failures found while the task is being built, which give status 1 and name the step,
// from command lines that can be refused by reading them, which give status 2.
TEST(HostRoad, BackupFailuresAndWrongCommandLines) {
    // Some cases differ by a detail. In "0:1,9:0" the first entry exists and the second does not,
    // and the run still fails. 0:3 is the free space of disk 0 and is accepted as an unallocated
    // region. "0:1," has an empty last entry, and "1e3" is no plain number.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string contains;
    } cases[] = {
        {{"backup", "--partition", "0:1,9:0", "--dest", "D:\\B", "--interval", "0"},
         1,
         "backup: GetPartitionInfo 9:0: 0x"},
        {{"backup", "--partition", "0:3", "--dest", "D:\\B", "--interval", "0"},
         0,
         "backup: unallocated region 0:3\n"},
        {{"backup", "--disk", "1", "--dest", "D:\\B", "--name", "a\\b"},
         1,
         "backup: SetImageLocation: 0x"},
        {{"backup", "--system", "--dest", "D:\\B", "--comment", std::string(1024, 'c')},
         1,
         "backup: SetComment: 0x"},
        {{"backup", "--dest", "D:\\B"}, 2, "backup takes one of --system, --disk and --partition"},
        {{"backup", "--system", "--disk", "0", "--dest", "D:\\B"}, 2, "backup takes one of"},
        {{"backup", "--system"}, 2, "backup needs --dest FOLDER"},
        {{"backup", "--partition", "0-1", "--dest", "D:\\B"},
         2,
         "--partition takes DISK:PARTITION"},
        {{"backup", "--partition", "0:1,", "--dest", "D:\\B"}, 2, "--partition takes"},
        {{"backup", "--system", "--dest", "D:\\B", "--split", "1e3"},
         2,
         "option --split needs a number"},
    };
    // Output and errors are joined by RunHost, so the same search finds a failed step and a usage
    // message.
    for (const Case& c : cases) {
        HostRun run = RunHost(c.args);
        EXPECT_EQ(run.status, c.status) << c.contains << "\n" << run.output;
        EXPECT_NE(run.output.find(c.contains), std::string::npos) << run.output;
    }
    // A second run of the same name on one back end is refused by it.
    HostRun run = RunHost({"backup", "--disk", "0", "--dest", "D:\\B", "--split", "650",
                           "--exclude-defaults", "--interval", "0", "--schedule",
                           "{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}"});
    // Splitting, the default exclusions and a schedule given as JSON can be combined in one task,
    // and the run still ends with success.
    EXPECT_EQ(run.status, 0) << run.output;
}

// With --user and no password on the command line, the host reads the password from its input. An
// argument would be visible in the process list, so the host is tested with a pipe instead.
TEST(HostRoad, BackupReadsThePasswordFromItsInputAndNeverShowsIt) {
    HostRun run = RunHostWithInput({"backup", "--system", "--dest", "\\\\nas\\share", "--user",
                                    "bob", "--interval", "0", "--json"},
                                   "S3cretPw\n");
    // The default machine knows no network folder: the location fails.
    EXPECT_EQ(run.status, 1) << run.output;
    // The failing step appears with its code as a JSON number, which lets a program tell which
    // step stopped the backup.
    EXPECT_NE(run.output.find("{\"step\":\"SetImageLocation\",\"code\":67,"), std::string::npos)
        << run.output;
    // The run fails after the password has been read. That is the moment at which a message about
    // the account could show it, so both streams are searched.
    EXPECT_EQ(run.output.find("S3cretPw"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find("S3cretPw"), std::string::npos) << run.errors;
}

// The one-call form hands the image path and the selection over together instead of setting them
// step by step, and must lead to the same kind of run and result.
TEST(HostRoad, BackupInOneCallPreparesTheTaskAndRunsIt) {
    const std::vector<std::string> args = {"backup",
                                           "--one-call",
                                           "--target",
                                           "D:\\Backups\\Daily.kri",
                                           "--partition",
                                           "0:1,0:2,0:3",
                                           "--system",
                                           "--interval",
                                           "0"};
    HostRun run = RunHostApart(args);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    // The task's name is taken from the image path: D:\Backups\Daily.kri gives Daily. Of the three
    // regions named, 0:3 is free space, which is reported as a region of its own, so two
    // partitions remain in the count.
    for (const char* line :
         {"backup: unallocated region 0:3\n", "backup: CreateDiskBackupObject: 0x00000000",
          "backup: image D:\\Backups\\Daily.kri\n", "backup: task name Daily\n",
          "backup: partitions selected 2\n", "backup: Execute: 0x00000000",
          "[##############################] 100% finished\n",
          "backup: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    // Repeats the run as JSON; here the single call appears as one step where the ordinary form
    // shows several.
    std::vector<std::string> json = args;
    json.push_back("--json");
    run = RunHostApart(json);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"CreateDiskBackupObject\",\"code\":0,"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"image\":\"D:\\\\Backups\\\\Daily.kri\"}"), std::string::npos)
        << run.output;

    // The password of the account comes from the input and is never shown.
    run = RunHostWithInput({"backup", "--one-call", "--target", "D:\\B\\Daily.kri", "--user", "bob",
                            "--partition", "0:1", "--interval", "0", "--json"},
                           "S3cretPw\n");
    // The target is a local folder, so the account does not stand in the way and the backup
    // succeeds. The searches that follow cover the successful case, as the earlier password test
    // covers the failing one.
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.output.find("S3cretPw"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find("S3cretPw"), std::string::npos) << run.errors;
}

// The first four cases pass the host's own reading and fail at a step; the others mix options that
// do not go together and are refused before a step runs.
TEST(HostRoad, BackupInOneCallFailuresAndWrongCommandLines) {
    // The targets that fail at the call are a bare file name without a folder, a target without a
    // selection, and a name of 272 characters. --dest and --disk belong to the step-by-step form,
    // and --target belongs only to the one-call form.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string contains;
    } cases[] = {
        {{"backup", "--one-call", "--target", "Daily.kri", "--partition", "0:1"},
         1,
         "backup: CreateDiskBackupObject: 0x"},
        {{"backup", "--one-call", "--target", "D:\\B\\Daily.kri"},
         1,
         "backup: CreateDiskBackupObject: 0x"},
        {{"backup", "--one-call", "--target", "D:\\B\\" + std::string(272, 'n')},
         1,
         "backup: CreateDiskBackupObject: 0x"},
        {{"backup", "--one-call", "--target", "D:\\B\\x.kri", "--partition", "9:0"},
         1,
         "backup: GetPartitionInfo 9:0: 0x"},
        {{"backup", "--one-call", "--partition", "0:1"}, 2, "backup --one-call needs --target"},
        {{"backup", "--one-call", "--target", "D:\\B\\x.kri", "--dest", "D:\\B"},
         2,
         "backup --one-call takes only"},
        {{"backup", "--one-call", "--target", "D:\\B\\x.kri", "--disk", "0"},
         2,
         "backup --one-call takes only"},
        {{"backup", "--system", "--dest", "D:\\B", "--target", "D:\\B\\x.kri"},
         2,
         "--target goes with --one-call"},
    };
    // A status of 1 and a status of 2 mean different things to a script, so the status is compared
    // exactly and not just tested for being nonzero.
    for (const Case& c : cases) {
        HostRun run = RunHost(c.args);
        EXPECT_EQ(run.status, c.status) << c.contains << "\n" << run.output;
        EXPECT_NE(run.output.find(c.contains), std::string::npos) << run.output;
    }
}

// Searches an image, picks what was found and restores it in one command. The search text REPORT
// finds report.docx, so upper and lower case make no difference and a part of the name is enough.
TEST(HostRoadFileRestore, FindsAFileInTheDefaultImageAndRestoresItToItsEnd) {
    HostRun run = RunHostApart({"file-restore", "--image", "D:\\Backups\\Demo.kri", "--search",
                                "REPORT", "--target", "E:\\Restored", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* line : {"file-restore: version 1 2024-03-01 10:00\n",
                             "file-restore: SetRestoreVersion 1: 0x00000000",
                             "file-restore: found C:\\Users\\Demo\\Documents\\report.docx\n",
                             "file-restore: restore C:\\Users\\Demo\\Documents\\report.docx\n",
                             "file-restore: Execute: 0x00000000",
                             "100% finished",
                             "file-restore: result 0x00000000 The operation completed successfully"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The image also holds a file the search text does not fit. It must not show up, otherwise the
    // restore would take more than was asked for.
    EXPECT_EQ(run.output.find("budget.xlsx"), std::string::npos);

    // Without a selection the object refuses the restore (590) and says so.
    run = RunHostApart({"file-restore", "--image", "D:\\Backups\\Demo.kri", "--search",
                        "nothing-like-it", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 1) << run.output;
    // 90272334 is 0x0561724E, and its last three digits 24E are 590. The JSON output has the whole
    // code, not only the error number.
    EXPECT_NE(run.output.find("{\"result\":90272334,"), std::string::npos) << run.output;

    // The image alone, the search alone, and --item without a value each leave the command
    // incomplete, so none of them may start a step.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"file-restore", "--search", "x"},
          std::vector<std::string>{"file-restore", "--image", "D:\\B.kri"},
          std::vector<std::string>{"file-restore", "--image", "D:\\B.kri", "--item"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.back();
    }
}

// Mounts two partitions in one command and then tries single refusals of both commands. Partitions
// and letters form pairs in the order in which they are given, so 0:1 goes with e and 0:2 with F.
TEST(HostRoad, MountListsTheMountedPartitionsAndUnmountTakesALetterAway) {
    HostRun run = RunHostApart({"mount", "--image", "D:\\Backups\\Demo.kri", "--partition", "0:1",
                                "--letter", "e", "--partition", "0:2", "--letter", "F"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The step repeats the letter as typed, a small e, while the list of mounted partitions has
    // the drive as E:. The two lines come from different sources, and only the second shows the
    // mounted state.
    for (const char* line :
         {"mount: select version 1: 0x00000000", "mount: add 0:1 as e: 0x00000000",
          "mount: mount: 0x00000000",
          "mount: mounted E: disk 0 partition 1 of D:\\Backups\\Demo.kri",
          "mount: mounted F: disk 0 partition 2 of D:\\Backups\\Demo.kri",
          "mount: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    // The table mixes three kinds of outcome: arguments the library refuses, lines the host
    // refuses, and unmounting that succeeds. "--partition" without "--letter" breaks the pairing
    // and is refused as a wrong line.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string contains;
    } cases[] = {
        {{"mount", "--image", "D:\\Backups\\Demo.kri", "--partition", "0:1", "--letter", "1"},
         1, "mount: add 0:1 as 1: 0x"},
        {{"mount", "--image", "D:\\Backups\\Demo.kri", "--partition", "0:9", "--letter", "G"},
         1, "mount: partition 0:9:"},
        {{"mount", "--image", "D:\\Backups\\Demo.kri", "--version", "7", "--partition", "0:1",
          "--letter", "G"},
         1, "mount: version: 0x"},
        {{"mount", "--image", "D:\\Backups\\Demo.kri", "--partition", "0:1"}, 2, "pairs"},
        {{"mount", "--partition", "0:1", "--letter", "G"}, 2, "needs --image"},
        {{"unmount", "e"}, 0, "unmount: unmount e: 0x00000000"},
        {{"unmount", "Z", "--queued"}, 0, "unmount: answer: 0x00000000"},
        {{"unmount", "["}, 1, "unmount: unmount [: 0x"},
        {{"unmount"}, 2, "one drive letter"},
        {{"unmount", "e", "--json"}, 0, "{\"result\":0,\"text\":\"The operation completed"},
    };
    // Failed steps are printed on the output and usage mistakes on the error stream, so the two
    // are joined before searching.
    for (const Case& c : cases) {
        run = RunHostApart(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args.back() << run.output;
        EXPECT_NE((run.output + run.errors).find(c.contains), std::string::npos)
            << c.contains << "\n" << run.output << run.errors;
        // A refused argument: the error number 581 and its text.
        if (c.contains.back() == 'x') {
            // Only entries whose expected text ends in "0x" come here. 17245 are the last five
            // digits of the code, with 0x245 being 581. The digits before them vary with the place
            // that refused, as in 0x1D817245 and 0x14F17245, and are left out.
            EXPECT_NE(run.output.find("17245 An argument is missing"), std::string::npos)
                << run.output;
        }
    }
}

// A merge takes either one argument naming a range or two image paths, and both forms must run to
// the end.
TEST(HostRoadMerge, MergeRunsToItsEndAndRefusesWhatCannotBeSent) {
    HostRun run = RunHostApart({"merge", "D:\\Backups\\Full~Incr2", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* line : {"merge: SetMergeInfo: 0x00000000", "merge: Execute: 0x00000000",
                             "[##############################] 100% finished\n",
                             "merge: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The two-path form, as JSON. The closing brace directly behind the text shows that a merge
    // adds no further members to its result.
    run = RunHostApart({"merge", "D:\\B\\a.kri", "D:\\B\\b.kri", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"progress\",\"percent\":100,\"state\":5,"),
              std::string::npos);
    EXPECT_NE(run.output.find("{\"result\":0,\"text\":\"The operation completed successfully\"}\n"),
              std::string::npos)
        << run.output;
    // A name longer than a request field is refused before anything is sent.
    run = RunHostApart({"merge", "D:\\B\\" + std::string(300, 'a'), "--interval", "0"});
    // The path is longer than 300 characters. The refusal comes from the step that sets the
    // request up, and the check that follows makes sure the command stops there instead of
    // executing a request that was not filled in.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("merge: SetMergeInfo: 0x"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("merge: Execute"), std::string::npos) << run.output;
    run = RunHostApart({"merge"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("merge takes FIRST [SECOND]"), std::string::npos) << run.errors;
}

// Checks an image to its end, then shows that a failure in the first step ends the command without
// an Execute line but still with a result line.
TEST(HostRoadCheck, CheckFollowsTheCheckToItsEndAndReportsWhatFails) {
    HostRun run = RunHostApart({"check", "--image", "D:\\Backups\\Demo.kri", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* line : {"check: SetCheckInfo: 0x00000000", "check: Execute: 0x00000000",
                             "[##############################] 100% finished\n",
                             "check: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // --rename is accepted together with the check, and the result names the image, so a program
    // that started several checks can tell them apart.
    run = RunHostApart(
        {"check", "--image", "D:\\Backups\\Demo.kri", "--rename", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"progress\",\"percent\":100,\"state\":5,"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("{\"result\":0,\"text\":\"The operation completed successfully\","
                              "\"image\":\"D:\\\\Backups\\\\Demo.kri\"}\n"),
              std::string::npos)
        << run.output;
    // An image the back end does not know: no check is started.
    run = RunHostApart({"check", "--image", "D:\\Backups\\None.kri", "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("check: SetCheckInfo: 0x"), std::string::npos) << run.output;
    // The two searches belong together: no Execute, because there is nothing to check, and yet a
    // result line, because readers of the output wait for one.
    EXPECT_EQ(run.output.find("check: Execute"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("check: result 0x"), std::string::npos) << run.output;
    run = RunHostApart({"check"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("check needs --image PATH"), std::string::npos) << run.errors;
}

// One command with several actions: deleting partitions, changing a partition, treating a whole
// disk, and the iSCSI action. Each must run alone and show the steps that belong to it.
TEST(HostRoadDiskManager, EachActionRunsAndReportsItsResult) {
    // 0:2 can be deleted alone, but "0:2,0:1" is refused as a whole because 0:1 is the system
    // partition of the default disk. The check comes before Execute, so the deletable partition
    // stays as well.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {{"disk-manager", "--delete", "0:2", "--value", "7", "--interval", "0"},
         0,
         {"disk-manager: CheckPartitionAttributeDeletion: 0x00000000",
          "disk-manager: Execute: 0x00000000", "100% finished\n",
          "disk-manager: result 0x00000000 The operation completed successfully\n"}},
        {{"disk-manager", "--delete", "0:2,0:1", "--interval", "0"},
         1,
         {"disk-manager: CheckPartitionAttributeDeletion: 0x10D17212 A boot or system partition",
          "disk-manager: result 0x10D17212"}},
        {{"disk-manager", "--partition", "1:0", "--flag", "0", "--interval", "0", "--json"},
         0,
         {"{\"step\":\"Execute\",\"code\":0,",
          "{\"step\":\"progress\",\"percent\":100,\"state\":5,",
          "{\"result\":0,\"text\":\"The operation completed successfully\"}\n"}},
        {{"disk-manager", "--disk", "1", "--interval", "0"}, 0, {"100% finished\n"}},
        {{"disk-manager", "--iscsi"},
         0,
         {"disk-manager: Execute: 0x00000000", "disk-manager: result 0x00000000"}},
        {{"disk-manager", "--partition", "9:0"}, 1, {"disk-manager: GetPartitionInfo 9:0: 0x"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        HostRun run = RunHostApart(c.args);
        EXPECT_EQ(run.status, c.status) << line << "\n" << run.output << run.errors;
        // Several lines are expected for a case, so they are searched in turn and the host is
        // started only once for them.
        for (const std::string& expected : c.lines)
            EXPECT_NE(run.output.find(expected), std::string::npos) << line << "\n" << run.output;
    }
    // The iSCSI action sends nothing, so it follows no progress.
    HostRun run = RunHostApart({"disk-manager", "--iscsi"});
    // An action without progress must not print a bar or a percentage, since a bar that never
    // moves would look like a hanging task.
    EXPECT_EQ(run.output.find("progress"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("%"), std::string::npos) << run.output;
    // Refused are no action, two actions at once, a list of partitions where one is expected, and
    // a deletion that names a disk but no partition.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"disk-manager"},
             {"disk-manager", "--iscsi", "--disk", "1"},
             {"disk-manager", "--partition", "0:1,0:2"},
             {"disk-manager", "--delete", "0"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.errors.find("conductor-host: "), std::string::npos) << run.errors;
    }
}

// Copies disk 0 of the default machine onto disk 1 and reads the target's new layout from the
// command's own output.
TEST(HostRoadClone, TheFirstDiskIsCopiedOntoTheSecond) {
    HostRun run = RunHostApart({"clone", "--source", "0", "--target", "1", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // "System Reserved" is a label of the source disk. Finding it below "disk 1 now:" is what
    // shows that the copy arrived on the target.
    for (const char* expected :
         {"clone: SaveSelectSourceDisk: 0x00000000", "clone: ApplyAdjust: 0x00000000",
          "clone: Execute: 0x00000000", "100% finished\n", "clone: disk 1 now:",
          "System Reserved", "clone: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    // The destination's own partition ("Backup") is gone.
    EXPECT_EQ(run.output.find("Backup"), std::string::npos) << run.output;
    // The sector-by-sector copy needs the switch alone. The JSON result repeats source, target and
    // the kind of copy, followed by the layout afterwards.
    run = RunHostApart({"clone", "--source", "0", "--target", "1", "--sector-by-sector",
                        "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("{\"result\":0,\"text\":\"The operation completed successfully\","
                              "\"source\":0,\"target\":1,\"sectorBySector\":true,\"after\":"),
              std::string::npos)
        << run.output;
    // A disk that does not exist fails at its step; bad command lines are refused.
    run = RunHostApart({"clone", "--source", "0", "--target", "9"});
    EXPECT_EQ(run.status, 1) << run.output;
    // A disk number that is well formed but not present fails when the disk is looked up, before
    // anything is selected or written.
    EXPECT_NE(run.output.find("clone: GetDiskInfo 9: 0x"), std::string::npos) << run.output;
    // The last line names the same disk as source and target. Both numbers are valid by
    // themselves, so the host has to compare them.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"clone"}, {"clone", "--source", "0"}, {"clone", "--source", "1", "--target", "1"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.errors.find("conductor-host: clone needs"), std::string::npos) << run.errors;
    }
}

// Turns live disks into virtual disk files, first one whole disk and then a mixture of chosen
// partitions and a whole disk.
TEST(HostRoadP2V, LiveDisksBecomeVirtualDiskFiles) {
    HostRun run = RunHostApart(
        {"p2v", "--disk", "0", "--vm-name", "VM1", "--folder", "D:\\out", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* expected :
         {"p2v: virtual disk 0: disk 0, ", "p2v: SelectVMDiskPartition: 0x00000000",
          "p2v: Execute: 0x00000000", "100% finished\n",
          "p2v: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    // "0:0,1" means partitions 0 and 1 of disk 0, while a plain "1" takes disk 1 as it is.
    // Repeating --disk adds a virtual disk for each.
    run = RunHostApart({"p2v", "--disk", "0:0,1", "--disk", "1", "--vm-name", "VM1", "--folder",
                        "D:\\out", "--vhd", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The empty partition list of disk 1 stands for a disk given without partitions, not for a
    // disk without content. The order of the disks follows the command line.
    EXPECT_NE(run.output.find("{\"result\":0,\"text\":\"The operation completed successfully\","
                              "\"disks\":[{\"disk\":0,\"partitions\":[0,1]},{\"disk\":1,"
                              "\"partitions\":[]}],\"name\":\"VM1\",\"folder\":\"D:\\\\out\","
                              "\"format\":\"vhd\"}"),
              std::string::npos)
        << run.output;
    // The folder's password comes from the input and is never shown.
    run = RunHostWithInput({"p2v", "--disk", "0", "--vm-name", "VM1", "--folder", "\\\\nas\\vm",
                            "--user", "backup", "--password", "--interval", "0"},
                           "Secret-9917\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Output and errors are joined before the search, so the password cannot hide in either of
    // them.
    EXPECT_EQ((run.output + run.errors).find("Secret-9917"), std::string::npos) << run.output;
    // A name that leads out of the folder is refused by the library, bad
    // command lines by the host.
    run = RunHostApart({"p2v", "--disk", "0", "--vm-name", "..", "--folder", "D:\\out"});
    // ".." is a well-formed argument, so the host passes it on and the refusal appears at Execute
    // with status 1.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("p2v: Execute: 0x"), std::string::npos) << run.output;
    // In the last line --password stands without --user. A password without an account has no use,
    // so the host refuses the line instead of waiting for input.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"p2v"},
             {"p2v", "--disk", "0"},
             {"p2v", "--disk", "0:x", "--vm-name", "VM1", "--folder", "D:\\out"},
             {"p2v", "--disk", "0", "--vm-name", "VM1", "--folder", "D:\\out", "--password"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.errors.find("conductor-host: "), std::string::npos) << run.errors;
    }
}

// Migrates only what the system needs instead of a whole disk. The partitions are found by the
// host and not named by the user.
TEST(HostRoadClone, TheSystemIsMigratedOntoTheSecondDisk) {
    HostRun run = RunHostApart({"clone", "--system", "--target", "1", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // 0:0 is flagged active and boot, 0:1 is flagged system; 0:2 holds only data and is left out.
    // That choice is printed before the copy starts.
    for (const char* expected :
         {"clone: system partitions 0:0 0:1 onto disk 1", "clone: ApplyAdjust: 0x00000000",
          "clone: Execute: 0x00000000", "100% finished\n",
          "clone: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    run = RunHostApart({"clone", "--system", "--target", "1", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // With --system the source in the JSON result is the word "system" instead of a disk number,
    // so a reader has to accept both kinds of value.
    EXPECT_NE(run.output.find("{\"result\":0,\"text\":\"The operation completed successfully\","
                              "\"source\":\"system\",\"target\":1,"),
              std::string::npos)
        << run.output;
    // The system's own disk has no room for a copy of itself; a source is refused.
    run = RunHostApart({"clone", "--system", "--target", "0", "--interval", "0"});
    // The two system partitions take about 98 GiB together, and disk 0 has 40.3 GiB free.
    EXPECT_EQ(run.status, 1) << run.output;
    // The target is missing in the first line. In the second, --source contradicts --system, which
    // picks its own source.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"clone", "--system"}, {"clone", "--system", "--source", "0", "--target", "1"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.errors.find("conductor-host: clone --system needs"), std::string::npos)
            << run.errors;
    }
}

// Shows that images of the secure volume are listed under paths that start with QMSecure instead
// of a drive letter.
TEST(HostRoadSecure, SecureListShowsTheImagesUnderTheirDisplayPaths) {
    HostRun run = RunHostApart({"secure", "list"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Both lines stand in one search text, which also fixes their order and that nothing stands
    // between them.
    EXPECT_NE(run.output.find("secure: image QMSecure\\SecureVolume1\\Backups\\System.kri\n"
                              "secure: image QMSecure\\SecureVolume1\\Backups\\Data.kri\n"),
              std::string::npos)
        << run.output;
    run = RunHostApart({"secure", "list", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    // The JSON form keeps the display paths and doubles the backslashes, and the list starts with
    // the same image as the text form.
    EXPECT_NE(run.output.find("\"images\":[\"QMSecure\\\\SecureVolume1\\\\Backups\\\\System.kri\","),
              std::string::npos)
        << run.output;
    run = RunHostApart({"secure"});
    EXPECT_EQ(run.status, 2);
    // The command has no default action, so the message must name the word that is missing.
    EXPECT_NE(run.errors.find("secure takes list"), std::string::npos) << run.errors;
}

// Lists the snapshots of the default machine with four plain values each and adds up the last of
// them.
TEST(HostRoadSnapshot, SnapshotListShowsTheBackEndsSnapshotsAndTheirSum) {
    HostRun run = RunHostApart({"snapshot", "list"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("snapshot: \"Before update\" (Taken before the system update) values "
                              "1 0 1 11811160064\n"
                              "snapshot: \"Weekly\" values 2 0 1 3355443200\n"),
              std::string::npos)
        << run.output;
    // The sum covers both snapshots: 11811160064 and 3355443200 make 15166603264. It goes beyond
    // 32 bits, so a sum kept in a narrower type would show here.
    EXPECT_NE(run.output.find("snapshot: sum of values 15166603264\n"
                              "snapshot: result 0x00000000 The operation completed successfully\n"),
              std::string::npos)
        << run.output;
    run = RunHostApart({"snapshot", "list", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("\"snapshots\":[{\"name\":\"Before update\",\"comment\":\"Taken "
                              "before the system update\",\"values\":[1,0,1,11811160064]},"),
              std::string::npos)
        << run.output;
    // The sum is the last member of the JSON result and is a number, not a string.
    EXPECT_NE(run.output.find("\"sum\":15166603264}\n"), std::string::npos) << run.output;
}

// A pending restore of the default machine's demo image onto disk 1, as the
// running system leaves it for the pre-OS environment.
std::vector<char> PendingDemoRestore() {
    // Uses the simulator loaded into the test's own process only to read the demo image's id and
    // version. The host process later has its own copy of the default machine, in which the same
    // image exists.
    ISimControl* sim = road::Installed().Sim();
    if (!sim) return {};
    sim->Reset();
    // at() throws when the image is not on the machine, which fails the test at once instead of
    // building a request around an empty image.
    const SimImage& image = sim->Machine().images.at(u"D:\\Backups\\Demo.kri");
    // The request is a block of 9685 bytes, zero wherever nothing is written below. The fields are
    // copied with memcpy because their offsets follow the block's layout and not the alignment of
    // the types.
    std::vector<char> r(9685, 0);
    std::memcpy(r.data(), &image.imageId, 16);
    const std::u16string path = u"D:\\Backups\\Demo.kri";
    // The path is copied without its terminator; the zeros of the block end it. Its 19 characters
    // of two bytes take 38 bytes from offset 5720.
    std::memcpy(r.data() + 5720, path.data(), path.size() * 2);
    std::memcpy(r.data() + 6848, &image.versions.at(0).version, 32);
    // One block is announced, and the target disk is named by its signature rather than by its
    // number. The offset 9030 is not a multiple of 4, so the value could not be written through a
    // DWORD pointer without misaligned access.
    const DWORD dwBlocks = 1, dwDestSignature = 0x5EED0002;
    std::memcpy(r.data() + 8696, &dwBlocks, 4);
    std::memcpy(r.data() + 9030, &dwDestSignature, 4);
    return r;
}

// Hands the host a request as the running system would have left it, and then the cases of nothing
// pending, a request cut short, and a file that is not there.
TEST(HostRoadPreOSTask, APendingRestoreRunsToItsEnd) {
    testing_support::TempDir dir;
    const std::string file = dir.path() + "/pending.bin";
    const std::vector<char> request = PendingDemoRestore();
    // The builder gives back an empty vector when the simulator is not available. Going on would
    // test an empty request instead of the restore.
    ASSERT_FALSE(request.empty());
    // The stream is a temporary, so the file is written and closed before the host is started with
    // it.
    std::ofstream(file, std::ios::binary).write(request.data(), std::streamsize(request.size()));
    HostRun run = RunHostApart({"preos-task", "--pending", file, "--kind", "0", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* line :
         {"preos-task: pending kind 0, 9685 bytes\n", "preos-task: StartPreOSTask: 0x00000000",
          "preos-task: image D:\\Backups\\Demo.kri\n", "preos-task: object disk restore (type 3)\n",
          "] 100% finished\n", "preos-task: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // Without --kind the request is taken as kind 0, which the result repeats together with the
    // type of the object that was made for it.
    run = RunHostApart({"preos-task", "--pending", file, "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"progress\",\"percent\":100,\"state\":5,"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"kind\":0,\"objectType\":3}\n"), std::string::npos) << run.output;
    // Nothing pending: success without an object; a short request: refused.
    run = RunHostApart({"preos-task"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("preos-task: no pending task\n"), std::string::npos) << run.output;
    // Cuts the file down to the first 100 of its 9685 bytes. The beginning is still valid, so only
    // the length can give the request away.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(request.data(), 100);
    run = RunHostApart({"preos-task", "--pending", file});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("StartPreOSTask: 0x"), std::string::npos) << run.output;
    // --kind without a pending file describes nothing and is a wrong line, while a pending file
    // that cannot be opened is a failure of the run.
    EXPECT_EQ(RunHostApart({"preos-task", "--kind", "1"}).status, 2);
    EXPECT_EQ(RunHostApart({"preos-task", "--pending", dir.path() + "/none"}).status, 1);
}

// The deployment road: a restore of the default task onto disk 1 and a
// backup of one partition, both against the simulated server; usage that
// cannot make a task is refused before anything starts.
TEST(HostRoadDeploy, ARestoreAndABackupRunToTheirEnd) {
    // Without further options the default task is used, which is a restore. The server is asked
    // first, and its answer decides which of the two roads the run takes.
    HostRun run = RunHostApart({"deploy", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The order of the steps follows the deployment: the task is started, its state asked, the
    // restore set up and executed, and the end reported back to the server.
    for (const char* line :
         {"deploy: StartDeployTask: 0x00000000", "deploy: task: restore\n",
          "deploy: QueryDeployState: 0x00000000", "deploy: StartDeployRestoreTask: 0x00000000",
          "deploy: Execute: 0x00000000", "] 100% finished\n", "deploy: FinishDeployTask: 0x00000000",
          "deploy: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The same command makes a backup with --backup, where the partition has to be named because
    // no task of the server says what to save.
    run = RunHostApart({"deploy", "--backup", "--partition", "0:1", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* piece : {"\"step\":\"StartDeployBackupTask\",\"code\":0",
                              "\"step\":\"SetBackupTaskImageFullPath\",\"code\":0",
                              "\"backup\":true"})
        EXPECT_NE(run.output.find(piece), std::string::npos) << piece << "\n" << run.output;
    // A task file that cannot be read, a document that is not one.
    testing_support::TempDir dir;
    // A task document that cannot be read stops the command with status 1, since the path was well
    // formed and only the file is missing.
    EXPECT_EQ(RunHostApart({"deploy", "--task", dir.path() + "/none"}).status, 1);
    const std::string bad = dir.path() + "/bad.xml";
    // The document opens two elements and closes neither, so it can be read but not understood.
    std::ofstream(bad) << "<xml><task>";
    run = RunHostApart({"deploy", "--task", bad, "--interval", "0"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The end is reported even though the task failed. Otherwise the server would keep a
    // deployment that has started and never finishes.
    EXPECT_NE(run.output.find("deploy: FinishDeployTask:"), std::string::npos) << run.output;
    // --system and --partition choose what a backup takes, so the first is refused without
    // --backup, and the two together are refused as well.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"deploy", "--system"},
                                               {"deploy", "--backup"},
                                               {"deploy", "--backup", "--system", "--partition", "0:1"},
                                               {"deploy", "--backup", "--partition", "x"}})
        EXPECT_EQ(RunHostApart(args).status, 2) << args.size();
}

// Creates a snapshot with and without a comment and shows where a name that is too long is
// stopped.
TEST(HostRoadSnapshot, SnapshotCreateRunsToItsEndAndRefusesWhatCannotBeSent) {
    HostRun run = RunHostApart(
        {"snapshot", "create", "Nightly", "--comment", "before the update", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* line :
         {"snapshot: SetCreateSnapshotInfo: 0x00000000", "snapshot: Execute: 0x00000000",
          "[##############################] 100% finished\n",
          "snapshot: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"snapshot", "create", "Nightly", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"progress\",\"percent\":100,\"state\":5,"),
              std::string::npos);
    // The closing brace directly behind the text shows that creating a snapshot adds nothing more
    // to the result line.
    EXPECT_NE(run.output.find("{\"result\":0,\"text\":\"The operation completed successfully\"}\n"),
              std::string::npos)
        << run.output;
    // A name that leaves no room for its terminator is refused before
    // anything is sent.
    run = RunHostApart({"snapshot", "create", std::string(64, 'n'), "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("snapshot: SetCreateSnapshotInfo: 0x"), std::string::npos)
        << run.output;
    // The name already fails while the request is set up, so a line for Execute would mean that
    // the failed step was passed over.
    EXPECT_EQ(run.output.find("snapshot: Execute"), std::string::npos) << run.output;
    // The missing subcommand, the missing name and a comment on the listing are three separate
    // checks of the host, and none of them needs the back end.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"snapshot"}, {"snapshot", "create"}, {"snapshot", "list", "--comment", "x"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.errors.find("conductor-host: "), std::string::npos) << run.errors;
    }
}


// Reads the log in pages and numbers the records across them, then narrows the same listing by
// task and by date.
TEST(HostRoadLogs, LogsPageThroughTheRecordsWithARunningCount) {
    HostRun run = RunHostApart({"logs", "--page", "3"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // With three records a page, the seven records come as 3, 3 and 1. Record 3 is directly
    // followed by the next query, and record 7 by itself forms the last page. The number runs on
    // and does not start again with each page.
    for (const char* line :
         {"logs: QueryFirstLogs: 0x00000000", "logs: 3: record 03000000000000000000000000000000 task "
          "22222222222222222222222222222222 2026-12-22 09:30:00 state 1 result 0x00017026 "
          "\"Documents\"\nlogs: QueryNextLogs: 0x00000000",
          "logs: QueryNextLogs: last page\nlogs: 7: record", "logs: CloseLogQuery: 0x00000000",
          "logs: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // Guards the end of the last page: an eighth line would mean that a page was printed beyond
    // the records it really held.
    EXPECT_EQ(run.output.find("logs: 8:"), std::string::npos) << run.output;

    // The id is typed with hyphens here and printed without them, so both spellings mean the same
    // task.
    run = RunHostApart({"logs", "--task", "22222222-2222-2222-2222-222222222222", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("\"count\":2}"), std::string::npos) << run.output;
    // The two dates limit the listing to two records. Record 2 is expected and record 3 must be
    // missing, so the test covers both sides of the count.
    run = RunHostApart({"logs", "--from", "2026-12-24", "--to", "2026-12-25"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("logs: 2: record 06"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("logs: 3:"), std::string::npos) << run.output;
}

// Covers the uses of the command beyond plain listing: the summary by task, deleting records and
// exporting the log to a folder.
TEST(HostRoadLogs, LogsSummariseDeleteAndExport) {
    HostRun run = RunHostApart({"logs", "--summary"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("logs: 7 records of 5 tasks\n"), std::string::npos) << run.output;
    // The summary has one line for a task with its newest and oldest record. This task has two
    // records a day apart, the same two that the --task filter counts.
    EXPECT_NE(run.output.find("logs: task 22222222222222222222222222222222 newest 2026-12-23 "
                              "09:30:00 oldest 2026-12-22 09:30:00 state 3 category 244"),
              std::string::npos)
        << run.output;
    run = RunHostApart({"logs", "--summary", "--json"});
    EXPECT_NE(run.output.find("\"records\":7,\"tasks\":[{\"task\":\"00000000000000000000000000000000\""),
              std::string::npos)
        << run.output;
    // Nothing selected is an empty summary, not a failure.
    run = RunHostApart({"logs", "--summary", "--from", "1990-01-01", "--to", "1990-01-02"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // A period without records is still answered, with both counts at zero and an empty list in
    // JSON, so a script needs no special case for it.
    EXPECT_NE(run.output.find("logs: 0 records of 0 tasks\n"), std::string::npos) << run.output;
    run = RunHostApart({"logs", "--summary", "--from", "1990-01-01", "--to", "1990-01-02", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("\"records\":0,\"tasks\":[]"), std::string::npos) << run.output;

    // One --delete takes several record ids. They are the records' own ids, not those of the
    // tasks.
    run = RunHostApart({"logs", "--delete", "01000000000000000000000000000000",
                        "02000000000000000000000000000000"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("logs: DeleteLogs: 0x00000000"), std::string::npos) << run.output;

    // The export goes to a share, for which the account's password is read from the input. The
    // target is set first and then used by Execute.
    run = RunHostWithInput({"logs", "--export", "\\\\nas\\logs\\today", "--user", "ops"},
                           "s3cret\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("logs: SetExportTarget: 0x00000000"), std::string::npos);
    EXPECT_NE(run.output.find("logs: Execute: 0x00000000"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos);
    // A user name that does not fit is refused before anything is sent.
    run = RunHostWithInput({"logs", "--export", "D:\\Logs", "--user", std::string(32, 'u')}, "p\n");
    // The name has 32 characters. The command stops at setting the target, and the missing Execute
    // line proves that no export was tried with a shortened name.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.find("logs: Execute"), std::string::npos) << run.output;

    // Refused are a malformed task id, a period with only one end, a task and a period together, a
    // summary that also deletes, a page of no records, an account without an export, and a stray
    // word.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"logs", "--task", "12"},
             {"logs", "--from", "2026-01-01"},
             {"logs", "--task", "22222222222222222222222222222222", "--from", "2026-01-01", "--to",
              "2026-01-02"},
             {"logs", "--summary", "--delete", "01000000000000000000000000000000"},
             {"logs", "--page", "0"},
             {"logs", "--user", "x"},
             {"logs", "stray"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args[1];
        EXPECT_NE(run.errors.find("conductor-host: "), std::string::npos) << run.errors;
    }
}

// Backs up a folder and a single file together and then goes through stored tasks, wrong lines and
// names that are refused.
TEST(HostRoadFileBackup, FileBackupShowsTheSizeAndRunsTheTaskToItsEnd) {
    HostRun run = RunHostApart({"file-backup", "--source", "C:\\Users\\Demo\\Documents",
                                "--source", "C:\\Users\\Demo\\Pictures\\holiday.jpg", "--dest",
                                "D:\\Backups", "--name", "Files1", "--size", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    // The size adds up both sources. The Documents folder has 1576960 bytes and holiday.jpg has
    // 2097152, which together make 3674112.
    for (const char* line :
         {"file-backup: image D:\\Backups\\Files1.kri\n", "file-backup: size 3674112 bytes\n",
          "file-backup: Execute: 0x00000000", "file-backup: task {",
          "[##############################] 100% finished\n",
          "file-backup: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    run = RunHostApart({"file-backup", "--source", "C:\\Users", "--dest", "D:\\B", "--name", "F",
                        "--size", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    // In JSON the size is a step of its own, printed as plain bytes before the backup runs, so a
    // reader can use it without waiting for the result.
    EXPECT_NE(run.output.find("{\"step\":\"size\",\"bytes\":7340032}\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\n{\"result\":0,\"text\":"), std::string::npos) << run.output;

    // A stored task the back end does not know, and wrong command lines.
    run = RunHostApart(
        {"file-backup", "--task", "{01234567-89AB-CDEF-0123-456789ABCDEF}", "--interval", "0"});
    // The id is well formed, so the host passes it on and the answer comes from the back end at
    // Execute. That is why the status is 1 and not 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("file-backup: Execute: 0x"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("The task was not found"), std::string::npos) << run.output;
    // A new task needs a source, a destination and a name, and each of the first three lines lacks
    // one of them. --size cannot go with --task, because a stored task brings its own selection.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"file-backup", "--dest", "D:\\B", "--name", "F"},
          {"file-backup", "--source", "C:\\Users", "--name", "F"},
          {"file-backup", "--source", "C:\\Users", "--dest", "D:\\B"},
          {"file-backup", "--task", "{x}", "--size"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find("usage: conductor-host"), std::string::npos);
    }
    // A text that is no GUID is noticed when the id is converted, which counts as a failed step
    // and therefore gives status 1.
    run = RunHostApart({"file-backup", "--task", "not-a-guid"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("file-backup: task id: 0x"), std::string::npos) << run.output;
    // A name that would put the image elsewhere is refused.
    run = RunHostApart({"file-backup", "--source", "C:\\Users", "--dest", "D:\\B", "--name",
                        "..\\up", "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    // The code ends in 245, which is 581, the error number for an argument that cannot be used.
    // The refusal comes when the location is set, because folder and name are joined there.
    EXPECT_NE(run.output.find("file-backup: SetImageLocation: 0x1D817245"), std::string::npos)
        << run.output;
}

// Runs the Exchange backup for databases and for mailboxes with one constant for the password, so
// that the searches for it cannot drift away from what was typed.
TEST(HostRoadExchangeBackup, TheTreeIsPagedTheItemsSizedAndBackedUpWithoutThePassword) {
    constexpr char kPassword[] = "Exchange#Pass1";
    HostRun run = RunHostWithInput({"exchange-backup", "--user", "Administrator", "--tree",
                                    "--item", "Mailbox Database", "--item", "Archive Database",
                                    "--dest", "D:\\Mail", "--name", "Daily", "--size",
                                    "--interval", "0"},
                                   std::string(kPassword) + "\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The depth of an entry is shown by the blanks after "tree": the server stands at the left and
    // a mailbox several levels further in. The size covers both databases named, 157286400 bytes
    // or 150 MiB.
    for (const char* line :
         {"exchange-backup: SetExchangeAccount: 0x00000000", "exchange-backup: tree EX01 (",
          "exchange-backup: tree       Bob Baker (bob@example.test)\n",
          "exchange-backup: image D:\\Mail\\Daily.kri\n",
          "exchange-backup: size 157286400 bytes\n", "exchange-backup: task {",
          "[##############################] 100% finished\n",
          "exchange-backup: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find(kPassword), std::string::npos);

    // The mailbox object, in JSON; a refused account ends the road.
    run = RunHostWithInput({"exchange-backup", "--mailbox", "--user", "Administrator", "--item",
                            "Alice Archer", "--dest", "D:\\Mail", "--name", "Boxes", "--size",
                            "--json", "--interval", "0"},
                           std::string(kPassword) + "\n");
    // --mailbox switches to the object for single mailboxes, and the item is then a mailbox name.
    // The size of 20971520 bytes is that of the one mailbox.
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"size\",\"bytes\":20971520}\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\n{\"result\":0,\"text\":"), std::string::npos) << run.output;
    run = RunHostWithInput({"exchange-backup", "--user", "Administrator", "--item", "x", "--dest",
                            "D:\\Mail", "--name", "N"},
                           "Wrong#Pass\n");
    EXPECT_EQ(run.status, 1);
    // 0x52E is 1326, the Windows code for a failed logon. It is passed on unchanged, and as the
    // account is the first step, nothing after it runs.
    EXPECT_NE(run.output.find("exchange-backup: SetExchangeAccount: 0x0000052E"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Wrong#Pass"), std::string::npos);

    // --tree alone shows the tree and stores nothing; an item the tree lacks
    // is refused before anything is named to the back end.
    for (const char* box : {"", "--mailbox"}) {
        std::vector<std::string> args = {"exchange-backup", "--user", "Administrator", "--tree"};
        if (*box) args.push_back(box);
        run = RunHostWithInput(args, std::string(kPassword) + "\n");
        EXPECT_EQ(run.status, 0) << box << run.output << run.errors;
        EXPECT_NE(run.output.find("exchange-backup: tree     Archive Database ("),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("exchange-backup: result 0x00000000"), std::string::npos);
        // Showing the tree alone must leave no task behind, so the step that would name one may
        // not appear.
        EXPECT_EQ(run.output.find("SetTaskNameAndMode"), std::string::npos) << run.output;
        args = {"exchange-backup", "--user", "Administrator", "--item", "Mailbox Database",
                "--item", "No Such Database", "--dest", "D:\\Mail", "--name", "N",
                "--interval", "0"};
        if (*box) args.push_back(box);
        run = RunHostWithInput(args, std::string(kPassword) + "\n");
        EXPECT_EQ(run.status, 1) << box << run.output;
        // The host itself compares the items with the tree, which is why the message can name the
        // item that is missing.
        EXPECT_NE(run.output.find("exchange-backup: item \"No Such Database\" is not in the "
                                  "tree: 0x00017245"),
                  std::string::npos)
            << run.output;
        // The first item exists and the second does not. No filter may be set for the valid one
        // either, otherwise a backup of half the selection could follow.
        EXPECT_EQ(run.output.find("SetFilter"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Execute"), std::string::npos) << run.output;
    }

    // A stored task the back end does not know, and wrong command lines.
    run = RunHostApart({"exchange-backup", "--task", "{01234567-89AB-CDEF-0123-456789ABCDEF}",
                        "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("The task was not found"), std::string::npos) << run.output;
    // The lines leave out, in turn, the account, the item, the destination and the name; then come
    // a tree without an account, a tree with a destination but no item, and a stored task with
    // --size.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"exchange-backup", "--item", "x", "--dest", "D:\\B", "--name",
                                   "F"},
          {"exchange-backup", "--user", "u", "--dest", "D:\\B", "--name", "F"},
          {"exchange-backup", "--user", "u", "--item", "x", "--name", "F"},
          {"exchange-backup", "--user", "u", "--item", "x", "--dest", "D:\\B"},
          {"exchange-backup", "--tree"},
          {"exchange-backup", "--user", "u", "--tree", "--dest", "D:\\B"},
          {"exchange-backup", "--task", "{x}", "--size"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find("usage: conductor-host"), std::string::npos);
    }
}

// Reads the tree stored in an image and restores items from it, first a database and then
// mailboxes from an older version.
TEST(HostRoadExchangeRestore, TheStoredTreeIsPrintedAndTheItemsRestoredWithoutThePassword) {
    constexpr char kPassword[] = "Exchange#Pass1";
    HostRun run = RunHostWithInput(
        {"exchange-restore", "--image", "D:\\Backups\\Exchange.kri", "--tree", "--item",
         "Mailbox Database", "--user", "Administrator", "--target", "E:\\Restored",
         "--interval", "0"},
        std::string(kPassword) + "\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // No version is named, so version 2 is used, and the steps after it work on that version. The
    // account, the path and the image are checked before the first item is restored.
    for (const char* line :
         {"exchange-restore: version 2 2024-03-08 22:00\n",
          "exchange-restore: SetRestoreVersion 2: 0x00000000",
          "exchange-restore: tree EX01\n", "exchange-restore: tree     Mailbox Database (database)\n",
          "exchange-restore: tree       Carol Example\n",
          "exchange-restore: SetExchangeAccount: 0x00000000",
          "exchange-restore: SetRestorePath: 0x00000000",
          "exchange-restore: CheckRestoreImage: 0x00000000",
          "exchange-restore: restore Mailbox Database\n",
          "[##############################] 100% finished\n",
          "exchange-restore: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find(kPassword), std::string::npos);

    // The mailbox object through the database command, an older version, in
    // JSON; then an account the back end refuses.
    run = RunHostWithInput({"exchange-restore", "--image", "D:\\Backups\\Exchange.kri",
                            "--version", "1", "--mailbox", "--database-slot", "--item",
                            "Alice Example", "Bob Example", "--user", "Administrator", "--json",
                            "--interval", "0"},
                           std::string(kPassword) + "\n");
    // --version 1 picks the older version, and one --item takes two mailboxes. --database-slot is
    // accepted here because --mailbox stands with it.
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"SetRestoreVersion 1\",\"code\":0"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\n{\"result\":0,\"text\":"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(kPassword), std::string::npos);
    run = RunHostWithInput({"exchange-restore", "--image", "D:\\Backups\\Exchange.kri", "--item",
                            "x", "--user", "Administrator", "--interval", "0"},
                           "Wrong#Pass\n");
    EXPECT_EQ(run.status, 1);
    // Version and tree belong to the image and need no account. The refusal therefore comes at the
    // step for the account and not before.
    EXPECT_NE(run.output.find("exchange-restore: SetExchangeAccount: 0x"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Wrong#Pass"), std::string::npos);

    // An image the back end does not know, and wrong command lines.
    run = RunHostApart({"exchange-restore", "--image", "D:\\None.kri", "--item", "x"});
    // The image is looked up in its first step, so an unknown one fails there even though the line
    // names no account.
    EXPECT_EQ(run.status, 1) << run.output;
    // The image, the items and the --mailbox that belongs to --database-slot are missing in turn.
    // All three can be seen from the line alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"exchange-restore", "--item", "x"},
          {"exchange-restore", "--image", "D:\\B.kri"},
          {"exchange-restore", "--image", "D:\\B.kri", "--item", "x", "--database-slot"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find("usage: conductor-host"), std::string::npos);
    }
}

std::string TasksMachine() {
    // Finds the fixture with the stored tasks in the same way as the example machine, by way of
    // the source's own path, so the tests do not depend on the folder they are started from.
    return (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
            "two-tasks.machine")
        .string();
}

// Lists the stored tasks with and without filters, and makes sure that the password stored with
// one of them stays out of both formats.
TEST(HostRoadTasks, TasksListsTheStoredTasksWithoutTheirPasswords) {
    const std::string machine = TasksMachine();
    HostRun run = RunHostApart({"--machine", machine, "tasks"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Each task has two lines with the same row number: its state first, then where it saves and
    // as whom. The row number is what the other "tasks" commands take in place of the id.
    for (const char* line :
         {"tasks: 1 {7A5C0001-0051-0000-0000-000000000000} \"Daily system\" type 4 schedule 2 "
          "state running "
          "disabled 0 last 0x00000000 The operation completed successfully\n",
          "tasks: 1 destination D:\\Backups\\Daily.kri user - created 2026-12-01 00:00:00\n",
          "tasks: 2 {7A5C0002-0051-0000-0000-000000000000} \"Photos\" type 9 schedule 5 state idle "
          "disabled 1 last 0x0571726B ",
          "tasks: 2 destination \\\\nas\\share\\Photos.kri user backup created 2026-11-15",
          "tasks: 3 {324207F3-87D6-420C-BCEF-4456CF8E8BEC} \"Continuous\"",
          "tasks: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos);

    run = RunHostApart({"tasks", "--json", "--machine", machine});
    EXPECT_EQ(run.status, 0) << run.errors;
    // The last result is the same number as in the text form: 91320939 is 0x0571726B. States
    // appear both as a number and as a word.
    EXPECT_NE(run.output.find("{\"row\":2,\"id\":\"{7A5C0002-0051-0000-0000-000000000000}\","
                              "\"name\":\"Photos\",\"backupType\":9,\"scheduleType\":5,\"state\":0,"
                              "\"stateName\":\"idle\",\"disabled\":1,\"lastResult\":91320939,"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"destination\":\"\\\\\\\\nas\\\\share\\\\Photos.kri\","
                              "\"user\":\"backup\",\"created\":\"2026-11-15 00:00:00\"}"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos);

    // One category, one path, and what cannot be asked.
    run = RunHostApart({"--machine", machine, "tasks", "--kind", "1"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("\"Photos\""), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\"Daily system\""), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "--path", "d:\\backups"});
    // The path is typed in small letters and still finds the task that saves to D:\Backups.
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("\"Daily system\""), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\"Photos\""), std::string::npos) << run.output;
    run = RunHostApart({"tasks", "--path", std::string(300, 'p')});
    EXPECT_EQ(run.status, 1);
    // The listing asks for the number of tasks first and for the tasks afterwards. A path of 300
    // characters already fails at the first of these calls.
    EXPECT_NE(run.output.find("GetTasksByPath (count): 0x"), std::string::npos) << run.output;
    run = RunHostApart({"tasks", "--kind", "1", "--path", "D:\\"});
    // A category and a path are two different questions to the back end, so the host does not
    // accept them together.
    EXPECT_EQ(run.status, 2);
}

// Changes single tasks, named once by row and once by id. The machine file is loaded afresh for
// each run, so the task deleted here is back in the next test that uses it.
TEST(HostRoadTasks, ATaskIsDisabledAndDeletedByRowOrId) {
    const std::string machine = TasksMachine();
    const std::string daily = "{7A5C0001-0051-0000-0000-000000000000}";
    HostRun run = RunHostApart({"--machine", machine, "tasks", "disable", "1"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The line shows the state read back after the change and not just that the call succeeded,
    // and it has the id although the row was typed.
    EXPECT_NE(run.output.find("tasks disable: " + daily + " disabled 1"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("tasks disable: result 0x00000000"), std::string::npos);
    run = RunHostApart({"--machine", machine, "tasks", "delete", daily, "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("\"result\":0,"), std::string::npos) << run.output;
    // After the deletion the list is read again, and "listed" tells whether the task is still in
    // it.
    EXPECT_NE(run.output.find("\"listed\":false"), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "enable", "2"});
    EXPECT_EQ(run.status, 0) << run.output;
    // The second task is disabled in the fixture, so a state of 0 can only come from the command.
    EXPECT_NE(run.output.find("disabled 0"), std::string::npos) << run.output;

    // A row or id that names no task, and wrong command lines.
    run = RunHostApart({"--machine", machine, "tasks", "cancel", "7"});
    EXPECT_EQ(run.status, 1);
    // The fixture has no seventh row. The number itself is valid, so this is a failed lookup with
    // status 1, and the message repeats what was typed.
    EXPECT_NE(run.output.find("tasks cancel: task 7: 0x"), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "delete", "{00000000-0000-0000-0000-00000000000}"});
    EXPECT_EQ(run.status, 1);
    // An unknown action, a missing task, and options that belong to other actions are refused
    // without loading a task. --mode does not go with delete, --timeout not with enable, and a
    // timeout of 0 is no timeout.
    EXPECT_EQ(RunHostApart({"tasks", "pause", "1"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "run"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "delete", "1", "--mode", "3"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "enable", "1", "--timeout", "5"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "run", "1", "--timeout", "0"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "--mode", "3"}).status, 2);
}

// Reads a task as the list shows it and stores it again through the conversion to a scheduled
// task, then checks what survived.
TEST(HostRoadTasks, AListedTaskIsStoredAsAScheduledTask) {
    const std::string machine = TasksMachine();
    const std::string photos = "{7A5C0002-0051-0000-0000-000000000000}";
    // The running task: stored again as the GUI lists it, it is idle.
    HostRun run = RunHostApart({"--machine", machine, "tasks", "schedule", "1"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The task is running in the fixture. State 0 after the step shows that storing it again does
    // not carry the running state over.
    for (const char* line : {"tasks schedule: GetTask: 0x00000000",
                             "tasks schedule: ConvertTaskToSchedule: 0x00000000",
                             "tasks schedule: {7A5C0001-0051-0000-0000-000000000000} disabled 0 "
                             "state 0\n",
                             "tasks schedule: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The schedule block goes whole: the disabled task stays disabled. The
    // account's password is not shown.
    run = RunHostApart({"--machine", machine, "tasks", "schedule", photos, "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("{\"result\":0,\"text\":"), std::string::npos) << run.output;
    // The opposite case: this task is disabled, and the flag has to come back as 1, since losing
    // it would switch a task on that its owner had switched off.
    EXPECT_NE(run.output.find("\"taskId\":\"" + photos + "\",\"listed\":true,\"disabled\":1,"
                              "\"state\":0"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos);
    // No such task, and no task named.
    run = RunHostApart({"--machine", machine, "tasks", "schedule", "9"});
    EXPECT_EQ(run.status, 1);
    // The row is looked up before anything is converted, so the message speaks of the task and not
    // of the conversion.
    EXPECT_NE(run.output.find("tasks schedule: task 9: 0x"), std::string::npos) << run.output;
    EXPECT_EQ(RunHostApart({"tasks", "schedule"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "schedule", "1", "--mode", "2"}).status, 2);
}

// Opens a stored disk backup in its editor, renames it, saves it and moves it. Saving changes the
// task, Execute moves what belongs to it.
TEST(HostRoadTasks, ADiskTaskIsEditedSavedAndMovedToItsNewFolder) {
    const std::string machine = TasksMachine();
    HostRun run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--name", "Weekly",
                                "--comment", "moved", "--dest", "E:\\Moved", "--check"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The new path joins both changes: the folder E:\Moved from --dest and the file Weekly.kri
    // from --name. Either change alone would give a different path.
    for (const char* line :
         {"tasks edit: OpenModifyDiskBackupSchedule: 0x00000000", "tasks edit: SetTaskName: 0x00000000",
          "tasks edit: SaveTask: 0x00000000", "tasks edit: Execute: 0x00000000",
          "\"Weekly\" destination E:\\Moved\\Weekly.kri", "tasks edit: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The name is the old one again because the run before changed only its own copy of the
    // machine. An edit without changes is allowed and shows the task as it is.
    EXPECT_NE(run.output.find("\"name\":\"Daily system\",\"destination\":"), std::string::npos)
        << run.output;
    // A name the image file cannot take, a task of no disk, wrong command lines.
    run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--name", "a\\b"});
    EXPECT_EQ(run.status, 1);
    // A backslash in the name would turn a part of it into a folder, so the step that sets the
    // name refuses it.
    EXPECT_NE(run.output.find("SetTaskName: 0x"), std::string::npos) << run.output;
    // Refused from the line alone: no task, an account without a destination to use it for, and a
    // new name with an action that does not edit.
    EXPECT_EQ(RunHostApart({"tasks", "edit"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "edit", "1", "--user", "u"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "run", "1", "--name", "x"}).status, 2);
}

// A phone task has its own editor with content types and a phone, but no schedule. The test covers
// both what it takes and what it must turn down.
TEST(HostRoadTasks, APhoneTaskIsEditedWithItsContentTypesAndPhone) {
    const std::string machine =
        (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
         "phone-task.machine")
            .string();
    HostRun run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--name", "Phone2",
                                "--content-types", "6", "--phone", "SN-0002", "--dest",
                                "D:\\Moved"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The editor is chosen by the kind of task found in row 1, so the name of the opening step
    // shows that the right one was used.
    for (const char* line :
         {"tasks edit: OpenModifyAndroidBackupSchedule: 0x00000000",
          "tasks edit: SetContentTypeFlag: 0x00000000", "tasks edit: phone SN-0002",
          "tasks edit: SaveTask: 0x00000000", "tasks edit: Execute: 0x00000000",
          "\"Phone2\" destination D:\\Moved\\Phone2.kri", "tasks edit: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // A phone task keeps no schedule; a phone not listed; the phone options
    // on a disk task.
    run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--schedule", "{}"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The schedule is refused before saving, so the stored task keeps its old state as a whole
    // instead of being changed in part.
    EXPECT_EQ(run.output.find("SaveTask"), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--phone", "SN-9"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The phone has to be in the list of known phones; a serial that is not there cannot be stored
    // with the task.
    EXPECT_NE(run.output.find("tasks edit: phone: 0x"), std::string::npos) << run.output;
    run = RunHostApart({"--machine", TasksMachine(), "tasks", "edit", "1", "--content-types", "1"});
    // Whether row 1 is a phone task is known only once the machine is loaded, hence status 1. That
    // "run" takes no --phone can be seen from the line, hence status 2 in the next check.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(RunHostApart({"tasks", "run", "1", "--phone", "x"}).status, 2);
}

// The file task's editor adds the groups of the selection and a size calculation to what the disk
// editor does.
TEST(HostRoadTasks, AFileTaskIsEditedWithItsGroupsSizeAndNewFolder) {
    const std::string machine =
        (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
         "file-task.machine")
            .string();
    HostRun run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--name", "Weekly",
                                "--groups", "--size", "--dest", "E:\\Moved", "--check-dest"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The size is calculated by a thread that has to be armed first, which is why the step has
    // that name. Saving and moving follow once the groups and the size are done.
    for (const char* line :
         {"tasks edit: OpenModifyFileBackupSchedule: 0x00000000", "tasks edit: group Docs\n",
          "tasks edit: group Music\n", "tasks edit: ArmCalcSizeThread: 0x00000000",
          "tasks edit: SaveTask: 0x00000000", "tasks edit: Execute: 0x00000000",
          "\"Weekly\" destination E:\\Moved\\Weekly.kri", "tasks edit: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The search is for small letters on purpose. The group is listed as Docs, and a second entry
    // that differs only in case must not appear.
    EXPECT_EQ(run.output.find("group docs"), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--groups", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // In JSON the groups form a list in front of the name. The task's own name is Docs too, so the
    // search covers both members together.
    EXPECT_NE(run.output.find("\"groups\":[\"Docs\",\"Music\"],\"name\":\"Docs\""),
              std::string::npos)
        << run.output;
    // A name that would move the image; a disk task has no groups.
    run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--name", ".."});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("SetTaskName: 0x"), std::string::npos) << run.output;
    // Groups belong to file tasks. Row 1 of the other fixture is a disk task, which is discovered
    // only after loading and so gives status 1.
    run = RunHostApart({"--machine", TasksMachine(), "tasks", "edit", "1", "--groups"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(RunHostApart({"tasks", "--groups"}).status, 2);
}

// Edits a database task and a mailbox task of the same machine. Both take the same options but are
// opened through different editors.
TEST(HostRoadTasks, ExchangeTasksAreEditedSizedSavedAndMoved) {
    const std::string machine =
        (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
         "exchange-tasks.machine")
            .string();
    HostRun run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--name", "DBs",
                                "--size", "--dest", "E:\\Moved", "--check-dest", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The size line is searched without its number, because what matters here is that the
    // calculation finished inside the editor before the task was saved.
    for (const char* line :
         {"tasks edit: OpenModifyExchBackupSchedule: 0x00000000", "tasks edit: SetTaskName: 0x00000000",
          "tasks edit: ArmCalcSizeThread: 0x00000000", "tasks edit: size ",
          "tasks edit: SaveTask: 0x00000000", "tasks edit: Execute: 0x00000000",
          "\"DBs\" destination E:\\Moved\\DBs.kri", "tasks edit: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The editor loads the stored account along with the task, so this is a place where the
    // password could come out.
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos);
    // The mailbox task in JSON; a name that would move the image.
    run = RunHostApart({"--machine", machine, "tasks", "edit", "2", "--schedule",
                        "{\"scheme\":[{\"scheduletype\":3}]}", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Row 2 is the mailbox task, and the opening step has a different name for it. The new
    // schedule leaves the task's name as it was.
    EXPECT_NE(run.output.find("OpenModifyExchMailBackupSchedule"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"name\":\"Boxes\""), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "edit", "2", "--name", ".."});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("SetTaskName: 0x"), std::string::npos) << run.output;
    EXPECT_EQ(RunHostApart({"tasks", "--size"}).status, 2);
}

// Covers two editors with special rules: Outlook tasks have mail options that no other task takes,
// and the continuous task has no schedule to change.
TEST(HostRoadTasks, OutlookAndContinuousTasksAreEditedWithTheirOwnOptions) {
    const std::string machine =
        (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
         "mail-nostop-tasks.machine")
            .string();
    const std::string kContinuous = "{324207F3-87D6-420C-BCEF-4456CF8E8BEC}";
    HostRun run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--mail-type",
                                "outlook", "--express", "on", "--mail-option", "on", "--size",
                                "--name", "Mails"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The mail type and the Express switch are shown together in one line after they were set, so
    // both can be checked at once.
    for (const char* line :
         {"tasks edit: OpenModifyOutlookMailBackupSchedule: 0x00000000",
          "tasks edit: SetTaskName: 0x00000000", "tasks edit: mail type outlook express 1\n",
          "tasks edit: ArmCalcSizeThread: 0x00000000", "tasks edit: size ",
          "tasks edit: SaveTask: 0x00000000", "\"Mails\" destination", "tasks edit: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // A task that declares no client kind says so.
    run = RunHostApart({"--machine", machine, "tasks", "edit", "1", "--express", "on"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The machine is loaded anew, so the type set by the run before is gone. The task does not say
    // which client it belongs to, and the host prints that instead of guessing.
    EXPECT_NE(run.output.find("tasks edit: mail type not given express 1\n"), std::string::npos)
        << run.output;
    // The continuous task: its comment is saved, a schedule is refused
    // before anything is opened.
    run = RunHostApart({"--machine", machine, "tasks", "edit", kContinuous, "--comment", "kept",
                        "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("OpenModifyFileNoStopBackupSchedule"), std::string::npos)
        << run.output;
    // The continuous task is named by its id here instead of its row. Its comment can be changed
    // although its schedule cannot.
    EXPECT_NE(run.output.find("\"comment\":\"kept\""), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "edit", kContinuous, "--schedule",
                        "{\"scheme\":[{\"scheduletype\":3}]}"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("the continuous task keeps no schedule: --schedule: 0x"),
              std::string::npos)
        << run.output;
    // No editor may be opened at all, so the search is for the beginning that the names of the
    // opening steps share.
    EXPECT_EQ(run.output.find("OpenModify"), std::string::npos) << run.output;
    // The mail options go with Outlook tasks only, and take their words.
    run = RunHostApart({"--machine", machine, "tasks", "edit", kContinuous, "--express", "on"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("go with Outlook mail tasks"), std::string::npos) << run.output;
    // The words are checked by the host: "thunder" is no known client, and the option takes on or
    // off rather than yes. Without "edit" the mail options have no task to go to.
    EXPECT_EQ(RunHostApart({"tasks", "edit", "1", "--mail-type", "thunder"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "edit", "1", "--mail-option", "yes"}).status, 2);
    EXPECT_EQ(RunHostApart({"tasks", "--express", "on"}).status, 2);
}

// Asks for the past runs of a task and for the image files it has written, and uses a version
// number from one answer in the next question.
TEST(HostRoadTasks, HistoryAndImagesOfAStoredTask) {
    const std::string machine =
        (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
         "task-history.machine")
            .string();
    HostRun run = RunHostApart({"--machine", machine, "tasks", "history", "1"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Both runs are listed with start, end and success. The second failed, and a failed run in the
    // history does not make the command fail.
    for (const char* line :
         {"tasks history: run 1: start 1798700000 end 1798703600 success 1\n",
          "tasks history: run 2: start 1798786400 end 1798790000 success 0\n",
          "tasks history: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("run 3"), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "history", "2", "--json"});
    EXPECT_EQ(run.status, 0) << run.output;
    // A task that has not run yet gives an empty list and success, not an error.
    EXPECT_NE(run.output.find("\"runs\":[]"), std::string::npos) << run.output;

    // The demo image at the first task's destination: its file, then the
    // files of its version.
    run = RunHostApart({"--machine", machine, "tasks", "images", "1", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("\"files\":[{\"name\":\"Demo.kri\",\"kind\":0,"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"folder\":\"D:\\\\Backups\"}]"), std::string::npos)
        << run.output;
    const size_t at = run.output.find("\"version\":");
    ASSERT_NE(at, std::string::npos) << run.output;
    // Cuts the number out of the JSON text. The search text "version": has 10 characters, so the
    // value starts at at + 10 and reaches to the next comma. It is read rather than written down,
    // since the key belongs to the image.
    const std::string key = run.output.substr(at + 10, run.output.find(',', at) - at - 10);
    run = RunHostApart({"--machine", machine, "tasks", "images", "1", "--version", key});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The key from the first run is accepted by the second because both load the same machine file
    // and find the same image in it.
    EXPECT_NE(run.output.find("tasks images: D:\\Backups\\Demo.kri size "), std::string::npos)
        << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "images", "2"});
    EXPECT_EQ(run.status, 1) << run.output;  // no image at its destination
    // --version chooses among images and has no meaning for the history of runs.
    EXPECT_EQ(RunHostApart({"tasks", "history", "1", "--version", "3"}).status, 2);
}

// Converts the backup of a stored task, or an image named directly, into virtual disk files.
TEST(HostRoadTasks, AStoredBackupIsConvertedIntoVirtualDiskFiles) {
    const std::string machine =
        (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
         "task-history.machine")
            .string();
    // The first task's backup, the newest version, into a share whose
    // password comes from the input and is shown nowhere.
    HostRun run = RunHostWithInput({"--machine", machine, "tasks", "to-vm", "1", "--dest",
                                    "\\\\nas\\vm", "--user", "vm-user", "--option", "1",
                                    "--interval", "0"},
                                   "vm-secret\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Without --version the newest version is taken. The object is created for the task, then the
    // target is set, and only then does the conversion run.
    for (const char* line : {"tasks to-vm: CreateConvertToVirtualDiskForTask: 0x00000000",
                             "tasks to-vm: SetTarget: 0x00000000",
                             "tasks to-vm: Execute: 0x00000000",
                             "tasks to-vm: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("vm-secret"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find("vm-secret"), std::string::npos) << run.errors;

    run = RunHostApart({"--machine", machine, "tasks", "to-vm", "1", "--dest", "E:\\VM",
                        "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("\"result\":0,"), std::string::npos) << run.output;
    // The result repeats the target folder; the local folder needs no account, so no input is
    // given to this run.
    EXPECT_NE(run.output.find("\"dest\":\"E:\\\\VM\""), std::string::npos) << run.output;
    // A version the image does not have; a task without an image.
    run = RunHostApart({"--machine", machine, "tasks", "to-vm", "1", "--dest", "E:\\VM",
                        "--version", "4242", "--interval", "0"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The version is looked up in the image before the conversion object gets its target, so the
    // message can name the number that is missing.
    EXPECT_NE(run.output.find("tasks to-vm: version 4242: 0x"), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "tasks", "to-vm", "2", "--dest", "E:\\VM"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The image by path and its id (the demo image's).
    run = RunHostApart({"tasks", "to-vm", "--image", "D:\\Backups\\Demo.kri", "--id",
                        "{6B7C2A10-3F1E-4D2A-9C11-520E7A338104}", "--dest", "E:\\VM",
                        "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The step has a different name when no task is involved: the image is then identified by its
    // path and its id together, which is why both are required.
    EXPECT_NE(run.output.find("tasks to-vm: CreateConvertToVirtualDisk: 0x00000000"),
              std::string::npos)
        << run.output;
    // These lines lack the destination or the image's id, or put --dest on an action that does not
    // convert.
    EXPECT_EQ(RunHostApart({"tasks", "to-vm", "1"}).status, 2);  // no --dest
    EXPECT_EQ(RunHostApart({"tasks", "to-vm", "--image", "D:\\a.kri", "--dest", "E:\\"}).status,
              2);  // no --id
    EXPECT_EQ(RunHostApart({"tasks", "run", "1", "--dest", "E:\\"}).status, 2);
}

// The continuous backup has a single task with a fixed id. Whatever name is given, the id in the
// output stays the same.
TEST(HostRoadContinuousBackup, ContinuousBackupRunsTheFixedTaskToItsEnd) {
    HostRun run = RunHostApart({"continuous-backup", "--source", "C:\\Users\\Demo\\Documents",
                                "--dest", "D:\\Backups", "--name", "Always", "--size",
                                "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    // The size is the one the Documents folder also adds to the file backup's total. The id is
    // written out in full because it is a constant and not a new GUID.
    for (const char* line : {"continuous-backup: image D:\\Backups\\Always.kri\n",
                             "continuous-backup: size 1576960 bytes\n",
                             "continuous-backup: task {324207F3-87D6-420C-BCEF-4456CF8E8BEC}\n",
                             "[##############################] 100% finished\n",
                             "continuous-backup: result 0x00000000 "})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"continuous-backup", "--source", "C:\\Users", "--dest", "D:\\B", "--name",
                        "A", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    // A different source, folder and name, and still the same id as in the run before.
    EXPECT_NE(run.output.find("\"taskId\":\"{324207F3-87D6-420C-BCEF-4456CF8E8BEC}\""),
              std::string::npos)
        << run.output;
    // The first three lines lack the source, the destination or the name. The last is complete but
    // adds --task, which makes no sense where there is only one task.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"continuous-backup", "--dest", "D:\\B", "--name", "F"},
          {"continuous-backup", "--source", "C:\\Users", "--name", "F"},
          {"continuous-backup", "--source", "C:\\Users", "--dest", "D:\\B"},
          {"continuous-backup", "--source", "C:\\Users", "--dest", "D:\\B", "--name", "F",
           "--task", "{x}"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << run.errors;
    }
}

// Sets up a restore without carrying it out and looks at the plan: which partitions would be on
// the target disk, and what the image says about its own.
TEST(HostRoad, RestorePlanSetsARestoreOfTheImagesFirstDiskUp) {
    // In partition mode the listed partition 2 has the letter E and the label Backup, the ones
    // partition 2 of the target disk has in the default listing. Source partition 9 does not exist
    // in the image and fails in the setup, while the unknown image already fails when its newest
    // version is opened.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string contains;
    } cases[] = {
        {{"restore-plan", "--image", "D:\\Backups\\Demo.kri", "--dest", "1"},
         0,
         "restore-plan: partition 2"},
        {{"restore-plan", "--image", "D:\\Backups\\Demo.kri", "--dest", "1"},
         0,
         "the description names 3 partition(s)"},
        {{"restore-plan", "--image", "D:\\Backups\\Demo.kri", "--dest", "1", "--mode", "partition",
          "--source-partition", "2", "--dest-partition", "2", "--json"},
         0,
         "{\"step\":\"partition\",\"number\":2,\"letter\":\"E\",\"label\":\"Backup\""},
        {{"restore-plan", "--image", "D:\\Backups\\Demo.kri", "--dest", "1", "--mode", "partition",
          "--source-partition", "9"},
         1,
         "SetupScriptedRestore: 0x"},
        {{"restore-plan", "--image", "D:\\Backups\\None.kri", "--dest", "1"}, 1, "OpenNewestVersion"},
        {{"restore-plan", "--image", "D:\\Backups\\Demo.kri"}, 2, "restore-plan needs --dest N"},
        {{"restore-plan", "--dest", "1"}, 2, "restore-plan needs --image PATH"},
        {{"restore-plan", "--image", "x", "--dest", "1", "--mode", "all"},
         2,
         "--mode is disk, partition or system"},
    };
    // The first two cases are the same command. Each case has room for one search text, so the
    // plan is run twice to look at two parts of it.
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

// Lists the phones, pushes the app to one of them, and backs a phone up under its number in the
// list.
TEST(HostRoadPhones, PhonesAreListedAndOneIsBackedUpToItsEnd) {
    HostRun run = RunHostApart({"phones", "--refresh", "--install", "1"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The list is refreshed before the installation, since the number 1 refers to a position in
    // that list.
    for (const char* line : {"phones: Refresh: 0x00000000", "phones: PushInstall: 0x00000000",
                             "phone 0: Phone1  serial SN-0001  192.168.1.21:5555\n",
                             "phone 1: Phone2  serial SN-0002  192.168.1.22:5555\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"phones", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("{\"phone\":1,\"name\":\"Phone2\",\"serial\":\"SN-0002\","
                              "\"ip\":\"192.168.1.22\",\"port\":5555}\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(",\"count\":2}"), std::string::npos) << run.output;
    run = RunHostApart({"phones", "--install", "7"});
    // The list has two phones, so number 7 is refused by the lookup, with the status of a failed
    // command.
    EXPECT_EQ(run.status, 1) << run.output;

    run = RunHostApart({"phone-backup", "--phone", "0", "--dest", "D:\\Phones", "--name",
                        "Phone1", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Folder and name are joined to the image path. The rest of the run looks like that of the
    // other backups, so the same progress lines are expected.
    for (const char* line :
         {"phone-backup: image D:\\Phones\\Phone1.kri\n", "phone-backup: Execute: 0x00000000",
          "[##############################] 100% finished\n",
          "phone-backup: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"phone-backup", "--phone", "1", "--dest", "D:\\P", "--name", "P2",
                        "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("\n{\"result\":0,\"text\":"), std::string::npos) << run.output;
    run = RunHostApart({"phone-backup", "--phone", "0", "--dest", "D:\\P", "--name", "..",
                        "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("phone-backup: SetImageLocation: 0x14F17245"), std::string::npos)
        << run.output;
    // Phone, destination and name are all required, and each line leaves one of them out.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"phone-backup", "--dest", "D:\\B", "--name", "F"},
          {"phone-backup", "--phone", "0", "--name", "F"},
          {"phone-backup", "--phone", "0", "--dest", "D:\\B"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << run.errors;
    }
}

// Restores an image onto a phone, once with a single item and existing files kept, and once
// without an item.
TEST(HostRoadPhones, APhoneBackupImageIsRestoredOntoAPhoneToItsEnd) {
    HostRun run = RunHostApart({"phone-restore", "--image", "D:\\Backups\\Demo.kri", "--phone",
                                "1", "--item", "\\DCIM", "--keep-existing", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The phone is printed with its name and address before anything is set, so the user sees
    // which device number 1 was. The version step is searched without its code.
    for (const char* line :
         {"phone-restore: phone Phone2 at 192.168.1.22\n", "phone-restore: SetRestoreVersion 1: ",
          "phone-restore: SetReplaceExistFile: 0x00000000", "phone-restore: Execute: 0x00000000",
          "[##############################] 100% finished\n",
          "phone-restore: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"phone-restore", "--image", "D:\\Backups\\Demo.kri", "--phone", "0",
                        "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"Execute\",\"code\":0,"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\n{\"result\":0,\"text\":"), std::string::npos) << run.output;
    // The phone's number closes the JSON result. It is 0 here, which also shows that the first
    // phone is not taken for "none given".
    EXPECT_NE(run.output.find(",\"phone\":0}\n"), std::string::npos) << run.output;
    // A version the image does not have, a phone not in the list.
    run = RunHostApart({"phone-restore", "--image", "D:\\Backups\\Demo.kri", "--phone", "0",
                        "--version", "9", "--interval", "0"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The search is for the bare word, so it covers the text of a step in either format. An
    // unknown version must stop the command before the phone is touched.
    EXPECT_EQ(run.output.find("Execute"), std::string::npos) << run.output;
    run = RunHostApart({"phone-restore", "--image", "D:\\Backups\\Demo.kri", "--phone", "5"});
    EXPECT_EQ(run.status, 1) << run.output;
    // Without an image or without a phone there is nothing to restore from or onto; the item is
    // the one part that may be left out.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"phone-restore", "--phone", "0"},
          {"phone-restore", "--image", "D:\\B.kri"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << run.errors;
    }
}

// A folder of this machine under Z:, as the host's user names it.
std::string ZPath(const std::string& linux) {
    // Puts the drive in front and turns the slashes round: /tmp/a becomes Z:\tmp\a. The path has
    // to start with a slash for the result to be an absolute one.
    std::string p = "Z:" + linux;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Lists folders from three sources with the same command: a real folder under Z:, folders that the
// simulated back end knows, and the drives.
TEST(HostRoadBrowse, BrowseListsALocalFolderTheBackEndsFoldersAndTheDrives) {
    testing_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir.path() + "/a.txt") << "abc";
    std::filesystem::create_directory(dir.path() + "/sub");
    HostRun run = RunHostApart({"browse", ZPath(dir.path()) + "\\*"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The folder has one file of 3 bytes and one subfolder. With "." and ".." that makes the 4
    // entries. The closing code is the one that marks the end of a listing, and the command counts
    // it as success.
    for (const char* line : {"d--            0 ", " .\n", "---            3 ", " a.txt\n",
                             " sub\n", "browse: 4 entries\n",
                             "browse: result 0x18217302 The folder holds no further entries\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"browse", ZPath(dir.path()) + "\\*", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("{\"name\":\"a.txt\",\"size\":3,\"attributes\":\"---\","),
              std::string::npos)
        << run.output;
    // The JSON result keeps the end-of-folder text and adds the number of entries, so a reader
    // need not count the lines.
    EXPECT_NE(run.output.find("\"text\":\"The folder holds no further entries\",\"entries\":4}\n"),
              std::string::npos)
        << run.output;

    // The back end's folder after --mode 0, and a tape catalogue folder.
    run = RunHostApart({"browse", "C:\\Data\\*", "--mode", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // A folder known to the back end and not to the local disk: the file can only come from the
    // simulated machine.
    EXPECT_NE(run.output.find(" notes.doc\n"), std::string::npos) << run.output;
    run = RunHostApart({"browse", "\\\\.\\Tape0\\Catalog"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Only the presence of a result line is checked for the tape folder, not its code, since the
    // point is that the path is accepted.
    EXPECT_NE(run.output.find("browse: result 0x"), std::string::npos) << run.output;

    run = RunHostApart({"browse", "--drives"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("C: System"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("browse: result 0x00000000 "), std::string::npos) << run.output;

    // A folder that is not there fails with its code and text.
    run = RunHostApart({"browse", ZPath(dir.path()) + "\\missing\\*"});
    EXPECT_EQ(run.status, 1) << run.output;
    // A missing folder fails when it is opened. The code must differ from the end-of-folder code,
    // or the command would report success for an empty listing.
    EXPECT_NE(run.output.find("browse: OpenFolder: 0x"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("browse: result 0x"), std::string::npos) << run.output;
    // The command takes exactly one folder or --drives: nothing, two folders, and both together
    // are refused.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"browse"}, {"browse", "a", "b"}, {"browse", "--drives", "C:\\"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.errors.find("conductor-host: "), std::string::npos) << run.errors;
    }
}

// Searches the images for file names. The end of the results is an ordinary outcome and has to
// appear as code 0, not as the code that ended the loop.
TEST(HostRoadSearch, SearchPrintsEveryMatchAndEndsWithSuccess) {
    HostRun run = RunHostApart({"search", "--pattern", "*.JPG"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The pattern is in capitals and the file's name is not, so the comparison ignores case.
    // Search and file search as a whole are each closed with a step of their own.
    for (const char* line :
         {"search: StartFileSearch: 0x00000000",
          "search: file C:\\Users\\Demo\\Pictures\\holiday.jpg 2097152 bytes, time "
          "133537608000000000\n",
          "search: CloseFileSearch: 0x00000000", "search: FinishFileSearch: 0x00000000",
          "search: result 0x00000000 "})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("report.docx"), std::string::npos) << run.output;
    run = RunHostApart({"search", "--pattern", "*", "--image", "D:\\Backups\\Demo.kri", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    size_t files = 0;
    // Counts the file lines. The position is assigned inside the condition, and the loop's ++at
    // moves one character past the last hit, so that the same line is not found again.
    for (size_t at = 0; (at = run.output.find("{\"step\":\"file\",", at)) != std::string::npos; ++at)
        ++files;
    EXPECT_EQ(files, 5u) << run.output;
    EXPECT_NE(run.output.find("\"bytes\":3665920"), std::string::npos) << run.output;
    // An image the back end does not know, and a command line without a pattern.
    run = RunHostApart({"search", "--pattern", "*", "--image", "E:\\none.kri"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("search: StartFileSearch: 0x00000002"), std::string::npos)
        << run.output;
    // The start failed, and still the search as a whole has to be finished, since it was prepared
    // before the start was tried.
    EXPECT_NE(run.output.find("search: FinishFileSearch: 0x00000000"), std::string::npos);
    run = RunHostApart({"search"});
    EXPECT_EQ(run.status, 2);
}


// A machine file of the example disks and a console line.
std::string MachineWithConsole(const testing_support::TempDir& dir, const std::string& console) {
    // Copies the example machine and adds one line, so the disks stay known while the added line
    // changes the behaviour. The name of the new file is fixed: a second call with the same folder
    // overwrites the first file, so each file must be used before the next is made.
    std::ifstream in(FixtureMachine(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = dir.path() + "/console.machine";
    // The line break before the added text keeps it on a line of its own even when the fixture
    // does not end with one.
    std::ofstream(path, std::ios::binary) << text << "\n" << console << "\n";
    return path;
}

// Goes through login, logout and the FTP setting, each with its success and its refusal, and
// gathers the runs so that one loop at the end can search them all for passwords.
TEST(HostRoadConsole, LoginLogoutAndFtpRunAndNeverShowAPassword) {
    constexpr char kPassword[] = "Console#Pass1";
    constexpr char kFtpPassword[] = "Ftp#Secret9";
    // A run is added right after its checks, because the variable is used again for the next one.
    std::vector<HostRun> runs;
    HostRun run = RunHostWithInput({"login", "--user", "admin", "--code", "10000"},
                                   std::string(kPassword) + "\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("login: signed in as admin\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("login: result 0x00000000"), std::string::npos) << run.output;
    runs.push_back(run);

    run = RunHostWithInput({"login", "--user", "admin", "--json"}, "Wrong#Pass2\n");
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    // 685 is the error number whose text says that the user name or password is wrong. The result
    // has the bare number here.
    EXPECT_NE(run.output.find("{\"result\":685,"), std::string::npos) << run.output;
    runs.push_back(run);

    // Another console holds this computer: its name is shown.
    testing_support::TempDir dir;
    const std::string machine =
        MachineWithConsole(dir, "console held=\"console-02.lab.example\" heldcode=0x604");
    run = RunHostWithInput({"--machine", machine, "login", "--user", "admin", "--json"},
                           std::string(kPassword) + "\n");
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    // The held state comes from the added console line of the machine file. The name of the other
    // console is a member of its own, so a program can show it without taking the message apart.
    EXPECT_NE(run.output.find("\"heldBy\":\"console-02.lab.example\""), std::string::npos)
        << run.output;
    runs.push_back(run);

    // The logout posts its notice (command 26) to the GUI.
    run = RunHostApart({"logout"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The message has ten words of four bytes, which are the 40 bytes printed. The first word is
    // the command 26, the others are zero.
    EXPECT_NE(run.output.find("logout: posted message 0: 40 bytes {26,0,0,0,0,0,0,0,0,0}"),
              std::string::npos)
        << run.output;
    runs.push_back(run);

    run = RunHostWithInput({"ftp", "--server", "ftp.lab.example/backups", "--user", "ftpuser"},
                           std::string(kFtpPassword) + "\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("ftp: SubmitFtpSetting: 0x00000000"), std::string::npos) << run.output;
    runs.push_back(run);

    // The back end refuses; with a message id the refusal comes in the payload.
    const std::string refusing = MachineWithConsole(dir, "console ftp=0x26A");
    run = RunHostWithInput({"--machine", refusing, "ftp", "--server", "ftp.lab.example",
                            "--user", "ftpuser", "--message-id", "7", "--json"},
                           std::string(kFtpPassword) + "\n");
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    // With a message id the answer is posted as 8 bytes, two words, the first being the error
    // number. The machine line sets 0x26A, which is 618. The command has to look into that message
    // to know that it failed.
    EXPECT_NE(run.output.find("\"posted\":{\"messageId\":7,\"size\":8,\"words\":[618,0]}"),
              std::string::npos)
        << run.output;
    runs.push_back(run);

    run = RunHostApart({"ftp", "--user", "u"});
    EXPECT_EQ(run.status, 2);
    // The required option is named in the message together with the kind of value it takes.
    EXPECT_NE(run.errors.find("ftp needs --server TEXT"), std::string::npos) << run.errors;
    run = RunHostApart({"login"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("login needs --user NAME"), std::string::npos) << run.errors;

    // Looks at both streams of the gathered runs for the three passwords used, including the wrong
    // one, since a refused password may be close to the real one.
    for (const HostRun& r : runs) {
        for (const std::string& text : {r.output, r.errors}) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
            EXPECT_EQ(text.find(kFtpPassword), std::string::npos) << text;
            EXPECT_EQ(text.find("Wrong#Pass2"), std::string::npos) << text;
        }
    }
}

// Reads in binary mode so that image contents are compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the rescue image without writing it to a medium, and then exports it to an ISO file. The
// files in the installation folder are shared by the tests of this group, so they are removed
// before and after.
TEST(HostRoadRescueMedia, TheBuilderIsMadeRunAndFollowedToItsResult) {
    // The build's pause before its last percent passes on the host's fake clock.
    ScopedHostEnv fastClock("CONDUCTOR_HOST_CLOCK=fake");
    // CreateObject(47), slot 31, Execute and progress until finished: the
    // image is made, and without export the run ends at 100 %.
    RemoveRescueFiles();
    HostRun run = RunHostApart({"rescue-media", "--no-export"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Progress texts of the build appear between the steps, so the order of the searched lines is
    // not checked, only that each one is there.
    for (const char* line :
         {"rescue-media: CreateObject: 0x00000000", "rescue-media: Execute: 0x00000000",
          "WinPE ISO created successfully.", "finished\n", "rescue-media: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // An ISO file: the image written there by the BootDriver engine.
    testing_support::TempDir out;
    const std::string iso = out.path() + "/rescue.iso";
    run = RunHostApart({"rescue-media", "--iso", iso, "--wait-reader", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"progress\",\"percent\":100,\"state\":5,"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("{\"result\":0,"), std::string::npos) << run.output;
    // "image" at the end of the result tells whether an image exists after the run, apart from
    // whether the export went well.
    EXPECT_NE(run.output.find(",\"image\":true}"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("WinPE ISO has been successfully exported."), std::string::npos)
        << run.output;
    const std::string bin = testing_support::BinFolder();
    // The exported file must equal the image in the installation folder, which shows that the
    // export copies the image that was built and makes none of its own.
    EXPECT_EQ(ReadWholeFile(iso), ReadWholeFile(bin + "/image.iso"));
    // Not exporting and exporting to a file exclude each other, and the line is refused before
    // anything is built.
    run = RunHostApart({"rescue-media", "--no-export", "--iso", "/tmp/x.iso"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("takes one of"), std::string::npos) << run.errors;
    // The downloads and images of these runs went into the installation folder.
    RemoveRescueFiles();
}

// The media of a run: a USB drive of the back end's list, mapped with
// --device to a file; an ISO file on a share written with the account typed
// at the host, whose password is never shown.
TEST(HostRoadRescueMedia, TheImageGoesToAMappedDriveAndToAnIsoOnAShare) {
    // The build pauses for a while near its end. With the fake clock set in the host's
    // environment, the test does not wait for it; the setting ends with this object.
    ScopedHostEnv fastClock("CONDUCTOR_HOST_CLOCK=fake");
    RemoveRescueFiles();
    testing_support::TempDir dir;
    const std::string drive = dir.path() + "/stick.img";
    // The file stands for a drive that already has content. Afterwards it must equal the image, so
    // the three old bytes have to be gone.
    std::ofstream(drive, std::ios::binary) << "old";
    // Number 2 is a USB drive the back end lists, and --device tells the host which file to write
    // to in its place.
    HostRun run = RunHostApart({"rescue-media", "--usb", "2", "--device", "2=" + drive});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* line : {"rescue-media: usb drive 2\n", "Exporting WinPE ISO...",
                             "WinPE ISO has been successfully exported.", "100%",
                             "rescue-media: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    const std::string bin = testing_support::BinFolder();
    EXPECT_EQ(ReadWholeFile(drive), ReadWholeFile(bin + "/image.iso"));
    // A drive the back end does not list: the engine's code, nothing written.
    run = RunHostApart({"rescue-media", "--usb", "9", "--json"});
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    // Drive 9 is not in the list. The code 15 comes from the engine and is passed on, and the
    // missing success text shows that the export did not happen.
    EXPECT_NE(run.output.find("{\"result\":15,"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("successfully exported"), std::string::npos) << run.output;
    // A drive mapped to a folder is refused.
    run = RunHostApart({"--device", "3=" + dir.path(), "rescue-media", "--cd", "3", "--json"});
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    // The option stands in front of the command here, so --device is taken in both places. The
    // target is a folder, which cannot be opened for writing as a drive.
    EXPECT_NE(run.output.find("{\"result\":5,"), std::string::npos) << run.output;

    testing_support::TempDir nas;
    // --share maps the share \\nas\iso to a temporary folder, so \\nas\iso\r.iso becomes r.iso
    // inside it. The account's password is read from the input.
    run = RunHostWithInput({"rescue-media", "--iso", "\\\\nas\\iso\\r.iso", "--share",
                            "\\\\nas\\iso=" + nas.path(), "--share-user", "bob"},
                           "Iso#Pass9\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(ReadWholeFile(nas.path() + "/r.iso"), ReadWholeFile(bin + "/image.iso"));
    EXPECT_EQ(run.output.find("Iso#Pass9"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find("Iso#Pass9"), std::string::npos) << run.errors;
    // Two media at once, and a mapping without "=", are mistakes the host sees in the line itself.
    run = RunHostApart({"rescue-media", "--usb", "2", "--cd", "3"});
    EXPECT_EQ(run.status, 2);
    run = RunHostApart({"--device", "2", "rescue-media", "--usb", "2"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("not N=PATH"), std::string::npos) << run.errors;
    RemoveRescueFiles();
}

// The emergency boot disk: the back end's drives listed, its own image
// written to a mapped drive and to an ISO file.
TEST(HostRoadRescueMedia, TheEmergencyDiskListsTheDrivesAndWritesTheBackEndImage) {
    // The emergency disk does not build an image. It uses the one the back end supplies, which is
    // why the installation folder needs no clearing here.
    HostRun run = RunHostApart({"emergency-disk", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("\"drives\":[{\"device\":2,\"kind\":\"usb\",\"flags\":1,"
                              "\"name\":\"SIM USB Flash 16GB\"},{\"device\":3,\"kind\":\"cd\","),
              std::string::npos)
        << run.output;
    run = RunHostApart({"emergency-disk", "--list"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The text form has one line for a drive with the same number, kind and flags as the JSON list
    // before it. The numbers are the ones --usb and --cd take.
    EXPECT_NE(run.output.find("emergency-disk: drive 3 cd flags 0 SIM DVD-RW Drive\n"),
              std::string::npos)
        << run.output;
    testing_support::TempDir dir;
    const std::string drive = dir.path() + "/stick.img";
    std::ofstream(drive, std::ios::binary) << "";
    run = RunHostApart({"emergency-disk", "--usb", "2", "--device", "2=" + drive});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("emergency-disk: ExecuteBootDriver: 0x00000000"), std::string::npos)
        << run.output;
    // The written image is recognised by its first line. The search at position 0 makes sure that
    // it starts the file and is not found somewhere inside.
    EXPECT_EQ(ReadWholeFile(drive).rfind("SIMBOOTMEDIA\n", 0), 0u);
    run = RunHostApart({"emergency-disk", "--iso", dir.path() + "/e.iso", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The ISO file did not exist before, while the drive's file did, so both creating and
    // overwriting a target are covered.
    EXPECT_EQ(ReadWholeFile(dir.path() + "/e.iso").rfind("SIMBOOTMEDIA\n", 0), 0u);
    // A drive the back end does not list is named as such.
    run = RunHostApart({"emergency-disk", "--cd", "9"});
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    // 0x0000000F is 15, the code the rescue medium's run gives for an unknown drive; here its text
    // is checked as well.
    EXPECT_NE(run.output.find("result 0x0000000F No drive that can take a boot medium has that "
                              "number"),
              std::string::npos)
        << run.output;
    run = RunHostApart({"emergency-disk", "--usb", "2", "--iso", "x"});
    EXPECT_EQ(run.status, 2);
}

// The pre-OS wizard: the image, then the pre-OS entry; no medium.
TEST(HostRoadRescueMedia, ThePreOsWizardEnablesTheEntry) {
    // The wizard builds the same image as the rescue medium, so it needs the fake clock and an
    // empty start for the same reasons.
    ScopedHostEnv fastClock("CONDUCTOR_HOST_CLOCK=fake");
    RemoveRescueFiles();
    HostRun run = RunHostApart({"preos", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* line : {"Enable PreOS...", "Enable PreOS Successfully.",
                             "{\"step\":\"progress\",\"percent\":100,", "{\"result\":0,"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The image is built but goes to no medium, so the text of the export may not appear. A medium
    // on the command line is refused for the same reason.
    EXPECT_EQ(run.output.find("Exporting"), std::string::npos) << run.output;
    run = RunHostApart({"preos", "--usb", "2"});
    EXPECT_EQ(run.status, 2);
    RemoveRescueFiles();
}

// The image of a run: the driver folders given go into a new image, which
// the host reports; the next run without them builds it anew.
TEST(HostRoadRescueMedia, ARunLeavesTheImageWithTheDriversGiven) {
    // The build's pause before its last percent passes on the host's fake clock.
    ScopedHostEnv fastClock("CONDUCTOR_HOST_CLOCK=fake");
    // An image left by an earlier run could hide whether the drivers were built in, so the run
    // starts without one.
    RemoveRescueFiles();
    const std::string bin = testing_support::BinFolder();
    // One driver folder is given as a Linux path and one as a Windows path. The first is shown as
    // Z:\tmp\drivers\net, the second stays as typed.
    HostRun run = RunHostApart({"rescue-media", "--no-export", "--package-mode", "2", "--driver",
                                "/tmp/drivers/net", "--driver", "D:\\Drivers\\disk",
                                "--match-bitness"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The host prints Windows paths, so the expected path of the image is converted in the same
    // way before it is compared.
    const std::string image = LinuxToWindowsPath(bin + "/image.iso");
    for (const std::string& line :
         {std::string("rescue-media: the image matches this machine's bitness\n"),
          std::string("rescue-media: driver Z:\\tmp\\drivers\\net\n"),
          std::string("rescue-media: driver D:\\Drivers\\disk\n"),
          std::string("Creating the WinPE ISO..."), "rescue-media: rescue image " + image + "\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    std::ifstream in(bin + "/image.iso", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The simulated image records its drivers as text lines. Both stand in one search, which also
    // fixes that they keep the order of the command line.
    EXPECT_NE(bytes.find("driver=Z:\\tmp\\drivers\\net\ndriver=D:\\Drivers\\disk\n"),
              std::string::npos)
        << bytes;
    run = RunHostApart({"rescue-media", "--no-export", "--package-mode", "2", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    std::ifstream again(bin + "/image.iso", std::ios::binary);
    const std::string rebuilt((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // The second run names no drivers. If the old image were kept, its driver lines would still be
    // there, so their absence proves that it was built again.
    EXPECT_EQ(rebuilt.find("driver="), std::string::npos) << rebuilt;
    EXPECT_NE(run.output.find(",\"image\":true}"), std::string::npos) << run.output;
    // An empty folder name is refused by the host, since it would otherwise be passed on as a
    // driver without a place.
    run = RunHostApart({"rescue-media", "--driver", ""});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--driver needs DIR"), std::string::npos) << run.errors;
    RemoveRescueFiles();
}

// The package checks and the package step of the rescue-media road: --check
// asks slots 29, 33 and 30; a package file on a share is connected with the
// account typed at the host, unpacked, and disconnected.
TEST(HostRoadRescueMedia, ThePackageIsCheckedAndAPackageFileOnAShareIsUnpacked) {
    // The build's pause before its last percent passes on the host's fake clock.
    ScopedHostEnv fastClock("CONDUCTOR_HOST_CLOCK=fake");
    // Starts without an image, since a run that finds one could pass over the package step that is
    // tested here.
    RemoveRescueFiles();
    HostRun run = RunHostApart({"rescue-media", "--check", "pe4x86.zip"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // --check only asks. It reports whether a build is possible and whether the package name given
    // is the fitting one for this system.
    for (const char* line : {"rescue-media: IsExistRescueKit: 0x00000000",
                             "rescue-media: can build 1, OS kind 0\n",
                             "rescue-media: package name pe4x86.zip fits\n",
                             "rescue-media: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"rescue-media", "--check", "pe3x64.zip", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // A name that does not fit gives nameFits 0 and still status 0: the question was answered, and
    // a bad fit is an answer and not a failure.
    EXPECT_NE(run.output.find("\"canBuild\":1,\"osKind\":0,\"nameFits\":0}"), std::string::npos)
        << run.output;

    testing_support::TempDir share;
    // The package is a small text header, a blank line and the content "abc". The kind 36 in the
    // header turns up again as the name of the folder it is unpacked into.
    std::ofstream(share.path() + "/pe4x64.zip", std::ios::binary)
        << "RSKPACK\nname=pe4x64.zip\nkind=36\nchecksum=1a47e90b\n\nabc";
    const std::string sources = testing_support::BinFolder() + "/WinPESource";
    const std::vector<std::string> args = {
        "rescue-media",   "--no-export",  "--package-file", "\\\\nas\\kits\\pe4x64.zip",
        "--package-user", "bob",          "--share",        "\\\\nas\\kits=" + share.path()};
    run = RunHostWithInput(args, "Kit-Pass-7\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The result is searched without its code, so this run pins down the package step and leaves
    // the number open; the status of 0 already tells success.
    for (const char* line : {"rescue-media: package \\\\nas\\kits\\pe4x64.zip\n",
                             "Downloading WinPE component...", "rescue-media: result 0x"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("Kit-Pass-7"), std::string::npos) << run.output;
    std::ifstream unpacked(sources + "/36/sources");
    std::string content((std::istreambuf_iterator<char>(unpacked)), std::istreambuf_iterator<char>());
    // The unpacked file has only what follows the blank line, so the header was cut off and the
    // content was left unchanged.
    EXPECT_EQ(content, "abc");
    // Removed here because the next run is checked for having left no such folder.
    std::filesystem::remove_all(sources);

    // No such share: no level of the path takes the account (the image of
    // the run before is gone, so the package step runs again).
    RemoveRescueFiles();
    // Drops the last two arguments, --share and its mapping, so the same command meets a share
    // that does not exist.
    run = RunHostWithInput(std::vector<std::string>(args.begin(), args.end() - 2), "Kit-Pass-7\n");
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("rescue-media: result 0x"), std::string::npos) << run.output;
    // 26A is 618, the last part of the printed code, followed directly by its text. The digits
    // before it are not compared.
    EXPECT_NE(run.output.find("26A The network path refused the account"), std::string::npos)
        << run.output;
    // The connection failed before unpacking, so not even an empty folder may be left behind.
    EXPECT_FALSE(std::filesystem::exists(sources));
    run = RunHostApart({"rescue-media", "--package-mode", "3"});
    EXPECT_EQ(run.status, 2);
    run = RunHostApart({"rescue-media", "pe4x64.zip"});
    EXPECT_EQ(run.status, 2);
    RemoveRescueFiles();
}

// Restores one partition, then a whole disk, then several tasks in a queue, with the same command.
TEST(HostRoadDiskRestore, RestoresAPartitionAndAQueueOfTasksToTheirEnd) {
    HostRun run = RunHostApart({"restore", "--image", "D:\\Backups\\Demo.kri", "--source", "0:2",
                                "--target", "1:2", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const char* line : {"restore: OpenNewestVersion: 0x00000000",
                             "restore: task 0:2 onto 1:2\n", "restore: ApplyAdjust: 0x00000000",
                             "restore: Execute: 0x00000000", "100% finished",
                             "restore: result 0x00000000 The operation completed successfully"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    // The whole first image disk onto the second disk, as the demo does.
    run = RunHostApart({"restore", "--image", "D:\\Backups\\Demo.kri", "--source", "0",
                        "--target", "1", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Source and target without a colon mean whole disks. The task line repeats them in that form,
    // so the user sees how the numbers were understood.
    EXPECT_NE(run.output.find("restore: task 0 onto 1\n"), std::string::npos) << run.output;

    // Two queued tasks and the last, as JSON: each push is a step.
    run = RunHostApart({"restore", "--image", "D:\\Backups\\Demo.kri", "--version", "1", "--task",
                        "0:2=1:2", "--task", "0:1=1:2", "--task", "0:2=1:2", "--interval", "0",
                        "--json"});
    // Each --task has the source, "=", and the target. The three tasks may name the same target,
    // because they are carried out one after the other.
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    size_t pushes = 0;
    // Searches for the step's name with its quotes, so that only the JSON value counts and not a
    // longer word that contains it.
    for (size_t at = run.output.find("\"Push\""); at != std::string::npos;
         at = run.output.find("\"Push\"", at + 1))
        ++pushes;
    // Three tasks need two pushes: the last one is not queued but is the one the object holds when
    // Execute comes.
    EXPECT_EQ(pushes, 2u) << run.output;
    EXPECT_NE(run.output.find("{\"result\":0,"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"tasks\":3"), std::string::npos) << run.output;

    // A whole disk onto a partition is refused, and bad command lines.
    run = RunHostApart({"restore", "--image", "D:\\Backups\\Demo.kri", "--source", "0:2",
                        "--target", "1", "--interval", "0"});
    // 0:2 is a single partition and 1 a whole disk. Both are well formed, so the mismatch is
    // refused when the task is set up and not by the host's reading of the line.
    EXPECT_EQ(run.status, 1) << run.output;
    // The image, the task, and the target are missing in turn; then come a task with a letter for
    // a partition number, and --task without a value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"restore", "--source", "0", "--target", "1"},
          std::vector<std::string>{"restore", "--image", "D:\\B.kri"},
          std::vector<std::string>{"restore", "--image", "D:\\B.kri", "--source", "0"},
          std::vector<std::string>{"restore", "--image", "D:\\B.kri", "--task", "0:x=1"},
          std::vector<std::string>{"restore", "--image", "D:\\B.kri", "--task"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.back();
    }
}

// Two further targets of a restore: the system put back onto a disk, and the image turned into
// files for a virtual machine.
TEST(HostRoadDiskRestore, RestoresTheSystemAndIntoVirtualDiskFilesToTheirEnd) {
    HostRun run = RunHostApart({"restore", "--image", "D:\\Backups\\Demo.kri", "--system",
                                "--to-disk", "0", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The source is found in the image by its system partitions, so the user names only the target
    // disk.
    for (const char* line : {"restore: system source: 0x00000000", "restore: Execute: 0x00000000",
                             "100% finished",
                             "restore: result 0x00000000 The operation completed successfully"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    run = RunHostApart({"restore", "--image", "D:\\Backups\\Demo.kri", "--to-vm", "D:\\VM",
                        "--vm-name", "Server", "--vhd", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("\"SelectVMDiskPartition\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("{\"result\":0,"), std::string::npos) << run.output;
    // The result says which kind of restore was done, because the same command also restores to
    // real disks.
    EXPECT_NE(run.output.find("\"kind\":\"virtual-disk\""), std::string::npos) << run.output;

    // A machine name that would lead out of the folder is refused.
    run = RunHostApart({"restore", "--image", "D:\\Backups\\Demo.kri", "--to-vm", "D:\\VM",
                        "--vm-name", "..", "--interval", "0"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The refusal comes at Execute, as it does for live disks turned into virtual ones, where ".."
    // is refused at the same step.
    EXPECT_NE(run.output.find("restore: Execute: 0x"), std::string::npos) << run.output;
    // --system needs a target disk and --to-vm a machine name. --system does not go with a source
    // and target of its own, and --vhd only describes files for a virtual machine.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"restore", "--image", "D:\\B.kri", "--system"},
          std::vector<std::string>{"restore", "--image", "D:\\B.kri", "--to-vm", "D:\\VM"},
          std::vector<std::string>{"restore", "--image", "D:\\B.kri", "--system", "--to-disk",
                                   "0", "--source", "0", "--target", "1"},
          std::vector<std::string>{"restore", "--image", "D:\\B.kri", "--vhd", "--system",
                                   "--to-disk", "1"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.back();
    }
}

// The managed computers of the default machine: two the back end reports,
// one added by name and kept in the working folder's file, then let go; the
// policies listed with their GUID text.
TEST(HostRoadComputers, ComputersAreListedAddedAndRemovedAndPoliciesShown) {
    // The host starts in the working folder of the test and keeps added computers in a file there.
    // The test moves into a temporary folder so that it neither finds nor leaves such a file
    // elsewhere.
    testing_support::TempDir dir;
    char cwd[4096] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    HostRun run = RunHost({"computers"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("computers: ws02"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("AGENT-7F31-WS03"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("computers: result 0x00000000"), std::string::npos) << run.output;
    // Listing alone must not create the file; it appears only once a computer has been added.
    EXPECT_FALSE(std::filesystem::exists("manual_computers.dat"));

    run = RunHost({"computers", "--add", "lab-pc", "--json"});
    EXPECT_EQ(run.status, 0) << run.output;
    // Only the name was given. The key, the address and the port come from the back end, which
    // knows this computer.
    EXPECT_NE(run.output.find("{\"name\":\"lab-pc\",\"key\":\"AGENT-7F31-LAB\",\"address\":"
                              "\"10.20.0.40\",\"port\":6864}"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(std::filesystem::exists("manual_computers.dat"));

    // The added computer comes back by itself; removing it lasts for the run.
    run = RunHost({"computers", "--remove", "AGENT-7F31-LAB", "--json"});
    // This is a new process, and the computer it removes is not among those reported by the back
    // end itself. It can only be known from the file, so a successful removal also shows that the
    // file was read.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("{\"step\":\"RemoveComputer\",\"code\":0"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("\"lab-pc\""), std::string::npos) << run.output;

    run = RunHost({"computers", "--add", "nowhere"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The name is not known to the back end, so adding it fails; the result line with its code is
    // still printed.
    EXPECT_NE(run.output.find("computers: result 0x"), std::string::npos) << run.output;

    run = RunHost({"policies"});
    EXPECT_EQ(run.status, 0) << run.output;
    // Keeps the positions of both lines instead of a plain yes or no, because their order is
    // compared below: the shorter policy has to come first.
    const size_t local = run.output.find("policies: {00000001-1A2B-3C4D-8192-010203040507} 180 bytes");
    const size_t host = run.output.find("policies: {00000100-1A2B-3C4D-8192-010203040506} 200 bytes");
    EXPECT_NE(local, std::string::npos) << run.output;
    EXPECT_NE(host, std::string::npos) << run.output;
    EXPECT_LT(local, host);

    run = RunHost({"policies", "--computer", "NO-SUCH-KEY", "--json"});
    EXPECT_EQ(run.status, 1) << run.output;
    // An unknown computer gives an empty list and a failure. The list is still there, so a reader
    // finds the same members in both cases.
    EXPECT_NE(run.output.find("\"policies\":[]"), std::string::npos) << run.output;
    // Goes back before the temporary folder is removed at the end of the test, since the tests
    // that follow share this process and its working folder.
    EXPECT_EQ(chdir(cwd), 0);
}

// The policies of the default machine with the computers holding them; one
// stored, handed to a computer, and a save path checked with an account.
TEST(HostRoadComputers, PoliciesAreStoredHandedOutAndASavePathChecked) {
    // Uses a working folder of its own for the same reason as the listing of computers: the host
    // reads and writes its file there.
    testing_support::TempDir dir;
    char cwd[4096] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string local = "{00000001-1A2B-3C4D-8192-010203040507}";

    HostRun run = RunHost({"policies", "--json"});
    EXPECT_EQ(run.status, 0) << run.output;
    // The policy is shown with the computers that hold it, by key. This one is already with a
    // computer in the default machine.
    EXPECT_NE(run.output.find("{\"guid\":\"{00000100-1A2B-3C4D-8192-010203040506}\",\"size\":200,"
                              "\"computers\":[\"AGENT-7F31-WS02\"]}"),
              std::string::npos)
        << run.output;

    run = RunHost({"policies", "--assign", local, "--to", "AGENT-7F31-WS03"});
    EXPECT_EQ(run.status, 0) << run.output;
    // The line comes from the list read after the change, so it shows that the policy has really
    // arrived and not only that the call was accepted.
    EXPECT_NE(run.output.find("policies: " + local + " 180 bytes on AGENT-7F31-WS03\n"),
              std::string::npos)
        << run.output;
    // An unknown computer and a text that is no GUID are well-formed arguments for the host, so
    // both end with status 1.
    run = RunHost({"policies", "--dismiss", local, "--from", "NO-SUCH-KEY"});
    EXPECT_EQ(run.status, 1) << run.output;
    run = RunHost({"policies", "--delete", "not-a-guid"});
    EXPECT_EQ(run.status, 1) << run.output;

    std::vector<char> data(200, 'p');
    // The first 16 bytes are the policy's GUID as it lies in memory. Its first three parts are
    // stored with the lowest byte first, so 44 33 22 11 is printed as 11223344 and 66 55 as 5566,
    // while the last eight bytes keep their order.
    std::memcpy(data.data(), "\x44\x33\x22\x11\x66\x55\x88\x77\x01\x02\x03\x04\x05\x06\x07\x08", 16);
    std::ofstream(dir.path() + "/policy.bin", std::ios::binary).write(data.data(), data.size());
    run = RunHost({"policies", "--save", dir.path() + "/policy.bin", "--json"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\"guid\":\"{11223344-5566-7788-0102-030405060708}\",\"size\":200"),
              std::string::npos)
        << run.output;
    // The GUID at the front is intact, but only 100 of the 200 bytes are there, so the refusal
    // depends on the length.
    std::ofstream(dir.path() + "/short.bin", std::ios::binary).write(data.data(), 100);
    run = RunHost({"policies", "--save", dir.path() + "/short.bin"});
    EXPECT_EQ(run.status, 1) << run.output;

    testing_support::TempDir share;
    // The path to check, \\nas\backup\daily, is mapped to this folder. It has to exist, since the
    // check tries to write and does not create folders.
    std::filesystem::create_directory(share.path() + "/daily");
    std::ofstream(dir.path() + "/check-account") << "Chk#Acct2024x\n";
    // The two arguments that name the check account's file stand last on purpose, so that they can
    // be cut off for the second run.
    const std::vector<std::string> check = {
        "policies", "--check-path", "\\\\nas\\backup\\daily", "--user", "bob",
        "--share", "\\\\nas\\backup=" + share.path(), "--json", "--check-account-file",
        dir.path() + "/check-account"};
    run = RunHostWithInput(check, "Bob#Share99\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Two passwords are in play: one typed for the user's account and one from the file for the
    // check account. Neither may be shown.
    EXPECT_NE(run.output.find("{\"step\":\"CheckSavePath\",\"code\":0"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"writable\":true"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Bob#Share99"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Chk#Acct"), std::string::npos) << run.output;
    // Finding out whether a folder is writable means writing to it. Whatever the check put there
    // has to be gone afterwards.
    EXPECT_TRUE(std::filesystem::is_empty(share.path() + "/daily"));
    // Without the check account's password nothing is tried: error 1.
    run = RunHostWithInput(std::vector<std::string>(check.begin(), check.end() - 2), "Bob#Share99\n");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("\"writable\":false"), std::string::npos) << run.output;
    // A path without an account and a policy without a computer to give it to are incomplete
    // lines.
    run = RunHostApart({"policies", "--check-path", "\\\\nas\\backup"});
    EXPECT_EQ(run.status, 2);
    run = RunHostApart({"policies", "--assign", local});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(chdir(cwd), 0);
}

// Lists the SQL Server instances, then backs databases up to a local folder, to a share, and with
// a schedule.
TEST(HostRoadSqlBackup, SqlBackupListsTheTreeAndRunsTheTaskToItsEnd) {
    HostRun run = RunHostApart({"sql-backup", "--list"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Databases are indented below their instance. An offline one is listed with its size and
    // state, although it cannot be backed up.
    for (const char* line : {"sql-backup: instance MSSQLSERVER (default)\n",
                             "sql-backup:   database Sales 524288000 bytes online\n",
                             "sql-backup:   database Archive 2147483648 bytes offline\n",
                             "sql-backup: instance REPORTING\n",
                             "sql-backup: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"sql-backup", "--list", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    // The JSON form keeps the tree as nested objects, one instance a line, and marks the default
    // instance with a flag instead of a word in brackets.
    EXPECT_NE(run.output.find("{\"step\":\"instance\",\"default\":true,\"tree\":{\"databases\":[{"),
              std::string::npos)
        << run.output;

    run = RunHostApart({"sql-backup", "--instance", "MSSQLSERVER", "--database", "Sales", "master",
                        "--dest", "D:\\SQL", "--name", "Sales", "--comment", "nightly",
                        "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    // The image lies in a folder named after the task: D:\SQL and the name Sales give
    // D:\SQL\Sales\Sales.kri. --database takes several names, here two.
    for (const char* line :
         {"sql-backup: SetTaskNameAndMode: 0x00000000", "sql-backup: SetFilter: 0x00000000",
          "sql-backup: Execute: 0x00000000", "sql-backup: image D:\\SQL\\Sales\\Sales.kri\n",
          "sql-backup: task {", "[##############################] 100% finished\n",
          "sql-backup: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The task has to be named before its location is set, because the path is made from the name.
    EXPECT_LT(run.output.find("SetTaskNameAndMode"), run.output.find("SetImageLocation"));
    // The image shown is where the back end keeps it: on a share, below a
    // folder of the computer's name; the name may hold dots.
    run = RunHostApart({"sql-backup", "--instance", "MSSQLSERVER", "--database", "Sales", "--dest",
                        "\\\\DEPLOY-SRV\\Backups", "--name", "Q1..Q2", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // On a share a folder with the computer's name, ws01, comes in between, so several computers
    // can save to the same share. Two dots inside a name are no step out of the folder and are
    // allowed.
    EXPECT_NE(run.output.find("sql-backup: image \\\\DEPLOY-SRV\\Backups\\ws01\\Q1..Q2\\Q1..Q2.kri\n"),
              std::string::npos)
        << run.output;

    run = RunHostApart({"sql-backup", "--instance", "REPORTING", "--database", "Reports", "--dest",
                        "D:\\SQL\\", "--name", "R1", "--interval", "0", "--json", "--schedule",
                        "{\"scheme\":[{\"scheduletype\":6}]}"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("{\"step\":\"Execute\",\"code\":0,"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\n{\"result\":0,\"text\":"), std::string::npos) << run.output;
    // The destination was typed with a backslash at its end, and the path still has single
    // separators, doubled only by JSON.
    EXPECT_NE(run.output.find("\"image\":\"D:\\\\SQL\\\\R1\\\\R1.kri\"}"), std::string::npos)
        << run.output;
}

// Passes names with special characters through the host, the library and the back end, and then
// collects the failures of the command.
TEST(HostRoadSqlBackup, NamesReachTheBackEndAsTheyAreAndFailuresAreShown) {
    // A database whose name holds quotes, brackets and a backslash: the
    // back end takes the task only when it gets the name unchanged.
    testing_support::TempDir dir;
    const std::string machine = dir.path() + "/sql.machine";
    // In the machine file a quote inside a quoted name is written twice, so the database is called
    // Q"[1]\x" y. The host's argument further down gives that name directly.
    std::ofstream(machine) << "sqlinstance \"MSSQLSERVER\" default\n"
                              "sqldb \"Q\"\"[1]\\x\"\" y\" size=1024\n"
                              "sqldb \"Old\" size=1024 offline\n";
    HostRun run = RunHostApart({"--machine", machine, "sql-backup", "--instance", "MSSQLSERVER",
                                "--database", "Q\"[1]\\x\" y", "--dest", "D:\\SQL", "--name", "Q",
                                "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    run = RunHostApart({"--machine", machine, "sql-backup", "--instance", "MSSQLSERVER",
                        "--database", "Q\"[1]\\x", "--dest", "D:\\SQL", "--name", "Q",
                        "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    // The same name without its last part is refused, which shows that the back end compares the
    // whole name and that the success before was no accident.
    EXPECT_NE(run.output.find("sql-backup: Execute: 0x000002B6 The selection names a SQL Server"),
              std::string::npos)
        << run.output;
    run = RunHostApart({"--machine", machine, "sql-backup", "--instance", "MSSQLSERVER",
                        "--database", "Old", "--dest", "D:\\SQL", "--name", "Q", "--interval",
                        "0"});
    // The database is known but offline, so the name passes and the backup still fails.
    EXPECT_EQ(run.status, 1) << run.output;

    // The password comes from the input and is never shown.
    run = RunHostWithInput({"sql-backup", "--instance", "MSSQLSERVER", "--database", "Sales",
                            "--dest", "\\\\nas\\share", "--name", "N", "--user", "bob",
                            "--interval", "0", "--json"},
                           "S3cretPw\n");
    EXPECT_EQ(run.status, 1) << run.output;
    // The share is not known to the default machine, so the run fails after the password was read,
    // and both streams are searched for it.
    EXPECT_EQ(run.output.find("S3cretPw"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find("S3cretPw"), std::string::npos) << run.errors;

    // A stored task the back end does not know, a name that would move the
    // image, and wrong command lines.
    run = RunHostApart(
        {"sql-backup", "--task", "{01234567-89AB-CDEF-0123-456789ABCDEF}", "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    // The id has the form of a GUID but belongs to no stored task. The text comes from the back
    // end's code, so the reason reaches the user.
    EXPECT_NE(run.output.find("The task was not found"), std::string::npos) << run.output;
    run = RunHostApart({"sql-backup", "--instance", "MSSQLSERVER", "--database", "Sales", "--dest",
                        "D:\\SQL", "--name", "a:b", "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    // A colon has no place in a file name, and the refusal comes where the path is put together.
    EXPECT_NE(run.output.find("sql-backup: SetImageLocation: 0x"), std::string::npos)
        << run.output;
    // The instance, the databases, the destination and the name are needed together. A listing
    // takes no name, and a stored task no new destination.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sql-backup"},
          {"sql-backup", "--instance", "I", "--dest", "D:\\B", "--name", "N"},
          {"sql-backup", "--instance", "I", "--database", "D", "--name", "N"},
          {"sql-backup", "--instance", "I", "--database", "D", "--dest", "D:\\B"},
          {"sql-backup", "--list", "--name", "N"},
          {"sql-backup", "--task", "{x}", "--dest", "D:\\B"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.size() << run.errors;
        EXPECT_NE(run.errors.find("usage: conductor-host"), std::string::npos);
    }
}

// Edits a stored SQL Server task: its name, its databases and its folder, with the checks that
// belong to each.
TEST(HostRoadSqlEdit, AStoredSqlTaskIsRenamedSavedAndMovedWithItsDatabases) {
    testing_support::TempDir dir;
    const std::string machine = dir.path() + "/sql-task.machine";
    // Describes a machine with two online databases, an offline one, and a task that saves only
    // the first. Row 1 in the commands below is that task.
    std::ofstream(machine) << "sqlinstance \"MSSQLSERVER\" default\n"
                              "sqldb \"Sales\" size=1024\n"
                              "sqldb \"Stock\" size=1024\n"
                              "sqldb \"Old\" size=1024 offline\n"
                              "task name=\"Sales\" type=29 kind=16 sql=\"MSSQLSERVER:Sales\" "
                              "dest=\"D:\\SQL\\Sales\\Sales.kri\"\n";
    HostRun run = RunHostApart({"--machine", machine, "sql-edit", "--task", "1", "--name",
                                "Weekly", "--instance", "MSSQLSERVER", "--database", "Sales",
                                "Stock", "--dest", "E:\\Moved", "--check", "--move",
                                "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The new selection adds Stock to Sales. The path has the new name twice, as folder and as
    // file, since SQL Server images lie in a folder named after their task.
    for (const char* line :
         {"sql-edit: OpenModifySQLExSchedule: 0x00000000", "sql-edit: SetTaskName: 0x00000000",
          "sql-edit: SetFilter: 0x00000000", "sql-edit: SaveTask: 0x00000000",
          "sql-edit: Execute: 0x00000000",
          "\"Weekly\" destination E:\\Moved\\Weekly\\Weekly.kri", "sql-edit: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"--machine", machine, "sql-edit", "--task", "1", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Loaded afresh, the task has its old name and place again; the edit before changed only its
    // own run.
    EXPECT_NE(run.output.find("\"name\":\"Sales\",\"destination\":\"D:\\\\SQL"),
              std::string::npos)
        << run.output;
    // An offline database, a name the image file cannot take, wrong lines.
    run = RunHostApart({"--machine", machine, "sql-edit", "--task", "1", "--instance",
                        "MSSQLSERVER", "--database", "Old"});
    EXPECT_EQ(run.status, 1);
    // Setting the selection does not look at the state of the databases. The offline one is
    // noticed when the task is saved, so the failure stands at that step.
    EXPECT_NE(run.output.find("sql-edit: SaveTask: 0x"), std::string::npos) << run.output;
    run = RunHostApart({"--machine", machine, "sql-edit", "--task", "1", "--name", "a:b"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("SetTaskName: 0x"), std::string::npos) << run.output;
    // Refused are a line without a task, an account without a destination, and an instance without
    // databases.
    EXPECT_EQ(RunHostApart({"sql-edit"}).status, 2);
    EXPECT_EQ(RunHostApart({"sql-edit", "--task", "1", "--user", "u"}).status, 2);
    EXPECT_EQ(RunHostApart({"sql-edit", "--task", "1", "--instance", "X"}).status, 2);
}

// Shows what an image holds, and restores from it onto a machine that no longer has the database.
TEST(HostRoadSqlRestore, ListsTheStoredTreeAndRestoresADatabaseTheMachineLost) {
    // The default machine's image of Sales and master, as sql-backup makes it.
    const std::string image = "D:\\SQL\\Sales\\Sales.kri";
    HostRun run = RunHostApart({"sql-restore", "--image", image, "--list"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The tree comes from the image and not from the machine. The version is chosen first, then
    // the image opened, and the listing follows.
    for (const char* line :
         {"sql-restore: SetRestoreVersion 1: 0x00000000", "sql-restore: SetRestoreImage: 0x00000000",
          "sql-restore: instance MSSQLSERVER (default)\n",
          "sql-restore:   database master 6291456 bytes online\n",
          "sql-restore:   database Sales 524288000 bytes online\n",
          "sql-restore: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The default machine has this database, but the image was made without it. Finding it here
    // would mean that the live tree was listed.
    EXPECT_EQ(run.output.find("Archive"), std::string::npos) << run.output;
    // A version the image lacks is named with the versions listed above it.
    run = RunHostApart({"sql-restore", "--image", image, "--version", "99", "--list"});
    EXPECT_EQ(run.status, 1) << run.output;
    const size_t missing = run.output.find("sql-restore: version 99: 0x");
    ASSERT_NE(missing, std::string::npos) << run.output;
    // The text has to follow the code directly. "sql-restore: version 99: 0x" has 27 characters
    // and the code 8 digits, so the message starts 35 characters behind the start of the line. Its
    // digits need not be known for this.
    EXPECT_EQ(run.output.find(" The chosen version is not among the versions of the image\n",
                              missing),
              missing + 35)
        << run.output;

    // A machine that lost Sales gets it back from the image.
    testing_support::TempDir dir;
    const std::string machine = dir.path() + "/lost.machine";
    // The machine has the instance but only master in it, so Sales can come from nowhere but the
    // image.
    std::ofstream(machine) << "sqlinstance \"MSSQLSERVER\" default\n"
                              "sqldb \"master\" size=6291456\n";
    run = RunHostApart({"--machine", machine, "sql-restore", "--image", image, "--newest",
                        "--instance", "MSSQLSERVER", "--database", "Sales", "--target",
                        "E:\\Restored", "--continue-on-error", "--mode", "2", "--interval", "0"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    // The target folder, the options and the mode each have a step of their own, so a switch that
    // was read but not passed on would leave its line missing.
    for (const char* line :
         {"sql-restore: SetFilter: 0x00000000", "sql-restore: restore MSSQLSERVER Sales\n",
          "sql-restore: SetRestoreTargetPath: 0x00000000",
          "sql-restore: SetRestoreOptions: 0x00000000", "sql-restore: SetRestoreMode: 0x00000000",
          "sql-restore: Execute: 0x00000000", "[##############################] 100% finished\n",
          "sql-restore: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The filter is compared with what the image holds, so the image has to be opened before the
    // filter is set, and both must be done before Execute.
    EXPECT_LT(run.output.find("SetRestoreImage"), run.output.find("SetFilter"));
    EXPECT_LT(run.output.find("SetFilter"), run.output.find("Execute"));

    run = RunHostApart({"sql-restore", "--image", image, "--version", "1", "--instance",
                        "MSSQLSERVER", "--database", "master", "--interval", "0", "--json"});
    EXPECT_EQ(run.status, 0) << run.output;
    // Restores a database that is still on the machine, with the version named by number instead
    // of --newest.
    EXPECT_NE(run.output.find("{\"step\":\"Execute\",\"code\":0,"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\n{\"result\":0,\"text\":"), std::string::npos) << run.output;

    // Failures are shown with their code and text; the password is never.
    run = RunHostApart({"sql-restore", "--image", image, "--instance", "MSSQLSERVER",
                        "--database", "Archive", "--interval", "0"});
    EXPECT_EQ(run.status, 1);
    // The host passes the name on, and the refusal comes from the back end at Execute. It is the
    // same code that an unknown name gets in a backup.
    EXPECT_NE(run.output.find("sql-restore: Execute: 0x000002B6 "), std::string::npos)
        << run.output;
    run = RunHostApart({"sql-restore", "--image", image, "--version", "9", "--list"});
    EXPECT_EQ(run.status, 1);
    run = RunHostApart({"sql-restore", "--image", "D:\\SQL\\None.kri", "--list"});
    // The image is missing altogether, so even the listing fails.
    EXPECT_EQ(run.status, 1) << run.output;
    run = RunHostWithInput({"sql-restore", "--image", image, "--password", "--list", "--json"},
                           "S3cretPw\n");
    EXPECT_EQ(run.status, 1) << run.output;
    // The image takes no such password, and the result is the plain number 86. The password was
    // typed at the host and must not be part of the message.
    EXPECT_NE(run.output.find("{\"result\":86,"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("S3cretPw"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find("S3cretPw"), std::string::npos) << run.errors;
    // Refused are a command without an image, one without an action, an instance without
    // databases, a listing with a selection, two ways of choosing a version at once, and a listing
    // of nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sql-restore"},
          {"sql-restore", "--image", image},
          {"sql-restore", "--image", image, "--instance", "I"},
          {"sql-restore", "--image", image, "--list", "--database", "D"},
          {"sql-restore", "--image", image, "--newest", "--version", "1", "--list"},
          {"sql-restore", "--list"}}) {
        run = RunHostApart(args);
        EXPECT_EQ(run.status, 2) << args.size() << run.errors;
        EXPECT_NE(run.errors.find("usage: conductor-host"), std::string::npos);
    }
}

// Lists network drives and adapters. The drive is stored with an account, whose password must stay
// out of both forms.
TEST(HostRoadNetwork, ListsDrivesAndAdaptersWithoutPasswords) {
    HostRun run = RunHostApart({"network"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // An adapter is shown as static or automatic, and its DNS servers have a word of their own,
    // because the two settings are independent. The sizes of the drive are in KiB: 2147483648 of
    // them are 2 TiB.
    for (const char* line :
         {"network: CreateObject: 0x00000000 ",
          "network: drive N: \\\\nas\\backup user backup 2147483648 KiB 805306368 KiB\n",
          "network: adapter Ethernet static 192.168.1.10 mask 255.255.255.0 gateway 192.168.1.1 "
          "dns 192.168.1.1 8.8.8.8\n",
          "network: adapter Wi-Fi automatic 10.0.0.23 mask 255.255.255.0 gateway 10.0.0.1 "
          "automatic dns 10.0.0.1 0.0.0.0\n",
          "network: result 0x00000000 "})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("nas-secret"), std::string::npos) << run.output;

    run = RunHostApart({"network", "--json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    // The letter stands without its colon and the two sizes are numbers called kib1 and kib2. Path
    // and user are separate members.
    EXPECT_NE(run.output.find("\"drives\":[{\"letter\":\"N\",\"path\":\"\\\\\\\\nas\\\\backup\","
                              "\"user\":\"backup\",\"kib1\":2147483648,\"kib2\":805306368}],"),
              std::string::npos)
        << run.output;
    // The two switches become the flags dhcp and autoDns, so a reader need not look for the word
    // "automatic".
    EXPECT_NE(run.output.find("{\"name\":\"Ethernet\",\"dhcp\":false,\"address\":\"192.168.1.10\","
                              "\"mask\":\"255.255.255.0\",\"gateway\":\"192.168.1.1\","
                              "\"autoDns\":false,\"dns\":[\"192.168.1.1\",\"8.8.8.8\"]}"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("nas-secret"), std::string::npos) << run.output;
}

// A command makes one change and then lists the result, so the checks can look at the new state
// and not only at the code of the call.
TEST(HostRoadNetwork, ChangesOneThingAndShowsTheResult) {
    // A mapping with an account whose password comes from the input.
    HostRun run = RunHostWithInput(
        {"network", "--map", "\\\\server\\images", "--drive", "S", "--user", "admin"},
        "images-secret\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("network: MapNetworkDrive: 0x00000000 "), std::string::npos);
    EXPECT_NE(run.output.find("network: drive S: \\\\server\\images user admin "),
              std::string::npos)
        << run.output;
    // The password was read for the new mapping. The listing printed afterwards includes this
    // drive, so it is searched as well as the errors.
    EXPECT_EQ(run.output.find("images-secret"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find("images-secret"), std::string::npos) << run.errors;

    // A move keeps the path and the account the listing gave.
    run = RunHostApart({"network", "--move", "N", "--to", "m", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Only the letters are given. The path and the account come from the listing, and the target
    // letter m is typed small and stored as M.
    EXPECT_NE(run.output.find("{\"step\":\"EditNetDriver\",\"code\":0,"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("{\"letter\":\"M\",\"path\":\"\\\\\\\\nas\\\\backup\""),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("nas-secret"), std::string::npos) << run.output;

    run = RunHostApart({"network", "--set", "Wi-Fi", "--ip", "10.0.0.40", "--mask",
                        "255.255.255.0", "--gateway", "10.0.0.1", "--dns", "1.1.1.1,9.9.9.9"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The adapter was automatic before and is static afterwards. The two DNS servers come from one
    // argument, separated by a comma.
    EXPECT_NE(run.output.find("network: adapter Wi-Fi static 10.0.0.40 mask 255.255.255.0 gateway "
                              "10.0.0.1 dns 1.1.1.1 9.9.9.9\n"),
              std::string::npos)
        << run.output;

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* expected;
    } cases[] = {
        {{"network", "--unmap", "N"}, 0, "network: UnmapNetworkDrive: 0x00000000 "},
        {{"network", "--unmap", "Q"}, 1, "network: UnmapNetworkDrive: 0x"},
        {{"network", "--set", "Ethernet", "--ip", "192.168.1.10", "--mask", "255.0.255.0",
          "--auto-dns"},
         1, "network: SetTcpIpData: 0x"},
        {{"network", "--set", "Ethernet", "--dhcp", "--auto-dns"}, 0,
         "network: SetTcpIpData: 0x00000000 "},
        {{"network", "--move", "Q", "--to", "R"}, 1, "network: no network drive Q:"},
        {{"network", "--map", "\\\\nas\\public"}, 2, nullptr},
        {{"network", "--unmap", "N", "--map", "x", "--drive", "E"}, 2, nullptr},
        {{"network", "--set", "Ethernet", "--dhcp"}, 2, nullptr},
        {{"network", "--set", "Ethernet", "--ip", "1.2.3", "--mask", "255.0.0.0", "--auto-dns"},
         2, nullptr},
        {{"network", "--dns", "1.1.1.1"}, 2, nullptr},
        {{"network", "--move", "N"}, 2, nullptr},
        {{"network", "--unmap", "NN"}, 2, nullptr},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        run = RunHostApart(c.args);
        EXPECT_EQ(run.status, c.status) << line << "\n" << run.output << run.errors;
        // The guard also keeps a null pointer from being handed to find, which would be undefined
        // behaviour.
        if (c.expected) {
            EXPECT_NE(run.output.find(c.expected), std::string::npos) << line << "\n" << run.output;
        }
    }
}

// The e-mail, NAS and cloud roads: the mail records reach the back end and
// a refusal posted under a message id fails the command; the lists show
// their entries, and --add registers one under a new GUID.
TEST(HostRoadDestinations, EmailNasAndCloudRun) {
    // The settings are sent without a message id, so the answer is the code of the call itself.
    HostRun run = RunHostApart({"email", "settings", "--text", "smtp.lab.example", "--mode", "1"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("email: SendMailSettings: 0x00000000"), std::string::npos)
        << run.output;
    run = RunHostApart({"email", "send", "--text1", "ops@lab.example", "--text2", "Backup done",
                        "--number", "3", "--message-id", "5", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // With a message id the answer arrives as a posted message of 8 bytes, and two zero words mean
    // success.
    EXPECT_NE(run.output.find("\"posted\":{\"messageId\":5,\"size\":8,\"words\":[0,0]}"),
              std::string::npos)
        << run.output;

    testing_support::TempDir dir;
    const std::string refusing =
        MachineWithConsole(dir, "destinations mail=0x26A nas=2 cloud=1");
    // On this machine mail is refused. The call itself goes through and the refusal stands only in
    // the posted words, 618 being the 0x26A of the machine line; the status of 1 shows that the
    // host takes it from there.
    run = RunHostApart({"--machine", refusing, "email", "send", "--text1", "a", "--text2", "b",
                        "--message-id", "7", "--json"});
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("\"words\":[618,0]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("{\"result\":618,"), std::string::npos) << run.output;

    run = RunHostApart({"--machine", refusing, "nas", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The machine line asks for two NAS entries, which get the ids 1 and 2 in the first part of
    // the GUID. The order of the list is fixed too.
    EXPECT_NE(run.output.find("\"count\":2,\"entries\":[\"{00000001-0000-0000-0000-000000000000}\","
                              "\"{00000002-0000-0000-0000-000000000000}\"]"),
              std::string::npos)
        << run.output;
    run = RunHostApart({"--machine", refusing, "cloud", "--add"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("cloud: CreateCloudTask: 0x00000000"), std::string::npos)
        << run.output;
    // The machine starts with one cloud entry, and the added one makes two.
    EXPECT_NE(run.output.find("cloud: 2 entries"), std::string::npos) << run.output;
    const size_t at = run.output.find("cloud: added {");
    ASSERT_NE(at, std::string::npos) << run.output;
    // The id is new in each run and has to be read from the output. "cloud: added " has 13
    // characters, and a GUID with its braces has 38. It must turn up again in the list.
    const std::string added = run.output.substr(at + 13, 38);
    EXPECT_NE(run.output.find("cloud: entry " + added), std::string::npos) << run.output;

    // Missing options are refused by the host with status 2. An empty text is a value, so it is
    // sent on and refused by the library with status 1, as the next check shows.
    run = RunHostApart({"email", "send", "--text1", "a"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("email send needs --text1 A and --text2 B"), std::string::npos)
        << run.errors;
    run = RunHostApart({"email", "settings", "--text", ""});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("email: SendMailSettings: 0x"), std::string::npos) << run.output;
}

// Lists tape drives when there are more than the first question leaves room for, and then drives
// with odd figures.
TEST(HostRoadDevices, TapesAreListedWithRoomForAll) {
    // The default machine has two drives: the room of one is too small,
    // so the host asks again with room for both.
    HostRun run = RunHostApart({"tapes"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The first call to list the tapes is searched without its code, because an answer of "too
    // small" is expected there and is not the end. The second drive has no figure for its use,
    // which is printed as "unknown".
    for (const char* line :
         {"tapes: CreateObject: 0x00000000", "tapes: EnumTapes: 0x", "tapes: 2 tape devices",
          "tapes: tape 0: LTO-6 Tape Drive, capacity 2500000000000, used 1000000000000\n",
          "tapes: tape 1: LTO-8 Tape Drive, capacity 12000000000000, used unknown\n",
          "tapes: result 0x00000000"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = RunHostApart({"tapes", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find(",\"count\":2,\"tapes\":[{\"number\":0,\"name\":\"LTO-6 Tape Drive\","
                              "\"capacity\":2500000000000,\"used\":1000000000000},{\"number\":1,"),
              std::string::npos)
        << run.output;
    // The missing figure is null in JSON, so that it cannot be mistaken for a tape that is empty.
    EXPECT_NE(run.output.find("\"used\":null}]}"), std::string::npos) << run.output;

    // The fixture's tape lines replace the drives: one without digits in its
    // path, and one whose remaining figure passes its capacity.
    testing_support::TempDir dir;
    const std::string machine = MachineWithConsole(
        dir, "tape name=\"Odd\" path=\"\\\\.\\TapeX\" capacity=10 remaining=20");
    run = RunHostApart({"--machine", machine, "tapes"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The tape has a capacity of 10 and 20 remaining. Used space is the difference, which would be
    // below zero, so 0 is shown instead of a huge unsigned number.
    EXPECT_NE(run.output.find("tapes: tape 0: Odd, capacity 10, used 0\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("tapes: 1 tape devices"), std::string::npos) << run.output;
}

// The prompt really starts: the stand-in, copied into a system folder of
// the test's own, writes its line there. Awaited with a deadline, not slept for.
TEST(HostRoadDevices, PromptStartsTheStandInWithoutArguments) {
    // The folder stands for the system folder of the host and is empty at first, so the first run
    // shows the failure and the second, with the program copied in, the success.
    testing_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ScopedHostEnv folder("CONDUCTOR_SYSTEM_FOLDER=" + dir.path());
    HostRun run = RunHostApart({"prompt"});
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("prompt: OpenConsole: 0x"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("The command prompt cannot be started"), std::string::npos)
        << run.output;

    std::filesystem::copy_file(testing_support::BinFolder() + "/system32/cmd.exe",
                               dir.path() + "/cmd.exe");
    run = RunHostApart({"prompt", "--json"});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("{\"step\":\"OpenConsole\",\"code\":0,"), std::string::npos)
        << run.output;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The host does not wait for the prompt it starts, so the log may come later than the host's
    // end. The file is read again until it has a complete line. The limit of 30 seconds only
    // matters when nothing is written, and the steady clock is not moved by changes of the time.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(dir.path() + "/cmd.log");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::this_thread::yield();
    }
    EXPECT_EQ(text, "cmd.exe\n");
}

// Backs up folders of a mail client and restores one of them from a mail image, with the refusals
// of both commands.
TEST(HostRoadOutlookMail, TheFoldersAreBackedUpAndRestoredOutOfTheMailImage) {
    HostRun run = RunHostWithInput({"outlook-backup", "--folders", "--item", "Inbox", "--item",
                                    "Calendar", "--dest", "D:\\Mail", "--name", "Daily", "--size",
                                    "--interval", "0"},
                                   "");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Both mail clients are looked for and reported before the folders are listed. The blanks in
    // front of a folder show its depth, so Projects lies below Inbox.
    for (const char* line :
         {"outlook-backup: client express found (value 6)\n",
          "outlook-backup: client outlook found (value 12)\n",
          "outlook-backup: folder   Inbox (65536 bytes)\n",
          "outlook-backup: folder     Projects (65536 bytes)\n",
          "outlook-backup: image D:\\Mail\\Daily.kri\n", "outlook-backup: size 133120 bytes\n",
          "outlook-backup: task {", "[##############################] 100% finished\n",
          "outlook-backup: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    // The Express client, in JSON; then a folder name that cannot be a file.
    run = RunHostWithInput({"outlook-backup", "--client", "express", "--item", "Inbox", "--dest",
                            "D:\\Mail", "--name", "Express", "--interval", "0", "--json"},
                           "");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // Naming the client limits the search to it. Its step says whether it was found, so a program
    // can tell a missing client from a missing folder.
    EXPECT_NE(run.output.find("{\"step\":\"client\",\"client\":\"express\",\"found\":true"),
              std::string::npos)
        << run.output;
    run = RunHostWithInput({"outlook-backup", "--item", "Inbox", "--dest", "D:\\Mail", "--name",
                            "a:b", "--interval", "0"},
                           "");
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    // The colon makes the name unfit for a file, and the step that joins folder and name refuses
    // it.
    EXPECT_NE(run.output.find("outlook-backup: SetImageLocation: 0x"), std::string::npos)
        << run.output;
    run = RunHostWithInput({"outlook-backup", "--client", "other", "--item", "x"}, "");
    // A client the host does not know is a mistake in the line, so no client is looked for.
    EXPECT_EQ(run.status, 2) << run.output << run.errors;
    // --folders alone shows the folders and stores nothing; a folder the
    // client lacks is refused before anything is named to the back end.
    run = RunHostWithInput({"outlook-backup", "--folders"}, "");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("outlook-backup: folder     Projects (65536 bytes)\n"),
              std::string::npos)
        << run.output;
    // Without an item there is nothing to back up, and no task may be made on the way.
    EXPECT_EQ(run.output.find("SetTaskNameAndMode"), std::string::npos) << run.output;
    run = RunHostWithInput({"outlook-backup", "--item", "Projects", "--item", "No Such Folder",
                            "--dest", "D:\\Mail", "--name", "N", "--interval", "0"},
                           "");
    EXPECT_EQ(run.status, 1) << run.output;
    // The first item is a folder that exists below another one, so the comparison covers the whole
    // tree and not just its top. The second is missing and is named in the message.
    EXPECT_NE(run.output.find("outlook-backup: item \"No Such Folder\" is not in the folders: "
                              "0x00017245"),
              std::string::npos)
        << run.output;
    // No filter may be set for the folder that does exist, or a backup of half the selection could
    // follow.
    EXPECT_EQ(run.output.find("SetFilterCounted"), std::string::npos) << run.output;
    // With a destination but no item the line is neither a listing nor a backup, and the host
    // refuses it.
    EXPECT_EQ(RunHostWithInput({"outlook-backup", "--folders", "--dest", "D:\\Mail"}, "").status,
              2);

    run = RunHostWithInput({"outlook-restore", "--image", "D:\\Backups\\Mail.kri", "--tree",
                            "--item", "Inbox", "--target-folder", "Personal Folders\\Restored",
                            "--interval", "0"},
                           "");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // No version is given and version 2 is used. The target folder is set before the image is
    // checked, and the tree shows the folders as they are stored, with their own sizes.
    for (const char* line :
         {"outlook-restore: SetRestoreVersion 2: 0x00000000",
          "outlook-restore: tree Personal Folders (0 bytes)\n",
          "outlook-restore: tree     Projects (65536 bytes)\n",
          "outlook-restore: SetTargetFolder: 0x00000000",
          "outlook-restore: CheckRestoreImage: 0x00000000", "outlook-restore: restore Inbox\n",
          "[##############################] 100% finished\n",
          "outlook-restore: result 0x00000000 The operation completed successfully\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // An image the catalogue lacks fails its first step.
    run = RunHostWithInput({"outlook-restore", "--image", "D:\\Backups\\None.kri", "--item",
                            "Inbox", "--target-folder", "X", "--interval", "0"},
                           "");
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    // The line lacks the target folder. Where the mail goes has to be said, so the host does not
    // fall back on the original folder.
    run = RunHostWithInput({"outlook-restore", "--image", "x", "--item", "Inbox"}, "");
    EXPECT_EQ(run.status, 2) << run.output << run.errors;
}

}  // namespace
