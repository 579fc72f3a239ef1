// The Outlook mail backup and restore objects over the simulated back end:
// the start of a new task by client kind, the stored task, the summary and
// task information, the image path, the size calculation on the
// replaceable clock, the restore request and its summary, the target
// folder and the mail tree stored in an image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EmailBackupRecords.h"
#include "TaskInfo.h"
#include "apps/ExchangeFeature.h"
#include "apps/OutlookMailBackup.h"
#include "apps/OutlookMailRestore.h"
#include "base/MultiPartBlob.h"

namespace {

using apps_test::BlobOfItems;
using apps_test::kStamp;
using base_test::GatedClock;
using base_test::Inbox;
using base_test::PartOf;
using base_test::Sim;
using base_test::U32At;
using Bytes = std::vector<uint8_t>;
using EB = _QM_EMAIL_BACKUP;
using R = OutlookRestoreRequest;

// Reads UTF-16 text out of raw bytes at a byte offset, which may be odd (2263 and 9863 below), so
// each unit is copied with memcpy and not read through a cast pointer. It stops at a null, after
// cch units, or where a whole unit no longer fits in the buffer. An offset past the end therefore
// gives an empty string and no stray read.
std::u16string TextAt(const Bytes& b, size_t at, size_t cch) {
    std::u16string s;
    for (size_t i = 0; i < cch && at + 2 * i + 2 <= b.size(); ++i) {
        char16_t c;
        std::memcpy(&c, b.data() + at + 2 * i, 2);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

// A blob of the named folders, counted, with the names added as strings.
template <class I>
void CountedFolders(I* p, const std::vector<std::u16string>& names) {
    // The blob is built for the right number of items first, then the names are written over the
    // generated ones in place. The count goes into one byte at offset 12, so this helper suits at
    // most 255 names.
    Bytes blob = BlobOfItems(static_cast<DWORD>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        uint8_t* item = blob.data() + QM_FILTER_HEADER_SIZE + i * QM_FILTER_ITEM_SIZE;
        // The whole rest of the item is zeroed before the copy, because the copy takes the
        // characters without a terminator and the zeroes left behind end the text. A name has to
        // be shorter than the field, as nothing here cuts it.
        std::memset(item + QM_FILTER_ITEM_NAME_AT, 0, QM_FILTER_ITEM_SIZE - QM_FILTER_ITEM_NAME_AT);
        std::memcpy(item + QM_FILTER_ITEM_NAME_AT, names[i].c_str(), names[i].size() * 2);
    }
    blob[12] = static_cast<uint8_t>(names.size());
    // The counted filter is set before its strings are added from the same blob. An ASSERT in a
    // helper returns from the helper alone, so after a failure here the calling test still goes
    // on.
    ASSERT_EQ(p->SetFilterCounted(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(p->AddFilterString(blob.data() + QM_FILTER_HEADER_SIZE + i * QM_FILTER_ITEM_SIZE),
                  0u);
}

// Owns one backup object per test and an inbox for its posted messages. The inbox is a member and
// TearDown joins the object's threads, so a worker that still posts late finds a living receiver.
// Tests that need a second object call Drop and then make and initialise their own.
class OutlookBackupTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it is asked for
        // here. The object then stays null, which Drop accepts.
        if (HasFatalFailure()) return;
        obj_ = new CUIOutlookMailBackup;
        obj_->SetCallBack(&Inbox::Callback);
        InitFeature(obj_);
    }
    void TearDown() override {
        Drop();
        BackEndTest::TearDown();
    }
    void Drop() {
        if (!obj_) return;
        // Threads are joined before the reference is given up, since they work on the object. The
        // pointer is then cleared, so that the Drop in TearDown does nothing after a test that has
        // already dropped its object.
        obj_->WaitForAllThreadExit();
        obj_->Release();
        obj_ = nullptr;
    }
    // A new task "Daily" to D:\Mail of `n` items set with SetFilter.
    void NewTask(DWORD n = 2) {
        // The name is set before the location because SetImageLocation builds the image path from
        // both: folder D:\Mail and name Daily give D:\Mail\Daily.kri. It is also the call that
        // refuses a name unfit for a path.
        Bytes blob = BlobOfItems(n);
        ASSERT_EQ(obj_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        ASSERT_EQ(obj_->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(obj_->SetImageLocation(u"D:\\Mail", nullptr, nullptr, 1), 0u);
    }
    void SetBackupType(DWORD dwType) {
        // The block is read, changed in one field and written back whole, so the other schedule
        // settings keep the values the object holds.
        ScheduleBlock block{};
        ASSERT_EQ(obj_->GetScheduleBlock(&block), 0u);
        block.dwKind = dwType;
        ASSERT_EQ(obj_->SetScheduleBlock(&block), 0u);
    }
    Bytes LastPart1() {
        const auto calls = Sim()->CallsOf(242);
        // With no start sent the result is empty, so a caller should check the size before it
        // indexes into the part.
        if (calls.empty()) return {};
        // The journal holds the 12-byte header, then the container.
        const Bytes container(calls.back().bytes.begin() + sizeof(CommandHeader),
                              calls.back().bytes.end());
        return PartOf(container, MULTIPART_TAG_TASK);
    }
    std::vector<DWORD> Slots() {
        std::vector<DWORD> slots;
        for (const SimCall& c : Sim()->Journal()) slots.push_back(c.dwSlot);
        return slots;
    }

    CUIOutlookMailBackup* obj_ = nullptr;
    Inbox inbox_;
};

TEST_F(OutlookBackupTest, AFreshObjectHasTheRecordDefaults) {
    EXPECT_EQ(obj_->GetType(), 36u);
    // The record is read by byte offset, so these checks fix the layout as well as the defaults.
    // The 18 at offset 356 is the same value that GetScheduleBlock returns as dwKind below.
    const BYTE* t = obj_->Template();
    EXPECT_EQ(U32At(Bytes(t, t + QM_EMAIL_BACKUP_SIZE), 348), 8u);
    EXPECT_EQ(U32At(Bytes(t, t + QM_EMAIL_BACKUP_SIZE), 356), 18u);
    EXPECT_EQ(t[offsetof(EB, cOptionLevel)], 1u);
    EXPECT_EQ(U32At(Bytes(t, t + QM_EMAIL_BACKUP_SIZE), 5128), 25u);
    ScheduleBlock block{};
    ASSERT_EQ(obj_->GetScheduleBlock(&block), 0u);
    EXPECT_EQ(block.dwKind, 18u);  // the record's block is the backup level's
    // Before a start there is no summary; before a mode no task information.
    _QM_TASK_INFO_ task{};
    EXPECT_EQ(QMErrorNumber(obj_->FillTaskInfo(&task)), 1u);
    DWORD cb = 0;
    // Before a mode is set even the question for the size fails, with 595. After
    // SetTaskNameAndMode the same call answers 588 and writes the needed size to cb, as the sizing
    // test below shows.
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(nullptr, &cb)), 595u);
}

// The client kind decides the client code, the type and the class byte.
TEST_F(OutlookBackupTest, TheStartSendsTheMailFieldsOfTheOpenClient) {
    // The first four columns are what the test sets, the others what must be sent. With Outlook,
    // types 20 and 19 both go out as 22 and differ in the class byte, 1 and 0. With Express the
    // type goes out as set, 21 with class 2 and 18 with class 1. Options are sent as flags:
    // Express option 3 becomes 1, mail option 7 becomes 1.
    struct Case {
        DWORD dwKind, dwType, dwExpress, dwMail;
        DWORD dwSentType, dwClass, dwClient, dwExpressSent;
        BYTE cMail;
    } cases[] = {
        {QM_MAIL_CLIENT_OUTLOOK, 20, 0, 1, 22, 1, 2, 0, 1},
        {QM_MAIL_CLIENT_OUTLOOK, 19, 5, 0, 22, 0, 2, 0, 0},  // the Express option is not sent
        {QM_MAIL_CLIENT_EXPRESS, 21, 3, 0, 21, 2, 1, 1, 0},
        {QM_MAIL_CLIENT_EXPRESS, 18, 0, 7, 18, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwType);
        // A new object for each case keeps the options, the filter and the opened client of the
        // former case from reaching this one. The task it left in the simulated back end is
        // removed as well.
        Drop();
        Sim()->Machine().storedTasks.clear();  // the name is free again
        obj_ = new CUIOutlookMailBackup;
        InitFeature(obj_);
        ASSERT_EQ(obj_->OpenMailClient(c.dwKind), 0u);
        NewTask(2);
        SetBackupType(c.dwType);
        obj_->SetExpressOption(c.dwExpress);
        obj_->SetMailOption(c.dwMail);
        // Cleared after the set-up calls, so that the front slot checked below is the first one
        // Execute itself sends.
        Sim()->ClearJournal();
        ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
        // The client is closed before the back end opens the store.
        const std::vector<DWORD> slots = Slots();
        ASSERT_GE(slots.size(), 2u);
        EXPECT_EQ(slots.front(), 236u);
        EXPECT_NE(std::find(slots.begin(), slots.end(), 242u), slots.end());
        const auto calls = Sim()->CallsOf(242);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);  // header {6000000, u64 0}
        EXPECT_EQ(U32At(calls[0].bytes, 4), 0u);
        EXPECT_EQ(U32At(calls[0].bytes, 8), 0u);
        const Bytes part1 = LastPart1();
        // The filter follows the record directly: a head of 56 bytes, then the two items of
        // NewTask(2). The size is asserted because the reads below index into this part.
        ASSERT_EQ(part1.size(), QM_EMAIL_BACKUP_SIZE + 56 + 2 * QM_FILTER_ITEM_SIZE);
        EXPECT_EQ(U32At(part1, QM_EMAIL_BACKUP_SIZE), QM_FILTER_MAGIC);
        EXPECT_EQ(U32At(part1, 356), c.dwSentType);
        EXPECT_EQ(part1[offsetof(EB, cTypeClass)], c.dwClass);
        EXPECT_EQ(U32At(part1, offsetof(EB, dwMailClient)), c.dwClient);
        EXPECT_EQ(U32At(part1, offsetof(EB, dwExpressOption)), c.dwExpressSent);
        EXPECT_EQ(part1[offsetof(EB, cMailOption)], c.cMail);
        EXPECT_EQ(TextAt(part1, offsetof(EB, imageLocation.szPath), 260), u"D:\\Mail\\Daily.kri");
        // The held type stays as set: the variant goes in the class byte.
        EXPECT_EQ(U32At(Bytes(obj_->Template(), obj_->Template() + 400), 356), c.dwType);
    }
}

TEST_F(OutlookBackupTest, EveryStartSendsTheSameOptionLevelAndTheSummaryTheNewId) {
    ASSERT_EQ(obj_->OpenMailClient(QM_MAIL_CLIENT_OUTLOOK), 0u);
    NewTask(1);
    GUID ids[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
        const Bytes part1 = LastPart1();
        // The held record has level 1 and the sent one 3, in both rounds. Execute must convert a
        // copy: were the held level changed, the second start would convert an already converted
        // value. The check of Template after the loop shows the same from the other side.
        EXPECT_EQ(part1[offsetof(EB, cOptionLevel)], 3u) << i;  // level 1 as sent
        // The task id is the first 16 bytes of the record. Both are kept, to show that a start
        // makes a new id and that the summary names the latest.
        std::memcpy(&ids[i], part1.data(), sizeof(GUID));
    }
    EXPECT_NE(std::memcmp(&ids[0], &ids[1], sizeof(GUID)), 0);
    EXPECT_EQ(obj_->Template()[offsetof(EB, cOptionLevel)], 1u);
    Bytes task(QM_TASK_INFO_SIZE, 0);
    ASSERT_EQ(obj_->FillTaskInfo(task.data()), 0u);
    EXPECT_EQ(std::memcmp(task.data(), &ids[1], sizeof(GUID)), 0);
    EXPECT_EQ(U32At(task, 992), QM_EMAIL_BACKUP_SIZE);
    EXPECT_EQ(U32At(task, 356), 22u);  // a Microsoft Outlook task
    EXPECT_EQ(TextAt(task, 16, 80), u"Daily");
    // The image password and the comment come from the moved tail.
    ASSERT_EQ(obj_->SetComment(u"Mail of the week"), 0u);
    // Started again before the summary is read, so that the new comment is looked for both in the
    // record sent and in the summary of that start.
    ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
    ASSERT_EQ(obj_->FillTaskInfo(task.data()), 0u);
    EXPECT_EQ(TextAt(task, 2263, 1024), u"Mail of the week");
    EXPECT_EQ(TextAt(LastPart1(), 9863, 1024), u"Mail of the week");
}

TEST_F(OutlookBackupTest, StoredTasksRunAndAFilterIsNeededOnlyForANewOne) {
    // Before any mode the unset task runs: {0xFFFFFFFF, zero id} (the back
    // end knows no such task).
    obj_->Execute(kStamp, 0, nullptr);
    auto runs = Sim()->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    // Unlike slot 242, the bytes of slot 113 have no command header in front: the 32-bit value is
    // at 0 and the id at 4 to 19.
    EXPECT_EQ(U32At(runs[0].bytes, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Bytes(runs[0].bytes.begin() + 4, runs[0].bytes.begin() + 20), Bytes(16, 0));
    // A new task without a filter sends nothing.
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    Sim()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->Execute(kStamp, 0, nullptr)), 590u);
    EXPECT_TRUE(Sim()->Journal().empty());
    // Mode 1 runs the stored task only.
    const GUID id = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    // An empty name is accepted here, as the stored task is found by its id. No filter has been
    // set in this test, yet the start goes through: the refusal with 590 belongs to a new task.
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"", &id, 1, 0, kStamp, 0, nullptr), 0u);
    Sim()->ClearJournal();
    obj_->Execute(kStamp, 0, nullptr);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{113}));
}

