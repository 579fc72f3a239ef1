// Stored Outlook mail tasks and the stored continuous file backup task
// edited as the GUI edits them, through the loaded library: the Outlook
// backup object (id 36) and the continuous backup object (id 46) store a
// task each, the scheduled-task manager (id 11) opens them in their
// schedule editors (slots 41 and 43), and the editors change and save them;
// what reaches the back end is read from its journal.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "EmailBackupRecords.h"
#include "FileBackupRecords.h"
#include "FileSelectionBlob.h"
#include "FilterBlob.h"
#include "IModifyFileNoStopBackupSchedule.h"
#include "IModifyOutlookMailBackupSchedule.h"
#include "IScheduleManager.h"
#include "IUINSBackup.h"
#include "IUIOutlookMailBackup.h"
#include "MailBrowseRecords.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using road::FilterItemBlob;
using testing_support::U32At;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMailClientAt = offsetof(_QM_EMAIL_BACKUP, dwMailClient);
constexpr size_t kExpressAt = offsetof(_QM_EMAIL_BACKUP, dwExpressOption);
constexpr size_t kMailOptionAt = offsetof(_QM_EMAIL_BACKUP, cMailOption);
constexpr size_t kMailFlagsAt = offsetof(_QM_EMAIL_BACKUP, dwMailFlags);
// The fixed part of the continuous record ends at byte 12390, where the selection blob begins,
// with the filter behind it. The tail from 11832 up to there is 558 bytes.
constexpr size_t kNoStopBlock = 12390;
constexpr size_t kNoStopTailAt = 11832;
constexpr size_t kFlagWordAt = offsetof(_QM_FILE_BACKUP, dwRequestFlags);
constexpr DWORD kBit8 = 1u << 8, kBit10 = 1u << 10;

// Part 1 of a packed container: the parts begin at byte 0, so its size is
// the first index entry's.
Bytes PartOne(const Bytes& container) {
    // The container is read from its end: the DWORD eight bytes before the end gives the offset of
    // the index, and the DWORD at index + 4 is the size of part 1. The container must hold at
    // least eight bytes, because the subtraction is unsigned.
    const DWORD dwIndexAt = U32At(container, container.size() - 8);
    return Bytes(container.begin(), container.begin() + U32At(container, dwIndexAt + 4));
}

// The GUI's inbox of size messages.
struct SizeInbox {
    // Guards messages, which the callback fills while the test thread waits for the first one.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<_QM_BACKUP_SIZE_MSG> messages;

    // Static, so that it can be passed as a plain function pointer; the inbox itself comes back as
    // lpContext, the pointer given to ArmCalcSizeThread.
    static DWORD Callback(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
        auto* self = static_cast<SizeInbox*>(lpContext);
        // Other message ids and short payloads are dropped with the same answer 0. The size test
        // must come before the memcpy, which reads a full message from pData.
        if (!self || dwMsgId != QM_MSG_BACKUP_SIZE || dwSize < sizeof(_QM_BACKUP_SIZE_MSG))
            return 0;
        _QM_BACKUP_SIZE_MSG m;
        std::memcpy(&m, pData, sizeof m);
        std::lock_guard<std::mutex> g(self->lock);
        self->messages.push_back(m);
        self->arrived.notify_all();
        return 0;
    }
    bool WaitForOne() {
        std::unique_lock<std::mutex> g(lock);
        // The predicate is tested under the lock before any waiting, so a message that came early
        // is not missed and a spurious wake-up does not count. After ten seconds without a message
        // the result is false, and the test fails instead of hanging.
        return arrived.wait_for(g, std::chrono::seconds(10), [&] { return !messages.empty(); });
    }
};

