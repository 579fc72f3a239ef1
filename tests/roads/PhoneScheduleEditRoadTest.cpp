// A stored phone backup task edited as the GUI edits it, through the loaded
// library: the phone backup object stores the task (slot 276), the
// scheduled-task manager opens it in the phone schedule editor (slot 42),
// the editor changes and saves it as a plain record (slot 280), and the
// manager's list follows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Host/HostJsonBuf.h"
#include "AndroidRecords.h"
#include "FileSelectionBlob.h"
#include "IModifyAndroidBackupSchedule.h"
#include "IScheduleManager.h"
#include "IUIAndroidBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using testing_support::TextAt;
using testing_support::U32At;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kStamp = QM_VERSION_STAMP;
constexpr size_t kRecord = QM_ANDROID_BACKUP_SIZE;

// The struct starts zeroed, so the two copies bring no terminator of their own: 10 bytes are the
// five UTF-16 units of "Pixel", and the zero after them ends the text. The serial is copied at its
// full length without a check, so it must stay shorter than its field.
ANDROID_DEVICE_INFO Phone(std::u16string_view serial) {
    ANDROID_DEVICE_INFO d{};
    std::memcpy(d.Name, u"Pixel", 10);
    std::memcpy(d.Serial, serial.data(), serial.size() * 2);
    d.Port = 5555;
    return d;
}
// Stops at the first zero or after n characters, whichever comes first, so a field filled to its
// end is still read within its bounds.
std::u16string Field(const WCHAR* p, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n && p[i]; ++i) s.push_back(p[i]);
    return s;
}

