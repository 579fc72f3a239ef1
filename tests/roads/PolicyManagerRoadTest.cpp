// The policy manager as the GUI makes it (CreateObject(31)) in a working
// folder of its own: the managed computers connected and signed in, the
// list the GUI gets, one computer added and let go, the managed-computers
// file, the policies listed, the e-mail and FTP engines, and the bad input
// from the file, the back end and the GUI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BootEngineControl.h"
#include "IPolicyManager.h"
#include "IUIFtp.h"
#include "KRAccountManager/KRAccountManagerControl.h"
#include "KRNetManager/KRNetManagerControl.h"
#include "Platform.h"
#include "TestSupport.h"
#include "QMResult.h"
#include "RootRoad.h"

namespace {

using road::Installed;

constexpr char kFile[] = "manual_computers.dat";

// The key is made from the name, which is why tests can write "KEY-m-one" for the computer
// "m-one". A computer that is not discovered is reached only when the file names it or InitHost
// asks for it.
SimManagedComputer Computer(const std::string& name, const std::string& address, bool bDiscovered) {
    SimManagedComputer c;
    c.name = name;
    c.key = "KEY-" + name;
    c.address = address;
    c.bDiscovered = bDiscovered;
    return c;
}

// Only the name and the port are filled in; key and address stay empty, so the values a connected
// computer later shows cannot come from the file.
computer_info Record(const std::string& name) {
    computer_info r{};
    std::memcpy(r.szName, name.data(), std::min<size_t>(name.size(), 64));
    r.dwPort = 6864;
    return r;
}

// The search for the terminator ends at 64 bytes, so a field filled to its end gives 64 characters
// and nothing beyond it is read.
std::string Text(const char* field) {
    return std::string(field, strnlen(field, 64));
}

// The file's records as they stand: the count, then the names in order.
struct FileContent {
    bool bExists = false;
    UINT64 count = 0;
    std::vector<std::string> names;
};
// The stated count and the records are read independently, so a test can compare one with the
// other. An incomplete record at the end stops the loop and is not listed. The file name is
// relative and depends on the folder change in SetUp.
FileContent ReadFile() {
    FileContent content;
    std::ifstream f(kFile, std::ios::binary);
    if (!f) return content;
    content.bExists = true;
    f.read(reinterpret_cast<char*>(&content.count), 8);
    computer_info r;
    while (f.read(reinterpret_cast<char*>(&r), sizeof r)) content.names.push_back(Text(r.szName));
    return content;
}
// The count is written as given and not taken from the vector, so a test can state a wrong one.
// The extra bytes stand for a record that was cut short.
void WriteFile(UINT64 count, const std::vector<computer_info>& records, size_t extraBytes = 0) {
    std::ofstream f(kFile, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(&count), 8);
    for (const auto& r : records) f.write(reinterpret_cast<const char*>(&r), sizeof r);
    std::string extra(extraBytes, 'z');
    f.write(extra.data(), extra.size());
}

template <class F>
F Export(const char* file, const char* name) {
    return road::ExportOf<F>(testing_support::BinFolder(), file, name);
}

class PolicyManagerRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        log_ = Installed().Log();
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(log_, nullptr);
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        // The managed-computers file has a relative name, so the working folder has to be changed
        // before a manager is made.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        options_ = Export<PFN_BootEngineControl>("Options.so", "OptionsControl")();
        mail_ = Export<PFN_BootEngineControl>("EMail.so", "EMailControl")();
        ftp_ = Export<PFN_BootEngineControl>("Ftp.so", "FtpControl")();
        account_ = Export<PFN_KRAccountManagerControl>("KRAccountManager.so",
                                                       "KRAccountManagerControl")();
        // The engine controls keep what a test sets on them. The e-mail and FTP test ends with
        // both engines absent, for example, and the next test must not start from that.
        for (IBootEngineControl* c : {options_, mail_, ftp_}) c->Reset();
        account_->Reset();
        sim_->Reset();
        // Emptied explicitly after the reset, so each test starts with no computers and no stored
        // policies, whatever the simulator begins with.
        sim_->Machine().managed.computers.clear();
        sim_->Machine().managed.localPolicies.clear();
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    }
    void TearDown() override {
        // The manager goes before the root that created it. Once both are released the library
        // must report that it can be unloaded, so an object reference left behind by a test shows
        // up here as a failure.
        if (pm_) pm_->Release();
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_TRUE(Installed().canUnloadNow());
        sim_->Reset();
        // The old working folder is restored while dir_ still exists; the fixture's members are
        // destroyed only after TearDown.
        EXPECT_EQ(chdir(cwd_), 0);
    }
    // The computers of the model, activated, and the manager made.
    void Make(const std::vector<SimManagedComputer>& computers) {
        // The computers must be in the model before they are activated, and activated before the
        // manager is made. pm_ is overwritten without a release, so a test that calls this again
        // has to release the old manager and null the pointer first.
        sim_->Machine().managed.computers = computers;
        sim_->ActivateManagedComputers();
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(IPolicyManager::kTypeId, &out), 0u);
        pm_ = static_cast<IPolicyManager*>(out);
        ASSERT_EQ(pm_->GetType(), 31u);
    }
    // The count that comes back may be larger than the buffer, as it states how many computers
    // there are; it is therefore capped at 64 before the vector is resized.
    std::vector<computer_info> Connected() {
        std::vector<computer_info> list(64);
        DWORD count = 64;
        EXPECT_EQ(pm_->GetComputers(list.data(), &count), 0u);
        list.resize(std::min<DWORD>(count, 64));
        return list;
    }
    std::vector<std::string> ConnectedNames() {
        std::vector<std::string> names;
        for (const auto& r : Connected()) names.push_back(Text(r.szName));
        return names;
    }
    // Hosts are signed in side by side, so the order of calls across computers is not fixed.
    // Filtering by peer gives one computer's calls in their own order.
    std::vector<SimCall> CallsTo(DWORD slot, const std::string& peer) {
        std::vector<SimCall> out;
        for (const SimCall& c : sim_->CallsOf(slot))
            if (c.peer == peer) out.push_back(c);
        return out;
    }

    testing_support::TempDir dir_;
    char cwd_[4096] = {};
    ISimControl* sim_ = nullptr;
    ICodeLogControl* log_ = nullptr;
    IBootEngineControl* options_ = nullptr;
    IBootEngineControl* mail_ = nullptr;
    IBootEngineControl* ftp_ = nullptr;
    IKRAccountManagerControl* account_ = nullptr;
    IConductor* root_ = nullptr;
    IPolicyManager* pm_ = nullptr;
    FakeClock clock_;
    // Takes the address of clock_, so it must be declared after it: members are destroyed in
    // reverse order, and this one is gone before the clock is.
    ScopedClock scoped_{&clock_};
    ScopedMachineFacts facts_;
};

TEST_F(PolicyManagerRoad, LocalOptionsComeFromTheOptionsEngineOrKeepTheAgentPort) {
    // Filled with 0xEE, so a port of 6864 at offset 204 must have been written by the call and
    // cannot be left over from the buffer.
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0xEE);
    DWORD port = 0;
    options_->SetAbsent(true);
    Make({});
    ASSERT_EQ(pm_->GetLocalOptions(context.data()), 0u);
    std::memcpy(&port, context.data() + 204, 4);
    EXPECT_EQ(port, 6864u);
    EXPECT_EQ(QMErrorNumber(pm_->GetLocalOptions(nullptr)), 10u);
    pm_->Release();
    pm_ = nullptr;

    options_->SetAbsent(false);
    // 7100 differs from the preset 6864, which shows that the value came from the options engine.
    // It remains set for the third part, where the refusal of slot 5 must keep it from being used.
    options_->SetOut(8, 0, 7100);
    Make({});
    ASSERT_EQ(pm_->GetLocalOptions(context.data()), 0u);
    std::memcpy(&port, context.data() + 204, 4);
    EXPECT_EQ(port, 7100u);
    pm_->Release();
    pm_ = nullptr;

    // A refusal of slot 5 leaves the port as preset.
    options_->SetResult(5, 0x00517001);
    Make({});
    ASSERT_EQ(pm_->GetLocalOptions(context.data()), 0u);
    std::memcpy(&port, context.data() + 204, 4);
    EXPECT_EQ(port, 6864u);
}

