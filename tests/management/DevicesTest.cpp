// The tape, prompt and PXE objects made without Init (no command pack):
// the tape list and the PXE commands send nothing and say so, the prompt
// needs no command pack at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/CommonSlotsFixture.h"
#include "bootmedia/PXEControl.h"
#include "management/CallConsole.h"
#include "management/TapeDevice.h"
#include "TestSupport.h"

namespace {

using base_test::Sim;

// Creates feature objects with new and leaves out InitFeature, then checks their return codes and
// an empty back-end journal. The journal is cleared in SetUp after the base fixture has run, so
// any entry comes from the test itself. The prompt test swaps the process launcher for a counter,
// so no process is started.
class DevicesTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        Sim()->ClearJournal();
    }
};

TEST_F(DevicesTest, WithoutInitNothingIsSent) {
    CUITapeDevice* tapes = new CUITapeDevice;
    _UI_TAPE_INFO tape{};
    DWORD dwCount = 0;
    // The arguments are checked before the command pack.
    EXPECT_EQ(QMErrorNumber(tapes->EnumTapes(&tape, &dwCount)), 0x245u);
    // A count of 1 with a valid buffer passes the argument check, so the call gets as far as the
    // missing command pack. The failed call must leave the count alone.
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(tapes->EnumTapes(&tape, &dwCount)), 0x305u);
    EXPECT_EQ(dwCount, 1u);
    EXPECT_EQ(tapes->GetType(), 28u);
    tapes->Release();

    CUIPXEControl* pxe = new CUIPXEControl;
    const BYTE data[3] = {1, 2, 3};
    EXPECT_EQ(QMErrorNumber(pxe->ForwardSlot252(1)), 0x305u);
    EXPECT_EQ(QMErrorNumber(pxe->ForwardSlot253(1)), 0x305u);
    EXPECT_EQ(QMErrorNumber(pxe->ForwardSlot254(data, 3)), 0x305u);
    EXPECT_EQ(pxe->GetType(), 39u);
    pxe->Release();
    EXPECT_TRUE(Sim()->Journal().empty());
}

// Counts the request and starts nothing; its answer of 1 lets OpenConsole return 0.
class CountingLauncher : public IProcessLauncher {
public:
    DWORD Launch(const ProcessLaunch&) override {
        ++nStarts;
        return 1;
    }
    int nStarts = 0;
};

TEST_F(DevicesTest, ThePromptNeedsNoCommandPack) {
    testing_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ScopedMachineFacts facts;
    SetSystemFolderBackingFact(dir.path());
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // permissions are set.
    std::ofstream(dir.path() + "/cmd.exe") << "#!/bin/sh\n";
    std::filesystem::permissions(dir.path() + "/cmd.exe", std::filesystem::perms::owner_all);
    CountingLauncher launcher;
    SetProcessLauncherForTest(&launcher);
    CUICallConsole* console = new CUICallConsole;
    EXPECT_EQ(console->OpenConsole(), 0u);
    EXPECT_EQ(launcher.nStarts, 1);
    EXPECT_EQ(console->GetType(), 22u);
    console->Release();
    // The launcher lives on this function's stack, so it must be unregistered before the function
    // returns.
    SetProcessLauncherForTest(nullptr);
    EXPECT_TRUE(Sim()->Journal().empty());
}

}  // namespace
