// The Exchange database and mailbox backup objects over the simulated back
// end: fresh state, the start of a new task and of a stored one, the task
// summary and information, the account check, the name and location
// setters, and the size calculation on the replaceable clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IJSONBuf.h"
#include "MachineFacts.h"
#include "TaskInfo.h"
#include "apps/ExchangeBackup.h"
#include "apps/ExchangeFeature.h"
#include "apps/ExchangeMailBackup.h"
#include "base/MultiPartBlob.h"
#include "frame/JSONBuf.h"

namespace {

using apps_test::BlobOfItems;
using apps_test::kStamp;
using apps_test::MakeBlob;
using base_test::Inbox;
using base_test::PartOf;
using base_test::GatedClock;
using base_test::Sim;
using base_test::U32At;
using Bytes = std::vector<uint8_t>;
using XB = _QM_EXCHANGE_BACKUP;
using Info = _UI_EXCHANGE_TASK_INFO;

// Runs the same tests over the database and the mailbox backup object, with a Kind row supplying
// the slots, record size and type number in which they differ. A test sets the account, filter,
// task name and location, starts the task with Execute, and then takes the sent container apart or
// reads the order of calls from the simulator's journal. Worker threads post their results as
// packets to an Inbox, so an object's threads are joined before the object is released or a
// missing packet is counted as proof. The size tests add replaceable clocks to the same fixture,
// to hold a calculation at a known point.
constexpr DWORD kDbSize = QM_EXCHANGE_BACKUP_SIZE;
constexpr DWORD kMailSize = QM_EXCHANGE_BACKUP_EX_SIZE;
const char16_t kUser[] = u"Administrator";
const char16_t kPassword[] = u"Exchange#Pass1";


// Stops at a zero unit, after cch units or at the end of the bytes, whichever comes first. An
// empty container therefore gives an empty text instead of a read past its end.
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

// A blob of items with the given names.
Bytes NamedBlob(const std::vector<std::u16string>& names) {
    Bytes blob = BlobOfItems(static_cast<DWORD>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        // Items start 56 bytes into the blob and keep their name 4 bytes in.
        uint8_t* item = blob.data() + 56 + i * QM_FILTER_ITEM_SIZE;
        // The first 4 bytes of the item stay as BlobOfItems made them. The zeros supply the
        // terminator, since the name is copied without one and must therefore be shorter than the
        // rest of the item.
        std::memset(item + 4, 0, QM_FILTER_ITEM_SIZE - 4);
        std::memcpy(item + 4, names[i].c_str(), names[i].size() * 2);
    }
    return blob;
}

// The two objects, driven through one set of calls.
struct Kind {
    const char* name;
    bool bMailbox;
    // The slots pick an object's calls out of the journal. The record size is also the offset at
    // which the filter blob starts in the task part.
    DWORD dwStartSlot, dwSizeSlot, cbRecord, dwTypeId;
};
const Kind kKinds[] = {{"database", false, 171, 174, kDbSize, 26},
                       {"mailbox", true, 227, 230, kMailSize, 34}};

class ExchangeBackupTest : public base_test::BackEndTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        // The machine facts outlive a single test, so they are reset on both sides. Otherwise a
        // drive described by one test would change the next.
        ResetMachineFacts();
        obj_ = Make(GetParam().bMailbox);
        InitFeature(obj_.ui);
    }
    void TearDown() override {
        // Dropping first joins the object's threads while the back end and the inbox still exist.
        Drop(obj_);
        ResetMachineFacts();
        BackEndTest::TearDown();
    }

    // One object, reached through the interfaces the GUI uses.
    struct Obj {
        // These pointers are different bases of one object and hold a single reference between
        // them, which Drop gives back through ui. Copying an Obj adds no reference.
        IUICommon* ui = nullptr;
        IUIImageOperation* image = nullptr;
        IUIBackup* backup = nullptr;
        IExchangeFilter* filter = nullptr;
        // slots 29-34 of either interface
        std::function<DWORD(const WCHAR*, const WCHAR*)> account;
        std::function<DWORD(void*, DWORD*)> taskInfo;
        std::function<DWORD(void*, DWORD, DWORD)> arm;
        std::function<DWORD(DWORD, DWORD, void*)> cancel;
        std::function<const BYTE*()> tmpl;
    };
    template <class C>
    static Obj Wrap(C* c) {
        // The two classes share no interface for these calls, so each is wrapped in a closure over
        // the raw pointer. The closures must not be called once the object has been dropped.
        Obj o;
        o.ui = c;
        o.image = c;
        o.backup = c;
        o.filter = c;
        o.account = [c](const WCHAR* u, const WCHAR* p) {
            return c->SetExchangeAccount(u, p, 1, kStamp);
        };
        o.taskInfo = [c](void* p, DWORD* cb) { return c->GetTaskInfo(p, cb); };
        o.arm = [c](void* ctx, DWORD v, DWORD s) { return c->ArmCalcSizeThread(ctx, v, s); };
        o.cancel = [c](DWORD st, DWORD id, void* ctx) {
            return c->CancelExchSizeProgress(st, id, ctx);
        };
        o.tmpl = [c] { return c->Template(); };
        return o;
    }
    static Obj Make(bool bMailbox) {
        Obj o = bMailbox ? Wrap(new CUIExchangeMailBackup) : Wrap(new CUIExchangeBackup);
        // The callback is one static function. The context pointer passed with a request decides
        // which inbox gets the packet.
        o.ui->SetCallBack(&Inbox::Callback);
        return o;
    }
    static void Drop(Obj& o) {
        // Makes a second drop harmless: a test may drop the object early and TearDown then finds
        // ui null.
        if (!o.ui) return;
        // Joining comes before the release, so no worker is still using the object when its
        // reference goes.
        o.ui->WaitForAllThreadExit();
        o.ui->Release();
        o.ui = nullptr;
    }

    // A new task named "Daily" to D:\Mail with the account and `n` items.
    void NewTask(DWORD n = 2) {
        // The name has to be set before the location, because the image path is built from both:
        // D:\Mail and Daily give D:\Mail\Daily.kri. The journal is cleared last, so the account
        // check does not show up among the calls of a start.
        ASSERT_EQ(obj_.account(kUser, kPassword), 0u);
        Bytes blob = BlobOfItems(n);
        ASSERT_EQ(obj_.filter->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
        ASSERT_EQ(obj_.backup->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(obj_.image->SetImageLocation(u"D:\\Mail", nullptr, nullptr, 1), 0u);
        Sim()->ClearJournal();
    }
    Bytes LastContainer() {
        const auto calls = Sim()->CallsOf(GetParam().dwStartSlot);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }
    std::vector<DWORD> Slots() {
        std::vector<DWORD> slots;
        for (const SimCall& c : Sim()->Journal()) slots.push_back(c.dwSlot);
        return slots;
    }
    Bytes TaskInfo(DWORD* pcb = nullptr) {
        DWORD cb = 0;
        // The first call has no buffer and only learns the size. EXPECT is used because the fatal
        // assertions cannot stand in a function that returns a value.
        EXPECT_EQ(QMErrorNumber(obj_.taskInfo(nullptr, &cb)), QMERR_BUFFER_SMALL);
        // The 0xEE fill reveals fields that the second call leaves unwritten, since tests expect
        // zeros there.
        Bytes info(cb, 0xEE);
        EXPECT_EQ(obj_.taskInfo(info.data(), &cb), 0u);
        if (pcb) *pcb = cb;
        return info;
    }

    Obj obj_;
    Inbox inbox_;
};

TEST_P(ExchangeBackupTest, AFreshObjectReportsItsTypeAndItsScheduleBlock) {
    EXPECT_EQ(obj_.ui->GetType(), GetParam().dwTypeId);
    ScheduleBlock block;
    // Filling the block first shows that the object really writes it. The mailbox object must
    // clear it entirely.
    std::memset(&block, 0x5A, sizeof block);
    ASSERT_EQ(obj_.backup->GetScheduleBlock(&block), 0u);
    if (GetParam().bMailbox) {
        const ScheduleBlock zero{};
        EXPECT_EQ(std::memcmp(&block, &zero, sizeof block), 0);
    } else {
        EXPECT_EQ(block.dwValue0, 8u);
        EXPECT_EQ(block.dwKind, 10u);
    }
}

TEST_P(ExchangeBackupTest, ANewTaskSendsTheRecordWithTheBlobOnEveryStart) {
    NewTask(3);
    _UI_BACKUP_OPTION option{};
    option.dwValueB = 1;  // the option level as the GUI gives it
    option.dwGroupOwn = 1;
    option.cFlags |= QM_OPTION_FLAG3;
    ASSERT_EQ(obj_.backup->SetBackupOption(&option), 0u);
    Sim()->ClearJournal();
    // Three items, so the blob is the 56-byte head plus three item sizes. It is sent in the same
    // part, directly behind the record.
    const DWORD cbBlob = 56 + 3 * QM_FILTER_ITEM_SIZE;
    std::vector<GUID> ids;
    // Starting twice shows that the first start leaves the object's state intact: the second must
    // send the same account, option and blob, but under a new id.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(obj_.ui->Execute(0, 0, nullptr), 0u);
        EXPECT_EQ(Sim()->CountOf(GetParam().dwStartSlot), size_t(i + 1));
        const Bytes part1 = PartOf(LastContainer(), MULTIPART_TAG_TASK);
        ASSERT_EQ(part1.size(), GetParam().cbRecord + cbBlob);
        EXPECT_EQ(U32At(part1, GetParam().cbRecord), QM_FILTER_MAGIC);
        // The option gave level 1 and the request carries 3. The change is made in the request's
        // copy, so the second start again begins from 1.
        EXPECT_EQ(part1[offsetof(XB, cOptionLevel)], 3u) << "start " << i;
        EXPECT_EQ(part1[offsetof(XB, cOptionFlag3)], 1u);
        EXPECT_EQ(part1[offsetof(XB, cTypeClass)], 1u);  // types 10 and 14
        EXPECT_EQ(TextAt(part1, offsetof(XB, exchangeAccount.szUserName), 32), kUser);
        EXPECT_EQ(TextAt(part1, offsetof(XB, exchangeAccount.szPassword), 260), kPassword);
        EXPECT_EQ(TextAt(part1, offsetof(XB, szTaskName), 80), u"Daily");
        EXPECT_EQ(TextAt(part1, offsetof(XB, imageLocation.szPath), 260), u"D:\\Mail\\Daily.kri");
        if (GetParam().bMailbox) {
            // These 528 bytes near the end of the mailbox record must be sent as zeros.
            for (size_t at = 12421; at < 12949; ++at) ASSERT_EQ(part1[at], 0u) << at;
        }
        // The task id is the first 16 bytes of the record.
        GUID id;
        std::memcpy(&id, part1.data(), sizeof id);
        ids.push_back(id);
    }
    EXPECT_NE(std::memcmp(&ids[0], &ids[1], sizeof(GUID)), 0);
    EXPECT_EQ(obj_.tmpl()[offsetof(XB, cOptionLevel)], 1u);  // the template keeps the option's
    // The path query comes right after each start (database) or at the
    // end (mailbox); slot 191 follows a start that answered 0.
    const DWORD s = GetParam().dwStartSlot;
    const std::vector<DWORD> once =
        GetParam().bMailbox ? std::vector<DWORD>{s, 191, 169} : std::vector<DWORD>{s, 169, 191};
    std::vector<DWORD> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(Slots(), twice);
}