TEST_F(OutlookBackupTest, TheTaskInformationIsSizedByTheCountedItems) {
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    DWORD cb = 0;
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(nullptr, &cb)), 588u);
    // The fixed part is 2832 bytes and there is room for at least one folder of 520, which gives
    // 3352 even with none. Three counted folders need 2832 + 3 * 520 = 4392, the 3352 + 520 * 2
    // expected below.
    EXPECT_EQ(cb, 3352u);
    Bytes blob = BlobOfItems(3);
    ASSERT_EQ(obj_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(nullptr, &cb)), 588u);
    EXPECT_EQ(cb, 3352u);  // whatever the count
    CountedFolders(obj_, {u"Inbox", u"Sent Items", u"Calendar"});
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(nullptr, &cb)), 588u);
    EXPECT_EQ(cb, 3352u + 520u * 2);
    ASSERT_EQ(obj_->SetImageLocation(u"D:\\Mail\\", nullptr, nullptr, 1), 0u);
    // Filled with 0xEE, so that a text the call did not end would run on into the filler and fail
    // the comparison. cb goes in as the size of this buffer, just learned from the failed call.
    Bytes info(cb, 0xEE);
    ASSERT_EQ(obj_->GetTaskInfo(info.data(), &cb), 0u);
    EXPECT_EQ(TextAt(info, 0, 80), u"Daily");
    EXPECT_EQ(U32At(info, 2828), 3u);
    EXPECT_EQ(TextAt(info, 2832, 260), u"Inbox");
    EXPECT_EQ(TextAt(info, 2832 + 2 * 520, 260), u"Calendar");
    EXPECT_EQ(TextAt(info, 2216, 260), u"D:\\Mail");
}

