// The policy manager's own pieces: engine makers that fail (no pack for this
// computer, none for a host), the console account read within its fields,
// the GUID text and its order, and names cut without half characters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

#include "CmdPack/SimControl.h"
#include "KRAccountManager/KRAccountManagerControl.h"
#include "Platform.h"
#include "TestSupport.h"
#include "management/ManagementEngines.h"
#include "management/ManualComputers.h"
#include "management/Policies.h"
#include "management/PolicyManager.h"

namespace {

// Builds policy managers from maker functions that return null on purpose and checks what Init,
// the lists, saving and deleting answer. A shared counter tells how many packs were asked for and
// lets one maker serve only the first request. The fixture moves the process into a temporary
// folder, where the manual computer list is written before Init reads it. The remaining tests
// cover the console account and the text helpers without a manager.
ISimControl* Sim() {
    static auto fn = testing_support::StandInExport<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    return fn ? fn() : nullptr;
}

// Each step may fail and then gives null. The void pointer is first cast to IQmCreator because
// dynamic_cast needs a class type to start from.
ICommandPack* SimPack() {
    auto factory = testing_support::StandInExport<PFN_QMCreateObject>("CmdPack", "QMCreateObject");
    void* p = nullptr;
    if (!factory || factory(QM_FACTORY_VERSION, CMDPACK_OBJECT_ID, &p) != 0) return nullptr;
    auto* creator = dynamic_cast<CQmBaseCreator<ICommandPack>*>(static_cast<IQmCreator*>(p));
    return creator ? creator->CreateObject() : nullptr;
}

// Counted from the manager's workers, which make packs side by side.
std::atomic<int> g_packsMade{0};
ICommandPack* NoPack() {
    ++g_packsMade;
    return nullptr;
}
// This computer's pack, then none for any host.
ICommandPack* OnlyTheLocalPack() {
    // The post-increment counts every request and compares the value before it, so only the first
    // caller gets a pack. This relies on the local computer being asked for first.
    return g_packsMade++ == 0 ? SimPack() : nullptr;
}
IOptions* NoOptions() {
    return nullptr;
}
IEMail* NoMail() {
    return nullptr;
}
IFtp* NoFtp() {
    return nullptr;
}
void NoAccount(_UI_NET_ACCOUNT& account) {
    std::memset(&account, 0, sizeof account);
}

class PolicyManagerUnit : public ::testing::Test {
protected:
    // The old working folder is remembered before the change, since TearDown has to return to it.
    void SetUp() override {
        ASSERT_NE(Sim(), nullptr);
        Sim()->Reset();
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        g_packsMade = 0;
    }
    // Leaves the temporary folder before dir_ is destroyed, which happens only after TearDown.
    void TearDown() override {
        Sim()->Reset();
        EXPECT_EQ(chdir(cwd_), 0);
    }
    // The file is an 8-byte count followed by raw records. The zeroed record and the copy limit of
    // one less than the field keep the name terminated.
    static void WriteOneManualComputer(const char* name) {
        std::ofstream f(QM_MANUAL_COMPUTERS_FILE, std::ios::binary);
        const UINT64 count = 1;
        computer_info r{};
        std::strncpy(r.szName, name, sizeof r.szName - 1);
        f.write(reinterpret_cast<const char*>(&count), 8);
        f.write(reinterpret_cast<const char*>(&r), sizeof r);
    }

