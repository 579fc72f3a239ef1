// A stored task's run history and image files through the scheduled-task
// manager over the simulated back end: the pairing of the events, the
// paging of the event log, the image files and the files of one version,
// the request about a version and the connection of the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/ScopedObject.h"
#include "disk/DiskListFixture.h"
#include "ScheduleTestSupport.h"
#include "schedules/RunHistory.h"
#include "schedules/ScheduleManager.h"
#include "schedules/ScheduleUtil.h"

namespace {

using namespace disk_test;
using namespace schedule_test;
using namespace testing_support;
using Manager = CScopedObject<CScheduleManager>;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kStart = 0, kEnd = 1;
// One of the event codes the manager keeps when it reads the log.
constexpr DWORD kCode = 0x40057;

// The texts are copied unchecked and without terminators, so each must be shorter than its field;
// the zeroed record ends them. The account's password is present even when no user is given.
Bytes Record(const GUID& id, const std::u16string& dest, BYTE cKind = 0,
             const std::u16string& password = u"", const std::u16string& user = u"") {
    _QM_TASK_INFO_ q{};
    q.taskId = id;
    std::memcpy(q.szTaskName, u"Nightly", 8 * sizeof(WCHAR));
    std::memcpy(q.imageLocation.szPath, dest.data(), dest.size() * sizeof(WCHAR));
    std::memcpy(q.imageLocation.szUserName, user.data(), user.size() * sizeof(WCHAR));
    std::memcpy(q.imageLocation.szPassword, u"secret", 6 * sizeof(WCHAR));
    std::memcpy(q.szImagePassword, password.data(), password.size() * sizeof(WCHAR));
    q.cKindCode = cKind;
    Bytes b(sizeof q);
    std::memcpy(b.data(), &q, sizeof q);
    return b;
}

// A reply {u32 n, records}.
template <class T>
Bytes ListOf(DWORD n, const std::vector<T>& records) {
    // n is written as given and need not equal the number of records, which lets a reply claim
    // more than it holds.
    Bytes b(4 + records.size() * sizeof(T));
    std::memcpy(b.data(), &n, 4);
    if (!records.empty()) std::memcpy(b.data() + 4, records.data(), records.size() * sizeof(T));
    return b;
}

// Phases alternate between start and end, and the times rise from 1000, so a full page reads like
// 50 finished runs.
std::vector<TASK_RUN_EVENT> Events(size_t n) {
    std::vector<TASK_RUN_EVENT> events(n);
    for (size_t i = 0; i < n; ++i) {
        events[i] = TASK_RUN_EVENT{};
        events[i].dwPhase = i % 2;
        events[i].dwEventCode = kCode;
        events[i].u64Time = 1000 + i;
    }
    return events;
}

std::u16string Field(const WCHAR* p, size_t n) {
    return MakeWString(p, n);
}

// Holds one manager on the simulated back end and the id most tests store their task under.
class TaskHistoryTest : public DiskListTest {
protected:
    void SetUp() override {
        DiskListTest::SetUp();
        ASSERT_EQ(manager_.Init(pack_, nullptr), 0u);
    }
    // Stores a task and caches it.
    SimStoredTask& Store(const Bytes& record) {
        SimStoredTask t;
        t.record = record;
        Ctl()->Machine().storedTasks.push_back(t);
        // Makes the manager know the task, since several calls look it up in its cache before
        // sending. The journal is cleared afterwards, so this refresh is not counted.
        manager_.RefreshTaskCache();
        Ctl()->ClearJournal();
        return Ctl()->Machine().storedTasks.back();
    }
    std::vector<RunEvent> Load() {
        std::vector<RunEvent> events;
        // Success is expected here even when a page fails; what was read up to then is the result.
        EXPECT_EQ(manager_.LoadRunEvents(id_, events), 0u);
        return events;
    }

