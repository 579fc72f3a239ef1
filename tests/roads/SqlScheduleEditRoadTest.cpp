// A stored SQL Server backup task edited as the GUI edits it, through the
// loaded library: the SQL Server backup object stores a task (slot 299), the
// scheduled-task manager opens it in its schedule editor (slot 44), and the
// editor shows what was stored, saves it again (slot 300), renames it (101)
// and moves its image (69, operation type 20).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../Host/HostJsonBuf.h"
#include "IModifySQLExSchedule.h"
#include "IScheduleManager.h"
#include "IUISQLBackupEx.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "SqlBackupRecords.h"
#include "TaskInfo.h"

namespace {

using testing_support::TextAt;
using testing_support::U32At;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kStamp = QM_VERSION_STAMP;
// Length of the fixed task record. In part 1 of a container the selection's bytes follow it
// directly, so the tests take everything from this offset to the end as the selection.
constexpr size_t kBlock = QM_SQLEX_BACKUP_SIZE;
constexpr char16_t kSelection[] = u"{\"instance\":\"MSSQLSERVER\",\"databases\":[\"Sales\"]}";

// Copies bytes instead of writing through a DWORD pointer, so any byte offset will do, aligned or
// not. Nothing checks the bounds: the caller must know that four bytes fit at the offset.
void PutU32(void* p, size_t at, DWORD v) {
    std::memcpy(static_cast<uint8_t*>(p) + at, &v, 4);
}
// The terminator is copied too, hence size() + 1, while bytes behind it keep their old content. A
// one-letter text therefore overwrites four bytes, which the test of unterminated fields relies
// on.
void PutText(void* p, size_t at, const std::u16string& t) {
    std::memcpy(static_cast<uint8_t*>(p) + at, t.c_str(), (t.size() + 1) * 2);
}
std::u16string Text(const WCHAR* p) {
    return std::u16string(p);
}

// The parts of a packed container by tag.
std::map<DWORD, Bytes> PartsOf(const Bytes& c) {
    // The last 12 bytes are a trailer: marker, offset of the index, number of entries. In a
    // container of 100 bytes they stand at 88, 92 and 96. Each index entry is 12 bytes as well:
    // offset, length, tag. Without the marker the map is empty, and a caller asking for part 1
    // with [] then gets empty bytes.
    std::map<DWORD, Bytes> parts;
    if (c.size() < 12 || U32At(c, c.size() - 12) != 0x123ABC) return parts;
    const DWORD at = U32At(c, c.size() - 8), n = U32At(c, c.size() - 4);
    for (DWORD i = 0; i < n; ++i) {
        const size_t e = at + i * 12;
        const DWORD off = U32At(c, e), cb = U32At(c, e + 4);
        // A part that would end behind the container is left out, so its tag is missing from the
        // map. If a tag occurs twice, the later entry wins.
        if (off + cb <= c.size())
            parts[U32At(c, e + 8)] = Bytes(c.begin() + off, c.begin() + off + cb);
    }
    return parts;
}

// Carries one task through its whole life. StoreTask stores it with the backup object and keeps
// what was sent in sent_ and its id in id_, then makes the manager; Open needs both and puts an
// editor into editor_. Stored gives the simulated machine's copy of the task, Saved what the
// editor sent back, so a test compares either one with sent_.
class SqlScheduleEditRoad : public road::ObjectRoad<IUISQLBackupEx> {
protected:
    // The order matters: the editor's threads are waited for before it is released, the manager
    // that opened it goes next, and the base fixture's teardown comes last. A test that drops the
    // manager itself must set manager_ to null, or it would be dropped twice here.
    void TearDown() override {
        if (editor_) {
            editor_->WaitForAllThreadExit();
            editor_->Release();
        }
        if (manager_) Drop(manager_);
        ObjectRoad::TearDown();
    }

