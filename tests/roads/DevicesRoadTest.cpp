// The tape devices, the command prompt and the PXE control as the GUI makes
// them through the loaded library: the tape list with its rooms, figures and
// tape numbers; the prompt's one program, recorded by a launcher instead of
// started; the PXE commands as they reach the back end.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "IUICallConsole.h"
#include "IUIEnumTapes.h"
#include "IUIPXEControl.h"
#include "Platform.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TestSupport.h"

namespace {

using road::Installed;
using road::ObjectRoad;
constexpr auto U32 = testing_support::U32At;
constexpr auto U64 = testing_support::U64At;

class TapesRoad : public ObjectRoad<IUIEnumTapes> {
protected:
    std::vector<SimTapeDrive>& Drives() { return sim_->Machine().devices.tapes; }
    static SimTapeDrive Drive(std::u16string path, UINT64 capacity = 1000,
                              UINT64 remaining = 400) {
        return {u"Drive " + path, std::move(path), capacity, remaining};
    }
    bool Logged(const std::string& text) {
        for (const auto& line : Installed().Log()->Lines())
            if (line.text.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(TapesRoad, RoomsCountsAndAnEmptyList) {
    EXPECT_EQ(obj_->GetType(), 28u);
    _UI_TAPE_INFO tapes[3];
    std::memset(tapes, 0xAB, sizeof tapes);
    DWORD dwCount = 0;
    Drives().clear();
    // A room of 0 is refused even with no tapes; so are null pointers.
    EXPECT_EQ(QMErrorNumber(obj_->EnumTapes(tapes, &dwCount)), 0x245u);
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(obj_->EnumTapes(nullptr, &dwCount)), 0x245u);
    EXPECT_EQ(QMErrorNumber(obj_->EnumTapes(tapes, nullptr)), 0x245u);
    EXPECT_EQ(sim_->CountOf(181), 0u);

    // No drives: count 0, buffer untouched.
    dwCount = 2;
    EXPECT_EQ(obj_->EnumTapes(tapes, &dwCount), 0u);
    EXPECT_EQ(dwCount, 0u);
    for (size_t i = 0; i < sizeof tapes; ++i)
        ASSERT_EQ(reinterpret_cast<const BYTE*>(tapes)[i], 0xAB) << i;
    std::vector<SimCall> calls = sim_->CallsOf(181);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{0, 2}));  // 0, the room written in the reply
    ASSERT_EQ(calls[0].bytes.size(), 12u);
    EXPECT_EQ(U32(calls[0].bytes, 0), 6000000u);
    EXPECT_EQ(U64(calls[0].bytes, 4), 2u * 3668 + 4);

    // Three drives and a room of 1: error 8 and the count; then room 3 lists them.
    Drives() = {Drive(u"\\\\.\\Tape0"), Drive(u"\\\\.\\Tape1"), Drive(u"\\\\.\\Tape2")};
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(obj_->EnumTapes(tapes, &dwCount)), 8u);
    EXPECT_EQ(dwCount, 3u);
    EXPECT_EQ(obj_->EnumTapes(tapes, &dwCount), 0u);
    EXPECT_EQ(dwCount, 3u);
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(tapes[i].cTapeNumber, i);
        EXPECT_EQ(std::u16string(tapes[i].szName), u"Drive \\\\.\\Tape" + std::u16string(1, u'0' + i));
    }

    // A count whose reply would pass 32 bits: refused, nothing sent.
    sim_->ClearJournal();
    dwCount = 1170929;
    EXPECT_EQ(QMErrorNumber(obj_->EnumTapes(tapes, &dwCount)), 0x245u);
    EXPECT_EQ(dwCount, 1170929u);
    EXPECT_EQ(sim_->CountOf(181), 0u);
}