TEST_P(ExchangeBackupTest, ARefusedStartStillQueriesThePathAndFlushesNothing) {
    NewTask();
    // The refusal comes back from Execute unchanged. Slot 191 is missing from the calls because it
    // belongs to a start that was accepted.
    FailNext(GetParam().dwStartSlot, 0x5717);
    EXPECT_EQ(obj_.ui->Execute(0, 0, nullptr), 0x5717u);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{GetParam().dwStartSlot, 169}));
    // The summary is the refused request's.
    Bytes record(QM_TASK_INFO_SIZE, 0);
    ASSERT_EQ(obj_.ui->FillTaskInfo(record.data()), 0u);
    EXPECT_EQ(U32At(record, 992), GetParam().cbRecord);
}

TEST_P(ExchangeBackupTest, ADeviceTriggerOnAFixedDiskSendsKind8AndNoPart2) {
    // Describes drive D, where NewTask puts the image, as a fixed SATA disk. It has to be in place
    // before the start that looks at it.
    DriveFact d;
    d.cLetter = u'D';
    d.uDriveType = DRIVE_FIXED;
    d.device.dwBusType = BusTypeSata;
    ASSERT_TRUE(SetDriveFact(d));
    IJSONBuf* pJson = CreateJSONBuf(0);
    ASSERT_NE(pJson, nullptr);
    pJson->SetString(u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}");
    ASSERT_EQ(obj_.backup->SetScheduleJson(pJson), 0u);
    // Gives back the test's own reference. The object must still be able to use the schedule at
    // the start below.
    pJson->Release();
    NewTask();
    ASSERT_EQ(obj_.ui->Execute(0, 0, nullptr), 0u);
    const Bytes part1 = PartOf(LastContainer(), MULTIPART_TAG_TASK);
    EXPECT_EQ(U32At(part1, offsetof(XB, schedule.dwValue0)), 8u);
    // The device trigger part is left out for a fixed disk, while the extra part is still sent.
    EXPECT_TRUE(PartOf(LastContainer(), MULTIPART_TAG_DEVICE_TRIGGER).empty());
    EXPECT_FALSE(PartOf(LastContainer(), MULTIPART_TAG_EXTRA).empty());
}

