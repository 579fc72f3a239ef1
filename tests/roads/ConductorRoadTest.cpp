/*
 * Drives the library's root object against a simulated back end that journals calls by slot
 * number, and checks what reaches that journal, what is returned and whether the agent is
 * restarted. All tests but the last share one fixture, which supplies the root, the simulator, the
 * log and a fake clock. A test scripts refusals for a slot if it needs them, calls the root, then
 * reads the journal and the other records. Journal and log keep growing until cleared, so tests
 * clear them before counting a later step. A test that releases root_ itself also sets it to null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IUIHardwareManager.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RootRoad.h"

namespace {

using road::Installed;
using road::Library;

// The size check is an EXPECT because a function that returns a value cannot use ASSERT. The copy
// therefore has its own guard: a record of the wrong size fails the test and gives back zeroes,
// with no read past the journalled bytes.
_CONNECT_INFO ConnectRecord(const SimCall& call) {
    _CONNECT_INFO info{};
    EXPECT_EQ(call.bytes.size(), sizeof info);
    if (call.bytes.size() == sizeof info) std::memcpy(&info, call.bytes.data(), sizeof info);
    return info;
}

using ConductorRoad = road::RootRoad;
using road::Logged;

// Init succeeds in this mode without sending slot 5 or 4 and without registering a callback, even
// though a name and a value are passed. The context fetch, slot 129, still goes out once.
TEST_F(ConductorRoad, Mode11LoadsAndFetchesButNeverConnects) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, u"ignored", 3), 0u);
    EXPECT_EQ(sim_->CountOf(5), 0u);
    EXPECT_EQ(sim_->CountOf(4), 0u);
    EXPECT_FALSE(sim_->HasCallback());
    auto fetches = sim_->CallsOf(129);
    ASSERT_EQ(fetches.size(), 1u);
    ASSERT_EQ(fetches[0].bytes.size(), 12u);
    // The size assertion above has to come first, because this copy takes exactly three DWORDs, 12
    // bytes, from the call.
    DWORD header[3];
    std::memcpy(header, fetches[0].bytes.data(), sizeof header);
    EXPECT_EQ(header[0], 15000u);
    EXPECT_EQ(header[1], 4716u);
    EXPECT_EQ(header[2], 0u);
    EXPECT_EQ(lib_.AgentStarts(), 0);
}

TEST_F(ConductorRoad, Mode0ConnectsRegistersTheCallbackAndFetchesTheContext) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    std::vector<DWORD> slots;
    // The order matters as well as the set: connect (5), callback (4), context fetch (129), then
    // 30. Only the first four slots are compared, since more calls may follow them.
    for (const auto& c : sim_->Journal()) slots.push_back(c.dwSlot);
    // Then the disk list's reload.
    ASSERT_GE(slots.size(), 4u);
    EXPECT_EQ(std::vector<DWORD>(slots.begin(), slots.begin() + 4),
              (std::vector<DWORD>{5, 4, 129, 30}));
    EXPECT_TRUE(sim_->HasCallback());
    // The first connect is accepted, so no retry wait may happen.
    EXPECT_EQ(clock_.SleepCount(), 0u);
    EXPECT_EQ(root_->Uninit(), 0u);
    EXPECT_EQ(sim_->CountOf(6), 1u);
    // The destructor tells the back end again, then releases the pack.
    root_->Release();
    // The object is gone after Release, so the fixture must not be left holding its address.
    root_ = nullptr;
    EXPECT_EQ(sim_->CountOf(6), 2u);
}

// An unknown mode is refused before anything is sent, yet it still counts as a failed Init: the
// agent is started once, and the log must hold the full result code in hex, not just its error
// number 522.
TEST_F(ConductorRoad, UnknownModeSendsNothingAndRestartsTheAgent) {
    DWORD code = root_->Init(3, nullptr, 0);
    EXPECT_EQ(QMErrorNumber(code), 522u);
    EXPECT_TRUE(sim_->Journal().empty());
    // Starting at -1 shows that the 0 checked below was really written by AgentStarts.
    int lastArg = -1;
    EXPECT_EQ(lib_.AgentStarts(&lastArg), 1);
    EXPECT_EQ(lastArg, 0);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", code);
    EXPECT_TRUE(Logged(log_, hex)) << "no restart line with " << hex;
}

// Each Script call queues one answer, so two connects are refused and the third gets the
// simulator's normal answer. Only the gaps between tries are slept: 2 x 3000 = 6000 ms. Recovering
// this way is a plain success, with no agent restart.
TEST_F(ConductorRoad, ConnectIsTriedThreeTimesThreeSecondsApart) {
    SimScript refuse;
    refuse.dwCode = 0x00117040;
    sim_->Script(5, refuse);
    sim_->Script(5, refuse);
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    EXPECT_EQ(sim_->CountOf(5), 3u);
    EXPECT_EQ(clock_.TotalSlept(), 6000u);
    EXPECT_EQ(clock_.SleepCount(), 2u);
    EXPECT_EQ(sim_->CountOf(4), 1u);
    EXPECT_EQ(sim_->CountOf(129), 1u);
    EXPECT_EQ(lib_.AgentStarts(), 0);
}

// The third refusal has its own code, which shows that Init returns the last one. The wait follows
// every refusal, the final one included: 3 x 3000 = 9000 ms, against 6000 when the third try
// succeeds.
TEST_F(ConductorRoad, ThreeRefusedConnectsGiveTheLastCode) {
    SimScript refuse;
    refuse.dwCode = 0x00217041;
    sim_->Script(5, refuse);
    sim_->Script(5, refuse);
    refuse.dwCode = 0x00317042;
    sim_->Script(5, refuse);
    EXPECT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT_KIND4, nullptr, 0), 0x00317042u);
    EXPECT_EQ(clock_.TotalSlept(), 9000u);
    EXPECT_EQ(sim_->CountOf(4), 0u);
    EXPECT_EQ(sim_->CountOf(129), 0u);
    EXPECT_EQ(sim_->CountOf(6), 0u);  // not disconnected
    EXPECT_EQ(lib_.AgentStarts(), 1);
}

// The limit is 63 bytes of UTF-8, not 63 characters: 31 two-byte characters make 62 bytes and fit,
// while 32 make 64 and are refused with 581 before slot 5 is sent. A name that does not fit is
// never cut short.
TEST_F(ConductorRoad, ConnectRecordCarriesTheNameOnlyWhenItFits) {
    struct Case {
        const char* what;
        DWORD mode;
        std::u16string name;
        bool hasName;
        DWORD value;
        DWORD expectError;   // error number of Init
        std::string narrow;  // the name as sent
    };
    // This character takes two bytes in UTF-8 (C3 A9), so the cases built from it tell a byte
    // limit from a character limit.
    const std::u16string e(1, u'\u00e9');
    auto times = [](const std::u16string& s, int n) {
        std::u16string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const std::vector<Case> cases = {
        {"named, kind 4", 4, u"backup-server", true, 7, 0, "backup-server"},
        {"no name", 0, u"", false, 7, 0, ""},
        {"empty name", 0, u"", true, 1, 0, ""},
        {"63 bytes fit", 0, std::u16string(63, u'n'), true, 2, 0, std::string(63, 'n')},
        {"64 bytes do not", 0, std::u16string(64, u'n'), true, 2, 581, ""},
        {"31 two-byte characters fit", 0, times(e, 31), true, 3, 0,
         [] {
             std::string s;
             for (int i = 0; i < 31; ++i) s += "\xc3\xa9";
             return s;
         }()},
        {"32 two-byte characters do not", 0, times(e, 32), true, 3, 581, ""},
        {"a lone surrogate cannot be sent", 0, std::u16string(1, u'\xd800'), true, 3, 581, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_->ClearJournal();
        // Each case needs its own root, because a second Init on a connected root is refused. The
        // journal is cleared per case so that the single connect expected below belongs to this
        // one.
        IConductor* root = lib_.NewRoot();
        ASSERT_NE(root, nullptr);
        // A null name and an empty name are different inputs: c_str() of an empty string is not
        // null, so the empty name still counts as given.
        DWORD code = root->Init(c.mode, c.hasName ? c.name.c_str() : nullptr, c.value);
        EXPECT_EQ(QMErrorNumber(code), c.expectError);
        auto connects = sim_->CallsOf(5);
        if (c.expectError) {
            EXPECT_TRUE(connects.empty());
        } else {
            ASSERT_EQ(connects.size(), 1u);
            _CONNECT_INFO info = ConnectRecord(connects[0]);
            EXPECT_EQ(info.dwKind, c.mode == 4 ? 4u : 0u);
            // Flag 0 means a name was passed, even an empty one, and 2 means none was. Without a
            // name the value and mode go out as 0 too: the "no name" case passes 7 and expects 0.
            EXPECT_EQ(info.dwNameFlag, c.hasName ? 0u : 2u);
            EXPECT_EQ(std::string(info.szName, strnlen(info.szName, sizeof info.szName)), c.narrow);
            EXPECT_EQ(info.dwValue, c.hasName ? c.value : 0u);
            EXPECT_EQ(info.dwMode, c.hasName ? c.mode : 0u);
            EXPECT_EQ(info.dwReserved, 0u);
            // The rest of the name field must be zero, so that no leftover memory is sent along
            // with a short name.
            for (size_t i = c.narrow.size(); i < sizeof info.szName; ++i)
                EXPECT_EQ(info.szName[i], 0) << i;
        }
        root->Uninit();
        root->Release();
    }
}

// The connect has already succeeded when slot 129 fails. Init returns that code unchanged and asks
// for the agent restart, but sends no disconnect (slot 6).
TEST_F(ConductorRoad, FailedContextFetchIsTheResultAndKeepsTheConnection) {
    SimScript fail;
    fail.dwCode = 0x00517123;
    sim_->Script(129, fail);
    EXPECT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0x00517123u);
    EXPECT_EQ(sim_->CountOf(6), 0u);
    EXPECT_EQ(lib_.AgentStarts(), 1);
}

// The refused second Init is not free of effects: it disconnects and leaves the root as if never
// initialised, which is why a third Init succeeds.
TEST_F(ConductorRoad, SecondInitWithoutUninitDisconnectsAndEmptiesTheMap) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    log_->Clear();
    EXPECT_EQ(QMErrorNumber(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0)), 790u);
    EXPECT_EQ(sim_->CountOf(6), 1u);
    EXPECT_EQ(lib_.AgentStarts(), 0);  // no restart, no log line
    EXPECT_TRUE(log_->Lines().empty());
    // The map was emptied: registering again works.
    EXPECT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    // An id without a built class is refused, before and after Uninit.
    void* out = reinterpret_cast<void*>(0x1);
    // The pointer held 0x1 before the call, so null here shows that the refusal itself cleared it.
    EXPECT_EQ(QMErrorNumber(root_->CreateObject(7, &out)), 791u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(root_->Uninit(), 0u);
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(QMErrorNumber(root_->CreateObject(22, &out)), 791u);
    EXPECT_EQ(out, nullptr);
    // The same id gave 791 with a usable pointer, so the null check comes before the id is looked
    // up.
    EXPECT_EQ(QMErrorNumber(root_->CreateObject(22, nullptr)), 581u);
}

TEST_F(ConductorRoad, IdsWithoutACreatorOrABuiltClassAreRefused) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    // No creator at all and rows whose class has not landed yet (a row
    // leaves this list when its class joins the table).
    for (DWORD id : {0u, 7u, 17u, 55u, 0xFFFFFFFFu}) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(QMErrorNumber(root_->CreateObject(id, &out)), 791u) << id;
        EXPECT_EQ(out, nullptr) << id;
    }
    // A refused id must not cost the connection, unlike a repeated Init.
    EXPECT_EQ(sim_->CountOf(6), 0u);
}

TEST_F(ConductorRoad, EveryLandedIdIsMadeAndAnswersItsId) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    // A row joins this list when its class joins the table.
    for (DWORD id : {1u, 2u, 4u, 6u, 8u, 11u, 13u, 14u, 43u, 44u, 48u, 54u}) {
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(id, &out), 0u) << id;
        ASSERT_NE(out, nullptr) << id;
        // CreateObject returns an untyped pointer, so this cast holds only while the interfaces
        // begin with IUICommon.
        auto* object = static_cast<IUICommon*>(out);
        EXPECT_EQ(object->GetType(), id);
        object->Release();
    }
}

TEST_F(ConductorRoad, DeploySlotsBeforeAStartAndTheReservedSlot) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    sim_->ClearJournal();
    // The deployment client before any start: nothing to talk to, nothing held.
    bool flag = true;
    EXPECT_EQ(QMErrorNumber(root_->OnDeployTaskFinished()), QMERR_BAD_ARGUMENT);
    EXPECT_EQ(QMErrorNumber(root_->QueryDeployState(&flag)), QMERR_BAD_ARGUMENT);
    // The query fails but still sets the flag to false; it was true before the call.
    EXPECT_FALSE(flag);
    EXPECT_EQ(root_->GetDeployFlag(&flag), 0u);
    EXPECT_FALSE(flag);
    EXPECT_EQ(QMErrorNumber(root_->StartDeployRestoreTask()), QMERR_DEPLOY_NOT_HELD);
    EXPECT_EQ(QMErrorNumber(root_->StartDeployBackupTask(true, false, nullptr)),
              QMERR_DEPLOY_NOT_HELD);
    EXPECT_EQ(QMErrorNumber(root_->SetBackupTaskImageFullPath(u"D:\\a.kri")), QMERR_BAD_ARGUMENT);
    EXPECT_EQ(QMErrorNumber(root_->UpdateClientState(1)), QMERR_BAD_ARGUMENT);
    EXPECT_EQ(QMErrorNumber(root_->GetDeployImageFile(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(root_->FinishDeployTask(0)), QMERR_DEPLOY_NOT_STARTED);
    EXPECT_EQ(QMErrorNumber(root_->Reserved34()), QMERR_NOT_SUPPORTED);
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_F(ConductorRoad, ErrorTextComesFromTheInstalledFile) {
    char text[64];
    std::memset(text, '#', sizeof text);
    // The size argument leaves out the terminator: 63 suits the 64-byte buffer, and 5 below gives
    // "Inter" plus a zero. The '#' fill would expose a missing terminator. No Init is needed
    // first.
    ASSERT_EQ(root_->GetErrorText(0x0451702D, 63, text), 1u);
    EXPECT_STREQ(text, "Internal error.\tErrorCode:0x451702d");
    ASSERT_EQ(root_->GetErrorText(0x0451702D, 5, text), 1u);
    EXPECT_STREQ(text, "Inter");
}

TEST_F(ConductorRoad, AFeatureObjectKeepsTheCommandPackItWasGiven) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    void* out = nullptr;
    ASSERT_EQ(root_->CreateObject(14, &out), 0u);
    auto* hw = static_cast<IUIHardwareManager*>(out);
    // The GUI lets the root go first.
    root_->Uninit();
    root_->Release();
    root_ = nullptr;
    // Counted against the fixture's starting number: the root has let go of its pack, so the one
    // extra is held by the hardware object alone.
    EXPECT_EQ(sim_->LiveObjects(), livePacks_ + 1) << "the object's own reference";

    sim_->ClearJournal();
    _QM_PROGRESS_INFO info{};
    const GUID task{};
    EXPECT_EQ(hw->GetProgressInfo(task, info, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(hw->GetProgressInfo(task, info, QM_VERSION_STAMP, 5, nullptr), 0u);
    // Waiting comes before the count, so that no call still running on another thread can be
    // missed.
    hw->WaitForAllThreadExit();
    EXPECT_EQ(sim_->CountOf(96), 2u);
    hw->Release();  // the fixture sees the pack gone with it
}

// A copy of the library in a folder without "CmdPack": Init cannot load the
// back end, writes the history line and asks for the agent restart.
TEST(ConductorRoadNoBackEnd, MissingCmdPackGivesError5AndAHistoryLine) {
    // Declared before lib, so it is destroyed after it: the folder must outlive the library loaded
    // from it.
    testing_support::TempDir dir;
    road::CopyLibraryWithoutBackEnd(dir.path());
    Library lib(dir.path());
    ASSERT_TRUE(lib.Loaded());
    lib.ClearHistory();
    IConductor* root = lib.NewRoot();
    ASSERT_NE(root, nullptr);
    FakeClock clock;
    ScopedClock scoped(&clock);
    DWORD code = root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0);
    EXPECT_EQ(QMErrorNumber(code), 5u);
    auto history = lib.History();
    ASSERT_FALSE(history.empty());
    char tail[32];
    std::snprintf(tail, sizeof tail, " RET=%X\n", code);
    // rfind with position 0 tests only the start of the line, so this checks that the line begins
    // with the source name.
    EXPECT_EQ(history.back().rfind("Conductor.cpp ", 0), 0u) << history.back();
    EXPECT_NE(history.back().find(tail), std::string::npos) << history.back();
    int lastArg = -1;
    EXPECT_EQ(lib.AgentStarts(&lastArg), 1);
    EXPECT_EQ(lastArg, 0);
    // A failed load leaves the root uninitialised, so the next Init gives 5 again and not 790. The
    // mode that never connects needs the back end as well.
    EXPECT_EQ(QMErrorNumber(root->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0)), 5u);
    EXPECT_EQ(root->Uninit(), 0u);
    root->Release();
    EXPECT_TRUE(lib.canUnloadNow());
}

}  // namespace