TEST_F(TapesRoad, FiguresKindAndTapeNumbers) {
    const UINT64 kNone = ~UINT64{0};
    const struct {
        std::u16string path;
        UINT64 capacity, remaining;
        BYTE cNumber;
        UINT64 used;
        bool bLogged;
    } cases[] = {
        {u"\\\\.\\Tape0", 1000, 400, 0, 600, false},
        {u"\\\\.\\Tape12", 5000, kNone, 12, kNone, false},
        {u"\\\\.\\Tape300", 7, 7, 44, 0, false},  // low 8 bits of 300
        {u"\\\\.\\TapeX", 1, 0, 0, 1, true},
        {u"\\\\.\\Tape99999999999", 1, 0, 0, 1, true},  // past 32 bits: no number
        {u"\\\\.\\Tape000000000000000000007", 10, 20, 7, 0, false},  // remaining past capacity
        {u"", 0, 0, 0, 0, true},
    };
    Drives().clear();
    for (const auto& c : cases) Drives().push_back(Drive(c.path, c.capacity, c.remaining));
    Installed().Log()->Clear();
    std::vector<_UI_TAPE_INFO> tapes(std::size(cases));
    DWORD dwCount = static_cast<DWORD>(tapes.size());
    ASSERT_EQ(obj_->EnumTapes(tapes.data(), &dwCount), 0u);
    ASSERT_EQ(dwCount, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string path = WideToUtf8(c.path);
        EXPECT_EQ(tapes[i].cTapeNumber, c.cNumber) << path;
        EXPECT_EQ(UINT64{tapes[i].u64Capacity}, c.capacity) << path;
        EXPECT_EQ(UINT64{tapes[i].u64Used}, c.used) << path;
        EXPECT_EQ(DWORD{tapes[i].dwDeviceKind}, 6u) << path;
        EXPECT_EQ(Logged("invalid tape path " + path + "\n"), c.bLogged) << path;
    }
}

TEST_F(TapesRoad, LongTextsAreCutAndFailuresLeaveTheListAlone) {
    // Name and path without terminators in their fields: 127 and 259 read.
    _QM_TAPE_INFO record{};
    for (WCHAR& ch : record.szName) ch = u'n';
    for (WCHAR& ch : record.szPath) ch = u'q';
    std::memcpy(record.szPath + 250, u"123456789", 18);  // the 259 read end with these
    SimScript unterminated;
    unterminated.dwCode = 0;
    unterminated.reply.assign(4 + sizeof record, 0);
    unterminated.reply[0] = 1;
    std::memcpy(unterminated.reply.data() + 4, &record, sizeof record);
    sim_->Script(181, unterminated);
    _UI_TAPE_INFO tape;
    std::memset(&tape, 0xCD, sizeof tape);
    DWORD dwCount = 1;
    ASSERT_EQ(obj_->EnumTapes(&tape, &dwCount), 0u);
    EXPECT_EQ(std::u16string(tape.szName), std::u16string(127, u'n'));
    EXPECT_EQ(tape.cTapeNumber, static_cast<BYTE>(123456789));
    // The bytes the record leaves alone stay as they were.
    EXPECT_EQ(tape.cReserved1, 0xCD);
    EXPECT_EQ(tape.cReserved2[0], 0xCD);
    EXPECT_EQ(tape.cReserved3[7], 0xCD);

    // Any other failure of the back end: returned as it came, count kept.
    SimScript refuse;
    refuse.dwCode = 0x12345678;
    sim_->Script(181, refuse);
    dwCount = 1;
    EXPECT_EQ(obj_->EnumTapes(&tape, &dwCount), 0x12345678u);
    EXPECT_EQ(dwCount, 1u);

    // A reply claiming more than the room with result 0: the room's worth,
    // and the too-small answer with the count.
    SimScript lying;
    lying.dwCode = 0;
    lying.reply.assign(4 + 3668, 0);
    const DWORD dwClaimed = 9;
    std::memcpy(lying.reply.data(), &dwClaimed, 4);
    const UINT64 capacity = 77;
    std::memcpy(lying.reply.data() + 4, &capacity, 8);
    sim_->Script(181, lying);
    _UI_TAPE_INFO two[2];
    std::memset(two, 0xEE, sizeof two);
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(obj_->EnumTapes(two, &dwCount)), 8u);
    EXPECT_EQ(dwCount, 9u);
    EXPECT_EQ(UINT64{two[0].u64Capacity}, 77u);
    EXPECT_EQ(DWORD{two[1].dwDeviceKind}, 0xEEEEEEEEu);  // nothing past the room
}

// Records the launches instead of starting them.
class LaunchRecorder : public IProcessLauncher {
public:
    DWORD Launch(const ProcessLaunch& l) override {
        apps.push_back(l.pszApplication);
        arguments.push_back(l.pArguments ? *l.pArguments : std::vector<std::u16string>{});
        return 999;
    }
    std::vector<std::u16string> apps;
    std::vector<std::vector<std::u16string>> arguments;
};

class PromptRoad : public ObjectRoad<IUICallConsole> {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        SetSystemFolderBackingFact(dir_.path());
        SetProcessLauncherForTest(&launcher_);
        ObjectRoad<IUICallConsole>::SetUp();
    }
    void TearDown() override {
        ObjectRoad<IUICallConsole>::TearDown();
        SetProcessLauncherForTest(nullptr);
    }
    void PutProgram(bool bExecutable) {
        const std::string p = dir_.path() + "/cmd.exe";
        std::ofstream(p) << "#!/bin/sh\n";
        using std::filesystem::perms;
        std::filesystem::permissions(p, bExecutable ? perms::owner_all
                                                    : perms::owner_read | perms::owner_write);
    }
    testing_support::TempDir dir_;
    ScopedMachineFacts facts_;
    LaunchRecorder launcher_;
};