    Manager manager_;
    GUID id_ = IdOf(0x53);
};

TEST(RunHistory, PairsStartsAndEndsAsTheRunsWent) {
    // Events are phase, result and time; an expected entry is start, end and success. A run ending
    // with result 0 counts as a success, one ending with 0x00517005 does not. A start that meets
    // an open run closes that run with end 0 and no success, so 10, 20, 21 give {10, 0, 0} and
    // {20, 21, 1}. A last start is listed if no run is open before it, but not behind an open one:
    // 10, 20 give {10, 0, 0} alone.
    struct Case {
        const char* what;
        std::vector<RunEvent> events;
        std::vector<TASK_HISTORY_ENTRY> expected;
    } cases[] = {
        {"two runs",
         {{kStart, 0, 10}, {kEnd, 0, 11}, {kStart, 0, 20}, {kEnd, 0x00517005, 21}},
         {{10, 11, 1}, {20, 21, 0}}},
        {"a start while one is open",
         {{kStart, 0, 10}, {kStart, 0, 20}, {kEnd, 0, 21}},
         {{10, 0, 0}, {20, 21, 1}}},
        {"a last start after an open one", {{kStart, 0, 10}, {kStart, 0, 20}}, {{10, 0, 0}}},
        {"one start", {{kStart, 0, 10}}, {{10, 0, 0}}},
        {"a last start after a run",
         {{kStart, 0, 10}, {kEnd, 0, 11}, {kStart, 0, 20}},
         {{10, 11, 1}, {20, 0, 0}}},
        {"an end alone", {{kEnd, 0, 11}}, {{0, 11, 1}}},
        {"other phases", {{2, 0, 5}, {7, 0, 6}}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        const auto history = BuildRunHistory(c.events);
        // Asserted, as the loop indexes both lists by the same number.
        ASSERT_EQ(history.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < history.size(); ++i) {
            // The braces copy each field, so that the macro does not bind a reference to a member
            // of the record.
            EXPECT_EQ(UINT64{history[i].u64Start}, UINT64{c.expected[i].u64Start})
                << c.what << " " << i;
            EXPECT_EQ(UINT64{history[i].u64End}, UINT64{c.expected[i].u64End})
                << c.what << " " << i;
            EXPECT_EQ(DWORD{history[i].dwSuccess}, DWORD{c.expected[i].dwSuccess})
                << c.what << " " << i;
        }
    }
}

TEST(RunHistory, KindsFoldersAndNames) {
    const struct {
        DWORD flags, kind;
    } kinds[] = {{0, 0}, {0x4000, 1}, {0xC000, 1}, {0x8000, 2}, {0x8001, 1}, {0x3FFF, 0}};
    // 0x4000 gives 1 with or without 0x8000. Kind 2 needs exactly 0x8000, as 0x8001 is 1 again,
    // and 0x3FFF, with neither bit, is 0.
    for (const auto& k : kinds) EXPECT_EQ(ImageFileKind(k.flags), k.kind) << k.flags;
    EXPECT_EQ(ImageFolderOf(u"\\\\server\\share\\img\\task.kri"), u"\\\\server\\share\\img");
    // Without a separator there is no folder to cut off, and the whole name comes back.
    EXPECT_EQ(ImageFolderOf(u"task.kri"), u"task.kri");
    // With the flag set, the name starts behind the last colon. Without it a colon belongs to the
    // path, as in a drive letter, and the name stays whole.
    EXPECT_EQ(VersionFileName(u"acct:x:Disk 1.kri", true), u"Disk 1.kri");
    EXPECT_EQ(VersionFileName(u"D:\\a:b.kri", false), u"D:\\a:b.kri");
    EXPECT_EQ(VersionFileName(u"plain.kri", true), u"plain.kri");
}

TEST(ScheduleUtil, DiskTaskPartitionCount) {
    EXPECT_EQ(GetDiskTaskPartitionCount(nullptr), 0u);
    std::vector<uint8_t> request(sizeof(DiskBackupRequest), 0);
    const DWORD n = 3;
    // The count is the four bytes at offset 11832; the null request above counts as no partitions.
    std::memcpy(request.data() + 11832, &n, 4);
    EXPECT_EQ(GetDiskTaskPartitionCount(reinterpret_cast<DiskBackupRequest*>(request.data())), 3u);
}

TEST_F(TaskHistoryTest, EventsOfOtherCodesAndPhasesAreDropped) {
    SimStoredTask& t = Store(Record(id_, u"D:\\Backups\\Nightly.kri"));
    // Each event is phase, result, code and time. Time 2 goes because of its code and time 4
    // because of its phase; a non-zero result, as at time 5, is no reason to drop an event.
    t.events = {{0, 0, 0x40057, 1},
                {1, 0, 0x12345, 2},
                {0, 0, 0x400A0, 3},
                {2, 0, 0x40065, 4},
                {1, 5, 0x40080, 5}};
    const auto events = Load();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].u64Time, 1u);
    EXPECT_EQ(events[1].u64Time, 3u);
    EXPECT_EQ(events[2].u64Time, 5u);
    EXPECT_EQ(events[2].dwResult, 5u);
}

