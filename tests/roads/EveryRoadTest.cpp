// Every user road of the console host, run end to end twice: on the
// simulated back end's embedded default machine and on the machine file
// tests/fixtures/lab-workstation.machine, which differs where the roads look
// (other disks, a GPT system disk, its own images, files, tasks, log,
// Exchange, SQL Server and mail content, destinations and boot drive). Each
// run asserts the exit status, the final result, a slot the road sent (read
// from the back end's journal file) and what only that machine shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "TestSupport.h"

namespace {

using namespace host_process;

enum Machine { kDefault = 0, kLab = 1 };
const char* const kMachineNames[] = {"default", "lab"};

std::string LabMachine() {
    return (testing_support::SourceFile(__FILE__).parent_path().parent_path() / "fixtures" /
            "lab-workstation.machine")
        .string();
}

// The words of a road that name what one machine has: a word of a road's
// arguments equal to a key becomes that machine's value.
struct MachineWord {
    const char* key;
    const char* value[2];
};
const MachineWord kWords[] = {
    {"@dest", {"D:\\Backups", "G:\\Backups"}},
    {"@image", {"D:\\Backups\\Demo.kri", "G:\\Images\\Lab.kri"}},
    {"@image2", {"D:\\Backups\\Exchange.kri", "G:\\Images\\Lab-later.kri"}},
    {"@part", {"0:1", "0:2"}},
    {"@files", {"C:\\Users\\Demo\\Documents", "C:\\Lab\\Projects"}},
    {"@exdb", {"Mailbox Database", "Lab Mail"}},
    {"@mailfolder", {"Inbox", "Bench Reports"}},
    {"@instance", {"MSSQLSERVER", "LABSQL"}},
    {"@db", {"Sales", "Inventory"}},
    {"@sqlimage", {"D:\\SQL\\Sales\\Sales.kri", "G:\\SQL\\Inventory\\Inventory.kri"}},
    {"@usb", {"2", "4"}},
};

// How a road shows that its machine was used.
enum Shows {
    kText,            // `seen` in the output, or as UTF-16 text in a request sent
    kRequestsDiffer,  // the requests of `slot` differ between the machines
    kLabOnly,         // the machine file's words fail on the default machine
};

struct Road {
    const char* name;
    std::vector<std::string> args;  // "@device" is the boot drive mapped to a file
    int status[2];                  // the exit status on each machine
    DWORD result[2];                // the final result's error number on each
    DWORD slot;                     // a slot the road sends (0: none on either)
    Shows shows;
    const char* seen[2];
};

struct Call {
    DWORD slot = 0;
    std::string bytes;  // the request, as sent
};

struct RoadRun {
    HostRun host;
    std::vector<Call> journal;
};

std::vector<Call> ReadJournal(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Call c;
        c.slot = static_cast<DWORD>(std::strtoul(line.c_str(), nullptr, 10));
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        for (size_t i = colon + 1; i + 1 < line.size(); i += 2)
            c.bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        calls.push_back(std::move(c));
    }
    return calls;
}

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char ch : ascii) out += {ch, '\0'};
    return out;
}

std::string WordOn(const std::string& word, Machine m) {
    for (const MachineWord& w : kWords)
        if (word == w.key) return w.value[m];
    return word;
}

// The road's arguments with machine `m`'s words, the boot drive mapped to
// the file `device`.
std::vector<std::string> ArgsOn(const Road& road, Machine m, const std::string& device) {
    std::vector<std::string> args;
    if (m == kLab) args = {"--machine", LabMachine()};
    for (const std::string& word : road.args)
        args.push_back(word == "@device" ? WordOn("@usb", m) + "=" + device : WordOn(word, m));
    return args;
}

// The road's words of machine `words` run on machine `on`.
RoadRun RunRoad(const Road& road, Machine on, Machine words) {
    testing_support::TempDir dir;
    const std::string journal = dir.path() + "/journal";
    const std::string device = dir.path() + "/drive.img";
    std::ofstream(device, std::ios::binary) << "old";
    ScopedHostEnv clock("CONDUCTOR_HOST_CLOCK=fake");
    ScopedHostEnv journalFile("CMDPACK_JOURNAL=" + journal);
    std::vector<std::string> args = ArgsOn(road, words, device);
    if (on != words) {
        if (on == kLab)
            args.insert(args.begin(), {"--machine", LabMachine()});
        else
            args.erase(args.begin(), args.begin() + 2);
    }
    RoadRun run;
    // The Exchange roads read the account's password from the input.
    run.host = RunHostWithInput(args, "Exchange#Pass1\n");
    run.journal = ReadJournal(journal);
    // What the rescue builder leaves beside the host.
    if (road.args.front() == "rescue-media") RemoveRescueFiles();
    return run;
}