class PhoneScheduleEditRoad : public road::ObjectRoad<IUIAndroidBackup> {
protected:
    // The editor is let go before the manager that opened it, and the base class tears down last
    // because the backup object is its own. Both steps check for null, so a setup that stopped
    // halfway can still be torn down.
    void TearDown() override {
        CloseEditor();
        if (manager_) Drop(manager_);
        road::ObjectRoad<IUIAndroidBackup>::TearDown();
    }
    // Stores a phone task "Phone1" with content types 5, the phone "S1",
    // the selection blob and, when given, a filter blob; opens its editor.
    void StoreAndOpen(const Bytes& filter = {}) {
        // The ASSERT macros return from the function they stand in and need it to return void,
        // which is why this helper and Reopen leave their results in members instead of returning
        // them.
        ASSERT_EQ(obj_->SetTaskNameAndMode(u"Phone1", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(obj_->SetImageLocation(u"D:\\Backup", nullptr, nullptr, 1), 0u);
        selection_ = BuildFileSelectionBlob({u"Photos", u"Music"});
        ASSERT_EQ(obj_->SetSelectionBlob(selection_.data(), static_cast<DWORD>(selection_.size())),
                  0u);
        if (!filter.empty()) {
            ASSERT_EQ(obj_->SetFilterBlob(filter.data(), static_cast<DWORD>(filter.size())), 0u);
        }
        ASSERT_EQ(obj_->SetSelectType(5), 0u);
        const ANDROID_DEVICE_INFO phone = Phone(u"S1");
        ASSERT_EQ(obj_->SetSelectAndroidDevice(&phone), 0u);
        ASSERT_EQ(obj_->Execute(kStamp, 0, nullptr), 0u);
        // The manager is made after Execute has stored the task. Exactly one task must be listed,
        // because the code below takes tasks[0] as the one just stored; a test that calls this
        // helper twice has to empty the store in between.
        manager_ = Make<IScheduleManager>();
        ASSERT_NE(manager_, nullptr);
        DWORD dwCount = 0;
        // With no buffer the call only reports how many tasks there are; the second call below
        // fills a vector of that size.
        manager_->GetTaskList(nullptr, &dwCount, 0);
        ASSERT_EQ(dwCount, 1u);
        std::vector<_UI_TASK_INFO> tasks(dwCount);
        ASSERT_EQ(manager_->GetTaskList(tasks.data(), &dwCount, 0), 0u);
        id_ = tasks[0].taskId;
        Reopen();
    }
    // Closes the editor that is open before its pointer is overwritten, and clears the journal
    // last, so that Saved and CountOf see only what is sent after the opening.
    void Reopen() {
        CloseEditor();
        IScheduleEditor* opened = nullptr;
        ASSERT_EQ(manager_->OpenModifyAndroidBackupSchedule(&id_, &opened), 0u);
        // The manager hands back the general editor interface and this cast is not checked. It
        // holds because the stored task is a phone task; the first test confirms the type with
        // GetType.
        editor_ = static_cast<IModifyAndroidBackupSchedule*>(opened);
        sim_->ClearJournal();
    }
    // The editor's threads must have ended before its reference is released. The pointer is nulled
    // so that Reopen and TearDown can both call this, in either order.
    void CloseEditor() {
        if (!editor_) return;
        editor_->WaitForAllThreadExit();
        editor_->Release();
        editor_ = nullptr;
    }
    // The bytes of the n-th slot 280 call since the journal was last cleared. With fewer calls the
    // result is empty, so the size has to be checked before a fixed offset is read from it.
    Bytes Saved(size_t n = 0) {
        const auto calls = sim_->CallsOf(280);
        return n < calls.size() ? calls[n].bytes : Bytes{};
    }
    // Reads the block the editor holds, changes the kind and writes it back, so the other schedule
    // fields keep their values.
    void SetScheduleType(DWORD dwType) {
        ScheduleBlock block{};
        ASSERT_EQ(editor_->GetScheduleBlock(&block), 0u);
        block.dwKind = dwType;
        ASSERT_EQ(editor_->SetScheduleBlock(&block), 0u);
    }

    IScheduleManager* manager_ = nullptr;
    IModifyAndroidBackupSchedule* editor_ = nullptr;
    GUID id_{};
    Bytes selection_;
};

TEST_F(PhoneScheduleEditRoad, TheLoadedTaskIsWhatTheBackupStored) {
    StoreAndOpen();
    EXPECT_EQ(editor_->GetType(), 44u);
    WCHAR name[80] = {};
    ASSERT_EQ(editor_->GetTaskName(name, nullptr), 0u);
    EXPECT_EQ(std::u16string(name), u"Phone1");
    DWORD cbBlob = 0;
    editor_->GetSelectionBlob(nullptr, &cbBlob);
    EXPECT_EQ(cbBlob, selection_.size());
    Bytes record(kRecord);
    // Without a buffer the record is refused with 581. The record then read has the task's id in
    // its first bytes, which is how the tests match it to the listed task.
    EXPECT_EQ(QMErrorNumber(editor_->GetTaskRecord(nullptr)), 581u);
    ASSERT_EQ(editor_->GetTaskRecord(record.data()), 0u);
    EXPECT_EQ(std::memcmp(record.data(), &id_, sizeof id_), 0);
    EXPECT_EQ(TextAt(record, offsetof(_QM_ANDROID_BACKUP, device.Serial), 260), u"S1");
}

TEST_F(PhoneScheduleEditRoad, TheScheduleTypeSetsTheModeAndTheFlagWord) {
    StoreAndOpen();
    struct Case {
        DWORD dwType;
        BYTE cMode;
        bool bFlag2;
    };
    // The held mode is 7; type 33 keeps it.
    const Case cases[] = {{34, 0, true}, {35, 1, false}, {36, 2, false}, {33, 7, false}};
    // 7 is none of the modes the other types give, so a 7 in the record can only be the held one.
    // Type 33 comes last on purpose: after 34, 35 and 36 have saved 0, 1 and 2, it still yields 7,
    // so those saves did not replace the held mode.
    ASSERT_EQ(editor_->SetTaskNameAndMode(u"Phone1", nullptr, 0, 7, kStamp, 0, nullptr), 0u);
    for (const Case& c : cases) {
        SetScheduleType(c.dwType);
        sim_->ClearJournal();
        ASSERT_EQ(editor_->SaveTask(0), 0u) << c.dwType;
        const Bytes saved = Saved();
        ASSERT_GE(saved.size(), kRecord);
        EXPECT_EQ(saved[9117], c.cMode) << c.dwType;
        // The flag is the bit of value 4 in the word at 352, and of the four types only 34 sets
        // it. The type itself is stored next to it at 356.
        EXPECT_EQ((U32At(saved, 352) & 4) != 0, c.bFlag2) << c.dwType;
        EXPECT_EQ(U32At(saved, 356), c.dwType);
    }
}

TEST_F(PhoneScheduleEditRoad, ContentTypesPhoneAndKindReachTheSavedRecord) {
    StoreAndOpen();
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    Bytes saved = Saved();
    EXPECT_EQ(U32At(saved, 9132), 5u);  // 0: the stored flags
    EXPECT_EQ(TextAt(saved, offsetof(_QM_ANDROID_BACKUP, device.Serial), 260), u"S1");
    EXPECT_EQ(saved[9122] & 1, 0);
    ASSERT_EQ(editor_->SetContentTypeFlag(0x30), 0u);
    const ANDROID_DEVICE_INFO other = Phone(u"S2");
    editor_->SetPhoneDevice(&other);
    editor_->SetPhoneDevice(nullptr);  // ignored
    // Location kind 8 is not stored as a number but as the lowest bit of byte 9122, and the image
    // path is built from the folder, the task name and ".kri".
    ASSERT_EQ(editor_->SetImageLocation(u"\\\\nas\\share", nullptr, nullptr, 8), 0u);
    sim_->ClearJournal();
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    saved = Saved();
    EXPECT_EQ(U32At(saved, 9132), 0x30u);
    EXPECT_EQ(TextAt(saved, offsetof(_QM_ANDROID_BACKUP, device.Serial), 260), u"S2");
    EXPECT_EQ(saved[9122] & 1, 1);
    EXPECT_EQ(TextAt(saved, 5720, 260), u"\\\\nas\\share\\Phone1.kri");
    // The editor reopened on what was saved: kind 8 from the bit.
    Reopen();
    EXPECT_EQ(editor_->GetLocationFlag(), 8u);
    Bytes record(kRecord);
    ASSERT_EQ(editor_->GetTaskRecord(record.data()), 0u);
    EXPECT_EQ(U32At(record, 9132), 0x30u);
}

TEST_F(PhoneScheduleEditRoad, TheBlobsFollowTheRecordAndTheFilterLengthIsNamed) {
    const Bytes filter = road::FilterItemBlob({u"a.jpg"});
    StoreAndOpen(filter);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    Bytes saved = Saved();
    ASSERT_EQ(saved.size(), kRecord + selection_.size() + filter.size());
    // The selection's word at offset 20 holds the length of the filter behind it. The save fills
    // it in, so only the 20 bytes before it can be compared with the selection as it was given.
    EXPECT_EQ(U32At(saved, kRecord + 20), filter.size());
    EXPECT_TRUE(std::equal(filter.begin(), filter.end(), saved.end() - filter.size()));
    EXPECT_EQ(std::memcmp(saved.data() + kRecord, selection_.data(), 20), 0);

    // Without a filter the record ends after the selection, which names none.
    obj_->WaitForAllThreadExit();
    CloseEditor();
    Drop(manager_);
    manager_ = nullptr;
    // StoreAndOpen expects a single listed task, so the first one has to leave the store before it
    // runs again.
    sim_->Machine().storedTasks.clear();
    IUIAndroidBackup* fresh = Make<IUIAndroidBackup>();
    // The new backup object takes the old one's place in obj_ before the old one is dropped, so
    // the base teardown finds a live object there.
    std::swap(fresh, obj_);
    Drop(fresh);
    StoreAndOpen();
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    saved = Saved();
    ASSERT_EQ(saved.size(), kRecord + selection_.size());
    EXPECT_EQ(U32At(saved, kRecord + 20), 0u);
}

TEST_F(PhoneScheduleEditRoad, ASaveCarriesNoScheduleJsonAndTheRecordStaysAsLoaded) {
    StoreAndOpen();
    // A schedule handed over as JSON alone reaches nothing.
    auto* json = new CHostJsonBuf();
    json->SetString(u"{\"scheme\":[{\"scheduletype\":2}]}");
    editor_->SetScheduleJson(json);
    json->Release();
    ASSERT_EQ(editor_->SetTaskName(u"Renamed"), 0u);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    const Bytes saved = Saved();
    ASSERT_GE(saved.size(), kRecord);
    EXPECT_EQ(std::memcmp(saved.data(), &id_, sizeof id_), 0);  // a plain record
    // The JSON named schedule type 2, yet the record still carries 33.
    EXPECT_EQ(U32At(saved, 356), 33u);
    EXPECT_EQ(TextAt(saved, 16, 80), u"Renamed");
    // A save that succeeds is followed by one read-back through slot 103.
    EXPECT_EQ(sim_->CountOf(103), 1u);
    // The GUI's copy is the record as loaded; the manager's list follows.
    Bytes record(kRecord);
    ASSERT_EQ(editor_->GetTaskRecord(record.data()), 0u);
    EXPECT_EQ(TextAt(record, 16, 80), u"Phone1");
    _UI_TASK_INFO listed{};
    ASSERT_EQ(manager_->GetTask(&id_, &listed), 0u);
    EXPECT_EQ(Field(listed.szTaskName, QM_TASK_NAME_CHARS), u"Renamed");
}

TEST_F(PhoneScheduleEditRoad, ARenameKeepsTheOldNameUnlessItSucceeds) {
    StoreAndOpen();
    for (DWORD dwCode : {DWORD{0x123}, DWORD{642}}) {
        // The back end's answer to the rename is scripted as a failure, with two different codes;
        // the editor must go on reporting the old name after both.
        SimScript s;
        s.dwCode = dwCode;
        sim_->Script(101, s);
        EXPECT_NE(editor_->SetTaskName(u"Taken"), 0u);
        WCHAR name[80] = {};
        editor_->GetTaskName(name, nullptr);
        EXPECT_EQ(std::u16string(name), u"Phone1") << dwCode;
    }
    EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(u"a\\b")), 581u);
    EXPECT_EQ(QMErrorNumber(editor_->SetTaskName(nullptr)), 9u);
}