TEST_F(TaskHistoryTest, PagesEndOnAShortPageOn264OrOnAFailure) {
    Store(Record(id_, u"D:\\Backups\\Nightly.kri"));
    // A page holds up to 100 events; just such a full page makes the manager ask for the next.
    const Bytes full = ListOf(100, Events(100));
    struct Case {
        const char* what;
        std::vector<std::pair<DWORD, SimScript>> scripts;
        std::vector<DWORD> slots;
        size_t events;
    } cases[] = {
        {"100 then none",
         {{132, Answer(0, full)}, {133, Answer(264, ListOf<TASK_RUN_EVENT>(0, {}))}},
         {132, 133, 134},
         100},
        {"99", {{132, Answer(0, ListOf(99, Events(99)))}}, {132, 134}, 99},
        {"264 with 100", {{132, Answer(264, full)}}, {132, 134}, 100},
        {"a failing second page",
         {{132, Answer(0, full)}, {133, Answer(5, full)}},
         {132, 133, 134},
         100},
        {"a failing first page", {{132, Answer(0x00517008, full)}}, {132, 134}, 0},
        {"a count above the page",
         {{132, Answer(0, ListOf(5000, Events(100)))}, {133, Answer(264, {})}},
         {132, 133, 134},
         100},
    };
    for (const Case& c : cases) {
        Ctl()->ClearJournal();
        for (const auto& s : c.scripts) Ctl()->Script(s.first, s.second);
        EXPECT_EQ(Load().size(), c.events) << c.what;
        EXPECT_EQ(Slots(), c.slots) << c.what;
    }
    // The journal is cleared for each case, so these are the calls of the last one.
    const auto first = Ctl()->CallsOf(132);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(DWORD{HeaderOf(first[0]).dwVersion}, QM_VERSION_STAMP);
    // The room announced is 232400 bytes for the 100 events asked for, which comes to 2324 for
    // each.
    EXPECT_EQ(UINT64{HeaderOf(first[0]).u64Size}, 232400u);
    EXPECT_EQ(RequestU32(first[0], 0), 100u);
    const auto close = Ctl()->CallsOf(134);
    ASSERT_EQ(close.size(), 1u);
    ASSERT_EQ(close[0].bytes.size(), 180u);
    // The closing request names the task: the number 1, then the id at offset 4.
    EXPECT_EQ(U32At(close[0].bytes, 0), 1u);
    EXPECT_EQ(std::memcmp(close[0].bytes.data() + 4, &id_, 16), 0);
    EXPECT_EQ(close[0].args.at(0), QM_VERSION_STAMP);
}

TEST_F(TaskHistoryTest, ABackEndThatNeverEndsIsReadToABound) {
    Store(Record(id_, u"D:\\Backups\\Nightly.kri"));
    const Bytes full = ListOf(100, Events(100));
    Ctl()->Script(132, Answer(0, full));
    // Unlike a scripted answer, which serves one call, this one is given each time, so full pages
    // never stop coming.
    Ctl()->SetFault(133, Answer(0, full));
    EXPECT_EQ(Load().size(), QM_MOST_TASK_EVENTS);
    // The first page comes from call 132, so one page fewer is fetched by 133. The log is still
    // closed once.
    EXPECT_EQ(Ctl()->CountOf(133), QM_MOST_TASK_EVENTS / 100 - 1);
    EXPECT_EQ(Ctl()->CountOf(134), 1u);
}