// obj_ is the schedule manager. A test stores a task through a separate backup object, may alter
// the stored bytes, opens an editor through the manager, and then reads the saved record from the
// journal. Each opened editor is released by the test itself.
class MailAndNoStopEditRoad : public road::ObjectRoad<IScheduleManager> {
protected:
    // A new Outlook mail task of the client kind, stored by the back end.
    GUID StoreMailTask(DWORD dwClient, const char16_t* name) {
        auto* backup = Make<IUIOutlookMailBackup>();
        EXPECT_NE(backup, nullptr);
        GUID id{};
        // ASSERT_NE needs a function returning void, so the null case is left by hand here, with
        // an all-zero id.
        if (!backup) return id;
        EXPECT_EQ(backup->OpenMailClient(dwClient), 0u);
        Bytes blob = FilterItemBlob({u"Inbox", u"Calendar"});
        EXPECT_EQ(backup->SetFilterCounted(blob.data(), DWORD(blob.size())), 0u);
        EXPECT_EQ(backup->SetTaskNameAndMode(name, nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
        EXPECT_EQ(backup->SetImageLocation(u"D:\\Mail", u"backup", u"Dest#Pass", 1), 0u);
        EXPECT_EQ(backup->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        _QM_TASK_INFO_ task{};
        EXPECT_EQ(backup->FillTaskInfo(&task), 0u);
        // The id lies in the first 16 bytes of the task info. It is read after Execute, so it
        // names the task that was just stored.
        std::memcpy(&id, &task, sizeof id);
        Drop(backup);
        return id;
    }
    // The continuous task, stored by the back end under its fixed id.
    void StoreNoStopTask() {
        auto* backup = Make<IUINSBackup>();
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_NE(backup, nullptr);
        EXPECT_EQ(backup->SetTaskNameAndMode(u"Always", nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr),
                  0u);
        EXPECT_EQ(backup->SetImageLocation(u"D:\\Backup", nullptr, nullptr, 1), 0u);
        // Selection and filter stay in the fixture, so that a test can compare the saved record
        // with them or build a false selection from them.
        selection_ = BuildFileSelectionBlob({u"C:\\Users\\Demo\\Documents"});
        EXPECT_EQ(backup->SetSelectionBlob(selection_.data(), DWORD(selection_.size())), 0u);
        EXPECT_EQ(backup->SetFilterBlob(filter_.data(), DWORD(filter_.size())), 0u);
        EXPECT_EQ(backup->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        Drop(backup);
    }
    // The stored data of a task, for the test to change before the opening.
    Bytes& StoredData(const GUID& id) {
        // The id is matched against the start of each stored record. The result refers into the
        // model's own list, so writing to it changes what the next opening loads; it must not be
        // kept once tasks are added or removed.
        for (SimStoredTask& t : sim_->Machine().storedTasks)
            if (std::memcmp(t.record.data(), &id, sizeof id) == 0) return t.data;
        // A reference has to be returned even on failure. The empty static vector serves for that,
        // and the test is marked as failed.
        static Bytes none;
        ADD_FAILURE() << "no stored task";
        return none;
    }
    template <class E>
    E* Open(const GUID& id) {
        DWORD dwCount = 0;
        obj_->GetTaskList(nullptr, &dwCount, 0);
        IScheduleEditor* opened = nullptr;
        DWORD dwCode;
        // The editor type picks the opening call at compile time, and any type other than the mail
        // editor takes the continuous one. The cast below is right only while this choice fits E.
        // A null result stays null, which the callers check.
        if constexpr (std::is_same_v<E, IModifyOutlookMailBackupSchedule>)
            dwCode = obj_->OpenModifyOutlookMailBackupSchedule(&id, &opened);
        else
            dwCode = obj_->OpenModifyFileNoStopBackupSchedule(&id, &opened);
        EXPECT_EQ(dwCode, 0u);
        return static_cast<E*>(opened);
    }
    // Part 1 of the last container slot 245 got.
    Bytes LastMailSave() {
        const auto calls = sim_->CallsOf(245);
        // Without a call there is nothing to unpack, and PartOne must not be given an empty
        // container.
        return calls.empty() ? Bytes() : PartOne(calls.back().bytes);
    }
    Bytes LastNoStopSave() {
        const auto calls = sim_->CallsOf(287);
        // Slot 287 gets the record unpacked, so its bytes are returned as they are, without
        // PartOne.
        return calls.empty() ? Bytes() : calls.back().bytes;
    }

    Bytes selection_;
    Bytes filter_ = {1, 2, 3, 4, 5, 6, 7};
    FakeClock clock_;
    // Declared after clock_, on which it depends: members are destroyed in reverse order, so the
    // clock outlives the object that holds its address.
    ScopedClock scoped_{&clock_};
};

// --- The Outlook mail editor.

TEST_F(MailAndNoStopEditRoad, AnOutlookTaskKeepsItsClientCodeUntilAKindIsDeclared) {
    const GUID id = StoreMailTask(QM_MAIL_CLIENT_OUTLOOK, u"Daily");
    auto* editor = Open<IModifyOutlookMailBackupSchedule>(id);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetType(), 36u);
    EXPECT_EQ(editor->GetMailType(), QM_MAIL_CLIENT_NONE);

    // The options change the loaded record; the client code is the loaded 2.
    editor->SetExpressOption(1);
    EXPECT_EQ(editor->GetExpressOption(), 1u);
    editor->SetMailOption(7);
    // Cleared after the setters, so that the order below comes from the save alone.
    sim_->ClearJournal();
    ASSERT_EQ(editor->SaveTask(0), 0u);
    std::vector<DWORD> order;
    for (const SimCall& c : sim_->Journal())
        if (c.dwSlot == 245 || c.dwSlot == 103) order.push_back(c.dwSlot);
    // The save through 245 must come before 103. Calls to other slots are filtered out above, so
    // this test does not fix their number or place.
    EXPECT_EQ(order, (std::vector<DWORD>{245, 103}));
    Bytes part1 = LastMailSave();
    // The two items are Inbox and Calendar, the folders StoreMailTask put into the filter. The
    // same length is expected in the blob's own word at offset 8.
    const DWORD cbBlob = QM_FILTER_HEADER_SIZE + 2 * QM_FILTER_ITEM_SIZE;
    ASSERT_EQ(part1.size(), QM_EMAIL_BACKUP_SIZE + cbBlob);
    EXPECT_EQ(std::memcmp(part1.data(), &id, sizeof id), 0);
    EXPECT_EQ(U32At(part1, kMailClientAt), QM_EMAIL_CLIENT_CODE_OUTLOOK);
    // The stored form depends on the loaded client code: option 1 becomes 2 in a task loaded with
    // code 2, while the getter still answers 1. Option 0 is stored as 0, as the second save shows.
    EXPECT_EQ(U32At(part1, kExpressAt), 2u);
    // The 7 given to SetMailOption is stored as 1, not as it came.
    EXPECT_EQ(part1[kMailOptionAt], 1u);
    EXPECT_EQ(U32At(part1, QM_EMAIL_BACKUP_SIZE), QM_FILTER_MAGIC);
    EXPECT_EQ(U32At(part1, QM_EMAIL_BACKUP_SIZE + 8), cbBlob);

    editor->SetExpressOption(0);
    EXPECT_EQ(editor->GetExpressOption(), 0u);
    ASSERT_EQ(editor->SaveTask(0), 0u);
    EXPECT_EQ(U32At(LastMailSave(), kExpressAt), 0u);
    EXPECT_EQ(editor->Cancel(9), 0u);
    // The cancel request names type 20, although GetType of this editor gives 36.
    EXPECT_EQ(sim_->CallsOf(97).back().args.at(1), 20u);
    editor->WaitForAllThreadExit();
    editor->Release();
}

TEST_F(MailAndNoStopEditRoad, AnExpressTaskDeclaredOutlookIsSavedWithCodeTwo) {
    const GUID id = StoreMailTask(QM_MAIL_CLIENT_EXPRESS, u"Express");
    auto* editor = Open<IModifyOutlookMailBackupSchedule>(id);
    ASSERT_NE(editor, nullptr);
    const DWORD dwOutlook = QM_MAIL_CLIENT_OUTLOOK;
    editor->SetMailType(&dwOutlook);
    editor->SetMailType(nullptr);  // leaves the kind
    EXPECT_EQ(editor->GetMailType(), QM_MAIL_CLIENT_OUTLOOK);
    // The Express option of a task loaded with code 1 is 1.
    editor->SetExpressOption(1);
    sim_->ClearJournal();
    ASSERT_EQ(editor->SaveTask(0), 0u);
    const Bytes part1 = LastMailSave();
    ASSERT_GE(part1.size(), QM_EMAIL_BACKUP_SIZE);
    EXPECT_EQ(U32At(part1, kMailClientAt), QM_EMAIL_CLIENT_CODE_OUTLOOK);
    // Declaring the kind changes the client word to 2 but not the form of the option, which still
    // follows the code 1 the task was loaded with.
    EXPECT_EQ(U32At(part1, kExpressAt), 1u);
    editor->Release();
    // The back end keeps the saved container: a second opening loads it.
    editor = Open<IModifyOutlookMailBackupSchedule>(id);
    ASSERT_NE(editor, nullptr);
    editor->SetExpressOption(1);  // now a code-2 task
    ASSERT_EQ(editor->SaveTask(0), 0u);
    // The same option 1 is now stored as 2, because the reopened record was loaded with the code 2
    // that the first save wrote.
    EXPECT_EQ(U32At(LastMailSave(), kExpressAt), 2u);
    editor->Release();
}

TEST_F(MailAndNoStopEditRoad, KindEightComesFromTheMailFlagWordAndGoesBackThere) {
    const GUID id = StoreMailTask(QM_MAIL_CLIENT_OUTLOOK, u"Eight");
    Bytes& data = StoredData(id);
    ASSERT_GE(data.size(), QM_EMAIL_BACKUP_SIZE);
    // The stored byte has to change before the opening, since the editor works on the record it
    // loads then. Bit 0 of this word appears as location flag 8 and must be set again in the saved
    // record.
    data[kMailFlagsAt] |= 1;
    auto* editor = Open<IModifyOutlookMailBackupSchedule>(id);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetLocationFlag(), 8u);
    ASSERT_EQ(editor->SaveTask(0), 0u);
    EXPECT_EQ(LastMailSave()[kMailFlagsAt] & 1, 1);
    editor->Release();
}

TEST_F(MailAndNoStopEditRoad, TheSizeOfTheLoadedFoldersIsAskedWithNoClientOpened) {
    const GUID id = StoreMailTask(QM_MAIL_CLIENT_OUTLOOK, u"Sized");
    auto* editor = Open<IModifyOutlookMailBackupSchedule>(id);
    ASSERT_NE(editor, nullptr);
    SizeInbox inbox;
    // The callback is set before the thread is armed, so it is in place whenever the first message
    // comes. The inbox has to live until the thread has ended, because the thread holds its
    // address.
    editor->SetCallBack(&SizeInbox::Callback);
    sim_->ClearJournal();
    ASSERT_EQ(editor->ArmCalcSizeThread(&inbox, 41, 0), 0u);
    ASSERT_TRUE(inbox.WaitForOne());
    editor->WaitForAllThreadExit();
    const Bytes request = sim_->CallsOf(243).at(0).bytes;
    const DWORD cbBlob = QM_FILTER_HEADER_SIZE + 2 * QM_FILTER_ITEM_SIZE;
    // Nine bytes stand before the filter blob: the option byte at 0 and two DWORDs at 1 and 5. The
    // blob therefore starts at the unaligned offset 9.
    ASSERT_EQ(request.size(), 9u + cbBlob);
    EXPECT_EQ(request[0], 0u);         // the mail option, whatever the task holds
    EXPECT_EQ(U32At(request, 1), 0u);  // no client opened in the editor
    EXPECT_EQ(U32At(request, 5), 0u);
    EXPECT_EQ(U32At(request, 9), QM_FILTER_MAGIC);
    // Progress of the size calculation is asked under type 38, not the editor's 36. The loop also
    // passes when no progress call was made.
    for (const SimCall& c : sim_->CallsOf(96)) EXPECT_EQ(c.args.at(0), 38u);
    // The messages can be read without the lock here, because WaitForAllThreadExit has already
    // returned.
    ASSERT_EQ(inbox.messages.size(), 1u);
    EXPECT_EQ(inbox.messages[0].dwTag, 41u);
    editor->Release();  // joins the thread
}

TEST_F(MailAndNoStopEditRoad, LyingAndUnterminatedStoredFieldsAreReadWithinTheRecord) {
    const GUID id = StoreMailTask(QM_MAIL_CLIENT_OUTLOOK, u"Bad");
    Bytes& data = StoredData(id);
    ASSERT_GE(data.size(), QM_EMAIL_BACKUP_SIZE + 12);
    // A name without its terminator; a filter blob whose end passes the data.
    for (size_t i = 0; i < QM_TASK_NAME_CHARS; ++i) {
        // The name begins at byte 16, right behind the id, with the low byte of each UTF-16 unit
        // first. Every unit is filled, so no terminator is left inside the field.
        data[16 + 2 * i] = 'x';
        data[17 + 2 * i] = 0;
    }
    const DWORD dwHuge = 0x7FFFFFF0;
    // Offset 8 of the blob is its length word. 0x7FFFFFF0 is almost 2 GiB, far beyond the stored
    // data.
    std::memcpy(data.data() + QM_EMAIL_BACKUP_SIZE + 8, &dwHuge, sizeof dwHuge);
    auto* editor = Open<IModifyOutlookMailBackupSchedule>(id);
    ASSERT_NE(editor, nullptr);
    WCHAR name[QM_TASK_NAME_CHARS] = {};
    DWORD dwValue = 0;
    ASSERT_EQ(editor->GetTaskName(name, &dwValue), 0u);
    // The name is cut to one unit less than the field holds, which leaves room for the terminator.
    EXPECT_EQ(std::u16string(name), std::u16string(QM_TASK_NAME_CHARS - 1, u'x'));
    // No filter was taken: the save is refused and nothing sent.
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(editor->SaveTask(0)), QMERR_MANAGER_GONE);
    EXPECT_EQ(sim_->CountOf(245), 0u);
    editor->Release();
}

// --- The continuous file backup editor.

TEST_F(MailAndNoStopEditRoad, TheContinuousTaskIsSavedAsOnePlainFlaggedRecord) {
    StoreNoStopTask();
    Bytes& data = StoredData(QM_NS_BACKUP_TASK_ID);
    ASSERT_GE(data.size(), kNoStopBlock);
    // Stored bytes no field names: the tail, the common-context pair at 9124
    // and the image-location block behind its path.
    const std::pair<size_t, size_t> unnamed[] = {{kNoStopTailAt, kNoStopBlock}, {9124, 9128},
                                                 {6240, 6264}};
    // A nonzero filler makes a plain copy visible: if the save carried these ranges over from the
    // loaded record, 0xAB would turn up where zero is expected further down.
    for (const auto& [from, to] : unnamed)
        for (size_t i = from; i < to; ++i) data[i] = 0xAB;
    auto* editor = Open<IModifyFileNoStopBackupSchedule>(QM_NS_BACKUP_TASK_ID);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetType(), 46u);
    // Schedule type 2 with bit 2 of its flag word, and backup mode 1: kept
    // as they are (no mapping by schedule type here).
    ScheduleBlock block{};
    // The block is read, changed and set back, so that its other fields keep their loaded values.
    // The 4 joined to the flags is bit 2.
    ASSERT_EQ(editor->GetScheduleBlock(&block), 0u);
    block.dwKind = 2;
    block.dwFlags = block.dwFlags | 4u;
    ASSERT_EQ(editor->SetScheduleBlock(&block), 0u);
    ASSERT_EQ(editor->SetTaskNameAndMode(nullptr, nullptr, 1, 1, QM_VERSION_STAMP, 0, nullptr), 0u);