// The error number of the last {"result":N,...} line of a JSON run.
long FinalResult(const std::string& output) {
    const size_t at = output.rfind("{\"result\":");
    if (at == std::string::npos) return -1;
    return std::strtol(output.c_str() + at + 10, nullptr, 10) & 0xFFF;
}

// The lines of a --json run that are not one whole object each: braces and
// brackets balanced outside strings.
std::vector<std::string> LinesNotOneObject(const std::string& output) {
    std::vector<std::string> bad;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        int depth = 0;
        bool bInString = false, bWhole = !line.empty() && line.front() == '{';
        for (size_t i = 0; i < line.size() && bWhole; ++i) {
            const char c = line[i];
            if (bInString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    bInString = false;
            } else if (c == '"') {
                bInString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                bWhole = --depth > 0 || i + 1 == line.size();
            }
        }
        if (!bWhole || depth != 0 || bInString) bad.push_back(line);
    }
    return bad;
}

bool Shown(const RoadRun& run, const std::string& text) {
    if (run.host.output.find(text) != std::string::npos) return true;
    const std::string wide = Utf16(text);
    for (const Call& c : run.journal)
        if (c.bytes.find(wide) != std::string::npos) return true;
    return false;
}

std::vector<std::string> RequestsOf(const RoadRun& run, DWORD slot) {
    std::vector<std::string> out;
    for (const Call& c : run.journal)
        if (c.slot == slot) out.push_back(c.bytes);
    return out;
}

const Road kRoads[] = {
    // The roads of the overview and of each piece.
    {"disk backup",
     {"backup", "--disk", "0", "--dest", "@dest", "--name", "Road", "--json"},
     {0, 0},
     {0, 0},
     83,
     kText,
     {"System Reserved", "Recovery"}},
    {"disk restore",
     {"restore", "--image", "@image", "--source", "0", "--target", "1", "--json"},
     {0, 0},
     {0, 0},
     85,
     kText,
     {"Data", "Recovery"}},
    {"disk clone",
     {"clone", "--source", "0", "--target", "1", "--json"},
     {0, 0},
     {0, 0},
     93,
     kText,
     {"\"model\":\"SIM SCSI HDD 1TB\"", "\"model\":\"LAB SAS HDD 600GB\""}},
    // The size the back end computes from its file tree.
    {"file backup",
     {"file-backup", "--source", "@files", "--dest", "@dest", "--name", "Files", "--size",
      "--json"},
     {0, 0},
     {0, 0},
     88,
     kText,
     {"\"bytes\":1576960", "\"bytes\":4000000"}},
    {"Exchange database backup",
     {"exchange-backup", "--user", "Administrator", "--tree", "--item", "@exdb", "--dest", "@dest",
      "--name", "Mail", "--json"},
     {0, 0},
     {0, 0},
     171,
     kText,
     {"EX01", "EX02"}},
    // The host's other main roads.
    {"system backup",
     {"backup", "--system", "--dest", "@dest", "--name", "Road", "--json"},
     {0, 0},
     {0, 0},
     83,
     kText,
     {"System Reserved", "Lab System"}},
    {"restore onto a virtual machine",
     {"restore", "--image", "@image", "--to-vm", "D:\\VM", "--vm-name", "Road", "--json"},
     {0, 0},
     {0, 0},
     86,
     kText,
     {"Road_disk1.vmdk", "Lab System"}},
    {"mount",
     {"mount", "--image", "@image", "--partition", "@part", "--letter", "M", "--json"},
     {0, 0},
     {0, 0},
     0,
     kText,
     {"\"name\":\"Disks of the simulated machine\"", "\"name\":\"Lab\""}},
    {"check", {"check", "--image", "@image", "--json"}, {0, 0}, {0, 0}, 64, kLabOnly, {}},
    {"merge", {"merge", "@image", "@image2", "--json"}, {0, 0}, {0, 0}, 180, kRequestsDiffer, {}},
    {"task list",
     {"tasks", "--json"},
     {0, 0},
     {0, 0},
     108,
     kText,
     {"\"tasks\":[]", "\"name\":\"Lab projects\""}},
    // The default machine stores no task.
    {"task run",
     {"tasks", "run", "1", "--json"},
     {1, 0},
     {657, 0},
     0,
     kText,
     {"The task was not found", "\"taskId\":\"{7A5C0001-0051-0000-0000-000000000000}\""}},
    {"SQL Server backup",
     {"sql-backup", "--instance", "@instance", "--database", "@db", "--dest", "@dest", "--name",
      "Sql", "--json"},
     {0, 0},
     {0, 0},
     299,
     kLabOnly,
     {}},
    {"SQL Server restore",
     {"sql-restore", "--image", "@sqlimage", "--newest", "--instance", "@instance", "--database",
      "@db", "--json"},
     {0, 0},
     {0, 0},
     301,
     kLabOnly,
     {}},
    {"Outlook mail backup",
     {"outlook-backup", "--item", "@mailfolder", "--dest", "@dest", "--name", "Mail", "--json"},
     {0, 0},
     {0, 0},
     242,
     kText,
     {"\"client\":\"outlook\",\"found\":true,\"value\":12",
      "\"client\":\"outlook\",\"found\":true,\"value\":14"}},
    {"rescue medium",
     {"rescue-media", "--usb", "@usb", "--device", "@device", "--json"},
     {0, 0},
     {0, 0},
     0,
     kLabOnly,
     {}},
    {"emergency boot disk",
     {"emergency-disk", "--list", "--usb", "@usb", "--device", "@device", "--json"},
     {0, 0},
     {0, 0},
     0,
     kText,
     {"\"name\":\"SIM USB Flash 16GB\"", "\"name\":\"LAB USB Stick 32GB\""}},
    {"deployment restore", {"deploy", "--json"}, {0, 0}, {0, 0}, 85, kRequestsDiffer, {}},
    {"deployment backup",
     {"deploy", "--backup", "--system", "--json"},
     {0, 0},
     {0, 0},
     83,
     kText,
     {"System Reserved", "Lab System"}},
    {"logs",
     {"logs", "--summary", "--json"},
     {0, 0},
     {0, 0},
     138,
     kText,
     {"\"name\":\"System backup\"", "\"name\":\"Lab nightly\""}},
    {"NAS destinations",
     {"nas", "--json"},
     {0, 0},
     {0, 0},
     0,
     kText,
     {"\"count\":0", "\"entries\":[\"{00000001-0000-0000-0000-000000000000}\",\"{00000002-"}},
    {"cloud destinations",
     {"cloud", "--json"},
     {0, 0},
     {0, 0},
     0,
     kText,
     {"\"count\":0", "\"entries\":[\"{00000001-0000-0000-0000-000000000000}\"]"}},
    {"tape devices",
     {"tapes", "--json"},
     {0, 0},
     {0, 0},
     0,
     kText,
     {"\"name\":\"LTO-6 Tape Drive\"", "\"name\":\"LTO-9 Lab Drive\""}},
};

