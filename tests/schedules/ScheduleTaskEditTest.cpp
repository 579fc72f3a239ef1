// Opening a stored task in a schedule editor and the schedule type of a
// stored task, over the simulated back end, with an editor of the test's own
// in the opening rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScheduleRecords.h"
#include "ScheduleTestSupport.h"
#include "base/CUIBackupImpl.h"
#include "base/MultiPartBlob.h"
#include "base/ScopedObject.h"
#include "disk/DiskListFixture.h"
#include "schedules/ScheduleManager.h"

namespace {

using namespace disk_test;
using namespace schedule_test;
using Manager = CScopedObject<CScheduleManager>;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kRequestSize = 11836;  // part 1: a disk backup request
constexpr DWORD kTaskId = 0x54;
const GUID kId = schedule_test::IdOf(kTaskId);
constexpr DWORD kAuto = 0xFFFFFFFE;  // the stored size of the data

// Joins both interfaces in one class, so that one object can stand for both parts a maker returns.
class ITestEditor : public IScheduleEditor, public IUIBackup {};

// What the test editors saw; one test at a time.
struct EditorLog {
    // Raised by the constructor and lowered by the destructor; 0 after a test step means that no
    // editor was leaked.
    int nLive = 0;
    // Makes the maker return empty parts, as if no editor could be created.
    bool bFailMake = false;
    // What LoadTask answers; non-zero plays an editor that refuses its data.
    DWORD dwLoadAnswer = 0;
    Bytes loaded;
    // The size as it was passed, which may be 0 while loaded still holds bytes.
    DWORD cbLoaded = 0;
    std::u16string json;  // the schedule JSON held after the opening
    // Kept here so that a test can use the link after the manager is gone.
    std::shared_ptr<CScheduleManagerLink> link;
};
// Global because the maker is handed over as a plain function and has no other way to reach the
// test. SetUp and TearDown both reset it.
EditorLog g_log;

class CTestEditor : public CUIBackupImpl<CUICommonImpl<ITestEditor>> {
public:
    explicit CTestEditor(std::shared_ptr<CScheduleManagerLink> link) {
        ++g_log.nLive;
        g_log.link = std::move(link);
    }
    ~CTestEditor() override { --g_log.nLive; }
    // A marker by which OpenAndRelease sees that the editor handed out is the one made here.
    DWORD GetType() override { return 99; }
    DWORD LoadTask(const void* pData, DWORD cbData) override {
        const auto* p = static_cast<const uint8_t*>(pData);
        // Copied, so that tests can look at the bytes after the opening has ended. With a size of
        // 0 the pointer must still lead to QM_TASK_DATA_LEAST_CONTINUOUS bytes.
        g_log.loaded.assign(p, p + (cbData ? cbData : QM_TASK_DATA_LEAST_CONTINUOUS));
        g_log.cbLoaded = cbData;
        return g_log.dwLoadAnswer;
    }
    DWORD SetScheduleJson(IJSONBuf* pJson) override {
        // The base class stores the JSON first; the log is then taken from what the editor holds,
        // not from the argument.
        const DWORD dwCode = CUIBackupImpl::SetScheduleJson(pJson);
        if (!m_pScheduleJson) return dwCode;
        const auto* p = static_cast<const char16_t*>(m_pScheduleJson->GetData());
        // The length is in bytes, so an odd last byte falls away: 7 bytes give 3 characters.
        g_log.json.assign(p, static_cast<size_t>(m_pScheduleJson->GetLength()) / 2);
        return dwCode;
    }
};

ScheduleEditorParts MakeTestEditor(std::shared_ptr<CScheduleManagerLink> link) {
    if (g_log.bFailMake) return {};
    auto* p = new CTestEditor(std::move(link));
    // The same object under both of its interfaces, not two editors.
    return {p, p};
}

// The terminator is part of the bytes: "{}" gives 6, not 4.
Bytes TextBytes(const std::u16string& text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.c_str());
    return Bytes(p, p + (text.size() + 1) * sizeof(char16_t));
}

