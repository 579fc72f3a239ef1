// The disk backup object's one-call task setup (slot 31) over the simulated
// back end and the converter stand-in: what it deletes, names, connects and
// selects, and what it refuses before anything changes.
#include <functional>
#include <set>

#include "DiskBackupFixture.h"
#include "ExcludeList.h"
#include "IJsonRelay.h"
#include "JsonRelay/JsonRelayControl.h"
#include "disk/CodeLogLines.h"
#include "frame/EngineLoader.h"

namespace {

using namespace imaging_test;

constexpr DWORD kLocal = 1;
constexpr DWORD kNetwork = 2;
// This answer of slot 101 moves the naming on to the next number; any other failure ends it.
constexpr DWORD kNameTaken = 642;
// The text is compared character by character with the schedule sent, so key order and the absence
// of spaces count.
const char16_t kOneCallSchedule[] =
    u"{\"backuptype\":1,\"executorname\":\"\",\"executorpassword\":\"\",\"scheme\":"
    u"[{\"scheduletype\":6}]}";

// The export is looked up once and kept for the whole run, even when the lookup fails. SetUp
// therefore checks for null before a test uses it.
IJsonRelayControl* Relay() {
    static auto fn =
        testing_support::StandInExport<PFN_JsonRelayControl>("JsonRelay", "JsonRelayControl");
    return fn ? fn() : nullptr;
}

// The struct starts zeroed and at most a field's capacity is copied, so a shorter text ends in a
// zero. A text that fills its field has no terminator, which is how the tests build an
// unterminated path.
_UI_NET_PATH Target(const std::u16string& path, const std::u16string& user = u"",
                    const std::u16string& password = u"") {
    _UI_NET_PATH t{};
    std::memcpy(t.szPath, path.data(), std::min(path.size(), QM_NET_PATH_FIELD_CHARS) * 2);
    std::memcpy(t.szUserName, user.data(), std::min(user.size(), QM_NET_USER_CHARS) * 2);
    std::memcpy(t.szPassword, password.data(),
                std::min(password.size(), QM_NET_PASSWORD_CHARS) * 2);
    return t;
}

// Handed to Script it answers one call, in the order queued; handed to SetFault it answers each
// call of the slot until ClearFault.
SimScript Answer(DWORD dwCode) {
    SimScript s;
    s.dwCode = dwCode;
    return s;
}

class OneCallSetup : public DiskBackupTest {
protected:
    void SetUp() override {
        DiskBackupTest::SetUp();
        ASSERT_NE(Relay(), nullptr);
        Relay()->Reset();
        ASSERT_NE(Log(), nullptr);
        Log()->Clear();
    }
    void TearDown() override {
        Relay()->Reset();
        DiskBackupTest::TearDown();
    }

    // The record goes straight into the simulated machine, so storing a task leaves no call in the
    // journal.
    void StoreTask(DWORD dwId, const std::u16string& name) {
        Ctl()->Machine().storedTasks.push_back(
            StoredTask(IdOf(dwId), name, u"D:\\Old\\" + name + u".kri", 0));
    }

    // The entries of disk 0 as the GUI reads them: three partitions and the
    // free region behind them.
    std::vector<_UI_PARTITION_INFO> Disk0(CUIDiskBackup* f) {
        std::vector<_UI_PARTITION_INFO> entries;
        for (DWORD i = 0; i < 4; ++i) {
            _UI_PARTITION_INFO p{};
            const DWORD code = f->GetPartitionInfo(0, i, &p, QM_VERSION_STAMP, 0, nullptr);
            // The free region answers with QMERR_UNALLOCATED and still fills its entry, so that
            // code counts as a good read here.
            EXPECT_TRUE(QMSucceeded(code) || QMErrorNumber(code) == QMERR_UNALLOCATED) << code;
            entries.push_back(p);
        }
        EXPECT_EQ(entries[3].cFileSystem, FS_UNALLOCATED);
        return entries;
    }

    // Slot 31 with a local target and the entries given (those of disk 0
    // when none are).
    DWORD Run(CUIDiskBackup* f, const std::u16string& path, BYTE cMode = 0, BYTE cSystem = 0,
              std::vector<_UI_PARTITION_INFO> entries = {}) {
        const _UI_NET_PATH target = Target(path);
        const DWORD dwKind = kLocal;
        // An empty list is replaced here, so the refusal of an empty list cannot be tested through
        // Run. Reading the disk may also leave calls in the journal; a test that expects an empty
        // one reads the entries beforehand and passes them in.
        if (entries.empty()) entries = Disk0(f);
        return f->CreateDiskBackupObject(&target, &dwKind, cMode, cSystem, entries);
    }

