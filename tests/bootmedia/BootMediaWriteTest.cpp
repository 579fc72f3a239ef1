// The media step of the rescue-media builder: the packet the BootDriver
// engine gets, byte for byte; the image on the drive's file or the ISO file
// on a share; the percents of the write; the refusals that must not end in
// a success; and the UEFI tip.
#include "WinPETestFixture.h"

#include "BootMediaRecords.h"
#include "bootmedia/EmergencyDisk.h"

namespace {

using Bytes = std::vector<BYTE>;
using testing_support::U32At;

// A file that cannot be opened reads as an empty string, so a comparison with the image fails
// instead of throwing.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::u16string> Texts(const std::vector<_UI_PE_MESSAGE>& notices) {
    std::vector<std::u16string> texts;
    for (const auto& n : notices) texts.emplace_back(n.szText);
    return texts;
}

// MakeExporter builds a run of the media step alone, and the tests read its outcome from the
// recorded engine calls, the files under devices_ and the notices. tip_ is written by the run
// itself, so it is read after the run has ended.
class BootMediaWriteTest : public EmergencyWinPETest {
protected:
    void SetUp() override {
        EmergencyWinPETest::SetUp();
        // 40 KiB is ten chunks of 4096 bytes, which lets the stop test tell a partly written
        // target from a complete one.
        image_ = std::string(40 * 1024, 'i');
        std::ofstream(host_.path() + "/bin/image.iso", std::ios::binary) << image_;
        BootMediaDeviceFacts facts;
        facts.folder = devices_.path();
        // Drive 7 is the usable stick. Drive 0 is marked as the system disk by its last value, and
        // writing to it must be refused.
        facts.drives = {{7, 0x10, 0, u"Stick", false}, {0, 0x10, 0, u"System", true}};
        SetBootMediaDeviceFacts(facts);
    }
    // A builder whose run is the media step alone, with these settings.
    ScriptedWinPE* MakeExporter(const _UI_WINPE_SETTINGS& settings, const _UI_NET_ACCOUNT* pShare,
                                BYTE cExport = 1) {
        ScriptedWinPE* p = Make();
        p->task = [this](ScriptedWinPE& self) {
            const DWORD r = self.ExportIso();
            // The UEFI check follows only a successful export, and its code goes to tip_ alone;
            // the run's result stays that of ExportIso.
            if (QMErrorNumber(r) == 0) tip_ = self.CheckUefiTarget();
            return r;
        };
        p->SetParameters(root_, &settings, pShare, nullptr);
        p->SetExportMode(cExport);
        return p;
    }
    // Gives the bytes of the first slot 5 call, or an empty vector if there was none. Callers
    // assert the size before they index into it.
    Bytes Packet() {
        for (const BootEngineCall& c : Engine("BootDriver")->Calls())
            if (c.dwSlot == 5) return c.bytes;
        return {};
    }

    ScopedBootMediaDeviceFacts deviceFacts_;
    TempDir devices_;
    std::string image_;
    // This start value means the UEFI check never ran; the stop test depends on it.
    DWORD tip_ = 0xFFFFFFFF;
};

