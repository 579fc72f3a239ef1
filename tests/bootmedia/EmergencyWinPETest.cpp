#include "WinPETestFixture.h"

namespace {


TEST_F(EmergencyWinPETest, ConstructionMakesTheEnginesAndRegistersOneCallbackEach) {
    ScriptedWinPE* p = Make();
    EXPECT_EQ(p->GetType(), 47u);
    EXPECT_EQ(CountSlot(Engine("BootDriver"), 4), 1u);
    EXPECT_EQ(CountSlot(Engine("PeMaker"), 4), 1u);
    // The callback lives as long as the object: one is registered now, and none is left after the
    // Release below.
    EXPECT_EQ(Engine("BootDriver")->CallbacksRegistered(), 1u);
    // The probes: the maker's source and grab, the UEFI engine (made and
    // released by the grab probe and by the UEFI probe).
    EXPECT_EQ(CountSlot(Engine("PeMaker"), 5), 1u);
    EXPECT_EQ(CountSlot(Engine("EFIBoot"), 10), 2u);
    EXPECT_EQ(Engine("EFIBoot")->ObjectsAlive(), 0u);
    EXPECT_TRUE(p->IsEfiMode());
    const std::u16string folder = Utf8ToWide(LinuxToWindowsPath(host_.path() + "/bin"));
    // The paths are kept in Windows form, so the host's folder is converted before it is compared.
    EXPECT_EQ(std::u16string(p->ModuleDir()), folder);
    EXPECT_EQ(std::u16string(p->IsoPath()), folder + u"\\image.iso");
    EXPECT_EQ(std::u16string(p->BuiltIsoPath()), folder + u"\\ImagePE.iso");
    p->Release();
    EXPECT_EQ(Engine("Boot")->ObjectsAlive(), 0u);
    EXPECT_EQ(Engine("BootDriver")->CallbacksRegistered(), 0u);
}

TEST_F(EmergencyWinPETest, MissingProbeEnginesLeaveTheObjectWithoutUefiOrCallbacks) {
    // Either engine on its own is enough to lose both things: UEFI mode is off, and the driver
    // engine gets no callback although it is present.
    for (const char* missing : {"EFIBoot", "PeMaker"}) {
        SCOPED_TRACE(missing);
        Engine("BootDriver")->Reset();
        Engine(missing)->SetAbsent(true);
        ScriptedWinPE* p = Make();
        EXPECT_FALSE(p->IsEfiMode());
        EXPECT_EQ(Engine("BootDriver")->CallbacksRegistered(), 0u);
        p->Release();
        // The engine is put back, so the second pass lacks only its own.
        Engine(missing)->SetAbsent(false);
    }
}

TEST_F(EmergencyWinPETest, WindowsSixZeroClearsUefiAndArm64IsReadWithoutCase) {
    // Restores the version facts when the test ends. The registry facts are saved and put back
    // separately below.
    ScopedMachineFacts facts;
    OSVersionFacts os = GetMachineFacts().os;
    os.info.dwMajorVersion = 6;
    os.info.dwMinorVersion = 0;
    SetOSVersionFacts(os);
    const std::vector<RegistryValueFact> savedRegistry = GetRegistryFacts();
    // The value is written in lower case on purpose, so a comparison that minds case would not see
    // an Arm machine.
    SetRegistryValueFact({HKEY_LOCAL_MACHINE,
                          u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                          u"PROCESSOR_ARCHITECTURE", REG_SZ, RegistryTextBytes(u"arm64")});
    ScriptedWinPE* p = Make();
    EXPECT_FALSE(p->IsEfiMode());
    EXPECT_TRUE(p->IsArm64());
    p->Release();
    SetRegistryFacts(savedRegistry);
}

TEST_F(EmergencyWinPETest, EachRunReportsOneUsageEventAndASecondRunStartsClean) {
    ScriptedWinPE* p = Make();
    Attach(p);
    p->task = [](ScriptedWinPE&) { return QM_ERROR(QMERR_FAILED); };
    ASSERT_EQ(RunToEnd(p), 0u);
    _QM_PROGRESS_INFO info = Poll(p);
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(QMErrorNumber(info.dwResult), 1u);
    // The second run succeeds: the first one's failure is not reported again.
    p->task = [](ScriptedWinPE& self) {
        // The percentage is set by the task itself, and the 100 checked below comes from here.
        self.SetPercent(100);
        return DWORD{0};
    };
    ASSERT_EQ(RunToEnd(p), 0u);
    info = Poll(p);
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(info.dwResult, 0u);
    EXPECT_EQ(info.dwPercent, 100u);
    const std::vector<UsageEvent> events = UsageMon("usagemon64")->Events();
    ASSERT_EQ(events.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].field, u"_result");
        EXPECT_EQ(events[i].u64Zero, 0u);
        EXPECT_EQ(events[i].cFlag, 1);
        EXPECT_EQ(events[i].event, u"action_emergency_disk");
    }
    // The event's value is 0 for the failed run and 1 for the good one. Each run sends one event,
    // to the 64-bit module only when both are there.
    EXPECT_EQ(events[0].i64Value, 0);
    EXPECT_EQ(events[1].i64Value, 1);
    EXPECT_TRUE(UsageMon("usagemon")->Events().empty());
    p->Release();
}

