// The file backup schedule editor over the simulated back end, opened as the
// GUI opens it: through the scheduled-task manager's slot 38 on a task
// stored as a file task block, a selection of paths and file types, a
// filter and an exclusion list; the file-match engine's stand-in reads the
// selection's items.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileBackupRecords.h"
#include "FileSelectionBlob.h"
#include "MatchStr/MatchStrControl.h"
#include "ScheduleEditorRecords.h"
#include "ScheduleTestSupport.h"
#include "base/BaseTestSupport.h"
#include "base/MultiPartBlob.h"
#include "base/ScopedObject.h"
#include "disk/CodeLogLines.h"
#include "files/MatchFilterLoader.h"
#include "frame/TaskConverters.h"
#include "schedules/ModifyFileBackupSchedule.h"
#include "schedules/ScheduleManager.h"

namespace {

using base_test::Inbox;
using base_test::PartOf;
using base_test::Sim;
using schedule_test::Answer;
using schedule_test::IdOf;
using Bytes = std::vector<uint8_t>;
using Manager = CScopedObject<CScheduleManager>;

// IdOf turns this number into the GUID that Data() puts in the block and Open() puts in the stored
// record, so both name the same task.
constexpr DWORD kTaskId = 0x61;
constexpr DWORD kFromSelection = 1;  // source flag bit 0
constexpr size_t kFilterSize = 40;

// The export is looked up once and kept in the static; null means it was not found, and SetUp ends
// the test on that.
IMatchStrControl* Engine() {
    static auto fn =
        testing_support::StandInExport<PFN_MatchStrControl>("MatchStr", "MatchStrControl");
    return fn ? fn() : nullptr;
}

// Gives 0 when the four bytes would run past the end, so an expected 0 proves something only where
// the size is checked too.
DWORD U32(const Bytes& b, size_t at) {
    DWORD v = 0;
    if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
    return v;
}
// No bounds check, unlike U32: the buffer must already hold at + 4 bytes.
void Put32(Bytes& b, size_t at, DWORD v) {
    std::memcpy(b.data() + at, &v, 4);
}
// Copies the characters without a closing null. The text ends properly because the buffer it goes
// into was zeroed first.
void PutText(Bytes& b, size_t at, const std::u16string& text) {
    std::memcpy(b.data() + at, text.data(), text.size() * 2);
}
// Both cch and `at` bound the read: it ends at a null, after cch characters or at the end of the
// buffer. The offset is in bytes, the count in characters.
std::u16string TextAt(const Bytes& b, size_t at, size_t cch) {
    std::u16string s;
    for (size_t i = 0; i < cch && at + 2 * i + 1 < b.size(); ++i) {
        char16_t c;
        std::memcpy(&c, b.data() + at + 2 * i, 2);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}
// A list with the magic at 0, the item count at 4 and zeroed items. Its size fits the count, so a
// test damages it by changing one field afterwards.
Bytes List(DWORD count, DWORD magic = EXCLUDE_LIST_MAGIC) {
    Bytes b(static_cast<size_t>(ExcludeListSize(count)), 0);
    Put32(b, 0, magic);
    Put32(b, 4, count);
    return b;
}
// One group is spelled both Docs and docs, so the listing test can show that the two are merged:
// three file types give two groups.
Bytes Selection() {
    return BuildFileSelectionBlob({u"C:\\Users\\Demo\\Documents", u"C:\\Music"},
                                  {{u"Docs", u"doc"}, {u"docs", u"txt"}, {u"Music", u"mp3"}});
}
DWORD ListCount(const _UI_BACKUP_OPTION& o) {
    return o.pExcludeList ? static_cast<const _EXCLUDE_LIST*>(o.pExcludeList)->dwCount : 0;
}

// What a stored task is made of.
struct StoredFileTask {
    DWORD dwSource = kFromSelection;
    DWORD dwFlags = QM_FB_FLAG_SELECT;
    BYTE cKindCode = 0x10;  // kind 1
    // Data() writes the filter's length into a copy of this blob at offset 20. A value put there
    // by a test is therefore overwritten.
    Bytes selection = Selection();
    Bytes filter = Bytes(kFilterSize, 0xF1);
    // One item, a count that the first test checks to be different from the default list's, so the
    // two can be told apart.
    Bytes list = List(1);
};

// Open() stores one task and opens its editor, a test works through editor_, and Saved() takes the
// record out of the slot 90 calls. Open() may be called again in the same test: it closes the
// earlier editor first.
class FileScheduleEditorTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        ASSERT_NE(Engine(), nullptr);
        Engine()->Reset();
        manager_ = std::make_unique<Manager>();
        ASSERT_EQ(manager_->Init(pack_, nullptr), 0u);
    }
    void TearDown() override {
        // The editor goes first, while the manager that opened it still exists; only then is the
        // manager destroyed.
        Close();
        manager_.reset();
        Engine()->Reset();
        BackEndTest::TearDown();
    }
    // Waits for the editor's threads before giving up the reference. Clearing the pointer makes a
    // second call do nothing, which matters because tests, Open() and TearDown all call it.
    void Close() {
        if (!editor_) return;
        editor_->WaitForAllThreadExit();
        editor_->Release();
        editor_ = nullptr;
    }
    // Builds the unpacked task: the fixed block of QM_FILE_BACKUP_SIZE bytes, then the selection,
    // the filter and the exclusion list with no gaps. The position of each part follows from the
    // lengths of those before it, so one wrong length shifts whatever comes after.
    static Bytes Data(const StoredFileTask& t) {
        Bytes r(QM_FILE_BACKUP_SIZE, 0);
        const GUID id = IdOf(kTaskId);
        std::memcpy(r.data(), &id, sizeof id);
        PutText(r, 16, u"Files");
        Put32(r, 336, t.dwSource);
        Put32(r, 356, 4);
        PutText(r, 5720, u"D:\\B\\Files.kri");
        r[9116] = t.cKindCode;
        r[9117] = 1;
        Put32(r, 9120, t.dwFlags);
        PutText(r, 9264, u"note");
        Bytes sel = t.selection;
        // The filter carries no length of its own here; the selection holds it at offset 20. A
        // selection under 24 bytes has no room for that field and is left alone.
        if (sel.size() >= 24) Put32(sel, 20, static_cast<DWORD>(t.filter.size()));
        r.insert(r.end(), sel.begin(), sel.end());
        r.insert(r.end(), t.filter.begin(), t.filter.end());
        r.insert(r.end(), t.list.begin(), t.list.end());
        return r;
    }
    // Wraps the record as the single task part of a container, the form from which Saved() unwraps
    // it with PartOf.
    static Bytes Packed(const Bytes& record) {
        CMultiPartBlob blob;
        blob.AddPart(MULTIPART_TAG_TASK, record.data(), static_cast<DWORD>(record.size()));
        void* p = nullptr;
        DWORD cb = 0;
        blob.Pack(&p, &cb);
        return Bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + cb);
    }
    // Stores the task and opens its editor.
    DWORD Open(const StoredFileTask& task = {}) {
        _QM_TASK_INFO_ q{};
        q.taskId = IdOf(kTaskId);
        // Ten bytes are the five letters of the name, and the 28 below are the 14 characters of
        // the path. The nulls come from q being zeroed.
        std::memcpy(q.szTaskName, u"Files", 10);
        std::memcpy(q.imageLocation.szPath, u"D:\\B\\Files.kri", 28);
        q.cCategory = QM_TASK_CATEGORY_FILE;
        SimStoredTask t;
        t.data = Packed(Data(task));
        // The container size is the packed length plus 184. The rename test expects the same sum
        // in the stored record after a save.
        q.dwContainerSize = static_cast<DWORD>(t.data.size()) + 184;
        t.record.resize(sizeof q);
        std::memcpy(t.record.data(), &q, sizeof q);
        Sim()->Machine().storedTasks = {t};
        DWORD dwCount = 0;
        // The stored tasks have just been replaced, so the manager lists them again before the
        // editor is opened by id.
        manager_->GetTaskList(nullptr, &dwCount, 0);
        Close();
        // Cleared after the listing and after closing the old editor, so the journal starts with
        // the calls of this opening.
        Sim()->ClearJournal();
        const GUID id = IdOf(kTaskId);
        IScheduleEditor* p = nullptr;
        const DWORD dwCode = manager_->OpenModifyFileBackupSchedule(&id, &p);
        // A null from a failed open stays null through the cast, and Close() then has nothing to
        // release.
        editor_ = static_cast<IModifyFileBackupSchedule*>(p);
        return dwCode;
    }
    // The task part of the save numbered nCall, counted from 0, or an empty vector if there were
    // fewer slot 90 calls.
    Bytes Saved(size_t nCall = 0) {
        const auto calls = Sim()->CallsOf(90);
        return nCall < calls.size() ? PartOf(calls[nCall].bytes, MULTIPART_TAG_TASK) : Bytes{};
    }
    // Offers room for eight groups and reads up to the returned count or the first empty name.
    // After an error the result is empty whatever the buffer holds.
    std::vector<std::u16string> Groups(DWORD* pCode) {
        DWORD dwCount = 8;
        std::vector<FILE_EXT_GROUP_ENTRY> groups(8);
        *pCode = editor_->GetFileGroups(&dwCount, groups.data());
        std::vector<std::u16string> names;
        for (DWORD i = 0; *pCode == 0 && i < dwCount && groups[i].group.szName[0]; ++i)
            names.push_back(groups[i].group.szName);
        return names;
    }
    // pCount tells the editor how much room there is, but the buffer is always eight items, so
    // callers must not pass more than 8. The names are read whatever the code, so an empty result
    // after an error shows that the first item was not filled.
    std::vector<std::u16string> Extends(const std::u16string& group, DWORD* pCount, DWORD* pCode) {
        std::vector<FILE_EXT_ITEM> items(8);
        *pCode = editor_->GetFileExtends(group.c_str(), pCount, items.data());
        std::vector<std::u16string> names;
        for (DWORD i = 0; i < items.size() && items[i].szName[0]; ++i)
            names.push_back(items[i].szName);
        return names;
    }

    std::unique_ptr<Manager> manager_;
    // A counted reference held as a raw pointer; Close() gives it back.
    IModifyFileBackupSchedule* editor_ = nullptr;
};