// Settings and share are filled with a destination and an account although the medium is USB, so
// that the packet can be shown to carry neither.
TEST_F(BootMediaWriteTest, AUsbRunSendsItsPacketAndTheDriveHoldsTheImage) {
    _UI_WINPE_SETTINGS settings{};
    settings.cMedia = QM_WINPE_MEDIA_USB;
    settings.dwDeviceNumber = 7;
    // 14 characters are 28 bytes; the terminator comes from the zeroed structure.
    std::memcpy(settings.szDestination, u"Z:\\ignored.iso", 28);
    _UI_NET_ACCOUNT share{};
    std::memcpy(share.szUserName, u"bob", 6);
    std::memcpy(share.szPassword, u"Usb#Pass1", 18);
    // Holds the engine inside the write so that the percent can be polled. It must be let go
    // before the wait on the done event, or that wait runs into its 30 seconds.
    Engine("BootDriver")->SetExecuteBlocks(true);
    Engine("EFIBoot")->SetOut(10, 0, 0);
    Engine("Boot")->SetOut(15, 0, 3);
    Engine("Boot")->SetResult(16, 0x1F);  // the tip fails: the run's result stays
    ScriptedWinPE* p = MakeExporter(settings, &share);
    ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
    // While the engine writes, progress passes read its percent: 70 to 99.
    for (int i = 0; i < 2000 && !p->IsDriverWriting(); ++i) std::this_thread::yield();
    while (CountSlot(Engine("BootDriver"), 5) == 0) std::this_thread::yield();
    // The first loop gives up after 2000 tries. The second has no limit and is the one that makes
    // sure the packet has reached the engine before the percent is read.
    const DWORD during = Poll(p).dwPercent;
    EXPECT_GE(during, 70u);
    EXPECT_LE(during, 99u);
    Engine("BootDriver")->SetExecuteBlocks(false);
    ASSERT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
    p->WaitForAllThreadExit();
    EXPECT_EQ(Poll(p).dwPercent, 100u);
    EXPECT_EQ(Poll(p).dwResult, 0u);
    EXPECT_EQ(tip_, 0x1Fu);

    const Bytes packet = Packet();
    // A 184-byte header plus a 7992-byte request. In the request the source record lies at 5736
    // and the target record at 6864, each 1128 bytes long: 6864 + 1128 = 7992.
    ASSERT_EQ(packet.size(), 8176u);
    Bytes header(184, 0);
    // Pairs of offset and value. Bytes not listed, apart from the single byte at 16, must be zero,
    // since the whole header is compared.
    const DWORD fields[][2] = {{0, CMBK_MAGIC}, {4, 0xB0091},  {8, 184},
                               {12, 8176},      {24, 6000000}, {180, 184}};
    for (const auto& f : fields) std::memcpy(header.data() + f[0], &f[1], 4);
    header[16] = 1;
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 184), header);
    Bytes request(packet.begin() + 184, packet.end());
    EXPECT_EQ(U32At(request, 5720), 0u);
    EXPECT_EQ(U32At(request, 5724), 1u);
    EXPECT_EQ(U32At(request, 5732), 7u);
    BootMediaRequest r;
    std::memcpy(&r, request.data(), sizeof r);
    EXPECT_EQ(std::u16string(r.source.szPath), std::u16string(p->IsoPath()));
    // The path takes the first 544 bytes of the source record, leaving 584 for the account, which
    // stays empty. The target record checked next is zero throughout, so neither the destination
    // nor the share account leaked into a USB request.
    EXPECT_EQ(Bytes(request.begin() + 5736 + 544, request.begin() + 6864), Bytes(584, 0));
    EXPECT_EQ(Bytes(request.begin() + 6864, request.end()), Bytes(1128, 0));
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 5720), Bytes(5720, 0));
    EXPECT_EQ(FileText(devices_.path() + "/drive7.img"), image_);
    // Exactly two notices: the failed UEFI check adds none.
    EXPECT_EQ(Texts(Notices()),
              (std::vector<std::u16string>{u"Exporting WinPE ISO...",
                                           u"WinPE ISO has been successfully exported."}));
    p->Release();
}