TEST_F(PhoneScheduleEditRoad, BadSelectionsNamesAndBackEndFailuresSendNothingFurther) {
    StoreAndOpen();
    // A held selection whose own length lies.
    Bytes lying = selection_;
    // The selection states its own length at offset 8; here it is one more than the bytes that
    // exist. The setter takes it as given, and SaveTask is what refuses it with 581.
    const DWORD dwLength = static_cast<DWORD>(lying.size() + 1);
    std::memcpy(lying.data() + 8, &dwLength, 4);
    ASSERT_EQ(editor_->SetSelectionBlob(lying.data(), static_cast<DWORD>(lying.size())), 0u);
    EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 581u);
    ASSERT_EQ(editor_->SetSelectionBlob(selection_.data(), static_cast<DWORD>(selection_.size())),
              0u);
    // A name that would put the image elsewhere.
    ASSERT_EQ(editor_->SetTaskNameAndMode(u"..\\x", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(QMErrorNumber(editor_->SaveTask(0)), 581u);
    EXPECT_EQ(sim_->CountOf(280), 0u);
    // A usable name is put back, otherwise the saves below would stop at the name and never reach
    // the scripted answers.
    ASSERT_EQ(editor_->SetTaskNameAndMode(u"Phone1", nullptr, 0, 1, kStamp, 0, nullptr), 0u);
    // The destination check only when asked; its answer as it came.
    SimScript check;
    check.dwCode = 0x456;
    sim_->Script(76, check);
    EXPECT_EQ(editor_->SaveTask(2), 0x456u);
    EXPECT_EQ(sim_->CountOf(280), 0u);
    // The back end's refusal ends the save before the read-back.
    SimScript refuse;
    refuse.dwCode = 0x789;
    sim_->Script(280, refuse);
    EXPECT_EQ(editor_->SaveTask(0), 0x789u);
    EXPECT_EQ(sim_->CountOf(103), 0u);
}

TEST_F(PhoneScheduleEditRoad, TheDestinationMovesUnderOperationType20) {
    StoreAndOpen();
    ASSERT_EQ(editor_->SetImageLocation(u"E:\\Moved", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(editor_->SaveTask(0), 0u);
    ASSERT_EQ(editor_->Execute(kStamp, 0, nullptr), 0u);
    EXPECT_EQ(sim_->CountOf(69), 1u);
    _QM_PROGRESS_INFO progress{};
    // At most ten polls, so progress that never finishes fails the check after the loop instead of
    // hanging the run.
    for (int i = 0; i < 10 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(editor_->GetProgressInfo(id_, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    sim_->ClearJournal();
    EXPECT_EQ(editor_->Cancel(3, 0, nullptr), 0u);
    const auto stops = sim_->CallsOf(97);
    ASSERT_EQ(stops.size(), 1u);
    _UI_TASK_INFO listed{};
    // The manager's list has to show the new folder with the task's file name behind it, without
    // the manager being made again.
    ASSERT_EQ(manager_->GetTask(&id_, &listed), 0u);
    EXPECT_EQ(Field(listed.szDestination, QM_UI_TASK_PATH_CHARS), u"E:\\Moved\\Phone1.kri");
}

}  // namespace