    // The names slot 101 was asked about, in order.
    static std::vector<std::u16string> NamesTried() {
        std::vector<std::u16string> names;
        for (const SimCall& c : Ctl()->CallsOf(101)) names.push_back(Text(c.bytes, 0, 80));
        return names;
    }

    // The slots of the journal that list, delete or name tasks.
    static std::vector<DWORD> TaskSlots() {
        // 108 asks for the number of tasks, 109 for their records, 112 deletes one and 101
        // proposes a name. Other slots are left out, so the order of these four can be compared
        // alone.
        std::vector<DWORD> slots;
        for (const SimCall& c : Ctl()->Journal())
            if (c.dwSlot == 108 || c.dwSlot == 109 || c.dwSlot == 112 || c.dwSlot == 101)
                slots.push_back(c.dwSlot);
        return slots;
    }

    static Bytes DefaultList(CUIDiskBackup* f) {
        void* p = nullptr;
        EXPECT_EQ(f->GetDefaultExcludeList(&p), 0u);
        if (!p) return Bytes();
        const auto* pList = static_cast<const _EXCLUDE_LIST*>(p);
        // The list does not come with its length, so the size is worked out from the item count in
        // its header.
        return BytesOf(p, static_cast<size_t>(ExcludeListSize(pList->dwCount)));
    }
};

TEST_F(OneCallSetup, DeletesTheStoredTasksThenNamesConnectsAndSelects) {
    StoreTask(1, u"Daily");
    StoreTask(2, u"Weekly");
    Ctl()->Script(101, Answer(kNameTaken));  // the name is taken once more
    auto f = MakeBackup();
    // The list is read before the setup runs, to be compared with what Execute sends at the end.
    const Bytes defaults = DefaultList(f.get());
    ASSERT_FALSE(defaults.empty());
    Ctl()->ClearJournal();
    ASSERT_EQ(Run(f.get(), u"D:\\Backups\\Daily.kri", 1), 0u);

    // Listed (the manager's count, then the records), each deleted, then named.
    EXPECT_EQ(TaskSlots(), (std::vector<DWORD>{108, 109, 108, 109, 112, 112, 101, 101}));
    // The count and list pair appears twice in the journal; front() takes the first of each.
    const auto count = Ctl()->CallsOf(108).front();
    EXPECT_EQ(DWORD{HeaderOf(count).dwVersion}, QM_VERSION_STAMP);
    EXPECT_EQ(UINT64{HeaderOf(count).u64Size}, 4u);
    EXPECT_EQ(Bytes(count.bytes.begin() + 12, count.bytes.end()), Bytes(20, 0));  // every task
    const auto list = Ctl()->CallsOf(109).front();
    // The room asked for follows from the count just received: two records of 4319 bytes each.
    EXPECT_EQ(UINT64{HeaderOf(list).u64Size}, 2u * 4319);
    EXPECT_EQ(RequestU32(list, 0), 2u);
    EXPECT_EQ(Bytes(list.bytes.begin() + 16, list.bytes.end()), Bytes(24, 0));
    const auto deletions = Ctl()->CallsOf(112);
    ASSERT_EQ(deletions.size(), 2u);
    for (DWORD i = 0; i < 2; ++i) {
        EXPECT_EQ(U32(deletions[i].bytes, 0), 1u);
        EXPECT_EQ(U32(deletions[i].bytes, 4), i + 1);  // the task ids in the back end's order
        EXPECT_EQ(U32(deletions[i].bytes, 20), 0u);
    }
    EXPECT_EQ(Ctl()->CountOf(192), 2u);  // each task's network data goes with it
    EXPECT_TRUE(Ctl()->Machine().storedTasks.empty());
    // The stored "Daily" is already deleted at this point, so the second try comes only from the
    // scripted answer.
    EXPECT_EQ(NamesTried(), (std::vector<std::u16string>{u"Daily", u"Daily(2)"}));

    // The converter's calls in order: both records in, both back out.
    std::vector<std::pair<DWORD, DWORD>> relayed;
    for (const JsonRelayCall& c : Relay()->Calls()) relayed.push_back({c.dwSlot, c.dwKind});
    // Slot 4 takes the records of kinds 2 and 3 in, slot 3 gives them back. Kind 3 varies in
    // length, so it is fetched twice: once without a buffer to learn the size, then with one.
    EXPECT_EQ(relayed,
              (std::vector<std::pair<DWORD, DWORD>>{{4, 2}, {4, 3}, {3, 2}, {3, 3}, {3, 3}}));
    EXPECT_FALSE(Relay()->Calls()[3].bBuffer);
    EXPECT_TRUE(Relay()->Calls()[4].bBuffer);

    _UI_BACKUP_OPTION option{};
    ASSERT_EQ(f->GetBackupOption(&option), 0u);
    EXPECT_TRUE(option.cFlags & QM_OPTION_EXCLUDE_LIST);  // "useexcludefilter" set to 1
    EXPECT_TRUE(option.cFlags & QM_OPTION_SECTOR_BY_SECTOR);
    EXPECT_TRUE(option.cFlags & QM_OPTION_DEFAULTS_READ);  // the defaults of slot 129
    // The 'x' makes sure that the zero found afterwards was written by GetComment.
    WCHAR comment[4] = {u'x'};
    ASSERT_EQ(f->GetComment(comment, 4), 0u);
    EXPECT_EQ(comment[0], 0);
    EXPECT_EQ(f->GetSelectedCount(), 3u);  // the free region is passed over
    EXPECT_EQ(f->GetSelectionMode(), 1u);
    EXPECT_TRUE(f->RequestTemplate().dwTaskFlags & DBR_TASK_FLAG_ONE_CALL);
    // The log names the folder that is connected, not the image file, and the tries count from 0.
    EXPECT_TRUE(Logged(1,
                       "[Conductor] CreateDiskBackupObject wStrImageFilePath : D:\\Backups, "
                       "userName: , retry: 0, nRslt: 0x0"));

    ASSERT_EQ(f->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const Bytes request = LastRequest();
    // The fixed part must be there in full before the checks below read at offsets inside it.
    ASSERT_GE(request.size(), DBR_FIXED_SIZE);
    EXPECT_EQ(U32(request, 336) & DBR_TASK_FLAG_ONE_CALL, DBR_TASK_FLAG_ONE_CALL);
    EXPECT_EQ(Text(request, 16, 80), u"Daily(2)");
    // The number goes into the file name as well, so image and task keep the same name.
    EXPECT_EQ(Text(request, 5720, 272), u"D:\\Backups\\Daily(2).kri");
    EXPECT_EQ(Text(request, offsetof(DiskBackupRequest, szComment), 1024), u"");
    // The list went through the converter unchanged and travels behind the request.
    EXPECT_EQ(Bytes(request.end() - static_cast<ptrdiff_t>(defaults.size()), request.end()),
              defaults);
    const Bytes schedule = PartOf(LastContainer(), MULTIPART_TAG_EXTRA);
    EXPECT_EQ(Text(schedule, 0, schedule.size() / 2), kOneCallSchedule);
}

TEST_F(OneCallSetup, ASystemBackupKeepsOnlyTheDefaultListsItems) {
    auto f = MakeBackup();
    const Bytes defaults = DefaultList(f.get());
    ASSERT_EQ(Run(f.get(), u"D:\\Backups\\Sys.kri", 0, 1), 0u);
    EXPECT_EQ(f->GetSelectionMode(), 0u);
    ASSERT_EQ(f->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    const Bytes request = LastRequest();
    EXPECT_EQ(U32(request, offsetof(DiskBackupRequest, dwOptionWord)) & DBR_WORD_SYSTEM,
              DBR_WORD_SYSTEM);
    // Every default item stands in the default list: the list comes out whole.
    EXPECT_EQ(Bytes(request.end() - static_cast<ptrdiff_t>(defaults.size()), request.end()),
              defaults);
    EXPECT_TRUE(Logged(1, "[UI]System Backup Type Filter : $Recycle.Bin"));

    // Items of another list: those of the default list stay, in their order,
    // a path item with its path, a type item with its type; the rest go.
    const auto* pDefault = reinterpret_cast<const _EXCLUDE_LIST*>(defaults.data());
    // The items built below rely on places 0 and 1 holding types and place 3 holding a folder.
    ASSERT_GE(DWORD{pDefault->dwCount}, 4u);  // three types and the temporary folder
    _EXCLUDE_ITEM foreign{};
    std::memcpy(foreign.szName, u"*.iso", 12);
    // A type from the default list with a path added is neither a plain type item nor a plain path
    // item of that list, so it must be dropped although its name is known.
    _EXCLUDE_ITEM both = pDefault->items[0];
    std::memcpy(both.szPath, u"C:\\x", 10);
    // Default item 3 stands before item 1 on purpose: the result has to follow the order of the
    // incoming list, not that of the default list.
    const _EXCLUDE_ITEM in[] = {foreign, pDefault->items[3], both, pDefault->items[1]};
    CUIDiskBackup::ExcludeBlob list;
    list.dwSize = static_cast<DWORD>(ExcludeListSize(std::size(in)));
    list.pData.reset(new BYTE[list.dwSize]());
    auto* pIn = reinterpret_cast<_EXCLUDE_LIST*>(list.pData.get());
    pIn->dwMagic = EXCLUDE_LIST_MAGIC;
    pIn->dwCount = std::size(in);
    for (size_t i = 0; i < std::size(in); ++i) pIn->items[i] = in[i];
    // The setup above logged filter lines of its own, which would satisfy the checks below.
    Log()->Clear();
    // The list is moved in, so its data belongs to the call from here on and only the returned
    // blob may be read.
    const CUIDiskBackup::ExcludeBlob out = f->BuildSystemExcludeList(std::move(list));
    ASSERT_TRUE(out.pData);
    EXPECT_EQ(out.dwSize, ExcludeListSize(2));
    EXPECT_EQ(DWORD{out.List()->dwCount}, 2u);
    EXPECT_EQ(std::memcmp(&out.List()->items[0], &pDefault->items[3], sizeof(_EXCLUDE_ITEM)), 0);
    EXPECT_EQ(std::memcmp(&out.List()->items[1], &pDefault->items[1], sizeof(_EXCLUDE_ITEM)), 0);
    const std::string folder = WideToUtf8(WideView(pDefault->items[3].szPath));
    EXPECT_TRUE(Logged(1, "[UI]System Backup Path Filter : " + folder));
    EXPECT_TRUE(Logged(1, "[UI]System Backup Type Filter : *.kri"));
    // An empty blob comes back empty rather than being replaced by the defaults.
    EXPECT_FALSE(f->BuildSystemExcludeList(CUIDiskBackup::ExcludeBlob()).pData);
}

TEST_F(OneCallSetup, TheTargetIsSplitAndCheckedBeforeAnythingChanges) {
    struct Row {
        std::u16string path;
        DWORD dwError;
        std::u16string name;  // the first name tried
    };
    // At 45 units the name is longer than a task name may be, so the first try uses its first 40.
    const std::u16string longName(45, u'n');
    // In the two long rows "(100)" behind the 35-unit name is cut to 39 units in all. A folder of
    // 215, the separator, 39 and ".kri" make 259, which is accepted; a folder of 216 makes 260,
    // which is refused. The length is judged for the longest number, although the plain name would
    // do.
    const Row rows[] = {
        {u"Daily.kri", 0x009, u""},                  // no separator
        {u"D:\\Backups\\", 0x009, u""},              // no file name
        {u"\\Daily.kri", 0x009, u""},                // no folder
        {u"D:\\Backups\\.profile", 0, u".profile"},  // the only dot is the first
        {u"D:\\Backups\\a.b.kri", 0, u"a.b"},
        {u"D:/Backups/x.kri", 0, u"x"},
        {u"D:\\Backups\\" + longName + u".kri", 0, longName.substr(0, 40)},
        {u"D:\\Backups\\a:b.kri", 0x245, u""},  // would move the image elsewhere
        // The name fits, but "(100)" behind it would not: refused at once.
        {std::u16string(216, u'f') + u"\\" + std::u16string(35, u'n') + u".kri", 0x245, u""},
        {std::u16string(215, u'f') + u"\\" + std::u16string(35, u'n') + u".kri", 0,
         std::u16string(35, u'n')},
        {std::u16string(272, u'p'), 0x245, u""},  // unterminated in its field
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(WideToUtf8(r.path.substr(0, 40)) + " " + std::to_string(r.path.size()));
        StoreTask(1, u"Kept");
        auto f = MakeBackup();
        // The entries are read before the journal is cleared, so an empty journal proves that a
        // refused path caused no call at all.
        const auto entries = Disk0(f.get());
        Ctl()->ClearJournal();
        EXPECT_EQ(QMErrorNumber(Run(f.get(), r.path, 0, 0, entries)), r.dwError);
        if (r.dwError) {
            EXPECT_TRUE(Ctl()->Journal().empty());
            EXPECT_EQ(Ctl()->Machine().storedTasks.size(), 1u);
            EXPECT_TRUE(Relay()->Calls().empty());
        } else if (!r.name.empty()) {
            ASSERT_FALSE(NamesTried().empty());
            EXPECT_EQ(NamesTried().front(), r.name);
        }
        // A refused row leaves its task behind, which would spoil the count of one in the next
        // row.
        Ctl()->Machine().storedTasks.clear();
        Relay()->Reset();
    }

    // The other arguments, also before anything changes.
    StoreTask(1, u"Kept");
    auto f = MakeBackup();
    Ctl()->ClearJournal();
    const _UI_NET_PATH good = Target(u"D:\\B\\Daily.kri");
    const _UI_NET_PATH longUser = Target(u"D:\\B\\Daily.kri", std::u16string(32, u'u'));
    const DWORD kind = kLocal;
    // This read happens after the journal was cleared, so the check at the end looks only at the
    // task slots and not at the whole journal.
    const std::vector<_UI_PARTITION_INFO> one = {Disk0(f.get())[1]};
    EXPECT_EQ(QMErrorNumber(f->CreateDiskBackupObject(nullptr, &kind, 0, 0, one)), 0x245u);
    EXPECT_EQ(QMErrorNumber(f->CreateDiskBackupObject(&good, nullptr, 0, 0, one)), 0x245u);
    EXPECT_EQ(QMErrorNumber(f->CreateDiskBackupObject(&longUser, &kind, 0, 0, one)), 0x245u);
    // An empty list answers 0x009, unlike the 0x245 of the bad arguments above.
    EXPECT_EQ(QMErrorNumber(f->CreateDiskBackupObject(&good, &kind, 0, 0, {})), 0x009u);
    // A GUI handing a null list across the binary interface.
    using NullListSlot = DWORD (IUIDiskBackup::*)(const _UI_NET_PATH*, const DWORD*, BYTE, BYTE,
                                                  const std::vector<_UI_PARTITION_INFO>*);
    const auto real = &IUIDiskBackup::CreateDiskBackupObject;
    NullListSlot slot;
    // C++ has no null reference to pass, so the slot is called through a type that takes a pointer
    // in that place. The copy of the member pointer makes sense only if both types have the same
    // size.
    static_assert(sizeof slot == sizeof real);
    std::memcpy(&slot, &real, sizeof slot);  // the same slot, as the GUI's header would see it
    IUIDiskBackup* pGuiView = f.get();
    EXPECT_EQ(QMErrorNumber((pGuiView->*slot)(&good, &kind, 0, 0, nullptr)), 0x009u);
    EXPECT_TRUE(TaskSlots().empty());
    EXPECT_EQ(Ctl()->Machine().storedTasks.size(), 1u);
}

TEST_F(OneCallSetup, ANetworkDestinationIsTriedFiveTimesFiveSecondsApart) {
    // The share has to exist in the simulation, or the fifth try would have nothing to connect to.
    Ctl()->Machine().netFolders[u"\\\\nas\\share"] = SimNetFolder{};
    const _UI_NET_PATH target = Target(u"\\\\nas\\share\\Daily.kri", u"bob", u"S3cretPw");
    const DWORD kind = kNetwork;
    // Refused four times (618 ends a connection at once), then accepted.
    for (int i = 0; i < 4; ++i) Ctl()->Script(26, Answer(618));
    auto f = MakeBackup();
    ASSERT_EQ(f->CreateDiskBackupObject(&target, &kind, 0, 0, Disk0(f.get())), 0u);
    EXPECT_EQ(clock_.SleepCount(), 4u);
    // Five tries have four pauses between them, and 4 * 5000 ms makes 20000. The time comes from
    // the fixture's clock, which only adds up the sleeps.
    EXPECT_EQ(clock_.TotalSlept(), 20000u);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Logged(
            1, "wStrImageFilePath : \\\\nas\\share, userName: bob, retry: " + std::to_string(i)))
            << i;
    EXPECT_FALSE(Logged(1, "retry: 5"));
    WCHAR path[MAX_PATH];
    ASSERT_EQ(f->GetImagePath(path), 0u);
    // The connection is made to the folder, yet the stored image path keeps the file name.
    EXPECT_EQ(std::u16string(path), u"\\\\nas\\share\\Daily.kri");

    // Refused five times: the fifth answer, passed on as it came.
    StoreTask(1, u"Gone");
    // The number 0xAB in the code lets the test see whether the answer is passed on whole or
    // rebuilt on the way.
    const DWORD dwFifth = QMMakeResult(0xAB, 622);
    for (int i = 0; i < 4; ++i) Ctl()->Script(26, Answer(618));
    Ctl()->Script(26, Answer(dwFifth));
    auto g = MakeBackup();
    // The clock keeps counting over both runs, so the second is measured by the difference. Again
    // four pauses are expected: there is none after the last refusal.
    const UINT64 sleptBefore = clock_.SleepCount();
    EXPECT_EQ(g->CreateDiskBackupObject(&target, &kind, 0, 0, Disk0(g.get())), dwFifth);
    EXPECT_EQ(clock_.SleepCount() - sleptBefore, 4u);
    EXPECT_TRUE(Ctl()->Machine().storedTasks.empty());  // the deletion is not undone
    // The log still holds the lines of both runs, so the password is looked for after success and
    // after failure.
    for (const CodeLogLine& l : Log()->Lines())
        EXPECT_EQ(l.text.find("S3cretPw"), std::string::npos) << l.text;
}

TEST_F(OneCallSetup, ConverterFailuresStopTheSetupBeforeATaskIsDeleted) {
    auto probe = MakeBackup();
    const Bytes defaults = DefaultList(probe.get());
    // The true size and count are taken from the real default list, so the false values in the
    // rows are wrong by a known amount.
    const DWORD dwListSize = static_cast<DWORD>(defaults.size());
    const DWORD dwCount = U32(defaults, 4);
    struct Row {
        const char* pszWhat;
        std::function<void()> script;
        DWORD dwResult;  // the whole code, or an error number of this library
        bool bWhole;
    };
    const Row rows[] = {
        {"absent", [] { Relay()->SetAbsent(true); }, 0x110, false},
        {"slot 4, kind 2", [] { Relay()->FailSlot(4, 2, 0x77); }, 0x77, true},
        {"slot 4, kind 3", [] { Relay()->FailSlot(4, 3, 0x78); }, 0x78, true},
        {"slot 3, kind 2", [] { Relay()->FailSlot(3, 2, 0x79); }, 0x79, true},
        {"slot 3, kind 3", [] { Relay()->FailSlot(3, 3, 0x7A); }, 0x7A, true},
        {"size 0", [] { Relay()->SetFalseListSize(0); }, 0x245, false},
        {"size 0xFFFFFFFF", [] { Relay()->SetFalseListSize(0xFFFFFFFFu); }, 0x245, false},
        {"size off by one", [&] { Relay()->SetFalseListSize(dwListSize + 1); }, 0x245, false},
        {"size of one item more", [&] { Relay()->SetFalseListSize(dwListSize + 2586); }, 0x245,
         false},
        {"wrong magic", [&] { Relay()->SetFalseListHeader(0x12345678, dwCount); }, 0x245, false},
        {"wrong count", [&] { Relay()->SetFalseListHeader(EXCLUDE_LIST_MAGIC, dwCount + 1); },
         0x245, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszWhat);
        StoreTask(1, u"Kept");
        // The reset has to come before the script, or it would remove the fault just set.
        Relay()->Reset();
        r.script();
        auto f = MakeBackup();
        const DWORD code = Run(f.get(), u"D:\\B\\Daily.kri");
        EXPECT_EQ(r.bWhole ? code : QMErrorNumber(code), r.dwResult);
        EXPECT_EQ(Ctl()->CountOf(112), 0u);
        EXPECT_EQ(Ctl()->Machine().storedTasks.size(), 1u);
        // The task survived the failure and is removed by hand, so that the next row starts with
        // exactly one again.
        Ctl()->Machine().storedTasks.clear();
    }
    // A converter library that is not there at all.
    Relay()->Reset();
    testing_support::TempDir empty;
    // With an empty folder the library cannot be loaded, and the result is the same 0x110 as for a
    // converter that reports itself absent.
    SetLibraryFolderOverride(empty.path());
    auto f = MakeBackup();
    EXPECT_EQ(QMErrorNumber(Run(f.get(), u"D:\\B\\Daily.kri")), 0x110u);
    SetLibraryFolderOverride("");
}

TEST_F(OneCallSetup, OnlyUnallocatedEntriesSelectNothingYetSucceed) {
    auto f = MakeBackup();
    const std::vector<_UI_PARTITION_INFO> free = {Disk0(f.get())[3], Disk0(f.get())[3]};
    const _UI_NET_PATH target = Target(u"D:\\B\\Free.kri");
    const DWORD kind = kLocal;
    // Something has to be selected beforehand, or a count of 0 at the end would not show that the
    // setup clears the earlier choice.
    ASSERT_TRUE(f->SelectPartition(&Disk0(f.get())[1]) == 0);
    ASSERT_EQ(f->CreateDiskBackupObject(&target, &kind, 0, 0, free), 0u);
    EXPECT_EQ(f->GetSelectedCount(), 0u);  // the earlier choice is cleared too
    // The flag is set even though no partition was selected, so it does not depend on the
    // selection.
    EXPECT_TRUE(f->RequestTemplate().dwTaskFlags & DBR_TASK_FLAG_ONE_CALL);
}

TEST_F(OneCallSetup, ATakenNameIsRetriedWithNumbersThatAlwaysFitWhole) {
    struct Row {
        std::u16string name;
        // The try at index i carries the number i + 1, because the plain name takes index 0 and
        // the numbers start at 2.
        std::vector<std::pair<size_t, std::u16string>> tries;  // {index, name tried}
    };
    const std::u16string a40(40, u'a');
    // A numbered name may have 39 units. "(2)" leaves 36, which would cut between the two halves
    // of the pair at 35 and 36, so the cut moves back to 35. "(10)" leaves 35, which ends just
    // before the pair.
    std::u16string pair = std::u16string(35, u'a') + u"\xD83D\xDE00" + u"bbb";  // 40 units
    const Row rows[] = {
        {u"Daily", {{0, u"Daily"}, {1, u"Daily(2)"}, {9, u"Daily(10)"}, {99, u"Daily(100)"}}},
        {a40,
         {{0, a40},
          {1, std::u16string(36, u'a') + u"(2)"},
          {9, std::u16string(35, u'a') + u"(10)"},
          {99, std::u16string(34, u'a') + u"(100)"}}},
        // A cut never parts a surrogate pair.
        {pair, {{1, std::u16string(35, u'a') + u"(2)"}, {9, std::u16string(35, u'a') + u"(10)"}}},
    };
    // A standing fault is needed here, since a scripted answer would serve only the first of the
    // hundred tries.
    Ctl()->SetFault(101, Answer(kNameTaken));
    for (const Row& r : rows) {
        SCOPED_TRACE(WideToUtf8(r.name));
        auto f = MakeBackup();
        Ctl()->ClearJournal();
        EXPECT_EQ(f->MakeUniqueTaskName(r.name), kNameTaken);
        const auto names = NamesTried();
        ASSERT_EQ(names.size(), 100u);  // the name, then 2 to 100
        // Shortening could turn two tries into the same name; a hundred distinct entries rule that
        // out.
        EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()).size(), 100u);
        // Index 0 is left out because the plain name may use all 40 units; only the numbered ones
        // stop at 39.
        for (size_t i = 1; i < names.size(); ++i) EXPECT_LE(names[i].size(), 39u) << i;
        for (const auto& [at, name] : r.tries) EXPECT_EQ(names[at], name) << at;
    }
    Ctl()->ClearFault(101);
    // Any other answer ends the tries at once.
    Ctl()->Script(101, Answer(kNameTaken));
    Ctl()->Script(101, Answer(0x333));
    auto f = MakeBackup();
    Ctl()->ClearJournal();
    // "Daily" is answered as taken and "Daily(2)" with 0x333, which comes back whole after two
    // tries.
    EXPECT_EQ(f->MakeUniqueTaskName(u"Daily"), 0x333u);
    EXPECT_EQ(NamesTried().size(), 2u);
}

}  // namespace