    // An option record with every field the task block carries set.
    _UI_BACKUP_OPTION Options() {
        // Starts from the object's own defaults and overwrites single fields by byte offset.
        // Nearly every field gets a value of its own, so a field that lands in the wrong place
        // shows up when the record is read back.
        _UI_BACKUP_OPTION o{};
        EXPECT_EQ(obj_->GetDefaultBackupOption(o, kStamp, 0, nullptr), 0u);
        o.pExcludeList = nullptr;
        auto* p = reinterpret_cast<uint8_t*>(&o);
        PutU32(p, 3360, 1);
        p[16] |= 0x08;
        p[17] = 0x07;
        // The offsets alternate between two areas of the record, and their order gives the command
        // numbers: cmd1 goes to 1800, cmd2 to 3364, and so on up to cmd6 at 4404.
        const size_t texts[6] = {1800, 3364, 2320, 3884, 2840, 4404};
        for (size_t i = 0; i < 6; ++i) PutText(p, texts[i], u"cmd" + std::u16string(1, u'1' + i));
        PutText(p, 4924, u"E:\\Second");
        PutU32(p, 4, 0x11223344);
        PutU32(p, 672, 1);
        PutText(p, 676, u"\\\\nas\\dest");
        PutText(p, 1196, u"nasuser");
        PutText(p, 1260, u"naspass");
        PutU32(p, 1780, 1);
        PutU32(p, 1784, 0x77);
        PutU32(p, 1788, 0x1234);
        PutU32(p, 1792, 0x5678);
        PutU32(p, 1796, 1);
        // This value and the next are wider than a byte, but the task record holds one byte for
        // each, at 9118 and 9119. Reading them back therefore gives 0x05 for 0x105 and 0x03 for
        // 0x203.
        PutU32(p, 8, 0x105);
        PutU32(p, 12, 0x203);
        PutU32(p, 148, 4096);
        PutU32(p, 7524, 0x99);
        PutText(p, 18, u"imgpass");
        PutText(p, 152, u"described");
        return o;
    }
    // "Sales" stored by the SQL Server backup into D:\SQL, with a schedule
    // and a comment; the stored container's bytes 9124-9127 set as a back
    // end's context would have them. Also a task "Other".
    void StoreTask(DWORD dwType = 29, const char16_t* pszFolder = u"D:\\SQL") {
        const _UI_BACKUP_OPTION o = Options();
        ASSERT_EQ(obj_->SetBackupOption(&o), 0u);
        ASSERT_EQ(obj_->SetTaskNameAndMode(u"Sales", nullptr, 0, 0, kStamp, 0, nullptr), 0u);
        // A path that begins with a backslash counts as a network share and is passed with user,
        // password and location kind 2. D:\SQL goes without credentials as kind 1.
        const bool bNetwork = pszFolder[0] == u'\\';
        ASSERT_EQ(obj_->SetImageLocation(pszFolder, bNetwork ? u"bob" : nullptr,
                                         bNetwork ? u"pw" : nullptr, bNetwork ? 2 : 1),
                  0u);
        auto* sel = new CHostJsonBuf();
        sel->SetString(kSelection);
        ASSERT_EQ(obj_->SetFilter(sel), 0u);
        sel->Release();
        auto* json = new CHostJsonBuf();
        json->SetString(u"{\"scheme\":[{\"scheduletype\":6}]}");
        ASSERT_EQ(obj_->SetScheduleJson(json), 0u);
        json->Release();
        ASSERT_EQ(obj_->SetComment(u"nightly"), 0u);
        // The block is fetched first and only its kind replaced, so its other fields go back as
        // the object held them.
        ScheduleBlock block{};
        obj_->GetScheduleBlock(&block);
        block.dwKind = dwType;
        ASSERT_EQ(obj_->SetScheduleBlock(&block), 0u);
        ScheduleExtra extra{};
        extra.dwMode = 3;
        extra.dwCount = 5;
        obj_->SetScheduleExtra(&extra);
        ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
        // Part 1 of the latest slot 299 call is the task record with the selection behind it. The
        // record begins with the task id, which is copied out below.
        sent_ = PartsOf(sim_->CallsOf(299).back().bytes)[1];
        ASSERT_GT(sent_.size(), kBlock);
        std::memcpy(&id_, sent_.data(), sizeof id_);
        SimStoredTask& t = sim_->Machine().storedTasks.back();
        // Both copies get the same bytes, 0xA0 at 9124 up to 0xA3 at 9127. If only the stored task
        // had them, the comparison of a saved record with sent_ would fail.
        for (size_t at = 9124; at < 9128; ++at) t.data[at] = sent_[at] = uint8_t(0xA0 + at - 9124);
        // The second task shares the data of the first and differs only in its listed name and in
        // the first byte of its id, which is inverted so that Stored() cannot take it for the
        // first. The rename test needs it as the owner of a name already in use.
        SimStoredTask other = t;
        other.record[0] ^= 0xFF;
        PutText(other.record.data(), offsetof(_QM_TASK_INFO_, szTaskName), u"Other");
        sim_->Machine().storedTasks.push_back(other);
        manager_ = Make<IScheduleManager>();
        ASSERT_NE(manager_, nullptr);
        DWORD dwCount = 0;
        manager_->GetTaskList(nullptr, &dwCount, 0);
    }
    // Returns a reference into the simulated machine, so a test that writes through it changes the
    // stored task itself. A miss is reported with ADD_FAILURE, because the fatal gtest macros
    // cannot be used in a function that returns a value; the first task is then returned just to
    // have something to refer to.
    SimStoredTask& Stored() {
        for (SimStoredTask& t : sim_->Machine().storedTasks)
            if (std::memcmp(t.record.data(), &id_, sizeof id_) == 0) return t;
        ADD_FAILURE() << "not stored";
        return sim_->Machine().storedTasks.front();
    }
    // Replaces any editor already held. The pointer is cleared before the call, so a failed open
    // leaves null behind and TearDown does not release the old editor again. The journal is
    // emptied last: call counts in the tests start after the opening.
    DWORD Open() {
        if (editor_) editor_->Release();
        editor_ = nullptr;
        IScheduleEditor* p = nullptr;
        const DWORD dwCode = manager_->OpenModifySQLExSchedule(&id_, &p);
        editor_ = static_cast<IModifySQLExSchedule*>(p);
        sim_->ClearJournal();
        return dwCode;
    }
    // Counts from the last time the journal was cleared, and the default is the first save since
    // then, not the latest. After a second save, clear the journal or pass n. Empty bytes mean
    // that there was no such call or that it had no part 1.
    Bytes Saved(size_t n = 0) {
        const auto calls = sim_->CallsOf(300);
        return n < calls.size() ? PartsOf(calls[n].bytes)[1] : Bytes();
    }
    // The bytes are copied out before the buffer is released, as the data pointer belongs to the
    // buffer. No selection and a failed call both give an empty result.
    Bytes Selection() {
        IJSONBuf* p = nullptr;
        if (editor_->GetFilter(&p) != 0 || !p) return {};
        const auto* b = static_cast<const uint8_t*>(p->GetData());
        Bytes out(b, b + p->GetLength());
        p->Release();
        return out;
    }