TEST_F(OutlookBackupTest, TheImagePathAndTheNameAreCheckedWhole) {
    ASSERT_EQ(obj_->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    WCHAR path[MAX_PATH] = {};
    // A folder with or without the closing backslash must give the same path, with one separator
    // before the name.
    for (const char16_t* folder : {u"D:\\Mail", u"D:\\Mail\\"}) {
        ASSERT_EQ(obj_->SetImageLocation(folder, nullptr, nullptr, 1), 0u);
        ASSERT_EQ(obj_->GetImagePath(path), 0u);
        EXPECT_EQ(std::u16string(path), u"D:\\Mail\\Daily.kri");
    }
    EXPECT_EQ(QMErrorNumber(obj_->GetImagePath(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->SetImageLocation(nullptr, nullptr, nullptr, 1)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->SetImageLocation(u"", nullptr, nullptr, 1)), 581u);
    // 260 characters leave no room for the terminator in a path field of 260, so the folder is
    // refused and not cut.
    const std::u16string tooLong(260, u'a');
    EXPECT_EQ(QMErrorNumber(obj_->SetImageLocation(tooLong.c_str(), nullptr, nullptr, 1)), 581u);
    // Setting such a name succeeds; it is refused when the path is built, since a separator, a
    // colon or two dots would lead out of the chosen folder.
    for (const char16_t* name : {u"a\\b", u"a/b", u"c:d", u".."}) {
        ASSERT_EQ(obj_->SetTaskNameAndMode(name, nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(QMErrorNumber(obj_->SetImageLocation(u"E:\\Other", nullptr, nullptr, 1)), 581u);
    }
    // The refused calls leave the stored path alone: it still has the folder and the name of the
    // last success, although the object's name is now "..".
    ASSERT_EQ(obj_->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"D:\\Mail\\Daily.kri");
}

// The queued name check works on its own copy and posts the result only.
TEST_F(OutlookBackupTest, TheQueuedNameCheckPostsItsResultAfterTheCallerLetTheName) {
    std::u16string name = u"Weekly";
    ASSERT_EQ(obj_->SetTaskNameAndMode(name.c_str(), nullptr, 0, 1, kStamp, 77, &inbox_), 0u);
    // The caller's text is overwritten at once. Slot 101 must still receive "Weekly", which holds
    // only if the name was copied before the call returned.
    name.assign(name.size(), u'x');
    ASSERT_TRUE(inbox_.WaitFor(1));
    // Joining after the first packet lets a second, unwanted one arrive before the packets are
    // counted.
    obj_->WaitForAllThreadExit();
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, 77u);
    ASSERT_EQ(packets[0].dwSize, 8u);
    EXPECT_EQ(U32At(packets[0].bytes, 0), 0u);
    const auto checks = Sim()->CallsOf(101);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(TextAt(checks[0].bytes, 0, 80), u"Weekly");
    EXPECT_EQ(QMErrorNumber(obj_->SetTaskNameAndMode(nullptr, nullptr, 0, 1, kStamp, 77, &inbox_)),
              581u);
    EXPECT_EQ(QMErrorNumber(obj_->SetTaskNameAndMode(u"x", nullptr, 3, 1, kStamp, 0, nullptr)),
              780u);
}

// --- The size calculation on the replaceable clock.

class OutlookSizeTest : public OutlookBackupTest {
protected:
    void TearDown() override {
        // The gate is opened first, because Drop joins the size thread and would wait for ever on
        // one still asleep at a closed gate. This also covers a test that ended early at an
        // ASSERT.
        gated_.Open();
        OutlookBackupTest::TearDown();
    }
    // Sets the states the simulated back end gives to successive polls. In the tests here 5 ends
    // an estimate that then posts its size, while a list of just 4 keeps it running.
    void Calculation(std::vector<DWORD> states) {
        Sim()->Machine().sizeCalculation.states = std::move(states);
    }
    // Keeps the start, poll and stop of an estimate and leaves the other traffic out, so a test
    // can compare the exact order.
    std::vector<DWORD> SizeSlots() {
        std::vector<DWORD> slots;
        for (const SimCall& c : Sim()->Journal())
            if (c.dwSlot == 243 || c.dwSlot == 96 || c.dwSlot == 97) slots.push_back(c.dwSlot);
        return slots;
    }

    // The clock is declared before the scope that installs it, as members are built in this order
    // and destroyed in reverse. The gated clock is a member too, so a thread sleeping in it is
    // joined by TearDown before the clock goes.
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    GatedClock gated_;
};

TEST_F(OutlookSizeTest, TwoArmingsDuringACalculationPostOnceWithTheSecondValue) {
    ScopedClock scoped(&gated_);
    ASSERT_EQ(obj_->OpenMailClient(QM_MAIL_CLIENT_OUTLOOK), 0u);
    CountedFolders(obj_, {u"Inbox", u"Calendar"});
    obj_->SetMailOption(1);
    Sim()->ClearJournal();
    Calculation({4});
    Inbox other;
    EXPECT_EQ(obj_->ArmCalcSizeThread(&other, 7, 1), 0u);
    // Holds the test until the first estimate has polled once and sleeps. Without this the second
    // arming could come before the first request, and the order of slots below would not be fixed.
    ASSERT_TRUE(gated_.WaitSleeping(1));
    Calculation({3, 4, 5});
    EXPECT_EQ(obj_->ArmCalcSizeThread(&inbox_, 8, 2), 0u);
    gated_.Open();
    ASSERT_TRUE(inbox_.WaitFor(1));
    obj_->WaitForAllThreadExit();
    ASSERT_TRUE(base_test::Eventually([&] { return SizeSlots().size() >= 10; }));
    // The first estimate is started and polled once. After the second arming two polls are each
    // followed by a stop. Then the second estimate starts and takes three polls, for its states 3,
    // 4 and 5.
    EXPECT_EQ(SizeSlots(), (std::vector<DWORD>{243, 96, 96, 97, 96, 97, 243, 96, 96, 96}));
    for (const SimCall& c : Sim()->CallsOf(96)) EXPECT_EQ(c.args.at(0), 38u);
    for (const SimCall& c : Sim()->CallsOf(97)) EXPECT_EQ(c.args.at(1), 38u);
    const Bytes request = Sim()->CallsOf(243).at(0).bytes;
    // The head is 9 bytes, one byte for the mail option and two 32-bit values, so the filter
    // starts at offset 9.
    ASSERT_EQ(request.size(), 9u + 56 + 2 * QM_FILTER_ITEM_SIZE);
    EXPECT_EQ(request[0], 1u);              // the mail option
    EXPECT_EQ(U32At(request, 1), 2u);       // Microsoft Outlook
    EXPECT_EQ(U32At(request, 9), QM_FILTER_MAGIC);
    EXPECT_TRUE(other.Packets().empty());
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, QM_MSG_BACKUP_SIZE);
    ASSERT_EQ(packets[0].dwSize, 12u);
    // The packet is the 64-bit size followed by the value given when arming. The size is 65536 +
    // 65536 + 2048 = 133120, and the value is 8, from the second arming.
    UINT64 size = 0;
    std::memcpy(&size, packets[0].bytes.data(), 8);
    EXPECT_EQ(size, 4u * 16384 + 65536 + 2u * 1024);  // Inbox with Projects, and Calendar
    EXPECT_EQ(U32At(packets[0].bytes, 8), 8u);
}

TEST_F(OutlookSizeTest, WithoutAFilterTheHeadAloneAndTheCancelAnswersThePosting) {
    Calculation({4, 2});
    EXPECT_EQ(obj_->ArmCalcSizeThread(&inbox_, 7, 0), 0u);
    // Two polls prove that the thread is running, so the Drop that follows really meets an
    // estimate under way.
    ASSERT_TRUE(base_test::Eventually([&] { return Sim()->CountOf(96) >= 2; }));
    Drop();  // joins the size thread
    EXPECT_TRUE(inbox_.Packets().empty());
    EXPECT_EQ(Sim()->CallsOf(243).at(0).bytes.size(), 9u);

    obj_ = new CUIOutlookMailBackup;
    InitFeature(obj_);
    // With a receiver the cancel returns what the callback answered, and the back end's code 0x5A
    // travels in the packet. Without one, as in the last call below, the code itself is the return
    // value.
    inbox_.SetAnswer(0x4242);
    FailNext(97, 0x5A);
    obj_->SetCallBack(&Inbox::Callback);
    EXPECT_EQ(obj_->CancelMailSizeProgress(kStamp, 55, &inbox_), 0x4242u);
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, 55u);
    ASSERT_EQ(packets[0].dwSize, 8u);
    EXPECT_EQ(U32At(packets[0].bytes, 0), 0x5Au);
    EXPECT_EQ(U32At(packets[0].bytes, 4), 0u);
    FailNext(97, 0x33);
    EXPECT_EQ(obj_->CancelMailSizeProgress(kStamp, 0, nullptr), 0x33u);
    EXPECT_EQ(Sim()->CallsOf(97).back().args.at(1), 38u);
}

TEST_F(OutlookSizeTest, OptionsAndFiltersReplacedWhileTheThreadRunsAreCopiedWhole) {
    Calculation({5});
    for (DWORD i = 0; i < 20; ++i) {
        // The thread started here may read the filter and the options while the lines below
        // replace them. The item count runs through 1, 2 and 3, so a filter copied halfway through
        // a change would show as a wrong length.
        obj_->ArmCalcSizeThread(&inbox_, i, 0);
        Bytes blob = BlobOfItems(1 + i % 3);
        ASSERT_EQ(obj_->SetFilter(blob.data(), DWORD(blob.size())), 0u);
        obj_->SetExpressOption(i);
        obj_->SetMailOption(i % 2);
    }
    ASSERT_TRUE(base_test::Eventually([&] { return inbox_.Packets().size() >= 1; }));
    Drop();
    for (const SimCall& c : Sim()->CallsOf(243)) {
        ASSERT_GE(c.bytes.size(), 9u);
        EXPECT_LE(c.bytes[0], 1u);
        // A bare head is allowed, as the first arming comes before any filter is set. Otherwise
        // the bytes sent must equal the size the filter states at its own offset 8; a mismatch
        // would mean a torn copy.
        if (c.bytes.size() > 9u) {
            EXPECT_EQ(c.bytes.size() - 9u, U32At(c.bytes, 9 + 8));
        }
    }
}

// --- The restore.

const std::u16string kMailImage = u"D:\\Backups\\Mail.kri";

// The tests on this fixture pass no message receiver, so no callback is set and TearDown releases
// the object without joining threads.
class OutlookRestoreTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = new CUIOutlookMailRestore;
        InitFeature(obj_);
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    // Brings the object to the state a restore needs: image path, image id and the last version in
    // the image's list. The journal is cleared at the end, so tests see their own commands only.
    void Open() {
        ASSERT_EQ(obj_->SetImageLocation(kMailImage.c_str(), nullptr, nullptr, 1), 0u);
        GUID id = Sim()->Machine().images[kMailImage].imageId;
        obj_->SetImageGuid(&id);
        const _QM_VERSION v = Sim()->Machine().images[kMailImage].versions.back().version;
        ASSERT_EQ(obj_->SelectVersion(v, kStamp, 0, nullptr), 0u);
        Sim()->ClearJournal();
    }

    CUIOutlookMailRestore* obj_ = nullptr;
};