// The full task shows each stored field reaching its getter; the two plain ones show the values
// without the flags and the fallback to the default exclusion list.
TEST_F(FileScheduleEditorTest, LoadTakesSelectionOptionsKindAndOnlyAWholeList) {
    // The default list a fresh editor holds.
    CScopedObject<CModifyFileBackupSchedule> fresh(nullptr);
    _UI_BACKUP_OPTION option{};
    fresh.GetBackupOption(&option);
    const DWORD dwDefault = ListCount(option);
    // Without this difference, a list of one item could not be told from the default, and the
    // counts below would prove nothing.
    ASSERT_NE(dwDefault, 1u);

    StoredFileTask task;
    task.dwFlags =
        QM_FB_FLAG_SELECT | QM_FB_FLAG_FILE_OPTION_A | QM_FB_FLAG_FILE_OPTION_B | QM_FB_FLAG_KIND8;
    ASSERT_EQ(Open(task), 0u);
    EXPECT_EQ(editor_->GetType(), 2u);
    EXPECT_EQ(editor_->GetSelectFlag(), 1u);
    std::vector<std::u16string> paths;
    ASSERT_EQ(editor_->GetPathList(paths), 0u);
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"C:\\Users\\Demo\\Documents", u"C:\\Music"}));
    EXPECT_EQ(editor_->GetFileOptionA(), 1u);
    EXPECT_EQ(editor_->GetFileOptionB(), 1u);
    EXPECT_EQ(editor_->GetLocationFlag(), 8u);  // bit 13, whatever byte 9116 says
    WCHAR folder[260] = {};
    editor_->GetImagePath(folder);
    EXPECT_EQ(std::u16string(folder), u"D:");  // the folder above the image's
    ASSERT_EQ(editor_->GetBackupOption(&option), 0u);
    EXPECT_EQ(ListCount(option), 1u);
    EXPECT_EQ(option.cFlags & 0xC0, 0xC0);

    // Without bit 6 no path list is made; a damaged list keeps the default.
    Bytes cut = List(1);
    Put32(cut, 4, 100);  // claims a hundred items, holds one
    // Two kinds of damage: a list of the right size with a foreign magic, and one with the right
    // magic whose count goes beyond its bytes.
    for (const Bytes& list : {List(1, 0x1234), cut}) {
        StoredFileTask plain;
        plain.dwFlags = 0;
        plain.list = list;
        ASSERT_EQ(Open(plain), 0u);
        EXPECT_EQ(editor_->GetSelectFlag(), 0u);
        EXPECT_EQ(editor_->GetPathCount(), 0u);
        EXPECT_EQ(editor_->GetFileOptionA(), 0u);
        EXPECT_EQ(editor_->GetLocationFlag(), 1u);
        ASSERT_EQ(editor_->GetBackupOption(&option), 0u);
        EXPECT_EQ(ListCount(option), dwDefault);
    }
}