    IScheduleManager* manager_ = nullptr;
    IModifySQLExSchedule* editor_ = nullptr;
    Bytes sent_;  // part 1 slot 299 received
    GUID id_{};
};

TEST_F(SqlScheduleEditRoad, OpeningShowsWhatTheBackupStored) {
    StoreTask();
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(editor_->GetType(), 49u);
    WCHAR name[80] = {};
    DWORD dwValueA = 0, dwMode = 0;
    ASSERT_EQ(editor_->GetTaskName(name, &dwValueA), 0u);
    editor_->GetTaskMode(&dwMode);
    EXPECT_EQ(Text(name), u"Sales");
    EXPECT_EQ(dwValueA, sent_[9117]);  // both values from 9117
    EXPECT_EQ(dwMode, sent_[9117]);
    std::u16string comment;
    editor_->GetCommentString(comment);
    EXPECT_EQ(comment, u"nightly");
    WCHAR folder[260] = {};
    editor_->GetImagePath(folder);
    EXPECT_EQ(Text(folder), u"D:\\SQL");  // from D:\SQL\Sales\Sales.kri
    EXPECT_EQ(editor_->GetLocationFlag(), 1u);
    ScheduleExtra extra{};
    editor_->GetScheduleExtra(&extra);
    EXPECT_EQ(extra.dwMode, 3u);
    EXPECT_EQ(extra.dwCount, 5u);
    EXPECT_EQ(Selection(), Bytes(sent_.begin() + kBlock, sent_.end()));  // as sent
    // The option record as the backup object's was set.
    _UI_BACKUP_OPTION loaded{};
    ASSERT_EQ(editor_->GetBackupOption(&loaded), 0u);
    const _UI_BACKUP_OPTION o = Options();
    const auto* want = reinterpret_cast<const uint8_t*>(&o);
    const auto* got = reinterpret_cast<const uint8_t*>(&loaded);
    // Texts compared as texts (a default record may hold bytes behind a
    // terminator), values as u32.
    const struct {
        size_t at, cch;
        const char* what;
    } texts[] = {
        {676, 260, "destination path (7976)"},
        {1196, 32, "destination user"},
        {1260, 260, "destination password"},
        {4924, 260, "second location (4084)"},
        {1800, 260, "command 1"},
        {4404, 260, "command 6"},
        {18, 64, "image password (9136)"},
    };
    const Bytes w(want, want + sizeof o), g(got, got + sizeof o);
    for (const auto& t : texts) EXPECT_EQ(TextAt(g, t.at, t.cch), TextAt(w, t.at, t.cch)) << t.what;
    // Compared with the record that was sent, not with the text Options() put at 152.
    EXPECT_EQ(TextAt(g, 152, 260), TextAt(sent_, 11312, 260)) << "text at 11312";
    for (size_t at : {1784, 1788, 1792, 148, 7524}) EXPECT_EQ(U32At(g, at), U32At(w, at)) << at;
    EXPECT_EQ(U32At(g, 8), 0x05u) << "9118";
    EXPECT_EQ(U32At(g, 12), 0x03u) << "9119";
    EXPECT_EQ(got[16] & 0x08, 0x08) << "9120 bit 1";
    EXPECT_EQ(got[17] & 0x07, 0x07) << "9120 bits 2 and 3, 336 bit 4";

    // Bit 4 of 9120 gives kind 8 whatever 9116 holds; else 9116 decides.
    for (auto [flags, code, kind] : {std::tuple{0x10u, 0x20, 8u}, std::tuple{0u, 0x20, 3u}}) {
        // Works on a copy, so the stored task stays as it was. With flags 0x10 the kind is 8
        // although 9116 holds 0x20; with flags 0 the same 0x20 gives 3.
        Bytes data = Stored().data;
        PutU32(data.data(), 9120, flags);
        data[9116] = uint8_t(code);
        ASSERT_EQ(editor_->LoadTask(data.data(), DWORD(data.size())), 0u);
        EXPECT_EQ(editor_->GetLocationFlag(), kind);
    }
}

TEST_F(SqlScheduleEditRoad, ATaskSavedUnchangedGivesSlot300WhatSlot299Received) {
    StoreTask();
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    const Bytes saved = Saved();
    // Has to be fatal: the comparisons below read both buffers at fixed offsets up to 11832, and
    // equal sizes make sure that the saved one is long enough.
    ASSERT_EQ(saved.size(), sent_.size());
    // Compared field by field so that a failure names the field. Two ranges are not covered: 176
    // to 335, behind the name, and 6848 to 7975, between the image location and the destination.
    const struct {
        size_t at, cb;
        const char* what;
    } fields[] = {
        {0, 16, "task id"},          {16, 160, "name"},          {336, 4, "flags 336"},
        {340, 8, "stamp"},           {348, 616, "schedule"},     {964, 3120, "commands"},
        {4084, 1632, "second loc."}, {5716, 4, "5716"},          {5720, 1128, "image location"},
        {7976, 1140, "destination"}, {9116, 1, "kind code"},     {9117, 1, "class"},
        {9118, 2, "9118-9119"},      {9120, 4, "flags 9120"},    {9124, 2, "9124"},
        {9126, 2, "9126"},           {9128, 8, "9128-9135"},     {9136, 128, "image password"},
        {9264, 2048, "comment"},     {11312, 520, "text 11312"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(std::memcmp(saved.data() + f.at, sent_.data() + f.at, f.cb), 0) << f.what;
    EXPECT_TRUE(std::equal(saved.begin() + kBlock, saved.end(), sent_.begin() + kBlock));
    // The manager's cache took slot 103's record; reopened and saved again,
    // the selection has not grown by the container's other parts.
    EXPECT_EQ(sim_->CountOf(103), 1u);
    // Open empties the journal, so the count of slot 103 had to be taken before it, and Saved()
    // below means the second save.
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    EXPECT_EQ(Saved().size(), sent_.size());
}

TEST_F(SqlScheduleEditRoad, TheScheduleTypeSetsTheClass) {
    StoreTask();
    // Type 30 gives class 0, 12 gives 1 and 13 gives 2, while 29 and 33 leave the loaded 2 in
    // place. Flag bit 2 is set before every save and survives only with type 30.
    const struct {
        DWORD dwType;
        BYTE cClass;
        bool bBit2;
    } cases[] = {{30, 0, true}, {13, 2, false}, {12, 1, false}, {29, 2, false}, {33, 2, false}};
    for (const auto& k : cases) {
        // The loaded class (each save stores its own), kept by 29 and by
        // types outside the table.
        Stored().data[9117] = 2;
        ASSERT_EQ(Open(), 0u);
        ScheduleBlock block{};
        editor_->GetScheduleBlock(&block);
        block.dwKind = k.dwType;
        block.dwFlags |= 4;
        editor_->SetScheduleBlock(&block);
        ASSERT_EQ(editor_->SaveTask(0), 0u) << k.dwType;
        const Bytes saved = Saved();
        ASSERT_GE(saved.size(), kBlock);
        EXPECT_EQ(saved[9117], k.cClass) << k.dwType;
        EXPECT_EQ((U32At(saved, 352) & 4) != 0, k.bBit2) << k.dwType;
        // The type itself is stored as given, even 33, which has no class of its own.
        EXPECT_EQ(U32At(saved, 356), k.dwType);
    }
}

TEST_F(SqlScheduleEditRoad, LoadsAndSavesThatCannotBeDone) {
    StoreTask();
    ASSERT_EQ(Open(), 0u);
    const Bytes data = Stored().data;
    EXPECT_EQ(QMErrorNumber(editor_->LoadTask(nullptr, 20000)), 0x245u);
    // One byte less than the record is refused; the full 11832 bytes are accepted just below.
    EXPECT_EQ(QMErrorNumber(editor_->LoadTask(data.data(), 11831)), 0x245u);
    // Exactly the record: no selection, and a save refused.
    ASSERT_EQ(editor_->LoadTask(data.data(), 11832), 0u);
    IJSONBuf* p = nullptr;
    EXPECT_NE(editor_->GetFilter(&p), 0u);
    EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 0x2A6u);
    // A container whose index lies: the bytes behind the record.
    Bytes lying = data;
    // Only the index offset in the trailer is changed, the marker stays. The index would then lie
    // far outside the data, so the load falls back to taking all bytes behind the record, trailer
    // included, as the selection.
    PutU32(lying.data(), lying.size() - 8, 0x7FFFFFF0);
    ASSERT_EQ(editor_->LoadTask(lying.data(), DWORD(lying.size())), 0u);
    EXPECT_EQ(Selection(), Bytes(lying.begin() + kBlock, lying.end()));
    // Unterminated texts are read within their fields.
    Bytes open = data;
    // Each write replaces the terminator of the one before. The last, at i = 79, puts its
    // terminator at 176, just behind the 160 bytes of the name, so the field itself holds 80
    // letters and no end.
    for (size_t i = 0; i < 80; ++i) PutText(open.data(), 16 + 2 * i, u"n");
    for (size_t i = 0; i < 1024; ++i) PutText(open.data(), 9264 + 2 * i, u"c");
    // The comment's last terminator fell on 11312, the first byte behind its field. Two more
    // letters c go over it, so a read that ran past the field would return more than the expected
    // 1023 characters.
    PutU32(open.data(), 9264 + 2048, 0x00630063);
    ASSERT_EQ(editor_->LoadTask(open.data(), DWORD(open.size())), 0u);
    WCHAR name[80] = {};
    editor_->GetTaskName(name, nullptr);
    // 80 characters less one for the terminator; the comment's 1023 comes from 1024 in the same
    // way.
    EXPECT_EQ(Text(name), std::u16string(79, u'n'));
    std::u16string comment;
    editor_->GetCommentString(comment);
    EXPECT_EQ(comment, std::u16string(1023, u'c'));

    // The destination check refuses: its code, nothing stored.
    ASSERT_EQ(Open(), 0u);
    // Slot 76 is made to answer 0x123. The editor must hand that code on unchanged and stop before
    // slot 300.
    SimScript refuse;
    refuse.dwCode = 0x123;
    sim_->Script(76, refuse);
    EXPECT_EQ(editor_->SaveTask(2), 0x123u);
    EXPECT_EQ(sim_->CountOf(300), 0u);
    // The refused check has left a call of slot 76 in the journal, which would spoil the sum of
    // zero expected below.
    sim_->ClearJournal();
    // A folder whose image path does not fit: refused before anything is sent.
    const std::u16string longFolder = u"D:\\" + std::u16string(250, u'f');
    ASSERT_EQ(editor_->SetImageLocation(longFolder.c_str(), nullptr, nullptr, 1), 0u);
    EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 0x245u);
    EXPECT_EQ(QMErrorNumber(editor_->UpdateDestination()), 0x245u);
    EXPECT_EQ(sim_->CountOf(300) + sim_->CountOf(69) + sim_->CountOf(76), 0u);
    // Once the manager is gone, a save has nobody to tell.
    ASSERT_EQ(Open(), 0u);
    Drop(manager_);
    // Keeps TearDown from dropping the manager a second time. The editor is still held through its
    // own reference and can be called.
    manager_ = nullptr;
    EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 0x2A6u);
    EXPECT_EQ(sim_->CountOf(300), 0u);
}