// A container of a request of `cbRequest` bytes (0xEE at the path field)
// and, when given, part 3.
Bytes Container(const Bytes& part3, DWORD cbRequest = kRequestSize) {
    Bytes request(cbRequest, 0);
    // 546 bytes cover the path field of 544 and the two behind it, so a test can see both what the
    // path replaced and that nothing past the field was touched. The first condition keeps short
    // requests within their size.
    for (DWORD i = 0; i + QM_TASK_DATA_PATH_OFFSET < cbRequest && i < 546; ++i)
        request[QM_TASK_DATA_PATH_OFFSET + i] = 0xEE;
    CMultiPartBlob blob;
    blob.AddPart(MULTIPART_TAG_TASK, request.data(), cbRequest);
    if (!part3.empty())
        blob.AddPart(MULTIPART_TAG_EXTRA, part3.data(), static_cast<DWORD>(part3.size()));
    void* p = nullptr;
    DWORD cb = 0;
    blob.Pack(&p, &cb);
    // Copied while the blob still exists, so the result does not depend on it.
    return Bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + cb);
}

// The unpacking's answer {u32 L, L bytes}.
Bytes Unpacked(const Bytes& data, DWORD dwLength) {
    // The length is written as given and need not match the data, which lets a test announce more
    // or less than the reply holds.
    Bytes reply(4 + data.size());
    std::memcpy(reply.data(), &dwLength, 4);
    if (!data.empty()) std::memcpy(reply.data() + 4, data.data(), data.size());
    return reply;
}

DWORD U32(const Bytes& b, size_t at) {
    DWORD v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class ScheduleTaskEditTest : public DiskListTest {
protected:
    void SetUp() override {
        DiskListTest::SetUp();
        g_log = EditorLog{};
        manager_ = std::make_unique<Manager>();
        ASSERT_EQ(manager_->Init(pack_, nullptr), 0u);
        // Each of the eight rows gets the test's editor, so the openings below run the manager's
        // own work and not that of a real editor.
        for (DWORD slot = 37; slot <= 44; ++slot) manager_->SetEditorMaker(slot, &MakeTestEditor);
    }
    void TearDown() override {
        // The manager goes before the base class takes down what it was set up with.
        manager_.reset();
        g_log = EditorLog{};
        DiskListTest::TearDown();
    }
    // Stores the task (stored size: the data's + 184 unless given) and lists it.
    void Store(const Bytes& data, DWORD dwFlags = 0, BYTE cCategory = 0,
               const std::u16string& path = u"D:\\Backups\\task.kri", DWORD dwStored = kAuto) {
        _QM_TASK_INFO_ q{};
        q.taskId = IdOf(kTaskId);
        q.dwFlags = dwFlags;
        q.cCategory = cCategory;
        // The stored size counts 184 bytes of packet header on top of the data, unless a test
        // names a size of its own.
        q.dwContainerSize = dwStored != kAuto ? dwStored : static_cast<DWORD>(data.size()) + 184;
        // Cut to the field; a path that fills it is stored without a terminator.
        std::memcpy(q.imageLocation.szPath, path.data(),
                    std::min<size_t>(path.size(), QM_TASK_PATH_CHARS) * sizeof(WCHAR));
        SimStoredTask t;
        t.record.resize(sizeof q);
        std::memcpy(t.record.data(), &q, sizeof q);
        t.data = data;
        // Replaces the list, so there is one stored task at a time and a second Store swaps it.
        Ctl()->Machine().storedTasks = {t};
        DWORD dwCount = 0;
        // Opening looks the task up in the manager's list, so the list has to be fetched anew
        // after each change. The journal is then cleared, leaving only the calls of the test
        // itself.
        manager_->GetTaskList(nullptr, &dwCount, 0);
        Ctl()->ClearJournal();
    }
    // The pointer starts as a junk value, so a null after a failed opening was written by the
    // manager and not left over from the caller.
    DWORD Open(DWORD dwSlot, IScheduleEditor** ppEditor) {
        const GUID id = IdOf(kTaskId);
        *ppEditor = reinterpret_cast<IScheduleEditor*>(1);
        switch (dwSlot) {
            case 37: return manager_->OpenModifyDiskBackupSchedule(&id, ppEditor);
            case 38: return manager_->OpenModifyFileBackupSchedule(&id, ppEditor);
            case 39: return manager_->OpenModifyExchBackupSchedule(&id, ppEditor);
            case 40: return manager_->OpenModifyExchMailBackupSchedule(&id, ppEditor);
            case 41: return manager_->OpenModifyOutlookMailBackupSchedule(&id, ppEditor);
            case 42: return manager_->OpenModifyAndroidBackupSchedule(&id, ppEditor);
            case 43: return manager_->OpenModifyFileNoStopBackupSchedule(&id, ppEditor);
            default: return manager_->OpenModifySQLExSchedule(&id, ppEditor);
        }
    }
    // Opens, expects success and releases the editor.
    void OpenAndRelease(DWORD dwSlot) {
        IScheduleEditor* p = nullptr;
        // An ASSERT ends this helper alone; the calling test goes on after it.
        ASSERT_EQ(Open(dwSlot, &p), 0u);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetType(), 99u);
        p->Release();
    }
    // Held by pointer so that a test can destroy the manager while an editor is still alive.
    std::unique_ptr<Manager> manager_;
};