TEST_F(PolicyManagerRoad, InitWithNoComputersIsReadyWithAnEmptyList) {
    Make({});
    // Starts at 3 and is set to 3 again below, so the final 0 is a value the call wrote.
    DWORD count = 3;
    computer_info list[3];
    EXPECT_EQ(QMErrorNumber(pm_->GetComputers(list, &count)), 5u);  // before Init
    EXPECT_EQ(pm_->Init(nullptr, nullptr), 0u);
    count = 3;
    EXPECT_EQ(pm_->GetComputers(list, &count), 0u);
    EXPECT_EQ(count, 0u);
    // Letting the hosts go is the step that writes the file in the other tests, so its absence
    // means something only after this call.
    pm_->DisconnectAllHosts();
    EXPECT_FALSE(std::filesystem::exists(kFile));  // nothing added: no file
}

TEST_F(PolicyManagerRoad, InitSignsInEveryComputerItReachesAndSkipsTheOthers) {
    // m-good and m-lost are not discovered, so the file is their only way into Init. m-lost is
    // also missing from the host table and cannot be resolved.
    WriteFile(2, {Record("m-good"), Record("m-lost")});
    auto refusing = Computer("d-refuses", "10.1.0.3", true);
    refusing.console.account.password = u"another";
    auto lost = Computer("m-lost", "10.1.0.9", false);
    lost.bInHostTable = false;
    Make({Computer("d-two", "10.1.0.2", true), Computer("d-one", "10.1.0.1", true), refusing,
          Computer("m-good", "10.1.0.5", false), lost});
    sim_->ClearJournal();
    EXPECT_EQ(pm_->Init(nullptr, nullptr), 0u);

    const std::vector<computer_info> list = Connected();
    ASSERT_EQ(list.size(), 3u);
    // The list is sorted: d-two was put into the model first but comes second, and the computer
    // from the file stands in the same order as the discovered ones.
    EXPECT_EQ(Text(list[0].szName), "d-one");
    EXPECT_EQ(Text(list[1].szName), "d-two");
    EXPECT_EQ(Text(list[2].szName), "m-good");
    EXPECT_EQ(Text(list[2].szAddress), "10.1.0.5");  // the address used to connect
    EXPECT_EQ(Text(list[2].szKey), "KEY-m-good");
    EXPECT_EQ(list[2].dwPort, 6864u);

    // Each sign-in: header {10000, 520} and the console's account.
    const auto logins = CallsTo(184, "10.1.0.1");
    ASSERT_EQ(logins.size(), 1u);
    DWORD stamp = 0;
    std::memcpy(&stamp, logins[0].bytes.data(), 4);
    EXPECT_EQ(stamp, 10000u);
    _UI_NET_ACCOUNT sent{};
    // The account follows a header of 12 bytes in the sign-in request.
    std::memcpy(&sent, logins[0].bytes.data() + 12, sizeof sent);
    EXPECT_EQ(std::u16string(sent.szUserName), u"admin");
    EXPECT_EQ(std::u16string(sent.szPassword), u"Console#Pass1");
    // The connect record: the address at 8, the agent port at 72.
    const auto connects = CallsTo(5, "10.1.0.5");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(connects[0].bytes.data() + 8)), "10.1.0.5");
    DWORD port = 0;
    std::memcpy(&port, connects[0].bytes.data() + 72, 4);
    EXPECT_EQ(port, 6864u);

    // The refusing host is let go, the unresolved one never connected.
    EXPECT_EQ(CallsTo(6, "10.1.0.3").size(), 1u);
    EXPECT_TRUE(CallsTo(5, "10.1.0.9").empty());
    EXPECT_TRUE(road::Logged(log_, "[CPolicyManager] VR_ERR_XLN_WRONG_USER_PASSWORD"));
    EXPECT_TRUE(road::Logged(log_, "[CPolicyManager] init_one_host m-lost"));
    // The console's password goes out in each sign-in request but must not appear in a log line.
    for (const auto& line : log_->Lines()) EXPECT_EQ(line.text.find("Console#Pass1"), std::string::npos);

    computer_info out{};
    // Init returned 0 although these two computers failed, since it passes over what it cannot
    // reach. InitHost asks for one computer and so reports the reason: 0x60C for the name that
    // cannot be resolved, 0x611 for the refused sign-in.
    EXPECT_EQ(QMErrorNumber(pm_->InitHost("m-lost", &out)), 0x60Cu);
    EXPECT_EQ(QMErrorNumber(pm_->InitHost("d-refuses", &out)), 0x611u);
}

TEST_F(PolicyManagerRoad, InitHostKeepsShortNamesAndCutsLongOnesWithoutHalfCharacters) {
    // A name of up to 16 bytes is kept, a longer one is cut to 15, and a character split by the
    // cut is dropped whole. The third name has 14 letters, a two-byte character and "xy", 18 bytes
    // in all; the cut at 15 leaves half of that character, so 14 bytes remain.
    struct Case {
        const char* given;
        std::string kept;
    } cases[] = {
        {"abcdefghijklmnop", "abcdefghijklmnop"},              // 16 bytes kept
        {"abcdefghijklmnopq", "abcdefghijklmno"},              // 17 become 15
        {"abcdefghijklmn\xc3\xa9xy", "abcdefghijklmn"},        // a character cut at byte 15
    };
    std::vector<SimManagedComputer> computers;
    int n = 0;
    // The model knows the computers by their shortened names, so a lookup with the long name would
    // find nothing and InitHost would fail.
    for (const Case& c : cases) computers.push_back(Computer(c.kept, "10.2.0." + std::to_string(++n), false));
    // A dotted name is the address itself: no lookup.
    auto dotted = Computer("pc9.lab.example", "pc9.lab.example", false);
    dotted.bInHostTable = false;
    computers.push_back(dotted);
    Make(computers);
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    for (const Case& c : cases) {
        computer_info out;
        // Filled with 0xCC, so the name ends where expected only if InitHost writes the terminator
        // itself.
        std::memset(&out, 0xCC, sizeof out);
        EXPECT_EQ(pm_->InitHost(c.given, &out), 0u) << c.given;
        EXPECT_EQ(Text(out.szName), c.kept);
    }
    computer_info out{};
    EXPECT_EQ(pm_->InitHost("pc9.lab.example", &out), 0u);
    EXPECT_EQ(Text(out.szAddress), "pc9.lab.example");
    pm_->DisconnectAllHosts();
    const FileContent file = ReadFile();
    // The dotted name counts as well, which makes four. Of names that begin alike the shorter
    // sorts first, so the order is the reverse of the order in which they were added.
    EXPECT_EQ(file.count, 4u);
    EXPECT_EQ(file.names, (std::vector<std::string>{"abcdefghijklmn", "abcdefghijklmno",
                                                    "abcdefghijklmnop", "pc9.lab.example"}));
}

TEST_F(PolicyManagerRoad, AComputerHeldByAnotherConsoleNamesItAndIsNotAdded) {
    auto held = Computer("held", "10.3.0.9", false);
    // "held" is in use by a console that is itself one of the managed computers, "elsewhere" by
    // one this manager does not know. That decides whether the key of the holder can be given
    // along with its name.
    held.console.heldBy = u"d-one";
    held.console.dwHeldCode = 0x604;
    auto elsewhere = Computer("elsewhere", "10.3.0.8", false);
    elsewhere.console.heldBy = u"console-far";
    elsewhere.console.dwHeldCode = 0x604;
    Make({Computer("d-one", "10.3.0.1", true), held, elsewhere});
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);

    computer_info out;
    std::memset(&out, 0xCC, sizeof out);
    EXPECT_EQ(QMErrorNumber(pm_->InitHost("held", &out)), 0x604u);
    EXPECT_EQ(Text(out.szName), "d-one");
    EXPECT_EQ(Text(out.szKey), "KEY-d-one");  // that console is connected
    // Filled again so that the empty key checked below is one the call wrote, not the previous
    // answer or untouched memory.
    std::memset(&out, 0xCC, sizeof out);
    EXPECT_EQ(QMErrorNumber(pm_->InitHost("elsewhere", &out)), 0x604u);
    EXPECT_EQ(Text(out.szName), "console-far");
    EXPECT_EQ(Text(out.szKey), "");
    EXPECT_EQ(ConnectedNames(), std::vector<std::string>{"d-one"});
    pm_->DisconnectAllHosts();
    EXPECT_FALSE(std::filesystem::exists(kFile));  // failures are not added
}