TEST_F(TaskHistoryTest, HistoryOfTheSimulatedRunsAndItsRoom) {
    SimStoredTask& t = Store(Record(id_, u"D:\\Backups\\Nightly.kri"));
    // Five events make three entries: 10 to 11, the failed run 20 to 21, and the open one from 30.
    t.events = {{0, 0, kCode, 10},
                {1, 0, kCode, 11},
                {0, 0, kCode, 20},
                {1, 0x17005, kCode, 21},
                {0, 0, kCode, 30}};
    TASK_HISTORY_ENTRY entries[4] = {};
    DWORD dwCount = 0;
    // A buffer without room and room without a buffer are both refused with 9, before the log is
    // opened and with the count left as it was.
    EXPECT_EQ(QMErrorNumber(manager_.GetShceduleHistory(&id_, entries, &dwCount)), 9u);
    dwCount = 5;
    EXPECT_EQ(QMErrorNumber(manager_.GetShceduleHistory(&id_, nullptr, &dwCount)), 9u);
    EXPECT_EQ(QMErrorNumber(manager_.GetShceduleHistory(nullptr, entries, &dwCount)), 9u);
    EXPECT_EQ(dwCount, 5u);
    EXPECT_EQ(Ctl()->CountOf(132), 0u);
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(manager_.GetShceduleHistory(&id_, entries, &dwCount)), 619u);
    // The count tells how much room is needed, so a caller can ask again with three entries.
    EXPECT_EQ(dwCount, 3u);
    EXPECT_EQ(UINT64{entries[0].u64Start}, 0u);  // nothing written without room
    dwCount = 4;
    EXPECT_EQ(manager_.GetShceduleHistory(&id_, entries, &dwCount), 0u);
    ASSERT_EQ(dwCount, 3u);
    EXPECT_EQ(UINT64{entries[1].u64Start}, 20u);
    EXPECT_EQ(DWORD{entries[1].dwSuccess}, 0u);
    EXPECT_EQ(UINT64{entries[2].u64Start}, 30u);
    EXPECT_EQ(UINT64{entries[2].u64End}, 0u);
    // t is still valid, as no task has been stored since.
    t.events.clear();
    EXPECT_EQ(manager_.GetShceduleHistory(&id_, entries, &dwCount), 0u);
    // An empty history is a success with a count of 0, not an error.
    EXPECT_EQ(dwCount, 0u);
    // A task the back end does not know has no history.
    const GUID other = IdOf(99);
    dwCount = 4;
    EXPECT_EQ(manager_.GetShceduleHistory(&other, entries, &dwCount), 0u);
    EXPECT_EQ(dwCount, 0u);
}

TEST_F(TaskHistoryTest, ImageFilesNeedACachedTaskThatKeepsThem) {
    TASK_IMAGE_FILE_ENTRY entries[2];
    DWORD dwCount = 2;
    // Nothing is cached yet. The arguments are checked before the lookup, so the null id and the
    // missing room below give 9 and not 657.
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageFiles(&id_, entries, &dwCount)), 657u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageFiles(nullptr, entries, &dwCount)), 9u);
    dwCount = 0;
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageFiles(&id_, entries, &dwCount)), 9u);
    Store(Record(id_, u"D:\\Backups\\Nightly.kri", QM_TASK_KIND_CODE_KEEP_FOLDER));
    dwCount = 2;
    // The task is cached, but its kind has no image files to list; the count is set to 0 and the
    // back end is not asked.
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageFiles(&id_, entries, &dwCount)), 132u);
    EXPECT_EQ(dwCount, 0u);
    EXPECT_TRUE(Ctl()->Journal().empty());
    TASK_IMAGE_FILE_ENTRY entry{};
    // The last argument 0 is refused at once, before the task is looked up.
    EXPECT_EQ(QMErrorNumber(manager_.SendTaskImageRequest(&id_, &entry, 0)), 9u);
    const GUID other = IdOf(99);
    EXPECT_EQ(QMErrorNumber(manager_.SendTaskImageRequest(&other, &entry, 1)), 657u);
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageVersions(&other, &entry, nullptr, &dwCount)),
              657u);
}

TEST_F(TaskHistoryTest, TheCountFormAsksTheImageInformation) {
    const std::u16string dest = u"D:\\Backups\\Demo.kri";
    // The image gets the password that the task's record carries, so the information request can
    // be answered.
    Ctl()->Machine().images.at(dest).password = u"img-pass";
    Store(Record(IdOf(1), u"D:\\Other.kri"));  // the task is the second, at an odd address
    Store(Record(id_, dest, 0, u"img-pass", u"backup"));
    // A null buffer with a count of 0 is the count form.
    DWORD dwCount = 0;
    ASSERT_EQ(manager_.GetTaskImageFiles(&id_, nullptr, &dwCount), 0u);
    EXPECT_EQ(dwCount, Ctl()->Machine().images.at(dest).versions.size());
    // First the connection of the destination's folder, then the saved account, then the image
    // information.
    EXPECT_EQ(Slots(), (std::vector<DWORD>{26, 77, 58}));  // the folder is not known
    const SimCall info = Ctl()->CallsOf(58).at(0);
    // 8 bytes of version and size stand before the 752-byte request, in which the path is at 0,
    // the image password at 544 and the task's id at 736.
    ASSERT_EQ(info.bytes.size(), 8u + 752u);
    EXPECT_EQ(U32At(info.bytes, 0), QM_VERSION_STAMP);
    EXPECT_EQ(U32At(info.bytes, 4), 264u);
    EXPECT_EQ(TextAt(info.bytes, 8, 272), dest);
    EXPECT_EQ(TextAt(info.bytes, 8 + 544, 64), u"img-pass");
    EXPECT_EQ(std::memcmp(info.bytes.data() + 8 + 736, &id_, 16), 0);
    // The destination's folder with the task's account, before the image.
    const SimCall connect = Ctl()->CallsOf(26).at(0);
    EXPECT_EQ(TextAt(connect.bytes, 4, 272), u"D:\\Backups");
    EXPECT_EQ(TextAt(connect.bytes, 548, 32), u"backup");
}