TEST_F(OutlookRestoreTest, TheStartSendsTheRequestWithTheTargetFolderAndReleasesTheFirst) {
    EXPECT_EQ(obj_->GetType(), 37u);
    Open();
    // Without a filter the start is refused before anything is sent, although image and version
    // are already chosen.
    EXPECT_EQ(QMErrorNumber(obj_->Execute(kStamp, 0, nullptr)), 590u);
    EXPECT_TRUE(Sim()->Journal().empty());
    CountedFolders(obj_, {u"Inbox"});
    ASSERT_EQ(obj_->SetTargetFolder(u"Personal Folders\\Restored"), 0u);
    ASSERT_EQ(obj_->SetRestoreFlag(1), 0u);
    // The second round repeats the start with nothing set again: filter, target folder, image path
    // and flag must survive the first, and the request must have the same size.
    for (int i = 0; i < 2; ++i) {
        Sim()->ClearJournal();
        ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
        const auto calls = Sim()->Journal();
        ASSERT_EQ(calls.size(), 1u);  // no path query
        EXPECT_EQ(calls[0].dwSlot, 250u);
        const Bytes& r = calls[0].bytes;
        ASSERT_EQ(r.size(), QM_OUTLOOK_RESTORE_REQUEST_SIZE + 56 + QM_FILTER_ITEM_SIZE);
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{kStamp, r.size(), 0}));
        EXPECT_EQ(TextAt(r, offsetof(R, szTargetFolder), 260), u"Personal Folders\\Restored");
        EXPECT_EQ(TextAt(r, offsetof(R, szImagePath), 260), kMailImage);
        EXPECT_EQ(U32At(r, offsetof(R, dwFlags)) & 0xF, 0x6u);  // bits 1 and 2
        EXPECT_EQ(U32At(r, QM_OUTLOOK_RESTORE_REQUEST_SIZE), QM_FILTER_MAGIC);
        EXPECT_EQ(obj_->LastRequestSize(), r.size());
    }
    EXPECT_EQ(Sim()->Machine().exchangeRestore.dwSlot, 250u);
}