TEST_F(PolicyManagerRoad, TheListFillsWhatFitsAndRemovingAComputerLetsItGoUntilTheNextInit) {
    WriteFile(1, {Record("m-one")});
    std::vector<SimManagedComputer> computers;
    for (int i = 0; i < 4; ++i)
        computers.push_back(Computer("d" + std::to_string(i), "10.4.0." + std::to_string(i + 1), true));
    computers.push_back(Computer("m-one", "10.4.0.50", false));
    Make(computers);
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    computer_info two[2];
    // There is room for two of five computers: the first two are filled in, the result is 0x303,
    // and the count becomes 5 so that the caller knows how much to allocate.
    DWORD count = 2;
    EXPECT_EQ(QMErrorNumber(pm_->GetComputers(two, &count)), 0x303u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Text(two[0].szName), "d0");
    EXPECT_EQ(Text(two[1].szName), "d1");
    count = 2;
    // A missing buffer is refused with 10, but the count is still set; a missing count leaves
    // nowhere to put it.
    EXPECT_EQ(QMErrorNumber(pm_->GetComputers(nullptr, &count)), 10u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(QMErrorNumber(pm_->GetComputers(two, nullptr)), 10u);

    sim_->ClearJournal();
    EXPECT_EQ(pm_->RemoveComputer("KEY-m-one"), 0u);
    std::vector<DWORD> slots;
    for (const SimCall& c : sim_->Journal())
        if (c.peer == "10.4.0.50") slots.push_back(c.dwSlot);
    // Removal sends exactly these three calls to the computer, in this order: 185 signs the
    // console out, so it has to come before 6 lets the connection go.
    EXPECT_EQ(slots, (std::vector<DWORD>{14, 185, 6}));
    EXPECT_EQ(ConnectedNames().size(), 4u);
    EXPECT_EQ(QMErrorNumber(pm_->RemoveComputer("KEY-m-one")), 9u);
    EXPECT_EQ(QMErrorNumber(pm_->RemoveComputer(nullptr)), 10u);

    pm_->DisconnectAllHosts();
    // Removal took m-one off the connected list but not out of the file, so the next Init finds
    // its name there and connects it again.
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    EXPECT_EQ(ConnectedNames().back(), "m-one");
}

// The agents here keep the console's session: a logout notice on the
// second connection would sign out the first one too.
TEST_F(PolicyManagerRoad, ASecondInitKeepsOneConnectionPerComputer) {
    auto one = Computer("d-one", "10.5.0.1", true);
    one.console.bSessionKept = true;
    Make({one, Computer("d-two", "10.5.0.2", true)});
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    sim_->ClearJournal();
    // The hosts have not been let go in between, so this Init meets computers that are connected
    // already. The journal was cleared just before, and the calls counted below are therefore
    // those of the second round alone.
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    EXPECT_EQ(ConnectedNames(), (std::vector<std::string>{"d-one", "d-two"}));
    // The second connection is let go without a logout notice.
    EXPECT_EQ(CallsTo(185, "10.5.0.1").size(), 0u);
    EXPECT_EQ(CallsTo(6, "10.5.0.1").size(), 1u);
    // A discovered computer added by name is not listed twice either.
    computer_info out{};
    EXPECT_EQ(pm_->InitHost("d-one", &out), 0u);
    EXPECT_EQ(Text(out.szKey), "KEY-d-one");
    EXPECT_EQ(ConnectedNames().size(), 2u);
    // The first connection still serves the computer.
    EXPECT_TRUE(sim_->Machine().managed.computers[0].console.bSignedIn);
    const GUID id{0x00C0FFEE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // A policy is saved and assigned to show that the connection still works in practice, beyond
    // the computer being listed.
    SimPolicy policy = SimMakePolicy(id, 200);
    ASSERT_EQ(pm_->SavePolicy(policy.data.data(), 200), 0u);
    EXPECT_EQ(pm_->AssignPolicyToComputer(&id, "KEY-d-one"), 0u);
    // Letting the hosts go signs the console out of each.
    pm_->DisconnectAllHosts();
    // One sign-out, although the computer was reached three times: by both Init calls and by
    // InitHost.
    EXPECT_EQ(CallsTo(185, "10.5.0.1").size(), 1u);
    EXPECT_FALSE(sim_->Machine().managed.computers[0].console.bSignedIn);
}

// The names are compared byte by byte, so "Alpha" and "alpha" are two records and the capital
// letter sorts first. "gamma" is added twice and kept once.
TEST_F(PolicyManagerRoad, TheFileKeepsOneRecordPerNameInNameOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> added;
        std::vector<std::string> kept;
    } cases[] = {
        {"beta then alpha", {"beta", "alpha"}, {"alpha", "beta"}},
        {"a name twice", {"gamma", "gamma"}, {"gamma"}},
        {"letter case counts", {"alpha", "Alpha"}, {"Alpha", "alpha"}},
    };
    for (const Case& c : cases) {
        // Names already in the file would be kept along with the new ones, so each case starts
        // without a file.
        std::filesystem::remove(kFile);
        std::vector<SimManagedComputer> computers;
        int n = 0;
        for (const auto& name : c.added) computers.push_back(Computer(name, "10.6.0." + std::to_string(++n), false));
        Make(computers);
        for (const auto& name : c.added) {
            computer_info out{};
            EXPECT_EQ(pm_->InitHost(name.c_str(), &out), 0u) << c.what;
        }
        pm_->DisconnectAllHosts();
        const FileContent file = ReadFile();
        EXPECT_EQ(file.count, c.kept.size()) << c.what;
        EXPECT_EQ(file.names, c.kept) << c.what;
        pm_->Release();
        pm_ = nullptr;
    }
}

TEST_F(PolicyManagerRoad, AFileCutShortOrLyingGivesTheWholeRecordsAndIsNeverLost) {
    // The records kept are the whole ones that are really there, whatever the count says: count 2
    // with one record and 100 more bytes gives 1, count 3 with two records gives 2, and the huge
    // count gives 1.
    struct Case {
        const char* what;
        UINT64 count;
        size_t records;
        size_t extra;
        size_t kept;
    } cases[] = {
        {"8 + 216 + 100 bytes, count 2", 2, 1, 100, 1},
        {"count 3, two records", 3, 2, 0, 2},
        {"a huge count", 0xFFFFFFFFFFFFull, 1, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<computer_info> records;
        for (size_t i = 0; i < c.records; ++i) {
            computer_info r;
            std::memset(&r, 'n', sizeof r);  // texts without a terminator
            // The first letter differs per record ('a', 'b'), as records with equal names would be
            // merged into one and the kept number would be too low.
            r.szName[0] = static_cast<char>('a' + i);
            records.push_back(r);
        }
        WriteFile(c.count, records, c.extra);
        Make({});
        // No computer was connected and Init was not called; letting the hosts go still writes the
        // records that were read, now with a count that matches them.
        pm_->DisconnectAllHosts();
        const FileContent file = ReadFile();
        EXPECT_EQ(file.count, c.kept) << c.what;
        ASSERT_EQ(file.names.size(), c.kept) << c.what;
        // The field has 64 bytes and the last one becomes the terminator, so 63 characters of the
        // name remain.
        EXPECT_EQ(file.names[0].size(), 63u) << c.what;  // ends at byte 63
        pm_->Release();
        pm_ = nullptr;
    }
    // A write that fails leaves the file as it was.
    WriteFile(1, {Record("kept")});
    Make({Computer("new-one", "10.7.0.1", false)});
    computer_info out{};
    ASSERT_EQ(pm_->InitHost("new-one", &out), 0u);
    // The new content is first written under the name with ".new" added. A folder of that name
    // makes the write fail, and the existing file must then stay untouched.
    std::filesystem::create_directory(std::string(kFile) + ".new");
    pm_->DisconnectAllHosts();
    EXPECT_EQ(ReadFile().names, std::vector<std::string>{"kept"});
    std::filesystem::remove(std::string(kFile) + ".new");
    // The name that could not be written is still remembered, so a second attempt adds it once the
    // folder is out of the way.
    pm_->DisconnectAllHosts();
    EXPECT_EQ(ReadFile().names, (std::vector<std::string>{"kept", "new-one"}));
}

TEST_F(PolicyManagerRoad, PoliciesAreListedByGuidTextOncePerGuid) {
    // These two tell text order from byte order. As text, 00000001 comes before 00000100; in
    // little-endian memory the first bytes are 01 and 00, and a comparison of bytes would turn the
    // order round.
    const GUID low{0x00000001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID high{0x00000100, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID shared{0x0000FFFF, 0, 0, {9, 9, 9, 9, 9, 9, 9, 9}};
    sim_->Machine().managed.localPolicies = {SimMakePolicy(shared, 40), SimMakePolicy(high, 50)};
    auto host = Computer("d-one", "10.8.0.1", true);
    host.policies = {SimMakePolicy(shared, 40), SimMakePolicy(low, 60)};
    Make({host});
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);

    PolicyKey keys[3];
    DWORD count = 3;
    ASSERT_EQ(pm_->GetAllPolicies(keys, &count), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(keys[0].id.Data1, 0x00000001u);
    // The size of 60 shows that this entry came from the host. The policy present both here and
    // there is listed once, which makes three entries out of four.
    EXPECT_EQ(keys[0].dwSize, 60u);
    EXPECT_EQ(keys[1].id.Data1, 0x00000100u);
    EXPECT_EQ(keys[2].id.Data1, 0x0000FFFFu);
    count = 2;
    EXPECT_EQ(QMErrorNumber(pm_->GetAllPolicies(keys, &count)), 0x303u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(QMErrorNumber(pm_->GetAllPolicies(nullptr, &count)), 10u);

    count = 3;
    ASSERT_EQ(pm_->GetComputerPolicies("KEY-d-one", keys, &count), 0u);
    ASSERT_EQ(count, 2u);  // the host's own order
    EXPECT_EQ(keys[0].id.Data1, 0x0000FFFFu);
    EXPECT_EQ(QMErrorNumber(pm_->GetComputerPolicies("KEY-none", keys, &count)), 9u);
    EXPECT_EQ(QMErrorNumber(pm_->GetComputerPolicies(nullptr, keys, &count)), 10u);
    // Host requests carry the console's stamp.
    const auto lists = CallsTo(196, "10.8.0.1");
    // One request in all: Init read the host's list, and the calls to GetComputerPolicies above
    // were answered from it without asking the host again.
    ASSERT_EQ(lists.size(), 1u);
    DWORD stamp = 0;
    std::memcpy(&stamp, lists[0].bytes.data(), 4);
    EXPECT_EQ(stamp, 10000u);
}

TEST_F(PolicyManagerRoad, EMailAndFtpGoToTheirEnginesAndTheFtpRequestIsTheFtpObjects) {
    Make({});
    // The manager passes these on as bare addresses, so any four distinct variables will do. The
    // second call to the engine receives the last three of them and a zero.
    int a = 1, b = 2, c = 3, d = 4;
    EXPECT_EQ(pm_->SendEMail(&a, &b, &c, &d), 0u);
    auto mails = mail_->Calls();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1].args, (std::vector<UINT64>{reinterpret_cast<UINT64>(&b),
                                                  reinterpret_cast<UINT64>(&c),
                                                  reinterpret_cast<UINT64>(&d), 0}));
    mail_->SetResult(8, 0x00517045);
    EXPECT_EQ(pm_->SendEMail(&a, &b, &c, &d), 0x00517045u);
    // Two calls came from the first mail and one from the refused one. The engine's code is
    // returned as it is.
    EXPECT_EQ(mail_->Calls().size(), 3u);  // slot 9 not called after a refusal

    _QM_FTP_SETTINGS settings{};
    // The lengths are in bytes, two for each character and without a terminator: 23 characters
    // make 46. The zeroed struct ends the texts.
    std::memcpy(settings.szServer, u"ftp.lab.example/backups", 46);
    std::memcpy(settings.szUserName, u"ftpuser", 14);
    std::memcpy(settings.szPassword, u"Ftp#Secret", 20);
    settings.dwNumber = 21;
    ftp_->SetResult(6, 0x26A);
    EXPECT_EQ(pm_->RunFtpRequest(&settings, 7, 8), 0x26Au);
    EXPECT_EQ(QMErrorNumber(pm_->RunFtpRequest(nullptr, 0, 0)), 10u);
    void* out = nullptr;
    ASSERT_EQ(root_->CreateObject(IUIFtp::kTypeId, &out), 0u);
    auto* ftpObject = static_cast<IUIFtp*>(out);
    sim_->ClearJournal();
    // The same settings go through the FTP object, and what it sends in slot 159 is compared with
    // what the engine received. Both ways have to build an identical request.
    ftpObject->SubmitFtpSetting(&settings, 6000000, 0, nullptr);
    ftpObject->Release();
    const auto sent = sim_->CallsOf(159);
    const auto run = ftp_->Calls();
    ASSERT_EQ(sent.size(), 1u);
    // One call only: the request without settings was refused before it got to the engine.
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(run[0].bytes, sent[0].bytes);

    mail_->SetAbsent(true);
    ftp_->SetAbsent(true);
    EXPECT_EQ(QMErrorNumber(pm_->SendEMail(&a, &b, &c, &d)), 0x21Cu);
    EXPECT_EQ(QMErrorNumber(pm_->RunFtpRequest(&settings, 0, 0)), 0x21Cu);
}

TEST_F(PolicyManagerRoad, BackEndRecordsAreReadWithinTheirFieldsAndCounts) {
    // A record of slot 7 and 12 without a terminator, a count past 200.
    auto odd = Computer("odd", "10.9.0.1", true);
    // The whole record of 216 bytes is filled with 'q', then a terminated address is placed at
    // 128, as the computer could not be connected without one.
    odd.record.assign(216, 'q');
    std::memcpy(odd.record.data() + 128, "10.9.0.1", 9);  // an address to connect to
    std::vector<SimManagedComputer> computers{odd};
    for (int i = 0; i < 3; ++i)
        computers.push_back(Computer("d" + std::to_string(i), "10.9.1." + std::to_string(i + 1), true));
    // Index 1 is d0, because the odd computer was put in first. It claims 1000 keys and carries a
    // single policy, so the list read below must hold one.
    computers[1].reportedPolicies = 1000;  // more keys than the host sends
    computers[1].policies = {SimMakePolicy(GUID{7, 7, 7, {7}}, 30)};
    Make(computers);
    sim_->Machine().managed.reportedCount = 500;
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    const std::vector<computer_info> list = Connected();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(Text(list[0].szName), "d0");
    // The name had no terminator within its 64 bytes and is cut to 63 characters; the key next to
    // it is treated the same way.
    EXPECT_EQ(Text(list[3].szName), std::string(63, 'q'));
    EXPECT_EQ(Text(list[3].szKey), std::string(63, 'q'));
    EXPECT_EQ(Text(list[3].szAddress), "10.9.0.1");
    PolicyKey keys[4];
    DWORD count = 4;
    EXPECT_EQ(pm_->GetComputerPolicies("KEY-d0", keys, &count), 0u);
    EXPECT_EQ(count, 1u);
}

TEST_F(PolicyManagerRoad, AHostThatNeverAnswersItsConnectHoldsOnlyItself) {
    auto silent = Computer("silent", "10.10.0.9", true);
    silent.bConnectBlocks = true;
    Make({Computer("d-one", "10.10.0.1", true), silent, Computer("d-two", "10.10.0.2", true)});
    DWORD result = 1;
    // Init returns only when each of its workers is done, and one of them is blocked, so it needs
    // a thread of its own while this one watches the simulator.
    std::thread init([&] { result = pm_->Init(nullptr, nullptr); });
    // The others are signed in while the silent one holds its worker.
    while (sim_->BlockedConnects() != 1 || CallsTo(12, "10.10.0.1").empty() ||
           CallsTo(12, "10.10.0.2").empty())
        std::this_thread::yield();
    sim_->ReleaseConnects();
    init.join();
    // The result is written by the other thread and may be read only after the join. The silent
    // computer answers once it is released, so three are listed.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(ConnectedNames().size(), 3u);
}

TEST_F(PolicyManagerRoad, TwentyHostsAreSignedInInParallel) {
    std::vector<SimManagedComputer> computers;
    for (int i = 0; i < 20; ++i) {
        char name[16];
        // Two digits keep the alphabetical order equal to the numeric one; without them "host10"
        // would sort before "host2".
        std::snprintf(name, sizeof name, "host%02d", i);
        // Every fourth computer, five of the twenty, is not discovered and is put into the file
        // below, so both sources are merged under load.
        computers.push_back(Computer(name, "10.11.0." + std::to_string(i + 1), i % 4 != 0));
        // i % 3 gives three different GUIDs over the twenty hosts, and the combined list must
        // therefore count 3.
        computers.back().policies = {SimMakePolicy(GUID{static_cast<DWORD>(i % 3), 1, 1, {1}}, 24)};
    }
    std::vector<computer_info> manual;
    for (int i = 0; i < 20; i += 4) manual.push_back(Record(computers[i].name));
    WriteFile(manual.size(), manual);
    Make(computers);
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    const std::vector<std::string> names = ConnectedNames();
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names.front(), "host00");
    EXPECT_EQ(names.back(), "host19");
    PolicyKey keys[8];
    DWORD count = 8;
    EXPECT_EQ(pm_->GetAllPolicies(keys, &count), 0u);
    EXPECT_EQ(count, 3u);
}

// --- Policies handed to the managed computers.

const GUID kLow{0x00000001, 0x10, 0x20, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kHigh{0x00000100, 0x10, 0x20, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kLocal{0x0000AAAA, 0x10, 0x20, {1, 2, 3, 4, 5, 6, 7, 8}};

// A scripted answer of the back end: that result code.
SimScript Refusal(DWORD dwCode) {
    SimScript script;
    script.dwCode = dwCode;
    return script;
}

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Bytes too short for a GUID at that place give a zero GUID, so the comparison fails in the test
// instead of reading past the end.
GUID GuidAt(const std::vector<uint8_t>& bytes, size_t at) {
    GUID id{};
    if (bytes.size() >= at + sizeof id) std::memcpy(&id, bytes.data() + at, sizeof id);
    return id;
}

class PolicyRoad : public PolicyManagerRoad {
protected:
    // One computer carrying kHigh, one carrying nothing, kLocal stored here;
    // the manager made and Init run.
    void MakeReady() {
        // The three sources of a policy are kept apart: kLocal is known only here, kHigh only
        // through computer "one", and kLow nowhere. The journal is cleared at the end, so tests
        // see their own calls and not those of Init.
        sim_->Machine().managed.localPolicies = {SimMakePolicy(kLocal, 180)};
        auto one = Computer("one", "10.30.0.1", true);
        one.policies = {SimMakePolicy(kHigh, 200)};
        Make({one, Computer("two", "10.30.0.2", true)});
        ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
        sim_->ClearJournal();
    }
    std::vector<GUID> HostKeys(const char* key) {
        PolicyKey keys[8];
        DWORD count = 8;
        EXPECT_EQ(pm_->GetComputerPolicies(key, keys, &count), 0u);
        std::vector<GUID> ids;
        for (DWORD i = 0; i < std::min<DWORD>(count, 8); ++i) ids.push_back(keys[i].id);
        return ids;
    }
    // A reference into the live model, so a test can make a host fail or look at what it holds.
    // After MakeReady, 0 is "one" and 1 is "two".
    SimManagedComputer& Model(size_t i) { return sim_->Machine().managed.computers[i]; }
};

TEST_F(PolicyRoad, SavingStoresTheConsolesNameAndKeepsALocalGuidAsItIs) {
    SetComputerNameFact(u"CONSOLE-NAME-THIRTY-CHARS-LONG", 0);
    MakeReady();
    SimPolicy given = SimMakePolicy(kLow, 220);
    ASSERT_EQ(pm_->SavePolicy(given.data.data(), 220), 0u);
    const auto sent = sim_->CallsOf(205);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 220u);
    const std::u16string name = testing_support::TextAt(sent[0].bytes, 116, 25);
    // The field at 116 has room for 25 characters, 50 bytes, so the name of 30 characters is cut
    // to 24 and the terminator lies at 116 + 48.
    EXPECT_EQ(name, u"CONSOLE-NAME-THIRTY-CHAR");  // 24 characters and a terminator
    EXPECT_EQ(sent[0].bytes[116 + 48], 0u);
    EXPECT_EQ(sent[0].bytes[116 + 49], 0u);
    // The rest of the data goes as the GUI made it.
    EXPECT_TRUE(std::equal(given.data.begin(), given.data.begin() + 116, sent[0].bytes.begin()));
    // 166 is 116 + 50, the first byte behind the name field.
    EXPECT_TRUE(std::equal(given.data.begin() + 166, given.data.end(), sent[0].bytes.begin() + 166));

    // A GUID stored already: nothing sent, nothing replaced.
    for (const GUID& id : {kLow, kLocal}) {
        // A different size, 300 instead of 220, so a replaced policy would show when it is read
        // back below.
        SimPolicy again = SimMakePolicy(id, 300);
        EXPECT_EQ(pm_->SavePolicy(again.data.data(), 300), 0u);
    }
    EXPECT_EQ(sim_->CountOf(205), 1u);
    PolicyKey key{220, kLow};
    std::vector<BYTE> back(220);
    EXPECT_EQ(pm_->GetPolicy(&key, back.data()), 0u);
    // What comes back is the policy as it was sent, with the console's name in it, and not the
    // data as the GUI first gave it.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), sent[0].bytes.begin()));

    // Too short to hold the console's name, or no data: 10, nothing sent.
    SimPolicy shortOne = SimMakePolicy(GUID{9, 9, 9, {9}}, 165);
    EXPECT_EQ(QMErrorNumber(pm_->SavePolicy(shortOne.data.data(), 165)), 10u);
    EXPECT_EQ(QMErrorNumber(pm_->SavePolicy(nullptr, 300)), 10u);
    EXPECT_EQ(sim_->CountOf(205), 1u);
    // The back end refusing: its result, the list unchanged.
    sim_->Script(205, Refusal(0x1234));
    SimPolicy refused = SimMakePolicy(GUID{7, 7, 7, {7}}, 200);
    EXPECT_EQ(pm_->SavePolicy(refused.data.data(), 200), 0x1234u);
    DWORD count = 0;
    PolicyKey keys[8];
    count = 8;
    ASSERT_EQ(pm_->GetAllPolicies(keys, &count), 0u);
    EXPECT_EQ(count, 3u);  // kLow, kHigh, kLocal
}

TEST_F(PolicyRoad, GettingAPolicyNeedsRoomForAllOfIt) {
    MakeReady();
    std::vector<BYTE> buffer(200, 0xEE);
    // The size in the key states the room the caller has: exactly 200 is enough, 199 gives 0x303,
    // and 4096 is accepted. The buffer really has 200 bytes, so no more than the policy's own size
    // may be written.
    for (const auto& [size, number] : {std::pair{200u, 0u}, {199u, 0x303u}, {4096u, 0u}}) {
        PolicyKey key{size, kHigh};
        EXPECT_EQ(QMErrorNumber(pm_->GetPolicy(&key, buffer.data())), number) << size;
    }
    EXPECT_TRUE(SameGuid(GuidAt(buffer, 0), kHigh));
    // One policy is held by a host and this one is stored here; both are read through the same
    // call.
    PolicyKey local{180, kLocal};
    EXPECT_EQ(pm_->GetPolicy(&local, buffer.data()), 0u);
    PolicyKey unknown{200, kLow};
    EXPECT_EQ(QMErrorNumber(pm_->GetPolicy(&unknown, buffer.data())), 9u);
    EXPECT_EQ(QMErrorNumber(pm_->GetPolicy(nullptr, buffer.data())), 10u);
    EXPECT_EQ(QMErrorNumber(pm_->GetPolicy(&local, nullptr)), 10u);
}

TEST_F(PolicyRoad, AssigningSendsThePolicyAndTakesItBackWhenTheHostDoesNotApplyIt) {
    MakeReady();
    DWORD answer = 0;
    EXPECT_EQ(pm_->IsPolicyOnComputer(&kLocal, "KEY-two", &answer), 0u);
    // The answer is 2 when the computer does not carry the policy and 1 when it does; the result
    // code is 0 either way.
    EXPECT_EQ(answer, 2u);

    // 198 failing on that computer: 202 takes the policy back.
    Model(1).failing[198] = 0x00517044;
    EXPECT_EQ(pm_->AssignPolicyToComputer(&kLocal, "KEY-two"), 0x00517044u);
    ASSERT_EQ(CallsTo(201, "10.30.0.2").size(), 1u);
    const auto undone = CallsTo(202, "10.30.0.2");
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(testing_support::U32At(undone[0].bytes, 0), 10000u);
    EXPECT_TRUE(SameGuid(GuidAt(undone[0].bytes, 12), kLocal));
    EXPECT_TRUE(HostKeys("KEY-two").empty());
    // Both sides are checked: the manager's list for the host above and the model's own list here.
    EXPECT_TRUE(Model(1).policies.empty());

    Model(1).failing.clear();
    sim_->ClearJournal();
    ASSERT_EQ(pm_->AssignPolicyToComputer(&kLocal, "KEY-two"), 0u);
    const auto journal = sim_->Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].dwSlot, 201u);
    EXPECT_EQ(journal[1].dwSlot, 198u);
    EXPECT_EQ(journal[0].bytes.size(), 12u + 180u);  // the header, then the data
    EXPECT_TRUE(SameGuid(GuidAt(journal[0].bytes, 12), kLocal));
    ASSERT_EQ(Model(1).policies.size(), 1u);
    EXPECT_TRUE(Model(1).policies[0].bApplied);
    EXPECT_EQ(HostKeys("KEY-two").size(), 1u);
    EXPECT_EQ(pm_->IsPolicyOnComputer(&kLocal, "KEY-two", &answer), 0u);
    EXPECT_EQ(answer, 1u);

    // A policy the host carries already: nothing sent. A host's policy can
    // go to another host.
    sim_->ClearJournal();
    EXPECT_EQ(pm_->AssignPolicyToComputer(&kLocal, "KEY-two"), 0u);
    EXPECT_EQ(pm_->AssignPolicyToComputer(&kHigh, "KEY-one"), 0u);
    EXPECT_TRUE(sim_->Journal().empty());
    // kHigh is not stored on this computer. The manager can still send it, because Init read its
    // data from "one".
    EXPECT_EQ(pm_->AssignPolicyToComputer(&kHigh, "KEY-two"), 0u);
    EXPECT_EQ(HostKeys("KEY-two").size(), 2u);
    EXPECT_EQ(QMErrorNumber(pm_->AssignPolicyToComputer(&kLow, "KEY-two")), 9u);  // unknown policy
}

TEST_F(PolicyRoad, DismissingAndDeletingWithdrawTheCopiesTheHostsLetGo) {
    MakeReady();
    // Puts kHigh on both computers, so that dismissing it from one can show that the other keeps
    // it.
    ASSERT_EQ(pm_->AssignPolicyToComputer(&kHigh, "KEY-two"), 0u);
    // Dismissing one host: 199, then 202; the others keep it.
    sim_->ClearJournal();
    ASSERT_EQ(pm_->DismissPolicyOnComputer(&kHigh, "KEY-two"), 0u);
    const auto journal = sim_->Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].dwSlot, 199u);
    EXPECT_EQ(journal[1].dwSlot, 202u);
    EXPECT_TRUE(HostKeys("KEY-two").empty());
    EXPECT_EQ(HostKeys("KEY-one").size(), 1u);
    // A host without it: nothing sent.
    sim_->ClearJournal();
    EXPECT_EQ(pm_->DismissPolicyOnComputer(&kHigh, "KEY-two"), 0u);
    EXPECT_TRUE(sim_->Journal().empty());

    // Deleting while a host refuses: this computer's result, the host keeps it.
    sim_->Machine().managed.localPolicies.push_back(SimMakePolicy(kHigh, 200));
    Model(0).failing[199] = 0x00517005;
    // The refusal of the host does not change the result, which is that of the deletion on this
    // computer. The manager must go on listing the policy for that host, as it is still there.
    EXPECT_EQ(pm_->DeletePolicy(&kHigh), 0u);
    EXPECT_EQ(sim_->CountOf(206), 1u);
    EXPECT_EQ(HostKeys("KEY-one").size(), 1u);
    DWORD answer = 0;
    EXPECT_EQ(pm_->IsPolicyOnComputer(&kHigh, "KEY-one", &answer), 0u);
    EXPECT_EQ(answer, 1u);
    PolicyKey keys[8];
    DWORD count = 8;
    ASSERT_EQ(pm_->GetAllPolicies(keys, &count), 0u);
    EXPECT_EQ(count, 1u);  // kLocal; the refusing host's copy is on its own list only
    // This computer refusing: its result, the lists as they were.
    sim_->Script(206, Refusal(0x00517002));
    EXPECT_EQ(pm_->DeletePolicy(&kLocal), 0x00517002u);
    count = 8;
    ASSERT_EQ(pm_->GetAllPolicies(keys, &count), 0u);
    EXPECT_EQ(count, 1u);
}