// Three lengths are made to lie in turn. A bad selection is dropped with the task still opening, a
// bad filter is dropped alone, and a save without a selection is refused with nothing sent.
TEST_F(FileScheduleEditorTest, LyingLengthsAreNotBelievedAndASaveThenNeedsASelection) {
    CScopedObject<CModifyFileBackupSchedule> bare(nullptr);
    bare.Init(pack_, nullptr);
    const Bytes data = Data({});
    EXPECT_EQ(QMErrorNumber(bare.LoadTask(nullptr, 0)), 581u);
    // The block and 23 bytes: one byte short of the end of the DWORD at offset 20, so the
    // selection's fixed fields are not whole.
    EXPECT_EQ(QMErrorNumber(bare.LoadTask(data.data(), QM_FILE_BACKUP_SIZE + 23)), 581u);
    EXPECT_EQ(bare.LoadedBlock(), nullptr);

    struct Case {
        const char* what;
        DWORD dwLength;  // the selection's own length (0: true)
        DWORD dwFilter;  // the filter's length (0: true)
        bool bSelectionTaken;
    } cases[] = {{"selection under its head", 23, 0, false},
                 {"selection past the data", 0x7FFFFFFF, 0, false},
                 {"filter past the data", 0, 0xFFFFFF00, true}};
    for (const Case& c : cases) {
        StoredFileTask task;
        // Offset 8 holds the selection's own length. 23 is one less than the 24 bytes its fields
        // take up, and 0x7FFFFFFF runs far past the data.
        if (c.dwLength) Put32(task.selection, 8, c.dwLength);
        ASSERT_EQ(Open(task), 0u) << c.what;
        if (c.dwFilter) {
            // The filter length lives in the stored selection.
            Close();
            // Open() cannot carry this lie, because Data() writes the true filter length. The
            // block is patched after it is built and loaded straight into an editor.
            Bytes d = Data(task);
            Put32(d, QM_FILE_BACKUP_SIZE + 20, c.dwFilter);
            CScopedObject<CModifyFileBackupSchedule> e(nullptr);
            e.Init(pack_, nullptr);
            ASSERT_EQ(e.LoadTask(d.data(), static_cast<DWORD>(d.size())), 0u);
            DWORD cb = 0;
            // With no buffer and no room, a held filter would have to ask for space. Code 0 with a
            // size of 0 means there is none.
            EXPECT_EQ(e.GetFilterBlob(nullptr, &cb), 0u) << c.what;  // none taken
            EXPECT_EQ(cb, 0u);
            continue;
        }
        DWORD cb = 0;
        // The same kind of size query on the selection: 588 asks for more room, 822 says that no
        // selection is held.
        EXPECT_EQ(QMErrorNumber(editor_->GetSelectionBlob(nullptr, &cb)),
                  c.bSelectionTaken ? 588u : 822u)
            << c.what;
        EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 678u) << c.what;
        EXPECT_EQ(Sim()->CountOf(90), 0u);
    }
    // A selection the GUI sets whose own length passes its size: 581 first.
    ASSERT_EQ(Open(), 0u);
    Bytes lying = Selection();
    // One more than the bytes passed. The setter takes the blob as it is, and the save is what
    // compares the two lengths.
    Put32(lying, 8, static_cast<DWORD>(lying.size() + 1));
    ASSERT_EQ(editor_->SetSelectionBlob(lying.data(), static_cast<DWORD>(lying.size())), 0u);
    EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 581u);
    EXPECT_EQ(Sim()->CountOf(90), 0u);
}