    sim_->ClearJournal();
    ASSERT_EQ(editor->SaveTask(0), 0u);
    std::vector<DWORD> order;
    for (const SimCall& c : sim_->Journal()) order.push_back(c.dwSlot);
    // The plain record, the XML flush, the record read back: no 90, 103 or 106.
    EXPECT_EQ(order, (std::vector<DWORD>{287, 191, 284}));
    EXPECT_EQ(sim_->CallsOf(284).at(0).args.at(0), 30000u);
    const Bytes record = LastNoStopSave();
    // The record is its 12390 fixed bytes, then the selection, then the 7 bytes of the filter,
    // with nothing between or after them.
    ASSERT_EQ(record.size(), kNoStopBlock + selection_.size() + filter_.size());
    EXPECT_EQ(std::memcmp(record.data(), &QM_NS_BACKUP_TASK_ID, sizeof(GUID)), 0);
    const DWORD dwFlags = U32At(record, kFlagWordAt);
    EXPECT_EQ(dwFlags & kBit10, kBit10);
    // Bit 8 (0x100) is the inverse of option A: set when the option is 0, clear otherwise. The
    // expected value is taken from the editor, so this holds for whichever option was loaded.
    EXPECT_EQ(dwFlags & kBit8, editor->GetFileOptionA() == 0 ? kBit8 : 0u);  // as built
    for (const auto& [from, to] : unnamed)
        for (size_t i = from; i < to; ++i) ASSERT_EQ(record[i], 0) << i;
    EXPECT_EQ(record[offsetof(_QM_FILE_BACKUP, cBackupKindCode)], 1);
    EXPECT_EQ(U32At(record, offsetof(_QM_FILE_BACKUP, schedule.dwKind)), 2u);
    EXPECT_EQ(U32At(record, offsetof(_QM_FILE_BACKUP, schedule.dwFlags)) & 4u, 4u);
    // Only the first 20 bytes are compared with the selection as the GUI gave it, because the
    // DWORD at offset 20 must hold the filter's length in the saved record, here 7.
    EXPECT_EQ(std::memcmp(record.data() + kNoStopBlock, selection_.data(), 20), 0);
    EXPECT_EQ(U32At(record, kNoStopBlock + 20), filter_.size());
    EXPECT_EQ(std::memcmp(record.data() + kNoStopBlock + selection_.size(), filter_.data(),
                          filter_.size()),
              0);
    editor->Release();
}

