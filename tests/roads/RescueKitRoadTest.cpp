// The rescue package a machine needs, through the loaded library as the
// GUI asks for it: CreateObject(47), the package chosen by slot 29 (forced
// by "winpe.ini"), the OS kind of slot 33 and the names slot 30 accepts,
// with the machine's version and processor taken from the machine facts;
// then a run that builds the rescue image with driver folders and puts it
// in place of the old one, the pre-OS entry taken down and put up again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "BootEngineControl.h"
#include "BootImageFormat.h"
#include "IUIEmergencyWinPE.h"
#include "Platform.h"
#include "QMResult.h"
#include "QuestionGui.h"
#include "RoadSupport.h"
#include "rescuekit/RescueKitControl.h"

namespace {

using road::ExportOf;
using road::Installed;

constexpr const char16_t* kArchKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

class RescueKitRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        const std::string bin = testing_support::BinFolder();
        maker_ = ExportOf<PFN_BootEngineControl>(bin, "PeMaker.so", "PeMakerControl")();
        kit_ = ExportOf<PFN_RescueKitControl>(bin, "rescuekit.so", "RescueKitControl")();
        ASSERT_NE(maker_, nullptr);
        ASSERT_NE(kit_, nullptr);
        // ExportOf does not close the modules it loads, so they outlive a test; the reset keeps
        // one test's recorded calls out of the next.
        maker_->Reset();
        kit_->Reset();
        std::filesystem::create_directories(host_.path() + "/bin");
        // This comes before the root is made. No file is written at the host path itself; what
        // counts is its folder, which holds winpe.ini and image.iso.
        SetHostExecutablePath(host_.path() + "/bin/conductor-host");
        // The unnamed stream is destroyed at the end of the statement, which closes the file
        // before the root is made.
        std::ofstream(host_.path() + "/bin/winpe.ini") << "[winpe]\nForceUseWinRescueKits=1\n";
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    }
    void TearDown() override {
        root_->Uninit();
        root_->Release();
        SetHostExecutablePath("");
        EXPECT_TRUE(Installed().canUnloadNow());
    }
    IUIEmergencyWinPE* Make() {
        void* out = nullptr;
        EXPECT_EQ(root_->CreateObject(IUIEmergencyWinPE::kTypeId, &out), 0u);
        return static_cast<IUIEmergencyWinPE*>(out);
    }

    testing_support::TempDir host_;
    ScopedMachineFacts facts_;
    ScopedRegistryFacts registry_;
    IBootEngineControl* maker_ = nullptr;
    IRescueKitControl* kit_ = nullptr;
    IConductor* root_ = nullptr;
};

TEST_F(RescueKitRoad, ThePackageFollowsTheVersionAndTheProcessor) {
    const struct {
        const char* label;
        DWORD gvMajor, gvMinor;
        bool bNt;
        DWORD ntMajor, ntMinor;
        WORD wArch;
        const char16_t* archText;
        // osKind is the object's own answer, peKind the second argument of the maker's slot 15,
        // and bitsFlag the second argument of rsk_is_exist_packet. 6.1 x86 expects 0, 35 and 1,
        // while 10.0 x64 expects 3, 36 and 0; ARM64 differs from x64 in peKind alone.
        DWORD osKind, peKind, bitsFlag;
        const char16_t* accepted;
        const char16_t* refused;
    } cases[] = {
        {"10.0 x64", 6, 2, true, 10, 0, PROCESSOR_ARCHITECTURE_AMD64, u"AMD64", 3, 36, 0,
         u"D:\\k\\pe4x64.zip", u"pe4x86.zip"},
        {"10.0 ARM64", 6, 2, true, 10, 0, PROCESSOR_ARCHITECTURE_ARM64, u"ARM64", 3, 37, 0,
         u"pe4arm64.zip", u"pe4x64.zip"},
        {"6.1 x86", 6, 1, true, 6, 1, PROCESSOR_ARCHITECTURE_INTEL, u"x86", 0, 35, 1,
         u"pe3x86.zip", u"pe3x64.zip"},
        {"6.2 without the true numbers", 6, 2, false, 0, 0, PROCESSOR_ARCHITECTURE_AMD64,
         u"AMD64", 3, 36, 0, u"pe4x64.zip", u"pe3x64.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OSVersionFacts os = GetMachineFacts().os;
        os.info.dwMajorVersion = c.gvMajor;
        os.info.dwMinorVersion = c.gvMinor;
        os.bNtVersionNumbers = c.bNt;
        os.dwNtMajor = c.ntMajor;
        os.dwNtMinor = c.ntMinor;
        os.wNativeArchitecture = c.wArch;
        SetOSVersionFacts(os);
        SetRegistryValueFact({HKEY_LOCAL_MACHINE, kArchKey, u"PROCESSOR_ARCHITECTURE", REG_SZ,
                              RegistryTextBytes(c.archText)});
        // Reset on every pass, because the size check below wants exactly one recorded call, and
        // before Make, so that calls made during creation would count too.
        maker_->Reset();
        kit_->Reset();
        IUIEmergencyWinPE* p = Make();
        ASSERT_NE(p, nullptr);
        DWORD out = 7;
        EXPECT_EQ(p->IsExistRescueKit(&out), 0u);
        EXPECT_EQ(out, 0u);  // no package is present
        EXPECT_EQ(p->GetOSKind(), c.osKind);
        const std::vector<RescueKitCall> calls = kit_->Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "rsk_is_exist_packet");
        EXPECT_EQ(calls[0].args, (std::vector<double>{double(c.osKind), double(c.bitsFlag)}));
        ASSERT_FALSE(maker_->Calls().empty());
        EXPECT_EQ(maker_->Calls().back().dwSlot, 15u);
        EXPECT_EQ(maker_->Calls().back().args, (std::vector<UINT64>{1, c.peKind}));
        // The first row passes a full path, so D:\k\pe4x64.zip is judged by its file name. A
        // refused name differs in the processor or in the digit after pe, and null is refused like
        // a wrong name.
        EXPECT_EQ(p->CheckPackageName(c.accepted), 1u);
        EXPECT_EQ(p->CheckPackageName(c.refused), 0u);
        EXPECT_EQ(p->CheckPackageName(nullptr), 0u);
        p->Release();
    }
}