// A GUI that starts the next run as soon as the done event is signalled is
// never told a run is still under way. The window is short: many runs.
TEST_F(EmergencyWinPETest, ARunStartedOnTheDoneEventIsAccepted) {
    ScriptedWinPE* p = Make();
    Attach(p);
    p->task = [](ScriptedWinPE&) { return DWORD{0}; };
    int busy = 0;
    for (int i = 0; i < 5000; ++i) {
        const DWORD r = p->Execute(0, 0, nullptr);
        // A busy answer is counted and not asserted on, and the loop waits for the worker before
        // it goes on. This way the test reports how often it happened over all the runs.
        if (QMErrorNumber(r) == QMERR_WINPE_BUSY) {
            ++busy;
            p->WaitForAllThreadExit();
            continue;
        }
        ASSERT_EQ(r, 0u);
        // The next start follows directly on this event, with no wait for the worker to leave.
        // That is the moment under test.
        ASSERT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
    }
    p->WaitForAllThreadExit();
    EXPECT_EQ(busy, 0);
    p->Release();
}

TEST_F(EmergencyWinPETest, UsageEventGoesOnlyToTheModulesBesideTheLibrary) {
    TempDir only;
    // This folder holds only the plain module, so the event has to go there. The second folder is
    // empty: the call returns without a module and the count stays at 1.
    std::filesystem::create_symlink(testing_support::BinFolder() + "/usagemon.so",
                                    only.path() + "/usagemon.so");
    SetLibraryFolderOverride(only.path());
    ReportUsageEvent(u"_result", nullptr, 1, 1, u"action_emergency_disk");
    EXPECT_EQ(UsageMon("usagemon")->Events().size(), 1u);
    TempDir none;
    SetLibraryFolderOverride(none.path());
    ReportUsageEvent(u"_result", nullptr, 1, 1, u"action_emergency_disk");
    SetLibraryFolderOverride("");
    EXPECT_EQ(UsageMon("usagemon")->Events().size(), 1u);
    EXPECT_TRUE(UsageMon("usagemon64")->Events().empty());
}