TEST_F(BootMediaWriteTest, AnIsoOnAShareCarriesTheShareAccount) {
    TempDir nas;
    ScopedNetShareFacts shares;
    NetShareFacts facts = GetNetShareFacts();
    // The share is backed by a local folder and has the same account as the settings, so the
    // written file can be read back from disk.
    facts.shares.push_back({u"\\\\nas\\iso", nas.path(), u"bob", u"Iso#Pass1"});
    SetNetShareFacts(facts);
    _UI_WINPE_SETTINGS settings{};
    settings.cMedia = QM_WINPE_MEDIA_ISO;
    std::memcpy(settings.szDestination, u"\\\\nas\\iso\\r.iso", 30);
    _UI_NET_ACCOUNT share{};
    std::memcpy(share.szUserName, u"bob", 6);
    std::memcpy(share.szPassword, u"Iso#Pass1", 18);
    ScriptedWinPE* p = MakeExporter(settings, &share);
    ASSERT_EQ(RunToEnd(p), 0u);
    EXPECT_EQ(Poll(p).dwResult, 0u);
    const Bytes packet = Packet();
    ASSERT_EQ(packet.size(), 8176u);
    BootMediaRequest r;
    std::memcpy(&r, packet.data() + 184, sizeof r);
    // The media kinds seen in these tests are 1 for USB, 2 for an ISO file and 0 for any other
    // media byte.
    EXPECT_EQ(r.dwMediaKind, 2u);
    EXPECT_EQ(std::u16string(r.target.szPath), u"\\\\nas\\iso\\r.iso");
    EXPECT_EQ(std::u16string(r.target.szUserName), u"bob");  // at 6864 + 544
    EXPECT_EQ(std::u16string(r.target.szPassword), u"Iso#Pass1");
    EXPECT_EQ(FileText(nas.path() + "/r.iso"), image_);
    // The connection made for the write is gone again.
    EXPECT_TRUE(GetNetShareFacts().connections.empty());
    p->Release();
}

// Another media byte is the optical-disc kind, its destination filled as
// for any medium but a USB drive; the engine decides what it writes.
TEST_F(BootMediaWriteTest, AnUnknownMediaByteSendsTheOpticalKindWithTheDestination) {
    _UI_WINPE_SETTINGS settings{};
    settings.cMedia = 0x30;
    settings.dwDeviceNumber = 7;
    std::memcpy(settings.szDestination, u"Z:\\tmp\\r.iso", 26);
    _UI_NET_ACCOUNT share{};
    std::memcpy(share.szUserName, u"bob", 6);
    std::memcpy(share.szPassword, u"Odd#Pass1", 18);
    ScriptedWinPE* p = MakeExporter(settings, &share);
    ASSERT_EQ(RunToEnd(p), 0u);
    EXPECT_EQ(Poll(p).dwResult, 0u);
    const Bytes packet = Packet();
    ASSERT_EQ(packet.size(), 8176u);
    BootMediaRequest r;
    std::memcpy(&r, packet.data() + 184, sizeof r);
    EXPECT_EQ(r.dwMediaKind, 0u);
    // Unlike a USB request, this one has both the device number and the target record filled. The
    // simulated engine writes to the drive, so drive7.img holds the image.
    EXPECT_EQ(r.dwDeviceNumber, 7u);
    EXPECT_EQ(std::u16string(r.target.szPath), u"Z:\\tmp\\r.iso");
    EXPECT_EQ(std::u16string(r.target.szUserName), u"bob");
    EXPECT_EQ(std::u16string(r.target.szPassword), u"Odd#Pass1");
    EXPECT_EQ(FileText(devices_.path() + "/drive7.img"), image_);
    EXPECT_EQ(Texts(Notices()),
              (std::vector<std::u16string>{u"Exporting WinPE ISO...",
                                           u"WinPE ISO has been successfully exported."}));
    p->Release();
}