// Each case opens the task anew, sets both options and the schedule type, saves, and reads the
// flags and the mode byte from the record that was sent.
TEST_F(FileScheduleEditorTest, SavedRecordsFollowTheOptionsAndTheScheduleType) {
    struct Case {
        // Type 2 gives mode 0, 3 gives 1, 8 gives 2 and 1 gives 5. The four rows also run through
        // the four combinations of options A and B.
        DWORD dwOptionA, dwOptionB, dwType;
        BYTE cWantMode;
        bool bBit2;
    } cases[] = {{1, 0, 2, 0, true}, {0, 1, 3, 1, false}, {1, 1, 8, 2, false}, {0, 0, 1, 5, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(Open(), 0u);
        editor_->SetFileOptionA(c.dwOptionA);
        editor_->SetFileOptionB(c.dwOptionB);
        ScheduleBlock block{};
        editor_->GetScheduleBlock(&block);
        block.dwKind = c.dwType;
        // Bit 2 is set for each type, yet the DWORD at 352 keeps it for type 2 alone.
        block.dwFlags = 1u << 2;
        ASSERT_EQ(editor_->SetScheduleBlock(&block), 0u);
        ASSERT_EQ(
            editor_->SetTaskNameAndMode(u"Files", nullptr, 5, 5, QM_VERSION_STAMP, 0, nullptr), 0u);
        ASSERT_EQ(editor_->SaveTask(0), 0u) << c.dwType;
        const Bytes r = Saved();
        // Checked before the fields are read, since U32 gives 0 for anything beyond the end.
        ASSERT_EQ(r.size(),
                  QM_FILE_BACKUP_SIZE + Selection().size() + kFilterSize + ExcludeListSize(1));
        const DWORD dwFlags = U32(r, 9120);
        EXPECT_EQ((dwFlags >> 7) & 1, c.dwOptionA);
        // Bit 8 is the opposite of option A's bit 7: with A at 1 the pair reads 1 and 0, with A at
        // 0 it reads 0 and 1.
        EXPECT_EQ((dwFlags >> 8) & 1, c.dwOptionA ? 0u : 1u);
        EXPECT_EQ((dwFlags >> 9) & 1, c.dwOptionB);
        // 0x54 is 0x40 + 0x10 + 0x04, so all three bits must be set together.
        EXPECT_EQ(dwFlags & 0x54, 0x54u);  // bits 2, 4 and the select flag
        EXPECT_EQ(r[9117], c.cWantMode) << c.dwType;
        EXPECT_EQ((U32(r, 352) >> 2) & 1, c.bBit2 ? 1u : 0u) << c.dwType;
        EXPECT_EQ(U32(r, QM_FILE_BACKUP_SIZE + 20), kFilterSize);
        // The exclusion list is the last part, so its start is found by counting back from the end
        // of the record.
        EXPECT_EQ(U32(r, r.size() - ExcludeListSize(1)), EXCLUDE_LIST_MAGIC);
    }
}

// The order matters here: the record is sent, then read back, and the manager's own listing must
// show the new name without being asked to list again.
TEST_F(FileScheduleEditorTest, ASaveRenamesReadsBackAndTellsTheManager) {
    StoredFileTask task;
    task.filter.clear();
    ASSERT_EQ(Open(task), 0u);
    ASSERT_EQ(editor_->SetTaskName(u"Renamed"), 0u);
    ASSERT_EQ(editor_->SetImageLocation(u"E:\\New", nullptr, nullptr, 1), 0u);
    // Drops the calls made by opening and by the two setters, so the slots gathered below belong
    // to the save.
    Sim()->ClearJournal();
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    std::vector<DWORD> slots;
    for (const SimCall& c : Sim()->Journal())
        if (c.dwSlot == 90 || c.dwSlot == 191 || c.dwSlot == 103) slots.push_back(c.dwSlot);
    EXPECT_EQ(slots, (std::vector<DWORD>{90, 191, 103}));
    const Bytes first = Saved();
    EXPECT_EQ(U32(first, QM_FILE_BACKUP_SIZE + 20), 0u);  // no filter held
    EXPECT_EQ(first.size(), QM_FILE_BACKUP_SIZE + Selection().size() + ExcludeListSize(1));
    // The new folder, the new task name and the .kri ending are joined into one path, though the
    // two were set by separate calls.
    EXPECT_EQ(TextAt(first, 5720, 260), u"E:\\New\\Renamed.kri");
    const GUID id = IdOf(kTaskId);
    _UI_TASK_INFO listed{};
    ASSERT_EQ(manager_->GetTask(&id, &listed), 0u);
    EXPECT_EQ(std::u16string(listed.szTaskName), u"Renamed");
    // A second save starts again from the block as loaded.
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    const Bytes second = Saved(1);
    ASSERT_GE(second.size(), 5720u);
    // The comparison stops at 5720, where the image path begins; the size check above keeps it
    // inside the second record.
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 5720, second.begin()));
    DWORD dwStored = 0;
    std::memcpy(&dwStored, Sim()->Machine().storedTasks[0].record.data() + 992, 4);
    // The sum Open() used for the container size, now taken from the last container sent: its
    // packed length plus 184.
    EXPECT_EQ(dwStored, Sim()->CallsOf(90).back().bytes.size() + 184);
}