TEST_F(EmergencyWinPETest, ProgressIsPostedLaterWithPacedElapsedTimeAndDriverBand) {
    ScriptedWinPE* p = Make();
    Attach(p);
    std::mutex gate;
    std::condition_variable cv;
    bool release = false;
    // The run stays open until the test sets the flag, so the polls below all meet a run under
    // way. The limit of 30 seconds keeps a failed test from hanging.
    p->task = [&](ScriptedWinPE&) {
        std::unique_lock<std::mutex> g(gate);
        cv.wait_for(g, std::chrono::seconds(30), [&] { return release; });
        return DWORD{0};
    };
    ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
    // A second start while the run is under way is refused.
    EXPECT_EQ(QMErrorNumber(p->Execute(0, 0, nullptr)), QMERR_WINPE_BUSY);
    const UINT64 sleptBefore = clock_.TotalSlept();
    _QM_PROGRESS_INFO info = Poll(p, 7);
    EXPECT_EQ(std::memcmp(info.szMagic, "BSBF", 4), 0);
    EXPECT_EQ(info.dwState, QM_PROGRESS_RUNNING);
    // Each poll sleeps 100 ms on the replaceable clock, which costs the test no real time.
    EXPECT_EQ(clock_.TotalSlept() - sleptBefore, 100u);
    clock_.Advance(2500);
    info = Poll(p);
    // The elapsed time is given in whole seconds: after 2500 ms more on the clock it is at least
    // 2000 and has no remainder.
    EXPECT_EQ(info.dwElapsedMs % 1000, 0u);
    EXPECT_GE(info.dwElapsedMs, 2000u);
    // While the driver is written, the shown percentage is the engine's own, held between 70 and
    // 99. So 30 shows as 70, 85 stays, and 100 and even 250 show as 99, because the run has not
    // ended yet.
    const struct {
        DWORD dwDriver;
        DWORD dwShown;
    } bands[] = {{30, 70}, {85, 85}, {100, 99}, {250, 99}};
    p->SetDriverWriting(true);
    for (const auto& band : bands) {
        Engine("BootDriver")->SetOut(6, 0, band.dwDriver);
        EXPECT_EQ(Poll(p).dwPercent, band.dwShown) << band.dwDriver;
    }
    p->SetDriverWriting(false);
    {
        // The flag changes under the lock, so the worker cannot miss it between its test and its
        // wait. The lock, flag and condition belong to this function, so the run must be over
        // before it returns.
        std::lock_guard<std::mutex> g(gate);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(sink_.msgIds[0], 7u);
    p->Release();
}

TEST_F(EmergencyWinPETest, NoticesUseTheLanguageFileOrTheBuiltInText) {
    ScriptedWinPE* p = Make();
    WCHAR text[MAX_PATH];
    // There is no language file yet, so the text passed in is used.
    p->LoadLangString(u"IDS_CREATE_PE", u"Creating the WinPE ISO...", text);
    EXPECT_EQ(std::u16string(text), u"Creating the WinPE ISO...");
    {
        std::ofstream ini(host_.path() + "/res/language.ini");
        ini << "[CreateWinPE]\nIDS_CREATE_PE=Image wird erstellt\nIDS_LONG=" << std::string(400, 'x')
            << "\n";
    }
    p->LoadLangString(u"IDS_CREATE_PE", u"Creating the WinPE ISO...", text);
    EXPECT_EQ(std::u16string(text), u"Image wird erstellt");
    p->LoadLangString(u"IDS_LONG", u"-", text);
    // The entry has 400 characters, and the buffer takes MAX_PATH, 260 with the terminator. It is
    // cut to 259.
    EXPECT_EQ(std::u16string(text), std::u16string(259, u'x'));

    // A notice needs a root object and a text that is not empty. Each refusal gives 9 and sends
    // nothing, which is why only three records are counted below.
    EXPECT_EQ(QMErrorNumber(p->PostNotice(QM_WINPE_NOTICE, u"no root", 0)), 9u);
    Attach(p);
    EXPECT_EQ(QMErrorNumber(p->PostNotice(QM_WINPE_NOTICE, nullptr, 0)), 9u);
    EXPECT_EQ(QMErrorNumber(p->PostNotice(QM_WINPE_NOTICE, u"", 0)), 9u);
    EXPECT_EQ(p->PostNotice(QM_WINPE_NOTICE, u"plain", 0), 0u);
    EXPECT_EQ(p->PostNotice(QM_WINPE_NOTICE, u"flagged", 1), 0u);
    answerNo_ = true;
    // A question hands the user's answer back through the return code: a no comes out as error 41.
    EXPECT_EQ(QMErrorNumber(p->PostNotice(QM_WINPE_QUESTION, u"go on?", 0)), 41u);
    const std::vector<_UI_PE_MESSAGE> notices = Notices();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(std::u16string(notices[0].szText), u"plain");
    EXPECT_EQ(notices[0].dwFlags, 0u);
    // The flag argument is translated on the way: 1 becomes 2 in the record, and 0 stays 0.
    EXPECT_EQ(notices[1].dwFlags, 2u);
    EXPECT_EQ(gui_.copies[2].dwCommand, QM_WINPE_QUESTION);
    EXPECT_EQ(gui_.copies[2].dwParam2, 1128u);
    p->Release();
}

TEST_F(EmergencyWinPETest, EngineMessagesAreRelayedByCodeAndMalformedOnesRefused) {
    ScriptedWinPE* p = Make();
    std::vector<BYTE> payload(QM_ENGINE_MESSAGE_PAYLOAD_SIZE, 0);
    // A mark in the first byte, to show that the payload itself reaches the GUI and not just the
    // code.
    payload[0] = 0xA5;
    // Without the root object nothing reaches the GUI.
    EXPECT_EQ(QMErrorNumber(Engine("BootDriver")->SendMessage(1, payload).at(0)), 1u);
    Attach(p);
    struct Case {
        const char* module;
        DWORD dwCode;
        bool bRelayed;
    } cases[] = {{"BootDriver", 1, true}, {"BootDriver", 20, true}, {"BootDriver", 14, false},
                 {"BootDriver", 5, false}, {"PeMaker", 1, true},    {"PeMaker", 14, true},
                 {"PeMaker", 20, true},    {"PeMaker", 5, false}};
    size_t nRelayed = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(Engine(c.module)->SendMessage(c.dwCode, payload).at(0), 0u) << c.dwCode;
        nRelayed += c.bRelayed;
        // The count is checked after each message, so a wrong relay shows up at its own case.
        ASSERT_EQ(relayed_.size(), nRelayed) << c.module << " " << c.dwCode;
        if (c.bRelayed) {
            EXPECT_EQ(relayed_.back().first, c.dwCode);
            EXPECT_EQ(relayed_.back().second, 1128u);
            EXPECT_EQ(relayedFirstByte_.back(), 0xA5);
        }
    }
    // Each message is wrong in one way: the first has the full size and a valid code but no magic,
    // the second has the magic but is one byte short, and the last is empty.
    std::vector<BYTE> raw(QM_ENGINE_MESSAGE_SIZE, 0);
    DWORD dwOne = 1;
    std::memcpy(raw.data() + QM_ENGINE_MESSAGE_CODE_OFFSET, &dwOne, 4);
    EXPECT_EQ(QMErrorNumber(Engine("PeMaker")->SendRawMessage(raw).at(0)), 1u);  // no "CMBK"
    std::memcpy(raw.data(), &CMBK_MAGIC, 4);
    raw.resize(QM_ENGINE_MESSAGE_SIZE - 1);
    EXPECT_EQ(QMErrorNumber(Engine("PeMaker")->SendRawMessage(raw).at(0)), 1u);  // short
    EXPECT_EQ(QMErrorNumber(Engine("PeMaker")->SendRawMessage({}).at(0)), 1u);   // none
    EXPECT_EQ(relayed_.size(), nRelayed);
    p->Release();
}

