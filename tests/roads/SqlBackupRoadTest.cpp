// The SQL Server backup object through the loaded library: made by
// CreateObject(49), it backs up databases of the default machine into
// D:\SQL\Sales.kri through slot 299, the back end runs the task it was sent
// until the progress record says 5, and the stored task runs again by its
// id (slot 113). The request's fields, the task view, the name check and the
// refusals of bad input.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../Host/HostJsonBuf.h"
#include "IUISQLBackupEx.h"
#include "MachineFacts.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "SqlBackupRecords.h"
#include "TaskInfo.h"

namespace {

using testing_support::U32At;
using testing_support::TextAt;
using road::Installed;
using Bytes = std::vector<uint8_t>;

// Execute hands this stamp on, and the test of a new task expects it back as the first argument of
// the slot 299 call.
constexpr DWORD kStamp = QM_VERSION_STAMP;
// Size of the fixed part of a request. The selection JSON follows directly at this offset, so a
// request is kBlock plus the bytes of the text.
constexpr size_t kBlock = QM_SQLEX_BACKUP_SIZE;
// Must stay an array, not a pointer: a test takes sizeof of it to get the byte count with the
// two-byte terminator, which the request carries too.
constexpr char16_t kSelection[] = u"{\"instance\":\"MSSQLSERVER\",\"databases\":[\"Sales\"]}";

// Reads past the end give 0 instead of touching foreign memory, so a request that came out short
// shows up as a wrong value wherever a nonzero one is expected.
WORD U16(const Bytes& b, size_t at) {
    WORD v = 0;
    if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
    return v;
}
// The offset counts bytes from the start of the object, and nothing here checks it, so callers
// must keep at + 4 within the object.
void PutU32(void* p, size_t at, DWORD v) {
    std::memcpy(static_cast<uint8_t*>(p) + at, &v, 4);
}
// Copies the terminator along with the text, hence size + 1 units of two bytes. Whatever the field
// held behind the terminator stays.
void PutText(void* p, size_t at, const std::u16string& t) {
    std::memcpy(static_cast<uint8_t*>(p) + at, t.c_str(), (t.size() + 1) * 2);
}

// The parts of a packed container {parts, index {offset, size, tag}, trailer
// {0x123ABC, index offset, count}} by tag.
std::map<DWORD, Bytes> PartsOf(const Bytes& c) {
    std::map<DWORD, Bytes> parts;
    // The trailer is the last 12 bytes, so it is read backwards from the end. The length is tested
    // first because size() - 12 would wrap on a shorter buffer. Bytes that are no container give
    // an empty map.
    if (c.size() < 12 || U32At(c, c.size() - 12) != 0x123ABC) return parts;
    const DWORD at = U32At(c, c.size() - 8), n = U32At(c, c.size() - 4);
    for (DWORD i = 0; i < n; ++i) {
        // An index entry takes 12 bytes. With the index at 100, the entry for i = 1 starts at 112:
        // its offset is at 112, its size at 116 and its tag at 120.
        const size_t e = at + i * 12;
        const DWORD off = U32At(c, e), cb = U32At(c, e + 4);
        // An entry reaching past the end of the container is skipped, so the test sees a missing
        // part. If a tag occurs twice, the later entry replaces the earlier.
        if (off + cb <= c.size())
            parts[U32At(c, e + 8)] = Bytes(c.begin() + off, c.begin() + off + cb);
    }
    return parts;
}

// What the object posts through the GUI callback.
struct Posted {
    // Held by Callback as well as by the test, since queued name checks post from pool threads.
    std::mutex lock;
    std::vector<std::pair<DWORD, Bytes>> messages;
};
// Global because Callback is a plain function that ignores its first argument and has no fixture
// to write to. SetUp empties it, so messages of one test don't count in the next.
Posted g_posted;
DWORD Callback(void*, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    std::lock_guard<std::mutex> g(g_posted.lock);
    const auto* p = static_cast<const uint8_t*>(pData);
    // The payload is copied, so the test can still compare it after the call has returned. A null
    // pointer is stored as an empty payload whatever size comes with it.
    g_posted.messages.push_back({dwMsgId, p ? Bytes(p, p + dwSize) : Bytes()});
    return 0;
}

// Fixture for one backup object and the files it leaves on disk. Tests set the object up through
// b_, start it with Execute, then read what arrived at the simulated back end through
// LastContainer and LastRequest.
class SqlBackupRoad : public road::ObjectRoad<IUISQLBackupEx> {
protected:
    void SetUp() override {
        ObjectRoad::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // code below would go on with an object that may not exist.
        if (HasFatalFailure()) return;
        b_ = obj_;
        folder_ = testing_support::BinFolder() + "/Schedule";
        // True only if the folder was not there before. TearDown relies on this to delete the
        // folder only when this test created it.
        madeFolder_ = std::filesystem::create_directories(folder_);
        std::lock_guard<std::mutex> g(g_posted.lock);
        g_posted.messages.clear();
    }
    void TearDown() override {
        ObjectRoad::TearDown();
        // The single files are removed even if the folder stays, because an earlier run or another
        // program may own the folder. Removing a name that does not exist is no error.
        for (const std::string& f : files_) std::filesystem::remove(f);
        if (madeFolder_) std::filesystem::remove_all(folder_);
        // Drives that a test registered, such as the USB drive F:, must not reach the next test.
        ResetMachineFacts();
    }