TEST_F(TaskHistoryTest, ImageFilesAreWrittenWithinTheRoomAndTheReply) {
    const std::u16string dest = u"\\\\server\\share\\img\\task.kri";
    Store(Record(id_, dest, 0, u"", u"backup"));
    // The failure to connect does not stop the listing, and the caller sees only the listing's own
    // answer.
    Ctl()->Script(26, Answer(67));  // unreported
    std::vector<ImageVersionFile> files(3);
    // These become the kinds 2, 1 and 0 expected further down.
    const DWORD flags[] = {0x8000, 0x4000, 0};
    for (DWORD i = 0; i < 3; ++i) {
        files[i] = ImageVersionFile{};
        files[i].dwCarried0 = flags[i];
        files[i].dwKey = 7 + i;
        files[i].u64Carried24 = 100 + i;
        files[i].u64Carried32 = 200 + i;
        const std::u16string path =
            u"\\\\server\\share\\img\\task" + std::u16string(1, u'1' + i) + u".kri";
        std::memcpy(files[i].szFilePath, path.data(), path.size() * sizeof(WCHAR));
    }
    // A name that fills its field without a terminator.
    for (size_t c = 0; c < QM_IMAGE_PATH_FIELD_CHARS; ++c) files[2].szFilePath[c] = u'n';
    Ctl()->Script(61, Answer(0, ListOf(3, files)));
    TASK_IMAGE_FILE_ENTRY entries[4];
    // A pattern no answer writes, so entries that should stay untouched can be checked for it.
    std::memset(entries, 0xAB, sizeof entries);
    DWORD dwCount = 3;
    ASSERT_EQ(manager_.GetTaskImageFiles(&id_, entries, &dwCount), 0u);
    EXPECT_EQ(dwCount, 3u);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{26, 77, 61}));
    const SimCall list = Ctl()->CallsOf(61).at(0);
    // The size asked for covers a 4-byte count and three records of 584 bytes; the number 3 itself
    // follows the 752-byte request.
    EXPECT_EQ(U32At(list.bytes, 4), 3u * 584 + 4);
    EXPECT_EQ(U32At(list.bytes, 8 + 752), 3u);
    const DWORD kinds[] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        const DWORD kind = entries[i].dwKind, key = entries[i].dwVersionKey;
        const UINT64 size = entries[i].u64Size, other = entries[i].u64Value532;
        EXPECT_EQ(kind, kinds[i]);
        EXPECT_EQ(key, 7u + i);
        EXPECT_EQ(size, 200u + i);
        EXPECT_EQ(other, 100u + i);
        // The folder comes from the task's destination: the third file's name has no folder in it
        // and still gets this one.
        EXPECT_EQ(Field(entries[i].szFolder, 260), u"\\\\server\\share\\img");
    }
    EXPECT_EQ(Field(entries[0].szFileName, 260), u"task1.kri");
    // 260 characters without a terminator are cut to 259, which leaves the entry's field room for
    // its end.
    EXPECT_EQ(Field(entries[2].szFileName, 260), std::u16string(259, u'n'));
    EXPECT_EQ(DWORD{entries[3].dwKind}, 0xABABABABu);

    // More announced than the room, and than the reply holds.
    std::memset(entries, 0xAB, sizeof entries);
    // Nine are announced, three are in the reply and there is room for two: two entries are
    // written, the third keeps its pattern, and 619 comes with the count 9.
    Ctl()->Script(61, Answer(0, ListOf(9, files)));
    dwCount = 2;
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageFiles(&id_, entries, &dwCount)), 619u);
    EXPECT_EQ(dwCount, 9u);
    EXPECT_EQ(DWORD{entries[1].dwVersionKey}, 8u);
    EXPECT_EQ(DWORD{entries[2].dwKind}, 0xABABABABu);
    // The greatest count possible over a single record: the number written is limited by the room
    // and the reply, while the caller is still told the announced count.
    Ctl()->Script(61, Answer(0, ListOf(0xFFFFFFFF, std::vector<ImageVersionFile>{files[0]})));
    dwCount = 1;
    std::memset(entries, 0xAB, sizeof entries);
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageFiles(&id_, entries, &dwCount)), 619u);
    EXPECT_EQ(dwCount, 0xFFFFFFFFu);
    EXPECT_EQ(DWORD{entries[0].dwKind}, 2u);
    EXPECT_EQ(DWORD{entries[1].dwKind}, 0xABABABABu);
    // The size asked for follows from the caller's room of one, 584 + 4.
    EXPECT_EQ(U32At(Ctl()->CallsOf(61).back().bytes, 4), 584u + 4);
    // The back end's error comes as it is, with its count.
    Ctl()->Script(61, Answer(619, ListOf<ImageVersionFile>(12, {})));
    EXPECT_EQ(manager_.GetTaskImageFiles(&id_, entries, &dwCount), 619u);
    EXPECT_EQ(dwCount, 12u);
}