TEST_F(FileScheduleEditorTest, SavesAndMovesRefuseBeforeSending) {
    ASSERT_EQ(Open(), 0u);
    // The destination check asked for and refused.
    Sim()->Script(76, Answer(0x123));
    // With the argument 2 the save asks slot 76 first. The back end's code comes back unchanged,
    // and the task is not sent.
    EXPECT_EQ(editor_->SaveTask(2), 0x123u);
    EXPECT_EQ(Sim()->CountOf(90), 0u);
    // Names and paths that would move the image.
    const std::u16string longFolder = u"D:\\" + std::u16string(250, u'x');
    // The setter accepts these names with code 0; the refusal comes when the save or the move
    // builds the image path from them.
    for (const std::u16string& name :
         {std::u16string(u".."), std::u16string(u"."), std::u16string(u"a:b")}) {
        ASSERT_EQ(
            editor_->SetTaskNameAndMode(name.c_str(), nullptr, 1, 1, QM_VERSION_STAMP, 0, nullptr),
            0u);
        EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 581u);
        EXPECT_EQ(QMErrorNumber(editor_->UpdateDestination()), 581u);
    }
    // A good name is put back, so that the 581 below can come from the long folder alone.
    ASSERT_EQ(editor_->SetTaskNameAndMode(u"Files", nullptr, 1, 1, QM_VERSION_STAMP, 0, nullptr),
              0u);
    ASSERT_EQ(editor_->SetImageLocation(longFolder.c_str(), nullptr, nullptr, 1), 0u);
    EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 581u);
    EXPECT_EQ(QMErrorNumber(editor_->UpdateDestination()), 581u);
    // The journal has not been cleared since Open(), so these zeros cover all the refused saves
    // and moves above.
    EXPECT_EQ(Sim()->CountOf(90), 0u);
    EXPECT_EQ(Sim()->CountOf(69), 0u);
    // This setter checks the name at once, unlike SetTaskNameAndMode, and sends nothing to slot
    // 101.
    EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(u"..")), 581u);
    EXPECT_EQ(Sim()->CountOf(101), 0u);
    // Before a load: 678 and 581; slot 9 is the common level's own cancel.
    CScopedObject<CModifyFileBackupSchedule> bare(nullptr);
    EXPECT_EQ(QMErrorNumber(bare.SaveTask(0)), 678u);
    EXPECT_EQ(QMErrorNumber(bare.UpdateDestination()), 581u);
    EXPECT_EQ(QMErrorNumber(bare.Cancel(1, 0, nullptr)), 581u);
}

