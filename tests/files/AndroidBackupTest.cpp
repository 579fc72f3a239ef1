// The phone backup object (id 44) over the simulated back end, where the
// road suite cannot look: the queued name check and its own copy of the
// name, the extra-info file written after a start only and never after a
// stored task's run, the summary of a stored task, and the phone group
// file opened with its default file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FileSelectionBlob.h"
#include "MachineFacts.h"
#include "TaskInfo.h"
#include "base/BaseTestSupport.h"
#include "files/AndroidBackup.h"
#include "files/GroupFiles.h"
#include "frame/TaskFile.h"
#include "tasks/TaskTestSupport.h"

namespace {

using base_test::Inbox;
using base_test::Sim;
using tasks_test::Bytes;
using tasks_test::Text;
using tasks_test::U32;

// Runs one CUIAndroidBackup over the simulated back end and checks its results against the
// recorded calls and the files in a temporary installation. A task is prepared by name, location
// and selection before Execute, which sends slot 276 for a new task and slot 113 for a stored one.
// Which of them is sent depends on the object's state, so the order of the setting calls matters.
// Queued work reports through the inbox, and the object has to outlive its threads.
constexpr DWORD kStamp = QM_VERSION_STAMP;

// Deleter for the owning pointer. It waits for the object's threads before giving up the
// reference, because a queued check still running would otherwise work on a destroyed object.
struct Releaser {
    void operator()(CUIAndroidBackup* p) const {
        if (!p) return;
        p->WaitForAllThreadExit();
        p->Release();
    }
};
using BackupPtr = std::unique_ptr<CUIAndroidBackup, Releaser>;

class AndroidBackupTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // A fatal failure in the base set-up returns from that function alone, so it is checked
        // here before anything is built on it.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(std::filesystem::create_directories(inst_.Bin() + "/Schedule"));
        b_.reset(new CUIAndroidBackup);
        b_->SetCallBack(&Inbox::Callback);
        InitFeature(b_.get());
    }
    void TearDown() override {
        // The object goes first, while the back end and the machine facts it works with are still
        // there.
        b_.reset();
        ResetMachineFacts();
        BackEndTest::TearDown();
    }
    // Brings the object to the point where Execute can start a new task. The assertions leave this
    // helper but not the test that called it.
    void NewTask(const char16_t* name = u"Phone1") {
        ASSERT_EQ(b_->SetTaskNameAndMode(name, nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(b_->SetImageLocation(u"D:\\Backup", nullptr, nullptr, 1), 0u);
        // Kept in a member, so the bytes stay valid after this helper returns.
        blob_ = BuildFileSelectionBlob({u"Photos"});
        ASSERT_EQ(b_->SetSelectionBlob(blob_.data(), static_cast<DWORD>(blob_.size())), 0u);
    }
    // Reads the new task's id from the first 16 bytes of the latest slot 276 call. Without such a
    // call the result is an all-zero id.
    GUID LastId() {
        const auto calls = Sim()->CallsOf(276);
        GUID id{};
        if (!calls.empty() && calls.back().bytes.size() >= sizeof id)
            std::memcpy(&id, calls.back().bytes.data(), sizeof id);
        return id;
    }
    bool ScheduleFolderEmpty() const {
        return std::filesystem::is_empty(inst_.Bin() + "/Schedule");
    }

    group_files_test::Installation inst_;
    Inbox inbox_;
    Bytes blob_;
    BackupPtr b_;
};

TEST_F(AndroidBackupTest, TheQueuedNameCheckWorksOnItsOwnCopyAndPostsItsResult) {
    constexpr DWORD kMsg = 0x4712;
    auto* name = new std::u16string(u"Queued");
    ASSERT_EQ(b_->SetTaskNameAndMode(name->c_str(), nullptr, 0, 1, 0x99, kMsg, &inbox_), 0u);
    // The text is overwritten and then freed while the check may still be waiting in its queue. A
    // check that read the caller's pointer would see x characters or freed memory.
    std::fill(name->begin(), name->end(), u'x');
    delete name;
    ASSERT_TRUE(inbox_.WaitFor(1));
    const auto packets = inbox_.Packets();
    EXPECT_EQ(packets[0].dwMsgId, kMsg);
    // The packet is eight bytes long and its first four are the result code, 0 for a free name.
    ASSERT_EQ(packets[0].dwSize, 8u);
    EXPECT_EQ(base_test::U32At(packets[0].bytes, 0), 0u);
    const auto checks = Sim()->CallsOf(101);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args[0], 0x99u);
    EXPECT_EQ(Text(checks[0].bytes, 0, 80), u"Queued");
    WCHAR stored[80] = {};
    ASSERT_EQ(b_->GetTaskName(stored, nullptr), 0u);
    EXPECT_EQ(std::u16string(stored), u"Queued");

    FailNext(101, QMMakeResult(0, QMERR_TASK_NAME_TAKEN));
    // The call returns 0 because the check was queued. That the name is taken is learnt from the
    // second packet alone.
    ASSERT_EQ(b_->SetTaskNameAndMode(u"Taken", nullptr, 0, 1, 0, kMsg, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(2));
    EXPECT_EQ(base_test::U32At(inbox_.Packets()[1].bytes, 0) & 0xFFF, 642u);
    // Wrong arguments are refused in the call itself, without going through the queue. The queued
    // and the direct form give different codes for the same mistake, though both end in 0x30C.
    EXPECT_EQ(b_->SetTaskNameAndMode(u"M", nullptr, 3, 1, 0, kMsg, &inbox_), 0x2941730Cu);
    EXPECT_EQ(b_->SetTaskNameAndMode(u"M", nullptr, 3, 1, 0, 0, nullptr), 0x2BB1730Cu);
    EXPECT_EQ(b_->SetTaskNameAndMode(nullptr, nullptr, 0, 1, 0, 0, nullptr), 0x29F17245u);
}

TEST_F(AndroidBackupTest, TheExtraInfoFileFollowsAStartOnlyAndNeverAStoredRun) {
    NewTask();
    _UI_BACKUP_OPTION option{};
    // Twelve bytes are the five characters and the terminator at two bytes each.
    std::memcpy(option.szExtraText1, u"extra", 12);
    option.dwGroupOwn = 1;
    ASSERT_EQ(b_->SetBackupOption(&option), 0u);

    // A refused start writes nothing.
    FailNext(276, 0x5717);
    EXPECT_EQ(b_->Execute(0, 0, nullptr), 0x5717u);
    _QM_TASK_EXTRA_INFO info{};
    GUID id = LastId();
    EXPECT_FALSE(CTaskExtraInfoFile().Read(&id, &info));
    // An empty folder also rules out a file written under some other id, which the lookup above
    // would miss.
    EXPECT_TRUE(ScheduleFolderEmpty());

    // A start: the file under the new task's id.
    ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
    id = LastId();
    ASSERT_TRUE(CTaskExtraInfoFile().Read(&id, &info));
    EXPECT_EQ(std::u16string(info.szExtraA), u"extra");

    // Run again as a stored task: slot 113, and no file under an earlier id.
    ASSERT_EQ(b_->SetTaskNameAndMode(u"x", &id, 1, 0, kStamp, 0, nullptr), 0u);
    // The file from the start above must go, or the check at the end would find it. The folder
    // itself is made again because the check needs it to exist.
    std::filesystem::remove_all(inst_.Bin() + "/Schedule");
    std::filesystem::create_directories(inst_.Bin() + "/Schedule");
    Sim()->ClearJournal();
    EXPECT_EQ(b_->Execute(0, 0, nullptr), 0u);
    const auto runs = Sim()->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    // The run request is a count of 1 followed by the task's id at offset 4.
    EXPECT_EQ(U32(runs[0].bytes, 0), 1u);
    EXPECT_EQ(std::memcmp(runs[0].bytes.data() + 4, &id, 16), 0);
    EXPECT_EQ(Sim()->CountOf(276) + Sim()->CountOf(191), 0u);
    EXPECT_TRUE(ScheduleFolderEmpty());
}

TEST_F(AndroidBackupTest, AStoredTasksSummaryComesFromItsRecord) {
    NewTask();
    ASSERT_EQ(b_->SetComment(u"weekly"), 0u);
    ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
    const GUID id = LastId();
    ASSERT_EQ(b_->SetTaskNameAndMode(u"x", &id, 1, 0, kStamp, 0, nullptr), 0u);
    // The fill pattern makes a field that the call skipped stand out from one it set to zero.
    Bytes summary(QM_ANDROID_SUMMARY_SIZE, 0xEE);
    DWORD dwSize = static_cast<DWORD>(summary.size());
    ASSERT_EQ(b_->GetTaskInfo(summary.data(), &dwSize), 0u);
    EXPECT_EQ(dwSize, QM_ANDROID_SUMMARY_SIZE);
    EXPECT_EQ(Text(summary, 4, 80), u"Phone1");
    // The name takes 80 characters of two bytes from offset 4, so the comment begins at 4 + 160 =
    // 164.
    EXPECT_EQ(Text(summary, 164, 1024), u"weekly");
    EXPECT_EQ(U32(summary, 0), 0u);  // no groups for a stored task
    const auto asked = Sim()->CallsOf(103);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(U32(asked[0].bytes, 4), QM_TASK_INFO_SIZE);
    // A refusal of the record query reaches the caller with its code unchanged.
    FailNext(103, 0x5717);
    EXPECT_EQ(b_->GetTaskInfo(summary.data(), &dwSize), 0x5717u);

    // Kind 3 after a stored task: the next Execute builds a new request.
    ASSERT_EQ(b_->SetImageLocation(u"D:\\Other", nullptr, nullptr, 3), 0u);
    Sim()->ClearJournal();
    ASSERT_EQ(b_->Execute(0, 0, nullptr), 0u);
    EXPECT_EQ(Sim()->CountOf(276), 1u);
    EXPECT_EQ(Sim()->CountOf(113), 0u);
}

TEST_F(AndroidBackupTest, AGroupGoesToThePhoneGroupFileMadeFromItsDefault) {
    // The default file alone is written, so the group file that appears later must have been made
    // by AddFileGroup.
    inst_.Write("AndroidFileExtend_default.xml", group_files_test::kDefaultXml);
    FILE_EXT_GROUP_ENTRY entry{};
    entry.group = group_files_test::Group(u"Mine", u"m.ico");
    ASSERT_EQ(b_->AddFileGroup(&entry), 0u);
    ASSERT_TRUE(inst_.Exists("AndroidFileExtend.xml"));
    const std::string text = inst_.Read("AndroidFileExtend.xml");
    EXPECT_NE(text.find("Mine"), std::string::npos) << text;
    // The default's group stands beside the new one, so the file was built from the default and
    // then extended.
    EXPECT_NE(text.find("Documents"), std::string::npos) << text;
    EXPECT_FALSE(inst_.Exists("FileExtend.xml"));
}

}  // namespace