TEST_F(ScheduleTaskEditTest, ARowWithoutEditorAndBadArgumentsSendNothing) {
    Store(Container(TextBytes(u"{}")));
    IScheduleEditor* p = nullptr;
    const GUID id = IdOf(kTaskId);
    EXPECT_EQ(QMErrorNumber(manager_->OpenModifyDiskBackupSchedule(nullptr, &p)), 9u);
    EXPECT_EQ(QMErrorNumber(manager_->OpenModifyDiskBackupSchedule(&id, nullptr)), 9u);
    for (DWORD slot = 37; slot <= 44; ++slot) {
        // A null maker takes the row's editor away. The task is listed and could be fetched, yet
        // the answer is 778 and nothing is sent.
        manager_->SetEditorMaker(slot, nullptr);
        EXPECT_EQ(QMErrorNumber(Open(slot, &p)), 778u) << slot;
        EXPECT_EQ(p, nullptr);
    }
    Manager fresh;  // no command pack
    EXPECT_EQ(QMErrorNumber(fresh.OpenModifyFileBackupSchedule(&id, &p)), 9u);
    // Store cleared the journal, so this covers the refusals above, the manager without a command
    // pack included.
    EXPECT_EQ(Ctl()->Journal().size(), 0u);
}

TEST_F(ScheduleTaskEditTest, AnUnlistedTaskOrAFailedFetchMakesNoEditor) {
    IScheduleEditor* p = nullptr;
    Ctl()->ClearJournal();
    EXPECT_EQ(QMErrorNumber(Open(37, &p)), 657u);  // nothing listed
    EXPECT_EQ(Ctl()->Journal().size(), 0u);
    Store(Container({}));
    // The back end's code comes back whole, and no editor has been made by then.
    Ctl()->Script(104, Answer(0x1234));
    EXPECT_EQ(Open(37, &p), 0x1234u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_log.nLive, 0);
}

TEST_F(ScheduleTaskEditTest, TheFetchSendsTheStoredSizeAndTheListedRecord) {
    const Bytes data = Container({});
    Store(data);
    OpenAndRelease(38);
    const auto calls = Ctl()->CallsOf(104);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(DWORD{HeaderOf(calls[0]).dwVersion}, QM_VERSION_STAMP);
    // The same stored size goes out twice, in the header and at offset 992 of the record. The
    // editor is given the size without the 184 bytes.
    EXPECT_EQ(UINT64{HeaderOf(calls[0]).u64Size}, data.size() + 184);
    ASSERT_EQ(calls[0].bytes.size(), 12u + QM_TASK_INFO_SIZE);
    EXPECT_EQ(RequestU32(calls[0], 0), kTaskId);
    EXPECT_EQ(RequestU32(calls[0], 992), data.size() + 184);
    EXPECT_EQ(g_log.cbLoaded, data.size());
    EXPECT_EQ(g_log.nLive, 0);
}

TEST_F(ScheduleTaskEditTest, AnEditorThatCannotBeMadeOrLoadedIsNotHandedOut) {
    Store(Container({}));
    g_log.bFailMake = true;
    // The error depends on the row: 653 for the disk row, 654 for the others tried here.
    const struct {
        DWORD dwSlot;
        DWORD dwError;
    } rows[] = {{37, 653}, {38, 654}, {39, 654}, {42, 654}, {44, 654}};
    IScheduleEditor* p = nullptr;
    for (const auto& r : rows) {
        EXPECT_EQ(QMErrorNumber(Open(r.dwSlot, &p)), r.dwError) << r.dwSlot;
        EXPECT_EQ(p, nullptr);
    }
    g_log.bFailMake = false;
    g_log.dwLoadAnswer = 0x00A1704D;
    // The editor exists by the time its load fails, so the manager has to release it and null the
    // caller's pointer. The editor's code is passed on as it is.
    EXPECT_EQ(Open(37, &p), 0x00A1704Du);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_log.nLive, 0);  // released
}