TEST_F(TaskHistoryTest, TheRequestCarriesTheLastVersionOfTheKey) {
    const std::u16string dest = u"D:\\Backups\\Nightly.kri";
    Store(Record(IdOf(1), u"D:\\Other.kri"));
    Store(Record(id_, dest));
    // The file count of the image information decides how much room the version list gets, here
    // three times 36 bytes.
    _QM_IMAGE_INFO info{};
    info.dwFileCount = 3;
    Bytes infoBytes(sizeof info);
    std::memcpy(infoBytes.data(), &info, sizeof info);
    std::vector<_QM_VERSION> versions(3);
    for (size_t i = 0; i < 3; ++i) {
        versions[i] = _QM_VERSION{};
        // The keys are 7, 9, 7 and the file numbers 50, 51, 52, so the first and the last match
        // for key 7 can be told apart.
        versions[i].dwKey = i == 1 ? 9 : 7;
        versions[i].dwImgFileNo = 50 + static_cast<DWORD>(i);
    }
    TASK_IMAGE_FILE_ENTRY entry{};
    entry.dwVersionKey = 7;
    Ctl()->Script(58, Answer(0, infoBytes));
    Ctl()->Script(57, Answer(0, ListOf(3, versions)));
    ASSERT_EQ(manager_.SendTaskImageRequest(&id_, &entry, 1), 0u);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{58, 57, 62}));
    const SimCall list = Ctl()->CallsOf(57).at(0);
    EXPECT_EQ(U32At(list.bytes, 4), 3u * 36);
    const SimCall sent = Ctl()->CallsOf(62).at(0);
    ASSERT_EQ(sent.bytes.size(), 752u);
    EXPECT_EQ(std::memcmp(sent.bytes.data(), &id_, 16), 0);
    // The request starts with the id; the task's name follows at 16, the destination at 176, the
    // key at 720 and the file number at 724.
    EXPECT_EQ(TextAt(sent.bytes, 16, 80), u"Nightly");
    EXPECT_EQ(TextAt(sent.bytes, 176, 272), dest);
    EXPECT_EQ(U32At(sent.bytes, 720), 7u);
    EXPECT_EQ(U32At(sent.bytes, 724), 52u);  // the last of key 7

    // A key not listed, a list that names more than it holds, a count the
    // library cannot make room for.
    entry.dwVersionKey = 8;
    Ctl()->Script(58, Answer(0, infoBytes));
    Ctl()->Script(57, Answer(0, ListOf(3, versions)));
    EXPECT_EQ(QMErrorNumber(manager_.SendTaskImageRequest(&id_, &entry, 1)), 658u);
    entry.dwVersionKey = 7;
    Ctl()->Script(58, Answer(0, infoBytes));
    // The one record held has key 9. The search for 7 has to stop at the end of the reply and not
    // at the announced count, and finds nothing.
    Ctl()->Script(57, Answer(0, ListOf(0xFFFFFFFF, std::vector<_QM_VERSION>{versions[1]})));
    EXPECT_EQ(QMErrorNumber(manager_.SendTaskImageRequest(&id_, &entry, 1)), 658u);
    // So many versions of 36 bytes overflow a 32-bit size. The request ends with 626 after the
    // image information, before a list is asked for.
    info.dwFileCount = 0xFFFFFFF0;
    std::memcpy(infoBytes.data(), &info, sizeof info);
    Ctl()->Script(58, Answer(0, infoBytes));
    Ctl()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(manager_.SendTaskImageRequest(&id_, &entry, 1)), 626u);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{58}));
    Ctl()->Script(58, Answer(86));
    EXPECT_EQ(QMErrorNumber(manager_.SendTaskImageRequest(&id_, &entry, 1)), 86u);
}