TEST_F(EmergencyWinPETest, CancelWithoutTheRescueKitStillStopsAWriteUnderWay) {
    ScriptedWinPE* p = Make();
    // Without a root object the cancel is refused with 9, yet the percentage has gone to 100.
    EXPECT_EQ(QMErrorNumber(p->CancelTask(nullptr, 0, 0, nullptr)), 9u);
    EXPECT_EQ(p->Percent(), 100u);
    Attach(p);
    TempDir empty;
    // The rescue kit is not found in an empty folder, so stopping the download fails. The driver
    // write is stopped all the same, as the one call of slot 7 shows, and no notice claims a
    // cancel.
    SetLibraryFolderOverride(empty.path());
    p->SetDriverWriting(true);
    EXPECT_EQ(QMErrorNumber(p->CancelTask(nullptr, 0, 0, nullptr)), QMERR_WINPE_STOP_FAILED);
    SetLibraryFolderOverride("");
    EXPECT_EQ(CountSlot(Engine("BootDriver"), 7), 1u);
    EXPECT_TRUE(Notices().empty());
    // A failed stop of the download is also 0x3E9.
    p->SetDriverWriting(false);
    RescueKit()->SetStopResult(3);
    EXPECT_EQ(QMErrorNumber(p->CancelTask(nullptr, 0, 0, nullptr)), QMERR_WINPE_STOP_FAILED);
    // The count has not moved: with no driver write under way, a failed stop of the download ends
    // the cancel before slot 7.
    EXPECT_EQ(CountSlot(Engine("BootDriver"), 7), 1u);
    p->Release();
}