// Each row runs a builder of its own against the same fixture, so engine records and notices are
// reset at the top of the loop. "export off" is the one row that ends in success, and its notice
// speaks of a created ISO, not an exported one.
TEST_F(BootMediaWriteTest, NothingWrittenIsNeverReportedAsExported) {
    const struct {
        const char* label;
        BYTE cMedia;
        BYTE cExport;
        bool bNoDriver;
        DWORD dwDevice;
        DWORD dwResult;  // error number of the run
        std::vector<std::u16string> notices;
    } cases[] = {
        {"export off", QM_WINPE_MEDIA_USB, 0, false, 7, 0, {u"WinPE ISO created successfully."}},
        {"no BootDriver engine", QM_WINPE_MEDIA_USB, 1, true, 7, 0xA, {u"Exporting WinPE ISO..."}},
        {"unknown drive",
         QM_WINPE_MEDIA_USB,
         1,
         false,
         9,
         ERROR_UNKNOWN_BOOT_DRIVE,
         {u"Exporting WinPE ISO..."}},
        {"system disk",
         QM_WINPE_MEDIA_USB,
         1,
         false,
         0,
         ERROR_ACCESS_DENIED,
         {u"Exporting WinPE ISO..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Engine("BootDriver")->Reset();
        Engine("BootDriver")->SetAbsent(c.bNoDriver);
        {
            // The notices are guarded by noticeLock_, and clearing them takes the same lock.
            std::lock_guard<std::mutex> g(noticeLock_);
            notices_.clear();
        }
        _UI_WINPE_SETTINGS settings{};
        settings.cMedia = c.cMedia;
        settings.dwDeviceNumber = c.dwDevice;
        ScriptedWinPE* p = MakeExporter(settings, nullptr, c.cExport);
        // The engine is absent only while the builder is being made. Restoring it earlier would
        // let the "no BootDriver engine" row find an engine and succeed.
        Engine("BootDriver")->SetAbsent(false);
        ASSERT_EQ(RunToEnd(p), 0u);
        const _QM_PROGRESS_INFO info = Poll(p);
        EXPECT_EQ(QMErrorNumber(info.dwResult), c.dwResult);
        // A failed run must stop short of 100 percent, so the percent and the result cannot
        // contradict each other.
        EXPECT_EQ(info.dwPercent == 100, c.dwResult == 0);
        EXPECT_EQ(Texts(Notices()), c.notices);
        // The unknown drive and the system disk still get their packet: the refusal is the
        // engine's answer, which the builder has to pass on.
        const bool bSent = c.cExport && !c.bNoDriver;
        EXPECT_EQ(CountSlot(Engine("BootDriver"), 5), bSent ? 1u : 0u);
        p->Release();
    }
    EXPECT_FALSE(std::filesystem::exists(devices_.path() + "/drive0.img"));
    EXPECT_FALSE(std::filesystem::exists(devices_.path() + "/drive9.img"));
}

TEST_F(BootMediaWriteTest, AStopDuringTheWriteEndsItAndTheTargetGrowsNoMore) {
    _UI_WINPE_SETTINGS settings{};
    settings.cMedia = QM_WINPE_MEDIA_USB;
    settings.dwDeviceNumber = 7;
    Engine("BootDriver")->SetExecuteBlocks(true);
    ScriptedWinPE* p = MakeExporter(settings, nullptr);
    ASSERT_EQ(p->Execute(0, 0, nullptr), 0u);
    while (CountSlot(Engine("BootDriver"), 5) == 0 || !p->IsDriverWriting())
        std::this_thread::yield();
    // The first chunk is written when the engine waits.
    const std::string drive = devices_.path() + "/drive7.img";
    // file_size returns the largest value on an error, not 0, so the error code is tested as well.
    // The loop ends once the file exists and has content.
    for (std::error_code ec; std::filesystem::file_size(drive, ec) == 0 || ec;)
        std::this_thread::yield();
    // The engine is never unblocked here, so the cancel itself has to end the write.
    p->CancelTask(nullptr, 0, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
    p->WaitForAllThreadExit();
    EXPECT_EQ(tip_, 0xFFFFFFFFu);  // the run ended at the write
    // One chunk of 4096 bytes out of 40960: nothing was added after the stop.
    EXPECT_EQ(std::filesystem::file_size(drive), 4096u);
    EXPECT_NE(QMErrorNumber(Poll(p).dwResult), 0u);
    p->Release();
}

// The first row meets every condition, and each row after it changes one fact. Versions 6.1 and
// 10.0 pass while 6.0 and 5.1 do not, so the minor number counts only when the major one is 6.
TEST_F(BootMediaWriteTest, TheUefiTipOnlyForAUsbDriveThatNeedsIt) {
    const struct {
        const char* label;
        BYTE cMedia;
        DWORD dwUefi;
        DWORD dwMajor, dwMinor;
        DWORD dwType, dwActive, dwFs;
        bool bTip;
    } cases[] = {
        {"USB, BIOS, 6.1, type 3, FAT16 neither", QM_WINPE_MEDIA_USB, 0, 6, 1, 3, 0, 7, true},
        {"optical", QM_WINPE_MEDIA_OPTICAL, 0, 6, 1, 3, 0, 7, false},
        {"UEFI machine", QM_WINPE_MEDIA_USB, 1, 6, 1, 3, 0, 7, false},
        {"6.0", QM_WINPE_MEDIA_USB, 0, 6, 0, 3, 0, 7, false},
        {"5.1", QM_WINPE_MEDIA_USB, 0, 5, 1, 3, 0, 7, false},
        {"10.0", QM_WINPE_MEDIA_USB, 0, 10, 0, 3, 0, 7, true},
        {"type 2", QM_WINPE_MEDIA_USB, 0, 6, 1, 2, 0, 7, false},
        {"active", QM_WINPE_MEDIA_USB, 0, 6, 1, 3, 1, 7, false},
        {"FAT16", QM_WINPE_MEDIA_USB, 0, 6, 1, 3, 0, 2, false},
        {"FAT32", QM_WINPE_MEDIA_USB, 0, 6, 1, 3, 0, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedMachineFacts facts;
        OSVersionFacts os = GetMachineFacts().os;
        os.info.dwMajorVersion = c.dwMajor;
        os.info.dwMinorVersion = c.dwMinor;
        SetOSVersionFacts(os);
        for (const char* m : {"Boot", "BootDriver", "EFIBoot"}) Engine(m)->Reset();
        Engine("EFIBoot")->SetOut(10, 0, c.dwUefi);
        Engine("Boot")->SetOut(15, 0, c.dwType);
        Engine("Boot")->SetOut(16, 0, c.dwActive);
        // Slot 16 has two outputs: the active flag at index 0 and the file system at index 1.
        Engine("Boot")->SetOut(16, 1, c.dwFs);
        {
            std::lock_guard<std::mutex> g(noticeLock_);
            notices_.clear();
        }
        _UI_WINPE_SETTINGS settings{};
        settings.cMedia = c.cMedia;
        settings.dwDeviceNumber = 7;
        // With export off the export step succeeds without writing, so the UEFI check still runs.
        // The first notice is then that of the created ISO, and a tip can only be the second.
        ScriptedWinPE* p = MakeExporter(settings, nullptr, 0);
        ASSERT_EQ(RunToEnd(p), 0u);
        // The check returns 0 whether or not it gives the tip; only the number of notices tells
        // the two apart.
        EXPECT_EQ(tip_, 0u);
        const std::vector<std::u16string> texts = Texts(Notices());
        EXPECT_EQ(texts.size(), c.bTip ? 2u : 1u);
        // EXPECT does not end the test, so the size is checked again before the second text is
        // read.
        if (c.bTip && texts.size() == 2) {
            EXPECT_EQ(texts[1].rfind(u"Tips: To create a bootable", 0), 0u);
        }
        // The tip asks about the settings' device.
        for (const BootEngineCall& call : Engine("Boot")->Calls())
            if (call.dwSlot == 16) {
                EXPECT_EQ(call.args[0], 7u);
            }
        p->Release();
    }
}

// The emergency disk without a command pack sends nothing and reports nothing.
TEST_F(BootMediaWriteTest, TheEmergencyDiskWithoutAPackAnswers0x305AndReportsNoEvent) {
    auto* disk = new CUIEmergencyDisk;
    EXPECT_EQ(disk->GetType(), 21u);
    EXPECT_EQ(QMErrorNumber(disk->Execute(0, 0, nullptr)), 0x305u);
    DWORD dwCount = 3;
    EXPECT_EQ(QMErrorNumber(disk->GetBootDevices(nullptr, &dwCount)), 0x305u);
    // The caller's count must survive the failed call unchanged.
    EXPECT_EQ(dwCount, 3u);
    EXPECT_TRUE(UsageMon("usagemon64")->Events().empty());
    EXPECT_TRUE(UsageMon("usagemon")->Events().empty());
    disk->Release();
}

}  // namespace