TEST_F(ScheduleTaskEditTest, PackedDataIsUnpackedOnlyWhereTheRowAndTheFlagsSayAndFlagged) {
    const Bytes inner = Container({}, QM_TASK_DATA_LEAST_CONTINUOUS);
    // bUnpacked tells whether call 203 is expected, bFlagSet whether bit 0 of the DWORD at offset
    // 336 of the loaded data is then set. The two differ for categories 3 and 6, which are
    // unpacked but not flagged. Bit 31 beside the packed flag stops the unpacking, and rows 39, 41
    // and 44 ignore the packed flag.
    const struct {
        DWORD dwSlot;
        DWORD dwFlags;
        BYTE cCategory;
        bool bUnpacked;
        bool bFlagSet;
    } rows[] = {
        {37, QM_TASK_FLAG_PACKED | QM_TASK_FLAG_BIT31, 0, false, false},
        {37, 0, 0, false, false},
        {37, QM_TASK_FLAG_PACKED, 0, true, true},
        {37, QM_TASK_FLAG_PACKED, 1, true, true},
        {38, QM_TASK_FLAG_PACKED, 2, true, true},
        {37, QM_TASK_FLAG_PACKED, 4, true, true},
        {42, QM_TASK_FLAG_PACKED, 5, true, true},
        {37, QM_TASK_FLAG_PACKED, 7, true, true},
        {43, QM_TASK_FLAG_PACKED, 6, true, false},
        {37, QM_TASK_FLAG_PACKED, 3, true, false},
        {39, QM_TASK_FLAG_PACKED, 0, false, false},
        {41, QM_TASK_FLAG_PACKED, 0, false, false},
        {44, QM_TASK_FLAG_PACKED, 0, false, false},
    };
    const Bytes stored(300, 0x77);  // what the back end keeps, packed
    for (const auto& r : rows) {
        // The category is turned into an int because a BYTE would be printed as a character.
        SCOPED_TRACE(testing::Message() << r.dwSlot << " flags " << r.dwFlags << " category "
                                        << int{r.cCategory});
        // Where no unpacking is expected, the readable container itself is stored, as the editor
        // gets it unchanged.
        Store(r.bUnpacked ? stored : inner, r.dwFlags, r.cCategory);
        if (r.bUnpacked)
            Ctl()->Script(203, Answer(0, Unpacked(inner, static_cast<DWORD>(inner.size()))));
        OpenAndRelease(r.dwSlot);
        const auto calls = Ctl()->CallsOf(203);
        // Asserted, since the lines below index the first call.
        ASSERT_EQ(calls.size(), r.bUnpacked ? 1u : 0u);
        if (r.bUnpacked) {
            EXPECT_EQ(calls[0].bytes, stored);
            // The first argument is the packed length, the 300 bytes stored above.
            EXPECT_EQ(calls[0].args, (std::vector<UINT64>{300, 2096968, 6000000}));
            // The unpacked length, the continuous row's too.
            EXPECT_EQ(g_log.cbLoaded, inner.size());
        }
        EXPECT_EQ(U32(g_log.loaded, 336) & 1, r.bFlagSet ? 1u : 0u);
    }
}

TEST_F(ScheduleTaskEditTest, TheListedPathIsWrittenZeroFilledExceptForTheContinuousRow) {
    const std::u16string path = u"\\\\nas\\share\\disk.kri";
    Store(Container({}, QM_TASK_DATA_LEAST_CONTINUOUS), 0, 0, path);
    OpenAndRelease(37);
    // 272 characters of two bytes. The zeros behind the path matter: they must have replaced the
    // 0xEE bytes which the request held there.
    Bytes expected(544, 0);
    std::memcpy(expected.data(), path.data(), path.size() * 2);
    EXPECT_EQ(Bytes(g_log.loaded.begin() + 5720, g_log.loaded.begin() + 6264), expected);
    OpenAndRelease(43);
    EXPECT_EQ(g_log.cbLoaded, g_log.loaded.size());  // the size, no path
    // The path field still holds the request's own byte, so the path was not written for this row.
    EXPECT_EQ(g_log.loaded[5720], 0xEE);

    // A path of 272 characters without a terminator fills the field, no more.
    Store(Container({}), 0, 0, std::u16string(300, u'x'));
    OpenAndRelease(38);
    Bytes full(544, 0);
    // Each character is its low byte followed by 0. Only 272 of the 300 characters reach the
    // record, which makes 544 bytes.
    for (size_t i = 0; i < full.size(); i += 2) full[i] = 'x';
    EXPECT_EQ(Bytes(g_log.loaded.begin() + 5720, g_log.loaded.begin() + 6264), full);
    EXPECT_EQ(g_log.loaded[6264], 0xEE);  // the request byte behind it kept
}

