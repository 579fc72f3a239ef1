// The rescue image of the builder: whether "image.iso" can be kept, the
// maker's build with its one fallback to the package, the placing of the
// new image with the pre-OS entry, the probes and the driver and maker slots.
#include "BootImageFormat.h"
#include "CodeLog/CodeLogControl.h"
#include "WinPETestFixture.h"

namespace {

// A file that cannot be opened reads as an empty string, so a check on the content fails without
// an exception and Record() answers "missing".
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, because an output stream does not. The stream is a temporary,
// so the bytes are flushed and the file closed when the statement ends, before the builder looks
// at it.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets type and bits and leaves the other header fields at their defaults. The type decides by
// boot mode: the tests below keep type 3 on a UEFI machine and type 2 on a plain one, and treat
// type 1 as the Linux image.
std::string Image(DWORD type, DWORD bits) {
    BootImageHeader h;
    h.dwType = type;
    h.dwBits = bits;
    return MakeBootImage(h);
}

// Reduces the engine's call log to slot numbers in call order, so that a test can compare a whole
// sequence at once.
std::vector<DWORD> Slots(IBootEngineControl* c) {
    std::vector<DWORD> slots;
    for (const BootEngineCall& call : c->Calls()) slots.push_back(call.dwSlot);
    return slots;
}

// Keeps call order, so index 0 is the first call of that slot since the engine's log was last
// reset.
std::vector<BootEngineCall> CallsOf(IBootEngineControl* c, DWORD slot) {
    std::vector<BootEngineCall> out;
    for (const BootEngineCall& call : c->Calls())
        if (call.dwSlot == slot) out.push_back(call);
    return out;
}

bool LogHas(const std::string& text) {
    // The export is looked up once per process. If it is absent the answer is false, so an
    // expectation on a log line fails instead of crashing.
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    if (!fn) return false;
    for (const CodeLogLine& line : fn()->Lines())
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

class WinPEImageTest : public EmergencyWinPETest {
protected:
    std::string Install() const { return host_.path() + "/bin"; }
    std::string Iso() const { return Install() + "/image.iso"; }
    std::string Built() const { return Install() + "/ImagePE.iso"; }
    std::string RecordFile() const { return Install() + "/winpe.ini"; }
    void SetRecord(const std::string& value) {
        WriteAll(RecordFile(), "[winpe]\r\nrecord=" + value + "\r\n");
    }
    // Cuts out what stands between "record=" (7 characters) and the next CR or LF: "record=2\r\n"
    // gives "2". Without a line end the count passes the end of the text and substr stops there. A
    // missing file and a file without the key both give "missing".
    std::string Record() {
        std::string out;
        const std::string text = ReadAll(RecordFile());
        const size_t at = text.find("record=");
        if (at == std::string::npos) return "missing";
        return text.substr(at + 7, text.find_first_of("\r\n", at) - at - 7);
    }
    // A machine that does not boot in UEFI mode (the probe at construction).
    void NoUefi() { Engine("EFIBoot")->SetOut(10, 0, 0); }
    // Runs the builder's CreateIso inside a run with the settings' package mode.
    DWORD RunCreateIso(ScriptedWinPE* p, DWORD dwPackageMode = 2) {
        _UI_WINPE_SETTINGS settings{};
        settings.dwPackageMode = dwPackageMode;
        p->SetParameters(root_, &settings, nullptr, nullptr);
        // A value no test expects, so a task that never ran cannot pass for a success.
        DWORD r = 0xFFFFFFFF;
        // The lambda writes to a local by reference. That holds because RunToEnd returns after the
        // worker has ended; a later run of the same builder has to set its task anew.
        p->task = [&](ScriptedWinPE& self) { return r = self.CreateIso(); };
        // This 0 is the answer of Execute, which says that the run was started. The result of
        // CreateIso travels through r, so failing builds pass here as well.
        EXPECT_EQ(RunToEnd(p), 0u);
        return r;
    }
    std::vector<std::u16string> NoticeTexts() {
        std::vector<std::u16string> texts;
        for (const _UI_PE_MESSAGE& m : Notices()) texts.emplace_back(m.szText);
        return texts;
    }
    BootImageHeader IsoHeader() {
        BootImageHeader h;
        // A failed read prints the raw bytes and lets the test go on with whatever the header
        // holds, so the expectations after it may fail too.
        EXPECT_TRUE(ReadBootImage(ReadAll(Iso()), h)) << ReadAll(Iso());
        return h;
    }
};

// An image is kept when the record is 1 and the image fits the machine. A UEFI machine wants type
// 3 with 64 bits. A plain one wants type 2, with 32 bits normally and 64 bits once
// CheckIsoImage(1) has asked for a match. Any other record decides for a rebuild before the image
// is opened, which the last column shows. A missing or unreadable image also means a rebuild, and
// the call itself still returns 0.
TEST_F(WinPEImageTest, RebuildDecisionTable) {
    const struct {
        const char* label;
        bool bUefi;
        const char* record;  // null: no build record
        const char* image;   // null: no image file
        DWORD type, bits;
        bool bMatch;
        DWORD rebuild;
        bool bOpened;  // the image was looked at
    } cases[] = {
        {"no winpe.ini", true, nullptr, "", 3, 64, false, 1, false},
        {"record 0", true, "0", "", 3, 64, false, 1, false},
        {"record 2", true, "2", "", 3, 64, false, 1, false},
        {"record no number", true, "abc", "", 3, 64, false, 1, false},
        {"no image file", true, "1", nullptr, 0, 0, false, 1, true},
        {"type 0", false, "1", "", 0, 32, false, 1, true},
        {"type 1", false, "1", "", 1, 32, false, 1, true},
        {"plain, type 2 of 32 bits", false, "1", "", 2, 32, false, 0, true},
        {"plain, type 2 of 64 bits", false, "1", "", 2, 64, false, 1, true},
        {"plain, match, equal bits", false, "1", "", 2, 64, true, 0, true},
        {"plain, match, other bits", false, "1", "", 2, 32, true, 1, true},
        {"UEFI, type 3, equal bits", true, "1", "", 3, 64, false, 0, true},
        {"UEFI, type 3, other bits", true, "1", "", 3, 32, false, 1, true},
        {"UEFI, type 2", true, "1", "", 2, 64, false, 1, true},
        {"UEFI, match, type 2", true, "1", "", 2, 64, true, 1, true},
        {"image empty", true, "1", "empty", 0, 0, false, 1, true},
        {"image cut short", true, "1", "short", 0, 0, false, 1, true},
        {"image of another format", true, "1", "other", 0, 0, false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Engine state, record and image are cleared for each row, so that no row depends on the
        // one before. Removing a file that is not there is no error.
        for (const char* m : {"Boot", "EFIBoot", "PeMaker"}) Engine(m)->Reset();
        std::filesystem::remove(RecordFile());
        std::filesystem::remove(Iso());
        if (c.record) SetRecord(c.record);
        if (c.image) {
            // The image column picks the bytes: "" writes the whole image, "short" drops its last
            // 8 bytes, "empty" writes none and "other" writes a foreign signature. Null leaves the
            // file out.
            const std::string kind = c.image;
            const std::string full = Image(c.type, c.bits);
            WriteAll(Iso(), kind == "empty"   ? std::string()
                            : kind == "short" ? full.substr(0, full.size() - 8)
                            : kind == "other" ? std::string("\177ELF other bytes")
                                              : full);
        }
        // Has to come before Make(), since the builder asks for the boot mode while it is
        // constructed.
        if (!c.bUefi) NoUefi();
        ScriptedWinPE* p = Make();
        if (c.bMatch) p->CheckIsoImage(1);
        // Drops the calls that construction and CheckIsoImage made, so that the slot 4 count below
        // belongs to IsRebuildNeeded alone.
        Engine("Boot")->Reset();
        // 7 is neither answer, so an output that was not written shows up.
        DWORD rebuild = 7;
        EXPECT_EQ(p->IsRebuildNeeded(&rebuild), 0u);
        EXPECT_EQ(rebuild, c.rebuild);
        EXPECT_EQ(CountSlot(Engine("Boot"), 4) != 0, c.bOpened);
        p->Release();
    }
}

// The image here is one that the table keeps (type 3, 64 bits), so the answer changes through the
// engine or the architecture and not through the file. Without the Boot engine the decision falls
// to a rebuild with result 0, while GetIsoInfo reports 0xA.
TEST_F(WinPEImageTest, RebuildDecisionWithoutBootEngineOrNativeBits) {
    SetRecord("1");
    WriteAll(Iso(), Image(3, 64));
    Engine("Boot")->SetAbsent(true);
    ScriptedWinPE* p = Make();
    DWORD rebuild = 7;
    EXPECT_EQ(p->IsRebuildNeeded(&rebuild), 0u);
    EXPECT_EQ(rebuild, 1u);
    EXPECT_FALSE(p->IsIsoTypeThree());
    DWORD type = 0, bits = 0;
    EXPECT_EQ(QMErrorNumber(p->GetIsoInfo(&type, &bits)), 0xAu);
    p->Release();
    Engine("Boot")->SetAbsent(false);

    p = Make();
    // Checked with the engine back and before the architecture changes, which proves that the same
    // file is readable.
    EXPECT_TRUE(p->IsIsoTypeThree());
    OSVersionFacts os = GetMachineFacts().os;
    os.wNativeArchitecture = 5;
    SetOSVersionFacts(os);
    rebuild = 7;
    EXPECT_EQ(QMErrorNumber(p->IsRebuildNeeded(&rebuild)), QMERR_UNKNOWN_ARCHITECTURE);
    // On an error the caller's variable keeps its value, so a caller has to look at the result
    // before the answer.
    EXPECT_EQ(rebuild, 7u);
    EXPECT_EQ(QMErrorNumber(p->IsRebuildNeeded(nullptr)), QMERR_BAD_ARGUMENT);
    p->Release();
}

TEST_F(WinPEImageTest, AnImageThatStaysIsAnnouncedPausedAndAt70) {
    SetRecord("1");
    WriteAll(Iso(), Image(3, 64));
    ScriptedWinPE* p = Make();
    UINT64 slept = 0;
    _UI_WINPE_SETTINGS settings{};
    p->SetParameters(root_, &settings, nullptr, nullptr);
    DWORD r = 0xFFFFFFFF;
    p->task = [&](ScriptedWinPE& self) {
        // The total is taken inside the task, just around CreateIso, so that sleeps from other
        // parts of the run are not counted. The clock is fake and the 5000 ms cost no real time.
        const UINT64 before = clock_.TotalSlept();
        r = self.CreateIso();
        slept = clock_.TotalSlept() - before;
        return r;
    };
    ASSERT_EQ(RunToEnd(p), 0u);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(slept, 5000u);
    EXPECT_EQ(p->Percent(), 70u);
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(std::u16string(Notices()[0].szText), u"Creating the WinPE ISO...");
    EXPECT_EQ(Notices()[0].dwFlags, 2u);
    // No maker call: the percent reaches 70, the end of the build's range, without a build.
    EXPECT_EQ(CountSlot(Engine("PeMaker"), 11), 0u);
    // With the wait for the progress reader the notice carries no flag; a
    // refused notice ends the step with the GUI's answer.
    notices_.clear();
    p->SetWaitProgressReader(1);
    // The GUI now refuses every message. The image on disk is still good, so the cancel can come
    // from the notice alone.
    answerNo_ = true;
    p->task = [&](ScriptedWinPE& self) { return r = self.CreateIso(); };
    // Started directly instead of through RunToEnd, because the loop below has to keep reading
    // progress until the done event is set.
    ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
    while (WaitForSingleObject(p->GetDoneEvent(), 0) != WAIT_OBJECT_0) Poll(p);
    p->WaitForAllThreadExit();
    EXPECT_EQ(QMErrorNumber(r), QMERR_REPLY_CANCEL);
    ASSERT_FALSE(Notices().empty());
    EXPECT_EQ(Notices()[0].dwFlags, 0u);
    p->Release();
}

// Follows one package build from source to placed image. The source folder gives kind 36, the
// forced setting selects the package, and the drivers end up in the image header. The record goes
// from 0 during the build to 2 after it, and 2 makes the next run build again, as the decision
// table shows.
TEST_F(WinPEImageTest, APackageBuildWithDriversPlacesTheImageAndKeepsTheRecord) {
    WriteAll(Install() + "/WinPESource/36/sources", "abc");
    std::ofstream(RecordFile()) << "[winpe]\nForceUseWinRescueKits=1\n";
    // A leftover under the maker's output name must not be taken for the result. The header checks
    // below prove that the placed image comes from this build.
    WriteAll(Built(), "an old build left behind");
    ScriptedWinPE* p = Make();
    DWORD exists = 0;
    // Has to run before the two checks after it: this call finds the source folder and settles
    // whether a package is used and of which kind.
    ASSERT_EQ(p->IsExistRescueKit(&exists), 0u);
    ASSERT_TRUE(p->UsesPackage());
    ASSERT_EQ(p->PeKind(), 36u);
    p->AddDriverPath(0, u"D:\\Drivers\\net");
    p->AddDriverPath(0, u"D:\\Drivers\\disk");
    // Adding paths is not enough; this option switches the driver mode on, and the build below
    // then takes the paths along.
    p->SetU32Option(1);
    EXPECT_TRUE(p->HasDriverMode());
    // The build blocks: the record and the percent while it runs.
    Engine("PeMaker")->SetBuildPercents({10});
    Engine("PeMaker")->SetExecuteBlocks(true);
    _UI_WINPE_SETTINGS settings{};
    settings.dwPackageMode = 2;
    p->SetParameters(root_, &settings, nullptr, nullptr);
    DWORD r = 0xFFFFFFFF;
    p->task = [&](ScriptedWinPE& self) { return r = self.CreateIso(); };
    ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
    // Waits up to 30 s (3000 times 10 ms) for the maker's build call, so that the record and the
    // percent are read while the build is held.
    for (int i = 0; i < 3000 && CountSlot(Engine("PeMaker"), 11) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The maker reported 10 and the builder shows 20, the lower end of the build's range.
    EXPECT_EQ(Poll(p).dwPercent, 20u);
    // The record is 0 before the build has finished. If the process ended here, the next run would
    // see 0 and rebuild instead of trusting a half-written image.
    EXPECT_EQ(Record(), "0");
    Engine("PeMaker")->SetExecuteBlocks(false);
    ASSERT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
    p->WaitForAllThreadExit();
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(Record(), "2");
    EXPECT_EQ(p->Percent(), 70u);
    // The new image is moved, not copied, so the maker's output name is free again.
    EXPECT_FALSE(std::filesystem::exists(Built()));
    BootImageHeader h = IsoHeader();
    EXPECT_EQ(h.source, "package");
    EXPECT_EQ(h.dwKind, 36u);
    EXPECT_EQ(h.drivers, (std::vector<std::string>{"D:\\Drivers\\net", "D:\\Drivers\\disk"}));
    // A 64-bit build on a UEFI machine takes the Windows folder along.
    EXPECT_EQ(h.windows, "C:\\Windows");
    const std::vector<BootEngineCall> builds = CallsOf(Engine("PeMaker"), 11);
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].text, u"ImagePE.iso");
    // The fourth argument is the builder's own address, compared as its base class because that
    // class makes the call.
    EXPECT_EQ(builds[0].args[3], reinterpret_cast<uintptr_t>(static_cast<CUIEmergencyWinPE*>(p)));
    // The build record keeps its other keys.
    EXPECT_NE(ReadAll(RecordFile()).find("ForceUseWinRescueKits=1"), std::string::npos);

    // Without drivers now: record 2 asks for a rebuild, which records 1.
    EXPECT_EQ(p->SetDriverMode(0, {}), 0u);
    EXPECT_EQ(RunCreateIso(p), 0u);
    EXPECT_EQ(Record(), "1");
    EXPECT_TRUE(IsoHeader().drivers.empty());
    // The engine was not reset between the two runs, so both builds are counted.
    EXPECT_EQ(CountSlot(Engine("PeMaker"), 11), 2u);
    p->Release();
}

// Below 20 the percent shows 20 and above 70 it shows 70, so 45 passes unchanged. 0xFFFFFFFF must
// show 70: compared as a signed number it would be -1 and show 20.
TEST_F(WinPEImageTest, MakerProgressIsHeldBetween20And70) {
    ScriptedWinPE* p = Make();
    const struct {
        DWORD in, shown;
    } cases[] = {{0, 20}, {10, 20}, {20, 20}, {45, 45}, {70, 70}, {90, 70}, {0xFFFFFFFF, 70}};
    for (const auto& c : cases) {
        CUIEmergencyWinPE::OnPeMakerProgress(p, c.in);
        EXPECT_EQ(p->Percent(), c.shown) << c.in;
    }
    // The callback has to bear a null context; the percent stays where the last row left it.
    CUIEmergencyWinPE::OnPeMakerProgress(nullptr, 50);
    EXPECT_EQ(p->Percent(), 70u);
    p->Release();
}

TEST_F(WinPEImageTest, TheWindowsFolderAndTheLinuxImage) {
    // The Windows folder cannot be read: nothing is built.
    SetWindowsDirectoryFact(u"");
    ScriptedWinPE* p = Make();
    EXPECT_EQ(QMErrorNumber(RunCreateIso(p)), 0x912u);
    // The folder is read before the maker is called, so the failure leaves neither an image nor a
    // record behind.
    EXPECT_EQ(CountSlot(Engine("PeMaker"), 11), 0u);
    EXPECT_FALSE(std::filesystem::exists(Iso()));
    EXPECT_EQ(Record(), "missing");
    p->Release();
    // Put back before the next builder is made, because the runs below need a readable folder.
    SetWindowsDirectoryFact(u"C:\\Windows");

    // The maker's bits for a UEFI build decide: 32 bits go without the folder.
    Engine("PeMaker")->SetOut(9, 1, 32);
    p = Make();
    EXPECT_EQ(RunCreateIso(p), 0u);
    EXPECT_EQ(IsoHeader().windows, "none");
    EXPECT_EQ(IsoHeader().dwBits, 32u);
    p->Release();

    // An image of another kind is kept aside before the new one replaces it.
    const std::string linuxImage = Image(1, 64);
    WriteAll(Iso(), linuxImage);
    p = Make();
    EXPECT_EQ(RunCreateIso(p), 0u);
    // The copy must match byte for byte. It is the one left, since image.iso now holds the type 3
    // build.
    EXPECT_EQ(ReadAll(Install() + "/imageLinux.iso"), linuxImage);
    EXPECT_EQ(IsoHeader().dwType, 3u);
    p->Release();
}

TEST_F(WinPEImageTest, APlainBuildTakesTheWindowsFolderOnlyToMatch64Bits) {
    NoUefi();
    ScriptedWinPE* p = Make();
    EXPECT_EQ(RunCreateIso(p), 0u);
    EXPECT_EQ(IsoHeader().windows, "none");
    // On a plain machine slot 9 is not asked, so the maker's bits for a UEFI build play no part
    // here.
    EXPECT_TRUE(CallsOf(Engine("PeMaker"), 9).empty());
    // The first run left a record behind. Without the file the second run has to build again,
    // whatever image is on disk.
    std::filesystem::remove(RecordFile());
    p->CheckIsoImage(1);
    EXPECT_EQ(RunCreateIso(p), 0u);
    EXPECT_EQ(IsoHeader().windows, "C:\\Windows");
    p->Release();
}

// The maker fails every build with 5, so the second attempt fails too and the build count shows
// that there is no third. With neither this system's tools nor a package the user is asked first,
// and a no ends the run after one build. If a source is at hand, the same text goes out as a plain
// notice and the second build follows.
TEST_F(WinPEImageTest, ALocalBuildFailingFallsBackToThePackageOnce) {
    const std::u16string kGrabFail =
        u"Grab WinPE from local failed, retry to create it with RescueKits.";
    const struct {
        const char* label;
        bool bToolsReady;  // this system's tools: the fallback finds a source
        bool bPackage;     // a package of this machine is present
        bool bAnswerNo;
        DWORD result;  // error number
        size_t builds;
        DWORD code;  // how the text went: 31 question, 4110 notice
    } cases[] = {
        {"no package, answered no", false, false, true, QMERR_REPLY_CANCEL, 1, QM_WINPE_QUESTION},
        {"no package, answered yes", false, false, false, 5, 2, QM_WINPE_QUESTION},
        {"this system's sources", true, false, false, 5, 2, QM_WINPE_NOTICE},
        {"a package present", false, true, false, 5, 2, QM_WINPE_NOTICE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* m : {"Boot", "EFIBoot", "PeMaker"}) Engine(m)->Reset();
        RescueKit()->Reset();
        {
            // The lists are cleared together under the lock, so that texts and codes stay paired
            // by index for the next row.
            std::lock_guard<std::mutex> g(noticeLock_);
            notices_.clear();
            noticeCodes_.clear();
        }
        if (!c.bToolsReady) Engine("PeMaker")->SetResult(7, 5);
        // The package file is not removed between rows, so this row has to stay the last one; a
        // row after it would find the package too.
        if (c.bPackage)
            WriteAll(Install() + "/RescueKits/pe4x64.zip",
                     MakeRescuePackage("pe4x64.zip", 36, "abc"));
        Engine("PeMaker")->SetResult(11, 5);
        answerNoToQuestions_ = c.bAnswerNo;
        ScriptedWinPE* p = Make();
        ASSERT_TRUE(p->CanGrabLocal());
        EXPECT_EQ(QMErrorNumber(RunCreateIso(p, 0)), c.result);
        EXPECT_EQ(CountSlot(Engine("PeMaker"), 11), c.builds);
        // The failure switches the local grab off for this builder, also when the user declined,
        // so a later build would not try it again.
        EXPECT_FALSE(p->CanGrabLocal());
        const std::vector<std::u16string> texts = NoticeTexts();
        const std::vector<DWORD> codes = NoticeCodes();
        size_t asked = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            // Other notices, such as the one that announces the build, share the list. The text
            // picks the fallback's entry, and the same index gives its code.
            if (texts[i] != kGrabFail) continue;
            ++asked;
            EXPECT_EQ(codes[i], c.code);
            EXPECT_EQ(Notices()[i].dwFlags, 0u);
        }
        EXPECT_EQ(asked, 1u);
        if (c.bAnswerNo) {
            EXPECT_TRUE(LogHas("User Cancel Operation"));
        }
        // The run's package step, and on a yes one more before the second build.
        size_t downloads = 0;
        for (const RescueKitCall& call : RescueKit()->Calls())
            downloads += call.name == "rsk_download_packet";
        // Two downloads are expected for a question answered with yes; the other three rows stay
        // at one.
        EXPECT_EQ(downloads, c.code == QM_WINPE_QUESTION && !c.bAnswerNo ? 2u : 1u);
        EXPECT_FALSE(std::filesystem::exists(Iso()));
        p->Release();
    }
    answerNoToQuestions_ = false;
}

// Once the local grab is out there is no fallback, so a failure comes back after one build. For
// tool kinds 19 to 22 the maker's code turns into 0x1F, except that 0x591 on a plain machine is
// passed on. Kind 23 and no kind at all leave the code as it is.
TEST_F(WinPEImageTest, AFailedBuildWithoutTheLocalGrabKeepsOrMapsTheMakerCode) {
    const struct {
        const char* label;
        bool bUefi;
        DWORD toolKind;  // 0: not special
        DWORD makerCode;
        DWORD result;
    } cases[] = {
        {"not special", true, 0, 0x1234, 0x1234},
        {"kind 20", true, 20, 5, 0x1F},
        {"kind 22, 0x591 in the UEFI form", true, 22, 0x591, 0x1F},
        {"kind 19, 0x591 in the plain form", false, 19, 0x591, 0x591},
        {"kind 21, other code in the plain form", false, 21, 7, 0x1F},
        {"kind 23 is not special", false, 23, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* m : {"Boot", "EFIBoot", "PeMaker"}) Engine(m)->Reset();
        // Takes the local grab away; otherwise the failure would start the fallback and a second
        // build.
        Engine("PeMaker")->SetOut(10, 0, 0);
        Engine("PeMaker")->SetResult(11, c.makerCode);
        if (c.toolKind) Engine("PeMaker")->SetOut(8, 0, c.toolKind);
        if (!c.bUefi) NoUefi();
        ScriptedWinPE* p = Make();
        ASSERT_FALSE(p->CanGrabLocal());
        const DWORD r = RunCreateIso(p);
        // 0x1234 lies above 0xFFF and is compared as the whole return value; the smaller codes are
        // compared by their error number.
        EXPECT_EQ(c.result > 0xFFF ? r : QMErrorNumber(r), c.result);
        EXPECT_EQ(CountSlot(Engine("PeMaker"), 11), 1u);
        // A failed build leaves no record behind, so the next decision is a rebuild.
        EXPECT_EQ(Record(), "missing");
        p->Release();
    }
}

// The entry has to be down while the file is exchanged and up again afterwards, whether or not a
// new image came. Slot 11 asks for the flag, 10 takes the entry down, 4 opens the image at its
// final path, 8 reads two values from it and 9 puts the entry up with them.
TEST_F(WinPEImageTest, PlacingTheImageTakesTheEntryDownAndPutsItUpAgain) {
    const std::string oldImage = Image(2, 64);
    for (int bMoveFails = 0; bMoveFails < 2; ++bMoveFails) {
        SCOPED_TRACE(bMoveFails);
        Engine("Boot")->Reset();
        WriteAll(Iso(), oldImage);
        // Round 0 moves this file away, so round 1 finds no new image and the placing fails.
        if (!bMoveFails) WriteAll(Built(), Image(3, 64));
        ScriptedWinPE* p = Make();
        // Clears the calls made during construction. The entry state and the outputs are set after
        // it, so that they are in force for PlaceIso.
        Engine("Boot")->Reset();
        Engine("Boot")->SetEntryUp(true);
        Engine("Boot")->SetOut(8, 0, 11);
        Engine("Boot")->SetOut(8, 1, 12);
        const DWORD r = p->PlaceIso();
        EXPECT_EQ(Slots(Engine("Boot")), (std::vector<DWORD>{11, 10, 5, 4, 8, 9}));
        EXPECT_EQ(CallsOf(Engine("Boot"), 10)[0].args,
                  (std::vector<UINT64>{0xFFFFFFFF, 0xFFFFFFFF, 0}));
        // 11 and 12 are the outputs given to slot 8 above; finding them here proves that the entry
        // is built from the image just read.
        EXPECT_EQ(CallsOf(Engine("Boot"), 9)[0].args, (std::vector<UINT64>{11, 12, 0, 0, 2}));
        EXPECT_EQ(CallsOf(Engine("Boot"), 4)[0].text, std::u16string(p->IsoPath()));
        EXPECT_TRUE(Engine("Boot")->EntryUp());
        if (bMoveFails) {
            // No new image: the old one stays, and the entry is up on it again.
            EXPECT_EQ(QMErrorNumber(r), QMERR_ISO_NOT_PLACED);
            EXPECT_EQ(ReadAll(Iso()), oldImage);
        } else {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(IsoHeader().dwType, 3u);
            EXPECT_FALSE(std::filesystem::exists(Built()));
        }
        p->Release();
    }
    // Without the flag the Boot engine is only asked for it.
    Engine("Boot")->Reset();
    WriteAll(Built(), Image(3, 64));
    ScriptedWinPE* p = Make();
    Engine("Boot")->Reset();
    EXPECT_EQ(p->PlaceIso(), 0u);
    // With no entry up there is nothing to take down, and the image is moved without any further
    // call.
    EXPECT_EQ(Slots(Engine("Boot")), (std::vector<DWORD>{11}));
    // A flag that cannot be read counts as none, also after a placing with it.
    WriteAll(Built(), Image(3, 64));
    Engine("Boot")->SetEntryUp(true);
    EXPECT_EQ(p->PlaceIso(), 0u);
    EXPECT_EQ(CountSlot(Engine("Boot"), 9), 1u);
    WriteAll(Built(), Image(3, 64));
    Engine("Boot")->SetResult(11, 5);
    EXPECT_EQ(p->PlaceIso(), 0u);
    // The counts run on since the last reset. They stay at 1 although the entry is still up,
    // because a failed flag query ends the handling of the entry but not the placing.
    EXPECT_EQ(CountSlot(Engine("Boot"), 9), 1u);
    EXPECT_EQ(CountSlot(Engine("Boot"), 10), 1u);
    p->Release();
}

// An image that would need a rebuild is deleted and its boot entry taken down with it, so that no
// entry points to a missing file. Type 1 stays even without a record, where the decision table
// asks for a rebuild. No row starts a build.
TEST_F(WinPEImageTest, CheckIsoImageDropsAnUnusableImageButNeverALinuxOne) {
    const struct {
        const char* label;
        const char* record;
        DWORD type;
        bool bKept;
        bool bEntryDown;
    } cases[] = {
        {"rebuild needed", nullptr, 3, false, true},
        {"type 1", nullptr, 1, true, false},
        {"kept", "1", 3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Engine("Boot")->Reset();
        std::filesystem::remove(RecordFile());
        if (c.record) SetRecord(c.record);
        WriteAll(Iso(), Image(c.type, 64));
        ScriptedWinPE* p = Make();
        // Set after Make(), so that the check itself and not the construction meets the entry.
        Engine("Boot")->SetEntryUp(true);
        p->CheckIsoImage(0);
        EXPECT_EQ(std::filesystem::exists(Iso()), c.bKept);
        EXPECT_EQ(Engine("Boot")->EntryUp(), !c.bEntryDown);
        EXPECT_EQ(CountSlot(Engine("PeMaker"), 11), 0u);
        p->Release();
    }
}

// A plain machine can grab its own 64-bit WinPE only while a match is asked for, and
// CheckIsoImage(0) takes that back. The second half pins what the forwarded maker slots return
// with the engine present and absent.
TEST_F(WinPEImageTest, GrabbingA64BitWinPEAndTheMakerSlots) {
    NoUefi();
    Engine("PeMaker")->SetOut(10, 1, 64);
    ScriptedWinPE* p = Make();
    EXPECT_FALSE(p->CanGrabLocal());
    p->CheckIsoImage(1);
    EXPECT_TRUE(p->CanGrabLocal());
    EXPECT_EQ(p->MatchBitness(), 1u);
    p->CheckIsoImage(0);
    EXPECT_FALSE(p->CanGrabLocal());

    Engine("PeMaker")->SetResult(12, 0x77);
    // The maker's code comes back unchanged, while the builder's own errors below are read through
    // QMErrorNumber.
    EXPECT_EQ(p->ForwardMakerOp12(), 0x77u);
    p->ForwardMakerOp13();
    EXPECT_EQ(CountSlot(Engine("PeMaker"), 13), 1u);
    EXPECT_EQ(p->ForwardMakerOp14(1, 2, 3), 0u);
    EXPECT_EQ(CallsOf(Engine("PeMaker"), 14)[0].args, (std::vector<UINT64>{1, 2, 3}));
    // A zero first argument is refused with 9, the same number that an absent maker gives for this
    // slot.
    EXPECT_EQ(QMErrorNumber(p->ForwardMakerOp14(0, 2, 3)), 9u);
    p->Release();

    Engine("PeMaker")->SetAbsent(true);
    p = Make();
    EXPECT_EQ(QMErrorNumber(p->ForwardMakerOp12()), 0xAu);
    EXPECT_EQ(QMErrorNumber(p->ForwardMakerOp14(1, 2, 3)), 9u);
    // This slot has no result to report with, so without the maker it simply has to return.
    p->ForwardMakerOp13();
    DWORD special = 0;
    EXPECT_EQ(QMErrorNumber(p->IsSpecialToolKind(&special)), 0xAu);
    EXPECT_EQ(QMErrorNumber(p->QueryGrabLocal(&special)), 0xAu);
    _UI_WINPE_SETTINGS settings{};
    p->SetParameters(root_, &settings, nullptr, nullptr);
    OSVERSIONINFOW version{};
    EXPECT_EQ(QMErrorNumber(p->MakeWinPEIso(version, 64)), 9u);
    p->Release();
    Engine("PeMaker")->SetAbsent(false);
}

// Null, empty and overlong paths are dropped without an error. The limit is MAX_PATH with its
// terminator: 260 characters are refused and 259 still fit. Slot order is kept in the list.
TEST_F(WinPEImageTest, DriverPathsThatAreNoFolderAreNotAdded) {
    ScriptedWinPE* p = Make();
    const std::u16string longPath(MAX_PATH, u'd');
    const std::u16string longest(MAX_PATH - 1, u'e');
    p->AddDriverPath(0, nullptr);
    p->AddDriverPath(0, u"");
    p->AddDriverPath(0, longPath.c_str());
    p->AddDriverPath(0, u"D:\\a");
    p->AddDriverPath(0, longest.c_str());
    EXPECT_EQ(p->DriverPaths(), (std::vector<std::u16string>{u"D:\\a", longest}));
    // A first argument of 1 empties the list before the path is looked at, so a null path with it
    // is a plain clear.
    p->AddDriverPath(1, nullptr);
    EXPECT_TRUE(p->DriverPaths().empty());
    p->AddDriverPath(1, u"D:\\b");
    EXPECT_EQ(p->DriverPaths(), (std::vector<std::u16string>{u"D:\\b"}));
    // Replaces the whole list and filters it by the same rules. The explicit length 6 keeps the
    // embedded null in the last string, which is dropped too; the call still returns 0.
    EXPECT_EQ(p->SetDriverMode(3, {u"", longPath, u"D:\\c", std::u16string(u"D:\\x\0y", 6)}), 0u);
    EXPECT_EQ(p->DriverMode(), 3u);
    EXPECT_EQ(p->DriverPaths(), (std::vector<std::u16string>{u"D:\\c"}));
    p->SetU32Option(0);
    EXPECT_FALSE(p->HasDriverMode());
    // Switching the mode off keeps the paths, so switching it on again needs no new list.
    EXPECT_EQ(p->DriverPaths(), (std::vector<std::u16string>{u"D:\\c"}));
    p->Release();
}

// Slots 40 and 44 change the list while a build copies it: the copy is
// whole, and the tools find no race.
TEST_F(WinPEImageTest, DriverSlotsDuringABuild) {
    SetRecord("1");
    ScriptedWinPE* p = Make();
    p->SetU32Option(1);
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Every seventh round passes 1 and clears the list, so it stays short and keeps
            // changing between empty and filled while a build copies it.
            p->AddDriverPath(i % 7 == 0, u"D:\\Drivers\\one");
            if (i % 5 == 0) p->SetDriverMode(1, {u"D:\\Drivers\\a", u"D:\\Drivers\\b"});
            p->HasDriverMode();
        }
    });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RunCreateIso(p), 0u);
    // The thread uses the builder, so it has to be stopped and joined before the release below.
    stop.store(true);
    gui.join();
    // Which paths the last build caught is open, and there may be none. What counts is that each
    // one is whole and starts with the common folder.
    for (const std::string& d : IsoHeader().drivers)
        EXPECT_EQ(d.rfind("D:\\Drivers\\", 0), 0u) << d;
    p->Release();
}

}  // namespace