TEST_F(RescueKitRoad, ARunBuildsTheImageWithItsDriversAndPlacesIt) {
    const std::string bin = host_.path() + "/bin";
    IBootEngineControl* boot =
        ExportOf<PFN_BootEngineControl>(testing_support::BinFolder(), "Boot.so", "BootControl")();
    ASSERT_NE(boot, nullptr);
    boot->Reset();
    // Set after the reset so that it stays in force: the run needs an entry that it can take down.
    boot->SetEntryUp(true);
    std::ofstream(bin + "/image.iso", std::ios::binary) << "an old image of another format";
    FakeClock clock;
    ScopedClock scoped(&clock);
    QuestionGui gui;
    // Current must point at gui before the run sends its first question, and is set back to null
    // before gui goes out of scope.
    QuestionGui::Current() = &gui;
    gui.onQuestion = [this](_QM_CONDUCTOR_MSG* m) { return root_->SetReplyCode1(m); };
    root_->SetSendMsgFunc(&QuestionGui::Send);

    IUIEmergencyWinPE* p = Make();
    ASSERT_NE(p, nullptr);
    DWORD exists = 0;
    EXPECT_EQ(p->IsExistRescueKit(&exists), 0u);
    p->AddDriverPath(1, u"D:\\Drivers\\net");
    p->AddDriverPath(0, u"D:\\Drivers\\disk");
    p->SetU32Option(1);
    _UI_WINPE_SETTINGS settings{};
    p->SetParameters(root_, &settings, nullptr, nullptr);
    p->SetExportMode(0);
    ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
    // Execute only starts the work. The event tells that the run is done and WaitForAllThreadExit
    // that no worker is left, so the files are read after both.
    ASSERT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
    p->WaitForAllThreadExit();
    std::ifstream in(bin + "/image.iso", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BootImageHeader h;
    ASSERT_TRUE(ReadBootImage(image, h)) << image;
    EXPECT_EQ(h.source, "package");
    EXPECT_EQ(h.dwKind, 36u);
    // The order is that of the AddDriverPath calls, not of their first arguments, which were 1 and
    // then 0.
    EXPECT_EQ(h.drivers, (std::vector<std::string>{"D:\\Drivers\\net", "D:\\Drivers\\disk"}));
    EXPECT_FALSE(std::filesystem::exists(bin + "/ImagePE.iso"));
    std::ifstream record(bin + "/winpe.ini");
    const std::string ini((std::istreambuf_iterator<char>(record)),
                          std::istreambuf_iterator<char>());
    // Both strings must be there: the run adds its record and keeps the setting that the fixture
    // wrote.
    EXPECT_NE(ini.find("record=2"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ForceUseWinRescueKits=1"), std::string::npos) << ini;
    // The entry went down before the image was replaced and is up on the new one.
    EXPECT_TRUE(boot->EntryUp());
    EXPECT_EQ(boot->EntryImage(), Utf8ToWide(LinuxToWindowsPath(bin + "/image.iso")));
    std::vector<DWORD> slots;
    for (const BootEngineCall& c : boot->Calls())
        if (c.dwSlot == 10 || c.dwSlot == 9) slots.push_back(c.dwSlot);
    // Slot 10 takes the entry down and slot 9 puts it up; comparing the whole list also fixes that
    // each is called once.
    EXPECT_EQ(slots, (std::vector<DWORD>{10, 9}));
    // The image stays now: slot 35 answers 0 once no driver mode asks for one.
    p->SetU32Option(0);
    // The option is back at 0, yet the expected answer is 1, because the record left by the run
    // still counts.
    DWORD rebuild = 7;
    EXPECT_EQ(p->IsRebuildNeeded(&rebuild), 0u);
    EXPECT_EQ(rebuild, 1u);  // the last build had drivers: record 2
    EXPECT_TRUE(p->IsIsoTypeThree());
    p->Release();
    QuestionGui::Current() = nullptr;
}

}  // namespace

namespace {

size_t CountOf(IBootEngineControl* c, DWORD dwSlot) {
    size_t n = 0;
    for (const BootEngineCall& call : c->Calls()) n += call.dwSlot == dwSlot;
    return n;
}

// The pre-OS wizard, CreateObject(52): the builder's interface answering 52;
// a run makes the image, then puts the pre-OS entry up on it and writes no
// medium even with export on; a failing entry step ends the run with its
// code and no success notice.
TEST_F(RescueKitRoad, ThePreOsWizardPutsTheEntryUpAndWritesNoMedium) {
    const std::string engines = testing_support::BinFolder();
    IBootEngineControl* boot = ExportOf<PFN_BootEngineControl>(engines, "Boot.so", "BootControl")();
    IBootEngineControl* driver =
        ExportOf<PFN_BootEngineControl>(engines, "BootDriver.so", "BootDriverControl")();
    ASSERT_NE(boot, nullptr);
    ASSERT_NE(driver, nullptr);
    FakeClock clock;
    ScopedClock scoped(&clock);
    QuestionGui gui;
    QuestionGui::Current() = &gui;
    // The handler copies each text into a string, and the list is read only after the run's
    // threads have ended.
    std::vector<std::u16string> notices;
    gui.onQuestion = [&](_QM_CONDUCTOR_MSG* m) {
        if (m->dwCommand == QM_WINPE_NOTICE)
            notices.push_back(reinterpret_cast<const _UI_PE_MESSAGE*>(m->u64Param1)->szText);
        return root_->SetReplyCode1(m);
    };
    root_->SetSendMsgFunc(&QuestionGui::Send);
    for (DWORD entryResult : {0u, 0x4E7u}) {
        SCOPED_TRACE(entryResult);
        // The first pass leaves the entry up, so the engine is reset before the failing pass; the
        // failure is scripted after the reset.
        boot->Reset();
        driver->Reset();
        if (entryResult) boot->SetResult(9, entryResult);
        notices.clear();
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(52, &out), 0u);
        auto* p = static_cast<IUIEmergencyWinPE*>(out);
        EXPECT_EQ(p->GetType(), 52u);
        _UI_WINPE_SETTINGS settings{};
        // A USB medium together with export mode 1 asks for a written medium, so the zero count of
        // slot 5 shows that this object passes it over.
        settings.cMedia = QM_WINPE_MEDIA_USB;
        p->SetParameters(root_, &settings, nullptr, nullptr);
        p->SetExportMode(1);
        // Execute answers 0 in both passes: a failing entry step comes later in the run and shows
        // in the notices and the entry state.
        ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
        ASSERT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
        p->WaitForAllThreadExit();
        p->Release();
        EXPECT_EQ(CountOf(driver, 5), 0u);
        const bool bDone = std::find(notices.begin(), notices.end(),
                                     u"Enable PreOS Successfully.") != notices.end();
        EXPECT_NE(std::find(notices.begin(), notices.end(), u"Enable PreOS..."), notices.end());
        EXPECT_EQ(bDone, entryResult == 0);
        EXPECT_EQ(boot->EntryUp(), entryResult == 0);
        if (!entryResult) {
            EXPECT_EQ(boot->EntryImage(),
                      Utf8ToWide(LinuxToWindowsPath(host_.path() + "/bin/image.iso")));
        }
    }
    QuestionGui::Current() = nullptr;
}

}  // namespace