TEST_F(SqlScheduleEditRoad, RenamingTakesTheNewSpellingAndRefusesBadNames) {
    StoreTask();
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(editor_->SetTaskName(u"SALES"), 0u);  // the back end's 642 for its own name
    WCHAR name[80] = {};
    editor_->GetTaskName(name, nullptr);
    EXPECT_EQ(Text(name), u"SALES");
    // 0x282 is 642, the code that was taken as success for the task's own name. Here the name
    // belongs to the task "Other", and the difference in case does not make it a new one.
    EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(u"other")), 0x282u);
    EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(nullptr)), 0x9u);
    // Only the two real names reached the back end; the null name was refused before anything was
    // sent. The count stays at 2 through the bad names below as well, the last of which has 80
    // characters and leaves no room for a terminator.
    EXPECT_EQ(sim_->CountOf(101), 2u);
    for (const std::u16string& bad :
         {std::u16string(u"a\\b"), std::u16string(u"a/b"), std::u16string(u"a:b"),
          std::u16string(u"."), std::u16string(u".."), std::u16string(80, u'n')})
        EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(bad.c_str())), 0x245u);
    EXPECT_EQ(sim_->CountOf(101), 2u);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    const Bytes saved = Saved();
    EXPECT_EQ(TextAt(saved, 16, 80), u"SALES");
    EXPECT_EQ(TextAt(saved, 5720, 260), u"D:\\SQL\\SALES.kri");
    // The manager is asked without being told to list again, so the new name must have reached it
    // through the editor.
    _UI_TASK_INFO listed{};
    ASSERT_EQ(manager_->GetTask(&id_, &listed), 0u);
    EXPECT_EQ(Text(listed.szTaskName), u"SALES");
    // Dots inside a name move nothing: the name is sent, saved and moved.
    sim_->ClearJournal();
    ASSERT_EQ(editor_->SetTaskName(u"Q1..Q2"), 0u);
    EXPECT_EQ(sim_->CountOf(101), 1u);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    EXPECT_EQ(TextAt(Saved(), 5720, 260), u"D:\\SQL\\Q1..Q2.kri");
    EXPECT_EQ(editor_->UpdateDestination(), 0u);
}