TEST_F(PolicyRoad, TheHostSlotsRefuseBeforeInitNullArgumentsAndUnknownKeys) {
    Make({Computer("one", "10.30.0.1", true)});
    DWORD answer = 0;
    // The arguments are usable in all four calls and the computer exists in the model, so 5 can
    // only mean that Init has not run yet.
    for (DWORD code : {pm_->DeletePolicy(&kLow), pm_->AssignPolicyToComputer(&kLow, "KEY-one"),
                       pm_->DismissPolicyOnComputer(&kLow, "KEY-one"),
                       pm_->IsPolicyOnComputer(&kLow, "KEY-one", &answer)})
        EXPECT_EQ(QMErrorNumber(code), 5u);
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    for (DWORD code : {pm_->DeletePolicy(nullptr), pm_->AssignPolicyToComputer(nullptr, "KEY-one"),
                       pm_->AssignPolicyToComputer(&kLow, nullptr),
                       pm_->DismissPolicyOnComputer(nullptr, "KEY-one"),
                       pm_->DismissPolicyOnComputer(&kLow, nullptr),
                       pm_->IsPolicyOnComputer(nullptr, "KEY-one", &answer),
                       pm_->IsPolicyOnComputer(&kLow, nullptr, &answer),
                       pm_->IsPolicyOnComputer(&kLow, "KEY-one", nullptr)})
        EXPECT_EQ(QMErrorNumber(code), 10u);
    // Null arguments give 10, an unknown computer gives 9. None of these calls may get as far as
    // sending a policy.
    for (DWORD code : {pm_->AssignPolicyToComputer(&kLow, "KEY-none"),
                       pm_->DismissPolicyOnComputer(&kLow, "KEY-none"),
                       pm_->IsPolicyOnComputer(&kLow, "KEY-none", &answer)})
        EXPECT_EQ(QMErrorNumber(code), 9u);
    EXPECT_TRUE(sim_->CallsOf(201).empty());
}