TEST_F(FileScheduleEditorTest, FileTypeListsComeFromTheSelectionWhenTheSourceSaysSo) {
    ASSERT_EQ(Open(), 0u);
    DWORD dwCount = 0;
    // A call without a buffer is a size query: 588 comes back with the needed count, here 2
    // because docs falls under Docs.
    EXPECT_EQ(QMErrorNumber(editor_->GetFileGroups(&dwCount, nullptr)), 588u);
    EXPECT_EQ(dwCount, 2u);
    DWORD dwCode = 0;
    EXPECT_EQ(Groups(&dwCode), (std::vector<std::u16string>{u"Docs", u"Music"}));
    EXPECT_EQ(dwCode, 0u);

    // Extensions of a group, letter case aside; too little room is 588.
    dwCount = 8;
    EXPECT_EQ(Extends(u"DOCS", &dwCount, &dwCode), (std::vector<std::u16string>{u"doc", u"txt"}));
    EXPECT_EQ(dwCode, 0u);
    // Room for one of two: nothing is written, and the count is raised to the 2 that are needed.
    dwCount = 1;
    EXPECT_TRUE(Extends(u"docs", &dwCount, &dwCode).empty());
    EXPECT_EQ(QMErrorNumber(dwCode), 588u);
    EXPECT_EQ(dwCount, 2u);
    dwCount = 0;
    EXPECT_EQ(QMErrorNumber(editor_->GetFileExtends(u"Docs", &dwCount, nullptr)), 588u);
    EXPECT_EQ(dwCount, 2u);
    // An unknown group is no error. The count of 5 passed in comes back as 0.
    dwCount = 5;
    EXPECT_TRUE(Extends(u"Video", &dwCount, &dwCode).empty());
    EXPECT_EQ(dwCode, 0u);
    EXPECT_EQ(dwCount, 0u);

    // An engine failing mid-walk ends the listing with its code.
    Engine()->FailItem(3, 0x1F);
    EXPECT_TRUE(Groups(&dwCode).empty());
    EXPECT_EQ(dwCode, 0x1Fu);
    // A code of 0 takes the failure away again, so the openings below work normally.
    Engine()->FailItem(3, 0);

    // Other source flags: the group file, the engine not asked.
    for (DWORD dwSource : {0u, 9u}) {
        StoredFileTask task;
        // 9 has bit 0 set as well as bit 3, so bit 0 alone is not enough for the selection to be
        // the source.
        task.dwSource = dwSource;
        ASSERT_EQ(Open(task), 0u);
        // Counted after Open(), since loading may ask the engine for items too.
        const size_t nCalls = Engine()->ItemCalls();
        dwCount = 0;
        editor_->GetFileGroups(&dwCount, nullptr);
        EXPECT_EQ(Engine()->ItemCalls(), nCalls) << dwSource;
    }
}