TEST_F(ScheduleTaskEditTest, PartThreeReachesTheEditorByteForByteAndIsNotRequired) {
    const std::u16string json = u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}";
    Store(Container(TextBytes(json)));
    OpenAndRelease(37);
    // The terminator is part of what is handed over, so it is expected at the end.
    EXPECT_EQ(g_log.json, json + u'\0');
    // The log outlives an opening; without this, the JSON of the first one would hide what the
    // second did.
    g_log.json.clear();
    OpenAndRelease(42);  // the phone row hands no JSON over
    EXPECT_TRUE(g_log.json.empty());

    Store(Container({}));
    OpenAndRelease(38);  // no part 3: the editor keeps its own
    EXPECT_TRUE(g_log.json.empty());
    Bytes odd = TextBytes(u"{}");
    odd.push_back(0x41);  // an odd length goes over as it is
    Store(Container(odd));
    OpenAndRelease(39);
    // 6 bytes for "{}" with its terminator and one more are 7, which the log reads as 3
    // characters.
    EXPECT_EQ(g_log.json.size(), 3u);
}

TEST_F(ScheduleTaskEditTest, SizesOutOfBoundsAreRefusedBeforeOrAfterTheFetch) {
    IScheduleEditor* p = nullptr;
    // The stored size: below the packet header or above the bound, nothing sent.
    for (DWORD dwStored : {0u, 183u, QM_MOST_STORED_TASK_SIZE + 1}) {
        Store(Container({}), 0, 0, u"D:\\a.kri", dwStored);
        EXPECT_EQ(QMErrorNumber(Open(37, &p)), 581u) << dwStored;
        EXPECT_EQ(Ctl()->Journal().size(), 0u);
        // Asking for the schedule type meets the same bounds, but has no error to give and answers
        // 0.
        EXPECT_EQ(manager_->GetTaskScheduleType(&kId), 0u);
    }
    // Data too short for the path, or for the continuous row's request.
    Store(Container({}, 5000));
    EXPECT_EQ(QMErrorNumber(Open(38, &p)), 581u);
    Store(Container({}, 12000));
    // The same 12000-byte request is long enough for the file row and too short for the continuous
    // one, so the least size depends on the row.
    OpenAndRelease(38);
    EXPECT_EQ(QMErrorNumber(Open(43, &p)), 581u);
    // The unpacked length: beyond the work buffer, or too short.
    const Bytes inner = Container({});
    Store(Bytes(64, 1), QM_TASK_FLAG_PACKED);
    // The announced length alone is enough for a refusal; the reply holds no data at all.
    Ctl()->Script(203, Answer(0, Unpacked({}, QM_TASK_MOST_UNPACKED + 1)));
    EXPECT_EQ(QMErrorNumber(Open(37, &p)), 581u);
    // Here the reply holds a whole container but announces 100 bytes, and the announced length
    // counts.
    Ctl()->Script(203, Answer(0, Unpacked(inner, 100)));
    EXPECT_EQ(QMErrorNumber(Open(37, &p)), 581u);
    Ctl()->Script(203, Answer(0x00C17057));
    EXPECT_EQ(Open(37, &p), 0x00C17057u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_log.nLive, 0);
}