TEST_F(MailAndNoStopEditRoad, Bit8GoesTo287AsBuiltAndBit10Always) {
    StoreNoStopTask();
    auto* editor = Open<IModifyFileNoStopBackupSchedule>(QM_NS_BACKUP_TASK_ID);
    ASSERT_NE(editor, nullptr);
    // One editor saves twice, and LastNoStopSave takes the later call. The second round thus also
    // shows that bit 8, set for option 0, is cleared again for option 1.
    for (DWORD dwOptionA : {0u, 1u}) {
        SCOPED_TRACE(dwOptionA);
        ASSERT_EQ(editor->SetFileOptionA(dwOptionA), 0u);
        ASSERT_EQ(editor->SaveTask(0), 0u);
        const DWORD dwFlags = U32At(LastNoStopSave(), kFlagWordAt);
        EXPECT_EQ(dwFlags & kBit8, dwOptionA == 0 ? kBit8 : 0u);
        EXPECT_EQ(dwFlags & kBit10, kBit10);
    }
    editor->Release();
}

TEST_F(MailAndNoStopEditRoad, TheContinuousEditorsOptionRecordIsReturnedAsStored) {
    StoreNoStopTask();
    auto* editor = Open<IModifyFileNoStopBackupSchedule>(QM_NS_BACKUP_TASK_ID);
    ASSERT_NE(editor, nullptr);
    _UI_BACKUP_OPTION option{};
    ASSERT_EQ(editor->GetBackupOption(&option), 0u);
    static uint8_t list[64];
    // The option record is compared byte for byte below, so this pointer must come back as the
    // same address; the contents of the list play no part.
    option.pExcludeList = list;  // not looked at
    // The two top bits are set in addition to the loaded flags, to show that the editor neither
    // masks nor drops them.
    option.cFlags = static_cast<BYTE>(option.cFlags | 0xC0);
    ASSERT_EQ(editor->SetBackupOption(&option), 0u);
    _UI_BACKUP_OPTION back{};
    ASSERT_EQ(editor->GetBackupOption(&back), 0u);
    EXPECT_EQ(std::memcmp(&back, &option, sizeof option), 0);
    editor->Release();
}