    testing_support::TempDir dir_;
    char cwd_[4096] = {};
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    ScopedMachineFacts facts_;
};

TEST_F(PolicyManagerUnit, WithoutThisComputersPackInitAnswers2AfterTheManualComputers) {
    WriteOneManualComputer("ws02");
    SetHostFacts({{"ws02", {}, {"10.20.0.12"}}}, false);
    auto* pm = new CPolicyManager({&NoPack, &NoOptions, &NoMail, &NoFtp, &NoAccount});
    EXPECT_EQ(QMErrorNumber(pm->Init(nullptr, nullptr)), 2u);
    EXPECT_EQ(g_packsMade.load(), 2);  // this computer's, then the manual one's
    // The count goes in as the room in the list and comes back as the number of computers, here 0
    // because no pack was made for ws02.
    DWORD count = 4;
    computer_info list[4];
    EXPECT_EQ(pm->GetComputers(list, &count), 0u);
    EXPECT_EQ(count, 0u);
    PolicyKey keys[2];
    count = 2;
    EXPECT_EQ(pm->GetAllPolicies(keys, &count), 0u);
    EXPECT_EQ(count, 0u);
    pm->Release();
}

TEST_F(PolicyManagerUnit, AHostWhosePackIsNotMadeIsSkipped) {
    Sim()->ActivateManagedComputers();  // the default machine: two discovered
    auto* pm = new CPolicyManager({&OnlyTheLocalPack, &NoOptions, &NoMail, &NoFtp, &NoAccount});
    EXPECT_EQ(pm->Init(nullptr, nullptr), 0u);
    // One request for this computer and one for each of the two discovered hosts; the two null
    // answers do not make Init fail.
    EXPECT_EQ(g_packsMade.load(), 3);
    DWORD count = 4;
    computer_info list[4];
    EXPECT_EQ(pm->GetComputers(list, &count), 0u);
    EXPECT_EQ(count, 0u);
    computer_info out{};
    // Asked for by name, the same host reports error 2 instead of being skipped silently.
    EXPECT_EQ(QMErrorNumber(pm->InitHost("ws02", &out)), 2u);
    pm->Release();
}

TEST_F(PolicyManagerUnit, WithoutThisComputersPackSavingAndDeletingAnswer773) {
    auto* pm = new CPolicyManager({&NoPack, &NoOptions, &NoMail, &NoFtp, &NoAccount});
    pm->Init(nullptr, nullptr);
    std::vector<BYTE> data(200, 1);
    // The expected 0x305 is 773 in decimal, the number in the test's name.
    EXPECT_EQ(QMErrorNumber(pm->SavePolicy(data.data(), 200)), 0x305u);
    const GUID id{1, 1, 1, {1}};
    EXPECT_EQ(QMErrorNumber(pm->DeletePolicy(&id)), 0x305u);
    DWORD count = 2;
    PolicyKey keys[2];
    EXPECT_EQ(pm->GetAllPolicies(keys, &count), 0u);
    EXPECT_EQ(count, 0u);
    pm->Release();
}

// Run in the test's own folder: the module is found beside the program.
TEST(PolicyManagerAccount, TheConsoleAccountEndsInsideItsFields) {
    auto fn = testing_support::StandInExport<PFN_KRAccountManagerControl>(
        "KRAccountManager", "KRAccountManagerControl");
    ASSERT_NE(fn, nullptr);
    IKRAccountManagerControl* control = fn();
    control->Reset();
    // Both texts are longer than their fields, so the cut and the terminator have to come from the
    // reading side.
    control->SetAccount(std::u16string(40, u'u'), std::u16string(300, u'p'), false);
    _UI_NET_ACCOUNT account;
    std::memset(&account, 0xCC, sizeof account);
    ReadConsoleAccount(account);
    unsigned userRoom = 0, passwordRoom = 0;
    control->LastRooms(&userRoom, &passwordRoom);
    EXPECT_EQ(userRoom, 32u);
    // Only 160 characters are offered for the password although the field holds 260, so at most
    // 159 and a terminator arrive.
    EXPECT_EQ(passwordRoom, 160u);
    EXPECT_EQ(WideLengthBounded(account.szUserName, 32), 31u);
    EXPECT_EQ(WideLengthBounded(account.szPassword, 260), 159u);
    control->Reset();
    ReadConsoleAccount(account);
    EXPECT_EQ(std::u16string(account.szUserName), u"admin");
}

TEST(PolicyText, GuidTextIsUpperCaseZeroFilledAndOrdersByText) {
    const GUID id{0x1A, 0xB, 0xC0DE, {0, 1, 0xAB, 3, 4, 5, 6, 0xFF}};
    EXPECT_EQ(GuidText(id), "{0000001A-000B-C0DE-0001-AB03040506FF}");
    std::vector<PolicyItem> items(3);
    items[0].key.id = GUID{0x100, 0, 0, {}};
    items[1].key.id = GUID{0x1, 0, 0, {}};
    items[2].key.id = GUID{0x100, 0, 0, {}};
    items[2].key.dwSize = 9;
    // Items 0 and 2 share a GUID and differ in dwSize. Zero filling makes text order follow the
    // number, so 00000001 sorts before 00000100, and the later duplicate is dropped.
    SortUniqueByGuid(items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].key.id.Data1, 1u);
    EXPECT_EQ(items[1].key.dwSize, 0u);  // the first of two equal ones stays
}

TEST(PolicyText, NamesAreCutWithoutHalfCharacters) {
    struct Case {
        std::string text;
        size_t max;
        std::string kept;
    } cases[] = {
        {"abc", 15, "abc"},
        {"abcdefghijklmn\xc3\xa9", 15, "abcdefghijklmn"},
        {"abcdefghijklmn\xc3\xa9", 16, "abcdefghijklmn\xc3\xa9"},
        {"abcdefghijkl\xe2\x82\xac", 14, "abcdefghijkl"},
        {"\xf0\x9f\x98\x80x", 3, ""},
        {"\x80\x80\x80", 2, "\x80\x80"},  // stray continuation bytes are not characters
    };
    // The limit is in bytes. Fourteen letters and a two-byte character need 16, so a limit of 15
    // keeps just the letters; a four-byte character under a limit of 3 leaves nothing.
    for (const Case& c : cases) EXPECT_EQ(std::string(Utf8PrefixWhole(c.text, c.max)), c.kept) << c.text;
    char field[4] = {'a', 'b', 'c', 'd'};
    // The field has no terminator, so its last byte is given up and three characters remain.
    EXPECT_EQ(NarrowFieldText(field, sizeof field), "abc");
}

}  // namespace