TEST_F(ScheduleTaskEditTest, BadContainersStillOpenWithoutTheirSchedule) {
    Bytes good = Container(TextBytes(u"{\"scheme\":[{\"scheduletype\":4}]}"));
    Store(good);
    // Shows that the container is readable before it is patched, so each 0 below comes from its
    // patch.
    ASSERT_EQ(manager_->GetTaskScheduleType(&kId), 4u);
    // The last 12 bytes are the magic, the offset of the index and the number of entries. An index
    // entry takes 12 bytes and starts with the part's offset and length, so part 3's entry is at
    // dwIndex + 12.
    const size_t trailer = good.size() - 12;
    const DWORD dwIndex = U32(good, trailer + 4);
    // Works on a copy, so each case carries a single fault.
    const auto patched = [&](size_t at, DWORD v) {
        Bytes b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const Bytes cases[] = {
        patched(trailer, 0x123ABD),                      // bad magic
        patched(trailer + 4, dwIndex + 100),             // index past the data
        patched(trailer + 8, 1000),                      // more entries than held
        patched(dwIndex + 12 + 4, 0x10000000),           // part 3 past the index
        patched(dwIndex + 12, 0),                        // part 3 over part 1
    };
    for (const Bytes& data : cases) {
        g_log.json.clear();
        Store(data);
        // A container that cannot be read does not fail the opening: the editor still gets the
        // data, just no JSON, and the schedule type is 0.
        OpenAndRelease(37);
        EXPECT_TRUE(g_log.json.empty());
        EXPECT_EQ(manager_->GetTaskScheduleType(&kId), 0u);
    }
}

TEST_F(ScheduleTaskEditTest, TheScheduleTypeIsTheFirstSchemeEntrysNumber) {
    // The number is taken from the first entry, so 2 wins over the 5 behind it. A number written
    // as text, an empty list and JSON that breaks off all give 0, as does a container without part
    // 3, which the empty text stands for.
    const struct {
        std::u16string json;
        DWORD dwType;
    } rows[] = {
        {u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}", 5},
        {u"{\"scheme\":[{\"scheduletype\":2},{\"scheduletype\":5}]}", 2},
        {u"{\"scheme\":[{\"scheduletype\":\"5\"}]}", 0},
        {u"{\"scheme\":[]}", 0},
        {u"{\"scheme\":", 0},
        {u"", 0},
    };
    const GUID id = IdOf(kTaskId);
    for (const auto& r : rows) {
        Store(Container(r.json.empty() ? Bytes() : TextBytes(r.json)));
        EXPECT_EQ(manager_->GetTaskScheduleType(&id), r.dwType);
    }
    EXPECT_EQ(manager_->GetTaskScheduleType(nullptr), 0u);
    const GUID other = IdOf(7);
    // The id is not in the manager's list; the answer is 0, as for a null id.
    EXPECT_EQ(manager_->GetTaskScheduleType(&other), 0u);

    // A packed task is unpacked first.
    const Bytes inner = Container(TextBytes(u"{\"scheme\":[{\"scheduletype\":9}]}"));
    Store(Bytes(40, 3), QM_TASK_FLAG_PACKED, 6);
    Ctl()->Script(203, Answer(0, Unpacked(inner, static_cast<DWORD>(inner.size()))));
    EXPECT_EQ(manager_->GetTaskScheduleType(&id), 9u);
    // Store cleared the journal, so this one unpacking belongs to the question above.
    EXPECT_EQ(Ctl()->CountOf(203), 1u);
}

TEST_F(ScheduleTaskEditTest, AnEditorOutlivingItsManagerCannotReachIt) {
    Store(Container({}));
    IScheduleEditor* p = nullptr;
    ASSERT_EQ(Open(37, &p), 0u);
    // A share of the test's own, so the link stays usable whatever becomes of the manager and the
    // editor.
    std::shared_ptr<CScheduleManagerLink> link = g_log.link;
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->IsLinked());
    auto pRecord = std::make_unique<_QM_TASK_INFO_>();
    pRecord->taskId = IdOf(kTaskId);
    EXPECT_EQ(link->SetTaskRecord(pRecord.get(), pRecord.get()), 0u);
    pRecord->taskId = IdOf(8);
    // The link looks the id up in the manager's list, and 8 is not there.
    EXPECT_EQ(QMErrorNumber(link->SetTaskRecord(pRecord.get(), pRecord.get())), 657u);
    manager_.reset();
    EXPECT_FALSE(link->IsLinked());
    // The link object is still alive but no longer leads to a manager; it answers 678 instead of
    // touching the destroyed one.
    EXPECT_EQ(QMErrorNumber(link->SetTaskRecord(pRecord.get(), pRecord.get())), 678u);
    // The editor can still be released after its manager has gone.
    p->Release();
    EXPECT_EQ(g_log.nLive, 0);
}

}  // namespace
