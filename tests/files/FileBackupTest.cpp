// The file backup object (id 2) over the simulated back end: the request
// and container of a new task, the run of a stored task, the image path,
// the summaries, the name check on the shared pool, the size slots and the
// option overrides.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FileSelectionBlob.h"
#include "IJSONBuf.h"
#include "MachineFacts.h"
#include "TaskInfo.h"
#include "base/BaseTestSupport.h"
#include "base/MultiPartBlob.h"
#include "files/FileBackup.h"
#include "frame/JSONBuf.h"
#include "frame/TaskFile.h"
#include "tasks/TaskTestSupport.h"

namespace {

using base_test::Inbox;
using base_test::Sim;
using tasks_test::Bytes;
using tasks_test::Text;
using tasks_test::U32;

constexpr DWORD kStamp = QM_VERSION_STAMP;
// The length of the fixed block is also the offset at which the selection starts in a sent
// request.
constexpr size_t kHeld = QM_FILE_BACKUP_SIZE;

using base_test::PartOf;

// Deletes by waiting first and releasing second, so no worker thread of the object is still
// running when the reference is dropped. Tests that hand the object over must take it out of the
// pointer with release(), or it would be released twice.
struct Releaser {
    void operator()(CUIFileBackup* p) const {
        if (!p) return;
        p->WaitForAllThreadExit();
        p->Release();
    }
};
using BackupPtr = std::unique_ptr<CUIFileBackup, Releaser>;

// The tests fill the object through its setters, call Execute, and then read the bytes that
// reached slot 88 of the simulated back end. A new object, folder and inbox belong to each test.
class FileBackupTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // A fatal failure in the base's SetUp only leaves that function, so it has to be asked for
        // here before going on.
        if (HasFatalFailure()) return;
        ASSERT_FALSE(dir_.path().empty());
        bin_ = dir_.path() + "/bin";
        ASSERT_TRUE(std::filesystem::create_directories(bin_ + "/Schedule"));
        // The Schedule folder beside this path receives the files of the tasks, so the path is set
        // before the object is made. No file is created at the path itself.
        SetHostExecutablePath(bin_ + "/conductor-host");
        f_ = Make();
    }
    void TearDown() override {
        // The object goes first, with its threads, while the machine facts, the host path and the
        // back end it uses are still in place.
        f_.reset();
        ResetMachineFacts();
        SetHostExecutablePath("");
        BackEndTest::TearDown();
    }
    // Sets up an object ready for calls to the back end. Tests that need one without that
    // connection construct it directly and skip InitFeature.
    BackupPtr Make() {
        BackupPtr p(new CUIFileBackup);
        p->SetCallBack(&Inbox::Callback);
        InitFeature(p.get());
        return p;
    }
    // A new task named Files1 on D:\Backup with a selection of the tree.
    void NewTask(CUIFileBackup* f, const std::u16string& name = u"Files1") {
        // The name has to come before the location, because SetImageLocation builds the image path
        // from the folder and the name held at that moment.
        ASSERT_EQ(f->SetTaskNameAndMode(name.c_str(), nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(f->SetImageLocation(u"D:\\Backup", nullptr, nullptr, 1), 0u);
        SetSelection(f, {u"C:\\Users\\Demo\\Documents"});
    }
    void SetSelection(CUIFileBackup* f, const std::vector<std::u16string>& paths) {
        // The blob is kept in the fixture so that a test can compare the sent selection with it
        // and work out the expected request size.
        blob_ = BuildFileSelectionBlob(paths);
        ASSERT_EQ(f->SetSelectionBlob(blob_.data(), static_cast<DWORD>(blob_.size())), 0u);
    }
    Bytes LastContainer() {
        // Takes the most recent start, and gives empty bytes when there was none, so a test that
        // sent nothing fails on a size check.
        const auto calls = Sim()->CallsOf(88);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }
    Bytes LastRequest() { return PartOf(LastContainer(), MULTIPART_TAG_TASK); }
    static GUID IdOf(const Bytes& request) {
        GUID id{};
        // A request shorter than an id gives the zero id instead of a read past its end.
        if (request.size() >= sizeof id) std::memcpy(&id, request.data(), sizeof id);
        return id;
    }
    static DWORD SetGroups(CUIFileBackup* f, const std::vector<std::u16string>& names) {
        // The entries lie in fixed slots of 52 units, filled with zeros beforehand. A name of 52
        // units or more fills its slot without a terminator, which lets a test see how the object
        // cuts it.
        std::vector<WCHAR> entries(names.size() * 52, 0);
        for (size_t i = 0; i < names.size(); ++i)
            std::memcpy(entries.data() + i * 52, names[i].data(),
                        std::min<size_t>(names[i].size(), 52) * 2);
        return f->SetSelectedGroups(entries.data(), static_cast<DWORD>(names.size()));
    }
    // The inbox's address travels as the context of a size request, and the resulting packets are
    // looked for in that same inbox.
    UINT64 Context() { return reinterpret_cast<UINT64>(&inbox_); }
    // The threads of this process.
    static size_t ThreadCount() {
        // The kernel lists one entry per thread in this folder, so counting the entries counts the
        // threads.
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    }

    testing_support::TempDir dir_;
    std::string bin_;
    Inbox inbox_;
    Bytes blob_;
    // Declared last, so it is destroyed first among these members, before the inbox that its
    // callback writes to.
    BackupPtr f_;
};

TEST_F(FileBackupTest, ANewTaskSendsItsBlockAndSelectionInTheContainer) {
    EXPECT_EQ(f_->GetType(), 2u);
    NewTask(f_.get());
    _UI_BACKUP_OPTION option{};
    // 12 bytes are the five letters and their terminator at two bytes each.
    std::memcpy(option.szExtraText1, u"extra", 12);
    option.dwValueB = 1;
    ASSERT_EQ(f_->SetBackupOption(&option), 0u);
    ASSERT_EQ(SetGroups(f_.get(), {u"Documents"}), 0u);
    // Leaves the calls made by the setters out of the counts, so the one start found below is that
    // of Execute.
    Sim()->ClearJournal();
    ASSERT_EQ(f_->Execute(0, 0, nullptr), 0u);
    ASSERT_EQ(Sim()->CountOf(88), 1u);
    EXPECT_EQ(Sim()->CallsOf(88)[0].args[0], kStamp);

    const Bytes request = LastRequest();
    const size_t n = blob_.size();
    ASSERT_EQ(
        request.size(), kHeld + n + [&] {
            // The list that goes behind the selection by default is measured on a filter of its
            // own. A null list counts as 0 bytes, so the expected size holds whether or not there
            // is a default list.
            _EXCLUDE_LIST* pList = nullptr;
            DWORD cb = 0;
            CExcludeFilter filter;
            filter.GetListAndSize(&pList, &cb);
            return size_t{pList ? cb : 0};
        }());
    // Compared up to byte 20 only, since the four bytes after that are rewritten with the filter's
    // length, here 0.
    EXPECT_EQ(Bytes(request.begin() + kHeld, request.begin() + kHeld + 20),
              Bytes(blob_.begin(), blob_.begin() + 20));
    EXPECT_EQ(U32(request, kHeld + 20), 0u);  // no filter blob
    EXPECT_EQ(Text(request, 16, 80), u"Files1");
    EXPECT_EQ(Text(request, 5720, 272), u"D:\\Backup\\Files1.kri");
    EXPECT_EQ(request[9118], 3u);  // level 1 goes as 3
    EXPECT_EQ(request[9116], 0x10u);
    EXPECT_EQ(request[9117], 1u);  // backup kind 1
    const DWORD flags = U32(request, 9120);
    EXPECT_TRUE(flags & QM_FB_FLAG_SENT_2);
    EXPECT_TRUE(flags & QM_FB_FLAG_SENT_4);
    EXPECT_TRUE(flags & QM_FB_FLAG_NO_FILE_OPTION_A);
    // The schedule JSON holder goes as part 3; no device trigger.
    EXPECT_FALSE(PartOf(LastContainer(), MULTIPART_TAG_EXTRA).empty());
    EXPECT_TRUE(PartOf(LastContainer(), MULTIPART_TAG_DEVICE_TRIGGER).empty());

    // After success: the network data flushed under the new id, the extra
    // texts in its file, the groups emptied.
    const GUID id = IdOf(request);
    // The flush must begin with the id from the sent request. The id is new in each request, so it
    // can't be known before Execute.
    const auto flushes = Sim()->CallsOf(191);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(std::memcmp(flushes[0].bytes.data(), &id, sizeof id), 0);
    _QM_TASK_EXTRA_INFO info{};
    ASSERT_TRUE(CTaskExtraInfoFile().Read(&id, &info));
    EXPECT_EQ(std::u16string(info.szExtraA), u"extra");
    EXPECT_TRUE(f_->GetSelectedGroupNames().empty());

    // The summary of slot 8 reads that request; the task is listed and runs
    // as a file backup (type 2).
    Bytes summary(QM_TASK_INFO_SIZE, 0);
    ASSERT_EQ(f_->FillTaskInfo(summary.data()), 0u);
    EXPECT_EQ(std::memcmp(summary.data(), &id, sizeof id), 0);
    ASSERT_EQ(Sim()->Machine().storedTasks.size(), 1u);
    EXPECT_EQ(Sim()->Machine().storedTasks[0].dwOperationType, 2u);
    _QM_PROGRESS_INFO progress{};
    DWORD dwState = 0;
    // Ten polls at the most: a run that does not finish fails the check after the loop instead of
    // hanging the test.
    for (int i = 0; i < 10 && dwState != QM_PROGRESS_FINISHED; ++i) {
        ASSERT_EQ(f_->GetProgressInfo(id, progress, kStamp, 0, nullptr), 0u);
        dwState = progress.dwState;
    }
    EXPECT_EQ(dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);

    // A second Execute: the same level, a new id.
    ASSERT_EQ(f_->Execute(0, 0, nullptr), 0u);
    const Bytes second = LastRequest();
    EXPECT_EQ(second[9118], 3u);
    EXPECT_NE(std::memcmp(second.data(), &id, sizeof id), 0);
    // The held level is still 1 after two starts that sent 3, so the coding stays in the copy and
    // can be repeated.
    EXPECT_EQ(f_->HeldBlock().cCompression, 1u);
}

TEST_F(FileBackupTest, AUsbEventScheduleSendsTheTriggerAsPart2) {
    // The drive has to be known as a removable USB device before the image is placed on F:, since
    // the trigger is for the device behind that drive.
    DriveFact d;
    d.cLetter = u'F';
    d.uDriveType = DRIVE_REMOVABLE;
    d.device.dwBusType = BusTypeUsb;
    d.device.vendorId = "Kingston";
    d.device.productId = "DataTraveler";
    ASSERT_TRUE(SetDriveFact(d));
    IJSONBuf* pJson = CreateJSONBuf(0);
    ASSERT_NE(pJson, nullptr);
    pJson->SetString(u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}");
    ASSERT_EQ(f_->SetScheduleJson(pJson), 0u);
    // The test gives up its reference well before Execute, so the object cannot lean on the test
    // to keep the JSON alive.
    pJson->Release();
    ASSERT_EQ(f_->SetTaskNameAndMode(u"Usb", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(f_->SetImageLocation(u"F:\\B", nullptr, nullptr, 1), 0u);
    SetSelection(f_.get(), {u"C:\\Users"});
    ASSERT_EQ(f_->Execute(0, 0, nullptr), 0u);
    // The trigger appears as a part of its own. An ordinary new task, as in the test above, sends
    // none.
    const Bytes trigger = PartOf(LastContainer(), MULTIPART_TAG_DEVICE_TRIGGER);
    ASSERT_EQ(trigger.size(), sizeof(DeviceTriggerRecord));
    EXPECT_EQ(U32(trigger, 0), QM_DEVICE_TRIGGER_MAGIC);
    EXPECT_TRUE(U32(trigger, 4) & 1u);
}

TEST_F(FileBackupTest, ARefusedStartFlushesNothingAndEmptiesTheGroups) {
    NewTask(f_.get());
    _UI_BACKUP_OPTION option{};
    std::memcpy(option.szExtraText1, u"extra", 12);
    ASSERT_EQ(f_->SetBackupOption(&option), 0u);
    ASSERT_EQ(SetGroups(f_.get(), {u"Documents", u"Pictures"}), 0u);
    // The start is the call that fails, so everything before it has run: the request is built and
    // sent, and what follows a success is left out.
    FailNext(88, 0x5717);
    EXPECT_EQ(f_->Execute(0, 0, nullptr), 0x5717u);
    EXPECT_EQ(Sim()->CountOf(191), 0u);
    // The journal also records a refused call, which is how the id of the failed request can be
    // read and its extra file looked for.
    const GUID id = IdOf(LastRequest());
    _QM_TASK_EXTRA_INFO info{};
    EXPECT_FALSE(CTaskExtraInfoFile().Read(&id, &info));
    // The groups are emptied whether the start succeeds or not, so a caller that tries again has
    // to select them again.
    EXPECT_TRUE(f_->GetSelectedGroupNames().empty());
    Bytes summary(QM_TASK_INFO_SIZE, 0);
    EXPECT_EQ(f_->FillTaskInfo(summary.data()), 0u);  // the request stays
}

TEST_F(FileBackupTest, ExecuteWithoutANewTaskRunsTheStoredOne) {
    // Before any mode: {0xFFFFFFFF, zero id}, as the GUI's default is.
    EXPECT_EQ(f_->Execute(0, 0, nullptr) & 0xFFF, 657u);
    auto runs = Sim()->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    // The record of a run is 20 bytes: four for the index, then the 16 of the task's id. Both are
    // still at their defaults here.
    Bytes expected(20, 0);
    tasks_test::PutU32(expected, 0, 0xFFFFFFFFu);
    EXPECT_EQ(runs[0].bytes, expected);

    // A stored task of an earlier request: no extra texts overwrite its file.
    NewTask(f_.get());
    ASSERT_EQ(f_->Execute(0, 0, nullptr), 0u);
    const GUID first = IdOf(LastRequest());
    ASSERT_EQ(SetGroups(f_.get(), {u"Documents"}), 0u);
    ASSERT_EQ(f_->SetTaskNameAndMode(u"x", &first, 1, 0, kStamp, 0, nullptr), 0u);
    // The first start wrote its extra texts into this folder. It is emptied and made again so that
    // a file written by the run of the stored task would show.
    std::filesystem::remove_all(bin_ + "/Schedule");
    std::filesystem::create_directories(bin_ + "/Schedule");
    Sim()->ClearJournal();
    EXPECT_EQ(f_->Execute(0, 0, nullptr), 0u);
    runs = Sim()->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    // Index 1 and the id are those given to SetTaskNameAndMode, now in the same 20 bytes that held
    // the defaults before.
    EXPECT_EQ(U32(runs[0].bytes, 0), 1u);
    EXPECT_EQ(std::memcmp(runs[0].bytes.data() + 4, &first, 16), 0);
    EXPECT_EQ(Sim()->CountOf(88) + Sim()->CountOf(191), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(bin_ + "/Schedule"));
    EXPECT_TRUE(f_->GetSelectedGroupNames().empty());
    // The run reports as a file backup.
    _QM_PROGRESS_INFO progress{};
    EXPECT_EQ(f_->GetProgressInfo(first, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_NOT_STARTED);
}

TEST_F(FileBackupTest, ExecuteRefusesAMissingOrLyingSelection) {
    ASSERT_EQ(f_->SetTaskNameAndMode(u"F", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    // The low 12 bits of the code are 0x24E, which is the 590 expected for the wrong lengths
    // below.
    EXPECT_EQ(f_->Execute(0, 0, nullptr), 0xB11724Eu);
    Bytes blob = BuildFileSelectionBlob({u"C:\\Users"});
    // One below the minimum of 24, one past the blob's end, and the largest value, at which adding
    // the block's size in 32 bits would wrap round.
    for (DWORD dwLength : {DWORD{23}, static_cast<DWORD>(blob.size() + 1), 0xFFFFFFFFu}) {
        tasks_test::PutU32(blob, 8, dwLength);
        // The setter accepts the wrong length. The start and the size request both find it, and
        // neither reaches the back end, as the counts after the loop show.
        ASSERT_EQ(f_->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        EXPECT_EQ(f_->Execute(0, 0, nullptr) & 0xFFF, 590u) << dwLength;
        EXPECT_EQ(f_->RequestCalcBackupSize(1) & 0xFFF, 590u) << dwLength;
    }
    EXPECT_EQ(Sim()->CountOf(88) + Sim()->CountOf(106), 0u);
    EXPECT_EQ(f_->FillTaskInfo(nullptr), 0x49A17001u);
}

TEST_F(FileBackupTest, TheImagePathIsFolderNameAndExtensionOrRefused) {
    ASSERT_EQ(f_->SetTaskNameAndMode(u"Files1", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    WCHAR path[MAX_PATH];
    // A folder with a closing backslash gives the same path as one without, so the separator is
    // not doubled.
    for (const char16_t* folder : {u"D:\\Backup", u"D:\\Backup\\"}) {
        ASSERT_EQ(f_->SetImageLocation(folder, nullptr, nullptr, 1), 0u);
        ASSERT_EQ(f_->GetImagePath(path), 0u);
        EXPECT_EQ(std::u16string(path), u"D:\\Backup\\Files1.kri");
    }
    // Too long, empty or null: refused before anything is stored.
    const std::u16string longFolder(260, u'a');
    const std::u16string fits = u"D:\\" + std::u16string(251, u'b');  // 255 + "\Files1.kri" > 259
    for (const std::u16string& folder : {longFolder, fits, std::u16string()})
        EXPECT_EQ(f_->SetImageLocation(folder.c_str(), nullptr, nullptr, 1), 0x1D817245u);
    // A null folder has an error code of its own, apart from that of an empty or too long one.
    EXPECT_EQ(f_->SetImageLocation(nullptr, nullptr, nullptr, 1), 0x1D417245u);
    // A name that would move the image elsewhere.
    for (const char16_t* name : {u"..\\x", u"a\\b", u"..", u"a/b"}) {
        // The name itself is accepted. It is refused when the path is put together, since a
        // separator or a parent folder in it would lead out of the chosen folder.
        ASSERT_EQ(f_->SetTaskNameAndMode(name, nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(f_->SetImageLocation(u"D:\\Other", nullptr, nullptr, 1), 0x1D817245u);
    }
    // After all the refusals the path and the location flag are those of the last accepted call,
    // so a failed call leaves the earlier location usable.
    ASSERT_EQ(f_->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"D:\\Backup\\Files1.kri");
    EXPECT_EQ(f_->GetLocationFlag(), 1u);
    EXPECT_EQ(f_->GetImagePath(nullptr), 0x20417245u);

    // Kind 3 or 4 turns a chosen stored task into a new one.
    for (DWORD dwKind : {3u, 4u}) {
        GUID id{};
        id.Data1 = 7;
        ASSERT_EQ(f_->SetTaskNameAndMode(u"Files1", &id, 1, 2, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(f_->SetImageLocation(u"D:\\Backup", nullptr, nullptr, dwKind), 0u);
        SetSelection(f_.get(), {u"C:\\Users"});
        // The calls of the round before are dropped, so each kind is judged by its own start: one
        // new task, and no run of a stored one.
        Sim()->ClearJournal();
        EXPECT_EQ(f_->Execute(0, 0, nullptr), 0u);
        EXPECT_EQ(Sim()->CountOf(88), 1u);
        EXPECT_EQ(Sim()->CountOf(113), 0u);
    }
}

TEST_F(FileBackupTest, TheSummaryOfANewAndOfAStoredTask) {
    // Large enough for a summary, so the refusal below comes from no task having been chosen and
    // not from the size.
    DWORD dwSize = 5000;
    EXPECT_EQ(f_->GetTaskInfo(nullptr, &dwSize), 0x3E17253u);
    NewTask(f_.get());
    const std::u16string longName(60, u'g');
    ASSERT_EQ(SetGroups(f_.get(), {u"Documents", longName, u"Music"}), 0u);
    // A size of 0 asks for the length: 2836 fixed bytes and three group slots of 104 make 3148. It
    // is reported through the pointer along with an error code, which the caller must expect.
    dwSize = 0;
    EXPECT_EQ(f_->GetTaskInfo(nullptr, &dwSize), 0x4B1724Cu);
    EXPECT_EQ(dwSize, 3148u);
    // Filled with 0xEE so that a field left unwritten does not pass for a zero.
    Bytes summary(3148, 0xEE);
    ASSERT_EQ(f_->SetComment(u"weekly"), 0u);
    ASSERT_EQ(f_->GetTaskInfo(summary.data(), &dwSize), 0u);
    EXPECT_EQ(Text(summary, 0, 80), u"Files1");
    EXPECT_EQ(Text(summary, 160, 1024), u"weekly");
    EXPECT_EQ(U32(summary, 2208), 1u);
    EXPECT_EQ(U32(summary, 2212), 1u);
    // The summary gives the folder alone, without the file name that the image path adds to it.
    EXPECT_EQ(Text(summary, 2216, 260), u"D:\\Backup");
    EXPECT_EQ(U32(summary, 2744), 8u);
    EXPECT_EQ(U32(summary, 2828), 3u);
    EXPECT_EQ(Text(summary, 2836, 52), u"Documents");
    EXPECT_EQ(Text(summary, 2836 + 104, 52), std::u16string(51, u'g'));  // cut in its slot
    EXPECT_EQ(Text(summary, 2836 + 208, 52), u"Music");

    // A stored task: read through slot 103, its texts within their fields.
    GUID id{};
    id.Data1 = 0x5151;
    SimStoredTask t;
    t.record.assign(QM_TASK_INFO_SIZE, 0);
    std::memcpy(t.record.data(), &id, sizeof id);
    // The 160 bytes are the whole name field, 80 units of 0x4141 with no terminator. The summary
    // must stop at 79 and end the text itself, not run on into the next field.
    std::fill(t.record.begin() + 16, t.record.begin() + 176, 0x41);  // unterminated name
    const std::u16string path = u"E:\\Jobs\\Nightly.kri";
    std::memcpy(t.record.data() + offsetof(_QM_TASK_INFO_, imageLocation), path.data(),
                path.size() * 2);
    tasks_test::PutU32(t.record, 348, 4);
    // Turned back from the sent code to a kind: 0x20 stands for kinds 3 and 4 alike in a request
    // and is read here as 3.
    t.record[offsetof(_QM_TASK_INFO_, cKindCode)] = 0x20;
    Sim()->Machine().storedTasks.push_back(t);
    ASSERT_EQ(f_->SetTaskNameAndMode(u"x", &id, 1, 0, kStamp, 0, nullptr), 0u);
    // Room for the fixed 2836 bytes and one group slot of 104. A stored task reports no groups, so
    // this is enough.
    dwSize = 2940;
    Bytes stored(2940, 0xEE);
    ASSERT_EQ(f_->GetTaskInfo(stored.data(), &dwSize), 0u);
    EXPECT_EQ(Sim()->CountOf(103), 1u);
    EXPECT_EQ(Text(stored, 0, 80), std::u16string(79, u'\x4141'));
    EXPECT_EQ(U32(stored, 2744), 4u);
    EXPECT_EQ(U32(stored, 2212), 3u);
    EXPECT_EQ(U32(stored, 2828), 0u);
    // An error from the back end comes back unchanged, unlike the object's own refusals above.
    FailNext(103, 0x5717);
    EXPECT_EQ(f_->GetTaskInfo(stored.data(), &dwSize), 0x5717u);
}

TEST_F(FileBackupTest, TheQueuedNameCheckWorksOnItsOwnCopyAndPostsItsResult) {
    constexpr DWORD kMsg = 0x4711;
    auto* name = new std::u16string(u"Queued");
    ASSERT_EQ(f_->SetTaskNameAndMode(name->c_str(), nullptr, 0, 1, 0x99, kMsg, &inbox_), 0u);
    // The name is overwritten and freed as soon as the call returns, while the check may still be
    // waiting on the pool. The right name in slot 101 then has to come from a copy.
    std::fill(name->begin(), name->end(), u'x');
    delete name;
    ASSERT_TRUE(inbox_.WaitFor(1));
    const auto packets = inbox_.Packets();
    EXPECT_EQ(packets[0].dwMsgId, kMsg);
    // The packet has two numbers of four bytes: the result of the check and a second one that is 0
    // here.
    ASSERT_EQ(packets[0].dwSize, 8u);
    EXPECT_EQ(base_test::U32At(packets[0].bytes, 0), 0u);
    EXPECT_EQ(base_test::U32At(packets[0].bytes, 4), 0u);
    const auto checks = Sim()->CallsOf(101);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args[0], 0x99u);
    EXPECT_EQ(Text(checks[0].bytes, 0, 80), u"Queued");
    WCHAR stored[80] = {};
    ASSERT_EQ(f_->GetTaskName(stored, nullptr), 0u);
    EXPECT_EQ(std::u16string(stored), u"Queued");
    // The first 176 bytes of the held block reach exactly to the end of the name, which starts at
    // 16 and takes 80 units of two bytes.
    EXPECT_EQ(Text(Bytes(reinterpret_cast<const uint8_t*>(&f_->HeldBlock()),
                         reinterpret_cast<const uint8_t*>(&f_->HeldBlock()) + 176),
                   16, 80),
              u"Queued");

    // A refused name comes back in the packet.
    FailNext(101, QMMakeResult(0, QMERR_TASK_NAME_TAKEN));
    // The call itself succeeds, because the check is merely queued. The refusal is known when the
    // packet arrives, so a caller that looks at the return value alone would miss it.
    ASSERT_EQ(f_->SetTaskNameAndMode(u"Taken", nullptr, 0, 1, 0, kMsg, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(2));
    EXPECT_EQ(base_test::U32At(inbox_.Packets()[1].bytes, 0) & 0xFFF, 642u);

    // A third argument of 3 is refused by the return value with and without a message to post,
    // under a different code for each form.
    EXPECT_EQ(f_->SetTaskNameAndMode(u"M", nullptr, 3, 1, 0, kMsg, &inbox_), 0x2941730Cu);
    EXPECT_EQ(f_->SetTaskNameAndMode(u"M", nullptr, 3, 1, 0, 0, nullptr), 0x2BB1730Cu);
    EXPECT_EQ(f_->SetTaskNameAndMode(nullptr, nullptr, 0, 1, 0, 0, nullptr), 0x29F17245u);
}

TEST_F(FileBackupTest, CancellingTheSizeAnswersStopOrTheCallback) {
    FailNext(97, 0x5717);
    // Without a message id the result of the stop is the return value.
    EXPECT_EQ(f_->CancelFileSizeProgress(kStamp, 0, nullptr), 0x5717u);
    auto stops = Sim()->CallsOf(97);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].args[1], QM_OPTYPE_CALC_SIZE);
    // With a message the two are separated: the stop's result travels in the packet, and the call
    // returns what the callback answered, 0x77. A caller cannot learn of a failed stop from the
    // return value in this form.
    inbox_.SetAnswer(0x77);
    FailNext(97, 0x5718);
    EXPECT_EQ(f_->CancelFileSizeProgress(kStamp, 0x4672, &inbox_), 0x77u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    const auto packet = inbox_.Packets()[0];
    EXPECT_EQ(packet.dwMsgId, 0x4672u);
    ASSERT_EQ(packet.dwSize, 8u);
    EXPECT_EQ(base_test::U32At(packet.bytes, 0), 0x5718u);
    EXPECT_EQ(base_test::U32At(packet.bytes, 4), 0u);
    // An object without InitFeature answers with its own error.
    auto bare = BackupPtr(new CUIFileBackup);
    EXPECT_EQ(bare->CancelFileSizeProgress(kStamp, 0, nullptr), 0x23017305u);
}

TEST_F(FileBackupTest, TheSizeOfASelectionComesFromTheTreeAndAFailedStartPostsNoOldSize) {
    SetSelection(f_.get(), {u"C:\\Users\\Demo\\Documents"});
    ASSERT_EQ(f_->CalcBackupSize(Context(), 9, 1), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    auto packets = inbox_.Packets();
    EXPECT_EQ(packets[0].dwMsgId, QM_MSG_BACKUP_SIZE);
    ASSERT_EQ(packets[0].dwSize, 12u);
    UINT64 u64Size = 0;
    std::memcpy(&u64Size, packets[0].bytes.data(), 8);
    EXPECT_EQ(u64Size, 1576960u);
    EXPECT_EQ(base_test::U32At(packets[0].bytes, 8), 9u);
    const auto starts = Sim()->CallsOf(106);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(U32(starts[0].bytes, 5720), 1u);
    // The selection goes whole and unchanged behind the 6248 bytes of the size request, so
    // everything from there to the end equals the blob.
    EXPECT_EQ(Bytes(starts[0].bytes.begin() + 6248, starts[0].bytes.end()), blob_);

    // The back end refuses the next start: its progress still shows the
    // finished calculation before, whose size is not posted again.
    SimScript refused;
    refused.dwCode = 0x5717;
    Sim()->SetFault(106, refused);
    ASSERT_EQ(f_->CalcBackupSize(Context(), 10, 0), 0u);
    // The start runs on the calculation's thread, so CalcBackupSize has already returned 0 when it
    // is refused. The test must see the second start before it lets the object go.
    ASSERT_TRUE(base_test::Eventually([&] { return Sim()->CountOf(106) == 2; }));
    // The counts below are final only after this join. Before it a late packet could still arrive
    // and be missed.
    f_.reset();  // joins the size thread
    EXPECT_EQ(inbox_.Packets().size(), 1u);
    EXPECT_EQ(Sim()->CountOf(96), 3u);  // only the first calculation's polls
}

// The GUI may release the object, last reference, from inside its size
// message: the calculation's thread then ends by itself, touching nothing
// of the object that is gone.
// The exclusion-list flag goes with the option bit only when the option
// carries a list.
TEST_F(FileBackupTest, TheExclusionListFlagNeedsTheOptionsList) {
    // The option asks for an exclusion list but its list pointer stays null. The flag must be
    // missing both from the held block and from the request sent later.
    _UI_BACKUP_OPTION option{};
    option.cFlags = QM_OPTION_EXCLUDE_LIST;
    option.dwGroupOwn = 1;
    ASSERT_EQ(f_->SetBackupOption(&option), 0u);
    EXPECT_FALSE(f_->HeldBlock().dwRequestFlags & QM_FB_FLAG_EXCLUDE_LIST);
    NewTask(f_.get());
    ASSERT_EQ(f_->Execute(0, 0, nullptr), 0u);
    EXPECT_FALSE(U32(LastRequest(), 9120) & QM_FB_FLAG_EXCLUDE_LIST);
}

TEST_F(FileBackupTest, ReleasedFromInsideItsSizeMessageTheThreadEndsCleanly) {
    // Counted before the calculation starts, so its thread is not part of the number to which the
    // count has to return.
    const size_t nThreads = ThreadCount();
    // The fixture gives up its pointer, since the inbox will release the object. With the pointer
    // kept, TearDown would wait on and release an object that is gone.
    CUIFileBackup* f = f_.release();
    SetSelection(f, {u"C:\\Users\\Demo\\Documents"});
    // Arranged before the calculation starts, because the packet may come at once. After the call
    // that starts it the test does not touch the object again.
    inbox_.CloseOnNextPacket(f);
    ASSERT_EQ(f->CalcBackupSize(Context(), 9, 1), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    EXPECT_EQ(inbox_.Packets()[0].dwMsgId, QM_MSG_BACKUP_SIZE);
    // The object can't be asked for its thread any more, so the end is seen from the thread count
    // of the process. It is polled, as the thread is still leaving the callback when the packet is
    // counted.
    EXPECT_TRUE(base_test::Eventually([&] { return ThreadCount() <= nThreads; }));
}

TEST_F(FileBackupTest, BackupOptionsCarryTheFileOptionsAndTheHoldersList) {
    _UI_BACKUP_OPTION option{};
    // Bits 6 and 7 carry file options A and B, which the getters return as 1 and 1 and
    // GetBackupOption puts back as 0xC0.
    option.cFlags = (1u << 6) | (1u << 7) | QM_OPTION_EXCLUDE_LIST | QM_OPTION_SPLIT_IMAGE;
    option.dwMaxFileSize = 4096;
    option.dwGroupOwn = 1;
    Bytes list(sizeof(_EXCLUDE_LIST), 0);
    // A list with its magic and zeros in the rest, so its length is that of the bare structure.
    tasks_test::PutU32(list, 0, EXCLUDE_LIST_MAGIC);
    option.pExcludeList = list.data();
    ASSERT_EQ(f_->SetBackupOption(&option), 0u);
    EXPECT_EQ(f_->GetFileOptionA(), 1u);
    EXPECT_EQ(f_->GetFileOptionB(), 1u);
    _UI_BACKUP_OPTION out{};
    ASSERT_EQ(f_->GetBackupOption(&out), 0u);
    EXPECT_EQ(out.cFlags & 0xC0, 0xC0);
    ASSERT_NE(out.pExcludeList, nullptr);
    // The pointer handed back is not the caller's, so changes to the caller's list after the call
    // must not be expected to show in it.
    EXPECT_NE(out.pExcludeList, static_cast<void*>(list.data()));
    EXPECT_EQ(U32(Bytes(static_cast<const uint8_t*>(out.pExcludeList),
                        static_cast<const uint8_t*>(out.pExcludeList) + 8),
                  4),
              0u);
    EXPECT_EQ(f_->HeldBlock().dwSplitSize, 4096u);
    // The same option bit as in the test without a list, but here the list is present and the flag
    // is held.
    EXPECT_TRUE(f_->HeldBlock().dwRequestFlags & QM_FB_FLAG_EXCLUDE_LIST);
    // Sent: file option A into bits 7 and 8, B into bit 9, the list behind the selection.
    NewTask(f_.get());
    ASSERT_EQ(f_->Execute(0, 0, nullptr), 0u);
    const Bytes request = LastRequest();
    const DWORD flags = U32(request, 9120);
    EXPECT_TRUE(flags & QM_FB_FLAG_FILE_OPTION_A);
    EXPECT_FALSE(flags & QM_FB_FLAG_NO_FILE_OPTION_A);
    EXPECT_TRUE(flags & QM_FB_FLAG_FILE_OPTION_B);
    // The given list takes the place of the default one, so the request grows by the bare
    // structure and ends with it. Its magic is therefore found that many bytes before the end.
    ASSERT_EQ(request.size(), kHeld + blob_.size() + sizeof(_EXCLUDE_LIST));
    EXPECT_EQ(U32(request, request.size() - sizeof(_EXCLUDE_LIST)), EXCLUDE_LIST_MAGIC);
    void* pDefault = reinterpret_cast<void*>(1);
    EXPECT_EQ(f_->GetDefaultExcludeList(nullptr), 0x4D17009u);
    EXPECT_EQ(f_->GetDefaultExcludeList(&pDefault), 0u);
}

}  // namespace