TEST_F(TaskHistoryTest, FilesOfOneVersion) {
    // name is what the back end lists and shown what the caller gets. A destination that begins
    // with Cloud, in either case of letters, loses the part up to the last colon; for a drive path
    // the colon is kept.
    struct Case {
        std::u16string dest, name, shown;
    } cases[] = {
        {u"Cloud\\Box\\Nightly.kri", u"acct:x:Disk 1.kri", u"Disk 1.kri"},
        {u"cLOUD\\Box\\Nightly.kri", u"acct:x:Disk 1.kri", u"Disk 1.kri"},
        {u"D:\\Backups\\Nightly.kri", u"D:\\Backups\\a:b.kri", u"D:\\Backups\\a:b.kri"},
    };
    for (const Case& c : cases) {
        // Leaves the new task as the one stored, as each case uses the same id.
        Ctl()->Machine().storedTasks.clear();
        Store(Record(id_, c.dest));
        TASK_VERSION_FILE_RECORD file{};
        file.u64Value24 = 24;
        file.u64Value580 = 580;
        std::memcpy(file.szFileName, c.name.data(), c.name.size() * sizeof(WCHAR));
        Ctl()->Script(81, Answer(0, ListOf(1, std::vector<TASK_VERSION_FILE_RECORD>{file})));
        TASK_IMAGE_FILE_ENTRY key{};
        key.dwVersionKey = 0x1234;
        TASK_IMAGE_FILE_ENTRY entries[2];
        std::memset(entries, 0xAB, sizeof entries);
        DWORD dwCount = 2;
        ASSERT_EQ(manager_.GetTaskImageVersions(&id_, &key, entries, &dwCount), 0u);
        EXPECT_EQ(dwCount, 1u);
        EXPECT_EQ(Field(entries[0].szFileName, 260), c.shown);
        const UINT64 size = entries[0].u64Size, other = entries[0].u64Value532;
        // The size is taken from the field at 24 and the other value from the one at 580; the
        // distinct numbers would show a swap.
        EXPECT_EQ(size, 24u);
        EXPECT_EQ(other, 580u);
        EXPECT_EQ(DWORD{entries[0].dwKind}, 0xABABABABu);  // not written
        EXPECT_EQ(UINT64{entries[1].u64Size}, 0xABABABABABABABABu);
        const SimCall call = Ctl()->CallsOf(81).at(0);
        ASSERT_EQ(call.bytes.size(), 12u + 784u);
        EXPECT_EQ(UINT64{HeaderOf(call).u64Size}, 2u * 592);
        // The version key comes right behind 752 bytes of request, after the 12-byte header.
        EXPECT_EQ(U32At(call.bytes, 12 + 752), 0x1234u);
        EXPECT_EQ(U32At(call.bytes, 12 + 756), 0u);
    }
    // The count form asks for one.
    TASK_IMAGE_FILE_ENTRY key{};
    DWORD dwCount = 0;
    Ctl()->ClearJournal();
    Ctl()->Script(81, Answer(619, ListOf<TASK_VERSION_FILE_RECORD>(5, {})));
    EXPECT_EQ(manager_.GetTaskImageVersions(&id_, &key, nullptr, &dwCount), 619u);
    EXPECT_EQ(dwCount, 5u);
    // Even with no room given, space for one record of 592 bytes is asked for. The back end's 619
    // and its count of 5 come back as they are.
    EXPECT_EQ(UINT64{HeaderOf(Ctl()->CallsOf(81).at(0)).u64Size}, 592u);
    // More announced than the room.
    TASK_IMAGE_FILE_ENTRY entries[2];
    std::memset(entries, 0xAB, sizeof entries);
    TASK_VERSION_FILE_RECORD file{};
    file.u64Value24 = 1;
    // Seven announced, three in the reply, room for one: one entry is written and the count says
    // 7.
    Ctl()->Script(81, Answer(0, ListOf(7, std::vector<TASK_VERSION_FILE_RECORD>(3, file))));
    dwCount = 1;
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageVersions(&id_, &key, entries, &dwCount)), 619u);
    EXPECT_EQ(dwCount, 7u);
    EXPECT_EQ(UINT64{entries[0].u64Size}, 1u);
    EXPECT_EQ(UINT64{entries[1].u64Size}, 0xABABABABABABABABu);
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageVersions(&id_, nullptr, entries, &dwCount)), 9u);
    dwCount = 0;
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageVersions(&id_, &key, entries, &dwCount)), 9u);
}