TEST_F(PolicyRoad, LettingTheHostsGoStoresTheirPoliciesHereFirst) {
    MakeReady();
    pm_->DisconnectAllHosts();
    const auto journal = sim_->Journal();
    ASSERT_FALSE(journal.empty());
    // The host's policy has to be stored before the sign-out, while its data is still held for a
    // connected computer.
    EXPECT_EQ(journal[0].dwSlot, 205u);  // before any host is signed out
    EXPECT_TRUE(SameGuid(GuidAt(journal[0].bytes, 0), kHigh));
    EXPECT_EQ(sim_->CountOf(205), 1u);  // kLocal is stored already
    ASSERT_EQ(sim_->Machine().managed.localPolicies.size(), 2u);
    // A second time the policy is local: nothing more is sent.
    pm_->DisconnectAllHosts();
    EXPECT_EQ(sim_->CountOf(205), 1u);
}

// A host policy too short to carry the console's name is not stored, and it
// costs the policies after it nothing; a back end that refuses still stops.
TEST_F(PolicyRoad, AShortHostPolicyIsPassedOverWhenTheHostsGo) {
    auto one = Computer("one", "10.30.0.1", true);
    // At 100 bytes, kLow is below the 166 needed to carry the console's name. The other two are
    // long enough, and their order matters: kHigh is tried first and takes the scripted refusal.
    one.policies = {SimMakePolicy(kLow, 100), SimMakePolicy(kHigh, 400),
                    SimMakePolicy(kLocal, 300)};
    Make({one});
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    sim_->Script(205, Refusal(0x1234));
    pm_->DisconnectAllHosts();
    const auto stored = sim_->CallsOf(205);
    ASSERT_EQ(stored.size(), 1u);  // kHigh refused: kLocal is not tried
    EXPECT_TRUE(SameGuid(GuidAt(stored[0].bytes, 0), kHigh));

    // The refusal was scripted once, so this second round stores both longer policies. Init has to
    // run again first, because the hosts were let go.
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    pm_->DisconnectAllHosts();
    const auto& local = sim_->Machine().managed.localPolicies;
    ASSERT_EQ(local.size(), 2u);
    EXPECT_TRUE(SameGuid(local[0].id, kHigh));
    EXPECT_TRUE(SameGuid(local[1].id, kLocal));
    PolicyKey keys[8];
    DWORD count = 8;
    EXPECT_EQ(pm_->GetAllPolicies(keys, &count), 0u);
    EXPECT_EQ(count, 2u);
}

