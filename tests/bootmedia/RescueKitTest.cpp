// The rescue-package members of the builder: the choice of slot 29, the
// package step (download, package file on a share), the download progress,
// and the share connection with its walk up the path.
#include <cmath>
#include <limits>

#include "CodeLog/CodeLogControl.h"
#include "WinPETestFixture.h"
#include "bootmedia/NetDiskConn.h"

namespace {

// The export is looked up once, when the static is first reached, and later calls only run the
// function found. A failed lookup gives null here, so a test that uses the result directly counts
// on the export being there.
ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

// Keeps the names in call order, so a test can compare the whole list at once and notice an extra
// call as well as a wrong order.
std::vector<std::string> KitCallNames() {
    std::vector<std::string> names;
    for (const RescueKitCall& c : RescueKit()->Calls()) names.push_back(c.name);
    return names;
}

// The parent folders come first because an output stream does not create them and would fail
// without a word. The stream is a temporary, so the file is closed and complete when this returns.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

OSVERSIONINFOW Version(DWORD major, DWORD minor) {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    return v;
}

// Adds no terminator of its own. A shorter text is ended by the zeros written first, while a text
// as long as the field fills it to the last byte and leaves it unterminated, which one test below
// uses on purpose.
void SetPath(_UI_WINPE_SETTINGS& s, const std::string& path) {
    std::memset(s.szPackagePath, 0, sizeof s.szPackagePath);
    std::memcpy(s.szPackagePath, path.data(), std::min(path.size(), sizeof s.szPackagePath));
}

// The copy is not bounded, so both texts must be shorter than their fields. The zeroed structure
// then supplies the terminators.
_UI_NET_ACCOUNT Account(const std::u16string& user, const std::u16string& password) {
    _UI_NET_ACCOUNT a{};
    std::memcpy(a.szUserName, user.data(), user.size() * sizeof(WCHAR));
    std::memcpy(a.szPassword, password.data(), password.size() * sizeof(WCHAR));
    return a;
}

// Returned by value, so a list taken here does not change when the network facts are set again.
std::vector<NetConnectionCall> NetCalls() {
    return GetNetShareFacts().calls;
}

// The builder looks for packages and unpacked sources under Install(), while share_ is a separate
// folder that plays the remote side of a share. Tests script the engine, the kit module and the
// network first, then let Prepare() run the package step and look at the recorded calls.
class RescueKitTest : public EmergencyWinPETest {
protected:
    std::string Install() const { return host_.path() + "/bin"; }
    std::string KitFile(const std::string& name) const { return Install() + "/RescueKits/" + name; }
    // The package kind is itself a folder name: kind 36 gives WinPESource/36/sources.
    std::string Sources(DWORD kind) const {
        return Install() + "/WinPESource/" + std::to_string(kind) + "/sources";
    }
    // The package is chosen by slot 29: the maker's tools are not usable.
    void RefuseLocalTools() {
        Engine("PeMaker")->SetResult(7, 5);
        Engine("PeMaker")->SetOut(10, 0, 0);
    }
    // Runs the package step inside a run, with these settings and account.
    DWORD Prepare(ScriptedWinPE* p, const _UI_WINPE_SETTINGS& settings,
                  const _UI_NET_ACCOUNT* pAccount, OSVERSIONINFOW version = Version(10, 0),
                  DWORD bits = 64, bool bCancel = false) {
        p->SetParameters(root_, &settings, nullptr, pAccount);
        // A value no test expects, so a task that never ran cannot be taken for a success of 0.
        DWORD r = 0xFFFFFFFF;
        // The lambda holds references to this function's locals, so it may run only until
        // RunToEnd() returns. The run itself is expected to give 0 even when the step fails, which
        // is why the step's own code leaves through r.
        p->task = [&](ScriptedWinPE& self) {
            // The cancel is set inside the run and ahead of the step, so the step starts with the
            // request already pending.
            if (bCancel) self.SetCancelled();
            r = self.PrepareRescueKit(version, bits);
            return r;
        };
        EXPECT_EQ(RunToEnd(p), 0u);
        return r;
    }
    void AddShare(const std::u16string& remote, const std::u16string& user,
                  const std::u16string& password) {
        // Reads the current facts and writes them back with one more entry, so shares and results
        // set earlier stay. Every share added this way leads to the same local folder.
        NetShareFacts facts = GetNetShareFacts();
        facts.shares.push_back({remote, share_.path(), user, password});
        SetNetShareFacts(facts);
    }
    TempDir share_;
};

TEST_F(RescueKitTest, SlotTwentyNineChoosesTheSourceThatIsReady) {
    // Usable local tools: this system's own sources, as the maker judges them.
    ScriptedWinPE* p = Make();
    // Neither 0 nor 1, so the check after the call proves that out was written.
    DWORD out = 7;
    EXPECT_EQ(p->IsExistRescueKit(&out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_FALSE(p->UsesPackage());
    // The maker is asked with {0, 0} for the system's own sources and, further down, with {1, 36}
    // for the package, where 36 is the kind that PeKind() reports.
    EXPECT_EQ(Engine("PeMaker")->Calls().back().args, (std::vector<UINT64>{0, 0}));
    // With slot 15 answering 2 the method still succeeds and only out turns to 0: a source the
    // maker does not take is an answer, not an error.
    Engine("PeMaker")->SetResult(15, 2);
    EXPECT_EQ(p->IsExistRescueKit(&out), 0u);
    EXPECT_EQ(out, 0u);
    // Clears the answer set for slot 15, so the cases below depend on the package alone.
    Engine("PeMaker")->Reset();

    // Forced to the package: none present, so nothing can build yet.
    WriteBytes(Install() + "/winpe.ini", "[winpe]\nForceUseWinRescueKits=1\n");
    EXPECT_EQ(p->IsExistRescueKit(&out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_FALSE(p->UsesPackage());
    // The kind is already settled although no package was found and UsesPackage() is still false.
    EXPECT_EQ(p->PeKind(), 36u);

    // A present package is unpacked and the maker then takes it.
    WriteBytes(KitFile("pe4x64.zip"), MakeRescuePackage("pe4x64.zip", 36, "sources"));
    EXPECT_EQ(p->IsExistRescueKit(&out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_TRUE(p->UsesPackage());
    EXPECT_TRUE(std::filesystem::exists(Sources(36)));
    EXPECT_EQ(Engine("PeMaker")->Calls().back().args, (std::vector<UINT64>{1, 36}));

    // The presence test failing: nothing can build, and that is no error.
    RescueKit()->SetResult("rsk_is_exist_packet", 5);
    // Empties the record of earlier calls, so the count of slot 15 below covers this one call and
    // shows that the maker is not asked about a package whose presence test failed.
    Engine("PeMaker")->Reset();
    EXPECT_EQ(p->IsExistRescueKit(&out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(CountSlot(Engine("PeMaker"), 15), 0u);
    p->Release();

    // An absent engine is a real error, unlike an absent package, and out is still brought from 7
    // to 0.
    Engine("PeMaker")->SetAbsent(true);
    p = Make();
    out = 7;
    EXPECT_EQ(QMErrorNumber(p->IsExistRescueKit(&out)), 0x110u);
    EXPECT_EQ(out, 0u);
    p->Release();
}

TEST_F(RescueKitTest, PackageNamesWithoutANameOrAVersion) {
    ScriptedWinPE* p = Make();
    EXPECT_EQ(p->CheckPackageName(nullptr), 0u);
    // Before slot 29 chose a package, the 32-bit one is expected.
    EXPECT_EQ(p->CheckPackageName(u"pe4x86.zip"), 1u);
    // The comparison minds the case: the same letters in capitals do not match.
    EXPECT_EQ(p->CheckPackageName(u"PE4X86.ZIP"), 0u);
    OSVersionFacts os = GetMachineFacts().os;
    // Without the basic version record there is no name to compare with, so each of the names
    // below passes, even the empty one.
    os.bBasicRecord = false;
    SetOSVersionFacts(os);
    for (const char16_t* name : {u"", u"anything.txt", u"pe3x64.zip"})
        EXPECT_EQ(p->CheckPackageName(name), 1u);
    p->Release();
}

TEST_F(RescueKitTest, NativeBitsByArchitectureWithArm64AsSixtyFour) {
    // Two rows differ from the plain mapping. An architecture of 5 gives error 6 and leaves the
    // caller's 99 untouched. When the native information is not available the answer is 32,
    // although the row names AMD64, so the architecture is not consulted then.
    const struct {
        bool bPresent;
        WORD wArch;
        DWORD dwError;
        DWORD dwBits;
    } cases[] = {{true, PROCESSOR_ARCHITECTURE_INTEL, 0, 32},
                 {true, PROCESSOR_ARCHITECTURE_IA64, 0, 64},
                 {true, PROCESSOR_ARCHITECTURE_AMD64, 0, 64},
                 {true, PROCESSOR_ARCHITECTURE_ARM64, 0, 64},
                 {true, 5, 6, 99},
                 {false, PROCESSOR_ARCHITECTURE_AMD64, 0, 32}};
    ScriptedWinPE* p = Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wArch);
        OSVersionFacts os = GetMachineFacts().os;
        os.bNativeSystemInfo = c.bPresent;
        os.wNativeArchitecture = c.wArch;
        SetOSVersionFacts(os);
        DWORD bits = 99;
        EXPECT_EQ(QMErrorNumber(p->GetNativeSystemBits(&bits)), c.dwError);
        EXPECT_EQ(bits, c.dwBits);
    }
    p->Release();
}

TEST_F(RescueKitTest, DownloadProgressFillsZeroToTwentyAndKeepsBadFigures) {
    ScriptedWinPE* p = Make();
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    // The share of the total is scaled to 20: 50 of 100 gives 10, and 250 of 100 would give 50 but
    // stops at 20. A total that is zero, negative or not a number gives 20, and so does a done
    // figure that is negative or not a number. One part of 1e300 comes out as 0.
    const struct {
        double dTotal, dDone;
        DWORD dwPercent;
    } cases[] = {{100, 50, 10}, {100, 100, 20}, {100, 250, 20}, {100, kInf, 20},
                 {0, 5, 20},    {-4, 5, 20},    {kNaN, 5, 20},  {100, kNaN, 20},
                 {100, -1, 20}, {100, 0, 0},    {1e300, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dTotal);
        EXPECT_EQ(CUIEmergencyWinPE::OnRescueKitProgress(p, c.dTotal, c.dDone), 0);
        EXPECT_EQ(p->Percent(), c.dwPercent) << c.dDone;
    }
    // The 3 comes from no row of the table, so finding it again shows that the call with a null
    // object changed nothing. That call answers 1, where the calls with an object answer 0.
    p->SetPercent(3);
    EXPECT_EQ(CUIEmergencyWinPE::OnRescueKitProgress(nullptr, 100, 100), 1);
    EXPECT_EQ(p->Percent(), 3u);
    p->Release();
}

TEST_F(RescueKitTest, DownloadCallsInOrderWithTheChosenPackage) {
    RefuseLocalTools();
    ScriptedWinPE* p = Make();
    DWORD out = 0;
    ASSERT_EQ(p->IsExistRescueKit(&out), 0u);
    // The choice above has already called the kit module. Dropping that record lets the list below
    // start with the download.
    RescueKit()->Reset();
    // One scripted report of 50 out of 100, which the callback turns into the 10 percent checked
    // below and answers with 0.
    RescueKit()->SetProgressSteps({{100, 50}}, false);
    _UI_WINPE_SETTINGS settings{};
    EXPECT_EQ(Prepare(p, settings, nullptr), 0u);
    ASSERT_FALSE(Notices().empty());
    EXPECT_EQ(std::u16string(Notices()[0].szText), u"Downloading WinPE component...");
    EXPECT_EQ(KitCallNames(), (std::vector<std::string>{"rsk_set_progress_data",
                                                        "rsk_regist_progress_fun",
                                                        "rsk_download_packet"}));
    EXPECT_EQ(RescueKit()->Calls()[2].args, (std::vector<double>{3, 0, 0}));
    EXPECT_EQ(RescueKit()->ProgressAnswers(), (std::vector<int>{0}));
    EXPECT_EQ(p->Percent(), 10u);
    EXPECT_TRUE(p->UsesPackage());
    // The file is there but the call list holds no unpacking, in contrast to the ARM64 case, where
    // a presence test and an unpacking follow the download.
    EXPECT_TRUE(std::filesystem::exists(KitFile("pe4x64.zip")));
    p->Release();
}

TEST_F(RescueKitTest, OnArm64TheDownloadedPackageIsFoundAndUnpacked) {
    // The machine is described as ARM64 in two places, the native architecture and the environment
    // value in the registry, so that both tell the same story.
    OSVersionFacts os = GetMachineFacts().os;
    os.wNativeArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
    SetOSVersionFacts(os);
    ScopedRegistryFacts registry;
    SetRegistryValueFact({HKEY_LOCAL_MACHINE,
                          u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                          u"PROCESSOR_ARCHITECTURE", REG_SZ, RegistryTextBytes(u"ARM64")});
    RefuseLocalTools();
    ScriptedWinPE* p = Make();
    // Asserted rather than expected, since kind 37 and the package name below mean nothing on
    // another architecture.
    ASSERT_TRUE(p->IsArm64());
    DWORD out = 7;
    ASSERT_EQ(p->IsExistRescueKit(&out), 0u);
    EXPECT_EQ(p->PeKind(), 37u);
    EXPECT_EQ(p->CheckPackageName(u"pe4arm64.zip"), 1u);
    // The settings' package field is filled whole first: what the module
    // writes ends inside it.
    _UI_WINPE_SETTINGS settings{};
    // The zeros of the initialised structure would end the text by themselves and hide a write
    // without a terminator. With the field full of x, such a write makes the comparison below
    // fail.
    std::memset(settings.szPackagePath, 'x', sizeof settings.szPackagePath);
    RescueKit()->Reset();
    EXPECT_EQ(Prepare(p, settings, nullptr), 0u);
    EXPECT_EQ(KitCallNames(), (std::vector<std::string>{
                                  "rsk_set_progress_data", "rsk_regist_progress_fun",
                                  "rsk_download_packet", "rsk_is_exist_packet",
                                  "rsk_decompress_packet"}));
    // The path is reported in its Windows form, so the expected text goes through the same
    // conversion.
    const std::string found = LinuxToWindowsPath(KitFile("pe4arm64.zip"));
    EXPECT_EQ(std::string(p->GetSettings()->szPackagePath), found);
    // Call 4 is the unpacking. It is given the very path that was put into the settings.
    EXPECT_EQ(RescueKit()->Calls()[4].text, found);
    EXPECT_TRUE(std::filesystem::exists(Sources(37)));
    p->Release();
}

TEST_F(RescueKitTest, EachDownloadStepRefusedOrMissingStopsWith3E9) {
    // The steps stand in the order in which they are called, so the index of a step is also the
    // number of calls made before it.
    const char* steps[] = {"rsk_set_progress_data", "rsk_regist_progress_fun",
                           "rsk_download_packet"};
    _UI_WINPE_SETTINGS settings{};
    for (size_t i = 0; i < 3; ++i) {
        for (bool bMissing : {false, true}) {
            SCOPED_TRACE(std::string(steps[i]) + (bMissing ? " missing" : " refused"));
            RescueKit()->Reset();
            // The log is emptied in each round, or a line from an earlier step could satisfy the
            // search below.
            Log()->Clear();
            ClearMissingExports();
            if (bMissing)
                SetMissingExport("rescuekit.so", steps[i]);
            else
                RescueKit()->SetResult(steps[i], 7);
            ScriptedWinPE* p = Make();
            EXPECT_EQ(QMErrorNumber(Prepare(p, settings, nullptr)), 0x3E9u);
            // A refused call is still recorded, a missing export never gets that far. For the
            // second step, i is 1: two calls are recorded when it refuses and one when it is
            // missing.
            EXPECT_EQ(KitCallNames().size(), bMissing ? i : i + 1);
            EXPECT_FALSE(p->UsesPackage());
            // The step's name and its result must stand in the same log line. A missing export is
            // logged as 65535, a refusal with the 7 it returned.
            bool bLogged = false;
            const std::string line = std::string("Call ") + steps[i];
            for (const CodeLogLine& l : Log()->Lines())
                bLogged |= l.text.find(line) != std::string::npos &&
                           l.text.find(bMissing ? "nRes=65535" : "nRes=7") != std::string::npos;
            EXPECT_TRUE(bLogged);
            p->Release();
        }
    }
    // No module beside the library at all.
    ClearMissingExports();
    // An empty folder takes the place of the library folder, so there is no module to load. The
    // caller sees the same 0x3E9 as for a single failed step.
    TempDir none;
    ScriptedWinPE* p = Make();
    SetLibraryFolderOverride(none.path());
    EXPECT_EQ(QMErrorNumber(Prepare(p, settings, nullptr)), 0x3E9u);
    p->Release();
}

TEST_F(RescueKitTest, TheOtherExportsMissingOneByOne) {
    // The presence test: nothing can build, no error.
    SetMissingExport("rescuekit.so", "rsk_is_exist_packet");
    WriteBytes(Install() + "/winpe.ini", "[winpe]\nForceUseWinRescueKits=1\n");
    // The package really is in place, so an out of 0 must come from the missing presence test and
    // not from an absent file.
    WriteBytes(KitFile("pe4x64.zip"), MakeRescuePackage("pe4x64.zip", 36, "sources"));
    ScriptedWinPE* p = Make();
    DWORD out = 7;
    EXPECT_EQ(p->IsExistRescueKit(&out), 0u);
    EXPECT_EQ(out, 0u);
    // The unpacking of a package file: the step fails.
    ClearMissingExports();
    SetMissingExport("rescuekit.so", "rsk_decompress_packet");
    _UI_WINPE_SETTINGS settings{};
    // Mode 1 unpacks the file named in the settings and downloads nothing, so the unpacking export
    // is the one that matters here.
    settings.dwPackageMode = 1;
    SetPath(settings, LinuxToWindowsPath(KitFile("pe4x64.zip")));
    EXPECT_EQ(QMErrorNumber(Prepare(p, settings, nullptr)), 0x3E9u);
    EXPECT_FALSE(p->UsesPackage());
    // The driver step: its result is only logged.
    ClearMissingExports();
    SetMissingExport("rescuekit.so", "rsk_install_driver");
    // Mode 2 neither downloads nor unpacks. Version 5.1 is needed as well, since the driver step
    // is skipped from 6.1 on and its missing export would then go unnoticed.
    settings.dwPackageMode = 2;
    EXPECT_EQ(Prepare(p, settings, nullptr, Version(5, 1), 32), 0u);
    p->Release();
}

TEST_F(RescueKitTest, TheDriverStepOnlyOnSixZeroAndOlderAndACancelWins) {
    // dArg is the argument the driver call must carry: 1 for a 32-bit system and 0 for a 64-bit
    // one. The version limit lies between 6.0, which gets the call, and 6.1, which does not.
    const struct {
        DWORD major, minor, bits;
        bool bDriver;
        double dArg;
    } cases[] = {{5, 1, 32, true, 1}, {6, 0, 64, true, 0}, {6, 1, 64, false, 0},
                 {10, 0, 64, false, 0}};
    _UI_WINPE_SETTINGS settings{};
    // Leaves the driver call as the only one the step can make, so the count is 1 or 0 by version
    // alone.
    settings.dwPackageMode = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.major * 10 + c.minor);
        RescueKit()->Reset();
        ScriptedWinPE* p = Make();
        EXPECT_EQ(Prepare(p, settings, nullptr, Version(c.major, c.minor), c.bits), 0u);
        const std::vector<RescueKitCall> calls = RescueKit()->Calls();
        // Asserted, because the lines below read the first entry.
        ASSERT_EQ(calls.size(), c.bDriver ? 1u : 0u);
        if (c.bDriver) {
            EXPECT_EQ(calls[0].name, "rsk_install_driver");
            EXPECT_EQ(calls[0].args, std::vector<double>{c.dArg});
        }
        p->Release();
    }
    // A cancel asked: 0x31A, though every call succeeds.
    RescueKit()->Reset();
    ScriptedWinPE* p = Make();
    // Back to the download. The cancel is pending before the step begins, yet all three download
    // calls are still made, and it decides only the result.
    settings.dwPackageMode = 0;
    EXPECT_EQ(QMErrorNumber(Prepare(p, settings, nullptr, Version(10, 0), 64, true)), 0x31Au);
    EXPECT_EQ(KitCallNames().size(), 3u);
    p->Release();
}

TEST_F(RescueKitTest, APackageFileOnAShareIsUnpackedWhileConnected) {
    AddShare(u"\\\\nas\\kits", u"bob", u"S3cret-pw");
    WriteBytes(share_.path() + "/pe4x64.zip", MakeRescuePackage("pe4x64.zip", 36, "sources"));
    _UI_WINPE_SETTINGS settings{};
    settings.dwPackageMode = 1;
    SetPath(settings, "\\\\nas\\kits\\pe4x64.zip");
    const _UI_NET_ACCOUNT account = Account(u"bob", u"S3cret-pw");
    Log()->Clear();
    ScriptedWinPE* p = Make();
    EXPECT_EQ(Prepare(p, settings, &account), 0u);
    EXPECT_TRUE(p->UsesPackage());
    EXPECT_TRUE(std::filesystem::exists(Sources(36)));
    EXPECT_EQ(KitCallNames(), std::vector<std::string>{"rsk_decompress_packet"});
    const std::vector<NetConnectionCall> calls = NetCalls();
    // One connect and one disconnect. Nothing may be left connected once the step returns.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].bCancel);
    EXPECT_EQ(calls[0].remote, u"\\\\nas\\kits");  // the share itself is the first level
    EXPECT_EQ(calls[0].user, u"bob");
    EXPECT_FALSE(calls[0].bNullPassword);
    EXPECT_EQ(calls[0].dwFlags, 1u);
    EXPECT_TRUE(calls[1].bCancel);
    EXPECT_EQ(calls[1].remote, u"\\\\nas\\kits");
    EXPECT_EQ(calls[1].dwFlags, 1u);
    EXPECT_TRUE(calls[1].bForce);
    EXPECT_TRUE(GetNetShareFacts().connections.empty());
    EXPECT_EQ(p->ConnectedShare()[0], 0);
    // The password must not appear in the text of a line or in its wide record. Searching for the
    // first part of it also finds a shortened copy.
    for (const CodeLogLine& l : Log()->Lines()) {
        EXPECT_EQ(l.text.find("S3cret"), std::string::npos) << l.text;
        EXPECT_EQ(WideToUtf8(l.record).find("S3cret"), std::string::npos);
    }
    p->Release();

    // A package that cannot be unpacked stops the step, after the disconnect.
    WriteBytes(share_.path() + "/pe4x64.zip", MakeRescuePackage("pe4x64.zip", 36, "x") + "y");
    // Keeps the shares but empties the rest of the facts, including the recorded calls, so the two
    // calls counted below belong to this run.
    SetNetShareFacts({GetNetShareFacts().shares, {}, {}, {}});
    p = Make();
    EXPECT_EQ(QMErrorNumber(Prepare(p, settings, &account)), 0x3E9u);
    EXPECT_FALSE(p->UsesPackage());
    ASSERT_EQ(NetCalls().size(), 2u);
    // The disconnect takes place even though the unpacking failed.
    EXPECT_TRUE(NetCalls()[1].bCancel);
    p->Release();
}

TEST_F(RescueKitTest, NothingIsConnectedForMode2AnEmptyPathOrABadPath) {
    AddShare(u"\\\\nas\\kits", u"bob", u"pw");
    const _UI_NET_ACCOUNT account = Account(u"bob", u"pw");
    // As long as the field itself, so SetPath() leaves no room for a terminator. The two leading
    // backslashes make it look like a share path, which means the refusal comes from the missing
    // end.
    std::string unterminated(QM_WINPE_PACKAGE_PATH_BYTES, 'a');
    unterminated.replace(0, 2, "\\\\");
    // Mode 2 ignores the path, and an empty path in mode 1 succeeds without doing anything. The
    // last three must give error 9: no terminator, the byte FF, which UTF-8 never uses, and C3, a
    // lead byte with nothing after it.
    const struct {
        DWORD dwMode;
        std::string path;
        DWORD dwError;
    } cases[] = {{2, "\\\\nas\\kits\\pe4x64.zip", 0},
                 {1, "", 0},
                 {1, unterminated, 9},
                 {1, "\\\\nas\\kits\\pe4\xff.zip", 9},
                 {1, "\\\\nas\\kits\\pe4\xc3", 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 24));
        RescueKit()->Reset();
        _UI_WINPE_SETTINGS settings{};
        settings.dwPackageMode = c.dwMode;
        SetPath(settings, c.path);
        ScriptedWinPE* p = Make();
        EXPECT_EQ(QMErrorNumber(Prepare(p, settings, &account)), c.dwError);
        EXPECT_TRUE(NetCalls().empty());
        // No kit call either: an empty path in mode 1 does not fall back to the download.
        EXPECT_TRUE(RescueKit()->Calls().empty());
        p->Release();
    }
}

TEST_F(RescueKitTest, TheWalkGoesUpToTheEmptyText) {
    AddShare(u"\\\\srv\\s", u"bob", u"right");
    // The folder below the share must exist, because the successful case further down connects to
    // it and not to the share.
    std::filesystem::create_directories(share_.path() + "/d");
    const std::u16string path = u"\\\\srv\\s\\d\\p.zip";
    // Each level is the one before it, cut at its last backslash. The two leading backslashes of
    // the server name go one at a time, which gives the single backslash and then the empty text.
    const std::vector<std::u16string> levels = {u"\\\\srv\\s\\d", u"\\\\srv\\s", u"\\\\srv",
                                                u"\\", u""};
    ScriptedWinPE* p = Make();

    // Every level refused, twice: with a password, once per level.
    _UI_NET_ACCOUNT wrong = Account(u"bob", u"wrong");
    EXPECT_EQ(QMErrorNumber(p->ConnectNetPath(path.c_str(), &wrong)), 0x26Au);
    std::vector<NetConnectionCall> calls = NetCalls();
    // Five levels, walked twice. The walk starts again at the folder after the empty text, hence
    // the index modulo 5.
    ASSERT_EQ(calls.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(calls[i].remote, levels[i % 5]);
        EXPECT_FALSE(calls[i].bNullPassword);
    }
    // Without a password each level is tried once more with the empty one.
    SetNetShareFacts({GetNetShareFacts().shares, {}, {}, {}});
    _UI_NET_ACCOUNT noPassword = Account(u"bob", u"");
    EXPECT_EQ(QMErrorNumber(p->ConnectNetPath(path.c_str(), &noPassword)), 0x26Au);
    calls = NetCalls();
    // Two attempts on each of five levels, in two rounds, make 20. The null password comes first
    // and the empty one directly after it, on the same level.
    ASSERT_EQ(calls.size(), 20u);
    EXPECT_EQ(calls[0].remote, levels[0]);
    EXPECT_TRUE(calls[0].bNullPassword);
    EXPECT_EQ(calls[1].remote, levels[0]);
    EXPECT_FALSE(calls[1].bNullPassword);

    // The right account: the folder connects and is remembered.
    SetNetShareFacts({GetNetShareFacts().shares, {}, {}, {}});
    // The share was added for bob, so this also shows that the case of the user name does not
    // matter here.
    _UI_NET_ACCOUNT right = Account(u"BOB", u"right");
    EXPECT_EQ(p->ConnectNetPath(path.c_str(), &right), 0u);
    EXPECT_EQ(std::u16string(p->ConnectedShare()), levels[0]);
    EXPECT_EQ(p->DisconnectNetPath(), 0u);
    EXPECT_EQ(p->ConnectedShare()[0], 0);
    EXPECT_EQ(p->DisconnectNetPath(), 0u);  // nothing held: nothing done
    // One connect and one disconnect. The second DisconnectNetPath() added no call.
    EXPECT_EQ(NetCalls().size(), 2u);

    // 1219: success at once, nothing remembered, nothing to disconnect.
    SetNetShareFacts({GetNetShareFacts().shares, {{levels[0], 1219}}, {}, {}});
    EXPECT_EQ(p->ConnectNetPath(path.c_str(), &wrong), 0u);
    EXPECT_EQ(p->ConnectedShare()[0], 0);
    EXPECT_EQ(p->DisconnectNetPath(), 0u);
    EXPECT_EQ(NetCalls().size(), 1u);

    // A failed disconnect: 1, and the share is forgotten.
    SetNetShareFacts({GetNetShareFacts().shares, {{levels[1], 0, true, 5}}, {}, {}});
    EXPECT_EQ(p->ConnectNetPath(u"\\\\srv\\s\\p.zip", &right), 0u);
    EXPECT_EQ(QMErrorNumber(p->DisconnectNetPath()), 1u);
    EXPECT_EQ(p->ConnectedShare()[0], 0);
    p->Release();
}

TEST_F(RescueKitTest, ConnectNetPathArgumentsAndLocalPaths) {
    ScriptedWinPE* p = Make();
    const _UI_NET_ACCOUNT account = Account(u"", u"");
    EXPECT_EQ(QMErrorNumber(p->ConnectNetPath(nullptr, &account)), 9u);
    EXPECT_EQ(QMErrorNumber(p->ConnectNetPath(u"\\\\srv\\s\\p.zip", nullptr)), 9u);
    // A path with a drive letter needs no connection, so it succeeds without a network call. The
    // empty call list below covers this case and the refused ones together.
    EXPECT_EQ(p->ConnectNetPath(u"D:\\kits\\pe4x64.zip", &account), 0u);
    // A path that would be cut to 259 characters is refused whole.
    std::u16string longPath = u"\\\\srv\\s\\" + std::u16string(260, u'a');
    EXPECT_EQ(QMErrorNumber(p->ConnectNetPath(longPath.c_str(), &account)), 9u);
    EXPECT_TRUE(NetCalls().empty());
    // An empty account connects with neither user nor password, then with "".
    AddShare(u"\\\\srv\\s", u"", u"");
    EXPECT_EQ(p->ConnectNetPath(u"\\\\srv\\s\\p.zip", &account), 0u);
    // The first attempt, with null for both, succeeds, so the second one with the empty password
    // is not made.
    ASSERT_EQ(NetCalls().size(), 1u);
    EXPECT_TRUE(NetCalls()[0].bNullUser);
    EXPECT_TRUE(NetCalls()[0].bNullPassword);
    p->Release();

    // The functions below return plain Windows codes, where 87 is an invalid parameter, so the
    // checks compare them directly and not through QMErrorNumber().
    WCHAR share[MAX_PATH] = {};
    EXPECT_EQ(ConnectShareWalkUp(u"\\\\", 2, nullptr, nullptr, share), 87u);
    EXPECT_EQ(ConnectShareWalkUp(nullptr, 5, nullptr, nullptr, share), 87u);
    EXPECT_EQ(ConnectShareWalkUp(u"\\\\srv\\s", 7, nullptr, nullptr, nullptr), 87u);
    // A text that is no share path is not an error: there is nothing to connect and the answer is
    // 0.
    EXPECT_EQ(ConnectShareWalkUp(u"abc", 3, nullptr, nullptr, share), 0u);
    CWNetDiskConn conn(1);
    EXPECT_EQ(conn.Connect(nullptr, nullptr, nullptr), 87u);
    // The two backslashes need at least one character after them, so length 3 passes and length 2
    // does not.
    EXPECT_TRUE(IsUncPath(u"\\\\a", 3));
    EXPECT_FALSE(IsUncPath(u"\\\\", 2));
    EXPECT_FALSE(IsUncPath(u"C:\\a", 4));
}

}  // namespace