TEST_F(PromptRoad, StartsTheSystemFoldersCmdExeAloneEachTime) {
    EXPECT_EQ(obj_->GetType(), 22u);
    PutProgram(true);
    for (const std::u16string folder : {u"C:\\Windows\\system32", u"C:\\Program Files\\x y\\system32"}) {
        launcher_.apps.clear();
        launcher_.arguments.clear();
        SetSystemDirectoryFact(folder);
        // Two calls, two starts of the one file; no argument, no back end.
        EXPECT_EQ(obj_->OpenConsole(), 0u);
        EXPECT_EQ(obj_->OpenConsole(), 0u);
        ASSERT_EQ(launcher_.apps.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(launcher_.apps[i], folder + u"\\cmd.exe");
            EXPECT_TRUE(launcher_.arguments[i].empty());
        }
    }
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_F(PromptRoad, NoFolderOrNoProgramStartsNothing) {
    const std::u16string tooLong = u"C:\\" + std::u16string(257, u'a');  // 260 characters
    const std::u16string fits = u"C:\\" + std::u16string(256, u'a');     // 259
    PutProgram(true);
    for (const std::u16string& folder : {std::u16string(), tooLong, std::u16string(u"C:\\a\"b")}) {
        SetSystemDirectoryFact(folder);
        EXPECT_EQ(QMErrorNumber(obj_->OpenConsole()), 0x100u) << folder.size();
    }
    SetSystemDirectoryFact(fits);
    EXPECT_EQ(obj_->OpenConsole(), 0u);
    ASSERT_EQ(launcher_.apps.size(), 1u);
    EXPECT_EQ(launcher_.apps[0], fits + u"\\cmd.exe");

    launcher_.apps.clear();
    SetSystemDirectoryFact(u"C:\\Windows\\system32");
    PutProgram(false);
    EXPECT_EQ(QMErrorNumber(obj_->OpenConsole()), 0x100u);
    std::filesystem::remove(dir_.path() + "/cmd.exe");
    EXPECT_EQ(QMErrorNumber(obj_->OpenConsole()), 0x100u);
    EXPECT_TRUE(launcher_.apps.empty());
    EXPECT_TRUE(sim_->Journal().empty());
}

class PxeRoad : public ObjectRoad<IUIPXEControl> {};

TEST_F(PxeRoad, CommandsReachTheBackEndAndResultsComeBackWhole) {
    EXPECT_EQ(obj_->GetType(), 39u);
    const BYTE data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(obj_->ForwardSlot254(data, 5), 0u);
    std::vector<SimCall> calls = sim_->CallsOf(254);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              (std::vector<UINT64>{5, reinterpret_cast<uintptr_t>(data), 0}));
    EXPECT_EQ(calls[0].bytes, std::vector<uint8_t>(data, data + 5));
    EXPECT_EQ(obj_->ForwardSlot252(0xA1), 0u);
    EXPECT_EQ(obj_->ForwardSlot253(0xB2), 0u);
    EXPECT_EQ(sim_->CallsOf(252).at(0).args, (std::vector<UINT64>{0xA1, 0}));
    EXPECT_EQ(sim_->CallsOf(253).at(0).args, (std::vector<UINT64>{0xB2, 0}));
    const SimPxeService& pxe = sim_->Machine().devices.pxe;
    EXPECT_EQ(pxe.last252, 0xA1u);
    EXPECT_EQ(pxe.last253, 0xB2u);
    EXPECT_EQ(pxe.lastBlock, std::vector<uint8_t>(data, data + 5));

    // A null block with a size passes on as it is; the back end refuses it.
    EXPECT_EQ(obj_->ForwardSlot254(nullptr, 9), 87u);
    EXPECT_EQ(sim_->CallsOf(254).back().args, (std::vector<UINT64>{9, 0, 0}));

    // A whole scripted code comes back unchanged from each slot.
    for (DWORD slot : {252u, 253u, 254u}) {
        SimScript s;
        s.dwCode = 0x12345678;
        sim_->Script(slot, s);
    }
    EXPECT_EQ(obj_->ForwardSlot252(1), 0x12345678u);
    EXPECT_EQ(obj_->ForwardSlot253(1), 0x12345678u);
    EXPECT_EQ(obj_->ForwardSlot254(data, 1), 0x12345678u);
}

}  // namespace
