// The phone objects through the loaded library: the device manager made by
// CreateObject(43) lists, refreshes and installs on the phones of the
// default machine, and the phone backup made by CreateObject(44) sends its
// request to slot 276, runs it as operation type 44 and answers its
// summaries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AndroidRecords.h"
#include "DiskBackupRecords.h"
#include "FileSelectionBlob.h"
#include "IUIAndroidBackup.h"
#include "IUIAndroidDevManager.h"
#include "MachineFacts.h"
#include "Paths.h"
#include "Process.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using testing_support::U32At;
using testing_support::U64At;
using testing_support::TextAt;
using road::Installed;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kStamp = QM_VERSION_STAMP;
// The fixed part of a backup request. The selection blob follows it and the filter blob, if one is
// set, comes last.
constexpr size_t kHeld = QM_ANDROID_BACKUP_SIZE;

// The text is copied without a terminator and without a length check. The zeroed record supplies
// the terminator, so name and serial must be shorter than their fields.
ANDROID_DEVICE_INFO Phone(std::u16string_view name, std::u16string_view serial, const char* ip,
                          DWORD dwPort) {
    ANDROID_DEVICE_INFO d{};
    std::memcpy(d.Name, name.data(), name.size() * 2);
    std::memcpy(d.Serial, serial.data(), serial.size() * 2);
    std::strncpy(d.IpAddr, ip, sizeof d.IpAddr - 1);
    d.Port = dwPort;
    return d;
}
std::u16string Name(const ANDROID_DEVICE_INFO& d) {
    // The bounded length lets a record without a terminator be read within its field.
    return std::u16string(d.Name, WideLengthBounded(d.Name, QM_ANDROID_NAME_CHARS));
}

// Records every launch instead of starting a process.
class RecordingLauncher : public IProcessLauncher {
public:
    DWORD Launch(const ProcessLaunch& l) override {
        // The strings are copied, so a test can read them after the caller's buffers are gone. A
        // null folder is kept as an empty string; the application must not be null.
        launches.push_back({l.pszApplication, l.pszCurrentFolder ? l.pszCurrentFolder : u"",
                            l.dwCreationFlags, l.bInheritHandles});
        return 4242;
    }
    struct Seen {
        std::u16string app, folder;
        DWORD dwFlags;
        BOOL bInherit;
    };
    std::vector<Seen> launches;
};

// Holds the root, the objects made from it and the process-wide settings a test may change. Create
// enters each object in objects_, and TearDown releases them all before the root, so a test must
// not release one itself.
class PhoneRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        // The launcher is process-wide. From here on the library's launches are recorded in
        // launcher_ and no process starts.
        SetProcessLauncherForTest(&launcher_);
    }
    void TearDown() override {
        // Threads are waited for before each release, and the objects go before the root that made
        // them.
        for (IUICommon* p : objects_) {
            p->WaitForAllThreadExit();
            p->Release();
        }
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        // launcher_ dies with the fixture, so the process-wide pointer to it must be cleared
        // first.
        SetProcessLauncherForTest(nullptr);
        // The system version and the host path would otherwise carry over into the next test.
        ResetMachineFacts();
        SetHostExecutablePath("");
        // Checked after the last release: an object still held would keep the library loaded.
        EXPECT_TRUE(Installed().canUnloadNow());
        sim_->Reset();
    }
    template <class I>
    I* Create() {
        void* out = nullptr;
        EXPECT_EQ(root_->CreateObject(I::kTypeId, &out), 0u);
        auto* p = static_cast<I*>(out);
        if (p) objects_.push_back(p);
        sim_->ClearJournal();
        return p;
    }
    void SetOSVersion(DWORD dwMajor, DWORD dwMinor) {
        // Starts from the current facts, so everything but the two version numbers stays as it
        // was.
        OSVersionFacts os = GetMachineFacts().os;
        os.info.dwMajorVersion = dwMajor;
        os.info.dwMinorVersion = dwMinor;
        SetOSVersionFacts(os);
    }
    void Fail(DWORD dwSlot, DWORD dwCode) {
        SimScript s;
        s.dwCode = dwCode;
        sim_->Script(dwSlot, s);
    }

    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
    std::vector<IUICommon*> objects_;
    RecordingLauncher launcher_;
};