// Both cases must end quickly with an error: a count that no selection can hold, and an engine
// that cannot be loaded.
TEST_F(FileScheduleEditorTest, AMissingEngineOrALyingCountGivesABoundedAnswer) {
    // An item count of 0xFFFFFFFF: one item asked for, then the engine's code.
    StoredFileTask task;
    // Offset 12 holds the item count. The number of calls shows that the walk ends at the first
    // item that fails instead of trusting the count.
    Put32(task.selection, 12, 0xFFFFFFFF);
    ASSERT_EQ(Open(task), 0u);
    EXPECT_EQ(editor_->GetPathCount(), 0u);
    DWORD dwCode = 0;
    const size_t nCalls = Engine()->ItemCalls();
    EXPECT_TRUE(Groups(&dwCode).empty());
    EXPECT_NE(QMErrorNumber(dwCode), 0u);
    EXPECT_EQ(Engine()->ItemCalls(), nCalls + 1);

    ASSERT_EQ(Open(), 0u);
    ASSERT_NE(disk_test::Log(), nullptr);
    // Emptied first, so the line looked for below must come from this attempt to load the engine.
    disk_test::Log()->Clear();
    Engine()->SetAbsent(true);
    DWORD dwCount = 0;
    EXPECT_EQ(QMErrorNumber(editor_->GetFileGroups(&dwCount, nullptr)), 5u);
    EXPECT_TRUE(disk_test::Logged(1, "Failed to Load lib (Err=0x2) MatchStr"));
    // The engine is made present again before TearDown closes the editor.
    Engine()->SetAbsent(false);
}

