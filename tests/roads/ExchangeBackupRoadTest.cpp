// The Exchange database and mailbox backup objects through the loaded
// library: made by CreateObject(26) and (34), each checks the model's
// account, takes a database or mailboxes of the live server as its items,
// backs them up into D:\Mail\<name>.kri and follows the task the back end
// runs to state 5; the scheduled-task manager (id 11) then lists it, and the
// stored task runs again by its id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FilterBlob.h"
#include "IScheduleManager.h"
#include "IUIExchangeBackup.h"
#include "IUIExchangeMailBackup.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TaskInfo.h"

namespace {

using road::FilterItemBlob;

// The fixture's object is the database backup; the others are made here.
class ExchangeBackupRoad : public road::ObjectRoad<IUIExchangeBackup> {
protected:
    static _QM_PROGRESS_INFO FollowToEnd(IUICommon* p, const GUID& taskId) {
        _QM_PROGRESS_INFO progress{};
        for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
            EXPECT_EQ(p->GetProgressInfo(taskId, progress, QM_VERSION_STAMP, 0, nullptr), 0u);
        return progress;
    }
    // A new task of the object, started and followed to its end: its id.
    template <class I>
    GUID BackUp(I* p, const char16_t* name, const std::vector<std::u16string>& items,
                bool bCounted) {
        EXPECT_EQ(p->SetExchangeAccount(u"Administrator", u"Exchange#Pass1", 0, QM_VERSION_STAMP),
                  0u);
        std::vector<uint8_t> blob = FilterItemBlob(items);
        const DWORD cb = DWORD(blob.size());
        EXPECT_EQ(bCounted ? p->SetFilterCounted(blob.data(), cb) : p->SetFilter(blob.data(), cb),
                  0u);
        EXPECT_EQ(p->SetTaskNameAndMode(name, nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr), 0u);
        EXPECT_EQ(p->SetImageLocation(u"D:\\Mail", nullptr, nullptr, 1), 0u);
        EXPECT_EQ(p->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
        _QM_TASK_INFO_ task{};
        EXPECT_EQ(p->FillTaskInfo(&task), 0u);
        GUID id;
        std::memcpy(&id, &task, sizeof id);
        const _QM_PROGRESS_INFO end = FollowToEnd(p, id);
        EXPECT_EQ(end.dwState, QM_PROGRESS_FINISHED);
        EXPECT_EQ(end.dwResult, 0u);
        return id;
    }
};

TEST_F(ExchangeBackupRoad, BothObjectsBackUpAndTheirTasksAreListedAndRunAgain) {
    EXPECT_EQ(obj_->GetType(), 26u);
    const GUID dbTask = BackUp(obj_, u"Databases", {u"Mailbox Database"}, false);
    EXPECT_EQ(sim_->CountOf(171), 1u);

    auto* mail = Make<IUIExchangeMailBackup>();
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->GetType(), 34u);
    const GUID mailTask = BackUp(mail, u"Mailboxes", {u"Alice Archer", u"Bob Baker"}, true);
    EXPECT_EQ(sim_->CountOf(227), 1u);
    Drop(mail);

    // The manager lists both tasks, with the bare record size at 992.
    auto* manager = Make<IScheduleManager>();
    ASSERT_NE(manager, nullptr);
    DWORD dwCount = 0;
    manager->GetTaskList(nullptr, &dwCount, 0);
    ASSERT_GE(dwCount, 2u);
    std::vector<_UI_TASK_INFO> tasks(dwCount);
    ASSERT_EQ(manager->GetTaskList(tasks.data(), &dwCount, 0), 0u);
    for (const GUID& id : {dbTask, mailTask}) {
        bool bListed = false;
        for (const _UI_TASK_INFO& t : tasks)
            bListed = bListed || std::memcmp(&t.taskId, &id, sizeof id) == 0;
        EXPECT_TRUE(bListed);
    }
    Drop(manager);
    // The back end keeps each task's container; its record's stored size
    // counts it with the 184-byte packet header.
    DWORD sizes[2] = {}, kept[2] = {};
    for (const SimStoredTask& t : sim_->Machine().storedTasks) {
        DWORD v;
        std::memcpy(&v, t.record.data() + 992, 4);
        const auto dwKept = static_cast<DWORD>(t.data.size());
        if (std::memcmp(t.record.data(), &dbTask, 16) == 0) sizes[0] = v, kept[0] = dwKept;
        if (std::memcmp(t.record.data(), &mailTask, 16) == 0) sizes[1] = v, kept[1] = dwKept;
    }
    EXPECT_GT(kept[0], QM_EXCHANGE_BACKUP_SIZE);
    EXPECT_GT(kept[1], QM_EXCHANGE_BACKUP_EX_SIZE);
    EXPECT_EQ(sizes[0], kept[0] + 184);
    EXPECT_EQ(sizes[1], kept[1] + 184);

    // The stored mailbox task runs again, and its information is read back.
    mail = Make<IUIExchangeMailBackup>();
    ASSERT_NE(mail, nullptr);
    ASSERT_EQ(mail->SetTaskNameAndMode(u"", &mailTask, 1, 0, QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(mail->Execute(QM_VERSION_STAMP, 0, nullptr), 0u);
    EXPECT_EQ(FollowToEnd(mail, mailTask).dwState, QM_PROGRESS_FINISHED);
    DWORD cb = sizeof(_UI_EXCHANGE_TASK_INFO);
    _UI_EXCHANGE_TASK_INFO info{};
    ASSERT_EQ(mail->GetTaskInfo(&info, &cb), 0u);
    char16_t name[QM_TASK_NAME_CHARS];
    std::memcpy(name, &info, sizeof name);
    EXPECT_EQ(std::u16string(name), u"Mailboxes");
    Drop(mail);
}

}  // namespace
