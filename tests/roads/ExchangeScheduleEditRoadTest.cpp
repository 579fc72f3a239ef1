// Stored Exchange database and mailbox backup tasks edited as the GUI edits
// them, through the loaded library: the backup objects (ids 26 and 34)
// store a task each, the scheduled-task manager (id 11) opens them in their
// schedule editors (slots 39 and 40), and the editors rename, save and move
// them; the back end and the manager's list follow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExchangeBackupRecords.h"
#include "FilterBlob.h"
#include "IModifyExchBackupSchedule.h"
#include "IScheduleManager.h"
#include "IUIExchangeBackup.h"
#include "IUIExchangeMailBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using road::FilterItemBlob;
using Bytes = std::vector<uint8_t>;

std::u16string Field(const WCHAR* p, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n && p[i]; ++i) s.push_back(p[i]);
    return s;
}
DWORD U32At(const Bytes& b, size_t at) {
    DWORD v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Part 1 of a packed container: the parts begin at byte 0, so its size is
// the first index entry's.
Bytes PartOne(const Bytes& container) {
    const DWORD dwIndexAt = U32At(container, container.size() - 8);
    return Bytes(container.begin(), container.begin() + U32At(container, dwIndexAt + 4));
}

class ExchangeScheduleEditRoad : public road::ObjectRoad<IUIExchangeBackup> {
protected:
    void SetUp() override {
        ObjectRoad::SetUp();
        if (HasFatalFailure()) return;
        manager_ = Make<IScheduleManager>();
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        if (manager_) Drop(manager_);
        ObjectRoad::TearDown();
    }

    // A new task of the backup object, stored by the back end: its id.
    template <class I>
    GUID Store(I* p, const char16_t* name, bool bCounted) {
        EXPECT_EQ(p->SetExchangeAccount(u"Administrator", u"Exchange#Pass1", 0, QM_VERSION_STAMP),
                  0u);
        Bytes blob = FilterItemBlob({u"Alice Archer", u"Bob Baker"});
        const DWORD cb = DWORD(blob.size());
        EXPECT_EQ(bCounted ? p->SetFilterCounted(blob.data(), cb) : p->SetFilter(blob.data(), cb),
                  0u);
        EXPECT_EQ(p->SetTaskNameAndMode(name, nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
        EXPECT_EQ(p->SetImageLocation(u"D:\\Mail", u"backup", u"Dest#Pass", 1), 0u);
        EXPECT_EQ(p->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        _QM_TASK_INFO_ task{};
        EXPECT_EQ(p->FillTaskInfo(&task), 0u);
        GUID id;
        std::memcpy(&id, &task, sizeof id);
        return id;
    }
    _UI_TASK_INFO Listed(const GUID& id) {
        _UI_TASK_INFO task{};
        EXPECT_EQ(manager_->GetTask(&id, &task), 0u);
        return task;
    }
    template <class E>
    E* Open(DWORD dwSlot, const GUID& id) {
        // The manager's cache is filled from the back end's list first.
        DWORD dwCount = 0;
        manager_->GetTaskList(nullptr, &dwCount, 0);
        IScheduleEditor* opened = nullptr;
        const DWORD dwCode = dwSlot == 39
                                 ? manager_->OpenModifyExchBackupSchedule(&id, &opened)
                                 : manager_->OpenModifyExchMailBackupSchedule(&id, &opened);
        EXPECT_EQ(dwCode, 0u);
        return static_cast<E*>(opened);
    }

    IScheduleManager* manager_ = nullptr;
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

TEST_F(ExchangeScheduleEditRoad, ADatabaseTaskIsRenamedSavedAndMoved) {
    const GUID id = Store(obj_, u"Databases", false);
    auto* editor = Open<IModifyExchBackupSchedule>(39, id);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetType(), 26u);
    DWORD cbFilter = 0;
    EXPECT_EQ(editor->GetFilter(nullptr, &cbFilter) & 0xFFF, QMERR_BUFFER_SMALL);
    EXPECT_EQ(cbFilter, 56u + 2 * QM_FILTER_ITEM_SIZE);

    // The held name in other letter case: the back end's 642 is success.
    sim_->ClearJournal();
    EXPECT_EQ(editor->SetTaskName(u"DATABASES"), 0u);
    EXPECT_EQ(sim_->CountOf(101), 1u);
    // Names that would move the image are not sent.
    EXPECT_EQ(editor->SetTaskName(u"..\\up") & 0xFFF, QMERR_INVALID);
    EXPECT_EQ(sim_->CountOf(101), 1u);

    // A refused destination check ends the save before anything is built.
    SimScript refuse;
    refuse.dwCode = 0x55;
    sim_->Script(76, refuse);
    EXPECT_EQ(editor->SaveTask(2), 0x55u);
    EXPECT_EQ(sim_->CountOf(173), 0u);

    sim_->ClearJournal();
    ASSERT_EQ(editor->SaveTask(0), 0u);
    std::vector<DWORD> order;
    for (const SimCall& c : sim_->Journal())
        if (c.dwSlot == 173 || c.dwSlot == 103) order.push_back(c.dwSlot);
    EXPECT_EQ(order, (std::vector<DWORD>{173, 103}));
    const Bytes part1 = PartOne(sim_->CallsOf(173).at(0).bytes);
    ASSERT_EQ(part1.size(), QM_EXCHANGE_BACKUP_SIZE + cbFilter);
    EXPECT_EQ(std::memcmp(part1.data(), &id, sizeof id), 0);
    // The Exchange area stays zero: no Exchange account is saved.
    for (size_t i = 9124; i < 9709; ++i) ASSERT_EQ(part1[i], 0) << i;
    EXPECT_EQ(U32At(part1, QM_EXCHANGE_BACKUP_SIZE), QM_FILTER_MAGIC);
    EXPECT_EQ(U32At(part1, QM_EXCHANGE_BACKUP_SIZE + 8), cbFilter);
    EXPECT_EQ(Field(Listed(id).szTaskName, QM_TASK_NAME_CHARS), u"DATABASES");

    // A held name that would move the image: refused before sending.
    sim_->ClearJournal();
    ASSERT_EQ(editor->SetTaskNameAndMode(u"..", nullptr, 1, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(editor->SaveTask(0) & 0xFFF, QMERR_INVALID);
    EXPECT_EQ(editor->UpdateDestination() & 0xFFF, QMERR_INVALID);
    EXPECT_EQ(sim_->CountOf(173) + sim_->CountOf(69), 0u);
    ASSERT_EQ(editor->SetTaskNameAndMode(u"DATABASES", nullptr, 1, 1, QM_VERSION_STAMP, 0, nullptr),
              0u);

    // The move runs as operation type 20 and the list shows the new place.
    ASSERT_EQ(editor->SetImageLocation(u"E:\\Moved", nullptr, nullptr, 1), 0u);
    ASSERT_EQ(editor->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(sim_->CountOf(69), 1u);
    _QM_PROGRESS_INFO progress{};
    for (int i = 0; i < 10 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        ASSERT_EQ(editor->GetProgressInfo(id, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    for (const SimCall& c : sim_->CallsOf(96)) EXPECT_EQ(c.args.at(0), 20u);
    editor->WaitForAllThreadExit();
    editor->Release();
    DWORD dwCount = 0;
    manager_->GetTaskList(nullptr, &dwCount, 0);
    EXPECT_EQ(Field(Listed(id).szDestination, QM_UI_TASK_PATH_CHARS), u"E:\\Moved\\DATABASES.kri");
}

TEST_F(ExchangeScheduleEditRoad, AMailboxTaskIsSavedBehindItsLongerRecord) {
    auto* mail = Make<IUIExchangeMailBackup>();
    ASSERT_NE(mail, nullptr);
    const GUID id = Store(mail, u"Mailboxes", true);
    Drop(mail);
    auto* editor = Open<IModifyExchMailBackupSchedule>(40, id);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetType(), 34u);
    ScheduleBlock block{};
    ASSERT_EQ(editor->GetScheduleBlock(&block), 0u);
    block.dwKind = 16;
    ASSERT_EQ(editor->SetScheduleBlock(&block), 0u);
    sim_->ClearJournal();
    ASSERT_EQ(editor->SaveTask(0), 0u);
    const Bytes part1 = PartOne(sim_->CallsOf(229).at(0).bytes);
    const DWORD cbBlob = 56 + 2 * QM_FILTER_ITEM_SIZE;
    ASSERT_EQ(part1.size(), QM_EXCHANGE_BACKUP_EX_SIZE + cbBlob);
    for (size_t i = 12421; i < QM_EXCHANGE_BACKUP_EX_SIZE; ++i) ASSERT_EQ(part1[i], 0) << i;
    EXPECT_EQ(part1[offsetof(_QM_EXCHANGE_BACKUP, cTypeClass)], 1);
    EXPECT_EQ(U32At(part1, QM_EXCHANGE_BACKUP_EX_SIZE + 12), 2u);  // the stored count
    EXPECT_EQ(sim_->CountOf(103), 1u);
    EXPECT_EQ(editor->Cancel(9), 0u);
    EXPECT_EQ(sim_->CallsOf(97).at(0).args.at(1), 20u);
    editor->WaitForAllThreadExit();
    editor->Release();
    // The stored data is the saved container: a second opening loads it.
    editor = Open<IModifyExchMailBackupSchedule>(40, id);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->GetScheduleBlock(&block), 0u);
    EXPECT_EQ(block.dwKind, 16u);
    editor->Release();
}

}  // namespace