TEST_F(PolicyRoad, HostListsAreReadWithinTheKeysAllocatedAndSkipWhatCannotBeRead) {
    auto one = Computer("one", "10.30.0.1", true);
    one.policies = {SimMakePolicy(kLow, 200), SimMakePolicy(kHigh, 200), SimMakePolicy(kLocal, 200)};
    // Its data is empty, so the host lists a key of which there is nothing to read.
    one.policies.push_back(SimPolicy{GUID{5, 5, 5, {5}}, {}});  // a key of size 0
    Make({one});
    // The first policy's read fails midway; the rest are read, the empty one skipped.
    sim_->Script(197, Refusal(0x00517001));
    ASSERT_EQ(pm_->Init(nullptr, nullptr), 0u);
    EXPECT_EQ(HostKeys("KEY-one").size(), 2u);
    // Four keys but three reads: the one of size 0 is not asked for. The first read fails and is
    // dropped, which leaves the two policies counted above.
    EXPECT_EQ(CallsTo(197, "10.30.0.1").size(), 3u);
}

// --- The save-path check (slot 42): a share backed by a folder of the test,
// the check account's password where the installation keeps it.

constexpr char16_t kSetting[] = u"Chk#Acct2024x";  // 13 characters, as installed
constexpr char16_t kUserPassword[] = u"Bob#Share99";