// The live object count follows each load and release: 2, then 1, still 1 after the empty holder,
// then 0.
TEST_F(FileScheduleEditorTest, EachLoadGivesItsOwnEngineObjectAndAHolderEmptiesOnce) {
    IMatchFilter* a = LoadMatchFilterObject(QM_MATCHSTR_MODULE);
    IMatchFilter* b = LoadMatchFilterObject(QM_MATCHSTR_MODULE);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(Engine()->ObjectsAlive(), 2u);
    // Takes the pointer by reference and nulls it, which is what makes a second release of the
    // same holder harmless.
    ReleaseEngineObjectHolder(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(Engine()->ObjectsAlive(), 1u);
    ReleaseEngineObjectHolder(a);  // empty: nothing happens
    EXPECT_EQ(Engine()->ObjectsAlive(), 1u);
    ReleaseEngineObjectHolder(b);
    EXPECT_EQ(Engine()->ObjectsAlive(), 0u);
    // A creator of another id: null, the creator released.
    Engine()->SetWrongCreatorId(true);
    EXPECT_EQ(LoadMatchFilterObject(QM_MATCHSTR_MODULE), nullptr);
    Engine()->SetWrongCreatorId(false);
    IQmCreator* pCreator = nullptr;
    ASSERT_EQ(CreateMatchStrObject(QM_MATCHSTR_MODULE, QM_MATCHSTR_OBJECT_ID, &pCreator), 0u);
    ASSERT_NE(pCreator, nullptr);
    // The creator handed out here belongs to the caller, who must release it.
    pCreator->Release();
}

// Adds a clock that holds sleeping threads until it is opened, and an inbox for posted packets.
// TearDown closes the editor before these members are destroyed, so no size thread is left using
// them.
class FileScheduleSizeTest : public FileScheduleEditorTest {
protected:
    base_test::GatedClock clock_;
    // Declared after clock_ because it takes its address; it is also destroyed first.
    ScopedClock scoped_{&clock_};
    Inbox inbox_;
};

TEST_F(FileScheduleSizeTest, ArmingTwiceStopsTheFirstAndPostsOnceWithTheLastValue) {
    ASSERT_EQ(Open(), 0u);
    editor_->SetCallBack(&Inbox::Callback);
    SimSizeCalculation calc;
    // The calculation reports 4 while it runs and 5 when it is done, so the thread has to sleep
    // between queries.
    calc.states = {4, 4, 5};
    calc.u64Size = 0xABCDEF;
    Sim()->Machine().sizeCalculation = calc;
    Sim()->ClearJournal();
    ASSERT_EQ(editor_->ArmCalcSizeThread(&inbox_, 1, 1), 0u);
    // The first thread must be asleep inside its calculation before the second request comes, or
    // there would be nothing to stop.
    ASSERT_TRUE(clock_.WaitSleeping(1));
    ASSERT_EQ(editor_->ArmCalcSizeThread(&inbox_, 2, 1), 0u);
    clock_.Open();
    ASSERT_TRUE(inbox_.WaitFor(1));
    // Once the thread has ended, no late packet can arrive, so the count of one is final.
    Close();  // joins the size thread
    const auto packets = inbox_.Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dwMsgId, QM_MSG_BACKUP_SIZE);
    // Eight bytes of size and four of the caller's value. That value is 2, from the second
    // request, not the 1 of the first.
    ASSERT_EQ(packets[0].dwSize, 12u);
    UINT64 u64Size = 0;
    std::memcpy(&u64Size, packets[0].bytes.data(), 8);
    EXPECT_EQ(u64Size, 1576960u);  // the files under the selected paths
    EXPECT_EQ(base_test::U32At(packets[0].bytes, 8), 2u);
    bool bStop19 = false;
    // The argument count is checked before the second argument is read, as other slot 97 calls may
    // carry fewer.
    for (const SimCall& c : Sim()->CallsOf(97)) bStop19 |= c.args.size() > 1 && c.args[1] == 19;
    EXPECT_TRUE(bStop19);
    // Each request: the flag bit, the context's fields at 3548 and 1392.
    const auto starts = Sim()->CallsOf(106);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(U32(starts[1].bytes, 5720), 1u);
    const Bytes& context = Sim()->Machine().commonContext;
    EXPECT_TRUE(
        std::equal(context.begin() + 3548, context.begin() + 3552, starts[1].bytes.begin() + 5724));
    EXPECT_EQ(TextAt(starts[1].bytes, 5728, 260), TextAt(context, 1392, 259));  // cut to the field
}

// Success here means that Close() returns at all: the calculation stays in state 4, so waiting for
// the thread would hang if it were not told to stop.
TEST_F(FileScheduleSizeTest, ReleasingTheEditorMidCalculationReturns) {
    ASSERT_EQ(Open(), 0u);
    SimSizeCalculation endless;
    endless.states = {4};
    Sim()->Machine().sizeCalculation = endless;
    ASSERT_EQ(editor_->ArmCalcSizeThread(&inbox_, 1, 0), 0u);
    // Makes sure that the thread is in its wait before the clock opens and the editor is closed.
    ASSERT_TRUE(clock_.WaitSleeping(1));
    clock_.Open();
    Close();
    EXPECT_TRUE(inbox_.Packets().empty());
}

}  // namespace