    // The helper gives up its reference right after SetFilter, while Execute sends the selection
    // later, so the tests also rely on the object not needing the caller's reference.
    void Select(const char16_t* json = kSelection) {
        auto* p = new CHostJsonBuf();
        p->SetString(json);
        ASSERT_EQ(b_->SetFilter(p), 0u);
        p->Release();
    }
    // Returns the code rather than asserting, so the calling test decides which answer it expects.
    DWORD SetSchedule(const char16_t* json) {
        auto* p = new CHostJsonBuf();
        p->SetString(json);
        const DWORD code = b_->SetScheduleJson(p);
        p->Release();
        return code;
    }
    // A new task "Sales" in D:\SQL with a selection.
    void NewTask() {
        // The name has to come before the location: SetImageLocation composes the image path from
        // the folder and the current task name, here D:\SQL\Sales.kri. The third argument, 0,
        // selects a new task; 1 selects a stored one.
        ASSERT_EQ(b_->SetTaskNameAndMode(u"Sales", nullptr, 0, 0, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(b_->SetImageLocation(u"D:\\SQL", nullptr, nullptr, 1), 0u);
        Select();
    }
    // Gives the bytes of the latest slot 299 call, or nothing if there was none. PartsOf and
    // LastRequest then return empty results too, which the size assertions in the tests catch.
    Bytes LastContainer() {
        const auto calls = sim_->CallsOf(299);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }
    Bytes LastRequest() {
        // Tag 1 is the request itself; tag 2 is the USB trigger and tag 3 the schedule JSON.
        const auto parts = PartsOf(LastContainer());
        auto it = parts.find(1);
        return it == parts.end() ? Bytes() : it->second;
    }
    GUID IdOf(const Bytes& request) {
        GUID id{};
        // The task id is the first 16 bytes of a request. A shorter buffer leaves the id zero.
        if (request.size() >= sizeof id) std::memcpy(&id, request.data(), sizeof id);
        return id;
    }
    // The extra-info file of a task, removed at the end.
    std::string ExtraFile(const GUID& id) {
        // 8 + 4 + 4 digits for the three numbers and 16 for the eight bytes make 32, plus the
        // terminator.
        char hex[33];
        const auto* p = reinterpret_cast<const uint8_t*>(&id);
        // The GUID's text order: Data1, Data2, Data3 as numbers, then Data4.
        std::snprintf(hex, sizeof hex, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", id.Data1,
                      id.Data2, id.Data3, p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
        // The name is noted for removal whether or not the file exists, so a test can ask for the
        // path just to check that nothing was written.
        files_.push_back(folder_ + "/" + hex + ".ext");
        return files_.back();
    }
    _UI_BACKUP_OPTION Defaults() {
        _UI_BACKUP_OPTION o{};
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(b_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0u);
        o.pExcludeList = nullptr;
        return o;
    }
    // Makes the back end answer the next call of the slot with this code. The script serves one
    // call: after a scripted refusal of slot 299, later starts get the back end's own answers
    // again.
    void Fail(DWORD dwSlot, DWORD dwCode) {
        SimScript s;
        s.dwCode = dwCode;
        sim_->Script(dwSlot, s);
    }

    IUISQLBackupEx* b_ = nullptr;  // the object, as obj_
    std::string folder_;
    bool madeFolder_ = false;
    std::vector<std::string> files_;
};

TEST_F(SqlBackupRoad, TheDefaultsGoWithTheFirstRequest) {
    EXPECT_EQ(b_->GetType(), 49u);
    ScheduleBlock block{};
    // Read before the task is named, so the comparison at the end also shows that name, location
    // and selection leave the schedule alone.
    ASSERT_EQ(b_->GetScheduleBlock(&block), 0u);
    NewTask();
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    const Bytes r = LastRequest();
    ASSERT_GE(r.size(), kBlock);
    // The schedule block starts at 348 in the record: its first value is at 348, its flag word at
    // 352 and its kind at 356.
    EXPECT_EQ(U32At(r, 348), 8u);
    EXPECT_EQ(U32At(r, 356), 29u);
    EXPECT_EQ(r[9118], 1u);
    for (size_t at = 944; at <= 960; at += 4) EXPECT_EQ(U32At(r, at), 255u) << at;
    EXPECT_EQ(U32At(r, 5128), 25u);
    // The object's schedule block is the record's.
    EXPECT_EQ(std::memcmp(&block, r.data() + 348, sizeof block), 0);
}

TEST_F(SqlBackupRoad, EachOptionFieldLandsInTheRecord) {
    _UI_BACKUP_OPTION o = Defaults();
    auto* p = reinterpret_cast<uint8_t*>(&o);
    PutU32(p, 3360, 1);
    p[17] = 0x07;  // bits 0, 1 and 2
    // The option keeps these texts in two groups, 1800, 2320, 2840 and 3364, 3884, 4404, while the
    // record interleaves them 520 bytes apart. So cmd2 goes from 3364 to 964 + 520 = 1484. Each
    // text differs, which makes swapped fields visible.
    const size_t textsFrom[6] = {1800, 3364, 2320, 3884, 2840, 4404};
    for (size_t i = 0; i < 6; ++i) PutText(p, textsFrom[i], u"cmd" + std::u16string(1, u'1' + i));
    PutText(p, 4924, u"E:\\Second");
    PutU32(p, 4, 0x11223344);
    // Turns on the option's own destination. While it is 1, the fields set below go into the
    // record's destination block at 7976; with 0 they are ignored, as checked further down.
    PutU32(p, 672, 1);
    PutText(p, 676, u"\\\\nas\\dest");
    PutText(p, 1196, u"nasuser");
    PutText(p, 1260, u"naspass");
    PutU32(p, 1780, 1);
    PutU32(p, 1784, 0x77);
    PutU32(p, 1788, 0x1234);
    PutU32(p, 1792, 0x5678);
    PutU32(p, 1796, 1);
    // The upper byte is set on purpose: 0x105 must arrive as 5 and, below, 0x203 as 3, since the
    // record has one byte for each.
    PutU32(p, 8, 0x105);
    PutU32(p, 12, 0x203);
    PutU32(p, 148, 4096);
    PutU32(p, 7524, 0x99);
    PutText(p, 18, u"imgpass");
    ASSERT_EQ(b_->SetBackupOption(&o), 0u);
    NewTask();
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    const Bytes r = LastRequest();
    ASSERT_GE(r.size(), kBlock);

    // One row per field, so a failure names the option offset it came from. EXPECT lets the
    // remaining rows run after a mismatch.
    struct Row {
        const char* field;
        DWORD got, want;
    };
    const Row rows[] = {
        {"336 bit 2 (option 3360 bit 0)", U32At(r, 336) & 4u, 4u},
        {"336 bit 4 (option 17 bit 2)", U32At(r, 336) & 16u, 16u},
        {"5716 (option 4)", U32At(r, 5716), 0x11223344u},
        {"9104 (option 1784)", U32At(r, 7976 + 1128), 0x77u},
        {"9108 (option 1788)", U16(r, 7976 + 1132), 0x1234u},
        {"9110 (option 1792)", U16(r, 7976 + 1134), 0x5678u},
        {"9112 flags (bits 0 and 2)", U32At(r, 7976 + 1136), 5u},
        {"9118 (option 8's low byte)", r[9118], 5u},
        {"9119 (option 12's low byte)", r[9119], 3u},
        {"9120 bits 2-3 (option 17 bits 0-1)", U32At(r, 9120) & 0xCu, 0xCu},
        {"9128 (option 148)", U32At(r, 9128), 4096u},
        {"9132 (option 7524)", U32At(r, 9132), 0x99u},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.field;
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(TextAt(r, 964 + i * 520, 260), u"cmd" + std::u16string(1, u'1' + i)) << i;
    EXPECT_EQ(TextAt(r, 4084, 260), u"E:\\Second");
    EXPECT_EQ(TextAt(r, 7976, 260), u"\\\\nas\\dest");
    EXPECT_EQ(TextAt(r, 7976 + 544, 32), u"nasuser");
    EXPECT_EQ(TextAt(r, 7976 + 608, 260), u"naspass");
    EXPECT_EQ(TextAt(r, 9136, 64), u"imgpass");
    // Option 1796 of 0 sets bit 1 instead.
    PutU32(p, 1796, 0);
    // p points into o, which is the caller's copy, so a changed field counts only after another
    // SetBackupOption. The flags then read 3, bits 0 and 1, where they read 5 before.
    ASSERT_EQ(b_->SetBackupOption(&o), 0u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_EQ(U32At(LastRequest(), 7976 + 1136), 3u);

    // With option 672 = 0 the destination record is the default option's.
    _UI_BACKUP_OPTION d = Defaults();
    d.dwGroupOwn = 1;
    ASSERT_EQ(b_->SetBackupOption(&d), 0u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    // The destination block runs from 7976 up to 9116, 1140 bytes. It is compared whole, so a
    // field missing from the rows above would show as well.
    auto destination = [&] {
        const Bytes r = LastRequest();
        return r.size() < 9116 ? Bytes() : Bytes(r.begin() + 7976, r.begin() + 9116);
    };
    const Bytes fromDefaults = destination();
    PutU32(p, 672, 0);
    ASSERT_EQ(b_->SetBackupOption(&o), 0u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_EQ(destination(), fromDefaults);
    // Without this the equality above would also hold if both requests had kept the option's own
    // destination.
    EXPECT_NE(TextAt(fromDefaults, 0, 260), u"\\\\nas\\dest");
    // A failing default option is answered and the record keeps its fields.
    PutU32(p, 4, 0x55);
    // Option 672 is still 0 here, so SetBackupOption needs the default option, which it gets
    // through slot 129. The 0x55 must not reach the record when that call fails.
    Fail(129, 0x3717);
    EXPECT_EQ(b_->SetBackupOption(&o), 0x3717u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_EQ(U32At(LastRequest(), 5716), 0x11223344u);
}

TEST_F(SqlBackupRoad, TheImagePathIsComposedOrRefusedWhole) {
    ASSERT_EQ(b_->SetTaskNameAndMode(u"Sales", nullptr, 0, 0, kStamp, 0, nullptr), 0u);
    WCHAR path[MAX_PATH];
    // A trailing backslash on the folder must not be doubled in the path.
    for (const char16_t* folder : {u"D:\\SQL", u"D:\\SQL\\"}) {
        ASSERT_EQ(b_->SetImageLocation(folder, nullptr, nullptr, 1), 0u);
        ASSERT_EQ(b_->GetImagePath(path), 0u);
        EXPECT_EQ(std::u16string(path), u"D:\\SQL\\Sales.kri");
    }
    // 249 + "\Sales.kri" is 259 characters: it fits; 250 does not.
    const std::u16string fits = u"D:\\" + std::u16string(246, u'f');
    ASSERT_EQ(b_->SetImageLocation(fits.c_str(), nullptr, nullptr, 1), 0u);
    ASSERT_EQ(b_->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), fits + u"\\Sales.kri");
    // One more character makes the path 260 long, which leaves no room for the terminator in
    // MAX_PATH.
    const std::u16string longer = fits + u"g";
    for (const std::u16string& folder : {longer, std::u16string(260, u'a'), std::u16string()})
        EXPECT_EQ(QMErrorNumber(b_->SetImageLocation(folder.c_str(), nullptr, nullptr, 1)), 0x245u)
            << folder.size();
    EXPECT_EQ(QMErrorNumber(b_->SetImageLocation(nullptr, nullptr, nullptr, 1)), 0x245u);
    // A name that would move the image elsewhere.
    for (const char16_t* name : {u"a\\b", u"a/b", u"C:x", u"..", u"."}) {
        ASSERT_EQ(b_->SetTaskNameAndMode(name, nullptr, 0, 0, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(QMErrorNumber(b_->SetImageLocation(u"D:\\Other", nullptr, nullptr, 1)), 0x245u)
            << std::string(name, name + std::u16string(name).size()).c_str();
    }
    ASSERT_EQ(b_->GetImagePath(path), 0u);
    EXPECT_EQ(std::u16string(path), fits + u"\\Sales.kri");  // nothing stored
    // Dots within a name are part of the file's name.
    for (const std::u16string name : {u"Q1..Q2", u"...", u".x", u"x.."}) {
        ASSERT_EQ(b_->SetTaskNameAndMode(name.c_str(), nullptr, 0, 0, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(b_->SetImageLocation(u"D:\\Other", nullptr, nullptr, 1), 0u)
            << std::string(name.begin(), name.end());
        ASSERT_EQ(b_->GetImagePath(path), 0u);
        EXPECT_EQ(std::u16string(path), u"D:\\Other\\" + name + u".kri");
    }
    ASSERT_EQ(b_->SetTaskNameAndMode(u"Sales", nullptr, 0, 0, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(QMErrorNumber(b_->GetImagePath(nullptr)), 0x245u);
    // Names of 80 characters are refused, 79 taken.
    const std::u16string n80(80, u'n'), n79(79, u'n');
    EXPECT_EQ(QMErrorNumber(b_->SetTaskNameAndMode(n80.c_str(), nullptr, 0, 0, kStamp, 0, nullptr)),
              0x245u);
    EXPECT_EQ(b_->SetTaskNameAndMode(n79.c_str(), nullptr, 0, 0, kStamp, 0, nullptr), 0u);
}

TEST_F(SqlBackupRoad, ANewTaskIsOneStartWithItsSelectionAndRuns) {
    ASSERT_EQ(b_->SetTaskNameAndMode(u"Sales", nullptr, 0, 0, kStamp, 0, nullptr), 0u);
    const auto names = sim_->CallsOf(101);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(TextAt(names[0].bytes, 0, 80), u"Sales");
    ASSERT_EQ(b_->SetImageLocation(u"D:\\SQL", u"sqluser", u"sqlpass", 1), 0u);
    Select();
    ASSERT_EQ(b_->SetComment(u"nightly"), 0u);
    _UI_BACKUP_OPTION o = Defaults();
    // Five characters and the terminator, two bytes each, make the 12 bytes copied.
    std::memcpy(o.szExtraText1, u"extra", 12);
    ASSERT_EQ(b_->SetBackupOption(&o), 0u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);

    const auto calls = sim_->CallsOf(299);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], kStamp);
    EXPECT_EQ(calls[0].args[1], calls[0].bytes.size());
    EXPECT_EQ(calls[0].args[2], 0u);
    const auto parts = PartsOf(calls[0].bytes);
    const Bytes& r = parts.at(1);
    const size_t n = sizeof kSelection;
    ASSERT_EQ(r.size(), kBlock + n);
    EXPECT_EQ(std::memcmp(r.data() + kBlock, kSelection, n), 0);
    // Parts are optional: without a USB trigger tag 2 is left out entirely, while the schedule
    // JSON is sent even though this test never set one.
    EXPECT_EQ(parts.count(2), 0u);  // no event of type 32
    ASSERT_EQ(parts.count(3), 1u);
    EXPECT_EQ(TextAt(parts.at(3), 0, 100), u"{\"scheme\":[{\"scheduletype\":6}]}");

    EXPECT_EQ(TextAt(r, 16, 80), u"Sales");
    EXPECT_EQ(TextAt(r, 5720, 260), u"D:\\SQL\\Sales.kri");
    EXPECT_EQ(TextAt(r, 6264, 32), u"sqluser");
    EXPECT_EQ(TextAt(r, 6328, 260), u"sqlpass");
    EXPECT_EQ(TextAt(r, 9264, 1024), u"nightly");
    EXPECT_GE(U16(r, 340), 2000u);  // the creation stamp's year
    const Bytes& ctx = sim_->Machine().commonContext;
    // These fields are copied from the back end's common context, so they are compared with the
    // simulated machine's bytes and not with constants.
    EXPECT_EQ(U16(r, 9124), U16(ctx, 3548));
    EXPECT_EQ(U16(r, 9126), U16(ctx, 3550));
    EXPECT_EQ(TextAt(r, 11312, 260), TextAt(ctx, 1392, 259));
    // 0x10 stands for location kind 1, and the 1 in the next byte for the default schedule kind
    // 29. The test of the start fields goes through the other values.
    EXPECT_EQ(r[9116], 0x10u);
    EXPECT_EQ(r[9117], 1u);

    _QM_TASK_INFO_ task{};
    ASSERT_EQ(b_->FillTaskInfo(&task), 0u);
    EXPECT_EQ(std::memcmp(&task.taskId, r.data(), sizeof(GUID)), 0);
    EXPECT_EQ(task.dwContainerSize, kBlock);
    EXPECT_TRUE(std::filesystem::exists(ExtraFile(task.taskId)));
    _QM_PROGRESS_INFO progress{};
    // The number of polls is bounded, so a task that never finishes fails the check below instead
    // of hanging the run.
    for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(b_->GetProgressInfo(task.taskId, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(progress.dwResult, 0u);

    // The back end keeps the task in a folder of its name, and an image of
    // the selected database.
    ASSERT_EQ(sim_->Machine().storedTasks.size(), 1u);
    const Bytes& stored = sim_->Machine().storedTasks[0].record;
    EXPECT_EQ(TextAt(stored, 1004, 260), u"D:\\SQL\\Sales\\Sales.kri");
    // The stored size counts 184 bytes on top of the container that was sent.
    EXPECT_EQ(U32At(stored, 992), calls[0].bytes.size() + 184);
    const auto image = sim_->Machine().images.find(u"D:\\SQL\\Sales\\Sales.kri");
    ASSERT_NE(image, sim_->Machine().images.end());
    ASSERT_EQ(image->second.versions.size(), 1u);
    ASSERT_EQ(image->second.versions[0].sqlTree.size(), 1u);
    ASSERT_EQ(image->second.versions[0].sqlTree[0].databases.size(), 1u);
    EXPECT_EQ(image->second.versions[0].sqlTree[0].databases[0].name, u"Sales");

    // The stored task: its view, and a run through slot 113 that leaves the
    // extra-info file of the earlier new task alone.
    std::filesystem::remove(ExtraFile(task.taskId));
    ASSERT_EQ(b_->SetTaskNameAndMode(u"", &task.taskId, 1, 0, kStamp, 0, nullptr), 0u);
    std::vector<uint8_t> view(QM_SQL_TASK_VIEW_SIZE);
    DWORD dwSize = QM_SQL_TASK_VIEW_SIZE;
    ASSERT_EQ(b_->GetTaskInfo(view.data(), &dwSize), 0u);
    EXPECT_EQ(TextAt(view, 0, 80), u"Sales");
    EXPECT_EQ(TextAt(view, 160, 1024), u"nightly");
    // The record holds D:\SQL\Sales\Sales.kri, but the view gives the folder the user chose,
    // without the task's own subfolder and file name.
    EXPECT_EQ(TextAt(view, 2216, 260), u"D:\\SQL");
    EXPECT_EQ(U32At(view, 2212), 1u);
    EXPECT_EQ(U32At(view, 2744), 8u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    const auto runs = sim_->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].bytes.size(), 20u);
    EXPECT_EQ(U32At(runs[0].bytes, 0), 1u);
    EXPECT_EQ(std::memcmp(runs[0].bytes.data() + 4, &task.taskId, 16), 0);
    EXPECT_EQ(sim_->CountOf(299), 1u);
    EXPECT_FALSE(std::filesystem::exists(ExtraFile(task.taskId)));
    // Must be cleared: the state still says finished from the first run, and the loop below would
    // not poll even once.
    progress = {};
    for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(b_->GetProgressInfo(task.taskId, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
}

TEST_F(SqlBackupRoad, TheStartFieldsFollowTheScheduleTypeAndTheLocationKind) {
    NewTask();
    ScheduleBlock block{};
    ASSERT_EQ(b_->GetScheduleBlock(&block), 0u);
    // Pairs of schedule kind and the code expected in byte 9117. Kinds 29 and 31 share code 1, and
    // 30 gives 0.
    const std::pair<DWORD, BYTE> types[] = {{29, 1}, {31, 1}, {32, 2}, {30, 0}};
    for (const auto& [dwType, code] : types) {
        block.dwKind = dwType;
        ASSERT_EQ(b_->SetScheduleBlock(&block), 0u);
        ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
        EXPECT_EQ(LastRequest()[9117], code) << dwType;
    }
    // Indexed by k - 1. Kinds 3 and 4 both give 0x20, so the byte alone does not tell them apart.
    // Kind 8 gives 0x60 and is the only one to set bit 4 of the word at 9120.
    const BYTE kinds[] = {0x10, 0x00, 0x20, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
    for (DWORD k = 1; k <= 9; ++k) {
        ASSERT_EQ(b_->SetImageLocation(u"D:\\SQL", nullptr, nullptr, k), 0u);
        ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
        const Bytes r = LastRequest();
        EXPECT_EQ(r[9116], kinds[k - 1]) << k;
        EXPECT_EQ((U32At(r, 9120) & 0x10u) != 0, k == 8) << k;
    }
    // The schedule extra block goes into the flag word at 352.
    ScheduleExtra extra{};
    extra.dwMode = 5;
    extra.dwCount = 3;
    // The extra block is set first and shows in the flag word after the next SetScheduleBlock.
    // Mode 5 goes to bits 15 to 17 (0x28000) and count 3 to bits 4 to 13 (0x30).
    b_->SetScheduleExtra(&extra);
    ASSERT_EQ(b_->SetScheduleBlock(&block), 0u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_EQ((U32At(LastRequest(), 352) >> 15) & 7u, 5u);
    EXPECT_EQ((U32At(LastRequest(), 352) >> 4) & 0x3FFu, 3u);
}

TEST_F(SqlBackupRoad, AUsbEventSendsTheTriggerOnlyForAUsbDrive) {
    DriveFact usb;
    usb.cLetter = u'F';
    usb.uDriveType = DRIVE_REMOVABLE;
    usb.device.dwBusType = BusTypeUsb;
    usb.device.vendorId = "Kingston";
    usb.device.productId = "DataTraveler";
    // The drive must be known before Execute, which sends the trigger only if the image's drive is
    // on the USB bus.
    ASSERT_TRUE(SetDriveFact(usb));
    ASSERT_EQ(SetSchedule(u"{\"scheme\":[{\"scheduletype\":5,\"eventtype\":32}]}"), 0u);
    ASSERT_EQ(b_->SetTaskNameAndMode(u"Usb", nullptr, 0, 0, kStamp, 0, nullptr), 0u);
    Select();
    ASSERT_EQ(b_->SetImageLocation(u"F:\\SQL", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    auto parts = PartsOf(LastContainer());
    ASSERT_EQ(parts.count(2), 1u);
    EXPECT_EQ(U32At(parts[2], 0), 0xF0000001u);
    EXPECT_EQ(U32At(parts[2], 4) & 1u, 1u);
    EXPECT_EQ(U32At(parts[1], 348), 8u);
    // On another drive: no part 2, and the schedule's first u32 becomes 8.
    ScheduleBlock block{};
    ASSERT_EQ(b_->GetScheduleBlock(&block), 0u);
    // The value is 8 by default, so it is moved to 3 first; otherwise the check for 8 below would
    // pass without anything having been replaced.
    block.dwValue0 = 3;
    ASSERT_EQ(b_->SetScheduleBlock(&block), 0u);
    ASSERT_EQ(b_->SetImageLocation(u"D:\\SQL", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    parts = PartsOf(LastContainer());
    EXPECT_EQ(parts.count(2), 0u);
    EXPECT_EQ(U32At(parts[1], 348), 8u);
}

TEST_F(SqlBackupRoad, ExecuteWithoutASelectionOrForAStoredTask) {
    // Before any mode: a stored task with the all-zero id.
    EXPECT_EQ(b_->Execute(kStamp, 0, nullptr), 657u);  // no task of that id
    auto runs = sim_->CallsOf(113);
    ASSERT_EQ(runs.size(), 1u);
    // The 20 bytes are a u32 and the 16-byte id. Before any mode is set the first u32 is
    // 0xFFFFFFFF; after mode 1 it is 1.
    EXPECT_EQ(runs[0].bytes, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0}));
    ASSERT_EQ(b_->SetTaskNameAndMode(u"Sales", nullptr, 0, 0, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(b_->SetImageLocation(u"D:\\SQL", nullptr, nullptr, 1), 0u);
    EXPECT_EQ(QMErrorNumber(b_->Execute(kStamp, 0, nullptr)), 0x24Eu);
    EXPECT_EQ(sim_->CountOf(299), 0u);
    _QM_TASK_INFO_ task{};
    // The refused Execute built no request, so there is no task to describe yet.
    EXPECT_EQ(QMErrorNumber(b_->FillTaskInfo(&task)), 1u);

    // Two starts: a new id each time, the same settings.
    Select();
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    const Bytes first = LastRequest();
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    const Bytes second = LastRequest();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(std::memcmp(first.data(), second.data(), 16), 0);
    // Bytes 340 to 347 are left out of the comparison because they hold the creation stamp, which
    // may differ between the two starts. Apart from these and the id the requests must match.
    EXPECT_EQ(Bytes(first.begin() + 16, first.begin() + 340),
              Bytes(second.begin() + 16, second.begin() + 340));
    EXPECT_EQ(Bytes(first.begin() + 348, first.end()), Bytes(second.begin() + 348, second.end()));

    // Mode 1: the 20-byte run request only, whatever else is set.
    const GUID id = IdOf(second);
    ASSERT_EQ(b_->SetTaskNameAndMode(u"", &id, 1, 0, kStamp, 0, nullptr), 0u);
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_EQ(sim_->CountOf(299), 2u);
    runs = sim_->CallsOf(113);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(U32At(runs[1].bytes, 0), 1u);
    EXPECT_EQ(std::memcmp(runs[1].bytes.data() + 4, &id, 16), 0);
    EXPECT_EQ(QMErrorNumber(b_->SetTaskNameAndMode(u"", nullptr, 2, 0, kStamp, 0, nullptr)),
              0x245u);
}

TEST_F(SqlBackupRoad, ARefusedStartStaysTheLastRequestAndWritesNoExtraFile) {
    NewTask();
    _UI_BACKUP_OPTION o = Defaults();
    std::memcpy(o.szExtraText1, u"extra", 12);
    ASSERT_EQ(b_->SetBackupOption(&o), 0u);
    Fail(299, 0x5717);
    EXPECT_EQ(b_->Execute(kStamp, 0, nullptr), 0x5717u);
    _QM_TASK_INFO_ task{};
    // The task info comes from the last request sent, not the last one accepted, so it still
    // carries the id the back end refused.
    ASSERT_EQ(b_->FillTaskInfo(&task), 0u);
    EXPECT_EQ(std::memcmp(&task.taskId, LastRequest().data(), 16), 0);
    EXPECT_FALSE(std::filesystem::exists(ExtraFile(task.taskId)));
    EXPECT_EQ(QMErrorNumber(b_->FillTaskInfo(nullptr)), 0x245u);
    EXPECT_TRUE(sim_->Machine().storedTasks.empty());

    // The back end refuses a database that is offline or not there.
    for (const char16_t* json : {u"{\"instance\":\"MSSQLSERVER\",\"databases\":[\"Archive\"]}",
                                 u"{\"instance\":\"NOPE\",\"databases\":[\"Sales\"]}",
                                 u"{\"instance\":\"MSSQLSERVER\",\"databases\":[\"Gone\"]}"}) {
        Select(json);
        // The scripted 0x5717 was used up by the first start, so 694 is the back end's own answer
        // to each of these selections.
        EXPECT_EQ(QMErrorNumber(b_->Execute(kStamp, 0, nullptr)), 694u);
    }
    EXPECT_TRUE(sim_->Machine().storedTasks.empty());
}

TEST_F(SqlBackupRoad, TheTaskViewOfANewTask) {
    // Eight extra bytes of 0xEE behind the view reveal a write past its end.
    std::vector<uint8_t> view(QM_SQL_TASK_VIEW_SIZE + 8, 0xEE);
    DWORD dwSize = QM_SQL_TASK_VIEW_SIZE;
    EXPECT_EQ(QMErrorNumber(b_->GetTaskInfo(view.data(), &dwSize)), 0x253u);
    NewTask();
    EXPECT_EQ(QMErrorNumber(b_->GetTaskInfo(view.data(), nullptr)), 0x245u);
    // A buffer that is too small is refused, but the size needed is written back. A caller can
    // therefore ask with null and 0 first, then allocate.
    dwSize = 100;
    EXPECT_EQ(QMErrorNumber(b_->GetTaskInfo(view.data(), &dwSize)), 0x24Cu);
    EXPECT_EQ(dwSize, QM_SQL_TASK_VIEW_SIZE);
    dwSize = 0;
    EXPECT_EQ(QMErrorNumber(b_->GetTaskInfo(nullptr, &dwSize)), 0x24Cu);
    EXPECT_EQ(dwSize, QM_SQL_TASK_VIEW_SIZE);
    ASSERT_EQ(b_->SetComment(u"weekly"), 0u);

    // The location kind decides the class at offset 2208: kind 1 gives 1, kind 2 gives 0, kind 6
    // gives 2 and kind 7 gives 3.
    struct Case {
        const char16_t* folder;
        DWORD dwKind;
        DWORD dwClass;
        std::u16string shown;
    };
    const Case cases[] = {
        {u"D:\\SQL", 1, 1, u"D:\\SQL"},
        {u"\\\\srv\\s", 2, 0, u"\\\\srv\\s"},
        {u"D:\\SQL", 6, 2, u"D:\\SQL"},
        {u"D:\\SQL", 7, 3, u"D:\\SQL"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(b_->SetImageLocation(c.folder, nullptr, nullptr, c.dwKind), 0u);
        // The size passed in is larger than the view; the call must fill only the view and set the
        // size back to its real length.
        dwSize = 5000;
        std::fill(view.begin(), view.end(), 0xEE);
        ASSERT_EQ(b_->GetTaskInfo(view.data(), &dwSize), 0u);
        EXPECT_EQ(dwSize, QM_SQL_TASK_VIEW_SIZE);
        EXPECT_EQ(view[QM_SQL_TASK_VIEW_SIZE], 0xEEu);  // nothing past the view
        EXPECT_EQ(TextAt(view, 0, 80), u"Sales");
        EXPECT_EQ(TextAt(view, 160, 1024), u"weekly");
        EXPECT_EQ(U32At(view, 2208), c.dwClass) << c.dwKind;
        EXPECT_EQ(U32At(view, 2212), c.dwKind);
        EXPECT_EQ(TextAt(view, 2216, 260), c.shown) << c.dwKind;
        EXPECT_EQ(U32At(view, 2744), 8u);
    }
}

TEST_F(SqlBackupRoad, AStoredTaskViewIsReadWithinItsFields) {
    const GUID id{0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ASSERT_EQ(b_->SetTaskNameAndMode(u"", &id, 1, 0, kStamp, 0, nullptr), 0u);
    std::vector<uint8_t> view(QM_SQL_TASK_VIEW_SIZE);
    DWORD dwSize = QM_SQL_TASK_VIEW_SIZE;
    EXPECT_NE(b_->GetTaskInfo(view.data(), &dwSize), 0u);  // the back end knows no such task
    const auto asked = sim_->CallsOf(103);
    ASSERT_EQ(asked.size(), 1u);
    // The journal puts a 12-byte header before the payload, so the id asked for starts at 12.
    EXPECT_EQ(std::memcmp(asked[0].bytes.data() + 12, &id, 16), 0);
    // An unterminated record: every text is cut to its field.
    SimScript wild;
    // With 0x41 in each byte no text has a terminator, so the view must stop at its own field
    // sizes: 79 of 80 characters for the name, 1023 of 1024 for the comment.
    wild.reply.assign(QM_TASK_INFO_SIZE, 0x41);
    sim_->Script(103, wild);
    ASSERT_EQ(b_->GetTaskInfo(view.data(), &dwSize), 0u);
    EXPECT_EQ(TextAt(view, 0, 80).size(), 79u);
    EXPECT_EQ(TextAt(view, 160, 1024).size(), 1023u);
    EXPECT_LT(TextAt(view, 2216, 260).size(), 260u);
}

TEST_F(SqlBackupRoad, TheNameCheckAtOnceAndQueued) {
    NewTask();
    ASSERT_EQ(b_->Execute(kStamp, 0, nullptr), 0u);  // "Sales" is stored now
    // Lower case on purpose: the check ignores case, so "sales" collides with the stored "Sales".
    EXPECT_EQ(QMErrorNumber(b_->SetTaskNameAndMode(u"sales", nullptr, 0, 0, kStamp, 0, nullptr)),
              0x282u);
    EXPECT_EQ(QMErrorNumber(b_->SetTaskNameAndMode(nullptr, nullptr, 0, 0, kStamp, 0, nullptr)),
              0x245u);
    EXPECT_EQ(QMErrorNumber(b_->SetTaskNameAndMode(nullptr, nullptr, 1, 0, kStamp, 0, nullptr)),
              0x245u);
    EXPECT_EQ(QMErrorNumber(b_->SetTaskNameAndMode(u"x", nullptr, 3, 0, kStamp, 0, nullptr)),
              0x30Cu);
    // Message id 7 asks for a queued check, yet a bad mode, and below a null name, is answered at
    // once by the return value.
    EXPECT_EQ(QMErrorNumber(b_->SetTaskNameAndMode(u"x", nullptr, 3, 0, kStamp, 7, nullptr)),
              0x30Cu);
    EXPECT_EQ(QMErrorNumber(b_->SetTaskNameAndMode(nullptr, nullptr, 0, 0, kStamp, 7, nullptr)),
              0x245u);

    // Queued: the call answers 0, the check posts {result, 0}; the name the
    // slot stored goes into the record.
    b_->SetCallBack(&Callback);
    // The direct calls above used slot 101 too, so only the increase is counted.
    const size_t before = sim_->CountOf(101);
    std::u16string name = u"Orders";
    ASSERT_EQ(b_->SetTaskNameAndMode(name.c_str(), nullptr, 0, 0, kStamp, 41, nullptr), 0u);
    name.assign(u"XXXXXX");  // the caller's text may change at once
    ASSERT_EQ(b_->SetTaskNameAndMode(u"Sales", nullptr, 0, 0, kStamp, 42, nullptr), 0u);
    // Both checks must have finished before the journal and the posted messages are read;
    // otherwise the counts would depend on timing.
    b_->WaitForAllThreadExit();
    EXPECT_EQ(sim_->CountOf(101), before + 2);
    const auto checks = sim_->CallsOf(101);
    // The two checks run on the pool in either order.
    const std::u16string a = TextAt(checks[checks.size() - 2].bytes, 0, 80);
    const std::u16string b = TextAt(checks[checks.size() - 1].bytes, 0, 80);
    EXPECT_TRUE((a == u"Orders" && b == u"Sales") || (a == u"Sales" && b == u"Orders")) << a.size();
    std::lock_guard<std::mutex> g(g_posted.lock);
    ASSERT_EQ(g_posted.messages.size(), 2u);
    for (const auto& [dwMsgId, payload] : g_posted.messages) {
        ASSERT_EQ(payload.size(), 8u);
        EXPECT_EQ(U32At(payload, 4), 0u);
        // Message 41 belongs to "Orders", which is free, and 42 to "Sales", which is stored
        // already. Each result is matched by its id because the order of arrival is open.
        const DWORD want = dwMsgId == 41 ? 0u : 0x282u;
        EXPECT_EQ(QMErrorNumber(U32At(payload, 0)), want) << dwMsgId;
    }
    WCHAR path[MAX_PATH];
    ASSERT_EQ(b_->SetImageLocation(u"D:\\SQL", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(b_->GetImagePath(path), 0u);
    // The name given last stands in the record, even though its queued check reported it as taken.
    EXPECT_EQ(std::u16string(path), u"D:\\SQL\\Sales.kri");
}

}  // namespace