TEST_F(MailAndNoStopEditRoad, ASelectionWhoseLengthLiesSendsNothing) {
    struct Case {
        const char* what;
        bool bStored;  // the stored blob lies, else the GUI's
        DWORD dwCode;
    } cases[] = {
        {"stored length past the task", true, QMERR_MANAGER_GONE},
        {"held length past what was set", false, QMERR_INVALID},
    };
    StoreNoStopTask();
    // A copy, not a reference: each case begins by putting these bytes back, so the false length
    // of the first case does not reach the second.
    const Bytes stored = StoredData(QM_NS_BACKUP_TASK_ID);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoredData(QM_NS_BACKUP_TASK_ID) = stored;
        if (c.bStored) {
            Bytes& data = StoredData(QM_NS_BACKUP_TASK_ID);
            const DWORD dwHuge = 0x7FFFFFF0;
            // The length word lies at offset 8 of the selection blob, which starts behind the
            // fixed part of the record.
            std::memcpy(data.data() + kNoStopBlock + 8, &dwHuge, sizeof dwHuge);
        }
        auto* editor = Open<IModifyFileNoStopBackupSchedule>(QM_NS_BACKUP_TASK_ID);
        ASSERT_NE(editor, nullptr);
        if (!c.bStored) {
            Bytes lying = selection_;
            // The blob claims 100 bytes more than it has, while the length passed to the setter is
            // the true one. The setter accepts it, and the false length is refused only at the
            // save.
            const DWORD dwMore = DWORD(lying.size()) + 100;
            std::memcpy(lying.data() + 8, &dwMore, sizeof dwMore);
            ASSERT_EQ(editor->SetSelectionBlob(lying.data(), DWORD(lying.size())), 0u);
        }
        sim_->ClearJournal();
        EXPECT_EQ(QMErrorNumber(editor->SaveTask(0)), c.dwCode);
        // The counts are unsigned, so a sum of zero means that neither the save nor the reading
        // back was sent.
        EXPECT_EQ(sim_->CountOf(287) + sim_->CountOf(284), 0u);
        editor->Release();
    }
}

}  // namespace