TEST_F(TaskHistoryTest, TheSimulatedBackEndListsTheFilesOfAVersion) {
    const std::u16string dest = u"D:\\Backups\\Demo.kri";
    Store(Record(id_, dest));
    const SimImageVersion& version = Ctl()->Machine().images.at(dest).versions.front();
    TASK_IMAGE_FILE_ENTRY key{};
    // Nothing is scripted in this test; the key is one the simulated image really has, and the
    // answers come from its data.
    key.dwVersionKey = version.version.dwKey;
    TASK_IMAGE_FILE_ENTRY entries[4]{};
    DWORD dwCount = 4;
    ASSERT_EQ(manager_.GetTaskImageVersions(&id_, &key, entries, &dwCount), 0u);
    ASSERT_EQ(dwCount, version.files.size());
    EXPECT_EQ(Field(entries[0].szFileName, 260), dest);
    key.dwVersionKey = 0xDEAD;
    // A key the image does not have gives the back end's error 2.
    EXPECT_EQ(QMErrorNumber(manager_.GetTaskImageVersions(&id_, &key, entries, &dwCount)), 2u);
    key.dwVersionKey = version.version.dwKey;
    Ctl()->ClearJournal();
    EXPECT_EQ(manager_.SendTaskImageRequest(&id_, &key, 1), 0u);
    EXPECT_EQ(Slots(), (std::vector<DWORD>{58, 57, 62}));
}

TEST_F(TaskHistoryTest, TheDestinationIsConnectedWithTheSavedAccountOnce) {
    _UI_NET_ACCOUNT account{};
    std::memcpy(account.szUserName, u"backup", 12);
    std::memcpy(account.szPassword, u"pw", 4);
    _UI_NET_ACCOUNT other = account;
    std::memcpy(other.szPassword, u"new", 6);
    // Turns the account into the bytes that call 77 returns as the saved one.
    auto AccountBytes = [](const _UI_NET_ACCOUNT& a) {
        Bytes b(sizeof a);
        std::memcpy(b.data(), &a, sizeof a);
        return b;
    };
    const WCHAR* path = u"\\\\nas\\share\\img\\t.kri";
    struct Case {
        const char* what;
        Bytes saved;
        DWORD savedCode, secondCode;
        std::vector<DWORD> slots;
        DWORD result;
    } cases[] = {
        {"the same account", AccountBytes(account), 0, 0, {26, 77}, 67},
        {"another account", AccountBytes(other), 0, 0x555, {26, 77, 26}, 0x555},
        {"none saved", {}, 2, 0, {26, 77}, 67},
    };
    for (const Case& c : cases) {
        Ctl()->ClearJournal();
        Ctl()->Script(26, Answer(67));
        Ctl()->Script(77, Answer(c.savedCode, c.saved));
        // Waits for a second connection; a case that makes none leaves it unused, which is why the
        // back end is reset after each case.
        Ctl()->Script(26, Answer(c.secondCode));
        EXPECT_EQ(QMErrorNumber(manager_.ConnectTaskDestination(&account, path)), c.result)
            << c.what;
        EXPECT_EQ(Slots(), c.slots) << c.what;
        Ctl()->Reset();
    }
    // Run at once, so that calls holds the connections of this single attempt.
    const auto calls = [&] {
        Ctl()->Script(26, Answer(67));
        Ctl()->Script(77, Answer(0, AccountBytes(other)));
        manager_.ConnectTaskDestination(&account, path);
        return Ctl()->CallsOf(26);
    }();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(TextAt(calls[0].bytes, 4, 272), u"\\\\nas\\share\\img");
    // The password field at 612 shows whose account was used: first the caller's, then the saved
    // one.
    EXPECT_EQ(TextAt(calls[0].bytes, 612, 260), u"pw");
    EXPECT_EQ(TextAt(calls[1].bytes, 612, 260), u"new");
    Ctl()->ClearJournal();
    _UI_NET_ACCOUNT empty{};
    // An account without a user needs no connection, so the answer is 0 and nothing is sent.
    EXPECT_EQ(manager_.ConnectTaskDestination(&empty, path), 0u);
    EXPECT_TRUE(Ctl()->Journal().empty());
    // Without Init there is no back end to ask, and the answer is 581.
    Manager unset;
    EXPECT_EQ(QMErrorNumber(unset.ConnectTaskDestination(&account, path)), 581u);
}

}  // namespace