class SavePathRoad : public PolicyManagerRoad {
protected:
    void SetUp() override {
        PolicyManagerRoad::SetUp();
        net_ = Export<PFN_KRNetManagerControl>("KRNetManager.so", "KRNetManagerControl")();
        ASSERT_NE(net_, nullptr);
        net_->Reset();
        // Accounts, shares and registry are set before the manager is made, and the share's folder
        // lies in a temporary folder of the test. Init is not run, as the save-path check works
        // without managed computers.
        SetAccountFacts(DefaultAccountFacts());
        NetShareFacts shares;
        shares.shares.push_back({u"\\\\nas\\backup", share_.path(), u"bob", kUserPassword});
        SetNetShareFacts(shares);
        std::filesystem::create_directory(share_.path() + "/daily");
        PutSetting(kSetting);
        Make({});
    }
    void TearDown() override {
        // A test may have hidden this export; it is shown again before the common teardown, so the
        // next test finds it.
        net_->ShowNetworkOptimize();
        PolicyManagerRoad::TearDown();
    }
    // Starts from the default registry each time. An empty text leaves the value out altogether,
    // which is how a missing setting is made.
    void PutSetting(const std::u16string& password) {
        std::vector<RegistryValueFact> facts = DefaultRegistryFacts();
        if (!password.empty())
            facts.push_back({HKEY_LOCAL_MACHINE, u"SOFTWARE\\Luumora\\Management",
                             u"CheckAccountPassword", REG_SZ, RegistryTextBytes(password)});
        SetRegistryFacts(facts);
    }
    DWORD Check(const std::u16string& path, const std::u16string& user = u"bob",
                const std::u16string& password = kUserPassword) {
        // The zeroed struct supplies the terminators, so the name and password given must be
        // shorter than their fields.
        _UI_NET_ACCOUNT account{};
        std::copy(user.begin(), user.end(), account.szUserName);
        std::copy(password.begin(), password.end(), account.szPassword);
        const DWORD code = pm_->CheckSavePath(path.c_str(), &account);
        // The check runs under another account for a while. Whatever its outcome, the thread must
        // have its own identity back when the call returns, so this is checked after each one.
        EXPECT_TRUE(CurrentThreadAccount().empty());  // the thread is itself again
        return code;
    }
    void Script(const std::u16string& remote, DWORD status) {
        NetShareFacts f = GetNetShareFacts();
        f.answers.push_back({remote, status});
        SetNetShareFacts(f);
    }
    // Nothing of the check is left in the folder, and no password was logged.
    void ExpectNothingLeft(const std::string& folder) {
        EXPECT_FALSE(std::filesystem::exists(folder + "/Luumora_Tmp"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/Luumora_Tmp.dat"));
        for (const auto& line : log_->Lines()) {
            EXPECT_EQ(line.text.find("Chk#Acct"), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find("Bob#Share"), std::string::npos) << line.text;
        }
    }
    size_t Calls(const char* op) {
        size_t n = 0;
        for (const AccountCall& c : GetAccountFacts().calls) n += c.op == op;
        return n;
    }

    testing_support::TempDir share_;
    IKRNetManagerControl* net_ = nullptr;
    ScopedNetShareFacts shares_;
    ScopedAccountFacts accounts_;
    ScopedRegistryFacts registry_;
};

TEST_F(SavePathRoad, AWritableShareFolderPassesAndTheCheckLeavesNothingBehind) {
    EXPECT_EQ(Check(u"\\\\nas\\backup\\daily"), 0u);
    ExpectNothingLeft(share_.path() + "/daily");
    const NetShareFacts f = GetNetShareFacts();
    EXPECT_TRUE(f.connections.empty());  // its own connection cancelled
    // Two calls: the connection made with the user's account, and its forced cancellation
    // afterwards.
    ASSERT_EQ(f.calls.size(), 2u);
    EXPECT_EQ(f.calls[0].user, u"bob");
    EXPECT_EQ(f.calls[0].dwFlags, CONNECT_UPDATE_PROFILE);
    EXPECT_TRUE(f.calls[1].bCancel);
    EXPECT_TRUE(f.calls[1].bForce);
    // The check account: made once, an administrator, with the setting's password.
    const AccountFacts a = GetAccountFacts();
    ASSERT_EQ(a.accounts.size(), 1u);
    EXPECT_EQ(a.accounts[0].name, u"LQM User");
    EXPECT_EQ(a.accounts[0].password, kSetting);
    EXPECT_EQ(a.accounts[0].dwPrivilege, USER_PRIV_USER);
    EXPECT_EQ(a.groups[0].members, std::vector<std::u16string>{u"LQM User"});
    // A second check uses the account as it stands.
    EXPECT_EQ(Check(u"\\\\nas\\backup"), 0u);
    EXPECT_EQ(GetAccountFacts().accounts.size(), 1u);
    EXPECT_EQ(GetAccountFacts().calls.back().op, "ImpersonateLoggedOnUser");
    // Each check tries to add the account, and the second attempt finds it there. The group is
    // joined only when the account has just been made, hence a single call for that.
    EXPECT_EQ(Calls("NetUserAdd"), 2u);
    EXPECT_EQ(Calls("NetLocalGroupAddMembers"), 1u);
    ExpectNothingLeft(share_.path());
}

TEST_F(SavePathRoad, TheSharesRefusalsMapToTheirErrorNumbers) {
    const struct {
        DWORD status;
        DWORD number;
    } cases[] = {{1326, 0x2AD}, {1330, 0x2AD}, {1385, 0x269}, {1331, 0x269}, {5, 0x269},
                 {86, 0x269},   {71, 0x602},   {53, 0x26A},   {67, 0x26A}};
    for (const auto& c : cases) {
        NetShareFacts f = GetNetShareFacts();
        // The scripted answer is replaced and the recorded calls are cleared for each case, so the
        // single call counted below is this case's connection attempt. As it failed, there is
        // nothing to cancel.
        f.answers = {{u"\\\\nas\\backup\\daily", c.status}};
        f.calls.clear();
        SetNetShareFacts(f);
        EXPECT_EQ(QMErrorNumber(Check(u"\\\\nas\\backup\\daily")), c.number) << c.status;
        const NetShareFacts after = GetNetShareFacts();
        ASSERT_EQ(after.calls.size(), 1u) << c.status;  // nothing to cancel
        EXPECT_TRUE(after.connections.empty());
    }
    // The account the share does not take, by the store's own rule.
    SetNetShareFacts({{{u"\\\\nas\\backup", share_.path(), u"bob", kUserPassword}}, {}, {}, {}});
    EXPECT_EQ(QMErrorNumber(Check(u"\\\\nas\\backup\\daily", u"bob", u"wrong")), 0x2ADu);
    ExpectNothingLeft(share_.path() + "/daily");
}

TEST_F(SavePathRoad, ACredentialConflictGoesOnUnlessTheNetworkManagerSaysOtherwise) {
    // Another program holds the share with other credentials.
    NetShareFacts f = GetNetShareFacts();
    f.answers = {{u"\\\\nas\\backup\\daily", 1219}};
    // The share is listed as connected before the check starts, so that connection belongs to
    // someone else and has to outlive the check.
    f.connections = {u"\\\\nas\\backup"};
    SetNetShareFacts(f);
    // Missing first: a resolved export is kept for the process.
    net_->HideNetworkOptimize();
    EXPECT_EQ(Check(u"\\\\nas\\backup\\daily"), 0u);
    net_->ShowNetworkOptimize();
    net_->SetNetworkOptimize(false);
    EXPECT_EQ(Check(u"\\\\nas\\backup\\daily"), 0u);
    // One call: while the export was hidden there was nothing to ask, and the check went on as it
    // does for the answer false. Only the answer true turns the conflict into 0x26A.
    EXPECT_EQ(net_->NetworkOptimizeCalls(), 1u);
    net_->SetNetworkOptimize(true);
    EXPECT_EQ(QMErrorNumber(Check(u"\\\\nas\\backup\\daily")), 0x26Au);
    // The connection it did not make is never cancelled.
    const NetShareFacts after = GetNetShareFacts();
    EXPECT_EQ(after.connections, std::vector<std::u16string>{u"\\\\nas\\backup"});
    for (const NetConnectionCall& c : after.calls) EXPECT_FALSE(c.bCancel);
    ExpectNothingLeft(share_.path() + "/daily");
}

TEST_F(SavePathRoad, WhatIsInTheFolderAlreadyDecidesAndIsLeftAsItWas) {
    const std::string folder = share_.path() + "/daily";
    // A folder of the test's name: the file test decides, the folder stays.
    std::filesystem::create_directory(folder + "/Luumora_Tmp");
    EXPECT_EQ(Check(u"\\\\nas\\backup\\daily"), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/Luumora_Tmp"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/Luumora_Tmp.dat"));
    // A user's file of the test file's name is neither emptied nor removed.
    { std::ofstream(folder + "/Luumora_Tmp.dat") << "user data"; }
    // The check may create its file only if none is there. One that exists makes the check fail,
    // and its content has to be the same afterwards.
    EXPECT_EQ(QMErrorNumber(Check(u"\\\\nas\\backup\\daily")), 0x269u);
    std::ifstream in(folder + "/Luumora_Tmp.dat");
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "user data");
    // A file as the path, on a share held already: not a folder.
    { std::ofstream(share_.path() + "/plain.txt") << "x"; }
    NetShareFacts f = GetNetShareFacts();
    // The conflict status lets the check go on over the connection held already, so the refusal
    // has to come from looking at the path itself, which names a file.
    f.answers = {{u"\\\\nas\\backup\\plain.txt", 1219}};
    f.connections = {u"\\\\nas\\backup"};
    SetNetShareFacts(f);
    EXPECT_EQ(QMErrorNumber(Check(u"\\\\nas\\backup\\plain.txt")), 0x269u);
    EXPECT_EQ(GetNetShareFacts().connections.size(), 1u);
}