TEST_P(ExchangeBackupTest, AStoredTaskOnlyRunsAndNeedsNoFilter) {
    const GUID id = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    for (DWORD mode : {1u, 2u}) {
        Sim()->ClearJournal();
        ASSERT_EQ(obj_.backup->SetTaskNameAndMode(u"Stored", &id, mode, 0, kStamp, 0, nullptr), 0u);
        // Clears once more, so that whatever setting the mode sent is not mistaken for a call of
        // the run.
        Sim()->ClearJournal();
        obj_.ui->Execute(0, 0, nullptr);
        // Both kinds run the stored task through slot 113, and the mailbox object adds its path
        // query at the end here as well.
        const std::vector<DWORD> expected =
            GetParam().bMailbox ? std::vector<DWORD>{113, 169} : std::vector<DWORD>{113};
        EXPECT_EQ(Slots(), expected);
        const Bytes run = Sim()->CallsOf(113).at(0).bytes;
        // The run request is the mode in 4 bytes followed by the 16-byte task id.
        ASSERT_EQ(run.size(), 20u);
        EXPECT_EQ(U32At(run, 0), mode);
        EXPECT_EQ(std::memcmp(run.data() + 4, &id, 16), 0);
    }
    Bytes record(QM_TASK_INFO_SIZE, 0);
    // Running a stored task builds no record, so there is nothing to summarise.
    EXPECT_EQ(QMErrorNumber(obj_.ui->FillTaskInfo(record.data())), QMERR_FAILED);
}