TEST(EveryRoad, RunsEndToEndOnTheDefaultMachineAndOnAMachineFile) {
    for (const Road& road : kRoads) {
        RoadRun runs[2] = {RunRoad(road, kDefault, kDefault), RunRoad(road, kLab, kLab)};
        for (Machine m : {kDefault, kLab}) {
            const RoadRun& run = runs[m];
            const Machine other = m == kDefault ? kLab : kDefault;
            SCOPED_TRACE(std::string(road.name) + " on the " + kMachineNames[m] + " machine\n" +
                         run.host.output + run.host.errors);
            EXPECT_EQ(run.host.status, road.status[m]);
            EXPECT_EQ(FinalResult(run.host.output), static_cast<long>(road.result[m]));
            // A script reads one object a line.
            EXPECT_EQ(LinesNotOneObject(run.host.output), std::vector<std::string>{});
            if (road.slot) {
                EXPECT_FALSE(RequestsOf(run, road.slot).empty()) << road.slot;
            }
            switch (road.shows) {
                case kText:
                    EXPECT_TRUE(Shown(run, road.seen[m])) << road.seen[m];
                    EXPECT_FALSE(Shown(run, road.seen[other])) << road.seen[other];
                    break;
                case kRequestsDiffer:
                    EXPECT_NE(RequestsOf(run, road.slot), RequestsOf(runs[other], road.slot));
                    break;
                case kLabOnly:
                    if (m == kLab) {
                        const RoadRun crossed = RunRoad(road, kDefault, kLab);
                        EXPECT_EQ(crossed.host.status, 1) << crossed.host.output;
                        EXPECT_GT(FinalResult(crossed.host.output), 0) << crossed.host.output;
                    }
                    break;
            }
        }
    }
}

}  // namespace