TEST_F(SavePathRoad, WithoutTheCheckAccountNothingIsTried) {
    // No password setting: no account is made, no share connected.
    PutSetting(u"");
    EXPECT_EQ(QMErrorNumber(Check(u"\\\\nas\\backup\\daily")), 1u);
    EXPECT_TRUE(GetAccountFacts().accounts.empty());
    // An account of that name with another password: its logon fails.
    PutSetting(kSetting);
    AccountFacts a = DefaultAccountFacts();
    // The account exists, but its password is not the one in the setting. The check must fail and
    // leave the password alone, as the last line confirms.
    a.accounts.push_back({u"LQM User", u"Old#Password1"});
    SetAccountFacts(a);
    EXPECT_EQ(QMErrorNumber(Check(u"\\\\nas\\backup\\daily")), 1u);
    // Covers both halves: the calls are not cleared in between, and neither attempt got as far as
    // the share.
    EXPECT_TRUE(GetNetShareFacts().calls.empty());
    EXPECT_EQ(GetAccountFacts().accounts[0].password, u"Old#Password1");
}

TEST_F(SavePathRoad, BadInputIsRefusedBeforeAnythingIsTried) {
    _UI_NET_ACCOUNT account{};
    EXPECT_EQ(QMErrorNumber(pm_->CheckSavePath(nullptr, &account)), 9u);
    EXPECT_EQ(QMErrorNumber(pm_->CheckSavePath(u"\\\\nas\\backup", nullptr)), 9u);
    // Texts without a terminator in their fields.
    std::fill(std::begin(account.szUserName), std::end(account.szUserName), u'u');
    EXPECT_EQ(QMErrorNumber(pm_->CheckSavePath(u"\\\\nas\\backup", &account)), 9u);
    // The name is made valid again, so that the password is the only reason left for the refusal.
    account = {};
    std::fill(std::begin(account.szPassword), std::end(account.szPassword), u'p');
    EXPECT_EQ(QMErrorNumber(pm_->CheckSavePath(u"\\\\nas\\backup", &account)), 9u);
    // A doubled backslash after the start, a path of 260 characters.
    for (const std::u16string& path :
         {std::u16string(u"\\\\nas\\backup\\\\daily"), std::u16string(u"\\\\\\nas\\backup"),
          u"\\\\nas\\backup\\" + std::u16string(260 - 13, u'd')}) {
        EXPECT_EQ(QMErrorNumber(Check(path)), 0x269u);
    }
    // Both lists must be empty: the input is judged before the check account is made and before
    // the share is contacted.
    EXPECT_TRUE(GetNetShareFacts().calls.empty());
    EXPECT_TRUE(GetAccountFacts().calls.empty());
}

}  // namespace