TEST_P(ExchangeBackupTest, BeforeAnyModeTheStartRunsTheUnsetTask) {
    // No mode has been set, so the start takes the path of a stored task, with mode 0xFFFFFFFF and
    // a zero id, instead of building a new one.
    obj_.ui->Execute(0, 0, nullptr);
    const auto runs = Sim()->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(U32At(runs[0].bytes, 0), 0xFFFFFFFFu);
    const GUID zero{};
    EXPECT_EQ(std::memcmp(runs[0].bytes.data() + 4, &zero, 16), 0);
}

TEST_P(ExchangeBackupTest, WithoutAFilterANewTaskSendsNothing) {
    ASSERT_EQ(obj_.backup->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    Sim()->ClearJournal();
    // The missing filter is found before anything is sent, and no request is kept, so the summary
    // below fails too.
    EXPECT_EQ(QMErrorNumber(obj_.ui->Execute(0, 0, nullptr)), QMERR_NO_ITEM_FILTER);
    EXPECT_TRUE(Sim()->Journal().empty());
    Bytes record(QM_TASK_INFO_SIZE, 0);
    EXPECT_EQ(QMErrorNumber(obj_.ui->FillTaskInfo(record.data())), QMERR_FAILED);
}

TEST_P(ExchangeBackupTest, TheSummaryNamesTheLastRequestAndKeepsTheOtherFlagBits) {
    NewTask();
    ASSERT_EQ(obj_.ui->Execute(0, 0, nullptr), 0u);
    const Bytes part1 = PartOf(LastContainer(), MULTIPART_TAG_TASK);
    Bytes record(QM_TASK_INFO_SIZE, 0);
    // Every bit is set except the lowest and the highest. The masked comparison below leaves those
    // two to FillTaskInfo and requires the others to survive.
    const DWORD flags = 0x7FFFFFFEu;
    std::memcpy(record.data() + 336, &flags, 4);
    ASSERT_EQ(obj_.ui->FillTaskInfo(record.data()), 0u);
    // The summary takes the id from the request that was sent, which ties it to that start.
    EXPECT_EQ(std::memcmp(record.data(), part1.data(), 16), 0);
    EXPECT_EQ(U32At(record, 992), GetParam().cbRecord);
    EXPECT_EQ(U32At(record, 336) & 0x7FFFFFFEu, flags);
    EXPECT_EQ(QMErrorNumber(obj_.ui->FillTaskInfo(nullptr)), QMERR_INVALID);
}

TEST_P(ExchangeBackupTest, TheTaskInformationOfANewTask) {
    DWORD cb = 0;
    // Before a mode is chosen there is no task to describe. A null size pointer is refused as an
    // invalid argument even then.
    EXPECT_EQ(QMErrorNumber(obj_.taskInfo(nullptr, &cb)), QMERR_NO_TASK_CHOSEN);
    EXPECT_EQ(QMErrorNumber(obj_.taskInfo(nullptr, nullptr)), QMERR_INVALID);
    // The filter starts without items, because the loop below installs its own in both ways.
    NewTask(0);
    // Three items whose names pass a slot, set both ways; for the mailbox
    // three names added besides.
    std::vector<std::u16string> names = {std::u16string(300, u'A'), u"Alice Archer", u"Bob"};
    // The first name has 300 characters and does not fit a slot of 260. The other two show that
    // the following slots stay in step.
    Bytes blob = NamedBlob(names);
    for (const std::u16string& n : names) {
        Bytes item(QM_FILTER_ITEM_SIZE, 0);
        std::memcpy(item.data() + 4, n.c_str(), n.size() * 2);
        ASSERT_EQ(obj_.filter->AddFilterString(item.data()), 0u);
    }
    // A slot is 260 units, or 520 bytes, so 259 characters and the terminator remain.
    const std::u16string cut(259, u'A');
    for (bool bCounted : {false, true}) {
        SCOPED_TRACE(bCounted ? "SetFilterCounted" : "SetFilter");
        const DWORD count = 3;
        std::memcpy(blob.data() + 12, &count, 4);
        Bytes copy = blob;
        const DWORD dwCode = bCounted
                                 ? obj_.filter->SetFilterCounted(copy.data(), DWORD(copy.size()))
                                 : obj_.filter->SetFilter(copy.data(), DWORD(copy.size()));
        ASSERT_EQ(dwCode, 0u);
        cb = 0;
        // The buffer is not null but its size is given as 0, so it is the size that leads to the
        // refusal.
        EXPECT_EQ(QMErrorNumber(obj_.taskInfo(copy.data(), &cb)), QMERR_BUFFER_SMALL);
        const Bytes info = TaskInfo(&cb);
        // The whole list appears for the database after SetFilter and for the mailbox after
        // SetFilterCounted. The fixed 3352 bytes already hold one slot, so three names take 3352 +
        // 2 * 520 = 4392. In the other two cases the size stays at 3352, although the item count
        // is still 3.
        const bool bListed = bCounted == GetParam().bMailbox;
        EXPECT_EQ(cb, bListed ? 4392u : 3352u);
        EXPECT_EQ(U32At(info, offsetof(Info, dwItemCount)), 3u);
        EXPECT_EQ(TextAt(info, offsetof(Info, szTaskName), 80), u"Daily");
        EXPECT_EQ(TextAt(info, offsetof(Info, szDestination), 260), u"D:\\Mail");
        EXPECT_EQ(U32At(info, offsetof(Info, dwDestinationType)), 1u);
        EXPECT_EQ(U32At(info, offsetof(Info, dwLocationKind)), 1u);
        EXPECT_EQ(U32At(info, offsetof(Info, dwScheduleKind)), 8u);
        const size_t at = offsetof(Info, szItemNames);
        if (!GetParam().bMailbox && bCounted) {
            EXPECT_EQ(TextAt(info, at, 260), u"");  // the count stands alone
        } else {
            EXPECT_EQ(TextAt(info, at, 260), cut);  // cut to 259 and terminated
            EXPECT_EQ(info[at + 259 * 2], 0u);
        }
        if (bListed) {
            EXPECT_EQ(TextAt(info, at + 520, 260), u"Alice Archer");
            EXPECT_EQ(TextAt(info, at + 1040, 260), u"Bob");
        }
    }
}

TEST_P(ExchangeBackupTest, TheTaskInformationOfAStoredTaskFillsFiveFields) {
    NewTask();
    ASSERT_EQ(obj_.backup->SetComment(u"Nightly"), 0u);
    // This start puts the task into the back end, so that a second object can look it up by its
    // id.
    ASSERT_EQ(obj_.ui->Execute(0, 0, nullptr), 0u);
    GUID id;
    std::memcpy(&id, PartOf(LastContainer(), MULTIPART_TAG_TASK).data(), sizeof id);
    Obj stored = Make(GetParam().bMailbox);
    InitFeature(stored.ui);
    // The name x is not what comes back below. The information of a stored task is read from the
    // back end, not from what this object was told.
    ASSERT_EQ(stored.backup->SetTaskNameAndMode(u"x", &id, 1, 0, kStamp, 0, nullptr), 0u);
    // TaskInfo works on obj_, so the second object takes its place for one call. Swapping back
    // leaves the first one for TearDown and the second for Drop.
    std::swap(obj_, stored);
    const Bytes info = TaskInfo();
    std::swap(obj_, stored);
    Drop(stored);
    ASSERT_EQ(info.size(), 3352u);
    EXPECT_EQ(TextAt(info, 0, 80), u"Daily");
    EXPECT_EQ(TextAt(info, 160, 1024), u"Nightly");
    EXPECT_EQ(U32At(info, 2212), 1u);
    EXPECT_EQ(TextAt(info, 2216, 260), u"D:");  // the folder above the image's folder
    EXPECT_EQ(U32At(info, 2744), 8u);
    // Nothing else: no destination type, flag, changes or count.
    for (size_t at : {2208u, 2736u, 2748u, 2828u}) EXPECT_EQ(U32At(info, at), 0u) << at;
}

TEST_P(ExchangeBackupTest, UnterminatedTextsOfAStoredTaskAreReadWithinTheirFields) {
    const GUID id = {7, 7, 7, {7}};
    ASSERT_EQ(obj_.backup->SetTaskNameAndMode(u"x", &id, 2, 0, kStamp, 0, nullptr), 0u);
    SimScript s;
    s.dwCode = 0;
    // Bytes of 0x41 make every text unit 0x4141, so no field has a terminator. The texts must be
    // cut to 79 and 1023 characters, one less than their fields hold.
    s.reply.assign(QM_TASK_INFO_SIZE, 0x41);
    Sim()->Script(103, s);
    const Bytes info = TaskInfo();
    EXPECT_EQ(TextAt(info, 0, 80).size(), 79u);
    EXPECT_EQ(TextAt(info, 160, 1024).size(), 1023u);
    EXPECT_EQ(U32At(info, 2212), 0u);  // kind code 0x41 decodes to 0
    FailNext(103, 0x657);
    // The buffer is large enough, so the code that comes back is the back end's and not a
    // complaint about the size.
    DWORD cb = 3352;
    Bytes out(cb);
    EXPECT_EQ(obj_.taskInfo(out.data(), &cb), 0x657u);
}

TEST_P(ExchangeBackupTest, TheAccountIsCheckedAndKeptOnlyWhole) {
    struct Row {
        const char* what;
        std::u16string user;
        std::u16string password;
        bool bSent;
        DWORD dwError;
    };
    // The limits come from the check request, which has room for 32 units of user name and 64 of
    // password, terminators included. 31 characters are therefore sent and 32 are refused without
    // a call, as is a password of 64.
    const Row rows[] = {
        {"31 characters", std::u16string(31, u'u'), u"p", true, 1326},
        {"32 characters", std::u16string(32, u'u'), u"p", false, QMERR_INVALID},
        {"a 64-character password", u"Administrator", std::u16string(64, u'p'), false,
         QMERR_INVALID},
        {"a refused password", u"Administrator", u"wrong", true, 1326},
    };
    // This account is accepted. The rows after it all fail, and none of them may replace any part
    // of it.
    ASSERT_EQ(obj_.account(kUser, kPassword), 0u);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sim()->ClearJournal();
        EXPECT_EQ(QMErrorNumber(obj_.account(r.user.c_str(), r.password.c_str())), r.dwError);
        EXPECT_EQ(Sim()->CountOf(166), r.bSent ? 1u : 0u);
    }
    // The user alone is checked and kept nowhere.
    Sim()->ClearJournal();
    EXPECT_EQ(obj_.account(u"Administrator", nullptr), 0u);
    const Bytes check = Sim()->CallsOf(166).at(0).bytes;
    // 32 * 2 bytes of user name, 64 * 2 of password and a 4-byte value make 196.
    ASSERT_EQ(check.size(), 196u);
    EXPECT_EQ(TextAt(check, 0, 32), u"Administrator");
    EXPECT_EQ(TextAt(check, 64, 64), u"");
    EXPECT_EQ(U32At(check, 192), 1u);
    EXPECT_EQ(Sim()->CallsOf(166).at(0).args.at(0), kStamp);
    // What the next start carries is the first account, whole.
    Bytes blob = BlobOfItems(1);
    ASSERT_EQ(obj_.filter->SetFilter(blob.data(), DWORD(blob.size())), 0u);
    ASSERT_EQ(obj_.backup->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(obj_.ui->Execute(0, 0, nullptr), 0u);
    const Bytes part1 = PartOf(LastContainer(), MULTIPART_TAG_TASK);
    EXPECT_EQ(TextAt(part1, offsetof(XB, exchangeAccount.szUserName), 32), kUser);
    EXPECT_EQ(TextAt(part1, offsetof(XB, exchangeAccount.szPassword), 260), kPassword);
}

TEST_P(ExchangeBackupTest, NameAndModeChecks) {
    const GUID id = {9, 9, 9, {9}};
    // A stored task with a message id answers at once and posts nothing.
    EXPECT_EQ(obj_.backup->SetTaskNameAndMode(u"A", &id, 1, 0, kStamp, 77, &inbox_), 0u);
    EXPECT_EQ(QMErrorNumber(obj_.backup->SetTaskNameAndMode(u"A", &id, 3, 0, kStamp, 77, &inbox_)),
              QMERR_BAD_TASK_MODE);
    EXPECT_EQ(QMErrorNumber(obj_.backup->SetTaskNameAndMode(nullptr, &id, 0, 0, kStamp, 0, nullptr)),
              QMERR_INVALID);
    // The backup level refuses a name of 80 characters first.
    const std::u16string longName(80, u'n');
    EXPECT_EQ(QMErrorNumber(obj_.backup->SetTaskNameAndMode(longName.c_str(), &id, 0, 0, kStamp, 0,
                                                            nullptr)),
              QMERR_INVALID);
    // Waits for the threads first, as a packet still on its way would make the empty inbox
    // meaningless.
    obj_.ui->WaitForAllThreadExit();
    EXPECT_TRUE(inbox_.Packets().empty());
    EXPECT_EQ(Sim()->CountOf(101), 0u);
    // The queued check posts {result, 0} and the name is the slot's.
    FailNext(101, 642);
    EXPECT_EQ(obj_.backup->SetTaskNameAndMode(u"Taken", nullptr, 0, 0, kStamp, 78, &inbox_), 0u);
    ASSERT_TRUE(inbox_.WaitFor(1));
    // One packet has arrived. Joining the threads before counting makes sure that no second one
    // follows.
    obj_.ui->WaitForAllThreadExit();
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, 78u);
    ASSERT_EQ(packets[0].dwSize, 8u);
    EXPECT_EQ(U32At(packets[0].bytes, 0), 642u);
    EXPECT_EQ(U32At(packets[0].bytes, 4), 0u);
    const Bytes sent = Sim()->CallsOf(101).at(0).bytes;
    EXPECT_EQ(TextAt(sent, 0, 80), u"Taken");
    WCHAR name[80] = {};
    // The name is kept even though the check refused it. Acting on the posted result is left to
    // the caller.
    ASSERT_EQ(obj_.backup->GetTaskName(name, nullptr), 0u);
    EXPECT_EQ(std::u16string(name), u"Taken");
}