// A task made for a network share reopens on that share, and a save or a
// move that changes nothing leaves its image where it is.
TEST_F(SqlScheduleEditRoad, ANetworkTaskReopensOnTheShareItWasMadeFor) {
    // The share has to exist in the simulated machine before StoreTask names it as the image's
    // folder.
    sim_->Machine().netFolders[u"\\\\nas\\sql"] = SimNetFolder{};
    StoreTask(29, u"\\\\nas\\sql");
    const std::u16string stored = TextAt(Stored().record, offsetof(_QM_TASK_INFO_, imageLocation), 272);
    // rfind with position 0 tests for a prefix. Only the prefix is checked because further folders
    // stand between the share and the image file.
    EXPECT_EQ(stored.rfind(u"\\\\nas\\sql\\", 0), 0u);
    ASSERT_EQ(Open(), 0u);
    WCHAR folder[MAX_PATH] = {};
    ASSERT_EQ(editor_->GetImagePath(folder), 0u);
    EXPECT_EQ(Text(folder), u"\\\\nas\\sql");
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    // The editor sends the share and the file name only. The stored location, with its inner
    // folders, must nevertheless come out the same after the move, which is checked at the end.
    EXPECT_EQ(TextAt(Saved(), 5720, 260), u"\\\\nas\\sql\\Sales.kri");
    ASSERT_EQ(editor_->Execute(kStamp, 0, nullptr), 0u);
    _QM_PROGRESS_INFO progress{};
    // The limit of 10 polls turns an operation that never finishes into a failed check instead of
    // a hanging test.
    for (int i = 0; i < 10 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(editor_->GetProgressInfo(id_, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    EXPECT_EQ(TextAt(Stored().record, offsetof(_QM_TASK_INFO_, imageLocation), 272), stored);
    EXPECT_EQ(sim_->Machine().images.count(stored), 1u);
}

TEST_F(SqlScheduleEditRoad, ANewFolderMovesTheImageAsOperationTwenty) {
    StoreTask();
    ASSERT_EQ(Open(), 0u);
    editor_->SetImageLocation(u"\\\\nas\\moved", u"bob", u"pw", 2);  // held unconnected
    // Removes whatever setting the location sent, so the counts of slots 69 and 25 belong to
    // Execute alone.
    sim_->ClearJournal();
    ASSERT_EQ(editor_->Execute(kStamp, 0, nullptr), 0u);
    const auto calls = sim_->CallsOf(69);
    ASSERT_EQ(calls.size(), 1u);
    const Bytes& q = calls[0].bytes;
    // The password is the last field: it starts at 7464 and takes 260 characters of two bytes,
    // which ends at 7984. The source location at 5720 is the full stored path, while the target at
    // 6856 is just the new folder and the file name.
    ASSERT_EQ(q.size(), 7984u);
    EXPECT_EQ(std::memcmp(q.data(), &id_, 16), 0);
    EXPECT_EQ(TextAt(q, 16, 80), u"Sales");
    EXPECT_EQ(TextAt(q, 5720, 272), u"D:\\SQL\\Sales\\Sales.kri");
    EXPECT_EQ(TextAt(q, 6856, 272), u"\\\\nas\\moved\\Sales.kri");
    EXPECT_EQ(TextAt(q, 7400, 32), u"bob");
    EXPECT_EQ(TextAt(q, 7464, 260), u"pw");
    EXPECT_EQ(sim_->CountOf(25), 1u);  // only the new location has a user
    _QM_PROGRESS_INFO progress{};
    for (int i = 0; i < 10 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(editor_->GetProgressInfo(id_, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    for (const SimCall& call : sim_->CallsOf(96)) EXPECT_EQ(call.args[0], 20u);
    // The task and the catalogue follow; the image stays in its task's folder,
    // on a share inside the computer's folder.
    const std::u16string moved = u"\\\\nas\\moved\\ws01\\Sales\\Sales.kri";
    EXPECT_EQ(TextAt(Stored().record, offsetof(_QM_TASK_INFO_, imageLocation), 272), moved);
    EXPECT_EQ(sim_->Machine().images.count(moved), 1u);
    EXPECT_EQ(sim_->Machine().images.count(u"D:\\SQL\\Sales\\Sales.kri"), 0u);

    EXPECT_EQ(editor_->Cancel(7), 0u);
    const auto stops = sim_->CallsOf(97);
    ASSERT_EQ(stops.size(), 1u);
    // The caller's 7 is passed through first, followed by the operation type 20, the same type the
    // progress calls carried.
    EXPECT_EQ(stops[0].args, (std::vector<UINT64>{7, 20, 0, 0}));
}

}  // namespace