// --- The device manager.

TEST_F(PhoneRoad, ThePhonesAreCountedAndListedWithinTheCallersArray) {
    auto* m = Create<IUIAndroidDevManager>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetType(), 43u);
    // 99 is a value the call must replace: with 2 on success, and with 0 when the back end fails,
    // so no stale count is left.
    DWORD dwCount = 99;
    ASSERT_EQ(m->GetDeviceCount(dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    Fail(271, 0x5717);
    dwCount = 99;
    EXPECT_EQ(m->GetDeviceCount(dwCount), 0x5717u);
    EXPECT_EQ(dwCount, 0u);  // the back end wrote none

    ANDROID_DEVICE_INFO records[3];
    // Room for three records but two phones: the copy of the third record, taken here, shows that
    // nothing is written past the count returned.
    std::memset(records, 0xAB, sizeof records);
    const Bytes untouched(reinterpret_cast<BYTE*>(&records[2]),
                          reinterpret_cast<BYTE*>(&records[2]) + sizeof records[2]);
    sim_->ClearJournal();
    dwCount = 3;
    ASSERT_EQ(m->GetAllDeviceInfo(records, dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(Name(records[0]), u"Phone1");
    EXPECT_EQ(Name(records[1]), u"Phone2");
    EXPECT_STREQ(records[1].IpAddr, "192.168.1.22");
    EXPECT_EQ(records[1].Port, 5555u);
    EXPECT_EQ(Bytes(reinterpret_cast<BYTE*>(&records[2]),
                    reinterpret_cast<BYTE*>(&records[2]) + sizeof records[2]),
              untouched);
    const auto calls = sim_->CallsOf(273);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    // The reply room is asked for by the caller's capacity, not by the phones present: a count of
    // 4 bytes and 3 records of 1,244 make 3,736.
    EXPECT_EQ(U64At(calls[0].bytes, 4), 3736u);

    // Null array or no room: nothing sent.
    sim_->ClearJournal();
    dwCount = 0;
    // No room and no array get the same code. Both are refused before slot 273, as the count below
    // confirms.
    EXPECT_EQ(m->GetAllDeviceInfo(records, dwCount), 0x2517009u);
    dwCount = 2;
    EXPECT_EQ(m->GetAllDeviceInfo(nullptr, dwCount), 0x2517009u);
    EXPECT_EQ(sim_->CountOf(273), 0u);

    // One record by index; outside the list the back end's code.
    ANDROID_DEVICE_INFO one{};
    ASSERT_EQ(m->GetDeviceInfo(1, &one), 0u);
    EXPECT_EQ(Name(one), u"Phone2");
    // Just the low twelve bits, the error number, are compared here.
    EXPECT_EQ(m->GetDeviceInfo(5, &one) & 0xFFF, 782u);
    EXPECT_EQ(m->GetDeviceInfo(0, nullptr), 0x4D17009u);
}

TEST_F(PhoneRoad, ABackEndCountAboveTheCapacityCopiesOnlyTheCapacity) {
    auto* m = Create<IUIAndroidDevManager>();
    ASSERT_NE(m, nullptr);
    // The back end answers 5 records in a block the size of 1.
    Bytes reply(4 + 1244, 0);
    reply[0] = 5;
    std::memcpy(reply.data() + 4 + 8, u"Solo", 8);
    SimScript s;
    s.dwCode = 0;
    s.reply = reply;
    sim_->Script(273, s);
    ANDROID_DEVICE_INFO records[2];
    std::memset(records, 0xCD, sizeof records);
    // One byte of the second record is enough to show whether the copy ran past the first.
    const BYTE cSecond = reinterpret_cast<BYTE*>(&records[1])[0];
    DWORD dwCount = 1;
    ASSERT_EQ(m->GetAllDeviceInfo(records, dwCount), 0u);
    // The smaller of 5 and 1 is both copied and returned, so a caller looping over the count stays
    // within its array.
    EXPECT_EQ(dwCount, 1u);
    EXPECT_EQ(Name(records[0]), u"Solo");
    EXPECT_EQ(reinterpret_cast<BYTE*>(&records[1])[0], cSecond);
}

TEST_F(PhoneRoad, RefreshStartsTheDriverInstallerOnlyOnSystem60) {
    auto* m = Create<IUIAndroidDevManager>();
    ASSERT_NE(m, nullptr);
    // The installer is looked for beside the host program: its folder is kept, the file name
    // replaced, and the Unix root becomes drive Z: in the path handed on.
    SetHostExecutablePath("/opt/conductor/bin/conductor-host");
    // One phone instead of the usual two, so the count after the refresh shows that the list was
    // really renewed.
    sim_->Machine().phonesAfterRefresh =
        std::vector<ANDROID_DEVICE_INFO>{Phone(u"Phone3", u"SN-0003", "10.0.0.3", 5037)};
    SetOSVersion(6, 0);
    ASSERT_EQ(m->Refresh(), 0u);
    ASSERT_EQ(launcher_.launches.size(), 1u);
    EXPECT_EQ(launcher_.launches[0].app, u"Z:\\opt\\conductor\\bin\\PhoneDriverSetup.exe");
    EXPECT_EQ(launcher_.launches[0].folder, u"Z:\\opt\\conductor\\bin");
    EXPECT_EQ(launcher_.launches[0].dwFlags, 0x28u);
    EXPECT_EQ(launcher_.launches[0].bInherit, 0);  // no handle goes with it
    const auto calls = sim_->CallsOf(274);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), 6000060u);
    EXPECT_EQ(U64At(calls[0].bytes, 4), 0u);
    DWORD dwCount = 0;
    ASSERT_EQ(m->GetDeviceCount(dwCount), 0u);
    EXPECT_EQ(dwCount, 1u);  // the refresh brought another phone

    // 6.1 shares the major number and 10.0 the minor one, so a test on either number alone would
    // launch again here. The launches stay at 1 while the refreshes go from 1 to 3.
    for (auto [dwMajor, dwMinor] : {std::pair{6u, 1u}, std::pair{10u, 0u}}) {
        SetOSVersion(dwMajor, dwMinor);
        ASSERT_EQ(m->Refresh(), 0u);
    }
    EXPECT_EQ(launcher_.launches.size(), 1u);
    EXPECT_EQ(sim_->CountOf(274), 3u);

    // An installer path that does not fit is skipped; the refresh still runs.
    SetOSVersion(6, 0);
    // Drive prefix, 240 letters and the installer's name with its backslash make 3 + 240 + 21 =
    // 264 characters, more than the 260 of MAX_PATH.
    SetHostExecutablePath("/" + std::string(240, 'd') + "/conductor-host");
    Fail(274, 0x1234);
    // The result is that of slot 274; the skipped installer does not show in it.
    EXPECT_EQ(m->Refresh(), 0x1234u);
    EXPECT_EQ(launcher_.launches.size(), 1u);
    EXPECT_EQ(sim_->CountOf(274), 4u);
}

TEST_F(PhoneRoad, PushInstallFillsTheRecordOnlyOnSuccess) {
    auto* m = Create<IUIAndroidDevManager>();
    ASSERT_NE(m, nullptr);
    ANDROID_DEVICE_INFO record{};
    ASSERT_EQ(m->GetDeviceInfo(0, &record), 0u);
    ASSERT_EQ(m->PushInstall(&record), 0u);
    EXPECT_EQ(record.cBackEnd1116[0], 1u);  // the back end's answer
    EXPECT_EQ(Name(record), u"Phone1");

    ANDROID_DEVICE_INFO unknown;
    // Name and serial run to the end of their fields here, so the call must not look for a
    // terminator beyond them.
    std::memset(&unknown, 0x41, sizeof unknown);  // no terminator anywhere
    const ANDROID_DEVICE_INFO before = unknown;
    EXPECT_EQ(m->PushInstall(&unknown), 2u);
    // The whole record is compared, so a partly filled one would be noticed as well.
    EXPECT_EQ(std::memcmp(&unknown, &before, sizeof unknown), 0);
    Fail(278, 0x777);
    // Set to 9, since the earlier success left a 1 there and another 1 written on failure would go
    // unseen.
    record.cBackEnd1116[0] = 9;
    const ANDROID_DEVICE_INFO kept = record;
    EXPECT_EQ(m->PushInstall(&record), 0x777u);
    EXPECT_EQ(std::memcmp(&record, &kept, sizeof record), 0);
    EXPECT_EQ(m->PushInstall(nullptr), 0x9A17245u);
}

// --- The phone backup.

class PhoneBackupRoad : public PhoneRoad {
protected:
    void SetUp() override {
        PhoneRoad::SetUp();
        // An assertion that failed in the base SetUp ends just that function. Without this check
        // Create would go on with a root that may be null.
        if (HasFatalFailure()) return;
        b_ = Create<IUIAndroidBackup>();
        ASSERT_NE(b_, nullptr);
    }
    // The order matters: the image path is composed from folder and name when the location is set,
    // so the name has to come first. The blob stays in blob_ because tests work out request sizes
    // from its length.
    void NewTask(const char16_t* name = u"Phone1") {
        ASSERT_EQ(b_->SetTaskNameAndMode(name, nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(b_->SetImageLocation(u"D:\\Backup", nullptr, nullptr, 1), 0u);
        blob_ = BuildFileSelectionBlob({u"Photos"});
        ASSERT_EQ(b_->SetSelectionBlob(blob_.data(), static_cast<DWORD>(blob_.size())), 0u);
    }
    Bytes LastRequest() {
        const auto calls = sim_->CallsOf(276);
        // Empty when nothing was sent. Tests that index into the result must first have asserted
        // that Execute succeeded.
        return calls.empty() ? Bytes() : calls.back().bytes;
    }
    DWORD SetGroups(const std::vector<std::u16string>& names) {
        // The groups go as one block of entries of 52 characters each. The zeros end each name, so
        // a name may have 51 characters at most; a longer one would run into the next entry.
        std::vector<WCHAR> entries(names.size() * 52, 0);
        for (size_t i = 0; i < names.size(); ++i)
            std::memcpy(entries.data() + i * 52, names[i].data(), names[i].size() * 2);
        return b_->SetSelectedGroups(entries.data(), static_cast<DWORD>(names.size()));
    }

    // Released through objects_ by the base TearDown, so it is not released here.
    IUIAndroidBackup* b_ = nullptr;
    Bytes blob_;
};

TEST_F(PhoneBackupRoad, ExecuteBeforeANameRunsTheDefaultStoredTask) {
    EXPECT_EQ(b_->GetType(), 44u);
    // With no name set, Execute does not build a request for slot 276 but asks slot 113 to run a
    // stored task.
    EXPECT_EQ(b_->Execute(0, 0, nullptr) & 0xFFF, 657u);
    const auto runs = sim_->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    // The 20 bytes sent are four of 0xFF followed by sixteen zeros.
    Bytes expected(20, 0);
    std::memset(expected.data(), 0xFF, 4);
    EXPECT_EQ(runs[0].bytes, expected);
    EXPECT_EQ(b_->Reserved30(), 0x1AB17006u);
    EXPECT_EQ(b_->Reserved31(), 0x1B117006u);
    EXPECT_EQ(b_->Reserved32(), 0x1B617006u);
}

TEST_F(PhoneBackupRoad, ANewTaskSendsTheRequestTheBlobsAndThePhone) {
    NewTask();
    ANDROID_DEVICE_INFO phone = Phone(u"Phone1", u"SN-0001", "192.168.1.21", 5555);
    // A byte outside the named fields. The comparison of the whole record further down shows that
    // such bytes are passed on too.
    phone.cBackEnd0[3] = 0x5A;
    ASSERT_EQ(b_->SetSelectAndroidDevice(&phone), 0u);
    ASSERT_EQ(b_->SetSelectType(0x15), 0u);
    ASSERT_EQ(b_->SetComment(u"weekly"), 0u);
    ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
    Bytes request = LastRequest();
    const size_t n = blob_.size();
    ASSERT_EQ(request.size(), kHeld + n);
    // The filter's length is in the request even without a filter, as 0, so a reader can tell
    // where the blobs end.
    EXPECT_EQ(U32At(request, kHeld + 20), 0u);  // no filter
    EXPECT_EQ(TextAt(request, 16, 80), u"Phone1");
    EXPECT_EQ(TextAt(request, 5720, 272), u"D:\\Backup\\Phone1.kri");
    EXPECT_EQ(request[9118], 3u);  // the default level 1 goes as 3
    EXPECT_EQ(request[9117], 1u);  // backup kind 33
    EXPECT_EQ(request[9116], 0x10u);
    EXPECT_EQ(request[9120], 0u);
    EXPECT_EQ(request[9121], 1u);
    EXPECT_EQ(U32At(request, 9122), 0u);
    EXPECT_EQ(U32At(request, 9132), 0x15u);
    EXPECT_EQ(std::memcmp(request.data() + 9136, &phone, sizeof phone), 0);
    EXPECT_EQ(TextAt(request, 10520, 1024), u"weekly");
    // Follows an accepted start; after a refused one slot 191 is not called.
    EXPECT_EQ(sim_->CountOf(191), 1u);
    GUID id{};
    // The request begins with the task's id. Progress is asked for by it, and the task record
    // filled below carries the same one.
    std::memcpy(&id, request.data(), sizeof id);
    ASSERT_EQ(sim_->Machine().storedTasks.size(), 1u);
    EXPECT_EQ(sim_->Machine().storedTasks[0].dwOperationType, 44u);
    _QM_PROGRESS_INFO progress{};
    // At most 20 polls, so a task that does not finish fails the check after the loop and does not
    // hang.
    for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(b_->GetProgressInfo(id, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);

    // Slot 8 reads the last request.
    Bytes record(QM_TASK_INFO_SIZE, 0);
    ASSERT_EQ(b_->FillTaskInfo(record.data()), 0u);
    // The size of the fixed part alone; the blobs that went with the request are not counted.
    EXPECT_EQ(U32At(record, 992), kHeld);
    EXPECT_EQ(std::memcmp(record.data(), &id, 16), 0);
    EXPECT_EQ(TextAt(record, 2263, 1024), u"weekly");

    // With a filter of m bytes: 13,088 + n + m, m at 13,108.
    const Bytes filter(40, 0x3C);
    ASSERT_EQ(b_->SetFilterBlob(filter.data(), 40), 0u);
    ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
    request = LastRequest();
    ASSERT_EQ(request.size(), kHeld + n + 40);
    EXPECT_EQ(U32At(request, 13108), 40u);
    // The filter is the last part, behind the selection blob.
    EXPECT_EQ(Bytes(request.end() - 40, request.end()), filter);
}

TEST_F(PhoneBackupRoad, LevelsKindsAndScheduleGoAsTheirCodes) {
    NewTask();
    // Three levels have a code of their own: 1 goes as 3, 5 as 6 and 9 as 8. The others tried
    // here, 0, 2 and 7, go as 0.
    const struct { BYTE level, sent; } levels[] = {{1, 3}, {5, 6}, {9, 8}, {0, 0}, {2, 0}, {7, 0}};
    for (const auto& l : levels) {
        _UI_BACKUP_OPTION option{};
        option.dwValueB = l.level;
        option.dwGroupOwn = 1;
        ASSERT_EQ(b_->SetBackupOption(&option), 0u);
        // The code has to be worked out for the request alone. Written back into the held option,
        // level 1 would have become 3, and the second run would translate that 3 again.
        for (int i = 0; i < 2; ++i) {  // the same on a second Execute
            ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
            EXPECT_EQ(LastRequest()[9118], l.sent) << int(l.level);
        }
    }
    ScheduleBlock block{};
    const struct {
        DWORD dwKind;
        BYTE code;
    } kinds[] = {{33, 1}, {35, 1}, {36, 2}, {34, 0}};
    // 33 and 35 share code 1, 36 goes as 2 and 34 as 0. With 8 in dwValue0 the byte at 9120 stays
    // 0 for each of them.
    for (const auto& k : kinds) {
        block.dwValue0 = 8;
        block.dwKind = k.dwKind;
        ASSERT_EQ(b_->SetScheduleBlock(&block), 0u);
        ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
        EXPECT_EQ(LastRequest()[9117], k.code) << k.dwKind;
        EXPECT_EQ(LastRequest()[9120], 0u);
    }
    // A single block with 3 turns the byte at 9120 on, and the block with 8 set right after does
    // not turn it off again. The loop above must therefore come first, as it expects 0 there.
    block.dwValue0 = 3;
    ASSERT_EQ(b_->SetScheduleBlock(&block), 0u);
    block.dwValue0 = 8;
    ASSERT_EQ(b_->SetScheduleBlock(&block), 0u);
    ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
    EXPECT_EQ(LastRequest()[9120], 1u);  // set for good
    // Location kind 8: bit 0 at 9122.
    ASSERT_EQ(b_->SetImageLocation(u"D:\\Backup", nullptr, nullptr, 8), 0u);
    ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
    EXPECT_EQ(U32At(LastRequest(), 9122), 1u);
}

TEST_F(PhoneBackupRoad, TheImagePathIsComposedOrRefused) {
    ASSERT_EQ(b_->SetTaskNameAndMode(u"Phone1", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    WCHAR path[MAX_PATH];
    // Both spellings give one backslash between folder and name.
    for (const char16_t* folder : {u"D:\\Backup", u"D:\\Backup\\"}) {
        ASSERT_EQ(b_->SetImageLocation(folder, nullptr, nullptr, 1), 0u);
        ASSERT_EQ(b_->GetImagePath(path), 0u);
        EXPECT_EQ(std::u16string(path), u"D:\\Backup\\Phone1.kri");
    }
    // Too long (".kri" would be cut), empty, or a name that moves the image.
    const std::u16string nearly = u"D:\\" + std::u16string(252, u'b');
    for (const std::u16string& folder : {std::u16string(260, u'a'), nearly, std::u16string()})
        EXPECT_EQ(b_->SetImageLocation(folder.c_str(), nullptr, nullptr, 1), 0x14F17245u);
    // A null folder has a code of its own, apart from one that is too long or empty.
    EXPECT_EQ(b_->SetImageLocation(nullptr, nullptr, nullptr, 1), 0x14B17245u);
    // Such names are accepted as task names and refused once a path is to be made from them: a
    // separator or ".." would put the image outside the chosen folder.
    for (const char16_t* name : {u"..\\x", u"a\\b", u".."}) {
        ASSERT_EQ(b_->SetTaskNameAndMode(name, nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(b_->SetImageLocation(u"D:\\Other", nullptr, nullptr, 1), 0x14F17245u);
    }
    // The path is kept as last composed. Neither the refused folders nor the names set since have
    // changed it.
    ASSERT_EQ(b_->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"D:\\Backup\\Phone1.kri");
    EXPECT_EQ(b_->GetImagePath(nullptr), 0x17B17245u);
}

TEST_F(PhoneBackupRoad, TheSummaryOfANewTaskAndItsSizes) {
    DWORD dwSize = 5000;
    Bytes summary(3144, 0xEE);
    // 5,000 bytes would be room enough; the refusal comes from the missing task, and its code
    // differs from the one for a short buffer.
    EXPECT_EQ(b_->GetTaskInfo(summary.data(), &dwSize), 0x2A17253u);
    NewTask();
    ASSERT_EQ(SetGroups({u"Photos", u"Music", u"Video"}), 0u);
    dwSize = 0;
    EXPECT_EQ(b_->GetTaskInfo(nullptr, &dwSize), 0x371724Cu);
    EXPECT_EQ(dwSize, 3144u);
    // dwSize still holds the 3,144 from the size query and now serves as the room.
    ASSERT_EQ(b_->GetTaskInfo(summary.data(), &dwSize), 0u);
    EXPECT_EQ(U32At(summary, 0), 3u);
    EXPECT_EQ(TextAt(summary, 4, 80), u"Phone1");
    EXPECT_EQ(U32At(summary, 2212), 1u);
    EXPECT_EQ(U32At(summary, 2216), 1u);
    EXPECT_EQ(TextAt(summary, 2220, 260), u"D:\\Backup");
    EXPECT_EQ(U32At(summary, 2748), 8u);
    // Entries of 52 characters take 104 bytes, so the third begins 2 x 104 = 208 bytes after the
    // first.
    EXPECT_EQ(TextAt(summary, 2832 + 208, 52), u"Video");
}

TEST_F(PhoneBackupRoad, ARefusedStartCallsNeitherTheFlushNorTheExtraInfoFile) {
    NewTask();
    ASSERT_EQ(SetGroups({u"Photos"}), 0u);
    // The refusal comes from the back end, so the request had already been built and sent. That is
    // why FillTaskInfo still succeeds below.
    Fail(276, 0x5717);
    EXPECT_EQ(b_->Execute(0, 0, nullptr), 0x5717u);
    EXPECT_EQ(sim_->CountOf(191), 0u);
    Bytes record(QM_TASK_INFO_SIZE, 0);
    EXPECT_EQ(b_->FillTaskInfo(record.data()), 0u);  // the request stays
}

TEST_F(PhoneBackupRoad, BadSelectionsAndRecordsAreRefused) {
    ASSERT_EQ(b_->SetTaskNameAndMode(u"P", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    // A name without a selection blob is not enough; it is refused with the same code as a blob
    // whose length is wrong.
    EXPECT_EQ(b_->Execute(0, 0, nullptr), 0x9C1724Eu);
    Bytes blob = BuildFileSelectionBlob({u"Photos"});
    // The length inside the blob is tried too small, one more than the bytes held, and at the
    // largest value, where a sum with it could wrap around. SetSelectionBlob accepts all three,
    // and Execute refuses them before slot 276.
    for (DWORD dwLength : {DWORD{23}, static_cast<DWORD>(blob.size() + 1), 0xFFFFFFFFu}) {
        std::memcpy(blob.data() + 8, &dwLength, 4);
        ASSERT_EQ(b_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        EXPECT_EQ(b_->Execute(0, 0, nullptr), 0x9C1724Eu) << dwLength;
    }
    EXPECT_EQ(sim_->CountOf(276), 0u);
    EXPECT_EQ(b_->FillTaskInfo(nullptr), 0x49A17001u);
    EXPECT_EQ(b_->SetSelectAndroidDevice(nullptr) & 0xFFF, 9u);
    // An unterminated record is read within its fields.
    ANDROID_DEVICE_INFO wild;
    std::memset(&wild, 0x41, sizeof wild);
    EXPECT_EQ(b_->SetSelectAndroidDevice(&wild), 0u);
}

}  // namespace