TEST_P(ExchangeBackupTest, TheImageLocationIsRefusedWholeOrKept) {
    ASSERT_EQ(obj_.backup->SetTaskNameAndMode(u"Daily", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    // A folder that ends in a backslash must not lead to a doubled separator in the image path.
    ASSERT_EQ(obj_.image->SetImageLocation(u"D:\\Mail\\", nullptr, nullptr, 1), 0u);
    WCHAR path[MAX_PATH] = {};
    ASSERT_EQ(obj_.image->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"D:\\Mail\\Daily.kri");
    EXPECT_EQ(QMErrorNumber(obj_.image->GetImagePath(nullptr)), QMERR_INVALID);
    // A folder whose image path would pass 259 characters, a null or empty
    // folder, and names that would move the image change nothing.
    const std::u16string folder259 = u"D:\\" + std::u16string(256, u'f');
    for (const char16_t* f : {folder259.c_str(), static_cast<const char16_t*>(nullptr), u""})
        EXPECT_EQ(QMErrorNumber(obj_.image->SetImageLocation(f, nullptr, nullptr, 1)),
                  QMERR_INVALID);
    // 3 + 247 = 250 characters, and the 10 of the file name make 260, one more than fits.
    const std::u16string folder250 = u"D:\\" + std::u16string(247, u'f');
    EXPECT_EQ(QMErrorNumber(obj_.image->SetImageLocation(folder250.c_str(), nullptr, nullptr, 1)),
              QMERR_INVALID);  // 250 + "\Daily.kri" does not fit
    // The name setter accepts these names. They are refused when the location is set, because
    // there the name becomes part of a path and a separator, a colon or two dots would lead
    // elsewhere.
    for (const char16_t* name : {u"a\\b", u"a/b", u"c:d", u".."}) {
        ASSERT_EQ(obj_.backup->SetTaskNameAndMode(name, nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(QMErrorNumber(obj_.image->SetImageLocation(u"E:\\Other", nullptr, nullptr, 1)),
                  QMERR_INVALID)
            << static_cast<int>(name[1]);
    }
    // The task name has changed several times since, but the image path still holds Daily: it is
    // built when a location is accepted and stays until another one is.
    ASSERT_EQ(obj_.image->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), u"D:\\Mail\\Daily.kri");
    EXPECT_EQ(obj_.image->GetLocationFlag(), 1u);
}

// The row's name becomes the test's suffix, so a failure shows which object it concerns.
INSTANTIATE_TEST_SUITE_P(Kinds, ExchangeBackupTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The size calculation on the replaceable clock.

class ExchangeSizeTest : public ExchangeBackupTest {
protected:
    void TearDown() override {
        // A worker asleep on the closed gate would never wake, and the join in the base TearDown
        // would hang.
        gated_.Open();
        ExchangeBackupTest::TearDown();
    }
    void Calculation(std::vector<DWORD> states) {
        Sim()->Machine().sizeCalculation.states = std::move(states);
    }
    // Keeps the calls that start a calculation, ask for its state (96) or stop it (97), so that
    // unrelated calls do not disturb the expected order.
    std::vector<DWORD> SizeSlots() {
        std::vector<DWORD> slots;
        for (const SimCall& c : Sim()->Journal())
            if (c.dwSlot == GetParam().dwSizeSlot || c.dwSlot == 96 || c.dwSlot == 97)
                slots.push_back(c.dwSlot);
        return slots;
    }

    // The clock is declared before the ScopedClock that points to it, so it is built first and
    // destroyed last.
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    GatedClock gated_;
};

TEST_P(ExchangeSizeTest, TwoArmingsDuringACalculationPostOnceWithTheSecondValues) {
    // Replaces the fixture's clock for this test, so the size thread stops at its first sleep
    // until the gate is opened.
    ScopedClock scoped(&gated_);
    ASSERT_EQ(obj_.account(kUser, kPassword), 0u);
    Bytes blob = NamedBlob({u"Alice Archer", u"Bob Baker"});
    ASSERT_EQ(obj_.filter->SetFilter(blob.data(), DWORD(blob.size())), 0u);
    Sim()->ClearJournal();
    // State 4 leaves the calculation unfinished, so the thread goes to sleep and asks again.
    Calculation({4});
    Inbox other;
    EXPECT_EQ(obj_.arm(&other, 7, 1), 0u);
    // Only once the thread is asleep is the second arming certain to fall into a running
    // calculation.
    ASSERT_TRUE(gated_.WaitSleeping(1));
    Calculation({3, 4, 5});
    EXPECT_EQ(obj_.arm(&inbox_, 8, 2), 0u);
    gated_.Open();
    ASSERT_TRUE(inbox_.WaitFor(1));
    obj_.ui->WaitForAllThreadExit();
    ASSERT_TRUE(base_test::Eventually([&] { return SizeSlots().size() >= 10; }));

    const DWORD s = GetParam().dwSizeSlot;
    // The first run is started and polled, then stopped through slot 97 before the start slot is
    // called again. The second run is polled three times and is the only one to post, to the inbox
    // and with the value of the second arming.
    EXPECT_EQ(SizeSlots(), (std::vector<DWORD>{s, 96, 96, 97, 96, 97, s, 96, 96, 96}));
    for (const SimCall& c : Sim()->CallsOf(96)) EXPECT_EQ(c.args.at(0), 29u);
    for (const SimCall& c : Sim()->CallsOf(97)) EXPECT_EQ(c.args.at(1), 29u);
    const Bytes request = Sim()->CallsOf(s).at(0).bytes;
    // The head is 32 * 2 bytes of user name, 260 * 2 of password and 4 more, which makes 588. The
    // blob follows it.
    ASSERT_EQ(request.size(), 588u + blob.size());
    EXPECT_EQ(TextAt(request, 0, 32), kUser);
    EXPECT_EQ(TextAt(request, 64, 260), kPassword);
    EXPECT_EQ(std::memcmp(request.data() + 588, blob.data(), blob.size()), 0);
    EXPECT_TRUE(other.Packets().empty());
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, QM_MSG_BACKUP_SIZE);
    // The packet is the size in 8 bytes followed by the 4-byte value given when arming, here 8.
    ASSERT_EQ(packets[0].dwSize, 12u);
    UINT64 size = 0;
    std::memcpy(&size, packets[0].bytes.data(), 8);
    EXPECT_EQ(size, 20971520u + 8388608u);  // the two mailboxes of the model
    EXPECT_EQ(U32At(packets[0].bytes, 8), 8u);
}

TEST_P(ExchangeSizeTest, AStoppedCalculationPostsNothingAndTheCancelAnswersThePosting) {
    // Neither state finishes the calculation, so it can only end by being stopped.
    Calculation({4, 2});
    EXPECT_EQ(obj_.arm(&inbox_, 7, 0), 0u);
    // Two state queries prove that the thread is inside its polling loop when the object is
    // dropped.
    ASSERT_TRUE(base_test::Eventually([&] { return Sim()->CountOf(96) >= 2; }));
    Drop(obj_);  // joins the size thread
    EXPECT_TRUE(inbox_.Packets().empty());
    const Bytes request = Sim()->CallsOf(GetParam().dwSizeSlot).at(0).bytes;
    EXPECT_EQ(request.size(), 588u);  // no filter: the head alone

    // The first object is gone, so the cancel is tried on a new one, which TearDown then drops.
    obj_ = Make(GetParam().bMailbox);
    InitFeature(obj_.ui);
    // The cancel returns whatever the callback answers to its packet, here 0x4242. The back end's
    // 0x5A travels inside the packet. Without a message id and context nothing is posted and the
    // answer is 0.
    inbox_.SetAnswer(0x4242);
    FailNext(97, 0x5A);
    EXPECT_EQ(obj_.cancel(kStamp, 55, &inbox_), 0x4242u);
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, 55u);
    ASSERT_EQ(packets[0].dwSize, 8u);
    EXPECT_EQ(U32At(packets[0].bytes, 0), 0x5Au);
    EXPECT_EQ(U32At(packets[0].bytes, 4), 0u);
    EXPECT_EQ(obj_.cancel(kStamp, 0, nullptr), 0u);
}

TEST_P(ExchangeSizeTest, AFilterAndAccountReplacedWhileTheThreadRunsAreCopiedWhole) {
    Calculation({5});
    for (DWORD i = 0; i < 20; ++i) {
        obj_.arm(&inbox_, i, 0);
        // The blobs cycle through one, two and three items, so a copy that mixed two filters would
        // have a length that disagrees with its own header.
        Bytes blob = BlobOfItems(1 + i % 3);
        ASSERT_EQ(obj_.filter->SetFilter(blob.data(), DWORD(blob.size())), 0u);
        ASSERT_EQ(obj_.account(kUser, i % 2 ? kPassword : nullptr), 0u);
    }
    ASSERT_TRUE(base_test::Eventually([&] { return inbox_.Packets().size() >= 1; }));
    // Joins the threads, so the journal no longer grows while it is read below.
    Drop(obj_);
    for (const SimCall& c : Sim()->CallsOf(GetParam().dwSizeSlot)) {
        ASSERT_GE(c.bytes.size(), 588u);
        // A request of exactly 588 bytes was built before any filter was set. Longer ones must
        // carry as many bytes behind the head as the blob itself states at offset 8.
        if (c.bytes.size() > 588u) {
            EXPECT_EQ(c.bytes.size() - 588u, U32At(c.bytes, 588 + 8));  // the blob's own end
        }
    }
}

// The derived fixture is a suite of its own, so it needs its own rows. The tests of the base
// fixture are not run again through it.
INSTANTIATE_TEST_SUITE_P(Kinds, ExchangeSizeTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