TEST_F(OutlookRestoreTest, TheTargetFolderIsKeptWholeOrEmptied) {
    CountedFolders(obj_, {u"Inbox"});
    ASSERT_EQ(obj_->SetTargetFolder(u"Kept"), 0u);
    const std::u16string tooLong(260, u'f');
    // A name that is too long is refused whole, so "Kept" remains. 259 characters are the most
    // that fit with the terminator.
    EXPECT_EQ(QMErrorNumber(obj_->SetTargetFolder(tooLong.c_str())), 581u);
    DWORD cb = 2000;
    Bytes info(cb, 0xEE);
    ASSERT_EQ(obj_->GetTaskInfo(info.data(), &cb), 0u);
    EXPECT_EQ(TextAt(info, 168, 260), u"Kept");
    const std::u16string longest(259, u'g');
    ASSERT_EQ(obj_->SetTargetFolder(longest.c_str()), 0u);
    ASSERT_EQ(obj_->GetTaskInfo(info.data(), &cb), 0u);
    EXPECT_EQ(TextAt(info, 168, 260), longest);
    // Null is a valid argument here and empties the folder, whereas SetRestorePath refuses null
    // with 581.
    ASSERT_EQ(obj_->SetTargetFolder(nullptr), 0u);
    ASSERT_EQ(obj_->GetTaskInfo(info.data(), &cb), 0u);
    EXPECT_EQ(TextAt(info, 168, 260), u"");
}