TEST_F(EmergencyWinPETest, CancelWithoutARunDoesNotWait) {
    ScriptedWinPE* p = Make();
    Attach(p);
    const UINT64 before = clock_.SleepCount();
    EXPECT_EQ(p->CancelTask(nullptr, 0, 0, nullptr), 0u);
    // With no worker to wait for, the cancel returns without sleeping. It still stops both engines
    // and tells the user.
    EXPECT_EQ(clock_.SleepCount(), before);
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(std::u16string(Notices()[0].szText), u"Current operation was cancelled by user.");
    EXPECT_EQ(CountSlot(Engine("BootDriver"), 7), 1u);
    EXPECT_EQ(RescueKit()->StopCalls(), 1u);
    p->Release();
}

TEST_F(EmergencyWinPETest, ACancelledRunEndsWithTheCancelCodeAndTheCancelWaitsForIt) {
    // Replaces the clock with one that calls back on each sleep. The test uses that to learn when
    // the cancel has begun to wait.
    HookClock hook;
    ScopedClock scoped(&hook);
    ScriptedWinPE* p = Make();
    Attach(p);
    // Both flags are shared between the worker and the test's thread, so they are atomic.
    std::atomic<bool> started{false};
    std::atomic<bool> cancelWaits{false};
    p->task = [&](ScriptedWinPE& self) {
        started = true;
        // Ends only once the cancel is waiting for it, with the cancel code.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((!self.CancelCheck() || !cancelWaits) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return self.CancelCheck();
    };
    bool waitedForWorker = false;
    // The first sleep of the cancel lets the task end and then waits for the done event, so the
    // worker has finished when the cancel looks again. Later sleeps return at once.
    hook.onSleep = [&] {
        if (waitedForWorker) return;
        waitedForWorker = true;
        cancelWaits = true;
        EXPECT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
    };
    ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
    while (!started) std::this_thread::yield();
    EXPECT_EQ(p->CancelTask(nullptr, 0, 0, nullptr), 0u);
    // The hook refers to variables of this test, and Poll sleeps too, so it is taken off before
    // the poll.
    hook.onSleep = nullptr;
    EXPECT_TRUE(waitedForWorker);
    const _QM_PROGRESS_INFO info = Poll(p);
    EXPECT_EQ(info.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(QMErrorNumber(info.dwResult), QMERR_WINPE_CANCELLED);
    const std::vector<UsageEvent> events = UsageMon("usagemon64")->Events();
    ASSERT_EQ(events.size(), 1u);
    // A cancelled run is reported with 0, the same value as a failed one.
    EXPECT_EQ(events[0].i64Value, 0);
    p->Release();
}

TEST_F(EmergencyWinPETest, TheBuiltInTaskChecksTheCancelAndEndsWithTheMediaStep) {
    ScriptedWinPE* p = Make();
    Attach(p);
    // No task function is set here, so the object's own ExecuteTask runs on the worker.
    p->SetExportMode(0);
    ASSERT_EQ(RunToEnd(p), 0u);
    const _QM_PROGRESS_INFO info = Poll(p);
    EXPECT_EQ(info.dwResult, 0u);
    EXPECT_EQ(info.dwPercent, 100u);
    p->CancelTask(nullptr, 0, 0, nullptr);
    // Called directly on this thread after a cancel. No new Execute has come between them, so the
    // cancel still holds and the task ends with its code.
    EXPECT_EQ(QMErrorNumber(p->ExecuteTask()), QMERR_WINPE_CANCELLED);
    p->Release();
}

TEST_F(EmergencyWinPETest, TheReaderWaitEndsOnAPassOnCancelAndOnLastRelease) {
    // The three ways out of the wait: 0 polls until the run is done, 1 cancels, and 2 does nothing
    // but the last release.
    for (int ending = 0; ending < 3; ++ending) {
        SCOPED_TRACE(ending);
        ScriptedWinPE* p = Make();
        Attach(p);
        p->SetWaitProgressReader(1);
        ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
        // The worker waits only once its task has ended; a pass after that frees it.
        if (ending == 0) {
            while (WaitForSingleObject(p->GetDoneEvent(), 0) != WAIT_OBJECT_0) Poll(p);
        } else if (ending == 1) {
            p->CancelTask(nullptr, 0, 0, nullptr);
            EXPECT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
            // A cancel during the wait leaves the percentage at 70, not at 100.
            EXPECT_EQ(p->Percent(), 70u);
        }
        p->Release();  // with ending 2 the wait ends here, or this hangs
    }
}

TEST_F(EmergencyWinPETest, SettingsAreCopiedWholeAndANullRecordChangesNothing) {
    ScriptedWinPE* p = Make();
    _UI_WINPE_SETTINGS settings{};
    settings.dwPackageMode = 2;
    settings.cMedia = QM_WINPE_MEDIA_USB;
    // A path filled to its last byte shows that the record is copied as a block. A copy that
    // looked for a terminator would not give the same bytes.
    std::memset(settings.szPackagePath, 'a', sizeof settings.szPackagePath);  // no terminator
    p->SetParameters(root_, &settings, nullptr, nullptr);
    p->SetParameters(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::memcmp(p->GetSettings(), &settings, sizeof settings), 0);
    p->SetExportMode(0);
    _UI_WINPE_SETTINGS seen{};
    // Starts as true, so the false checked below can only come from the run.
    bool bExport = true;
    p->task = [&](ScriptedWinPE& self) {
        // The task reads the settings held for its run, not those of the object, which shows that
        // Execute passes them on.
        seen = self.Run().settings;
        bExport = self.Run().bExport;
        return DWORD{0};
    };
    ASSERT_EQ(RunToEnd(p), 0u);
    EXPECT_EQ(seen.cMedia, QM_WINPE_MEDIA_USB);
    EXPECT_FALSE(bExport);
    p->Release();
}

TEST_F(EmergencyWinPETest, AHostFolderTooLongLeavesThePathsEmpty) {
    std::string deep = host_.path();
    while (deep.size() < 300) deep += "/abcdefghij";
    // Each round adds 11 characters until the folder has at least 300, more than MAX_PATH holds.
    // The paths are left empty instead of being cut to a folder that is not the host's.
    SetHostExecutablePath(deep + "/conductor-host");
    ScriptedWinPE* p = Make();
    EXPECT_EQ(p->ModuleDir()[0], 0);
    EXPECT_EQ(p->IsoPath()[0], 0);
    WCHAR text[MAX_PATH];
    // With no module folder there is no language file to read, so the built-in text still comes
    // out.
    p->LoadLangString(u"IDS_CREATE_PE", u"Creating the WinPE ISO...", text);
    EXPECT_EQ(std::u16string(text), u"Creating the WinPE ISO...");
    p->Release();
}

}  // namespace