TEST_F(OutlookRestoreTest, TheSummaryIsSizedByTheCountedItems) {
    DWORD cb = 0;
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(nullptr, &cb)), 588u);
    // The fixed part is 700 bytes and one folder of 520 is the least room, hence 1220 with no
    // filter and also with one set by SetFilter. Three counted folders need 700 + 1560 = 2260.
    EXPECT_EQ(cb, 1220u);
    Bytes blob = BlobOfItems(3);
    ASSERT_EQ(obj_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(nullptr, &cb)), 588u);
    EXPECT_EQ(cb, 1220u);
    CountedFolders(obj_, {u"Inbox", u"Sent Items", u"Calendar"});
    EXPECT_EQ(QMErrorNumber(obj_->GetTaskInfo(nullptr, &cb)), 588u);
    EXPECT_EQ(cb, 700u + 520u * 3);
    Open();
    ASSERT_EQ(obj_->SetRestoreMode(2), 0u);
    Bytes info(cb, 0xEE);
    ASSERT_EQ(obj_->GetTaskInfo(info.data(), &cb), 0u);
    // The name in the summary is the last part of the image path. The mode is at 692, the count at
    // 696, and the folders start at 700.
    EXPECT_EQ(TextAt(info, 0, 80), u"Mail.kri");
    EXPECT_EQ(U32At(info, 692), 2u);
    EXPECT_EQ(U32At(info, 696), 3u);
    EXPECT_EQ(TextAt(info, 700 + 2 * 520, 260), u"Calendar");
}

TEST_F(OutlookRestoreTest, PathsAndOutsAreRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(QMErrorNumber(obj_->SetRestorePath(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->SetRestorePath(u"")), 581u);
    const std::u16string tooLong(260, u'p');
    EXPECT_EQ(QMErrorNumber(obj_->SetRestorePath(tooLong.c_str())), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreMode(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreVersion(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetRestoreFlag(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(obj_->GetImagePath(nullptr)), 581u);
    EXPECT_TRUE(Sim()->Journal().empty());
    ASSERT_EQ(obj_->SetRestorePath(u"C:\\Mail"), 0u);
    // The accepted path is the one that reaches the back end; the three refused before it sent
    // nothing.
    EXPECT_EQ(Sim()->CountOf(74), 1u);
}

TEST_F(OutlookRestoreTest, TheImageCheckGoesToItsOwnSlot) {
    Open();
    EXPECT_EQ(obj_->CheckRestoreImage(), 0u);
    const auto calls = Sim()->CallsOf(246);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].bytes.size(), sizeof(CommandHeader) + sizeof(ExchangeRestoreImageCheck));
    EXPECT_EQ(U32At(calls[0].bytes, 0), kStamp);
    EXPECT_EQ(TextAt(calls[0].bytes, sizeof(CommandHeader) + 16, 260), kMailImage);
    GUID other = {1, 2, 3, {4}};
    // The path stays the same and the id alone changes, so the 2 shows that the check compares the
    // id and that the back end's code comes back as it is.
    obj_->SetImageGuid(&other);
    EXPECT_EQ(obj_->CheckRestoreImage(), 2u);  // another image's id
}

// --- The mail tree stored in the image.

TEST_F(OutlookRestoreTest, TheStoredTreeMovesWholeRecordsWithinTheRoom) {
    Open();
    Sim()->Machine().workingImage = kMailImage;
    // The simulated back end's record stands in for the interface's node type, so the cast relies
    // on both having the same layout of 1580 bytes.
    std::vector<MailImageNodeRecord> nodes(4);
    auto* pOut = reinterpret_cast<_EXCHANGE_IMAGE_NODE*>(nodes.data());
    DWORD n = 4;
    ASSERT_EQ(obj_->GetImageRootNodes(pOut, &n, kStamp), 0u);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(std::u16string(nodes[0].szName), u"Personal Folders");
    n = 2;  // three subfolders, room for two
    // The path passed in lies in the same buffer the reply is written to, so the call has to take
    // it into the request before it stores any record. n goes in as the room and comes back as the
    // number stored; cutting three to two is no error.
    ASSERT_EQ(obj_->GetImageChildNodes(nodes[0].szPath, pOut, &n, kStamp), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::u16string(nodes[1].szName), u"Sent Items");
    auto calls = Sim()->CallsOf(247);
    ASSERT_EQ(calls.size(), 1u);
    // A count of 4 bytes and two records make 3164 bytes.
    EXPECT_EQ(U32At(calls[0].bytes, 4), 4u + 2 * 1580);  // the reply room
    // A capacity of 0 still asks, with a 4-byte reply.
    n = 0;
    ASSERT_EQ(obj_->GetImageRootNodes(pOut, &n, kStamp), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(U32At(Sim()->CallsOf(248).back().bytes, 4), 4u);
    // 259 characters fit the request; 260 are refused before anything is sent.
    const std::u16string longest(259, u'k');
    n = 1;
    ASSERT_EQ(obj_->GetImageChildNodes(longest.c_str(), pOut, &n, kStamp), 0u);
    EXPECT_EQ(TextAt(Sim()->CallsOf(247).back().bytes, 8 + 4, 260), longest);
    const std::u16string tooLong(260, u'k');
    Sim()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(obj_->GetImageChildNodes(tooLong.c_str(), pOut, &n, kStamp)), 581u);
    EXPECT_TRUE(Sim()->Journal().empty());
    // A reply naming more records than offered: no more than the room.
    Bytes reply(4 + 1580, 0x41);
    const DWORD many = 9;
    std::memcpy(reply.data(), &many, 4);
    SimScript s;
    s.dwCode = 0;
    s.reply = reply;
    Sim()->Script(248, s);
    // The filler makes a write past the first record visible: with room for one, nodes[1] must
    // keep its 0x5A.
    std::memset(nodes.data(), 0x5A, nodes.size() * sizeof nodes[0]);
    n = 1;
    ASSERT_EQ(obj_->GetImageRootNodes(pOut, &n, kStamp), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&nodes[1])[0], 0x5Au);
}

TEST_F(OutlookRestoreTest, TheNodeInfoAnswersSixAndTheValueGoesThrough) {
    WCHAR text[260];
    std::memset(text, 0x5A, sizeof text);
    DWORD kind = 0x77;
    // The call fails with 6, leaves both outputs as they were and sends nothing.
    EXPECT_EQ(QMErrorNumber(obj_->GetImageNodeInfo(text, 260, &kind, kStamp)), 6u);
    EXPECT_EQ(kind, 0x77u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(text)[0], 0x5Au);
    EXPECT_TRUE(Sim()->Journal().empty());
    int data = 0;
    Sim()->Machine().workingImage = kMailImage;
    EXPECT_EQ(obj_->BrowseImageNodeById(3, nullptr, &data), 0u);
    const auto calls = Sim()->CallsOf(249);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args.at(0), 3u);
    // The pointer is handed on as a plain value, so the address is compared and not what it points
    // to.
    EXPECT_EQ(calls[0].args.at(2), reinterpret_cast<uintptr_t>(&data));
    EXPECT_EQ(Sim()->Machine().images[kMailImage].mailCurrentNode, 3u);
}

}  // namespace
